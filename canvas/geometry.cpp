/*
 * Converts between byte offsets and points for a block of text laid out in rows of equal height.
 * Estimate does so by arithmetic on a fixed width per byte, while TextGeometry works over the
 * Wrapped source it is given. TextGeometry::make cuts the row table from that source, so rows,
 * source and line height must be replaced together. Sources measure x along the unwrapped line, so
 * the x of a row's start is added or subtracted to move between line and row.
 */
#include "canvas/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenna_canvas::geometry {

std::size_t saturating_index(float value) {
  if (!(value > 0)) return 0;  // also NaN
  // 2^64 as a float; anything at or above it does not fit.
  constexpr float kLimit = 18446744073709551616.0f;
  // The largest size_t rounds up to 2^64 as a float, hence >=; the next float down is 2^64 - 2^40,
  // which fits.
  if (value >= kLimit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

Estimate Estimate::make(std::size_t len, float wrap_width, float advance) {
  Estimate estimate;
  estimate.bytes = len;
  estimate.advance = advance;
  estimate.wrapped_to = wrap_width;
  const std::size_t per_row =
      wrap_width > 0 && advance > 0 ? saturating_index(std::floor(wrap_width / advance)) : len;
  // Width 65 at 10 a byte gives 6 to a row; width 5 gives 0, raised to 1 so that rows advance.
  estimate.per_row = std::max<std::size_t>(per_row, 1);
  return estimate;
}

std::vector<std::size_t> Estimate::wrap_starts() const {
  std::vector<std::size_t> starts;
  const std::size_t step = std::max<std::size_t>(per_row, 1);
  for (std::size_t s = step; s < bytes; s += step) {
    starts.push_back(s);
    if (bytes - s <= step) break;  // the next start would be past the end (or overflow)
  }
  return starts;
}

float Estimate::x_for_index(std::size_t index) const {
  return advance * static_cast<float>(std::min(index, bytes));
}

ui::IndexHit Estimate::hit(ui::Point point, float line_height, bool closest) const {
  const std::size_t step = std::max<std::size_t>(per_row, 1);
  const std::size_t row = saturating_index(std::floor(std::max(point.y, 0.0f) / line_height));
  // per_row × row may not fit; any row past the last starts at the end.
  const std::size_t row_start = row > bytes / step ? bytes : std::min(bytes, step * row);
  const std::size_t row_end = bytes - row_start <= step ? bytes : row_start + step;
  if (point.x < 0 || advance <= 0) return {row_start, false};
  // With an advance of 10, x = 27 is over byte 2 of the row, but the closest boundary is 3 (2.7 +
  // 0.5 = 3.2).
  const float cells = point.x / advance + (closest ? 0.5f : 0.0f);
  const std::size_t offset = saturating_index(std::floor(cells));
  if (offset < row_end - row_start) return {row_start + offset, true};
  return {row_end, false};
}

ui::IndexHit Estimate::index_for_position(ui::Point point, float line_height) const {
  return hit(point, line_height, false);
}

ui::IndexHit Estimate::closest_index_for_position(ui::Point point, float line_height) const {
  return hit(point, line_height, true);
}

Rows rows(std::size_t len, const std::vector<std::size_t>& wrap_starts) {
  Rows out;
  out.reserve(wrap_starts.size() + 1);
  std::size_t start = 0;
  for (std::size_t s : wrap_starts) {
    out.push_back({start, s});
    start = s;
  }
  out.push_back({start, len});
  return out;
}

TextGeometry TextGeometry::make(SharedWrapped wrapped, float line_height) {
  TextGeometry geometry;
  geometry.rows = geometry::rows(wrapped->len(), wrapped->wrap_starts());
  // Moved after the rows are read from it, since the move leaves `wrapped` null.
  geometry.wrapped = std::move(wrapped);
  geometry.line_height = line_height;
  return geometry;
}

std::size_t TextGeometry::row_of(std::size_t byte) const {
  auto it = std::upper_bound(rows.begin(), rows.end(), byte,
                             [](std::size_t b, const Row& row) { return b < row.start; });
  return it == rows.begin() ? 0 : static_cast<std::size_t>(it - rows.begin()) - 1;
}

ByteAtPoint TextGeometry::byte_at_point(ui::Point point) const {
  if (rows.empty()) return {0, true};
  const std::size_t row =
      std::min(saturating_index(std::floor(point.y / line_height)), rows.size() - 1);
  const ui::Point at{point.x, line_height * static_cast<float>(row)};
  const Wrapped& source = *wrapped;
  const float x = point.x + source.x_for_index(rows[row].start);
  std::size_t b = source.closest_index_for_position(at, line_height).index;
  if (b == source.len()) {
    const ui::IndexHit over = source.index_for_position(at, line_height);
    // If the last glyph spans 90 to 100, a pointer at 94 is left of the middle, 95, and goes back
    // to that glyph's byte; at 97 it stays at the end.
    if (over.found && x < (source.x_for_index(over.index) + source.x_for_index(b)) / 2) {
      b = over.index;
    }
  }
  return {b, !(x < source.x_for_index(b))};
}

std::vector<Rect> TextGeometry::selection_rects(std::size_t start, std::size_t end,
                                                bool to_edge) const {
  if (start >= end || rows.empty()) return {};
  const Wrapped& source = *wrapped;
  const float w = source.wrap_width();
  const float h = line_height;
  const std::size_t r1 = row_of(start);
  const float x1 = source.x_for_index(start) - source.x_for_index(rows[r1].start);
  const float y1 = h * static_cast<float>(r1);
  // The last row starting before `end`: an end on a wrap point belongs to the earlier row.
  std::size_t r2 = row_of(end);
  // With starts 0, 4 and 8, an end of 8 moves from row 2 to row 1. r2 cannot fall below r1, since
  // a row starting at or after `end` starts after `start`.
  if (r2 > 0 && rows[r2].start >= end) --r2;
  const float xe = source.x_for_index(end) - source.x_for_index(rows[r2].start);
  const float y2 = h * static_cast<float>(r2);
  const float e = to_edge ? w : xe;
  if (r1 == r2) return {{x1, y1, e - x1, h}};
  std::vector<Rect> out = {{x1, y1, w - x1, h}};
  // One rectangle covers the rows between: for rows 1 and 4 at height 20 it runs from 40 to 80.
  // Neighbouring rows need none.
  if (y2 > y1 + h) out.push_back({0, y1 + h, w, y2 - (y1 + h)});
  out.push_back({0, y2, e, h});
  return out;
}

}  // namespace quenna_canvas::geometry
