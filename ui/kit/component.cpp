/*
 * Drives a component through a frame and keeps what it drew for later lookup. Layout renders the
 * inner tree, prepaint and paint forward to it, and paint files the pending record with its final
 * bounds. Records and open dialogs live in a per-window state held in an application global, which
 * focus and click helpers consult between frames.
 */
#include "ui/kit/component.hpp"

#include <utility>

#include "absl/container/flat_hash_map.h"
#include "ui/app.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/window.hpp"

namespace ui::kit {

LayoutId Component::request_layout(Window& window, App& app) {
  inner_ = render(window, app);
  return inner_.request_layout(window, app);
}

void Component::prepaint(Bounds, Window& window, App& app) { inner_.prepaint(window, app); }

void Component::paint(Bounds bounds, Window& window, App& app) {
  // The inner tree paints first, so records of nested components come before their parent's.
  inner_.paint(window, app);
  if (report_) {
    report_->bounds = bounds;
    record(window, app, std::move(*report_));
    report_.reset();
  }
}

void Component::report(Record r) { report_ = std::make_shared<Record>(std::move(r)); }

// The tab stop flag is set again on every call, so a control can leave and rejoin the tab order
// while keeping the same handle, and with it the focus.
FocusHandle kept_focus(Window& window, const std::string& id, bool tab_stop) {
  struct Slot {
    std::optional<FocusHandle> handle;
  };
  return window.with_element_id(id, [&] {
    Slot& slot = window.element_state<Slot>("kit-focus");
    if (!slot.handle) slot.handle = FocusHandle::create();
    slot.handle->tab_stop(tab_stop);
    return *slot.handle;
  });
}

std::optional<FocusHandle> focus_handle_of(const Window& window, FocusId id) {
  const DispatchTree& tree = window.focus().tree();
  auto node = tree.node_for_focus(id);
  if (!node) return std::nullopt;
  return tree.nodes()[*node].focus;
}

bool owner_binds(const Window& window, App& app, const Keystroke& keystroke,
                 std::string_view context) {
  std::vector<KeyContext> stack = window.focus().context_stack();
  std::size_t depth = 0;  // 1-based, as binding ranks count
  // Searches from the innermost context outwards. With the context second in a stack of three,
  // depth is 2: bindings of rank 2 or 3 count, and one of rank 1 does not.
  for (std::size_t i = stack.size(); i > 0 && depth == 0; --i) {
    if (stack[i - 1].contains(context)) depth = i;
  }
  if (depth == 0) return false;
  for (const KeyBinding* b : app.keymap().bindings_for_input(keystroke, stack)) {
    if (auto rank = b->rank_in(stack); rank && *rank >= depth) return true;
  }
  return false;
}

Bounds drawn_bounds(const Window& window, App& app, std::string_view id) {
  auto r = find(window, app, id);
  return r ? r->bounds : window.bounds();
}

ClickEvent keyboard_click(Bounds bounds) {
  Point centre{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2};
  ClickEvent e;
  e.down.position = centre;
  e.up.position = centre;
  return e;
}

namespace {

// Every window's kit state, by window. Windows live on the UI thread with the application.
struct KitWindows {
  // The shared pointer keeps each state at a fixed address when the map rehashes, so a reference
  // from window_kit survives other windows being added.
  absl::flat_hash_map<const Window*, std::shared_ptr<WindowKit>> windows;
};

}  // namespace

WindowKit& window_kit(const Window& window, App& app) {
  if (!app.has_global<KitWindows>()) app.set_global(KitWindows{});
  auto& map = app.global<KitWindows>().windows;
  auto& slot = map[&window];
  if (!slot) slot = std::make_shared<WindowKit>();
  return *slot;
}

// Entries are keyed by address, so one left behind could be picked up by a later window created at
// the same place.
void forget_window(const Window& window, App& app) {
  if (KitWindows* w = app.try_global<KitWindows>()) w->windows.erase(&window);
}

void record(Window& window, App& app, Record r) {
  WindowKit& kit = window_kit(window, app);
  // Painting frame n happens while the window has drawn n frames.
  std::uint64_t frame = window.frame_count();
  // The first record of a new frame drops those of the previous one.
  if (kit.records_frame != frame) {
    kit.records.clear();
    kit.records_frame = frame;
  }
  kit.records.push_back(std::move(r));
}

std::vector<Record> records(const Window& window, App& app) {
  WindowKit& kit = window_kit(window, app);
  // After painting with a count of 5 the window has drawn 6, so records stamped 5 match. A last
  // frame that recorded nothing leaves an older stamp and yields an empty list. The zero check
  // keeps the unsigned subtraction from wrapping.
  if (window.frame_count() == 0 || kit.records_frame != window.frame_count() - 1) return {};
  return kit.records;
}

std::optional<Record> find(const Window& window, App& app, std::string_view id) {
  std::vector<Record> all = records(window, app);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

}  // namespace ui::kit
