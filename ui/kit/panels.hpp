#pragma once

// Resizable panel groups: panels side by side (horizontal) or stacked (vertical) with a drag
// handle between neighbours. A panel either has a size (its initial size, then what the writer
// dragged it to) kept within its range, or is flexible and takes the room left, never below its
// minimum. The sizes live in a `ResizableState` entity the owner keeps, so that a panel keeps
// its size while it is hidden and shown again; the group reports each drag to its owner.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

enum class Axis { Horizontal, Vertical };

// The sizes of a group's panels, in pixels, in panel order (as last laid out or dragged).
class ResizableState {
 public:
  const std::vector<float>& sizes() const { return sizes_; }
  // Sizes kept for sized panels (by index), which survive frames and hidden panels.
  std::optional<float> kept(std::size_t panel) const;
  void keep(std::size_t panel, float size);
  void set_sizes(std::vector<float> sizes) { sizes_ = std::move(sizes); }

 private:
  std::vector<float> sizes_;
  std::vector<std::optional<float>> kept_;
};

struct Panel {
  AnyElement content;
  std::optional<float> initial_size;  // none: flexible
  float min_size = 0;
  std::optional<float> max_size;
};

// A panel with an initial size (`size`) and a range.
Panel sized_panel(AnyElement content, float size, float min_size,
                  std::optional<float> max_size = std::nullopt);
// A flexible panel with a minimum.
Panel flexible_panel(AnyElement content, float min_size = 0);

// Clamps a dragged size of a sized panel: within its range, and leaving the flexible panels
// at least their minimums in `total` pixels.
float clamp_panel_size(float wanted, const Panel& panel, float others_min, float others_fixed,
                       float total);

class PanelGroup : public Component {
 public:
  PanelGroup(std::string id, Axis axis, Entity<ResizableState> state)
      : id_(std::move(id)), axis_(axis), state_(std::move(state)) {}
  PanelGroup child(Panel panel) &&;
  // Runs after every drag, with the state holding the new sizes.
  PanelGroup on_resize(std::function<void(const ResizableState&, Window&, App&)> f) &&;

  static constexpr float kHandleThickness = 1;
  static constexpr float kHandleGrab = 6;  // the pointer's target around the handle line

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  Axis axis_;
  Entity<ResizableState> state_;
  std::vector<Panel> panels_;
  std::function<void(const ResizableState&, Window&, App&)> on_resize_;
};

}  // namespace ui::kit
