/*
 * Drives a Phoenix socket client against a fake server on a test clock, so joins, heartbeats and
 * reconnect waits need no network and no real time. `SocketFixture` gives the socket a
 * `FakeConnector`, and each successful connect adds a `Link` shared with the two halves the socket
 * receives. What the socket writes lands in `Link::written`; what a test sends through
 * `Link::server` comes out of the stream. Tasks move only when the app runs, so a test must settle
 * or advance the clock before it checks. Refs count up across connections, hence the exact numbers
 * in the expected frames.
 */
#include "app/phoenix.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/channel.hpp"

namespace quenna_app::phoenix {
namespace {

using namespace std::chrono_literals;
namespace json = quenna::json;
using protocol::Frame;
using protocol::Reply;
using transport::TransportError;

// One connection the fake connector made, as the server sees it.
struct Link {
  std::vector<Frame> written;                               // what the socket wrote, in order
  // Assigning an empty sender is how a test hangs up: the stream then ends.
  ui::Sender<std::expected<Frame, TransportError>> server;  // what the server sends
  // Looked at on each write, so a test can let the join through and fail what follows.
  bool fail_writes = false;
  int halves = 2;  // halves the socket still holds

  // Leaves binary frames out, so an index here can differ from the one in `written`.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Frame& frame : written) {
      if (auto* text = std::get_if<Frame::Text>(&frame.value)) out.push_back(text->text);
    }
    return out;
  }
  // The sink and the stream each take one off `halves` when destroyed, so this turns false only
  // once the socket has let go of both.
  bool is_open() const { return halves > 0; }
  void say(std::string text) { server.send(Frame{Frame::Text{std::move(text)}}); }
};

// Shares ownership of the `Link`, so the record of writes can still be checked after the socket
// has destroyed its sink.
class FakeSink final : public transport::Sink {
 public:
  explicit FakeSink(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~FakeSink() override { --link_->halves; }
  ui::Task<std::expected<void, TransportError>> write(Frame frame) override {
    // A failed frame is not recorded: `written` holds only what got through.
    if (link_->fail_writes) {
      co_return std::unexpected(TransportError{TransportError::Kind::Protocol, "broken"});
    }
    link_->written.push_back(std::move(frame));
    co_return std::expected<void, TransportError>();
  }

 private:
  std::shared_ptr<Link> link_;
};

class FakeStream final : public transport::Stream {
 public:
  FakeStream(std::shared_ptr<Link> link, ui::Receiver<std::expected<Frame, TransportError>> from)
      : link_(std::move(link)), from_(std::move(from)) {}
  ~FakeStream() override { --link_->halves; }
  ui::Task<std::optional<std::expected<Frame, TransportError>>> next() override {
    co_return co_await from_.next();
  }

 private:
  std::shared_ptr<Link> link_;
  ui::Receiver<std::expected<Frame, TransportError>> from_;
};

// Connects at once, or fails at once when `refuse` says so; remembers every attempt.
class FakeConnector final : public transport::Connector {
 public:
  explicit FakeConnector(std::shared_ptr<ui::Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}

  // The url and the time are noted before `refuse` is looked at, so failed attempts count too,
  // while `links` grows only on success. The same index can therefore mean different connections
  // in `attempts` and `links`.
  ui::Task<std::expected<transport::Connection, TransportError>> connect(std::string url) override {
    urls.push_back(url);
    attempts.push_back(dispatcher_->now());
    if (refuse) co_return std::unexpected(TransportError{TransportError::Kind::Io, "refused"});
    auto link = std::make_shared<Link>();
    // Each connection has its own channel, so a frame sent on an old link cannot turn up on a
    // newer one.
    auto [to_socket, from_server] = ui::unbounded<std::expected<Frame, TransportError>>();
    link->server = std::move(to_socket);
    links.push_back(link);
    co_return transport::Connection{std::make_unique<FakeSink>(link),
                                    std::make_unique<FakeStream>(link, std::move(from_server))};
  }

