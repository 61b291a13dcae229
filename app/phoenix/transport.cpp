/*
 * Opens websocket connections over plain TCP or TLS and hands each one out as a writing half and a
 * reading half. A connect call checks the URL in the calling task, then posts an attempt to the
 * process's single network thread, where lookup, TCP connect, TLS and the websocket upgrade follow
 * one another as callbacks. The finished stream moves into a channel that both halves share.
 * Requests cross to that thread with a oneshot sender, and the caller awaits the matching
 * receiver. Stream state is touched on the network thread alone, so it needs no lock.
 */
#include "app/phoenix/transport.hpp"

// The only file that sees the networking library: its headers are heavy, and nothing outside
// needs them.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/curl_url.hpp"
#include "ui/channel.hpp"

namespace quenna_app::phoenix::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Kind = TransportError::Kind;

std::string TransportError::message() const {
  switch (kind) {
    case Kind::Url:
      return "cannot connect to the URL " + detail;
    case Kind::Io:
      return "could not connect: " + detail;
    case Kind::Protocol:
      return "websocket: " + detail;
  }
  // Reached only when the kind holds a value outside the enumerators, since the switch has no
  // default.
  return detail;
}

// ---------------------------------------------------------------------------------------
// URLs

namespace {

using curl_url::lower;

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

}  // namespace

std::expected<Target, TransportError> parse_target(std::string_view url) {
  // Every refusal below returns this same error with the whole URL as its detail, so the caller
  // cannot tell which check failed.
  const TransportError refused{Kind::Url, std::string(url)};
  curl_url::Url parsed;
  if (parsed.handle == nullptr) return std::unexpected(refused);
  const std::string text(url);
  // The flag lets libcurl parse schemes it has no transfer support for; without it, "ws" could be
  // rejected depending on how the library was built. The scheme is then narrowed to the two
  // accepted ones below.
  if (curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::unexpected(refused);
  }
  const std::optional<std::string> scheme = parsed.part(CURLUPART_SCHEME);
  if (!scheme || (*scheme != "ws" && *scheme != "wss")) return std::unexpected(refused);
  std::optional<std::string> host = parsed.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(refused);
  // An IPv6 address comes in brackets; a zone names an interface, not this machine's loopback.
  if (host->front() == '[') {
    // "[::1]" becomes "::1", the form the address parser takes; host_header puts the brackets back
    // for the request.
    if (host->back() != ']' || parsed.part(CURLUPART_ZONEID)) return std::unexpected(refused);
    *host = host->substr(1, host->size() - 2);
  }

  Target target;
  target.secure = *scheme == "wss";
  target.host = std::move(*host);
  target.port = target.secure ? 443 : 80;
  if (std::optional<std::string> port = parsed.part(CURLUPART_PORT)) {
    const unsigned long number = std::strtoul(port->c_str(), nullptr, 10);
    // Checked before narrowing to 16 bits, which would wrap: 65616 would otherwise turn into port
    // 80.
    if (number == 0 || number > 65535) return std::unexpected(refused);
    target.port = static_cast<std::uint16_t>(number);
  }
  target.target = parsed.part(CURLUPART_PATH).value_or("/");
  if (target.target.empty()) target.target = "/";
  if (std::optional<std::string> query = parsed.part(CURLUPART_QUERY)) {
    target.target += "?" + *query;
  }

  // In clear only to this machine: a loopback address, or "localhost" (whose addresses are
  // checked once it is resolved).
  if (!target.secure) {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(target.host, error);
    const bool loopback = error ? lower(target.host) == "localhost" : is_loopback(address);
    if (!loopback) return std::unexpected(refused);
  }
  return target;
}

// ---------------------------------------------------------------------------------------
// The network thread

