/*
 * Runs each loopback connection as a chain of completion handlers on one I/O thread: an optional
 * TLS handshake, the HTTP upgrade, a ping, then reads and echoes in alternation. Each pending step
 * holds a shared pointer to its session, so a session lasts until a step fails or the I/O context
 * is destroyed. The handlers record what they see under a mutex that the test's getters also take.
 * A silent server only stores the socket and makes no session.
 */
#include "app/tests/support/websocket_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quenna_app::tests {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

struct TestWebSocketServer::Impl {
  // A bad certificate or a failed bind throws from here, before the thread exists.
  explicit Impl(Options given) : options(std::move(given)) {
    if (!options.certificate_pem.empty()) {
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(options.certificate_pem));
      tls->use_private_key(asio::buffer(options.key_pem), ssl::context::pem);
    }
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when the context has no work.
    accept();
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // Makes run() return even though an accept is still pending; without it the join would not
    // end.
    io.stop();
    thread.join();
  }

  void accept();

  Options options;
  // Declared before the I/O context, so that it outlives the connections the context's
  // handlers still hold when it goes.
  std::optional<ssl::context> tls;
  // Members are destroyed in reverse order, so the acceptor and the silent sockets, which refer to
  // this context, go before it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::vector<std::shared_ptr<tcp::socket>> silent;  // held open, never read
  std::thread thread;

  mutable std::mutex mutex;  // guards the fields below; leaf lock
  std::vector<ServerMessage> received;
  int pongs = 0;
  int accepted = 0;
  std::string last_target;
};

namespace {

// Next is the layer under the websocket: a plain TCP stream, or a TLS stream over one.
template <class Next>
class Session : public std::enable_shared_from_this<Session<Next>> {
 public:
  Session(TestWebSocketServer::Impl& server, websocket::stream<Next> ws)
      : server_(server), ws_(std::move(ws)) {}

  void start() {
    // Decided at compile time, since a plain TCP stream has no async_handshake to call.
    if constexpr (std::is_same_v<Next, beast::tcp_stream>) {
      read_request();
    } else {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code error) {
                                         if (!error) self->read_request();
                                       });
    }
  }

 private:
  void read_request() {
    // The upgrade request is read here, not by the websocket stream, so that its target can be
    // recorded; async_accept then works from the parsed request. The buffer and request are
    // members because they must outlive the read.
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return;
                       {
                         std::lock_guard lock(self->server_.mutex);
                         self->server_.last_target = std::string(self->request_.target());
                       }
                       self->ws_.async_accept(self->request_, [self](beast::error_code error) {
                         if (!error) self->greet();
                       });
                     });
  }

  void greet() {
    // Captures a bare this: the stream stores the callback, so a shared pointer would make the
    // session own itself and never be freed. Beast calls it only while a read is in progress, so
    // pongs are counted once read() is running.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard lock(server_.mutex);
      ++server_.pongs;
    });
    ws_.async_ping("are you there", [self = this->shared_from_this()](beast::error_code error) {
      if (!error) self->read();
    });
  }

  void read() {
    // async_read appends, so without this a "b" sent after "a" would be echoed as "ab".
    buffer_.clear();
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error,
                                                              std::size_t) {
      if (error) return;
      ServerMessage message{self->ws_.got_text(), beast::buffers_to_string(self->buffer_.data())};
      {
        std::lock_guard lock(self->server_.mutex);
        self->server_.received.push_back(message);
      }
      self->echo(std::move(message));
    });
  }

  void echo(ServerMessage message) {
    // Kept in a member because asio::buffer only points at the bytes. The next read starts after
    // the write completes, so no later message overwrites them in between.
    echoed_ = std::move(message);
    // Sets the frame type of the coming write: text when true, binary when false.
    ws_.text(echoed_.text);
    ws_.async_write(asio::buffer(echoed_.bytes),
                    [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                      if (!error) self->read();
                    });
  }

  TestWebSocketServer::Impl& server_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  ServerMessage echoed_;
};

}  // namespace

void TestWebSocketServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) return;
    {
      std::lock_guard lock(mutex);
      // Counted before any handshake, so a client that then rejects the certificate is still
      // included.
      ++accepted;
    }
    if (options.silent) {
      silent.push_back(std::make_shared<tcp::socket>(std::move(socket)));
    } else if (tls) {
      using Secure = beast::ssl_stream<beast::tcp_stream>;
      // The temporary pointer ends with this statement; the handler queued by start() keeps the
      // session alive.
      std::make_shared<Session<Secure>>(
          *this, websocket::stream<Secure>(beast::tcp_stream(std::move(socket)), *tls))
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(
          *this, websocket::stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket))))
          ->start();
    }
    // Asks for the next connection without waiting for this session to finish, so several clients
    // can be served at once.
    accept();
  });
}

TestWebSocketServer::TestWebSocketServer() : TestWebSocketServer(Options{}) {}

TestWebSocketServer::TestWebSocketServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
TestWebSocketServer::~TestWebSocketServer() = default;

// Needs no lock, as the port is set before the thread starts and stays the same.
std::uint16_t TestWebSocketServer::port() const { return impl_->port; }

std::vector<ServerMessage> TestWebSocketServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// The count trails the client: a pong shows up only once the I/O thread has read it.
int TestWebSocketServer::pongs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pongs;
}

std::string TestWebSocketServer::last_target() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_target;
}

int TestWebSocketServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace quenna_app::tests
