#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/exchange.hpp"
#include "app/menus.hpp"
#include "app/share.hpp"
#include "app/shell.hpp"
#include "app/shell/sharing.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/tests/sync_server_fixture.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/collaboration/text.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::testing {
namespace {

using quenna::session::Session;
using share::ShareId;
using telemetry::counting::UsageEvent;

std::string shown_text(const Session& session) {
  auto rendered = quenna::render::render(session.document.root, session.document.configuration);
  return rendered ? *rendered : "(unrenderable)";
}

// A full snapshot of `session`'s engine document.
std::vector<std::uint8_t> snapshot_of(const Session& session) {
  auto bytes = session.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A document holding `text`, as a session of its own, standing for another writer's copy.
Session elsewhere(std::string_view text) {
  Session session = document::OpenDocument::empty_numbered(9).session();
  EXPECT_TRUE(session.insert(text));
  return session;
}

constexpr std::string_view kFirstPage = R"({"max_seq":0,"since_seq":0,"to_seq":0,"more":false})";

// Another writer's copy and the numbered updates a server keeps of it: number 1 is its
// snapshot, each later number one piece it typed.
struct WritersLog {
  explicit WritersLog(std::string_view first) : writer(elsewhere(first)) {
    updates.push_back(snapshot_of(writer));
  }
  void type(std::string_view piece) {
    const zorl_internal::version::VersionVector before = writer.peer.version();
    ASSERT_TRUE(writer.insert(piece));
    auto bytes = writer.peer.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{before}});
    ASSERT_TRUE(bytes.has_value());
    updates.push_back(*bytes);
  }
  std::uint64_t held() const { return updates.size(); }
  const std::vector<std::uint8_t>& update(std::uint64_t n) const { return updates.at(n - 1); }
  std::string text() const { return shown_text(writer); }

  Session writer;
  std::vector<std::vector<std::uint8_t>> updates;
};

// The page of a server that hands out 3 updates a step and holds `held`, for a step after
// `since`.
std::string page_after(std::uint64_t since, std::uint64_t held) {
  const std::uint64_t to = std::min(since + 3, std::max(since, held));
  return fmt::format(R"({{"max_seq":{},"since_seq":{},"to_seq":{},"more":{}}})", held, since, to,
                     to < held);
}

class SharedWindows : public ShellFixture {
 protected:
  SharedWindows() {
    app->set_global(share::Vindle{"ws://localhost:4000/quenna/websocket?vsn=2.0.0", server});
  }

  // A window on a new document holding `text`, the caret at its end.
  window::Open writing(std::string_view text) {
    window::Open open = ShellFixture::open(document::OpenDocument::empty_numbered(1));
    type(open, text);
    return open;
  }
  void type(const window::Open& open, std::string_view text) {
    edit(open, [&](Session& s) { ASSERT_TRUE(s.insert(text)); });
  }
  const Session& session(const window::Open& o) { return page(o).read(*app).session; }
  std::string text(const window::Open& o) { return shown_text(session(o)); }
  std::string status(const window::Open& o) { return shell(o).status(*app); }
  const exchange::Exchange& exchange_of(const window::Open& o) {
    return shell(o).exchange.read(*app);
  }
  const share::Link& link_of(const window::Open& o) {
    return exchange_of(o).shared()->link.read(*app);
  }

