#pragma once

// What every kit component shares: the element base that builds a component's element tree
// when the frame asks for its layout, and the per-window record of what the components drew
// (their ids, kinds, labels and states), which tests and the scripted run read back after a
// frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/keystroke.hpp"

namespace ui::kit {

// What a component reported of itself in one frame.
struct Record {
  std::string id;    // the element id
  std::string kind;  // "button", "switch", "checkbox", "radio", "select", "list", "input", ...
  std::string label;
  std::optional<std::string> value;  // the chosen item, the text, the progress
  std::optional<std::string> accessible_name;
  std::optional<std::string> tooltip;
  bool selected = false;  // on, checked, chosen, open
  bool disabled = false;
  bool focused = false;
  Bounds bounds;
};

// A component: an element that renders itself into other elements once per frame, when its
// layout is requested. The element tree it renders carries the ids.
class Component : public Element {
 public:
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 protected:
  virtual AnyElement render(Window& window, App& app) = 0;
  // Set by `render`: the record painted with the component's bounds.
  void report(Record record);

 private:
  AnyElement inner_;
  std::shared_ptr<Record> report_;
};

// The focus handle kept for the element `id` (under the id path in force), made on first use;
// a tab stop unless `tab_stop` is false.
FocusHandle kept_focus(Window& window, const std::string& id, bool tab_stop = true);

// The focus handle `id` as the last drawn frame knows it; none when no element tracked it.
std::optional<FocusHandle> focus_handle_of(const Window& window, FocusId id);

// Whether the app binds `keystroke` in the key context `context` (or deeper) on the keyboard's
// path: a component that declares the owner's context leaves such keys to the owner's bindings.
bool owner_binds(const Window& window, App& app, const Keystroke& keystroke,
                 std::string_view context);

// A click made by the keyboard (Enter or Space on a focused control), at the centre of
// `bounds`.
ClickEvent keyboard_click(Bounds bounds);
// Where the component `id` was drawn in the last frame (the window's bounds when it was not),
// so that a click made by the keyboard lands on the control, as a pointer's would.
Bounds drawn_bounds(const Window& window, App& app, std::string_view id);

// Adds a record for the frame being drawn (called while painting).
void record(Window& window, App& app, Record record);
// The records of the last drawn frame, in paint order.
std::vector<Record> records(const Window& window, App& app);
// The record of the last drawn frame with element id `id` (the last one painted).
std::optional<Record> find(const Window& window, App& app, std::string_view id);

// State the kit keeps for one window: open dialogs and the frames' records.
struct WindowKit;
// The kit's state for `window`, made on first use.
WindowKit& window_kit(const Window& window, App& app);
// Forgets the kit's state of a window that is going away.
void forget_window(const Window& window, App& app);

}  // namespace ui::kit
