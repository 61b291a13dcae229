/*
 * Keeps one channel joined over a connection that is remade whenever it ends. `run` loops over
 * connecting, `serve` and a back-off wait; `serve` hands the socket the sending end of a frame
 * queue, then runs a writer, a reader and a heartbeat side by side until the writer or the reader
 * stops. Pushes enter the queue through `put`, and frames read come back through `handle`. When
 * `closed` lets go of the queue the writer stops, which is how the socket itself ends a
 * connection.
 */
#include "app/phoenix.hpp"

#include <algorithm>
#include <utility>

namespace quenna_app::phoenix {

namespace json = quenna::json;
using protocol::Frame;
using protocol::Payload;
using protocol::Push;
using protocol::Reply;

std::string_view words(SocketState state) {
  switch (state) {
    case SocketState::WaitingToConnect:
      return "waiting to connect";
    case SocketState::Connecting:
      return "connecting";
    case SocketState::Joining:
      return "joining";
    case SocketState::Joined:
      return "joined";
  }
  return "waiting to connect";
}

std::string_view message(PushError error) {
  switch (error) {
    case PushError::NotJoined:
      return "the channel is not joined";
    case PushError::Closed:
      return "the channel closed before the reply came";
    case PushError::Unwritable:
      return "the push cannot be written";
  }
  return "the push cannot be written";
}

// Doubles from 250 ms: 0 attempts give 250 ms, 5 give 8 s, and 6 or more give 16 s, cut to 15 s.
// Capping the shift keeps it in range however large the count grows.
ui::Duration reconnect_wait(std::uint32_t attempts) {
  const std::chrono::milliseconds wait{250 << std::min<std::uint32_t>(attempts, 6)};
  return std::min<ui::Duration>(wait, std::chrono::seconds(15));
}

namespace {

ui::Task<std::expected<Reply, PushError>> finished(PushError error) {
  co_return std::unexpected(error);
}

ui::Task<std::expected<Reply, PushError>> wait_for_reply(ui::OneshotReceiver<Reply> reply) {
  std::optional<Reply> got = co_await reply.receive();
  // No value means the sender was dropped unanswered, as `closed` does.
  if (!got) co_return std::unexpected(PushError::Closed);
  co_return std::move(*got);
}

// Reads frames and hands each to the socket until the stream ends or fails.
ui::Task<void> read_frames(ui::WeakEntity<Socket> socket, ui::AsyncApp app,
                           transport::Stream& stream) {
  for (;;) {
    std::optional<std::expected<Frame, transport::TransportError>> frame = co_await stream.next();
    if (!frame || !*frame) co_return;
    const Frame& got = **frame;
    auto handled =
        app.update(socket, [&got](Socket& s, ui::Context<Socket>& cx) { s.handle(got, cx); });
    if (!handled) co_return;
  }
}

// Runs `task`, then says so on `ended`.
ui::Task<void> then_end(ui::Task<void> task, ui::Sender<int> ended) {
  co_await std::move(task);
  ended.send(0);
}

// Serves one connection until the pump or the reader ends it.
ui::Task<void> serve(ui::WeakEntity<Socket> socket, ui::AsyncApp app,
                     transport::Connection connection) {
  auto foreground = app.foreground();
  if (!foreground) co_return;
  auto [outgoing, frames] = ui::unbounded<Frame>();
  // The socket gets the only sender, so resetting it closes the queue. The join is queued here,
  // before the writer exists, and waits as the first frame out.
  auto opened = app.update(socket, [&outgoing](Socket& s, ui::Context<Socket>& cx) {
    s.opened(std::move(outgoing), cx);
  });
  if (!opened) co_return;
  auto [ended, end] = ui::unbounded<int>();
  // Declared in this order so that the tasks go before the connection they borrow.
  ui::TaskHandle heartbeat = foreground->spawn(beat(socket, app));
  ui::TaskHandle writer =
      foreground->spawn(then_end(pump(std::move(frames), *connection.sink), ended));
  ui::TaskHandle reader =
      foreground->spawn(then_end(read_frames(socket, app, *connection.stream), ended));
  // Drops this function's own sender, leaving the copies held by the two tasks; the first task to
  // finish wakes the wait below.
  ended = ui::Sender<int>();
  co_await end.next();
}

}  // namespace

ui::Entity<Socket> Socket::over(ui::App& app, std::string url, std::string topic,
                                std::shared_ptr<transport::Connector> connector,
                                Payload join_payload) {
  return app.new_entity<Socket>([&](ui::Context<Socket>& cx) {
    Socket socket(std::move(topic), std::move(join_payload));
    // The socket owns the task while the task holds the socket only weakly, so neither keeps the
    // other alive in a cycle. `run` takes the url and connector by value and does not depend on
    // this closure.
    socket.task_ = cx.spawn([url = std::move(url), connector = std::move(connector)](
                                ui::WeakEntity<Socket> self, ui::AsyncApp async) {
      return run(std::move(self), std::move(async), url, connector);
    });
    return socket;
  });
}

std::string Socket::next_ref() { return std::to_string(++refs_); }

void Socket::set_state(SocketState state, ui::Context<Socket>& cx) {
  if (state_ == state) return;
  state_ = state;
  cx.notify();
}

void Socket::put(Frame frame) {
  if (!outgoing_) return;
  // The pump has gone: the connection is over, and later frames would be lost as well.
  if (!outgoing_->send(std::move(frame))) outgoing_.reset();
}

void Socket::send(const Push& push) {
  if (!outgoing_) return;
  auto frame = protocol::encode(push);
  if (!frame) return;
  put(std::move(*frame));
}

// The frame is queued during the call, not when the task is awaited, and the task holds only the
// receiver. Encoding comes before the sender is stored, so an unwritable push leaves nothing
// waiting.
ui::Task<std::expected<Reply, PushError>> Socket::push(std::string event, Payload payload) {
  if (state_ != SocketState::Joined) return finished(PushError::NotJoined);
  std::string ref = next_ref();
  auto frame = protocol::encode(Push{ref, topic_, std::move(event), join_ref_, std::move(payload)});
  if (!frame) return finished(PushError::Unwritable);
  auto [sender, receiver] = ui::oneshot<Reply>();
  // If `put` then finds the pump gone, the entry stays until `closed` drops it.
  replies_.insert_or_assign(std::move(ref), std::move(sender));
  put(std::move(*frame));
  return wait_for_reply(std::move(receiver));
}

void Socket::cast(std::string event, Payload payload) {
  if (state_ != SocketState::Joined) return;
  send(Push{next_ref(), topic_, std::move(event), join_ref_, std::move(payload)});
}

void Socket::closed(ui::Context<Socket>& cx) {
  outgoing_.reset();
  join_ref_.reset();
  joining_ref_.reset();
  // A ref left here would make the next connection's first heartbeat look unanswered and close it.
  beat_ref_.reset();
  // Dropping the senders ends every waiting push with `Closed`.
  auto waiting = std::move(replies_);
  replies_.clear();
  waiting.clear();
  set_state(SocketState::WaitingToConnect, cx);
}

void Socket::connecting(ui::Context<Socket>& cx) { set_state(SocketState::Connecting, cx); }

void Socket::opened(ui::Sender<Frame> outgoing, ui::Context<Socket>& cx) {
  outgoing_ = std::move(outgoing);
  std::string ref = next_ref();
  // The join's ref serves twice: `join_ref_` stays to mark later pushes, `joining_ref_` lasts only
  // until the join is answered.
  join_ref_ = ref;
  joining_ref_ = ref;
  set_state(SocketState::Joining, cx);
  send(Push{ref, topic_, "phx_join", ref, join_payload_});
}

void Socket::heartbeat(ui::Context<Socket>& cx) {
  // `handle_reply` clears the ref when the answer comes. A beat sent 30 s into a connection and
  // still unanswered at 60 s closes it here.
  if (beat_ref_) {
    closed(cx);
    return;
  }
  std::string ref = next_ref();
  beat_ref_ = ref;
  send(Push{std::move(ref), "phoenix", "heartbeat", std::nullopt, json::Value(json::Object{})});
}

void Socket::handle(const Frame& frame, ui::Context<Socket>& cx) {
  auto incoming = protocol::decode(frame);
  if (!incoming) return;
  if (auto* reply = std::get_if<protocol::Incoming::Reply>(&incoming->value)) {
    handle_reply(std::move(*reply), cx);
    return;
  }
  auto& message = std::get<protocol::Incoming::Message>(incoming->value);
  if (message.event == "phx_close" || message.event == "phx_error") {
    closed(cx);
  } else if (message.topic == topic_) {
    cx.emit(
        SocketEvent{SocketEvent::Message{std::move(message.event), std::move(message.payload)}});
  }
}

void Socket::handle_reply(protocol::Incoming::Reply reply, ui::Context<Socket>& cx) {
  const std::string& ref = reply.ref;
  if (beat_ref_ == ref) {
    beat_ref_.reset();
    return;
  }
  if (joining_ref_ == ref) {
    joining_ref_.reset();
    const bool accepted = reply.reply.status == "ok";
    // Set before the event goes out, so a subscriber told of an accepted join can push. A refused
    // join is reported too, then closes, and `run` tries again.
    if (accepted) set_state(SocketState::Joined, cx);
    cx.emit(SocketEvent{SocketEvent::JoinReply{std::move(reply.reply)}});
    if (!accepted) closed(cx);
    return;
  }
  auto waiting = replies_.find(ref);
  // Replies to casts end here, since `cast` stores no sender.
  if (waiting == replies_.end()) return;
  ui::OneshotSender<Reply> sender = std::move(waiting->second);
  // The entry goes before the reply is sent, so the map is settled when the waiter resumes.
  replies_.erase(waiting);
  sender.send(std::move(reply.reply));
}

ui::Task<void> run(ui::WeakEntity<Socket> socket, ui::AsyncApp app, std::string url,
                   std::shared_ptr<transport::Connector> connector) {
  std::uint32_t attempts = 0;
  for (;;) {
    auto alive = app.update(socket, [](Socket& s, ui::Context<Socket>& cx) { s.connecting(cx); });
    if (!alive) co_return;
    std::expected<transport::Connection, transport::TransportError> connection =
        co_await connector->connect(url);
    if (connection) {
      attempts = 0;
      co_await serve(socket, app, std::move(*connection));
    }
    // Runs after a failed attempt as well as after a served connection. If the socket has already
    // closed itself, this second call changes nothing and notifies nobody.
    auto still = app.update(socket, [](Socket& s, ui::Context<Socket>& cx) { s.closed(cx); });
    if (!still) co_return;
    co_await app.timer(reconnect_wait(attempts));
    ++attempts;
  }
}

ui::Task<void> beat(ui::WeakEntity<Socket> socket, ui::AsyncApp app) {
  for (;;) {
    co_await app.timer(kHeartbeatPeriod);
    // A beat that closes the socket does not end this loop; `serve` does, by dropping its handle.
    auto alive = app.update(socket, [](Socket& s, ui::Context<Socket>& cx) { s.heartbeat(cx); });
    if (!alive) co_return;
  }
}

ui::Task<void> pump(ui::Receiver<Frame> frames, transport::Sink& sink) {
  for (;;) {
    std::optional<Frame> frame = co_await frames.next();
    if (!frame) co_return;
    std::expected<void, transport::TransportError> written = co_await sink.write(std::move(*frame));
    if (!written) co_return;
  }
}

}  // namespace quenna_app::phoenix
