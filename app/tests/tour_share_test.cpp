/*
 * Tests the scripted peers that share one quenna and print a line for each tick. The plain tests
 * pin the roles' schedules, the choice of the newest id and the exact layout of the printed lines.
 * The scenario tests run the whole share in an opened window and check the collected lines by
 * position. In the first of them a second task plays the server, polling the pushes, answering the
 * join and handing edits back while the run goes on. The window has to be open before that task is
 * spawned, because the task reads the shell.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tests/sync_server_fixture.hpp"
#include "app/tour/share.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "core/cursor.hpp"
#include "core/session.hpp"

namespace quenna_app::tour {
namespace {

using namespace std::chrono_literals;
using quenna_app::Role;
using quenna_app::share::Page;
using quenna_app::share::ShareId;
using quenna_app::testing::Scene;
using quenna_app::testing::SyncServer;
using Lines = std::vector<std::string>;

TEST(TourShare, RolesTheirTicksAndTheirActions) {
  const struct {
    Role role;
    std::string_view name;
    std::size_t ticks;
    // The ticks that carry an action, in rising order. An empty list means the role only watches.
    std::vector<std::size_t> acting;
  } cases[] = {
      {Role::First, "first", 30, {1, 3, 9, 17}},
      {Role::Second, "second", 14, {2, 6}},
      {Role::Late, "late", 8, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(share::role_name(c.role), c.name);
    EXPECT_EQ(share::ticks_of(c.role), c.ticks);
    std::vector<std::size_t> acting;
    // The sweep goes past the longest role, which ends after 30 ticks, so an action scheduled
    // beyond a role's own end would land in the list and fail the comparison.
    for (std::size_t tick = 0; tick < 40; ++tick) {
      if (share::action_at(c.role, tick)) acting.push_back(tick);
    }
    EXPECT_EQ(acting, c.acting) << c.name;
  }
  using Kind = share::Action::Kind;
  // Tests for an action before reading it, so a tick without one fails the expectation instead of
  // dereferencing an empty optional.
  const auto is = [](std::optional<share::Action> a, Kind kind, std::size_t offset,
                     std::string_view text) {
    return a && a->kind == kind && a->offset == offset && a->text == text;
  };
  EXPECT_TRUE(is(share::action_at(Role::First, 1), Kind::Place, 5, ""));
  EXPECT_TRUE(is(share::action_at(Role::First, 3), Kind::Type, 0, "Frost. "));
  EXPECT_TRUE(is(share::action_at(Role::First, 9), Kind::Fork, 0, ""));
  EXPECT_TRUE(is(share::action_at(Role::First, 17), Kind::Type, 0, "Dusk. "));
  EXPECT_TRUE(is(share::action_at(Role::Second, 2), Kind::Place, 30, ""));
  EXPECT_TRUE(is(share::action_at(Role::Second, 6), Kind::Type, 0, "Late. "));
}

// The high half decides first and the low half only breaks ties. {1, all ones} loses to {2, 0},
// and among equal high halves {7, 10} beats {7, 9} and {7, 3}. No ids give no answer.
TEST(TourShare, TheNewestChoicePointIsTheGreatestIdAs128Bits) {
  EXPECT_EQ(share::newest({}), std::nullopt);
  const quenna::Ulid low_high_bits{1, ~std::uint64_t{0}};
  const quenna::Ulid high_high_bits{2, 0};
  const quenna::Ulid ids[] = {low_high_bits, high_high_bits, quenna::Ulid{1, 5}};
  EXPECT_EQ(share::newest(ids), high_high_bits);
  const quenna::Ulid same_hi[] = {quenna::Ulid{7, 9}, quenna::Ulid{7, 10}, quenna::Ulid{7, 3}};
  EXPECT_EQ(share::newest(same_hi), (quenna::Ulid{7, 10}));
}

// The line is padded by column: the role to six characters, the tick to two, the count
// right-aligned to three. A count of 1042 is wider than its column and pushes the rest along
// instead of being cut.
TEST(TourShare, TheTickLineShowsLogTextAndSharing) {
  share::Seen alone;
  alone.characters = 0;
  EXPECT_EQ(share::tick_line(Role::Late, 0, alone),
            "share: late   t0    0 chars \xC2\xB7 0 choices \xC2\xB7 take None \xC2\xB7 held 0 "
            "\xC2\xB7 no page yet \xC2\xB7 \"\" \xC2\xB7 not shared\n");
  share::Seen shared;
  shared.characters = 1042;
  shared.choices = 4;
  shared.take = "7ZQ4AB";
  shared.held = 3;
  shared.page = Page{7, 0, 5, false};
  // 38 characters, two of them of two bytes, then more; a quote escaped.
  shared.text = "Fr\xC3\xB6st. \"The\" fr\xC3\xB6st came overnight, without ceremony.";
  shared.sharing = "shared as qzn_x \xC2\xB7 joined";
  // The cut is made before escaping. Each quote counts as one of the 38 characters although it is
  // printed with a backslash, so the text stops at "wit". The log figure reads 5/7 from a page
  // built as {7, 0, 5, false}.
  EXPECT_EQ(share::tick_line(Role::Second, 13, shared),
            "share: second t13 1042 chars \xC2\xB7 4 choices \xC2\xB7 take Some(\"7ZQ4AB\") "
            "\xC2\xB7 held 3 \xC2\xB7 log 5/7 \xC2\xB7 \"Fr\xC3\xB6st. \\\"The\\\" "
            "fr\xC3\xB6st came overnight, wit\" \xC2\xB7 shared as qzn_x \xC2\xB7 joined\n");
}

// The held figure is the length of the peer list, while the drawn figure is passed in. A peer
// without an offset is still listed, as unplaced.
TEST(TourShare, TheCaretsLineOnlyWithOtherPeersCarets) {
  EXPECT_EQ(share::carets_line(Role::First, 4, share::Carets{0, 7, {}}), std::nullopt);
  EXPECT_EQ(share::carets_line(Role::First, 4, share::Carets{1, 7, {{"ada", 3}, {"bo", {}}}}),
            "share: first  t4  carets 1 drawn of 2 held \xC2\xB7 mine at 7 \xC2\xB7 ada@3, "
            "bo@unplaced\n");
}

// The answer to a join on an empty log: nothing to read and nothing more to fetch. The reports'
// "log 0/0" comes from these zeros.
constexpr std::string_view kFirstPage = R"({"max_seq":0,"since_seq":0,"to_seq":0,"more":false})";

class TourShareScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  // The global carries the address and the fixture's own server, so the share under test turns up
  // in server->sides. Both members are initialised before this body runs, though they are declared
  // further down.
  TourShareScenario() {
    app->set_global(
        quenna_app::share::Vindle{"ws://localhost:4000/quenna/websocket?vsn=2.0.0", server});
  }
  Lines run_it(Role role) {
    return lines([role, id = id](Scene s) -> ui::Task<void> {
      co_await share::share_tour(s.window, s.shell, role, id, s.async);
    });
  }
  // The server's side, every 100 ms: it takes the join and each edit, hands each edit back as
  // the next update of its log and, once it has one, shows another peer's caret.
  static ui::Task<void> serve(ui::AsyncApp async, std::shared_ptr<SyncServer> server,
                              ui::Entity<Shell> shell) {
    // Pushes already dealt with. The list is read whole each round and this index carries on where
    // the last round stopped, so no push is answered twice.
    std::size_t answered = 0;
    std::uint64_t seq = 0;
    bool caret_shown = false;
    // 500 rounds of 100 ms bound the task to about 50 seconds of timer time, so it ends by itself
    // even if the run never connects.
    for (int round = 0; round < 500; ++round) {
      co_await async.timer(100ms);
      // No client has connected yet, so there is no last side to ask for.
      if (server->sides.empty()) continue;
      testing::ServerSide& side = server->last();
      const std::vector<testing::ClientPush> pushes = side.pushes();
      for (; answered < pushes.size(); ++answered) {
        const testing::ClientPush& push = pushes[answered];
        // A join gets its page here and then leaves at the next line, since its event does not
        // carry the update prefix.
        if (push.event == "phx_join") side.reply(push.ref, "ok", kFirstPage);
        if (!push.event.starts_with("update:push:")) continue;
        side.reply(push.ref, "ok");
        // The number goes up before it is used, so the first update is "update:1". The bytes go
        // back exactly as they came.
        side.broadcast("update:" + std::to_string(++seq), push.bytes().span());
      }
      // The caret is shown once, and not before a push has been handed back. The first scenario
      // test counts a carets line under all thirty reports, so that push has to come before t0.
      if (caret_shown || seq == 0) continue;
      // The caret is anchored at the start of the node that holds the window's own caret, a place
      // this document has. With no caret or no anchor the result is empty and the next round tries
      // again; value_or folds an empty update into the same case.
      const std::optional<std::vector<std::uint8_t>> anchor =
          async
              .update([&](ui::App& app) -> std::optional<std::vector<std::uint8_t>> {
                const quenna::session::Session& session = shell.read(app).canvas.read(app).session;
                if (!session.caret) return std::nullopt;
                auto at =
                    session.peer.anchor(quenna::cursor::Cursor{session.caret->node, 0}, false);
                if (!at) return std::nullopt;
                return at->encode();
              })
              .value_or(std::nullopt);
      if (!anchor) continue;
      side.broadcast("cursor:ada", *anchor);
      caret_shown = true;
    }
  }

  std::shared_ptr<SyncServer> server = std::make_shared<SyncServer>();
  // Built from fixed parts, so each run expects the same topic and opening line.
  ShareId id = ShareId::of(quenna::Ulid::from_parts(1'700'000'000'000, 0xbeef, 7));
};

// The lines of `got` that begin with `prefix`, with their places.
std::vector<std::pair<std::size_t, std::string>> starting(const Lines& got,
                                                          std::string_view prefix) {
  std::vector<std::pair<std::size_t, std::string>> out;
  // The index is kept so that a test can look at the line just before or just after a match.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].starts_with(prefix)) out.emplace_back(i, got[i]);
  }
  return out;
}

TEST_F(TourShareScenario, TheFirstPeerSharesActsAtItsTicksAndReportsThirtyOfThem) {
  open_the_window();
  // This lambda is not a coroutine. It passes copies to serve, whose parameters live in its own
  // coroutine frame, so the loop does not lean on the closure.
  ui::TaskHandle playing = app->spawn([server = server, shell = opened->shell](ui::AsyncApp async) {
    return serve(std::move(async), server, shell);
  });
  const Lines got = run_it(Role::First);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "share: first  opened on " + id.text());
  EXPECT_EQ(got.back(), "drive: done");
  ASSERT_FALSE(server->sides.empty()) << "the document was shared";
  EXPECT_EQ(server->last().pushes_of("phx_join").at(0).topic, "quenna:" + id.text());

  // One report per tick, t0 to t29, each after that tick's action.
  std::vector<std::size_t> report_at(30);
  for (std::size_t tick = 0; tick < 30; ++tick) {
    // The padded tick and the space after it keep t1 from matching t10. A carets line shares this
    // prefix but follows its report, so the first match is the report.
    const auto reports = starting(got, fmt::format("share: first  t{:<2} ", tick));
    ASSERT_FALSE(reports.empty()) << "t" << tick << ::testing::PrintToString(got);
    // Seven characters of "share: ", seven of padded role, four of tick and space and three of
    // count put " chars" at 21.
    EXPECT_EQ(reports.front().second.find(" chars \xC2\xB7 "), 21u) << reports.front().second;
    report_at[tick] = reports.front().first;
  }
  EXPECT_TRUE(std::ranges::is_sorted(report_at));
  // An action prints its line directly before the report of the same tick, so the place just above
  // the report must hold it.
  const auto acted = [&](std::size_t tick, const std::string& line) {
    EXPECT_EQ(got.at(report_at[tick] - 1), line) << "before t" << tick;
  };
  acted(1, "share: first  put its caret at 5");
  // Text is typed at offset 0, not at the caret placed at 5. The caret ends after the new text: 7
  // for "Frost. " and later 6 for "Dusk. ".
  acted(3, "share: first  typed \"Frost. \" \xC2\xB7 its own caret is now at 7");
  acted(9, "share: first  forked \"frost\"");
  acted(17, "share: first  typed \"Dusk. \" \xC2\xB7 its own caret is now at 6");

  // Reads the three-character count column, which starts at 18. stoul skips the padding spaces,
  // and the reading holds for counts up to 999.
  const auto chars = [&](std::size_t tick) {
    return std::stoul(got[report_at[tick]].substr(std::string("share: first  t00 ").size(), 3));
  };
  EXPECT_EQ(chars(3), chars(2) + 7);
  EXPECT_EQ(chars(17), chars(16) + 6);
  const auto has = [&](std::size_t tick, std::string_view part) {
    return got[report_at[tick]].find(part) != std::string::npos;
  };
  // The fixture holds three choice points; the fork makes a fourth, whose take is then shown.
  EXPECT_TRUE(has(8, " \xC2\xB7 3 choices \xC2\xB7 ")) << got[report_at[8]];
  EXPECT_TRUE(has(9, " \xC2\xB7 4 choices \xC2\xB7 take Some(\"")) << got[report_at[9]];
  EXPECT_TRUE(has(2, "\"The frost came ")) << got[report_at[2]];
  // Both insertions go to the front, so the later "Dusk. " stands before "Frost. ".
  EXPECT_TRUE(has(29, "\"Dusk. Frost. The frost came ")) << got[report_at[29]];
  // The server's log: read once the join was taken, and each edit handed back.
  EXPECT_TRUE(has(29, " \xC2\xB7 log 0/0 \xC2\xB7 ")) << got[report_at[29]];
  EXPECT_FALSE(has(29, " \xC2\xB7 held 0 \xC2\xB7 ")) << got[report_at[29]];
  EXPECT_TRUE(has(29, " \xC2\xB7 shared as " + id.text() + " \xC2\xB7 joined"))
      << got[report_at[29]];
  // Another peer's caret, once shown, has a line of its own after each report.
  const auto carets = starting(got, "share: first  t29 carets ");
  ASSERT_EQ(carets.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_EQ(carets[0].first, report_at[29] + 1);
  EXPECT_NE(carets[0].second.find(" of 1 held \xC2\xB7 mine at "), std::string::npos)
      << carets[0].second;
  EXPECT_NE(carets[0].second.find(" \xC2\xB7 ada@"), std::string::npos) << carets[0].second;
  // The caret was shown before the first report: a carets line under each of the thirty.
  EXPECT_EQ(std::ranges::count_if(
                got, [](const std::string& l) { return l.find(" carets ") != std::string::npos; }),
            30);
}

// No server task is spawned here, so the join stays unanswered and the state stays "joining". The
// window's own text must not leak into the reports, which show 0 characters and an empty text.
TEST_F(TourShareScenario, ALatePeerThatNeverHearsTheServerWaitsEightTicks) {
  open_the_window(quenna_canvas::fixture::plain("Nothing of mine."));
  const Lines got = run_it(Role::Late);
  // One opening line, eight reports and the closing line.
  ASSERT_EQ(got.size(), 10u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "share: late   opened on " + id.text());
  for (std::size_t tick = 0; tick < 8; ++tick) {
    EXPECT_EQ(got[1 + tick],
              fmt::format("share: late   t{:<2}   0 chars \xC2\xB7 0 choices \xC2\xB7 take None "
                          "\xC2\xB7 held 0 \xC2\xB7 no page yet \xC2\xB7 \"\" \xC2\xB7 shared as "
                          "{} \xC2\xB7 joining \xC2\xB7 waiting for the quenna",
                          tick, id.text()));
  }
  EXPECT_EQ(got[9], "drive: done");
}

}  // namespace
}  // namespace quenna_app::tour