  bool refuse = false;
  std::vector<std::string> urls;
  std::vector<ui::Instant> attempts;
  std::vector<std::shared_ptr<Link>> links;

 private:
  std::shared_ptr<ui::Dispatcher> dispatcher_;
};

using PushResult = std::expected<Reply, PushError>;

// Stores the push's result when it comes. An empty outer optional means no answer yet; a filled
// one holds a reply or a `PushError`. The parameters are taken by value because the coroutine
// outlives the call that starts it, and references could dangle.
ui::Task<void> keep(ui::Task<PushResult> task, std::shared_ptr<std::optional<PushResult>> out) {
  *out = co_await std::move(task);
}

json::Value since(int seq) { return json::Value(json::Object{{"since_seq", json::Value(seq)}}); }

// The order of the members matters. The app needs the clock, the connector the app's dispatcher,
// and the socket both; destruction runs backwards, so the subscriptions end before the vectors
// their callbacks write to. Those callbacks capture `this`, so a fixture must stay where it was
// made.
struct SocketFixture {
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>(app->dispatcher());
  ui::Entity<Socket> socket = Socket::over(*app, "ws://127.0.0.1:4000/socket/websocket?vsn=2.0.0",
                                           "quenna:abc", connector, since(0));
  std::vector<SocketEvent> events;
  std::vector<SocketState> notified;
  std::vector<ui::TaskHandle> tasks;
  ui::Subscription heard = app->subscribe<SocketEvent>(
      socket, [this](const ui::Entity<Socket>&, const SocketEvent& event, ui::App&) {
        events.push_back(event);
      });
  // Starts after the socket exists, so its initial `Connecting` is not recorded.
  ui::Subscription watched = app->observe(socket, [this](const ui::Entity<Socket>& s, ui::App& a) {
    notified.push_back(s.read(a).state());
  });

  SocketState state() const { return socket.read(*app).state(); }
  Link& link(std::size_t i = 0) { return *connector->links.at(i); }
  void settle() { app->run_until_parked(); }

  // Settles before returning: a push refused at once already has its result in the holder, while
  // one that was written leaves it empty until the reply comes or the connection ends.
  std::shared_ptr<std::optional<PushResult>> push(std::string event, protocol::Payload payload) {
    auto out = std::make_shared<std::optional<PushResult>>();
    ui::Task<PushResult> task = socket.update(
        *app, [&](Socket& s, ui::Context<Socket>&) { return s.push(event, std::move(payload)); });
    tasks.push_back(app->foreground().spawn(keep(std::move(task), out)));
    settle();
    return out;
  }
  void cast(std::string event, protocol::Payload payload) {
    socket.update(*app,
                  [&](Socket& s, ui::Context<Socket>&) { s.cast(event, std::move(payload)); });
    settle();
  }
  // Connects and has the server accept the join with the given ref.
  void join(std::size_t link_index, const std::string& ref) {
    // Lets the socket connect and send its join first, since the link does not exist before that.
    // The ref fills both places in the reply because a join's ref is its join ref as well.
    settle();
    link(link_index)
        .say(R"([")" + ref + R"(",")" + ref +
             R"(","quenna:abc","phx_reply",{"status":"ok","response":{}}])");
    settle();
  }
};

