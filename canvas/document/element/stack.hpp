#pragma once

// The stack of takes beside the page: every row shaped in full and placed one under another,
// the first level with the page row where the stacked choice point begins.

#include <cstddef>
#include <optional>

#include "canvas/blocks.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/shaping.hpp"
#include "canvas/typography.hpp"

namespace quenna_canvas::document::element::stack {

// One row's place in the second column: its top, the top of its text and its height. A row
// is its separator (none on the first row, 1 on the others), a 24-high label band with 8 above
// it, its text, and 12 below.
struct RowPlace {
  float top = 0;
  float text_top = 0;
  float height = 0;
  friend bool operator==(const RowPlace&, const RowPlace&) = default;
};

// Row `index` placed at `top` with text `column_height` high.
RowPlace place_row(std::size_t index, float top, float column_height);

// The first row's top: 8 + 24 above the page row holding byte `extent_start` (bias after), so
// that the row's text is level with it; -32 when the page does not show the extent or has no
// blocks.
float first_row_top(const blocks::Column& page, std::optional<std::size_t> extent_start);

// Shapes every block of every prepared stack row at the column width, stacks each row and
// places the rows from first_row_top down into `state.shaped.rows`. Answers the bottom of the
// last row, or 0 without rows.
float stack_rows(prepared::Prepared& state, std::optional<std::size_t> extent_start,
                 const typography::Typography& typography, prepared::ShapeCache& cache,
                 shaping::Shaper& shaper);

}  // namespace quenna_canvas::document::element::stack
