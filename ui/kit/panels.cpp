/*
 * Lays out panels in a row or column with draggable handles between them. Sized panels get a fixed
 * length taken from the kept state, and flexible ones share what is left. Invisible canvases
 * record the real bounds during layout; drags use the group's bounds to limit a size, then store
 * it in the shared state and ask for a new frame. After each render a deferred step compares the
 * laid-out sizes with the state and publishes them if they differ.
 */
#include "ui/kit/panels.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "fmt/format.h"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// Empty for a panel that was never resized or lies past the end, which makes the caller fall back
// to the initial size.
std::optional<float> ResizableState::kept(std::size_t panel) const {
  return panel < kept_.size() ? kept_[panel] : std::nullopt;
}

// Grows the list on demand: keeping panel 2 in an empty state leaves 0 and 1 empty, so they still
// use their initial sizes.
void ResizableState::keep(std::size_t panel, float size) {
  if (kept_.size() <= panel) kept_.resize(panel + 1);
  kept_[panel] = size;
}

Panel sized_panel(AnyElement content, float size, float min_size, std::optional<float> max_size) {
  return Panel{std::move(content), size, min_size, max_size};
}

// The missing initial size is what marks a panel as flexible throughout the layout.
Panel flexible_panel(AnyElement content, float min_size) {
  return Panel{std::move(content), std::nullopt, min_size, std::nullopt};
}

// Limits a dragged size to the room left by the others. With total 800, others' minimums 200 and
// fixed sizes 150, the room is 450: a wanted 500 becomes 450, or 400 if the panel's maximum is
// 400.
float clamp_panel_size(float wanted, const Panel& panel, float others_min, float others_fixed,
                       float total) {
  float room = total - others_min - others_fixed;
  float size = std::min(wanted, room);
  if (panel.max_size) size = std::min(size, *panel.max_size);
  // Applied last, so the minimum wins over both the maximum and the room: with room 80 and minimum
  // 100 the result is 100.
  return std::max(size, panel.min_size);
}

// A panel's position in the call order is its index for the kept sizes, so inserting or removing
// one shifts which size the later panels get.
PanelGroup PanelGroup::child(Panel panel) && {
  panels_.push_back(std::move(panel));
  return std::move(*this);
}

PanelGroup PanelGroup::on_resize(std::function<void(const ResizableState&, Window&, App&)> f) && {
  on_resize_ = std::move(f);
  return std::move(*this);
}

