#pragma once

// The geometry of one block of text: its visual rows, where a byte lies, which byte lies under
// a point and which rectangles cover a byte range. Positions are logical pixels from the
// block's top-left corner; indexes are UTF-8 byte offsets into the block's text.

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::geometry {

// Wrapped-line geometry: a shaped line once the block is shaped, an Estimate before. Immutable
// once built and shared between the layout cache and the geometries built on it.
class Wrapped {
 public:
  virtual ~Wrapped() = default;
  // Bytes of the block's text.
  virtual std::size_t len() const = 0;
  // Byte offset of each visual row after the first, ascending; empty for one row.
  virtual std::vector<std::size_t> wrap_starts() const = 0;
  // The width the text was wrapped to.
  virtual float wrap_width() const = 0;
  // The x of byte `index` in the unwrapped line (the whole block as one row).
  virtual float x_for_index(std::size_t index) const = 0;
  // The byte under `point` (found), else the nearest row boundary (not found).
  virtual ui::IndexHit index_for_position(ui::Point point, float line_height) const = 0;
  // The character boundary closest to `point`, marked found as above.
  virtual ui::IndexHit closest_index_for_position(ui::Point point, float line_height) const = 0;
};

using SharedWrapped = std::shared_ptr<const Wrapped>;

// Fixed-advance geometry for a block not shaped yet: `per_row` bytes to a row, `advance`
// pixels to a byte. Every query is constant time bar wrap_starts.
struct Estimate final : Wrapped {
  std::size_t bytes = 0;    // the block's length in bytes
  std::size_t per_row = 1;  // bytes per visual row, at least 1
  float advance = 0;        // width of one byte
  float wrapped_to = 0;     // the width the estimate was made for

  // The estimate of a block of `len` bytes wrapped at `wrap_width` with `advance` per byte:
  // as many bytes to a row as fit, or the whole block on one row when either is not positive.
  static Estimate make(std::size_t len, float wrap_width, float advance);

  std::size_t len() const override { return bytes; }
  std::vector<std::size_t> wrap_starts() const override;
  float wrap_width() const override { return wrapped_to; }
  float x_for_index(std::size_t index) const override;
  ui::IndexHit index_for_position(ui::Point point, float line_height) const override;
  ui::IndexHit closest_index_for_position(ui::Point point, float line_height) const override;

 private:
  ui::IndexHit hit(ui::Point point, float line_height, bool closest) const;
};

// A visual row: bytes [start, end) of the block.
struct Row {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Row&, const Row&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A block's rows. Held inline up to a long paragraph's count: the page's column is stacked
// anew after every edit, copying every block's geometry, and a list on the heap for each
// block made that copy most of the stacking.
using Rows = absl::InlinedVector<Row, 8>;

// The rows of a text of `len` bytes wrapped at `wrap_starts` (ascending): never empty, row 0
// starts at 0 and the last ends at `len`.
Rows rows(std::size_t len, const std::vector<std::size_t>& wrap_starts);

// Saturating float-to-index conversion: NaN and negatives give 0, values past the range the
// largest index. A plain cast of either is undefined.
std::size_t saturating_index(float value);

struct ByteAtPoint {
  std::size_t byte = 0;
  bool at_or_after = false;  // the point lies at or right of the byte's position
  friend bool operator==(const ByteAtPoint&, const ByteAtPoint&) = default;
};

// The geometry of one block: its rows over a shared source.
struct TextGeometry {
  Rows rows;
  SharedWrapped wrapped;
  float line_height = 0;
  bool estimated = false;  // set by the layout pass when `wrapped` is an Estimate

  static TextGeometry make(SharedWrapped wrapped, float line_height);

  // The byte for a pointer at `point`, kept on the last glyph when the point is nearer that
  // glyph's left edge than the end of the text.
  ByteAtPoint byte_at_point(ui::Point point) const;
  // Rectangles covering bytes [start, end), top to bottom; the last reaches the wrap width
  // when `to_edge`. An end on a wrap point stays on the earlier row.
  std::vector<Rect> selection_rects(std::size_t start, std::size_t end, bool to_edge) const;
  // The index of the last row whose start is <= `byte` (0 when none).
  std::size_t row_of(std::size_t byte) const;
};

}  // namespace quenna_canvas::geometry