TEST(PhoenixSocketTest, JoinsWithTheFirstRefAndMatchesRepliesByRef) {
  SocketFixture f;
  EXPECT_EQ(f.state(), SocketState::Connecting);  // before its task has run at all
  f.settle();
  EXPECT_EQ(f.connector->urls,
            std::vector<std::string>{"ws://127.0.0.1:4000/socket/websocket?vsn=2.0.0"});
  EXPECT_EQ(f.state(), SocketState::Joining);
  EXPECT_EQ(f.link().texts(),
            std::vector<std::string>{R"(["1","1","quenna:abc","phx_join",{"since_seq":0}])"});

  // Before the join's reply a push fails at once and sends nothing.
  auto early = f.push("update", json::Value(1));
  ASSERT_TRUE(*early);
  EXPECT_EQ(**early, std::unexpected(PushError::NotJoined));
  f.cast("cursor", json::Value(1));
  EXPECT_EQ(f.link().written.size(), 1u);

  f.link().say(R"(["1","1","quenna:abc","phx_reply",{"status":"ok","response":{"seq":3}}])");
  f.settle();
  EXPECT_EQ(f.state(), SocketState::Joined);
  ASSERT_EQ(f.events.size(), 1u);
  const auto& joined = std::get<SocketEvent::JoinReply>(f.events[0].value);
  EXPECT_EQ(joined.reply.status, "ok");
  EXPECT_EQ(std::get<json::Value>(joined.reply.response),
            json::Value(json::Object{{"seq", json::Value(3)}}));

  auto first = f.push("update:push", json::Value(json::Object{{"b", json::Value(1)}}));
  auto second = f.push("update:push", zorl_common::Bytes::copy_from("\x01\x02"));
  f.cast("cursor", json::Value(nullptr));
  ASSERT_EQ(f.link().written.size(), 4u);
  // This is ref 2 because the push and the cast tried before the join's reply used up no refs.
  EXPECT_EQ(f.link().texts()[1], R"(["1","2","quenna:abc","update:push",{"b":1}])");
  // Binary payloads travel as binary frames with the same refs.
  auto binary = protocol::encode(protocol::Push{"3", "quenna:abc", "update:push", "1",
                                                zorl_common::Bytes::copy_from("\x01\x02")});
  EXPECT_EQ(std::get<Frame::Binary>(f.link().written[2].value).bytes,
            std::get<Frame::Binary>(binary->value).bytes);
  // Index 2 here is the fourth frame written, as `texts()` leaves out the binary push with ref 3.
  EXPECT_EQ(f.link().texts()[2], R"(["1","4","quenna:abc","cursor",null])");

  // Replies come back out of order; each reaches its own push. A reply to the cast, or to
  // anything unknown, is ignored.
  f.link().say(R"(["1","4","quenna:abc","phx_reply",{"status":"ok"}])");
  f.link().say(R"(["1","3","quenna:abc","phx_reply",{"status":"error","response":"late"}])");
  f.link().say(R"(["1","99","quenna:abc","phx_reply",{"status":"ok"}])");
  f.settle();
  EXPECT_FALSE(*first);
  ASSERT_TRUE(*second);
  // A status of "error" is still an answer, so the push ends with a reply and not with a
  // `PushError`.
  ASSERT_TRUE(**second);
  EXPECT_EQ((**second)->status, "error");
  EXPECT_EQ(std::get<json::Value>((**second)->response), json::Value("late"));
  // The topic is not the socket's own, yet the push with ref 2 gets this reply: the ref alone
  // decides.
  f.link().say(R"(["1","2","other:topic","phx_reply",{"status":"ok"}])");
  f.settle();
  ASSERT_TRUE(*first);
  EXPECT_EQ((**first)->status, "ok");
  EXPECT_EQ(f.state(), SocketState::Joined);
}

