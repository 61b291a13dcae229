#pragma once

// The connection under a channel socket: something that carries `Frame`s both ways. The
// socket reaches it only through `Connector`; `WebSocket` is the one real connector, a
// websocket client over TCP, with TLS for "wss".
//
// `WebSocket` accepts "wss://host[:port]/path?query" (port 443 by default), checking the
// server's certificate chain against the system's trust store (plus any authorities the
// options add) and its name against the host, and "ws://" (port 80 by default) only to a
// loopback host: an address in 127.0.0.0/8, ::1, or "localhost" when every address it resolves
// to is loopback. Anything else is a `Url` error before any lookup, so that a document never
// travels in clear off the machine.
//
// Looking up and connecting share one time limit (an `Io` error when it runs out), the TLS and
// websocket handshakes another (a `Protocol` error). A message over `kMaxMessageBytes` is a
// `Protocol` error. The websocket client answers pings itself; pings, pongs and close
// messages never reach the stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/phoenix/protocol.hpp"
#include "ui/executor.hpp"

namespace quenna_app::phoenix::transport {

using protocol::Frame;

// Why a connection could not be made or went wrong.
struct TransportError {
  enum class Kind : std::uint8_t {
    Url,       // the URL cannot be used; `detail` is the URL text
    Io,        // looking up the host or connecting failed; `detail` is the system's reason
    Protocol,  // the TLS or websocket client failed (handshake, certificate, protocol)
  };
  Kind kind;
  std::string detail;

  // One line for a diagnostic.
  std::string message() const;
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// The writing half of a connection. Dropping both halves closes the connection.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one frame as one message; completes once it is written or has failed. One write
  // at a time.
  virtual ui::Task<std::expected<void, TransportError>> write(Frame frame) = 0;
};

// The reading half of a connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // The next frame, an error, or none once the connection has closed. One read at a time.
  virtual ui::Task<std::optional<std::expected<Frame, TransportError>>> next() = 0;
};

// What a connector makes: the two halves of one connection.
struct Connection {
  std::unique_ptr<Sink> sink;
  std::unique_ptr<Stream> stream;
};

// Makes connections to a URL.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual ui::Task<std::expected<Connection, TransportError>> connect(std::string url) = 0;
};

// The largest message a connection takes in, in bytes (a book's snapshot fits).
inline constexpr std::size_t kMaxMessageBytes = std::size_t{128} << 20;

// Settings of a `WebSocket` connector.
struct WebSocketOptions {
  // Extra certificate authorities to trust for "wss", in PEM, on top of the system's.
  std::string extra_authorities_pem;
  // Looking up the host and connecting, together.
  std::chrono::milliseconds connect_limit{10'000};
  // The TLS and websocket handshakes, together.
  std::chrono::milliseconds handshake_limit{10'000};
  // The largest message taken in.
  std::size_t max_message_bytes = kMaxMessageBytes;
};

// The websocket connector. Network work runs on the process's one network thread; results
// reach the awaiting task through its dispatcher. Connections live on after the connector.
class WebSocket final : public Connector {
 public:
  explicit WebSocket(WebSocketOptions options = {});
  ~WebSocket() override;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  ui::Task<std::expected<Connection, TransportError>> connect(std::string url) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> network_;
};

// A URL the connector accepts, taken apart.
struct Target {
  bool secure = false;  // "wss"
  std::string host;     // without brackets for an IPv6 address
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"
  friend bool operator==(const Target&, const Target&) = default;
};

// Parses and checks a URL as `connect` does, before any lookup; a `Url` error when it cannot
// be used. A "ws" host that is a name other than "localhost" is refused here; "localhost"
// is checked again once it is resolved.
std::expected<Target, TransportError> parse_target(std::string_view url);

}  // namespace quenna_app::phoenix::transport