  void share_as(const window::Open& open, const ShareId& id) {
    with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) { s.share_as(id, w, cx); });
    app->run_until_parked();
  }
  void follow(const window::Open& open, const ShareId& id) {
    with_shell(open, [&](Shell& s, ui::Window& w, auto& cx) { s.follow(id, w, cx); });
    app->run_until_parked();
  }
  // The server accepts the join of its latest connection.
  void accept_join(std::string_view page = kFirstPage) {
    app->run_until_parked();
    server->last().reply(server->last().pushes_of("phx_join").at(0).ref, "ok", page);
    app->run_until_parked();
  }
  std::vector<ClientPush> edits() { return server->last().pushes_of("update:push:", true); }
  std::vector<ClientPush> cursors() { return server->last().pushes_of("cursor"); }
  void accept(const ClientPush& push) {
    server->last().reply(push.ref, "ok");
    app->run_until_parked();
  }
  void broadcast(std::string_view event, std::span<const std::uint8_t> bytes) {
    server->last().broadcast(event, bytes);
    app->run_until_parked();
  }
  std::optional<std::string> clipboard() {
    std::optional<ui::ClipboardItem> item = platform.read_from_clipboard();
    if (!item) return std::nullopt;
    return item->text();
  }
  std::vector<std::pair<std::string, std::optional<std::size_t>>> remote_carets(
      const window::Open& o) {
    return page(o).read(*app).remote_carets();
  }
  // What the window's status bar painted: its glyph runs' texts, in paint order.
  std::string status_bar_drawn(const window::Open& o) {
    ui::Window& w = settled(o);
    const ui::Bounds bar = ui::kit::drawn_bounds(w, *app, "status-bar");
    std::string out;
    for (const ui::GlyphRun* run : w.scene().all<ui::GlyphRun>()) {
      if (run->bounds.y >= bar.y && run->bounds.y < bar.y + bar.height) out += run->text + "|";
    }
    return out;
  }
  std::size_t count_of(UsageEvent event) const {
    return static_cast<std::size_t>(std::ranges::count(counted, event));
  }
  // Another window on `from`'s document, as Window → New Window makes it.
  window::Open another(const window::Open& from) {
    with_shell(from, [](Shell& s, ui::Window& w, auto& cx) { s.another_window(w, cx); });
    app->run_until_parked();
    return window::roster(*app).back();
  }

  // The server sends updates `from` to `to` of `log`, in order.
  void send_updates(const WritersLog& log, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t n = from; n <= to; ++n) {
      server->last().broadcast("update:" + std::to_string(n), log.update(n));
    }
    app->run_until_parked();
  }
  // The server answers every fetch of its latest connection, as they come, with the updates of
  // the step and then the step's page. The updates of the step after `lose` are lost on their
  // way, once.
  void serve_fetches(const WritersLog& log, std::optional<std::uint64_t> lose = std::nullopt) {
    for (;;) {
      app->run_until_parked();
      const std::vector<ClientPush> fetches = server->last().pushes_of("updates:fetch");
      ASSERT_LT(fetches.size(), 50u) << "the follower keeps fetching";
      if (fetches_served >= fetches.size()) return;
      const ClientPush& fetch = fetches[fetches_served++];
      const std::optional<std::uint64_t> since =
          quenna::json::find(*fetch.json().as_object(), "since_seq")->as_u64();
      ASSERT_TRUE(since.has_value());
      const std::uint64_t to = std::min(*since + 3, std::max(*since, log.held()));
      if (lose == since) {
        lose.reset();
      } else {
        send_updates(log, *since + 1, to);
      }
      server->last().reply(fetch.ref, "ok", page_after(*since, log.held()));
    }
  }
  // The connection drops and the socket joins again: the join it sends.
  quenna::json::Value rejoined() {
    server->last().hang_up();
    app->run_until_parked();
    app->advance_clock(std::chrono::milliseconds(250));
    app->run_until_parked();
    fetches_served = 0;
    return server->last().pushes_of("phx_join").at(0).json();
  }

  std::shared_ptr<SyncServer> server = std::make_shared<SyncServer>();
  ShareId id = ShareId::of(quenna::Ulid::from_parts(1'700'000'000'000, 0xbeef, 7));
  std::size_t fetches_served = 0;
};

