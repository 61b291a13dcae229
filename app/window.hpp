#pragma once

// The window roster: the application's own list of its document windows, each paired with
// the shell that is its root view. The toolkit knows every open window, but not which hold
// documents nor which shell belongs to which; the roster does. It owns neither: a window is
// held by its handle and its shell weakly, so a closed window's entry goes dead by itself.
// Dead entries leave at the next `remember`; every reader skips them.
//
// Every document window is opened the same way (`open`): placed by `new_window_bounds`, made
// with `options`, its shell as root, following the appearance, asking before it closes unless
// the run is scripted, and remembered.
//
// Runs on the UI thread, inside updates of the application.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/platform.hpp"
#include "ui/windows.hpp"

// The shell is declared here only, so that its own header may use the roster's.
namespace quenna_app::shell {
class Shell;
enum class CloseReason : std::uint8_t;
}  // namespace quenna_app::shell

namespace quenna_app::window {

// One remembered document window.
struct Entry {
  ui::WindowHandle window;
  ui::WeakEntity<shell::Shell> shell;
};

// The roster, an application global: one entry per remembered window, oldest first.
struct Windows {
  std::vector<Entry> entries;
};

// A live document window and its shell.
struct Open {
  ui::WindowHandle window;
  ui::Entity<shell::Shell> shell;
};

// Keeps only the entries whose shell lives, appends (window, shell), and stores the roster
// anew (its observers are told).
void remember(ui::App& app, const ui::WindowHandle& window, const ui::Entity<shell::Shell>& shell);
// The remembered windows the toolkit still has open and whose shell lives, oldest first.
std::vector<Open> roster(ui::App& app);
// `roster` without the windows whose shell is closing.
std::vector<Open> still_open(ui::App& app);

// The window holding the keyboard among the toolkit's open windows: the desktop's word, else
// the first that says it is active; none when no window is.
std::optional<ui::WindowHandle> active_window(ui::App& app);
// The shells of `roster`, in its order.
std::vector<ui::Entity<shell::Shell>> shells(ui::App& app);

// Whether `a` and `b` name one file: equal component by component (repeated and trailing
// separators and "." other than a leading one do not count; ".." and letter case do), else
// equal once both are resolved through the file system. A path that cannot be resolved
// names no file another does.
bool the_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens a file the desktop delivers in the right window: through the open command of the
// active document window; else of the fallback window (the first opened at start); when that
// has closed, of the first window still open; with none, in a new window (a file that cannot
// be read is reported on standard error). `scripted` is the run's.
void hand_over(ui::App& app, const std::filesystem::path& path,
               const ui::WindowHandle& fallback_window,
               const ui::WeakEntity<shell::Shell>& fallback_shell, bool scripted);

// Makes `window` ask `shell` (keeping it) whether it may close when asked to close. Nothing
// when the window is gone.
void ask_before_closing(ui::App& app, const ui::Entity<shell::Shell>& shell,
                        const ui::WindowHandle& window);

// What a document window is opened with. The toolkit takes `toolkit`; the rest is what the
// desktop's document windows are given where a backend can.
struct Options {
  // The bounds as given, the title "Quenna", the focus unless scripted.
  ui::WindowOptions toolkit;
  std::string application_id = "quenna";
  // A normal window: neither full screen nor maximised.
  bool normal = true;
  // The title bar is there and transparent (the content runs under it).
  bool transparent_title_bar = true;
  // Where the window buttons sit, from the top left corner.
  ui::Point window_buttons{9, 9};
  // The remaining on/off options (shown when opened among them).
  bool shown = true;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
};
Options options(bool scripted, ui::Bounds bounds);

// A document window's size, in logical pixels, and how far each open window moves the next.
inline constexpr float kWindowWidth = 1100;
inline constexpr float kWindowHeight = 760;
inline constexpr float kCascade = 36;

// The main display, an application global the start-up sets from the desktop; a 1920 × 1080
// display at the origin until then.
struct MainDisplay {
  ui::Bounds bounds{0, 0, 1920, 1080};
};

// A new document window's bounds: centred on the main display, then moved right and down by
// `kCascade` for every window the toolkit has open (the settings window included).
ui::Bounds new_window_bounds(ui::App& app);

// Builds the shell of a window being opened.
using ShellMaker = std::function<ui::Entity<shell::Shell>(ui::Window&, ui::App&)>;

// Opens a document window around the shell `make` builds, in the order above. None when there
// is no platform to open it on.
std::optional<Open> open(ui::App& app, bool scripted, const ShellMaker& make);

}  // namespace quenna_app::window
