#pragma once

// The application's windows: every window opened through `open_window` is kept here, owned by
// the application. A window that closes lets its root view go at once and leaves the list
// when the next window is kept; it is never found or listed once closed. A window is named by a
// handle of its number and the type of its root view, so that a handle recorded earlier can tell
// whether the window it named is still open and still shows the same kind of view.
//
// Runs on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "ui/app.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/platform.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace ui {

// Names an open window: its platform number and its root view's type.
struct WindowHandle {
  std::uint64_t id = 0;
  std::type_index root_type = typeid(void);
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

// The open windows, an application global.
struct OpenWindows {
  struct Entry {
    WindowHandle handle;
    std::shared_ptr<Window> window;
  };
  std::vector<Entry> entries;  // oldest first
};

// Handles of the open windows, oldest first.
std::vector<WindowHandle> window_handles(App& app);
// The open window `handle` names (same number and root view type); null when there is none.
Window* find_window(App& app, const WindowHandle& handle);

// Keeps `window`, whose root view is of type `root_type`, until it closes; the kit forgets its
// state of the window then, and `closed` (when given) runs.
WindowHandle keep_window(App& app, std::shared_ptr<Window> window, std::type_index root_type,
                         std::function<void(Window&, App&)> closed = nullptr);

// What follows the close of a window kept here, an application global: every observer, in
// the order added; then, when `quit_when_none_left` is set and no kept window is left open,
// `quit` (`App::quit` when unset).
struct WindowClosing {
  std::vector<std::function<void(App&)>> observers;
  bool quit_when_none_left = false;
  std::function<void(App&)> quit;
};
// Sets the application to quit once its last window has closed; `quit`, when given, is run in
// place of `App::quit`.
void quit_when_last_window_closes(App& app, std::function<void(App&)> quit = nullptr);
// Runs `observer` after every later close of a window kept here, before any quit.
void on_window_closed(App& app, std::function<void(App&)> observer);

// Opens a window on `platform` whose root is the kit's root around the view `build` makes,
// and keeps it.
template <Renders V, class F>
WindowHandle open_window(App& app, Platform& platform, const WindowOptions& options, F&& build,
                         std::function<void(Window&, App&)> closed = nullptr) {
  auto window = std::make_shared<Window>(app, platform, options);
  Entity<V> view = std::forward<F>(build)(*window, app);
  window->set_root([view](Window&, App&) { return AnyElement(kit::Root(ui::view(view))); });
  return keep_window(app, std::move(window), typeid(V), std::move(closed));
}

}  // namespace ui