TEST_F(SharedWindows, SharingSendsTheSnapshotFirstThenEachEditOnceFromEitherWindow) {
  window::Open first = writing("Once");
  share_as(first, id);
  EXPECT_EQ(clipboard(), id.text());
  EXPECT_EQ(shell(first).message, std::string(shell::sharing::kIdOnTheClipboard));
  const std::string shared_as = "shared as " + id.text();
  EXPECT_EQ(status(first), "the id for this quenna is on the clipboard \u00b7 " + shared_as +
                               " \u00b7 joining \u00b7 1 edit waiting to go up");
  EXPECT_EQ(server->last().pushes_of("phx_join").at(0).topic, "quenna:" + id.text());

  // Typed before the join: queued behind the snapshot.
  type(first, " upon");
  EXPECT_TRUE(edits().empty());
  EXPECT_EQ(link_of(first).waiting().size(), 2u);
  EXPECT_NE(status(first).find(" \u00b7 joining \u00b7 2 edits waiting to go up"),
            std::string::npos)
      << status(first);

  accept_join();
  ASSERT_EQ(edits().size(), 1u);
  auto copy = Session::from_snapshot_at(edits()[0].bytes().span(), std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(shown_text(*copy), "Once");
  accept(edits()[0]);
  ASSERT_EQ(edits().size(), 2u);
  accept(edits()[1]);
  EXPECT_TRUE(link_of(first).waiting().empty());
  with_shell(first, [](Shell& s, ui::Window&, auto&) { s.message.reset(); });
  EXPECT_EQ(status(first), shared_as + " \u00b7 joined");

  // A second window on the document: its edit reaches the first window and goes up once.
  window::Open second = another(first);
  type(second, "!");
  EXPECT_EQ(text(first), "Once upon!");
  ASSERT_EQ(edits().size(), 3u);
  ASSERT_TRUE(copy->take_in(edits()[1].bytes().span(), std::nullopt));
  ASSERT_TRUE(copy->take_in(edits()[2].bytes().span(), std::nullopt));
  EXPECT_EQ(shown_text(*copy), "Once upon!");
  EXPECT_EQ(status(second), shared_as + " \u00b7 joined \u00b7 1 edit waiting to go up");
}

TEST_F(SharedWindows, AFollowerSendsNothingUntilTheServersCopyIsTakenInAndSkipsStaleOrBadUpdates) {
  const window::Open mine = writing("mine");
  follow(mine, id);
  // The writer's document keeps its window; the share opens in a window of its own.
  ASSERT_EQ(window::roster(*app).size(), 2u);
  EXPECT_EQ(text(mine), "mine");
  EXPECT_FALSE(exchange_of(mine).shared().has_value());
  const window::Open open = window::roster(*app).back();
  EXPECT_EQ(text(open), "");
  EXPECT_EQ(status(open),
            "shared as " + id.text() + " \u00b7 joining \u00b7 waiting for the quenna");
  accept_join(R"({"max_seq":1,"since_seq":0,"to_seq":1,"more":false})");
  // A change while the server's copy is unknown sends nothing; typing into the blank page
  // before the document arrives is refused there, and the window goes on.
  edit(open, [](Session&) {});
  edit(open, [](Session& s) { EXPECT_FALSE(s.insert("early").has_value()); });
  EXPECT_EQ(text(open), "");
  EXPECT_TRUE(edits().empty());
  EXPECT_FALSE(exchange_of(open).shared()->on_server.has_value());

  Session theirs = elsewhere("Hello");
  broadcast("update:1", snapshot_of(theirs));
  EXPECT_EQ(text(open), "Hello");
  EXPECT_EQ(link_of(open).seq(), 1u);
  ASSERT_TRUE(exchange_of(open).shared()->on_server.has_value());
  EXPECT_EQ(*exchange_of(open).shared()->on_server, session(open).peer.version());
  EXPECT_EQ(status(open), "shared as " + id.text() + " \u00b7 joined");

  // Stale: not above the last applied number. Unreadable: taken in nowhere. Neither moves
  // the server's version or the number.
  const auto on_server = *exchange_of(open).shared()->on_server;
  Session more = elsewhere("Other");
  broadcast("update:1", snapshot_of(more));
  const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef};
  broadcast("update:2", garbage);
  EXPECT_EQ(text(open), "Hello");
  EXPECT_EQ(link_of(open).seq(), 1u);
  EXPECT_EQ(*exchange_of(open).shared()->on_server, on_server);
  EXPECT_TRUE(edits().empty());

  // The writer's own edit now goes up, as the changes since the server's copy.
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.session.goto_biased(5, quenna::cursor::Bias::After);
    ASSERT_TRUE(view.session.insert(" world"));
    view.refresh(cx);
  });
  app->run_until_parked();
  ASSERT_EQ(edits().size(), 1u);
  ASSERT_TRUE(theirs.take_in(edits()[0].bytes().span(), std::nullopt));
  EXPECT_EQ(shown_text(theirs), "Hello world");

  // A later update waits for the one not taken in, and has it fetched again; in its turn it
  // applies.
  broadcast("update:+3", snapshot_of(theirs));
  EXPECT_EQ(link_of(open).seq(), 1u);
  EXPECT_EQ(link_of(open).held(), std::vector<std::uint64_t>{3});
  const std::vector<ClientPush> fetches = server->last().pushes_of("updates:fetch");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].json(), share::since(1));
  broadcast("update:2", snapshot_of(theirs));
  server->last().reply(fetches[0].ref, "ok", page_after(1, 3));
  app->run_until_parked();
  EXPECT_EQ(link_of(open).seq(), 3u);
  EXPECT_TRUE(link_of(open).held().empty());
  EXPECT_EQ(text(open), "Hello world");
}

