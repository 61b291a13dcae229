#pragma once

// Overlays: an anchored positioner that keeps a box inside the window, and the popover, a
// trigger with a box that opens under it (by a click, or Enter or Space on the trigger). A press
// outside an open popover, or Escape inside it, closes it and tells the owner; Escape gives the
// keyboard back to what held it before.

#include <functional>
#include <optional>
#include <string>

#include "ui/element.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

// Where a box of `size` goes: below `anchor` (left edges aligned), `gap` pixels apart, or above
// it when it does not fit below but fits above; then moved inside `viewport` with a margin of
// `margin` pixels where it can be.
Point anchored_position(Bounds anchor, Size size, Size viewport, float gap = 4, float margin = 8);

// Draws its child at `anchored_position` of an anchor (in window coordinates), or where the
// layout put it but moved inside the window when no anchor is given. The child should be
// absolutely positioned so that it takes no room where it is laid out.
class Anchored : public Element {
 public:
  explicit Anchored(AnyElement child, std::optional<Bounds> anchor = std::nullopt)
      : child_(std::move(child)), anchor_(anchor) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  AnyElement child_;
  std::optional<Bounds> anchor_;
  Point offset_;
};

// An anchored child drawn above the rest of the frame.
AnyElement overlay(AnyElement child, std::optional<Bounds> anchor = std::nullopt,
                   int priority = 50);

// The raised surface of popovers and menus: background, border, corners and shadow.
Div surface(App& app);

// Calls `on_outside` when the left or right button is pressed outside the box it is drawn in
// (put it as an absolutely placed child filling the box).
AnyElement press_outside_listener(std::function<void(Window&, App&)> on_outside);

class Popover : public Component {
 public:
  explicit Popover(std::string id) : id_(std::move(id)) {}
  Popover trigger(AnyElement trigger) &&;
  Popover content(std::function<AnyElement(Window&, App&)> content) &&;
  // Open exactly when `open` (the owner keeps the state); without it the popover keeps its own
  // open state under its id and a press on the trigger toggles it.
  Popover open(bool open) &&;
  // Runs when the popover closes itself (a press outside, Escape).
  Popover on_close(std::function<void(Window&, App&)> f) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  AnyElement trigger_;
  std::function<AnyElement(Window&, App&)> content_;
  std::optional<bool> open_;
  std::function<void(Window&, App&)> on_close_;
};

}  // namespace ui::kit
