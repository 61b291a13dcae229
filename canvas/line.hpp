#pragma once

// Block geometry from a line the text system shaped and wrapped.

#include "canvas/geometry.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::line {

// A shaped line seen as wrapped-line geometry. Holds the line by shared reference.
class ShapedWrapped final : public geometry::Wrapped {
 public:
  explicit ShapedWrapped(ui::SharedLine line) : line_(std::move(line)) {}

  const ui::SharedLine& line() const { return line_; }

  std::size_t len() const override { return line_->len(); }
  std::vector<std::size_t> wrap_starts() const override { return line_->wrap_starts(); }
  float wrap_width() const override { return line_->wrap_width(); }
  float x_for_index(std::size_t index) const override { return line_->x_for_index(index); }
  ui::IndexHit index_for_position(ui::Point point, float line_height) const override {
    return line_->index_for_position(point, line_height);
  }
  ui::IndexHit closest_index_for_position(ui::Point point, float line_height) const override {
    return line_->closest_index_for_position(point, line_height);
  }

 private:
  ui::SharedLine line_;
};

}  // namespace quenna_canvas::line