// A follower that joins a share of 16 updates, handed out 3 a step.
class CatchingUp : public SharedWindows {
 protected:
  CatchingUp() {
    for (char c = 'b'; c <= 'p'; ++c) log.type(std::string(1, c));
    follow(writing("mine"), id);
    follower = window::roster(*app).back();
  }
  // The join is accepted with its page first, then its updates, as a channel sends them.
  void join() {
    accept_join(page_after(0, log.held()));
    send_updates(log, 1, 3);
  }

  WritersLog log{"a"};
  window::Open follower;
};

TEST_F(CatchingUp, ALiveUpdateDuringTheCatchUpWaitsForThePagesBeforeIt) {
  ASSERT_EQ(log.held(), 16u);
  join();
  EXPECT_EQ(text(follower), "abc");
  EXPECT_EQ(link_of(follower).seq(), 3u);
  // The next page is asked for; before it comes, the writer types and the server sends it on.
  ASSERT_EQ(server->last().pushes_of("updates:fetch").size(), 1u);
  log.type("q");
  send_updates(log, 17, 17);
  EXPECT_EQ(text(follower), "abc");
  EXPECT_EQ(link_of(follower).seq(), 3u);
  EXPECT_EQ(link_of(follower).held(), (std::vector<std::uint64_t>{17}));

  serve_fetches(log);
  EXPECT_EQ(text(follower), log.text());
  EXPECT_EQ(text(follower), "abcdefghijklmnopq");
  EXPECT_EQ(link_of(follower).seq(), 17u);
  EXPECT_TRUE(link_of(follower).held().empty());
  EXPECT_EQ(rejoined(), share::since(17));
}

TEST_F(CatchingUp, APageLostOnTheWayIsFetchedAgainOnceTheCatchUpEnds) {
  join();
  // The updates of the step after 3 never arrive; the pages after it do.
  serve_fetches(log, 3);
  EXPECT_EQ(text(follower), log.text());
  EXPECT_EQ(link_of(follower).seq(), 16u);
  EXPECT_TRUE(link_of(follower).held().empty());
  EXPECT_FALSE(exchange_of(follower).shared()->problem.has_value());
  EXPECT_EQ(rejoined(), share::since(16));

  // A live update lost on the way: the next one waits, and has the gap fetched.
  accept_join(page_after(16, 16));
  log.type("q");
  log.type("r");
  send_updates(log, 18, 18);
  EXPECT_EQ(link_of(follower).held(), (std::vector<std::uint64_t>{18}));
  serve_fetches(log);
  EXPECT_EQ(text(follower), "abcdefghijklmnopqr");
  EXPECT_EQ(link_of(follower).seq(), 18u);
}

