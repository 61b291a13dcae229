/*
 * Collects drawing commands and style settings in a builder, then copies them into a `Path` when
 * `stroke` or `fill` is called. The builder keeps its state afterwards, so one outline can give
 * both a filled and a stroked path. It also manages Cairo's count of font references, so that each
 * non-null `FontRef` owns exactly one.
 */
#include "ui/scene.hpp"

#include <cairo.h>

#include <utility>

namespace ui {

PathBuilder& PathBuilder::move_to(Point p) {
  commands_.push_back({PathCommand::Kind::MoveTo, p, {}, {}});
  return *this;
}

PathBuilder& PathBuilder::line_to(Point p) {
  commands_.push_back({PathCommand::Kind::LineTo, p, {}, {}});
  return *this;
}

PathBuilder& PathBuilder::curve_to(Point control1, Point control2, Point to) {
  commands_.push_back({PathCommand::Kind::CurveTo, to, control1, control2});
  return *this;
}

PathBuilder& PathBuilder::close() {
  commands_.push_back({PathCommand::Kind::Close, {}, {}, {}});
  return *this;
}

PathBuilder& PathBuilder::dash(std::vector<float> pattern, float offset) {
  style_.dash = std::move(pattern);
  style_.dash_offset = offset;
  return *this;
}

PathBuilder& PathBuilder::miter_limit(float limit) {
  style_.miter_limit = limit;
  return *this;
}

PathBuilder& PathBuilder::tolerance(float tolerance) {
  tolerance_ = tolerance;
  return *this;
}

PathBuilder& PathBuilder::caps(LineCap cap) {
  style_.cap = cap;
  return *this;
}

PathBuilder& PathBuilder::joins(LineJoin join) {
  style_.join = join;
  return *this;
}

// `width` replaces the default of 1 in the copied style only. The mask stays at its near-unbounded
// default, so a caller that clips must set it on the result.
Path PathBuilder::stroke(float width, Hsla color) const {
  Path path;
  path.commands = commands_;
  path.color = color;
  path.stroke = style_;
  path.stroke->width = width;
  path.tolerance = tolerance_;
  return path;
}

// Leaving `stroke` empty is what marks the path as filled; dashes, caps and joins set on the
// builder are dropped.
Path PathBuilder::fill(Hsla color) const {
  Path path;
  path.commands = commands_;
  path.color = color;
  path.tolerance = tolerance_;
  return path;
}

FontRef::FontRef(cairo_scaled_font_t* font) : font_(font) {
  if (font_ != nullptr) cairo_scaled_font_reference(font_);
}

FontRef::FontRef(const FontRef& other) : FontRef(other.font_) {}

FontRef& FontRef::operator=(const FontRef& other) {
  if (this != &other) {
    // The copy takes its reference before the old one is given up; after the swap, its destructor
    // releases the old font.
    FontRef copy(other);
    std::swap(font_, copy.font_);
  }
  return *this;
}

FontRef::~FontRef() {
  if (font_ != nullptr) cairo_scaled_font_destroy(font_);
}

}  // namespace ui
