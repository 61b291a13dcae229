/*
 * Turns delivered texts into local paths and feeds them through one first-in, first-out list to a
 * replaceable handler. Both a delivery and the installation of a handler end in the same drain, so
 * either may come first.
 */
#include "app/open_files.hpp"

#include <utility>

#include "zorl-common/utf.hpp"

namespace quenna_app::open_files {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%2F" gives 2 * 16 + 15 = 47, a slash, while a
    // trailing "%2" stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> path_from_url(std::string_view text) {
  if (text.starts_with("/")) return std::string(text);
  constexpr std::string_view kScheme = "file://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  constexpr std::string_view kLocalhost = "localhost";
  // A longer host such as "localhostx" leaves "x/..." here, which the slash test then refuses.
  if (rest.size() > 8 && rest.starts_with(kLocalhost)) rest.remove_prefix(kLocalhost.size());
  if (!rest.starts_with("/")) return std::nullopt;
  const std::string bytes = percent_decode(rest);
  // Tested after decoding, since "%00" becomes a NUL only there.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  return zorl_common::utf::sanitize_utf8(bytes);
}

void OpenFiles::deliver(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    if (auto path = path_from_url(text)) pending_.push_back(std::move(*path));
  }
  drain();
}

void OpenFiles::install_handler(Handler handler) {
  handler_ = std::move(handler);
  drain();
}

std::vector<std::string> OpenFiles::take_pending() { return std::exchange(pending_, {}); }

void OpenFiles::drain() {
  // A nested call returns here; the running loop picks up whatever it added.
  if (!handler_ || draining_) return;
  draining_ = true;
  while (!pending_.empty()) {
    const std::string path = std::move(pending_.front());
    // Taken off the list before the call, because the handler may itself deliver more or empty the
    // list.
    pending_.erase(pending_.begin());
    // A copy, so that a handler that installs another handler does not destroy itself.
    const Handler handler = handler_;
    handler(path);
  }
  draining_ = false;
}

}  // namespace quenna_app::open_files
