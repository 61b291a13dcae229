/*
 * Runs the WebSocket connector against a server on the local machine and checks frames in both
 * directions, in clear and over TLS, and the kind of error that several failures give. Net owns
 * the app and runs its dispatcher by hand, so a test blocks in Net::wait until a result is in or
 * the limit has passed. Most tests start a server, build a URL from the port it reports, connect,
 * and then use the open connection or inspect the error. The last test puts a Socket on top of the
 * same connector.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/phoenix.hpp"
#include "app/phoenix/transport.hpp"
#include "app/tests/support/test_certificates.hpp"
#include "app/tests/support/websocket_server.hpp"
#include "ui/app.hpp"

namespace quenna_app::phoenix::transport {
namespace {

using namespace std::chrono_literals;
using protocol::Frame;
using quenna_app::tests::ServerMessage;
using quenna_app::tests::TestWebSocketServer;
using Kind = TransportError::Kind;

// Both parameters are taken by value, so the coroutine's frame owns the task and a share of the
// slot. A filled slot means the task finished, not that it succeeded.
template <class T>
ui::Task<void> keep(ui::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// Runs the UI side in real time: network results arrive from the network thread.
struct Net {
  std::shared_ptr<ui::App> app =
      ui::App::create(ui::AppOptions{std::make_shared<ui::SystemClock>(), 1});

  // The task's result, or none when it takes longer than `limit`.
  template <class T>
  std::optional<T> wait(ui::Task<T> task, std::chrono::seconds limit = 30s) {
    auto out = std::make_shared<std::optional<T>>();
    ui::TaskHandle handle = app->foreground().spawn(keep(std::move(task), out));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The test thread itself runs the foreground work, through run_ready. It pauses only when
    // run_ready returns false, so queued work is not delayed and an idle wait does not spin.
    while (!out->has_value() && std::chrono::steady_clock::now() < deadline) {
      if (!app->dispatcher()->run_ready()) std::this_thread::sleep_for(1ms);
    }
    // Empty when the deadline came first. Callers check the optional for time and then the value
    // inside it for success, which is why a connection is reached as **made.
    return std::move(*out);
  }
};

std::string url_of(const char* scheme, const std::string& host, const TestWebSocketServer& server,
                   const char* rest = "/socket/websocket?vsn=2.0.0") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + rest;
}

WebSocketOptions trusting_tests() {
  WebSocketOptions options;
  options.extra_authorities_pem = tests::kTestAuthorityPem;
  return options;
}

// Every certificate is paired with the same private key, so one given here has to carry the public
// half of kServerKeyPem.
TestWebSocketServer::Options tls_with(const char* certificate) {
  return TestWebSocketServer::Options{certificate, tests::kServerKeyPem, false};
}

Frame text(std::string s) { return Frame{Frame::Text{std::move(s)}}; }
Frame binary(std::string s) { return Frame{Frame::Binary{zorl_common::Bytes::copy_from(s)}}; }

// Sends a text and a binary message and reads each echo back.
void exchange(Net& net, Connection& connection, TestWebSocketServer& server) {
  // The length is given because the first byte is zero: without it the string would come out
  // empty. The byte 0xff is never valid in UTF-8, so these four bytes can only go as a binary
  // message.
  const std::string bytes("\x00\x01\xff\x02", 4);
  for (const Frame& frame : {text(R"(["1","1","quenna:a","phx_join",{}])"), binary(bytes)}) {
    auto written = net.wait(connection.sink->write(frame));
    ASSERT_TRUE(written);
    ASSERT_TRUE(*written) << written->error().message();
    // The layers of echoed, from the outside: the wait finished in time, the stream gave an item,
    // and the item is a frame and not an error.
    auto echoed = net.wait(connection.stream->next());
    ASSERT_TRUE(echoed);
    ASSERT_TRUE(*echoed);
    ASSERT_TRUE(**echoed) << (*echoed)->error().message();
    ASSERT_EQ((***echoed).is_binary(), frame.is_binary());
    if (frame.is_binary()) {
      EXPECT_EQ(std::get<Frame::Binary>((***echoed).value).bytes.as_string_view(), bytes);
    } else {
      EXPECT_EQ(std::get<Frame::Text>((***echoed).value).text,
                std::get<Frame::Text>(frame.value).text);
    }
  }
  // The whole list is compared, so each call needs a server that has received nothing yet. The
  // flag is true for text and false for binary.
  EXPECT_EQ(server.received(),
            (std::vector<ServerMessage>{{true, R"(["1","1","quenna:a","phx_join",{}])"},
                                        {false, bytes}}));
  // The server's ping was answered while the client read; it never reached the stream.
  EXPECT_GE(server.pongs(), 1);
  EXPECT_EQ(server.last_target(), "/socket/websocket?vsn=2.0.0");
}

TEST(PhoenixTransportTest, UrlsAreTakenApartAndClearTextStaysOnThisMachine) {
  struct Good {
    const char* url;
    Target target;
  };
  const std::vector<Good> good = {
      {"ws://127.0.0.1:4000/socket/websocket?vsn=2.0.0",
       {false, "127.0.0.1", 4000, "/socket/websocket?vsn=2.0.0"}},
      {"wss://sync.example.com/socket/websocket?vsn=2.0.0",
       {true, "sync.example.com", 443, "/socket/websocket?vsn=2.0.0"}},
      {"wss://sync.example.com:8443", {true, "sync.example.com", 8443, "/"}},
      {"ws://localhost", {false, "localhost", 80, "/"}},
      {"ws://LocalHost:1/a", {false, "LocalHost", 1, "/a"}},
      {"ws://127.9.8.7/", {false, "127.9.8.7", 80, "/"}},
      {"ws://[::1]:9/x?y=1", {false, "::1", 9, "/x?y=1"}},
  };
  for (const Good& c : good) {
    auto target = parse_target(c.url);
    ASSERT_TRUE(target) << c.url;
    EXPECT_EQ(*target, c.target) << c.url;
  }
  // Near misses matter here: ::2 is one off the IPv6 loopback, and localhost.example.com only
  // begins with the right word, so a prefix test on the host would let it through.
  const std::vector<const char*> refused = {
      "ws://example.com/socket",  // clear text off the machine
      "ws://10.0.0.1/",
      "ws://[::2]/",
      "ws://localhost.example.com/",
      "http://127.0.0.1/",
      "ftp://localhost/",
      "127.0.0.1:4000",
      "",
      "not a url",
      "ws://127.0.0.1:0/",
  };
  for (const char* url : refused) {
    auto target = parse_target(url);
    ASSERT_FALSE(target) << url;
    EXPECT_EQ(target.error(), (TransportError{Kind::Url, url})) << url;
  }
}

TEST(PhoenixTransportTest, ClearTextElsewhereIsRefusedBeforeAnyLookup) {
  Net net;
  WebSocket connector;
  // A name that cannot resolve: a lookup would have failed with Io.
  auto made = net.wait(connector.connect("ws://nowhere.invalid/socket"));
  ASSERT_TRUE(made);
  ASSERT_FALSE(*made);
  EXPECT_EQ(made->error(), (TransportError{Kind::Url, "ws://nowhere.invalid/socket"}));
}

TEST(PhoenixTransportTest, TextAndBinaryCrossBothWaysInClearOverLoopback) {
  // The address can be used as it stands while the name has to be looked up first. The server is
  // new in each round because exchange compares everything it received.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Net net;
    TestWebSocketServer server;
    WebSocket connector;
    auto made = net.wait(connector.connect(url_of("ws", host, server)));
    ASSERT_TRUE(made);
    ASSERT_TRUE(*made) << host << ": " << made->error().message();
    exchange(net, **made, server);
  }
}

TEST(PhoenixTransportTest, TextAndBinaryCrossBothWaysOverTlsTrustingTheTestAuthority) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Net net;
    TestWebSocketServer server(tls_with(tests::kLocalCertificatePem));
    WebSocket connector(trusting_tests());
    auto made = net.wait(connector.connect(url_of("wss", host, server)));
    ASSERT_TRUE(made);
    ASSERT_TRUE(*made) << host << ": " << made->error().message();
    exchange(net, **made, server);
  }
}

TEST(PhoenixTransportTest, CertificatesThatCannotBeTrustedFailAsProtocol) {
  // trust_tests keeps the causes apart. The first two cases accept the test authority, so the
  // certificate itself must cause the failure; the third offers the certificate that passes in the
  // test above and leaves out only the authority.
  struct Case {
    const char* name;
    const char* certificate;
    bool trust_tests;
  };
  const std::vector<Case> cases = {
      {"signed by itself", tests::kSelfSignedCertificatePem, true},
      {"made for another name", tests::kElsewhereCertificatePem, true},
      {"authority not in the system's store", tests::kLocalCertificatePem, false},
  };
  for (const Case& c : cases) {
    Net net;
    TestWebSocketServer server(tls_with(c.certificate));
    WebSocket connector(c.trust_tests ? trusting_tests() : WebSocketOptions{});
    auto made = net.wait(connector.connect(url_of("wss", "127.0.0.1", server)));
    ASSERT_TRUE(made) << c.name;
    ASSERT_FALSE(*made) << c.name;
    EXPECT_EQ(made->error().kind, Kind::Protocol) << c.name << ": " << made->error().message();
  }
}

TEST(PhoenixTransportTest, ASilentServerFailsWithinTheHandshakeLimit) {
  // Over ws the client waits for the answer to its upgrade request, over wss already for the
  // answer to its first TLS message, so the limit has to cover both stages. The silent server
  // needs no certificate because it never answers.
  for (const char* scheme : {"ws", "wss"}) {
    Net net;
    TestWebSocketServer server(TestWebSocketServer::Options{{}, {}, true});
    WebSocketOptions options = trusting_tests();
    options.handshake_limit = 200ms;
    WebSocket connector(options);
    // Without the limit the attempt would wait for as long as the server stays silent; the
    // wait below gives up long before the default limit would end it.
    auto made = net.wait(connector.connect(url_of(scheme, "127.0.0.1", server)), 5s);
    ASSERT_TRUE(made) << scheme << ": no answer within 5 s";
    ASSERT_FALSE(*made);
    EXPECT_EQ(made->error().kind, Kind::Protocol) << scheme;
    // One accepted connection shows that the attempt got past TCP, so the failure belongs to the
    // handshake and not to a refused connect.
    EXPECT_EQ(server.accepted(), 1) << scheme;
  }
}

TEST(PhoenixTransportTest, NothingListeningIsAnIoError) {
  Net net;
  std::string url;
  {
    // Lives only to obtain a port. It is destroyed at the end of the block, before the connect, so
    // the URL names a port it no longer listens on.
    TestWebSocketServer gone;
    url = url_of("ws", "127.0.0.1", gone);
  }
  WebSocket connector;
  auto made = net.wait(connector.connect(url));
  ASSERT_TRUE(made);
  ASSERT_FALSE(*made);
  EXPECT_EQ(made->error().kind, Kind::Io);
}

TEST(PhoenixTransportTest, AMessageOverTheLimitIsAProtocolError) {
  Net net;
  TestWebSocketServer server;
  WebSocketOptions options;
  options.max_message_bytes = 16;
  WebSocket connector(options);
  auto made = net.wait(connector.connect(url_of("ws", "127.0.0.1", server)));
  ASSERT_TRUE(made && *made);
  Connection& connection = **made;
  // Sixteen bytes come back whole; seventeen do not.
  ASSERT_TRUE(net.wait(connection.sink->write(binary(std::string(16, 'a')))));
  auto fits = net.wait(connection.stream->next());
  ASSERT_TRUE(fits && *fits && **fits);
  ASSERT_TRUE(net.wait(connection.sink->write(binary(std::string(17, 'a')))));
  auto over = net.wait(connection.stream->next());
  // The stream still gives an item and the error is inside it, so an oversized message does not
  // look like a plain end of the stream.
  ASSERT_TRUE(over && *over);
  ASSERT_FALSE(**over);
  EXPECT_EQ((*over)->error().kind, Kind::Protocol);
}

// The socket over the real connector: its join goes out as text over TLS, and the server's
// echo of it comes back as a message on the socket's topic.
TEST(PhoenixTransportTest, ASocketJoinsOverTheRealConnector) {
  Net net;
  TestWebSocketServer server(tls_with(tests::kLocalCertificatePem));
  auto connector = std::make_shared<WebSocket>(trusting_tests());
  ui::Entity<Socket> socket =
      Socket::over(*net.app, url_of("wss", "localhost", server), "quenna:abc", connector,
                   quenna::json::Value(quenna::json::Object{}));
  std::vector<std::string> events;
  ui::Subscription heard = net.app->subscribe<SocketEvent>(
      socket, [&](const ui::Entity<Socket>&, const SocketEvent& event, ui::App&) {
        if (auto* message = std::get_if<SocketEvent::Message>(&event.value)) {
          events.push_back(message->event);
        }
      });
  // An event is awaited here and not a task, so the loop of Net::wait is repeated with the event
  // list as its condition.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    if (!net.app->dispatcher()->run_ready()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(events, std::vector<std::string>{"phx_join"});
  // The echo carries the event phx_join and not phx_reply, so it does not complete the join.
  EXPECT_EQ(socket.read(*net.app).state(), SocketState::Joining);
  EXPECT_EQ(server.received(),
            (std::vector<ServerMessage>{{true, R"(["1","1","quenna:abc","phx_join",{}])"}}));
}

}  // namespace
}  // namespace quenna_app::phoenix::transport