TEST(PhoenixSocketTest, AReconnectionJoinsWithTheNextRefAndLaterPushesCarryIt) {
  SocketFixture f;
  f.join(0, "1");
  auto waiting = f.push("update:push", json::Value(1));  // ref 2
  f.cast("cursor", json::Value(2));                      // ref 3
  ASSERT_FALSE(*waiting);

  // The server goes away: the waiting push ends with Closed, the socket waits 250 ms.
  f.link(0).server = {};
  f.settle();
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  ASSERT_TRUE(*waiting);
  EXPECT_EQ(**waiting, std::unexpected(PushError::Closed));
  EXPECT_FALSE(f.link(0).is_open());
  // Writing with no connection drops the frame; it is not kept for the next one.
  f.socket.update(*f.app, [](Socket& s, ui::Context<Socket>&) {
    // `send` takes a push that brings its own ref, so "77" does not disturb the count and the next
    // join still has ref 4.
    s.send(protocol::Push{"77", "quenna:abc", "lost", "1", json::Value(0)});
  });
  f.app->advance_clock(249ms);
  EXPECT_EQ(f.connector->links.size(), 1u);
  f.app->advance_clock(1ms);
  ASSERT_EQ(f.connector->links.size(), 2u);
  // Refs 1 to 3 were used on the first connection. Because the count goes on, a ref from before
  // cannot be mistaken for one of a new push.
  EXPECT_EQ(f.link(1).texts(),
            std::vector<std::string>{R"(["4","4","quenna:abc","phx_join",{"since_seq":0}])"});

  // A new join payload is used from the next join on.
  f.socket.update(*f.app, [](Socket& s, ui::Context<Socket>&) { s.set_join_payload(since(9)); });
  f.link(1).say(R"(["4","4","quenna:abc","phx_reply",{"status":"ok"}])");
  f.settle();
  f.cast("cursor", json::Value(3));
  EXPECT_EQ(f.link(1).texts().back(), R"(["4","5","quenna:abc","cursor",3])");

  // A close message from the server ends the connection just as a lost stream does.
  f.link(1).say(R"([null,null,"quenna:abc","phx_close",{}])");
  f.settle();
  f.app->advance_clock(250ms);
  ASSERT_EQ(f.connector->links.size(), 3u);
  EXPECT_EQ(f.link(2).texts(),
            std::vector<std::string>{R"(["6","6","quenna:abc","phx_join",{"since_seq":9}])"});
}

TEST(PhoenixSocketTest, AnUnansweredHeartbeatClosesAtTheNextTick) {
  SocketFixture f;
  f.join(0, "1");
  // One millisecond short of the interval only the join has been written. The heartbeat then takes
  // the next ref of the common count, but its join ref is null.
  f.app->advance_clock(30s - 1ms);
  EXPECT_EQ(f.link().written.size(), 1u);
  f.app->advance_clock(1ms);
  EXPECT_EQ(f.link().texts().back(), R"([null,"2","phoenix","heartbeat",{}])");
  // Any status clears the heartbeat.
  f.link().say(R"([null,"2","phoenix","phx_reply",{"status":"error"}])");
  f.settle();
  f.app->advance_clock(30s);
  EXPECT_EQ(f.link().texts().back(), R"([null,"3","phoenix","heartbeat",{}])");
  EXPECT_EQ(f.state(), SocketState::Joined);
  // No reply this time: the next tick ends the connection.
  f.app->advance_clock(30s);
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  // The join and two heartbeats: at 90 s the socket closes instead of sending a third, because ref
  // 3 went a whole interval without a reply.
  EXPECT_EQ(f.link().written.size(), 3u);
  EXPECT_FALSE(f.link().is_open());
  f.app->advance_clock(250ms);
  EXPECT_EQ(f.connector->links.size(), 2u);
}