TEST_F(CatchingUp, AnUpdateNumberedFarPastTheServersLogIsRefusedAndTheLinkJoinsAgain) {
  join();
  serve_fetches(log);
  ASSERT_EQ(text(follower), log.text());
  log.type("q");
  // Numbered at the top of 64 bits: taken in, it would leave every later update behind it.
  server->last().broadcast("update:18446744073709551615", log.update(17));
  app->run_until_parked();
  EXPECT_EQ(text(follower), "abcdefghijklmnop");
  EXPECT_EQ(link_of(follower).seq(), 16u);
  EXPECT_TRUE(link_of(follower).held().empty());
  EXPECT_EQ(exchange_of(follower).shared()->problem, std::string(share::kFarAhead));
  EXPECT_NE(status(follower).find(share::kFarAhead), std::string::npos) << status(follower);
  // Joined again from what it has, it goes on.
  EXPECT_EQ(server->sides.size(), 1u);
  EXPECT_EQ(rejoined(), share::since(16));
  ASSERT_EQ(server->sides.size(), 2u);
  accept_join(page_after(16, 17));
  send_updates(log, 17, 17);
  EXPECT_EQ(text(follower), log.text());
  EXPECT_EQ(link_of(follower).seq(), 17u);

  // A page may claim that much; the update then waits its turn and stops nothing.
  log.type("r");
  send_updates(log, 18, 18);
  EXPECT_EQ(rejoined(), share::since(18));
  accept_join(R"({"max_seq":18446744073709551615,"since_seq":18,"to_seq":18,"more":false})");
  server->last().broadcast("update:18446744073709551615", log.update(18));
  log.type("s");
  send_updates(log, 19, 19);
  EXPECT_EQ(text(follower), log.text());
  EXPECT_EQ(link_of(follower).seq(), 19u);
  EXPECT_EQ(link_of(follower).held(), (std::vector<std::uint64_t>{18446744073709551615u}));
}

TEST_F(SharedWindows, OnlyAnUntouchedWindowGivesWayToAFollowedShare) {
  const window::Open untouched = ShellFixture::open(document::OpenDocument::empty_numbered(1));
  follow(untouched, id);
  ASSERT_EQ(window::roster(*app).size(), 1u);
  EXPECT_EQ(status(untouched),
            "shared as " + id.text() + " \u00b7 joining \u00b7 waiting for the quenna");

  // Unedited but sharing: its link and its readers stay; the other share takes a new window
  // numbered after the untitled ones open.
  const ShareId other = ShareId::of(quenna::Ulid::from_parts(1'700'000'000'000, 0xcafe, 9));
  follow(untouched, other);
  ASSERT_EQ(window::roster(*app).size(), 2u);
  EXPECT_EQ(link_of(untouched).id(), id.text());
  const window::Open follower = window::roster(*app).back();
  EXPECT_EQ(link_of(follower).id(), other.text());
  EXPECT_EQ(shell(follower).document.number, 2u);
}

TEST_F(SharedWindows, AProblemStaysOnTheStatusLineUntilTheNextPageReport) {
  window::Open open = writing("Once");
  share_as(open, id);
  with_shell(open, [](Shell& s, ui::Window&, auto&) { s.message.reset(); });
  accept_join();
  ui::Window& w = settled(open);
  EXPECT_FALSE(w.is_dirty());
  server->last().reply(edits().at(0).ref, "error", R"({"reason":"no room"})");
  app->run_until_parked();
  // The exchange asks the window to paint the news.
  EXPECT_TRUE(w.is_dirty());
  const std::string refused = "the server would not take an edit: no room";
  EXPECT_NE(status_bar_drawn(open).find("no room"), std::string::npos) << status_bar_drawn(open);
  EXPECT_EQ(status(open), "shared as " + id.text() +
                              " \u00b7 joined \u00b7 1 edit waiting to go up \u00b7 " + refused);
  EXPECT_EQ(exchange_of(open).shared()->problem, refused);

  // Still there after the connection is lost; gone with the next join's page.
  server->last().hang_up();
  app->run_until_parked();
  EXPECT_EQ(status(open), "shared as " + id.text() +
                              " \u00b7 waiting to connect \u00b7 1 edit waiting to go up \u00b7 " +
                              refused);
  app->advance_clock(std::chrono::milliseconds(250));
  accept_join();
  EXPECT_FALSE(exchange_of(open).shared()->problem.has_value());
  ASSERT_EQ(edits().size(), 1u);
  accept(edits()[0]);
  EXPECT_EQ(status(open), "shared as " + id.text() + " \u00b7 joined");
  EXPECT_NE(status_bar_drawn(open).find("shared as " + id.text() + " \u00b7 joined|"),
            std::string::npos)
      << status_bar_drawn(open);
}