namespace {

// One thread for every connection of the process. Connections may end (and their last
// handlers run) at any time up to the process's exit, so the thread runs until then. At exit it
// is stopped before the TLS library cleans up: a connection freed on it while that library
// tears down its tables would crash the exit.
struct NetworkThread {
  asio::io_context io{1};
  // Keeps run() from returning while no operation is pending, such as before the first connection.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Must stay the last member: members are built in order of declaration, and the thread starts
  // using io at once.
  std::thread thread{[this] { io.run(); }};
};

// A plain global because an exit handler takes no arguments. The object is never deleted, so a
// half dropped during exit can still post to a live io_context, though nothing runs the work any
// more.
NetworkThread* running_network = nullptr;

void stop_network() {
  // Makes run() return without waiting for queued handlers, so connections still open at exit get
  // no closing handshake.
  running_network->io.stop();
  // An exit called from a handler cannot wait for its own thread.
  if (running_network->thread.get_id() != std::this_thread::get_id()) {
    running_network->thread.join();
  }
}

// The static's initialiser runs once even when several threads make the first call together, so
// there is one thread and one exit handler.
asio::io_context& network() {
  static NetworkThread* const running = [] {
    // Exit handlers run in the reverse order of their registration: the TLS library registers
    // its cleanup when first initialised, so initialising it first puts the stop before it.
    OPENSSL_init_ssl(0, nullptr);
    running_network = new NetworkThread();
    std::atexit(stop_network);
    return running_network;
  }();
  return running->io;
}

// Shared ownership lets the posted lambda and the completion handler it starts hold the same
// sender, and keeps those lambdas copyable.
template <class T>
using SharedSender = std::shared_ptr<ui::OneshotSender<T>>;

template <class T>
SharedSender<T> share(ui::OneshotSender<T> sender) {
  return std::make_shared<ui::OneshotSender<T>>(std::move(sender));
}

using ReadResult = std::optional<std::expected<Frame, TransportError>>;
using WriteResult = std::expected<void, TransportError>;

// A websocket after its handshake, used on the network thread only.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void read(SharedSender<ReadResult> done) = 0;
  virtual void write(Frame frame, SharedSender<WriteResult> done) = 0;
  virtual void close() = 0;
};

// One implementation for TCP and TLS streams; the virtual base spares the two halves from being
// templates. Each pending operation captures a shared pointer to the channel, so the stream and
// its buffer live until the handler has run, even after both halves are gone.
template <class Next>
class WebSocketChannel final : public Channel,
                               public std::enable_shared_from_this<WebSocketChannel<Next>> {
 public:
  // `keep` holds what the stream depends on (its TLS context).
  WebSocketChannel(websocket::stream<Next> ws, std::shared_ptr<const void> keep)
      : ws_(std::move(ws)), keep_(std::move(keep)) {}

  void read(SharedSender<ReadResult> done) override {
    ws_.async_read(buffer_, [self = this->shared_from_this(), done](beast::error_code error,
                                                                    std::size_t) {
      // A completed websocket close is the normal end and gives none. Any other failure, including
      // a message over the size limit or a socket that just drops, is a Protocol error.
      if (error == websocket::error::closed) {
        done->send(std::nullopt);
        return;
      }
      if (error) {
        done->send(std::unexpected(TransportError{Kind::Protocol, error.message()}));
        return;
      }
      // A flat buffer keeps the whole message in one contiguous region, so a single copy takes all
      // of it.
      const auto bytes = self->buffer_.cdata();
      const auto* first = static_cast<const std::uint8_t*>(bytes.data());
      Frame frame =
          self->ws_.got_text()
              ? Frame{Frame::Text{std::string(reinterpret_cast<const char*>(first), bytes.size())}}
              : Frame{Frame::Binary{zorl_common::Bytes::copy_from({first, bytes.size()})}};
      // async_read appends to the buffer, so without this the next frame would begin with this
      // message's bytes. It comes after the copy because it gives those bytes up.
      self->buffer_.consume(bytes.size());
      done->send(std::move(frame));
    });
  }

  void write(Frame frame, SharedSender<WriteResult> done) override {
    // The frame's bytes must live until the write completes: the handler keeps them.
    auto held = std::make_shared<Frame>(std::move(frame));
    asio::const_buffer bytes;
    if (const auto* text = std::get_if<Frame::Text>(&held->value)) {
      // The text or binary mode stays set on the stream for later messages, so each write sets it
      // again.
      ws_.text(true);
      bytes = asio::buffer(text->text);
    } else {
      const auto& binary = std::get<Frame::Binary>(held->value).bytes;
      ws_.binary(true);
      bytes = asio::buffer(binary.data(), binary.size());
    }
    ws_.async_write(
        bytes, [self = this->shared_from_this(), held, done](beast::error_code error, std::size_t) {
          if (error) {
            done->send(std::unexpected(TransportError{Kind::Protocol, error.message()}));
            return;
          }
          done->send(WriteResult());
        });
  }

  void close() override {
    // A second call must not start another close on the same stream.
    if (closing_) return;
    closing_ = true;
    auto& lowest = beast::get_lowest_layer(ws_);
    // After a failure or a close by the peer there is no websocket session left to end, so only
    // the socket is closed.
    if (!ws_.is_open()) {
      lowest.close();
      return;
    }
    // A polite close, but never a long one.
    lowest.expires_after(std::chrono::seconds(2));
    // The wait for the peer's close message is bounded by the expiry set above: when it passes,
    // the TCP stream closes itself and this operation completes with an error. The handler ignores
    // the outcome because the socket goes either way.
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) {
                      beast::get_lowest_layer(self->ws_).close();
                    });
  }

 private:
  websocket::stream<Next> ws_;
  std::shared_ptr<const void> keep_;
  beast::flat_buffer buffer_;
  bool closing_ = false;
};

