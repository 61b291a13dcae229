/*
 * Runs one blocking libcurl transfer for each call of `send`. `refusal` judges the address first,
 * then an easy handle is set up and `take_body` receives the answer chunk by chunk, noting in an
 * `Exchange` on `send`'s stack why it stopped a transfer. The address helpers parse with libcurl's
 * own URL parser, so that the check and the transfer read an address the same way. Each public
 * function that parses an address first makes sure libcurl is initialised; `send` gets this
 * through `refusal`.
 */
#include "app/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "app/curl_url.hpp"

namespace quenna_app::http {
namespace {

// The global setup has to come before other use of libcurl. `call_once` makes threads that arrive
// together wait until the first has finished it.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using curl_url::lower;

// Shared by `send` and `take_body`. The two flags tell apart stops that libcurl reports with one
// and the same write error.
struct Exchange {
  const Request* request = nullptr;
  std::string body;
  // Counted apart from `body`, which stays empty when a sink takes the bytes.
  std::uint64_t taken = 0;
  bool too_long = false;
  bool sink_stopped = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer. A chunk that would
// pass the limit is refused whole: with a limit of 10 and 8 taken, a chunk of 3 is not stored or
// handed on at all.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange->taken + bytes > exchange->request->max_body) {
    exchange->too_long = true;
    return 0;
  }
  exchange->taken += bytes;
  if (exchange->request->sink) {
    if (!exchange->request->sink(std::span<const char>(data, bytes))) {
      exchange->sink_stopped = true;
      return 0;
    }
  } else {
    exchange->body.append(data, bytes);
  }
  return bytes;
}

// Lists failures of the connection or of the transport, which may pass. Anything else, such as a
// certificate that does not verify, counts as lasting.
bool is_transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// True when `url` parses with the scheme http, in any case.
bool is_plain_http(std::string_view url) {
  curl_url::Url parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  return lower(parsed.part(CURLUPART_SCHEME).value_or("")) == "http";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool is_loopback_host(std::string_view host) {
  // libcurl gives an IPv6 host in its brackets, so "[::1]" is cut to "::1". The size test keeps a
  // lone "[" from making the length wrap.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string name = lower(std::string(host));
  if (name == "localhost" || name == "::1") return true;
  if (!name.starts_with("127.")) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

std::optional<std::string> refusal(std::string_view url) {
  init_once();
  curl_url::Url parsed;
  // With no flags set, parsing also fails for a scheme libcurl does not support, so such an
  // address gets this message and not the one about https and http.
  if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return fmt::format("\"{}\" is not an absolute address", url);
  }
  const std::string scheme = lower(parsed.part(CURLUPART_SCHEME).value_or(""));
  if (scheme == "https") return std::nullopt;
  if (scheme != "http") return fmt::format("\"{}\" is neither https nor http", url);
  const std::string host = parsed.part(CURLUPART_HOST).value_or("");
  if (is_loopback_host(host)) return std::nullopt;
  return fmt::format("refused to send to {} over plain http", host);
}

bool is_absolute(std::string_view url) {
  init_once();
  curl_url::Url parsed;
  // The flag lets schemes parse that libcurl could not transfer, so an address can be absolute
  // here and still be refused by `refusal`.
  return curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(),
                      CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

std::optional<std::string> path_of(std::string_view url) {
  init_once();
  curl_url::Url parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // libcurl reports "/" for an address written without a path.
  return parsed.part(CURLUPART_PATH);
}

// `path` is added as it stands and has to bring its own slash: "a//" and "/b" give "a/b", but
// "a//" and "b" give "ab".
std::string join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}{}", base, path);
}

std::expected<Response, Failure> send(const Request& request) {
  if (std::optional<std::string> refused = refusal(request.url)) {
    return std::unexpected(Failure{*refused, false});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{"the HTTP client could not start", false});
  CURL* handle = easy.get();
  // libcurl keeps bare pointers to this, to `error`, to the header list and to the POST body, so
  // all of them have to live until `curl_easy_perform` returns.
  Exchange exchange;
  exchange.request = &request;
  char error[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::vector<std::pair<std::string, std::string>> fields = request.headers;
  // A report is small: sending it at once beats waiting for a "100 Continue".
  if (request.method == "POST") fields.emplace_back("Expect", "");
  for (const auto& [name, value] : fields) {
    // A line of the form "Name:" tells libcurl to leave that header out, which is how the empty
    // "Expect" above works. An empty value in the request's own headers does the same.
    const std::string line =
        value.empty() ? fmt::format("{}:", name) : fmt::format("{}: {}", name, value);
    // On failure the old list is untouched and still owned by `headers`. On success the result is
    // normally the same list head, so ownership is released before the reset, which would
    // otherwise free the list just extended.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return std::unexpected(Failure{"out of memory", false});
    (void)headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // The loopback never goes through a proxy: the refusal above judged the host itself. Nor
  // does plain http at all, which a proxy could carry off the machine unencrypted.
  curl_easy_setopt(handle, CURLOPT_NOPROXY,
                   is_plain_http(request.url) ? "*" : "localhost,127.0.0.1,::1");
  // Keeps libcurl from using signals for its time limits, which does not go well with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (request.stall) {
    // Rounded up, so 1500 ms becomes 2 s. At least 1, because libcurl takes 0 as its default
    // connect limit and as no low-speed check.
    const long seconds = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(*request.stall).count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
  } else {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy the body. Its size is given separately, so it may hold zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    // Changes only the method's name; `request.body` is sent for POST alone.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(handle);
  // Both flags are looked at before `code`, which would only say that writing failed.
  if (exchange.too_long) {
    return std::unexpected(
        Failure{fmt::format("the answer is longer than {} bytes", request.max_body), false});
  }
  if (exchange.sink_stopped) {
    return std::unexpected(Failure{"the answer could not be stored", false});
  }
  if (code != CURLE_OK) {
    // libcurl may leave the buffer empty, and then its general text for the code is used.
    std::string text = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
    return std::unexpected(Failure{std::move(text), is_transient(code)});
  }
  Response response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(exchange.body);
  return response;
}

}  // namespace quenna_app::http