TEST_F(SharedWindows, RemoteCaretsShowInEveryWindowWithinTheirLimits) {
  window::Open first = writing("Once");
  window::Open second = another(first);
  share_as(first, id);
  accept_join();
  const Session& s = session(first);
  ASSERT_TRUE(s.caret.has_value());
  auto anchor = s.peer.anchor(quenna::cursor::Cursor{s.caret->node, 2}, false);
  ASSERT_TRUE(anchor.has_value());
  const std::vector<std::uint8_t> bytes = anchor->encode();
  using Carets = std::vector<std::pair<std::string, std::optional<std::size_t>>>;

  broadcast("cursor:ab", std::span(bytes).first(15));
  EXPECT_TRUE(remote_carets(first).empty());
  broadcast("cursor:ab", bytes);
  EXPECT_EQ(remote_carets(first), (Carets{{"ab", 2}}));
  EXPECT_EQ(remote_carets(second), (Carets{{"ab", 2}}));

  // Names a page will not hold: a control character, more than 64 bytes.
  broadcast("cursor:a\tb", bytes);
  broadcast("cursor:" + std::string(65, 'n'), bytes);
  EXPECT_EQ(remote_carets(first).size(), 1u);
  broadcast("cursor:" + std::string(64, 'n'), bytes);
  EXPECT_EQ(remote_carets(second).size(), 2u);

  // At most 64 names; one already held still moves.
  for (int i = 0; remote_carets(first).size() < exchange::kMostRemoteCarets; ++i) {
    broadcast("cursor:w" + std::to_string(i), bytes);
  }
  broadcast("cursor:late", bytes);
  EXPECT_EQ(remote_carets(first).size(), exchange::kMostRemoteCarets);
  for (const auto& [name, at] : remote_carets(second)) EXPECT_NE(name, "late");
  auto moved = s.peer.anchor(quenna::cursor::Cursor{s.caret->node, 4}, false);
  ASSERT_TRUE(moved.has_value());
  broadcast("cursor:ab", moved->encode());
  EXPECT_EQ(remote_carets(second).front(),
            (std::pair<std::string, std::optional<std::size_t>>{"ab", 4}));

  server->last().say("cursor_gone", R"({"sender":"ab"})");
  app->run_until_parked();
  for (const window::Open& o : {first, second}) {
    EXPECT_EQ(remote_carets(o).size(), exchange::kMostRemoteCarets - 1);
    for (const auto& [name, at] : remote_carets(o)) EXPECT_NE(name, "ab");
  }

  // Only the present link counts: an event of a link the document no longer shares through
  // is ignored, and the carets it showed go.
  ui::Entity<share::Link> old = exchange_of(first).shared()->link;
  share_as(first, ShareId::of(quenna::Ulid::from_parts(1'700'000'000'001, 1, 1)));
  shell(first).exchange.update(
      *app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& cx) {
        e.heard(old,
                share::LinkEvent{share::LinkEvent::RemoteCursor{
                    "stale", zorl_common::Bytes(std::vector<std::uint8_t>(bytes))}},
                cx);
        e.heard(old, share::LinkEvent{share::LinkEvent::Problem{"stale"}}, cx);
      });
  app->run_until_parked();
  // The earlier share's collaborators went with it: no caret of theirs stays behind.
  EXPECT_TRUE(remote_carets(first).empty());
  EXPECT_TRUE(remote_carets(second).empty());
  EXPECT_FALSE(exchange_of(first).shared()->problem.has_value());
}

