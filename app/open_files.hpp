#pragma once

// Files the desktop hands to the application. They can arrive before the first window
// exists; `OpenFiles` keeps them until the start-up sequence installs the handler that
// opens them, and from then on passes each one straight through.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenna_app::open_files {

// The local path a delivered text names, or none when it names no local file.
// - A text beginning with "/" is the path as it is, with no decoding.
// - A "file://" URL loses the prefix and a "localhost" host; what is left must begin with
//   "/". It is percent-decoded ("%" decodes only before two hex digits) and read as UTF-8,
//   ill-formed sequences becoming U+FFFD. A decoded NUL refuses the text: it would cut
//   the path short.
// - Anything else (another scheme or host, a relative path) is none.
std::optional<std::string> path_from_url(std::string_view text);

// The queue between the desktop's deliveries and the window that opens them. Shared by
// the process entry and the start-up sequence; used on the UI thread only.
class OpenFiles {
 public:
  using Handler = std::function<void(const std::string& path)>;

  // One delivery: the paths its texts name go, in order, to the handler when one is
  // installed, else to the pending list. Texts that name no local file are dropped.
  void deliver(std::span<const std::string> texts);

  // Installs `handler` in place of any earlier one, then hands it every pending path in
  // arrival order.
  void install_handler(Handler handler);

  // Takes the pending paths, leaving none.
  std::vector<std::string> take_pending();

  // Paths delivered while no handler was installed, in arrival order.
  const std::vector<std::string>& pending() const { return pending_; }

 private:
  // Hands pending paths to the handler one at a time. A delivery made while the handler
  // runs waits in the list and follows in order, so the handler is never re-entered.
  void drain();

  std::vector<std::string> pending_;
  Handler handler_;
  bool draining_ = false;
};

}  // namespace quenna_app::open_files
