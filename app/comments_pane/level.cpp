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

std::vector<std::optional<float>> placement(std::span<const std::optional<float>> targets,
                                            std::span<const Natural> naturals) {
  const std::size_t n = std::min(targets.size(), naturals.size());
  std::vector<std::optional<float>> shifts(n);
  std::optional<float> previous_bottom;
  for (std::size_t i = 0; i < n; ++i) {
    if (!targets[i]) continue;
    float wanted = *targets[i] - kAboveLine;
    if (previous_bottom && *previous_bottom > wanted) wanted = *previous_bottom;
    shifts[i] = wanted - naturals[i].top;
    previous_bottom = wanted + naturals[i].height;
  }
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
  const std::vector<std::optional<float>> shifts = placement(targets, naturals);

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