TEST_F(SharedWindows, TheCaretGoesUpWheneverItStandsSomewhereNew) {
  window::Open open = writing("Once");
  share_as(open, id);
  accept_join();
  const std::size_t before = cursors().size();
  move_caret(open, 1);
  move_caret(open, 3);
  move_caret(open, 1);
  move_caret(open, 1);
  ASSERT_EQ(cursors().size(), before + 3);
  // What went up locates the caret where it stood.
  const auto last =
      quenna::collaboration::text::TextAnchor::decode(cursors().back().bytes().span());
  ASSERT_TRUE(last.has_value());
  auto located = session(open).peer.locate(*last);
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->offset, 1u);
  // A typed character moves it too.
  type(open, "x");
  EXPECT_EQ(cursors().size(), before + 4);
}

TEST_F(SharedWindows, ShareAndOpenSharedDispatchedIntoTheWindow) {
  window::Open open = writing("Once");
  ui::Window& w = settled(open);
  EXPECT_TRUE(w.dispatch_action(menus::ShareQuenna{}));
  app->run_until_parked();
  const std::optional<std::string> copied = clipboard();
  ASSERT_TRUE(copied.has_value());
  const std::optional<ShareId> id_copied = ShareId::parse(*copied);
  ASSERT_TRUE(id_copied.has_value());
  EXPECT_EQ(id_copied->text(), *copied);
  EXPECT_EQ(count_of(UsageEvent::DocumentShared), 1u);
  EXPECT_EQ(server->last().pushes_of("phx_join").at(0).topic, "quenna:" + *copied);
  EXPECT_EQ(
      status(open).find("the id for this quenna is on the clipboard \u00b7 shared as " + *copied),
      0u)
      << status(open);

  platform.write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{"hello", {}}}});
  settled(open);
  EXPECT_TRUE(w.dispatch_action(menus::OpenShared{}));
  app->run_until_parked();
  EXPECT_EQ(shell(open).message, std::string(shell::sharing::kNoIdToOpen));
  EXPECT_EQ(text(open), "Once");
  EXPECT_EQ(count_of(UsageEvent::DocumentOpenedShared), 0u);

  // A UUID's text names the same bits as a share id.
  platform.write_to_clipboard(
      ui::ClipboardItem{{ui::ClipboardEntry{" 01890a5d-ac96-774b-bcce-b302099a8057\n", {}}}});
  settled(open);
  EXPECT_TRUE(w.dispatch_action(menus::OpenShared{}));
  app->run_until_parked();
  // The shared, edited document stays in its window; the followed share has a new one.
  EXPECT_EQ(text(open), "Once");
  EXPECT_EQ(exchange_of(open).shared()->link.read(*app).id(), *copied);
  ASSERT_EQ(window::roster(*app).size(), 2u);
  const window::Open follower = window::roster(*app).back();
  EXPECT_EQ(text(follower), "");
  EXPECT_EQ(status(follower),
            "shared as qzn_01h455vb4pex5vsknk084sn02q \u00b7 joining \u00b7 "
            "waiting for the quenna");
  EXPECT_EQ(count_of(UsageEvent::DocumentOpenedShared), 1u);

  // With no element to handle it, the window's application-wide listener shares.
  EXPECT_TRUE(app->dispatch_global_action(menus::ShareQuenna{}));
  app->run_until_parked();
  EXPECT_EQ(count_of(UsageEvent::DocumentShared), 2u);
  ASSERT_TRUE(clipboard().has_value());
  EXPECT_NE(*clipboard(), *copied);
  EXPECT_EQ(status(open).find("the id for this quenna is on the clipboard \u00b7 shared as " +
                              *clipboard()),
            0u)
      << status(open);
}

}  // namespace
}  // namespace quenna_app::testing