// Both halves share one; when the last half goes, the connection closes.
struct ChannelOwner {
  explicit ChannelOwner(std::shared_ptr<Channel> made) : channel(std::move(made)) {}
  // A copy would post its own close when destroyed, ending a connection that the other owner still
  // uses.
  ChannelOwner(const ChannelOwner&) = delete;
  ChannelOwner& operator=(const ChannelOwner&) = delete;
  // Runs on whatever thread drops the last half, so the close is posted rather than called. The
  // handler takes over the channel pointer and keeps the channel alive until then.
  ~ChannelOwner() {
    asio::post(network(), [channel = std::move(channel)] { channel->close(); });
  }
  std::shared_ptr<Channel> channel;
};

class WebSocketSink final : public Sink {
 public:
  explicit WebSocketSink(std::shared_ptr<ChannelOwner> owner) : owner_(std::move(owner)) {}
  ui::Task<WriteResult> write(Frame frame) override {
    auto [sender, receiver] = ui::oneshot<WriteResult>();
    auto channel = owner_->channel;
    // Mutable so that the frame can be moved on to the channel instead of copied.
    auto start = [channel, frame = std::move(frame), done = share(std::move(sender))]() mutable {
      channel->write(std::move(frame), done);
    };
    asio::post(network(), std::move(start));
    std::optional<WriteResult> written = co_await receiver.receive();
    // No result at all is reported as a failure, so a write never looks successful unless its
    // handler said so.
    if (!written) co_return std::unexpected(TransportError{Kind::Protocol, "connection lost"});
    co_return std::move(*written);
  }

 private:
  std::shared_ptr<ChannelOwner> owner_;
};

class WebSocketStream final : public Stream {
 public:
  explicit WebSocketStream(std::shared_ptr<ChannelOwner> owner) : owner_(std::move(owner)) {}
  ui::Task<ReadResult> next() override {
    auto [sender, receiver] = ui::oneshot<ReadResult>();
    // The posted work holds the channel, not the owner. A read waiting for data therefore does not
    // keep the connection open: dropping both halves still triggers the close, which ends the
    // read.
    auto channel = owner_->channel;
    auto start = [channel, done = share(std::move(sender))] { channel->read(done); };
    asio::post(network(), std::move(start));
    std::optional<ReadResult> read = co_await receiver.receive();
    // The outer optional is empty when no result arrived, the inner one when the peer closed; the
    // caller sees both as the end of the stream.
    if (!read) co_return std::nullopt;
    co_return std::move(*read);
  }

 private:
  std::shared_ptr<ChannelOwner> owner_;
};

