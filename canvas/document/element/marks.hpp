#pragma once

// The page geometry the prepaint pass, the paint pass and the pointer handlers share: the row
// pieces of spelling marks, the gutter rules beside a compared choice point, and the variant
// span under a window point. Rectangles are window coordinates unless said otherwise; byte
// offsets are UTF-8 offsets into the column's rendered text.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "canvas/spelling.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document::element::marks {

using geometry::Rect;
using spelling::ByteRange;

// The blocks of `blocks` (ascending, disjoint) that bytes [lo, hi) touch, as [first, end);
// found by bisection.
std::pair<std::size_t, std::size_t> touched(std::span<const blocks::PlacedBlock> blocks,
                                            std::size_t lo, std::size_t hi);

// The block holding `byte`: the last whose start is at or before it, else block 0.
std::size_t holding(std::span<const blocks::PlacedBlock> blocks, std::size_t byte);

// Appends the row pieces of `block`'s marks (ranges relative to the block's start), in column
// coordinates moved by (ox, oy): a mark overlapping `excluded` (page bytes) is skipped, the
// rest are clipped to the block. One piece per row each mark touches.
void append_mark_pieces(const blocks::PlacedBlock& block, std::span<const ByteRange> marks,
                        std::optional<ByteRange> excluded, float ox, float oy,
                        std::vector<Rect>& out);

// The window rectangles of the marks of blocks [first, end) of a column whose origin is
// (ox, oy), in block, mark and row order. `marks` has an entry per block; absent entries and
// blocks past its end have no marks.
std::vector<Rect> mark_rects(std::span<const blocks::PlacedBlock> blocks,
                             std::span<const std::optional<prepared::SharedRanges>> marks,
                             std::size_t first, std::size_t end, std::optional<ByteRange> excluded,
                             float ox, float oy);

// One rule per block holding text of choice point `alt`'s spans: 2 wide, 14 left of
// `column_x`, from the block's first piece's top to its last piece's bottom (moved down by oy).
std::vector<Rect> gutter_rules(std::span<const blocks::PlacedBlock> blocks,
                               std::span<const spans::VariantSpan> spans, const quenna::Ulid& alt,
                               float column_x, float oy);

// The choice point of the page's variant span under window point (x, y): none off the page,
// off every block's rows, or where no byte is hit exactly. Of spans holding the byte, the last.
std::optional<quenna::Ulid> span_under(const frame::Frame& frame,
                                       std::span<const spans::VariantSpan> spans, float x, float y);

// The take of the stack row under window point (x, y): inside the stack's area, the row
// nearest in y (the first on a tie), kept only when the point lies inside its rectangle.
std::optional<quenna::Ulid> row_under(const frame::Frame& frame, float x, float y);

}  // namespace quenna_canvas::document::element::marks
