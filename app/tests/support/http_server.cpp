/*
 * One thread polls a loopback listener and, for each connection in turn, reads a request, records
 * it, runs the handler and writes the reply before closing. Connections are served one at a time,
 * so a slow handler or a trickled reply keeps the next client waiting. The listener, port and
 * handler are set before the thread starts; after that the thread and the test share only the stop
 * flag and the request list.
 */
#include "app/tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quenna_app::tests {
namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A status not listed still gives a well-formed status line: 418 goes out as "HTTP/1.1 418
// Status".
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
    // hung up into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one request; false when the connection ended before a whole one came.
bool read_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  // Searches all the data again after each read, so a blank line split across two reads is still
  // found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string head = data.substr(0, head_end);
  // The read that completed the head may have brought the start of the body with it.
  std::string body = data.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t space = first.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // 4.
  const std::size_t second = first.find(' ', space + 1);
  request.method = first.substr(0, space);
  request.target = first.substr(space + 1, second - space - 1);
  std::size_t length = 0;
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // Without a Content-Length the length stays 0 and the body is whatever arrived along with the
  // head.
  while (body.size() < length) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  request.body = std::move(body);
  return true;
}

}  // namespace

// Compares exactly, so a name with capitals finds nothing; of repeated headers the first wins.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

struct TestHttpServer::Impl {
  Handler handler;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;  // guards requests; leaf lock
  std::vector<HttpRequest> requests;
  std::thread thread;

  void serve() {
    while (!stopping) {
      pollfd ready{listener, POLLIN, 0};
      // The 50 ms timeout bounds how long an idle thread takes to notice the stop flag.
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      HttpRequest request;
      if (read_request(fd, request)) {
        {
          // Recorded before the handler runs, so a client that has its reply can count on finding
          // the request in the list. The lock is released first, so the handler may itself call
          // requests().
          std::lock_guard lock(mutex);
          requests.push_back(request);
        }
        const HttpReply reply = handler(request);
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
        for (const auto& [name, value] : reply.headers)
          out += fmt::format("{}: {}\r\n", name, value);
        if (reply.status != 204) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
        out += "Connection: close\r\n\r\n";
        // A trickled body is held back here, though its full length is already announced, so the
        // client knows to keep waiting.
        if (reply.status != 204 && reply.trickle.count() == 0) out += reply.body;
        bool sent = send_all(fd, out);
        if (reply.status != 204 && reply.trickle.count() != 0) {
          for (std::size_t i = 0; sent && i < reply.body.size(); ++i) {
            std::this_thread::sleep_for(reply.trickle);
            sent = send_all(fd, std::string_view(reply.body).substr(i, 1));
          }
        }
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }
};

TestHttpServer::TestHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  address.sin_port = 0;
  ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(impl_->listener, 16);
  socklen_t size = sizeof address;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size);
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

TestHttpServer::~TestHttpServer() {
  impl_->stopping = true;
  // The join comes before the close, so the thread never polls a closed descriptor.
  impl_->thread.join();
  ::close(impl_->listener);
}

std::uint16_t TestHttpServer::port() const { return impl_->port; }

std::string TestHttpServer::base() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::vector<HttpRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace quenna_app::tests
