#pragma once

// A plain HTTP/1.1 server on 127.0.0.1 for the tests of update checks and usage reports, on
// a thread of its own. Each connection carries one request, answered by the handler and then
// closed. Every request is kept for the test to read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenna_app::tests {

struct HttpRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of a header (by its lower-case name); empty when absent.
  std::string header(std::string_view name) const;
};

struct HttpReply {
  HttpReply(int code = 200, std::string text = {}) : status(code), body(std::move(text)) {}
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body goes out one byte at a time, this long apart.
  std::chrono::milliseconds trickle{0};
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}".
  std::string base() const;
  // The requests served so far, in order.
  std::vector<HttpRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenna_app::tests