TEST(PhoenixSocketTest, FailedAttemptsWaitLongerUpToFifteenSeconds) {
  SocketFixture f;
  f.connector->refuse = true;
  f.settle();
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  // Attempts fall at 0, 0.25, 0.75, 1.75, 3.75, 7.75 and 15.75 s, then 15 s apart up to 105.75 s.
  // That makes 13, enough for the ten waits compared.
  f.app->advance_clock(2min);
  const std::vector<ui::Duration> expected = {250ms, 500ms, 1s, 2s, 4s, 8s, 15s, 15s, 15s, 15s};
  ASSERT_GT(f.connector->attempts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.connector->attempts[i + 1] - f.connector->attempts[i], expected[i]) << i;
  }
  // Every attempt shows as connecting, then waiting.
  for (std::size_t i = 0; i + 1 < f.notified.size(); i += 2) {
    // The pairs start with waiting because the first attempt ran in the state the socket was
    // created with, which brought no notification.
    EXPECT_EQ(f.notified[i], SocketState::WaitingToConnect) << i;
    EXPECT_EQ(f.notified[i + 1], SocketState::Connecting) << i;
  }

  // A connection resets the count: after it is lost the first wait is 250 ms again.
  f.connector->refuse = false;
  // The next attempt is due at 120.75 s, so it falls within this step and is the one that
  // connects.
  f.app->advance_clock(15s);
  ASSERT_EQ(f.connector->links.size(), 1u);
  f.connector->refuse = true;
  f.link().server = {};
  f.settle();
  const ui::Instant lost = f.app->now();
  const std::size_t before = f.connector->attempts.size();
  f.app->advance_clock(1s);
  // Two attempts fit into the second, 250 and 750 ms after the loss; a third would come at 1.75 s.
  ASSERT_EQ(f.connector->attempts.size(), before + 2);
  EXPECT_EQ(f.connector->attempts[before] - lost, 250ms);
  EXPECT_EQ(f.connector->attempts[before + 1] - f.connector->attempts[before], 500ms);
}

