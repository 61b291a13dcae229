#pragma once

// `Socket`: the client end of one channel, joined to exactly one topic over one connection at
// a time. It connects, joins, beats every 30 seconds, and whenever anything goes wrong it
// forgets the connection and tries again after a back-off, for as long as it exists. Every
// push takes its ref from one counter that is never reset; replies are matched by ref.
//
// The socket is an entity: its fields change only inside its updates on the UI thread, and
// its loops (`run`, `beat`, `pump`) are tasks on the foreground executor. Dropping the socket
// drops its `run` task, which ends the connection and the heartbeat; waiting pushes then end
// with `Closed`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "app/phoenix/protocol.hpp"
#include "app/phoenix/transport.hpp"
#include "ui/app.hpp"
#include "ui/channel.hpp"

namespace quenna_app::phoenix {

// Where a socket is. Every change notifies the socket's observers; setting the same value
// again notifies nobody.
enum class SocketState : std::uint8_t {
  WaitingToConnect = 0,
  Connecting = 1,
  Joining = 2,
  Joined = 3,
};
// The word shown for a state ("waiting to connect", "connecting", "joining", "joined").
std::string_view words(SocketState state);

// What the socket emits to its subscribers.
struct SocketEvent {
  // The reply to the join, whatever its status.
  struct JoinReply {
    protocol::Reply reply;
  };
  // A message on the socket's topic (other than "phx_close" and "phx_error").
  struct Message {
    std::string event;
    protocol::Payload payload;
  };
  std::variant<JoinReply, Message> value;
};

// Why a push got no reply.
enum class PushError : std::uint8_t {
  NotJoined,   // the socket was not joined; nothing was sent
  Closed,      // the socket closed before the reply came
  Unwritable,  // a binary push with a header text over 255 bytes; nothing was sent
};
std::string_view message(PushError error);

// The heartbeat's period, from the moment a connection is made.
inline constexpr std::chrono::seconds kHeartbeatPeriod{30};

// The wait before the next connection attempt after `attempts` failed ones in a row:
// min(250 ms × 2^min(attempts, 6), 15 s).
ui::Duration reconnect_wait(std::uint32_t attempts);

class Socket {
 public:
  // Makes the socket in state `Connecting` and starts its `run` task.
  static ui::Entity<Socket> over(ui::App& app, std::string url, std::string topic,
                                 std::shared_ptr<transport::Connector> connector,
                                 protocol::Payload join_payload);

  // Sends a push that expects a reply; the task yields the reply, or why there is none. When
  // the socket is not joined, nothing is sent and the task is already over with `NotJoined`.
  ui::Task<std::expected<protocol::Reply, PushError>> push(std::string event,
                                                           protocol::Payload payload);
  // Sends a push and expects no reply; dropped when the socket is not joined.
  void cast(std::string event, protocol::Payload payload);
  // Writes the push to the present connection's queue; dropped when there is no connection
  // or it cannot be written.
  void send(const protocol::Push& push);
  // Forgets the connection: the queue closes (ending the connection), the join and the
  // heartbeat are forgotten and every waiting push ends with `Closed`.
  void closed(ui::Context<Socket>& cx);

  SocketState state() const { return state_; }
  const std::string& topic() const { return topic_; }
  // The payload of every later join; the present join is not repeated.
  void set_join_payload(protocol::Payload payload) { join_payload_ = std::move(payload); }

  // --- the socket's loops (below) ---

  // An attempt to connect begins.
  void connecting(ui::Context<Socket>& cx);
  // A connection was made: takes its frame queue and sends the join.
  void opened(ui::Sender<protocol::Frame> outgoing, ui::Context<Socket>& cx);
  // A heartbeat tick: closes when the last heartbeat is unanswered, else sends the next.
  void heartbeat(ui::Context<Socket>& cx);
  // Handles one frame from the server.
  void handle(const protocol::Frame& frame, ui::Context<Socket>& cx);

 private:
  Socket(std::string topic, protocol::Payload join_payload)
      : topic_(std::move(topic)), join_payload_(std::move(join_payload)) {}
  std::string next_ref();
  void set_state(SocketState state, ui::Context<Socket>& cx);
  void put(protocol::Frame frame);
  void handle_reply(protocol::Incoming::Reply reply, ui::Context<Socket>& cx);

  std::optional<ui::Sender<protocol::Frame>> outgoing_;
  std::string topic_;
  std::optional<std::string> join_ref_;
  std::optional<std::string> joining_ref_;
  std::optional<std::string> beat_ref_;
  protocol::Payload join_payload_;
  ui::TaskHandle task_;
  absl::flat_hash_map<std::string, ui::OneshotSender<protocol::Reply>> replies_;
  std::uint64_t refs_ = 0;
  SocketState state_ = SocketState::Connecting;
};

// The socket's task: connect, join, serve the connection until it ends, wait, and again, until
// the socket is gone.
ui::Task<void> run(ui::WeakEntity<Socket> socket, ui::AsyncApp app, std::string url,
                   std::shared_ptr<transport::Connector> connector);

// One connection's heartbeat: every `kHeartbeatPeriod`, the first one a period after the
// connection was made.
ui::Task<void> beat(ui::WeakEntity<Socket> socket, ui::AsyncApp app);

// Writes the queued frames to the sink in order; ends when the queue closes or a write fails.
ui::Task<void> pump(ui::Receiver<protocol::Frame> frames, transport::Sink& sink);

}  // namespace quenna_app::phoenix
