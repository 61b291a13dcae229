#include "app/comments_pane/level.hpp"

#include <algorithm>
#include <utility>

#include "ui/window.hpp"

namespace quenna_app::comments_pane::level {

namespace {

// A card's top sits this far above the line it comments on.
constexpr float kAboveLine = 6;

}  // namespace

std::optional<float> target_of(const quenna_canvas::document::frame::Frame& frame,
                               const quenna_canvas::spans::Rendered& page, std::size_t anchor) {
  if (!frame.painted || frame.page == nullptr || frame.page->blocks.empty()) return std::nullopt;
  const std::size_t byte = page.byte_of(anchor);
  return frame.page->point_of_byte(byte, true).y + frame.page_origin.y;
}

namespace {

// Moves each placed card down to the bottom of the placed card before it when it would start
// above it.
void push_down(std::vector<std::optional<float>>& shifts, std::span<const Natural> naturals,
               std::optional<float> previous_bottom = std::nullopt) {
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    if (!shifts[i]) continue;
    float top = naturals[i].top + *shifts[i];
    if (previous_bottom && *previous_bottom > top) top = *previous_bottom;
    shifts[i] = top - naturals[i].top;
    previous_bottom = top + naturals[i].height;
  }
}

}  // namespace

std::vector<std::optional<float>> placement(std::span<const std::optional<float>> targets,
                                            std::span<const Natural> naturals,
                                            std::optional<std::pair<float, float>> visible) {
  const std::size_t n = std::min(targets.size(), naturals.size());
  std::vector<std::optional<float>> shifts(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (targets[i]) shifts[i] = *targets[i] - kAboveLine - naturals[i].top;
  }
  push_down(shifts, naturals);
  if (!visible) return shifts;

  // From the last card up: one that shows but runs past the bottom ends at the bottom, and
  // each card above ends where the one below it starts. None goes above the top; when the
  // pane is too short for them all, the cards keep clear of each other from the top down.
  const auto [top_edge, bottom_edge] = *visible;
  float limit = bottom_edge;
  bool lifted = false;
  for (std::size_t k = n; k-- > 0;) {
    if (!shifts[k]) continue;
    const float top = naturals[k].top + *shifts[k];
    if (top >= bottom_edge) continue;
    const float bottom = top + naturals[k].height;
    if (bottom <= limit) {
      limit = top;
      continue;
    }
    const float raised = std::min(top, std::max(limit - naturals[k].height, top_edge));
    shifts[k] = raised - naturals[k].top;
    limit = raised;
    lifted = true;
  }
  if (lifted) push_down(shifts, naturals);
  return shifts;
}

Level::Level(ui::Entity<quenna_canvas::document::DocumentView> view, std::vector<Card> children)
    : view_(std::move(view)), children_(std::move(children)) {
  std::erase_if(children_, [](const Card& child) { return !child.card; });
}

ui::LayoutId Level::request_layout(ui::Window& window, ui::App& app) {
  laid_out_.clear();
  laid_out_.reserve(children_.size());
  for (Card& child : children_) laid_out_.push_back(child.card.request_layout(window, app));
  ui::LayoutStyle style;
  style.direction = ui::FlexDirection::Column;
  style.width = ui::Length::full();
  style.height = ui::Length::full();
  return window.layout_engine().request_layout(style, laid_out_);
}

void Level::prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) {
  const quenna_canvas::document::DocumentView& view = view_.read(app);
  const std::size_t n = std::min(children_.size(), laid_out_.size());
  std::vector<std::optional<float>> targets;
  std::vector<Natural> naturals;
  targets.reserve(n);
  naturals.reserve(n);
  {
    // Borrowed only while the targets are read, never while the cards prepaint.
    const auto frame = view.frame.borrow();
    for (std::size_t i = 0; i < n; ++i) {
      targets.push_back(view.rendered ? target_of(*frame, *view.rendered, children_[i].anchor)
                                      : std::nullopt);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ui::Bounds b = children_[i].card.bounds(window);
    naturals.push_back({b.y, b.height});
  }
  const std::vector<std::optional<float>> shifts =
      placement(targets, naturals, std::pair{bounds.y, bounds.y + bounds.height});

  Placed placed;
  placed.children = laid_out_;
  placed.flags.assign(children_.size(), false);
  placed.shifts.assign(children_.size(), 0);
  placed.bounds = bounds;
  window.with_content_mask(ui::ContentMask{bounds}, [&] {
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      if (!shifts[i]) continue;
      placed.flags[i] = true;
      placed.shifts[i] = *shifts[i];
      if (*shifts[i] == 0) {
        children_[i].card.prepaint(window, app);
      } else {
        window.with_element_offset({0, *shifts[i]},
                                   [&] { children_[i].card.prepaint(window, app); });
      }
    }
  });
  placed_ = std::move(placed);
}

void Level::paint(ui::Bounds bounds, ui::Window& window, ui::App& app) {
  if (!placed_) return;
  window.with_content_mask(ui::ContentMask{bounds}, [&] {
    for (std::size_t i = 0; i < placed_->flags.size() && i < children_.size(); ++i) {
      if (!placed_->flags[i]) continue;
      const float shift = placed_->shifts[i];
      if (shift == 0) {
        children_[i].card.paint(window, app);
      } else {
        window.with_element_offset({0, shift}, [&] { children_[i].card.paint(window, app); });
      }
    }
  });
}

}  // namespace quenna_app::comments_pane::level
