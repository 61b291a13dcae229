#pragma once

// Services that come from the desktop rather than from the UI layer: the folder of the
// settings, the install the program runs from, the system's version and the platform's
// key hook. Every operation is quiet: what cannot be found is none or empty, never a
// message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/keystroke.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace quenna_app::platform::host {

// The user's home folder: HOME when set and not empty, else the password entry's.
std::optional<std::filesystem::path> home_directory();
// The home folder of the user's password entry.
std::optional<std::filesystem::path> password_home();

// <home>/.config/vindle/quenna; none without a home folder.
std::optional<std::filesystem::path> settings_directory();
std::optional<std::filesystem::path> settings_directory_in(
    const std::optional<std::filesystem::path>& home);

// The prefix of the install the program runs from: <prefix> when the executable sits in
// <prefix>/bin beside a <prefix>/share/quenna folder. None for any other run, such as one
// from the build tree.
std::optional<std::filesystem::path> update_install_root();
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// The kernel's version as "{major}.{minor}.{patch}", or "{major}.{minor}" when the patch
// is 0, from the leading numbers of its release ("6.1.0-18-amd64" gives "6.1").
std::string os_version();
std::string os_version_of(std::string_view release);

// The platform's key hook for the page's key table: each keystroke stands for itself.
std::vector<ui::Keystroke> keys(const ui::Keystroke& keystroke);

// Sends the window the same close request as its own close button, which its close
// handler may refuse. Answers the focus chain at the moment of the press: the key context
// of each view from the focused one up to the root (a view without one is passed over).
std::optional<std::vector<std::string>> press_close_button(ui::Window& window);

// The numbers of the application's open windows, oldest first, as the desktop's windowing
// system names them (X11 window ids, what a capture tool such as `import -window` takes), not
// the toolkit's own handles. Empty off the main thread, where the windows are not ours to read.
std::vector<std::int64_t> window_ids(const ui::Platform& platform);

// Ends the prompt showing over `window` as Cancel would; false when none was showing.
bool dismiss_sheet(ui::Window& window);

// Nothing to do here: our windows have no responder chain of the desktop's to leave.
inline void keep_content_view_out_of_responder_chain(ui::Window&) {}

}  // namespace quenna_app::platform::host
