#pragma once

// One HTTP/1.1 exchange with the release server, through libcurl (TLS by OpenSSL). Every
// status comes back as a response; only a failure before a status is an error.
//
// Plain http is refused, unsent, for every host but this machine's loopback, and never goes
// through a proxy: a report or an update check must never cross the network unencrypted. Redirects are followed only when
// the request asks, and only to https.
//
// Blocks its thread: call it on the background executor.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenna_app::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;
  // The limit on the whole exchange.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // When set, the exchange has no limit on the whole (`timeout` is unused): it fails instead
  // when connecting, or any stretch without a byte arriving, takes this long (whole seconds,
  // at least one).
  std::optional<std::chrono::milliseconds> stall;
  // The most body bytes taken; one more fails the exchange.
  std::uint64_t max_body = 10u * 1024u * 1024u;
  // When set, the body goes here chunk by chunk instead of into the response; answering
  // false stops the exchange as a failure.
  std::function<bool(std::span<const char>)> sink;
  // Follow up to five redirects, each to an https address.
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::string body;  // empty when the request had a sink
};

// A failure before a status came back: its text, and whether trying again may help (a time
// limit, a dropped or refused connection).
struct Failure {
  std::string text;
  bool transient = false;
};

// Sends `request` and answers its response.
std::expected<Response, Failure> send(const Request& request);

// Why `url` may not be sent to: it does not parse as an absolute URL, its scheme is neither
// https nor http, or it is http to a host other than the loopback. None when it may.
std::optional<std::string> refusal(std::string_view url);

// True for "localhost", 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(std::string_view host);

// True when `url` parses as an absolute URL.
bool is_absolute(std::string_view url);

// The path of an absolute URL, as written (percent-encoding kept); none when it does not
// parse.
std::optional<std::string> path_of(std::string_view url);

// `base` without its trailing "/" characters, followed by `path`.
std::string join(std::string_view base, std::string_view path);

}  // namespace quenna_app::http