Connection connection_over(std::shared_ptr<Channel> channel) {
  // The local reference goes on return, leaving exactly the two halves as owners.
  auto owner = std::make_shared<ChannelOwner>(std::move(channel));
  return Connection{std::make_unique<WebSocketSink>(owner),
                    std::make_unique<WebSocketStream>(owner)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Connecting

struct WebSocket::Shared {
  WebSocketOptions options;
  // Held by its own pointer so that an established channel can keep the TLS context alive without
  // the connector or its options.
  std::shared_ptr<ssl::context> tls = std::make_shared<ssl::context>(ssl::context::tls_client);
};

namespace {

using ConnectResult = std::expected<Connection, TransportError>;

// "::1" with port 4000 gives "[::1]:4000"; without the brackets the port could not be told from
// the address. The port is written even when it is the default, as in "example.com:443".
std::string host_header(const Target& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + target.host + "]" : target.host;
  return host + ":" + std::to_string(target.port);
}

// One attempt to connect, on the network thread. Each step either moves on or ends the attempt
// with its one reply; a step that comes back after the attempt has ended (its time ran out)
// does nothing.
template <class Next>
class Attempt final : public std::enable_shared_from_this<Attempt<Next>> {
 public:
  Attempt(std::shared_ptr<WebSocket::Shared> settings, Target target, std::string url,
          SharedSender<ConnectResult> reply)
      : settings_(std::move(settings)),
        target_(std::move(target)),
        url_(std::move(url)),
        reply_(std::move(reply)),
        resolver_(network()),
        timer_(network()),
        ws_(make_stream()) {}

  // Separate from the constructor because shared_from_this works only once a shared pointer owns
  // the object. The limit armed here is not renewed after the lookup, so it covers the TCP connect
  // too.
  void start() {
    arm(settings_->options.connect_limit, Kind::Io, "looking up and connecting took too long");
    resolver_.async_resolve(target_.host, std::to_string(target_.port),
                            [self = this->shared_from_this()](beast::error_code error,
                                                              tcp::resolver::results_type found) {
                              self->resolved(error, std::move(found));
                            });
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Next, beast::tcp_stream>;

  websocket::stream<Next> make_stream() {
    if constexpr (kSecure) {
      return websocket::stream<Next>(network(), *settings_->tls);
    } else {
      return websocket::stream<Next>(network());
    }
  }

  // Setting a new expiry withdraws the earlier wait, so one timer serves both phases. The reason
  // is kept as a bare pointer until the timer fires, so pass string literals.
  void arm(std::chrono::milliseconds limit, Kind kind, const char* why) {
    timer_.expires_after(limit);
    timer_.async_wait([self = this->shared_from_this(), kind, why](beast::error_code error) {
      // Withdrawn, or too late: the step finished in time.
      if (error || self->ended_) return;
      // Ending first records the timeout as the result; the operations aborted by the next two
      // lines then come back to an ended attempt and cannot replace it with a cancellation error.
      self->end(std::unexpected(TransportError{kind, why}));
      self->resolver_.cancel();
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  // The single place that replies, guarded because the sender is good for one result. Cancelling
  // the timer also releases the reference its handler holds on the attempt.
  void end(ConnectResult result) {
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    reply_->send(std::move(result));
  }

  void resolved(beast::error_code error, tcp::resolver::results_type found) {
    if (ended_) return;
    if (error) return end(std::unexpected(TransportError{Kind::Io, error.message()}));
    if (found.empty()) {
      return end(
          std::unexpected(TransportError{Kind::Io, "could not connect to any of the addresses"}));
    }
    if (!kSecure) {
      for (const auto& entry : found) {
        if (!is_loopback(entry.endpoint().address())) {
          return end(std::unexpected(TransportError{Kind::Url, url_}));
        }
      }
    }
    // Tries the addresses in turn until one accepts; an error arrives only when none did.
    beast::get_lowest_layer(ws_).async_connect(
        found, [self = this->shared_from_this()](beast::error_code error, tcp::endpoint) {
          self->connected(error);
        });
  }

  void connected(beast::error_code error) {
    if (ended_) return;
    if (error) return end(std::unexpected(TransportError{Kind::Io, error.message()}));
    timer_.cancel();
    arm(settings_->options.handshake_limit, Kind::Protocol, "the handshake took too long");
    if constexpr (kSecure) {
      SSL* session = ws_.next_layer().native_handle();
      boost::system::error_code not_address;
      asio::ip::make_address(target_.host, not_address);
      bool named = false;
      if (not_address) {
        // The name goes out for the server to pick its certificate, and must be the
        // certificate's.
        named = SSL_set_tlsext_host_name(session, target_.host.c_str()) == 1 &&
                SSL_set1_host(session, target_.host.c_str()) == 1;
      } else {
        // A literal address is not sent as a server name, and is matched against the certificate's
        // IP entries instead of its DNS names.
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), target_.host.c_str()) == 1;
      }
      // Going on without a name to check would accept any certificate with a trusted chain,
      // whatever host it was issued for.
      if (!named) {
        return end(std::unexpected(TransportError{Kind::Protocol, "cannot check the host name"}));
      }
      ws_.next_layer().async_handshake(
          ssl::stream_base::client,
          [self = this->shared_from_this()](beast::error_code error) { self->secured(error); });
    } else {
      // Plain TCP has no TLS step, so it joins the common path with an empty error.
      secured({});
    }
  }

  void secured(beast::error_code error) {
    if (ended_) return;
    if (error) return end(std::unexpected(TransportError{Kind::Protocol, error.message()}));
    // Set on the stream before the upgrade; it moves into the channel with the stream and so
    // applies to every later read.
    ws_.read_message_max(settings_->options.max_message_bytes);
    ws_.async_handshake(
        host_header(target_), target_.target,
        [self = this->shared_from_this()](beast::error_code error) { self->upgraded(error); });
  }

  void upgraded(beast::error_code error) {
    if (ended_) return;
    if (error) return end(std::unexpected(TransportError{Kind::Protocol, error.message()}));
    std::shared_ptr<const void> keep = settings_->tls;
    // From here ws_ is moved from. end() marks the attempt as over, which keeps a late timer
    // handler from touching it.
    auto channel = std::make_shared<WebSocketChannel<Next>>(std::move(ws_), std::move(keep));
    end(connection_over(std::move(channel)));
  }

  // Must stay declared before ws_: make_stream reads the settings while ws_ is being built, and on
  // destruction the stream goes before the TLS context it refers to.
  std::shared_ptr<WebSocket::Shared> settings_;
  Target target_;
  std::string url_;
  SharedSender<ConnectResult> reply_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  websocket::stream<Next> ws_;
  bool ended_ = false;
};

}  // namespace

WebSocket::WebSocket(WebSocketOptions options) : network_(std::make_shared<Shared>()) {
  network_->options = std::move(options);
  ssl::context& tls = *network_->tls;
  tls.set_verify_mode(ssl::verify_peer);
  // Loading errors are not reported here. With peer verification on, a chain whose authority was
  // not loaded fails later, in the TLS handshake, as a Protocol error.
  boost::system::error_code ignored;
  tls.set_default_verify_paths(ignored);
  if (!network_->options.extra_authorities_pem.empty()) {
    tls.add_certificate_authority(asio::buffer(network_->options.extra_authorities_pem), ignored);
  }
}

WebSocket::~WebSocket() = default;

// The URL is taken by value so that the coroutine owns it while suspended. A refused URL returns
// before anything is posted to the network thread.
ui::Task<ConnectResult> WebSocket::connect(std::string url) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(target.error());
  auto [sender, receiver] = ui::oneshot<ConnectResult>();
  // The posted work captures the settings rather than the connector, which may be destroyed while
  // the attempt runs.
  auto settings = network_;
  auto start = [settings, target = std::move(*target), url, reply = share(std::move(sender))] {
    if (target.secure) {
      using Secure = beast::ssl_stream<beast::tcp_stream>;
      std::make_shared<Attempt<Secure>>(settings, target, url, reply)->start();
    } else {
      std::make_shared<Attempt<beast::tcp_stream>>(settings, target, url, reply)->start();
    }
  };
  asio::post(network(), std::move(start));
  std::optional<ConnectResult> made = co_await receiver.receive();
  if (!made) co_return std::unexpected(TransportError{Kind::Io, "the connection attempt ended"});
  co_return std::move(*made);
}

}  // namespace quenna_app::phoenix::transport
