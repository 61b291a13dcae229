#include "ui/windows.hpp"

#include <algorithm>
#include <utility>

namespace ui {
namespace {

OpenWindows& open_windows(App& app) {
  if (!app.has_global<OpenWindows>()) app.set_global(OpenWindows{});
  return app.global<OpenWindows>();
}

}  // namespace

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
  });
  OpenWindows& held = open_windows(app);
  std::erase_if(held.entries, [](const OpenWindows::Entry& e) { return e.window->is_closed(); });
  held.entries.push_back({handle, std::move(window)});
  return handle;
}

}  // namespace ui
