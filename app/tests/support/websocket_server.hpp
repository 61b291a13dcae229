#pragma once

// A websocket server on 127.0.0.1 for the transport's tests, on a thread of its own. For each
// connection it takes: TLS when it has a certificate, the websocket handshake, one ping to the
// client, and then every message echoed back as it came (text as text, binary as binary). A
// silent server accepts connections and never says anything.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenna_app::tests {

struct ServerMessage {
  bool text = false;
  std::string bytes;
  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

class TestWebSocketServer {
 public:
  struct Options {
    std::string certificate_pem;  // empty: plain websocket
    std::string key_pem;
    bool silent = false;
  };
  // A plain websocket server.
  TestWebSocketServer();
  explicit TestWebSocketServer(Options options);
  ~TestWebSocketServer();
  TestWebSocketServer(const TestWebSocketServer&) = delete;
  TestWebSocketServer& operator=(const TestWebSocketServer&) = delete;

  std::uint16_t port() const;
  // What the clients sent, in order.
  std::vector<ServerMessage> received() const;
  // Pongs the clients sent back.
  int pongs() const;
  // The request target of the last handshake (path and query).
  std::string last_target() const;
  // Connections accepted so far.
  int accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenna_app::tests