TEST(PhoenixSocketTest, MessagesReachSubscribersOnlyForTheTopic) {
  SocketFixture f;
  f.join(0, "1");
  // The join's reply is an event too; without this it would be counted among the messages below.
  f.events.clear();
  f.link().say(R"([null,null,"quenna:abc","update:pushed",{"seq":1}])");
  f.link().say(R"([null,null,"quenna:other","update:pushed",{"seq":2}])");
  f.link().say(R"(not json)");
  // A broadcast, kind 2: the lengths 10 and 6 cover "quenna:abc" and "cursor", and 7, 8 is the
  // payload.
  f.link().server.send(Frame{Frame::Binary{zorl_common::Bytes(
      std::vector<std::uint8_t>{2,   10,  6,   'q', 'u', 'e', 'n', 'n', 'a', ':', 'a',
                                'b', 'c', 'c', 'u', 'r', 's', 'o', 'r', 7,   8})}});
  f.settle();
  // Four frames went in. The one for the other topic and the one that is not JSON leave no event,
  // and neither ends the connection.
  ASSERT_EQ(f.events.size(), 2u);
  const auto& text = std::get<SocketEvent::Message>(f.events[0].value);
  EXPECT_EQ(text.event, "update:pushed");
  EXPECT_EQ(std::get<json::Value>(text.payload),
            json::Value(json::Object{{"seq", json::Value(1)}}));
  const auto& bytes = std::get<SocketEvent::Message>(f.events[1].value);
  EXPECT_EQ(bytes.event, "cursor");
  EXPECT_EQ(std::get<zorl_common::Bytes>(bytes.payload).to_vector(),
            (std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(f.state(), SocketState::Joined);

  // "phx_error" on any topic closes.
  f.link().say(R"([null,null,"quenna:other","phx_error",{}])");
  f.settle();
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  EXPECT_EQ(f.events.size(), 2u);
}

TEST(PhoenixSocketTest, ARefusedJoinIsReportedThenClosesAndJoinsAgain) {
  SocketFixture f;
  f.settle();
  f.link(0).say(
      R"(["1","1","quenna:abc","phx_reply",{"status":"error","response":{"reason":"no"}}])");
  f.settle();
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(std::get<SocketEvent::JoinReply>(f.events[0].value).reply.status, "error");
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  // `Joined` does not appear in between. The refusal itself is heard through the event, before the
  // socket goes back to waiting.
  EXPECT_EQ(f.notified,
            (std::vector<SocketState>{SocketState::Joining, SocketState::WaitingToConnect}));
  f.app->advance_clock(250ms);
  ASSERT_EQ(f.connector->links.size(), 2u);
  // The wait was the shortest one, 250 ms, although the join failed: making the connection is what
  // resets the count.
  EXPECT_EQ(f.link(1).texts(),
            std::vector<std::string>{R"(["2","2","quenna:abc","phx_join",{"since_seq":0}])"});
}

TEST(PhoenixSocketTest, ClosingTwiceNotifiesOnce) {
  SocketFixture f;
  f.join(0, "1");
  f.notified.clear();
  auto close = [&] {
    f.socket.update(*f.app, [](Socket& s, ui::Context<Socket>& cx) { s.closed(cx); });
    f.settle();
  };
  close();
  close();
  // The second call finds the socket already waiting and changes nothing. The clock stands still
  // here, as a reconnection would add states of its own.
  EXPECT_EQ(f.notified, std::vector<SocketState>{SocketState::WaitingToConnect});
}

TEST(PhoenixSocketTest, AFailedWriteEndsTheConnection) {
  SocketFixture f;
  f.join(0, "1");
  // Set only after the join has been written. A cast has no result to carry the error, so it shows
  // in the state and in the dropped halves.
  f.link().fail_writes = true;
  f.cast("cursor", json::Value(1));
  EXPECT_EQ(f.state(), SocketState::WaitingToConnect);
  EXPECT_FALSE(f.link().is_open());
}

TEST(PhoenixSocketTest, APushThatCannotBeWrittenIsRefusedAtOnce) {
  SocketFixture f;
  f.join(0, "1");
  // One byte more than a binary frame's length can state, so encoding fails before anything is
  // written and the connection stays up.
  const std::string long_event(256, 'e');
  auto refused = f.push(long_event, zorl_common::Bytes::copy_from("x"));
  ASSERT_TRUE(*refused);
  EXPECT_EQ(**refused, std::unexpected(PushError::Unwritable));
  f.cast(long_event, zorl_common::Bytes::copy_from("x"));
  EXPECT_EQ(f.link().written.size(), 1u);
  EXPECT_EQ(f.state(), SocketState::Joined);
  // As JSON the same event has no limit.
  f.cast(long_event, json::Value(1));
  EXPECT_EQ(f.link().written.size(), 2u);
}

TEST(PhoenixSocketTest, DroppingTheSocketEndsItsConnectionAndWaitingPushes) {
  SocketFixture f;
  f.join(0, "1");
  auto waiting = f.push("update:push", json::Value(1));
  ASSERT_FALSE(*waiting);
  std::shared_ptr<Link> link = f.connector->links[0];
  f.heard = {};
  f.watched = {};
  f.socket = {};
  f.settle();
  // The waiting push must end even though its socket is gone, or its caller would wait for good.
  ASSERT_TRUE(*waiting);
  EXPECT_EQ(**waiting, std::unexpected(PushError::Closed));
  EXPECT_FALSE(link->is_open());
  // A minute is longer than the longest reconnect wait and covers two heartbeat intervals, so a
  // task that outlived the socket would have had time to connect again.
  f.app->advance_clock(1min);
  EXPECT_EQ(f.connector->links.size(), 1u);
}

TEST(PhoenixSocketTest, WaitsFollowTheFormula) {
  // The wait is 250 ms doubled once for each attempt and held to 15 s: 5 gives 250 * 32 = 8000 ms,
  // and 6 would give 16 s. The last case guards against overflow, since doubling that often
  // without a limit would leave the range of the type.
  const std::vector<std::pair<std::uint32_t, ui::Duration>> cases = {
      {0, 250ms}, {1, 500ms}, {2, 1s}, {5, 8s}, {6, 15s}, {7, 15s}, {4'000'000'000u, 15s}};
  for (auto [attempts, wait] : cases) EXPECT_EQ(reconnect_wait(attempts), wait) << attempts;
  EXPECT_EQ(words(SocketState::WaitingToConnect), "waiting to connect");
  EXPECT_EQ(words(SocketState::Connecting), "connecting");
  EXPECT_EQ(words(SocketState::Joining), "joining");
  EXPECT_EQ(words(SocketState::Joined), "joined");
}

}  // namespace
}  // namespace quenna_app::phoenix
