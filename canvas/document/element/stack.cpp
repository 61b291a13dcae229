/*
 * Shapes the stacked takes and lays them out as one running column. `stack_rows` gets its starting
 * height from `first_row_top`, shapes each row's blocks through the shared cache, then lets
 * `place_row` turn the stacked text height into a place, whose height pushes the next row down.
 * The page's column must already be stacked in `state.shaped`, because the first row is levelled
 * against it.
 */
#include "canvas/document/element/stack.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "canvas/line.hpp"

namespace quenna_canvas::document::element::stack {

namespace {
constexpr float kLabelGap = 8;  // above the label band
constexpr float kLabelHeight = 24;
constexpr float kRowFoot = 12;  // below the row's text
}  // namespace

// With a column 50 high, row 0 at top 100 has its text at 132 and is 94 high; row 1 then starts at
// 194, with its text at 227 and a height of 95.
RowPlace place_row(std::size_t index, float top, float column_height) {
  const float separator = index == 0 ? 0 : 1;
  return {top, top + separator + kLabelGap + kLabelHeight,
          separator + kLabelGap + kLabelHeight + column_height + kRowFoot};
}

float first_row_top(const blocks::Column& page, std::optional<std::size_t> extent_start) {
  if (!extent_start || page.blocks.empty()) return -(kLabelGap + kLabelHeight);
  return page.point_of_byte(*extent_start, true).y - kLabelGap - kLabelHeight;
}

float stack_rows(prepared::Prepared& state, std::optional<std::size_t> extent_start,
                 const typography::Typography& typography, prepared::ShapeCache& cache,
                 shaping::Shaper& shaper) {
  // Cleared before the early return, so that an earlier stack's rows do not stay behind when no
  // row is prepared.
  state.shaped.rows.clear();
  if (state.row_shapes.empty()) return 0;
  float t = first_row_top(*state.shaped.page.column, extent_start);
  const float width = state.column_width;
  std::vector<prepared::ShapedRow> rows;
  rows.reserve(state.row_shapes.size());
  for (std::size_t j = 0; j < state.row_shapes.size(); ++j) {
    const shaping::ToShape& shape = *state.row_shapes[j];
    prepared::ShapedRow row;
    std::vector<geometry::TextGeometry> geometries;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      shaping::ToShape::Keyed keyed = shape.keyed(i, typography, width);
      // Copied out first, because `keyed` is moved into the shaping call.
      const shaping::ShapeKey key = keyed.key;
      ui::SharedLine line = shape.shape(i, std::move(keyed), cache, shaper, width);
      geometries.push_back(geometry::TextGeometry::make(
          std::make_shared<const line::ShapedWrapped>(line), shape.face(i).line_height));
      row.keys.push_back(key);
      row.lines.push_back(std::move(line));
    }
    auto column = std::make_shared<const blocks::Column>(
        blocks::Column::stack(shape.rendered->blocks, std::move(geometries), blocks::Floors{}));
    const RowPlace place = place_row(j, t, column->height);
    row.column = std::move(column);
    row.inks = shape.inks;
    row.top = place.top;
    row.text_top = place.text_top;
    row.height = place.height;
    t += place.height;
    rows.push_back(std::move(row));
  }
  state.shaped.rows = std::move(rows);
  return t;
}

}  // namespace quenna_canvas::document::element::stack
