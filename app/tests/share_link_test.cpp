/*
 * Checks how a share link talks to its server: joining, sending edits, catching up page by page
 * and taking in numbered updates. LinkFixture runs a Link on a test clock against a scripted
 * server that records what is pushed, so a test answers a push by its ref, settles, and then reads
 * the link's state and the events it gave out. Connections are numbered from 0, and each reconnect
 * makes the next one, whose join must be answered before edits flow. TakingLink adds the other
 * half of the exchange by reporting each update back as applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/phoenix.hpp"
#include "app/share.hpp"
#include "app/tests/sync_server_fixture.hpp"
#include "core/json.hpp"
#include "ui/app.hpp"

namespace quenna_app::share {
namespace {

using namespace std::chrono_literals;
namespace json = quenna::json;
using phoenix::SocketEvent;
using phoenix::SocketState;
using phoenix::protocol::Payload;
using testing::ServerSide;
using testing::SyncServer;

// `piece` written `times` times.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

json::Value link_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

zorl_common::Bytes link_bytes(std::string_view text) { return zorl_common::Bytes::copy_from(text); }

// With `more` false the join leads to no catch-up, so tests that are not about paging see no
// fetch.
constexpr std::string_view kEmptyPage = R"({"max_seq":0,"since_seq":0,"to_seq":0,"more":false})";

struct LinkFixture {
  LinkFixture() {
    // The link takes its server from this global, so it has to be set before Link::open. Nothing
    // is settled here, which lets a test still see the Connecting state.
    app->set_global(Vindle{"ws://localhost:4000/quenna/websocket?vsn=2.0.0", server});
    link = Link::open(id, *app);
    heard = app->subscribe<LinkEvent>(link, [this](const ui::Entity<Link>&, const LinkEvent& event,
                                                   ui::App&) { events.push_back(event); });
  }

  void settle() { app->run_until_parked(); }
  const Link& read() const { return link.read(*app); }
  SocketState state() const { return app->read(read().socket()).state(); }
  void send(std::string_view text) {
    link.update(*app, [&](Link& l, ui::Context<Link>& cx) { l.send(link_bytes(text), cx); });
    settle();
  }
  // Accepts the join of connection `i` with `response`.
  void join(std::size_t i, std::string_view response = kEmptyPage) {
    // Settles first so that the socket has connected and pushed its join, which the server must
    // see exactly once per connection. The reply carries the ref of that push, which ties the
    // answer to it.
    settle();
    ServerSide& side = server->at(i);
    const std::vector<testing::ClientPush> joins = side.pushes_of("phx_join");
    ASSERT_EQ(joins.size(), 1u);
    side.reply(joins[0].ref, "ok", response);
    settle();
  }
  // The connection ends from the server's side; the socket connects again after its wait.
  void reconnect(std::size_t i) {
    // The first settle lets the link see the loss, the 250 ms carry the test clock past the
    // socket's wait, and the second settle connects again. On return the new connection has pushed
    // its join but nobody has answered it, so join(i + 1) comes next.
    server->at(i).hang_up();
    settle();
    app->advance_clock(250ms);
    settle();
  }
  std::vector<testing::ClientPush> edits(std::size_t i) {
    return server->at(i).pushes_of("update:push:", true);
  }
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (const LinkEvent& e : events) {
      if (const auto* p = std::get_if<LinkEvent::Problem>(&e.value)) out.push_back(p->text);
    }
    return out;
  }
  std::vector<Page> pages() const {
    std::vector<Page> out;
    for (const LinkEvent& e : events) {
      if (const auto* p = std::get_if<LinkEvent::Paged>(&e.value)) out.push_back(p->page);
    }
    return out;
  }

  // The order of the members matters: the app is built on the clock and the server's topic on the
  // id. They are destroyed in reverse, so the subscription ends before the events it writes to and
  // the app it belongs to.
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  ShareId id = ShareId::of(quenna::Ulid::from_parts(1'700'000'000'000, 0x1234, 99));
  std::shared_ptr<SyncServer> server = std::make_shared<SyncServer>("quenna:" + id.text());
  ui::Entity<Link> link;
  std::vector<LinkEvent> events;
  ui::Subscription heard;
};

TEST(ShareLink, OpensOnTheShareGlobalsServerAndJoinsForEverything) {
  LinkFixture f;
  EXPECT_EQ(f.state(), SocketState::Connecting);
  f.settle();
  ASSERT_EQ(f.server->urls.size(), 1u);
  EXPECT_EQ(f.server->urls[0], "ws://localhost:4000/quenna/websocket?vsn=2.0.0");
  const std::vector<testing::ClientPush> joins = f.server->at(0).pushes_of("phx_join");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].topic, "quenna:" + f.id.text());
  EXPECT_EQ(joins[0].json(), link_json(R"({"since_seq":0})"));
  EXPECT_EQ(f.read().id(), f.id.text());
  EXPECT_EQ(f.read().seq(), 0u);
}

// Follows three edits over three connections. A is accepted at once; B is refused on connection 0,
// lost without a reply on connection 1 and accepted on connection 2; C has to wait behind B
// throughout. Only an ok takes an edit off the waiting list, so no edit is lost and none overtakes
// another.
TEST(ShareLink, EditsGoUpInOrderOneInFlightAndARefusedEditGoesAgainUnderItsIdAfterTheNextJoin) {
  LinkFixture f;
  f.settle();
  // Queued while the socket joins: nothing goes up before the server has accepted the join.
  f.send("A");
  f.send("B");
  EXPECT_TRUE(f.edits(0).empty());
  ASSERT_EQ(f.read().waiting().size(), 2u);
  const std::string a_id = f.read().waiting()[0].id.to_string();
  const std::string b_id = f.read().waiting()[1].id.to_string();
  EXPECT_NE(a_id, b_id);

  f.join(0);
  ASSERT_EQ(f.edits(0).size(), 1u);
  EXPECT_EQ(f.edits(0)[0].event, "update:push:" + a_id);
  EXPECT_EQ(f.edits(0)[0].bytes(), link_bytes("A"));
  EXPECT_TRUE(f.read().in_flight());
  // A third edit waits behind the one in flight.
  f.send("C");
  EXPECT_EQ(f.edits(0).size(), 1u);

  f.server->at(0).reply(f.edits(0)[0].ref, "ok");
  f.settle();
  ASSERT_EQ(f.edits(0).size(), 2u);
  EXPECT_EQ(f.edits(0)[1].event, "update:push:" + b_id);
  EXPECT_EQ(f.edits(0)[1].bytes(), link_bytes("B"));
  // The ok took A off the list and sent B straight away. B still counts as waiting while it is in
  // flight, so B and C make two.
  EXPECT_EQ(f.read().waiting().size(), 2u);

  // Refused: reported, kept first, and the flush stops.
  f.server->at(0).reply(f.edits(0)[1].ref, "error", R"({"reason":"too big"})");
  f.settle();
  EXPECT_EQ(f.problems(), std::vector<std::string>{"the server would not take an edit: too big"});
  EXPECT_FALSE(f.read().in_flight());
  EXPECT_EQ(f.edits(0).size(), 2u);
  ASSERT_EQ(f.read().waiting().size(), 2u);
  EXPECT_EQ(f.read().waiting()[0].id.to_string(), b_id);

  // The next join sends it again, under the same id.
  f.reconnect(0);
  EXPECT_TRUE(f.edits(1).empty());
  f.join(1);
  ASSERT_EQ(f.edits(1).size(), 1u);
  EXPECT_EQ(f.edits(1)[0].event, "update:push:" + b_id);
  EXPECT_EQ(f.edits(1)[0].bytes(), link_bytes("B"));

  // The connection drops while it waits for its reply: silently, the edit stays first.
  f.reconnect(1);
  // Still only the refusal: a dropped connection gives no report for an edit, since the edit goes
  // again after the next join. A lost fetch is reported, as the paging test shows.
  EXPECT_EQ(f.problems().size(), 1u);
  EXPECT_FALSE(f.read().in_flight());
  EXPECT_EQ(f.read().waiting().size(), 2u);
  f.join(2);
  ASSERT_EQ(f.edits(2).size(), 1u);
  EXPECT_EQ(f.edits(2)[0].event, "update:push:" + b_id);
  f.server->at(2).reply(f.edits(2)[0].ref, "ok");
  f.settle();
  ASSERT_EQ(f.edits(2).size(), 2u);
  EXPECT_EQ(f.edits(2)[1].bytes(), link_bytes("C"));
  f.server->at(2).reply(f.edits(2)[1].ref, "ok");
  f.settle();
  EXPECT_TRUE(f.read().waiting().empty());
  EXPECT_FALSE(f.read().in_flight());
  EXPECT_EQ(f.problems().size(), 1u);
}

TEST(ShareLink, JoinAndFetchRepliesPageTheCatchUpAndEachFailureHasItsText) {
  LinkFixture f;
  f.settle();
  // The page ends at 10 of 30 with more to come, so the link asks for the rest from 10. The
  // unknown `extra` key does no harm.
  f.join(0, R"({"max_seq":30,"since_seq":0,"to_seq":10,"more":true,"extra":1})");
  ASSERT_EQ(f.pages().size(), 1u);
  EXPECT_EQ(f.pages()[0], (Page{30, 0, 10, true}));
  ServerSide& side = f.server->at(0);
  ASSERT_EQ(side.pushes_of("updates:fetch").size(), 1u);
  EXPECT_EQ(side.pushes_of("updates:fetch")[0].json(), link_json(R"({"since_seq":10})"));

  // A page that asks for more, fetched again; one that made no progress is not followed.
  side.reply(side.pushes_of("updates:fetch")[0].ref, "ok",
             R"({"max_seq":30,"since_seq":10,"to_seq":20,"more":true})");
  f.settle();
  ASSERT_EQ(side.pushes_of("updates:fetch").size(), 2u);
  EXPECT_EQ(side.pushes_of("updates:fetch")[1].json(), link_json(R"({"since_seq":20})"));
  // From 20 to 20 is no step forward. Following it would send the same request again and again, so
  // the page is announced but no further fetch goes out, although it says `more`.
  side.reply(side.pushes_of("updates:fetch")[1].ref, "ok",
             R"({"max_seq":30,"since_seq":20,"to_seq":20,"more":true})");
  f.settle();
  EXPECT_EQ(f.pages().size(), 3u);
  EXPECT_EQ(side.pushes_of("updates:fetch").size(), 2u);
  EXPECT_TRUE(f.problems().empty());

  // A refused fetch, and a fetched page that cannot be read.
  f.link.update(*f.app, [](Link& l, ui::Context<Link>& cx) { l.fetch(20, cx); });
  f.settle();
  side.reply(side.pushes_of("updates:fetch").back().ref, "error");
  f.settle();
  f.link.update(*f.app, [](Link& l, ui::Context<Link>& cx) { l.fetch(20, cx); });
  f.settle();
  side.reply(side.pushes_of("updates:fetch").back().ref, "ok", R"({"max_seq":30})");
  f.settle();
  EXPECT_EQ(f.problems(),
            (std::vector<std::string>{std::string(kFetchFailed), std::string(kUnreadablePage)}));

  // A fetch whose connection is lost before the reply.
  f.link.update(*f.app, [](Link& l, ui::Context<Link>& cx) { l.fetch(20, cx); });
  f.settle();
  // Goes up on connection 0 and gets no reply there, so it is still waiting when connection 2
  // joins at the end.
  f.send("edit");
  f.reconnect(0);
  EXPECT_EQ(f.problems().back(), kFetchFailed);

  // The server refuses the join, with an empty reason: the text ends with the colon.
  const std::string join_ref = f.server->at(1).pushes_of("phx_join")[0].ref;
  f.server->at(1).reply(join_ref, "error", R"({"reason":""})");
  f.settle();
  EXPECT_EQ(f.problems().back(), "the server would not open this quenna: ");
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);

  // A join page that cannot be read is reported, and the waiting edit still goes up.
  f.app->advance_clock(250ms);
  f.settle();
  f.join(2, R"({"max_seq":1,"since_seq":0,"to_seq":1})");
  EXPECT_EQ(f.problems().back(), kUnreadablePage);
  ASSERT_EQ(f.edits(2).size(), 1u);
  EXPECT_EQ(f.edits(2)[0].bytes(), link_bytes("edit"));
}

TEST(ShareLink, WhatTheServerSaysBecomesEventsOnlyInTheShapesTheChannelUses) {
  struct Case {
    std::string event;
    std::optional<std::string> json;  // else the binary payload "xy"
    std::string expected;             // the event heard, "" for none
  };
  // 18446744073709551615 is the largest 64-bit number and 18446744073709551616 is one more: the
  // first can be read and is refused as too far ahead, the second does not fit and passes in
  // silence. Updates and cursors count only with a binary payload, cursor_gone only with an object
  // whose sender is a string.
  const std::vector<Case> cases = {
      {"update:1", {}, "update 1"},
      {"update:+1", {}, "update 1"},
      {"update:0001", {}, "update 1"},
      // Nothing is taken in before 1; 2 waits for it; the top of 64 bits is no number the
      // server could hold.
      {"update:0", {}, ""},
      {"update:2", {}, ""},
      {"update:18446744073709551615", {}, std::string("problem ") + std::string(kFarAhead)},
      {"update:18446744073709551616", {}, ""},
      {"update:", {}, ""},
      {"update:+", {}, ""},
      {"update:-42", {}, ""},
      {"update:4a", {}, ""},
      {"update: 42", {}, ""},
      {"update:1", "{}", ""},
      {"cursor:ab", {}, "cursor ab"},
      {"cursor:", {}, ""},
      {"cursor:ab", "{}", ""},
      {"cursor_gone", R"({"sender":"ab"})", "gone ab"},
      {"cursor_gone", R"({"sender":""})", "gone "},
      {"cursor_gone", R"({"sender":5})", ""},
      {"cursor_gone", R"(["ab"])", ""},
      {"cursor_gone", {}, ""},
      {"presence_diff", "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event + " " + c.json.value_or("(binary)"));
    // A new link for each case, so nothing carries over: each starts with nothing applied, which
    // makes 1 the next number.
    LinkFixture f;
    const Payload payload = c.json ? Payload(link_json(*c.json)) : Payload(link_bytes("xy"));
    f.link.update(*f.app, [&](Link& l, ui::Context<Link>& cx) {
      l.heard(SocketEvent{SocketEvent::Message{c.event, payload}}, cx);
    });
    f.settle();
    std::string heard;
    for (const LinkEvent& e : f.events) {
      if (const auto* u = std::get_if<LinkEvent::Update>(&e.value)) {
        heard = "update " + std::to_string(u->seq);
        EXPECT_EQ(u->bytes, link_bytes("xy"));
      } else if (const auto* r = std::get_if<LinkEvent::RemoteCursor>(&e.value)) {
        heard = "cursor " + r->who;
        EXPECT_EQ(r->bytes, link_bytes("xy"));
      } else if (const auto* g = std::get_if<LinkEvent::CursorGone>(&e.value)) {
        heard = "gone " + g->who;
      } else if (const auto* p = std::get_if<LinkEvent::Problem>(&e.value)) {
        heard = "problem " + p->text;
      } else {
        heard = "something else";
      }
    }
    EXPECT_LE(f.events.size(), 1u);
    EXPECT_EQ(heard, c.expected);
  }
}

TEST(ShareLink, PagesAndReasonsAreReadFromTheirExactShapes) {
  // Page lists max_seq, since_seq, to_seq and more, in that order. Key order and unknown keys do
  // not matter, but one missing or ill-typed field refuses the whole page; nothing is filled in
  // with a default.
  const std::vector<std::pair<std::string, std::optional<Page>>> pages = {
      {R"({"max_seq":3,"since_seq":1,"to_seq":2,"more":false})", Page{3, 1, 2, false}},
      {R"({"more":true,"to_seq":2,"since_seq":1,"max_seq":3,"x":null})", Page{3, 1, 2, true}},
      {R"({"max_seq":3,"since_seq":1,"to_seq":2})", std::nullopt},
      {R"({"max_seq":-3,"since_seq":1,"to_seq":2,"more":false})", std::nullopt},
      {R"({"max_seq":3.5,"since_seq":1,"to_seq":2,"more":false})", std::nullopt},
      {R"({"max_seq":"3","since_seq":1,"to_seq":2,"more":false})", std::nullopt},
      {R"({"max_seq":3,"since_seq":1,"to_seq":2,"more":1})", std::nullopt},
      {R"([3,1,2,false])", std::nullopt},
  };
  for (const auto& [text, page] : pages) {
    EXPECT_EQ(Page::read(Payload(link_json(text))), page) << text;
  }
  EXPECT_EQ(Page::read(Payload(link_bytes("{}"))), std::nullopt);

  // In the raw strings the escapes reach the JSON parser, which turns them into characters. From
  // the mixed text the line break, the escape character, U+0085 and U+007F go, while the printable
  // [2J stays. 201 times U+00E9 is 402 bytes in UTF-8 and is cut to 200 characters, 400 bytes, so
  // no character is split.
  const std::vector<std::pair<std::string, std::string>> reasons = {
      {R"({"reason":"full"})", "full"},
      {R"({"reason":""})", ""},
      {R"({"reason":5})", "for no reason it gave"},
      {R"({})", "for no reason it gave"},
      {R"("full")", "for no reason it gave"},
      // Control characters go; the rest of the text stays.
      {R"({"reason":"fu\nll\u001b[2J\u0085\u007f!"})", "full[2J!"},
      {R"({"reason":"caf\u00e9 \u2014 full"})", "caf\u00e9 \u2014 full"},
      // At most 200 characters, counted as characters, not bytes.
      {R"({"reason":")" + std::string(300, 'x') + R"("})", std::string(200, 'x')},
      {R"({"reason":")" + repeated("\u00e9", 201) + R"("})", repeated("\u00e9", 200)},
  };
  for (const auto& [text, said] : reasons) {
    EXPECT_EQ(reason(Payload(link_json(text))), said) << text;
  }
  EXPECT_EQ(reason(Payload(link_bytes("full"))), "for no reason it gave");
  EXPECT_EQ(since(7), link_json(R"({"since_seq":7})"));
}

TEST(ShareLink, AnAppliedNumberMovesOnlyToTheNextAndTheNextJoinAsksForWhatFollowsIt) {
  LinkFixture f;
  f.settle();
  f.join(0);
  int notified = 0;
  ui::Subscription watch =
      f.app->observe(f.link, [&](const ui::Entity<Link>&, ui::App&) { ++notified; });
  const auto applied = [&](std::uint64_t seq) {
    f.link.update(*f.app, [&](Link& l, ui::Context<Link>& cx) { l.applied(seq, cx); });
    f.settle();
  };
  // Past a gap, behind, again, and at the top of 64 bits: nothing moves.
  for (std::uint64_t seq : {5ull, 0ull, 18446744073709551615ull}) applied(seq);
  EXPECT_EQ(f.read().seq(), 0u);
  EXPECT_EQ(notified, 0);
  // 1 and 2 each follow on and move the number, the second 2 is a repeat and 4 leaves out 3. So
  // the link stands at 2 and told its observers twice, once for each real move.
  applied(1);
  applied(2);
  applied(2);
  applied(4);
  EXPECT_EQ(f.read().seq(), 2u);
  EXPECT_EQ(notified, 2);
  // The join in force is not repeated; the next one asks from 2.
  EXPECT_EQ(f.server->at(0).pushes_of("phx_join").size(), 1u);
  f.reconnect(0);
  ASSERT_EQ(f.server->at(1).pushes_of("phx_join").size(), 1u);
  EXPECT_EQ(f.server->at(1).pushes_of("phx_join")[0].json(), link_json(R"({"since_seq":2})"));
}

// A link whose updates are taken in as the exchange takes them: each as it is heard.
struct TakingLink : LinkFixture {
  void broadcast(std::uint64_t n) {
    // The payload is the number written out, so take_in() can check that each update arrives with
    // its own bytes.
    server->last().broadcast("update:" + std::to_string(n), link_bytes(std::to_string(n)).span());
    take_in();
  }
  void take_in() {
    settle();
    // `taken` keeps its place between calls, so each event is handled once. Applying an update can
    // release held ones, which add events during the loop; the size is read again each round to
    // reach them. `update` points into that growing vector and must not be used after the settle
    // below.
    for (; taken < events.size(); ++taken) {
      const auto* update = std::get_if<LinkEvent::Update>(&events[taken].value);
      if (!update) continue;
      EXPECT_EQ(update->bytes, link_bytes(std::to_string(update->seq)));
      heard_in_order.push_back(update->seq);
      link.update(*app, [&](Link& l, ui::Context<Link>& cx) { l.applied(update->seq, cx); });
      settle();
    }
  }
  std::vector<testing::ClientPush> fetches() { return server->last().pushes_of("updates:fetch"); }
  std::size_t taken = 0;
  std::vector<std::uint64_t> heard_in_order;
};

TEST(ShareLink, AnUpdatePastAGapWaitsForTheOnesBeforeItWhileTheGapIsFetched) {
  TakingLink f;
  f.settle();
  f.join(0, R"({"max_seq":1,"since_seq":0,"to_seq":1,"more":false})");
  f.broadcast(1);
  EXPECT_TRUE(f.fetches().empty());
  // 2 is missing, so 3 and 4 are held; the repeated 1 lies behind and is neither heard again nor
  // held.
  f.broadcast(3);
  f.broadcast(4);
  f.broadcast(1);
  EXPECT_EQ(f.heard_in_order, std::vector<std::uint64_t>{1});
  EXPECT_EQ(f.read().held(), (std::vector<std::uint64_t>{3, 4}));
  // One fetch for the gap, from what was taken in.
  ASSERT_EQ(f.fetches().size(), 1u);
  EXPECT_EQ(f.fetches()[0].json(), link_json(R"({"since_seq":1})"));

  // Fills the gap by a broadcast, before the fetch is answered: 2 is heard, and applying it lets 3
  // and then 4 go.
  f.broadcast(2);
  EXPECT_EQ(f.heard_in_order, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.read().seq(), 4u);
  EXPECT_TRUE(f.read().held().empty());
  f.server->at(0).reply(f.fetches()[0].ref, "ok",
                        R"({"max_seq":4,"since_seq":1,"to_seq":4,"more":false})");
  f.take_in();
  EXPECT_EQ(f.fetches().size(), 1u);
  EXPECT_TRUE(f.problems().empty());

  // The server asked once from 4 and the gap stays: said at the end of the catch-up, and not
  // asked from 4 again until the next join.
  f.broadcast(6);
  ASSERT_EQ(f.fetches().size(), 2u);
  EXPECT_EQ(f.fetches()[1].json(), link_json(R"({"since_seq":4})"));
  f.server->at(0).reply(f.fetches()[1].ref, "ok",
                        R"({"max_seq":6,"since_seq":4,"to_seq":6,"more":false})");
  f.take_in();
  EXPECT_EQ(f.problems(), std::vector<std::string>{std::string(kFetchFailed)});
  f.broadcast(7);
  EXPECT_EQ(f.fetches().size(), 2u);
  EXPECT_EQ(f.read().held(), (std::vector<std::uint64_t>{6, 7}));
  f.reconnect(0);
  f.join(1, R"({"max_seq":7,"since_seq":4,"to_seq":7,"more":false})");
  // 6 and 7 were held across the reconnect: only 5 is sent on the new connection, and the others
  // follow it.
  f.broadcast(5);
  EXPECT_EQ(f.heard_in_order, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(ShareLink, AnUpdateFarPastWhatThePagesReportedIsRefusedAndTheLinkJoinsAgain) {
  TakingLink f;
  f.settle();
  f.join(0, R"({"max_seq":4,"since_seq":0,"to_seq":4,"more":false})");
  for (std::uint64_t n = 1; n <= 4; ++n) f.broadcast(n);
  ASSERT_EQ(f.read().seq(), 4u);
  // More than 1024 past the server's 4 is refused, the top of 64 bits too, and the link joins
  // again from what it has.
  for (std::uint64_t far : {5 + kFarthestAhead, std::uint64_t{18446744073709551615u}}) {
    const std::size_t before = f.problems().size();
    f.broadcast(far);
    EXPECT_EQ(f.problems().size(), before + 1);
    EXPECT_EQ(f.problems().back(), kFarAhead);
    EXPECT_TRUE(f.read().held().empty());
    EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
    f.app->advance_clock(250ms);
    f.settle();
    EXPECT_EQ(f.server->last().pushes_of("phx_join").at(0).json(), link_json(R"({"since_seq":4})"));
    // The default page says max_seq 0, yet 1028 is still accepted below, so the limit does not
    // fall back with it.
    f.join(f.server->sides.size() - 1);
  }
  // Up to 1024 past waits, and has its gap fetched; the next update still goes on.
  f.broadcast(4 + kFarthestAhead);
  EXPECT_EQ(f.read().held(), std::vector<std::uint64_t>{4 + kFarthestAhead});
  ASSERT_EQ(f.fetches().size(), 1u);
  f.broadcast(5);
  EXPECT_EQ(f.read().seq(), 5u);
  EXPECT_EQ(f.state(), SocketState::Joined);

  // A page may claim the top of 64 bits; what it then explains waits, kMostHeld of it at most,
  // and the updates in turn still go on.
  f.server->last().reply(f.fetches()[0].ref, "ok",
                         R"({"max_seq":18446744073709551615,"since_seq":4,"to_seq":5,)"
                         R"("more":false})");
  f.settle();
  // Counts down, because counting up to the largest 64-bit number would wrap to 0 and never end.
  // 1028 is held already, so these kMostHeld updates are one more than fits.
  for (std::uint64_t n = 18446744073709551615u; n > 18446744073709551615u - kMostHeld; --n) {
    f.server->last().broadcast("update:" + std::to_string(n), link_bytes("x").span());
  }
  f.settle();
  EXPECT_EQ(f.read().held().size(), kMostHeld);
  EXPECT_EQ(f.read().held().front(), 4 + kFarthestAhead);
  EXPECT_EQ(f.read().held().back(), 18446744073709551615u);
  // The list is full, so 7 is not kept. 6 therefore moves the link to 6 and no further, where a
  // held 7 would have followed it.
  f.broadcast(7);
  f.broadcast(6);
  EXPECT_EQ(f.read().seq(), 6u);
  EXPECT_EQ(f.problems().size(), 2u);
  EXPECT_EQ(f.state(), SocketState::Joined);
}

}  // namespace
}  // namespace quenna_app::share
