/*
 * Answers which column, and which byte of its text, lies under a point in the window, reading a
 * prepared frame without changing it. `column_under` picks the column and turns the window point
 * into one relative to that column's origin; `byte_in_column` takes that relative point, picks a
 * block by vertical distance and asks its geometry for the byte. `point_in_edited_column` chains
 * the two and rejects points over a column other than the edited one.
 */
#include "canvas/document/frame.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quenna_canvas::document::frame {

namespace {

// Coordinates compare by the total order of floats, so a NaN from a bad pointer event still
// lands somewhere definite instead of failing every comparison.
bool at_or_right(float x, float edge) { return std::strong_order(x, edge) >= 0; }

bool strictly_less(float a, float b) { return std::strong_order(a, b) < 0; }


// A single shared empty column serves default frames, so `Frame::page` can be dereferenced before
// the first prepaint without a null check.
const SharedColumn& empty_column() {
  static const SharedColumn empty = std::make_shared<const blocks::Column>();
  return empty;
}

}  // namespace

// With top 10 and height 20, y = 4 gives 6, y = 35 gives 5 and y = 15 gives 0, because neither
// difference exceeds the starting zero.
float distance_in_y(float top, float height, float y) {
  float best = 0;
  if (strictly_less(best, top - y)) best = top - y;
  if (strictly_less(best, y - (top + height))) best = y - (top + height);
  return best;
}

Frame::Frame() : page(empty_column()) {}

ColumnHit column_under(const Frame& frame, float x, float y) {
  // A stack without rows falls through to the comparison and then the page, so `nearest` below is
  // set whenever it is dereferenced.
  if (frame.stack.has_value() && !frame.stack->rows.empty() &&
      at_or_right(x, frame.stack->divider.x)) {
    const StackRowFrame* nearest = nullptr;
    float nearest_distance = 0;
    for (const StackRowFrame& row : frame.stack->rows) {
      const float distance = distance_in_y(row.rect.y, row.rect.height, y);
      // The strict comparison keeps the earlier row when two are equally far, as on a shared edge.
      if (nearest == nullptr || strictly_less(distance, nearest_distance)) {
        nearest = &row;
        nearest_distance = distance;
      }
    }
    return ColumnHit{ColumnId::row(nearest->take), nearest->column,
                     ui::Point{x - nearest->origin.x, y - nearest->origin.y}};
  }
  if (frame.comparison.has_value() && at_or_right(x, frame.comparison->divider.x)) {
    const ComparisonFrame& comparison = *frame.comparison;
    return ColumnHit{ColumnId::comparison(), comparison.column,
                     ui::Point{x - comparison.origin.x, y - comparison.origin.y}};
  }
  return ColumnHit{ColumnId::page(), frame.page,
                   ui::Point{x - frame.page_origin.x, y - frame.page_origin.y}};
}

std::optional<ByteHit> byte_in_column(const blocks::Column& column, ui::Point point) {
  if (column.blocks.empty()) return std::nullopt;
  std::size_t best = 0;
  float best_distance = 0;
  for (std::size_t i = 0; i < column.blocks.size(); ++i) {
    const blocks::PlacedBlock& block = column.blocks[i];
    // The floor only levels the columns; the text ends with its last row.
    const std::size_t rows = std::max<std::size_t>(block.geometry.rows.size(), 1);
    const float height = block.geometry.line_height * static_cast<float>(rows);
    const float distance = distance_in_y(block.top, height, point.y);
    if (i == 0 || strictly_less(distance, best_distance)) {
      best = i;
      best_distance = distance;
    }
  }
  const blocks::PlacedBlock& block = column.blocks[best];
  const geometry::ByteAtPoint hit =
      block.geometry.byte_at_point(ui::Point{point.x, point.y - block.top});
  // The geometry counts bytes from the block's own start; adding `block.start` makes the offset
  // one into the column's text.
  return ByteHit{block.start + hit.byte, hit.at_or_after};
}

std::optional<ByteHit> point_in_edited_column(const ColumnId& edited, const Frame& frame, float x,
                                              float y) {
  const ColumnHit hit = column_under(frame, x, y);
  if (hit.column.kind != edited.kind) return std::nullopt;
  // Stack rows share one kind, so the take must match as well; for the page and the comparison the
  // kind alone decides.
  if (edited.kind == ColumnKind::StackRow && hit.column.take != edited.take) return std::nullopt;
  if (hit.blocks == nullptr) return std::nullopt;
  return byte_in_column(*hit.blocks, hit.point);
}

}  // namespace quenna_canvas::document::frame
