#include "ui/windows.hpp"

#include <algorithm>
#include <utility>

namespace ui {
namespace {

OpenWindows& open_windows(App& app) {
  if (!app.has_global<OpenWindows>()) app.set_global(OpenWindows{});
  return app.global<OpenWindows>();
}

WindowClosing& closing(App& app) {
  if (!app.has_global<WindowClosing>()) app.set_global(WindowClosing{});
  return app.global<WindowClosing>();
}

// Runs after a kept window has closed.
void after_close(App& app) {
  const WindowClosing* held = app.try_global<WindowClosing>();
  if (held == nullptr) return;
  // Copies: an observer may add another, or close more windows.
  const std::vector<std::function<void(App&)>> observers = held->observers;
  const bool quit_when_none_left = held->quit_when_none_left;
  const std::function<void(App&)> quit = held->quit;
  for (const auto& observer : observers) observer(app);
  if (!quit_when_none_left || !window_handles(app).empty()) return;
  if (quit) {
    quit(app);
  } else {
    app.quit();
  }
}

}  // namespace

void quit_when_last_window_closes(App& app, std::function<void(App&)> quit) {
  WindowClosing& held = closing(app);
  held.quit_when_none_left = true;
  held.quit = std::move(quit);
}

void on_window_closed(App& app, std::function<void(App&)> observer) {
  closing(app).observers.push_back(std::move(observer));
}

std::vector<WindowHandle> window_handles(App& app) {
  std::vector<WindowHandle> out;
  if (const OpenWindows* held = app.try_global<OpenWindows>()) {
    for (const auto& entry : held->entries) {
      if (!entry.window->is_closed()) out.push_back(entry.handle);
    }
  }
  return out;
}

Window* find_window(App& app, const WindowHandle& handle) {
  const OpenWindows* held = app.try_global<OpenWindows>();
  if (held == nullptr) return nullptr;
  for (const auto& entry : held->entries) {
    if (entry.handle == handle && !entry.window->is_closed()) return entry.window.get();
  }
  return nullptr;
}

WindowHandle keep_window(App& app, std::shared_ptr<Window> window, std::type_index root_type,
                         std::function<void(Window&, App&)> closed) {
  WindowHandle handle{window->platform_window().window_id(), root_type};
  window->on_closed([closed = std::move(closed)](Window& gone, App& a) {
    kit::forget_window(gone, a);
    // The root view goes with the window; the window itself is still on the stack of its
    // own close, so it stays in the list until the next window is kept.
    gone.set_root([](Window&, App&) { return AnyElement(div()); });
    if (closed) closed(gone, a);
    after_close(a);
  });
  OpenWindows& held = open_windows(app);
  std::erase_if(held.entries, [](const OpenWindows::Entry& e) { return e.window->is_closed(); });
  held.entries.push_back({handle, std::move(window)});
  return handle;
}

}  // namespace ui
