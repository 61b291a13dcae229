/*
 * Answers questions about the user's folders, the install, the kernel and the windows. Several
 * lookups come in pairs: one function gathers the system's value, and its partner computes the
 * answer from that value alone, so the rule can be exercised with any input. The window functions
 * pass requests on to the UI layer.
 */
#include "app/platform/host.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

namespace quenna_app::platform::host {

namespace fs = std::filesystem;

std::optional<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return fs::path(home);
  return password_home();
}

std::optional<fs::path> password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; the fallback is then the whole buffer, as
  // there is no retry with a larger one.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves the result
  // null, hence both tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // The entry's strings point into the local buffer, so the path must be built before returning.
  return fs::path(found->pw_dir);
}

std::optional<fs::path> settings_directory() { return settings_directory_in(home_directory()); }

std::optional<fs::path> settings_directory_in(const std::optional<fs::path>& home) {
  if (!home) return std::nullopt;
  return *home / ".config" / "vindle" / "quenna";
}

std::optional<fs::path> update_install_root() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return install_root_of(executable);
}

std::optional<fs::path> install_root_of(const fs::path& executable) {
  // "/opt/app/bin/tool" gives "/opt/app/bin", then the prefix "/opt/app".
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path prefix = bin.parent_path();
  std::error_code error;
  // With an error code passed in, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!fs::is_directory(prefix / "share" / "quenna", error)) return std::nullopt;
  return prefix;
}

std::string os_version() {
  utsname name{};
  // An empty release yields "0.0".
  if (uname(&name) != 0) return os_version_of("");
  return os_version_of(name.release);
}

std::string os_version_of(std::string_view release) {
  // Up to three dot-separated numbers from the start; a missing one counts as 0.
  std::array<std::uint64_t, 3> parts{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    if (part > 0) {
      if (at >= release.size() || release[at] != '.') break;
      // A dot counts only with a digit after it, so "6.x" stops after the 6 and gives "6.0".
      if (at + 1 >= release.size() || release[at + 1] < '0' || release[at + 1] > '9') break;
      ++at;
    }
    std::uint64_t value = 0;
    // The value never exceeds 32 bits, so ten times it plus a digit fits in 64 bits before the cap
    // applies.
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      // Saturates rather than wrapping on an absurdly long number.
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(release[at] - '0'),
                                      std::numeric_limits<std::uint32_t>::max());
      ++at;
    }
    parts[part] = value;
  }
  if (parts[2] == 0) return fmt::format("{}.{}", parts[0], parts[1]);
  return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
}

std::vector<ui::Keystroke> keys(const ui::Keystroke& keystroke) { return {keystroke}; }

std::optional<std::vector<std::string>> press_close_button(ui::Window& window) {
  // Read before the close request, which may change the focus. The stack runs from the root, so it
  // is walked backwards, taking each context's first identifier.
  const std::vector<ui::KeyContext> root_first = window.focus().context_stack();
  std::vector<std::string> chain;
  for (auto it = root_first.rbegin(); it != root_first.rend(); ++it) {
    if (!it->identifiers.empty()) chain.push_back(it->identifiers.front());
  }
  window.platform_window().close();
  return chain;
}

std::vector<std::int64_t> window_ids(const ui::Platform& platform) {
  // The run loop, and with it every window, lives on the process's first thread.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) return {};
  std::vector<std::int64_t> ids;
  for (const std::uint64_t id : platform.desktop_window_ids())
    ids.push_back(static_cast<std::int64_t>(id));
  return ids;
}

bool dismiss_sheet(ui::Window& window) { return window.platform_window().dismiss_prompt(); }

}  // namespace quenna_app::platform::host