AnyElement PanelGroup::render(Window& window, App& app) {
  const Theme& t = theme(app);
  bool horizontal = axis_ == Axis::Horizontal;
  Entity<ResizableState> state = state_;
  const ResizableState& s = state.read(app);
  std::size_t n = panels_.size();

  // Sizes in force: kept sizes of sized panels, clamped to their ranges.
  struct Shape {
    std::vector<bool> flexible;
    std::vector<float> min;
    std::vector<std::optional<float>> max;
    std::vector<float> fixed;  // sized panels' sizes (0 for flexible ones)
  };
  // Shared with the drag handlers, which update it in place, so several moves between two frames
  // build on each other.
  auto shape = std::make_shared<Shape>();
  for (std::size_t i = 0; i < n; ++i) {
    const Panel& p = panels_[i];
    shape->flexible.push_back(!p.initial_size);
    shape->min.push_back(p.min_size);
    shape->max.push_back(p.max_size);
    float size = 0;
    if (p.initial_size) {
      // A kept size is clamped again on every render, because the panel's limits may have changed
      // since it was stored.
      size = s.kept(i).value_or(*p.initial_size);
      if (p.max_size) size = std::min(size, *p.max_size);
      size = std::max(size, p.min_size);
    }
    shape->fixed.push_back(size);
  }
  // Laid-out bounds of the panels, for the sizes the state reports and for drags.
  auto laid = std::make_shared<std::vector<Bounds>>(n);
  auto group_bounds = std::make_shared<Bounds>();
  auto on_resize =
      std::make_shared<std::function<void(const ResizableState&, Window&, App&)>>(on_resize_);

  Div root = div().id(id_).size_full().min_w(Length::px(0)).min_h(Length::px(0));
  if (horizontal) {
    std::move(root).flex_row();
  } else {
    std::move(root).flex_col();
  }
  // Absolute with zero insets, the canvas covers the whole group and records its bounds without
  // taking space among the panels.
  std::move(root).child(
      Canvas([group_bounds](Bounds b, Window&, App&) { *group_bounds = b; },
             [](Bounds, Window&, App&) {})
          .layout([] {
            LayoutStyle ls;
            ls.position = Position::Absolute;
            ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
            return ls;
          }()));
  std::move(root).relative();

  for (std::size_t i = 0; i < n; ++i) {
    Panel& p = panels_[i];
    Div panel = div()
                    .id(fmt::format("panel-{}", i))
                    .relative()
                    .overflow_hidden()
                    .min_w(Length::px(0))
                    .min_h(Length::px(0));
    if (shape->flexible[i]) {
      std::move(panel).flex_1();
      if (horizontal) {
        // Replaces the zero minimum set above, so the layout itself holds a flexible panel to its
        // minimum when the window shrinks.
        std::move(panel).min_w(Length::px(p.min_size));
      } else {
        std::move(panel).min_h(Length::px(p.min_size));
      }
    } else {
      // Neither grows nor shrinks, so the panel's length stays the one computed above.
      std::move(panel).flex_none();
      if (horizontal) {
        std::move(panel).w(Length::px(shape->fixed[i]));
      } else {
        std::move(panel).h(Length::px(shape->fixed[i]));
      }
    }
    if (horizontal) {
      std::move(panel).h(Length::full());
    } else {
      std::move(panel).w(Length::full());
    }
    std::move(panel)
        .child(std::move(p.content))
        .child(Canvas([laid, i](Bounds b, Window&, App&) { (*laid)[i] = b; },
                      [](Bounds, Window&, App&) {})
                   .layout([] {
                     LayoutStyle ls;
                     ls.position = Position::Absolute;
                     ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
                     return ls;
                   }()));
    std::move(root).child(std::move(panel));
    // No handle follows the last panel, so n panels have n - 1 handles.
    if (i + 1 == n) break;

    // The handle between panel i and i + 1 resizes the sized one of the two (the later one
    // when both are sized).
    std::size_t target = !shape->flexible[i + 1] ? i + 1 : i;
    // In a row with a sized panel on the left, moving right enlarges it; with the sized panel on
    // the right, the same move shrinks it.
    bool grows_with_pointer = target == i;
    // Holds the pointer coordinate the next move is measured from, empty when no drag is on. It
    // lives in element state because each move causes a new render, which would lose a local
    // value.
    auto drag = window.with_element_id(id_, [&] {
      auto& slot =
          window.element_state<std::shared_ptr<std::optional<float>>>(fmt::format("drag-{}", i));
      if (!slot) slot = std::make_shared<std::optional<float>>();
      return slot;
    });
    Div line = div().bg(t.colors.border);
    if (horizontal) {
      std::move(line).w(Length::px(kHandleThickness)).h(Length::full());
    } else {
      std::move(line).h(Length::px(kHandleThickness)).w(Length::full());
    }
    // Positioned absolutely, so the area that takes the pointer can differ from the drawn line
    // without pushing the panels apart.
    Div grab = div()
                   .id(fmt::format("handle-{}", i))
                   .absolute()
                   .cursor(horizontal ? CursorStyle::ResizeLeftRight : CursorStyle::ResizeUpDown);
    if (horizontal) {
      std::move(grab)
          .top(Length::px(0))
          .bottom(Length::px(0))
          .left(Length::px(-kHandleGrab / 2))
          .w(Length::px(kHandleGrab));
    } else {
      std::move(grab)
          .left(Length::px(0))
          .right(Length::px(0))
          .top(Length::px(-kHandleGrab / 2))
          .h(Length::px(kHandleGrab));
    }
    // The release is handled inside and outside the area, since the pointer may have left the
    // handle by then.
    std::move(grab)
        .on_mouse_down(MouseButton::Left,
                       [drag, horizontal](const MouseDownEvent& e, Window&, App&) {
                         *drag = horizontal ? e.position.x : e.position.y;
                       })
        .on_mouse_up_out(MouseButton::Left,
                         [drag](const MouseUpEvent&, Window&, App&) { drag->reset(); })
        .on_mouse_up(MouseButton::Left,
                     [drag](const MouseUpEvent&, Window&, App&) { drag->reset(); });
    std::move(root).child(
        div()
            .relative()
            .flex_none()
            .child(std::move(line))
            .child(std::move(grab))
            .on_mouse_move([=](const MouseMoveEvent& e, Window& w, App& a) {
              // The button is checked as well, so a remembered start alone does not resize when
              // the pointer moves without it pressed.
              if (!*drag || e.pressed_button != MouseButton::Left) return;
              float at = horizontal ? e.position.x : e.position.y;
              float delta = at - **drag;
              if (delta == 0) return;
              float total = horizontal ? group_bounds->width : group_bounds->height;
              // Handles take space too: three panels share the group's length less two
              // thicknesses. A handle exists only with two or more panels, so n - 1 cannot wrap.
              total -= kHandleThickness * static_cast<float>(n - 1);
              float others_min = 0, others_fixed = 0;
              for (std::size_t j = 0; j < n; ++j) {
                // Flexible panels count with their minimum because they can give way down to it;
                // other sized panels count in full because this drag does not change them.
                if (j == target) continue;
                if (shape->flexible[j]) {
                  others_min += shape->min[j];
                } else {
                  others_fixed += shape->fixed[j];
                }
              }
              Panel limits{AnyElement(), shape->fixed[target], shape->min[target],
                           shape->max[target]};
              float wanted = shape->fixed[target] + (grows_with_pointer ? delta : -delta);
              float size = clamp_panel_size(wanted, limits, others_min, others_fixed, total);
              // The start advances only by what was applied. At size 200 with maximum 220, a move
              // from 300 to 350 applies 20 and sets the start to 320; coming back, the panel
              // shrinks only once the pointer passes 320, so the handle stays with it.
              float applied = size - shape->fixed[target];
              **drag += grows_with_pointer ? applied : -applied;
              shape->fixed[target] = size;
              // Stores the size for later renders and publishes the expected lengths at once,
              // before the next layout confirms them.
              state.update(a, [&](ResizableState& st, Context<ResizableState>& cx) {
                st.keep(target, size);
                std::vector<float> sizes;
                for (std::size_t j = 0; j < laid->size(); ++j) {
                  Bounds b = (*laid)[j];
                  sizes.push_back(horizontal ? b.width : b.height);
                }
                if (target < sizes.size()) {
                  // Measured against the last layout, not the last move: laid out as 200 and 600,
                  // a new size of 220 gives 220 and 580.
                  float moved = size - sizes[target];
                  sizes[target] = size;
                  // The flexible neighbour gives or takes what the sized panel took.
                  std::size_t other = target == i ? i + 1 : i;
                  if (other < sizes.size() && shape->flexible[other]) sizes[other] -= moved;
                }
                st.set_sizes(std::move(sizes));
                cx.notify();
              });
              w.refresh();
              // Runs after the update, so the callback reads the new sizes.
              if (*on_resize) (*on_resize)(state.read(a), w, a);
            }));
  }
  // Report the laid-out sizes once the frame is drawn; a change asks for another frame so that
  // the record shows them too, and tells the group's observers.
  window.defer([state, laid, horizontal](Window& w, App& a) {
    std::vector<float> sizes;
    for (const Bounds& b : *laid) sizes.push_back(horizontal ? b.width : b.height);
    // Without this check every frame would ask for another one, endlessly.
    if (sizes == state.read(a).sizes()) return;
    // Observers hear a new layout too (a resized window), not only drags.
    state.update(a, [&](ResizableState& st, Context<ResizableState>& cx) {
      st.set_sizes(std::move(sizes));
      cx.notify();
    });
    w.refresh();
  });
  Record r;
  r.id = id_;
  r.kind = "panels";
  std::string sizes;
  // These are the sizes known to the state during this render, written like "200 600"; a newer
  // layout shows up in the frame requested by the deferred step.
  for (float f : s.sizes()) sizes += (sizes.empty() ? "" : " ") + fmt::format("{}", f);
  r.value = sizes;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
