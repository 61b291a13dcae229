/*
 * Answers geometry questions about blocks that are already placed: which blocks a byte range
 * meets, where marks and gutter rules go, and what lies under the pointer. The byte and band
 * searches bisect, so they rely on blocks being in ascending order without overlap. Marks and
 * rules go from bytes to rectangles through each block's `rects`; the pointer lookups go the other
 * way and only read the frame.
 */
#include "canvas/document/element/marks.hpp"

#include <algorithm>
#include <compare>

namespace quenna_canvas::document::element::marks {

namespace {

// Distances compare by the total order of floats, as the frame's hit tests do.
bool strictly_nearer(float a, float b) { return std::strong_order(a, b) < 0; }


// A block without rows counts as one line, so it still has a band: at line height 20, no rows give
// 20 and three rows give 60.
float text_height(const blocks::PlacedBlock& block) {
  const std::size_t rows = std::max<std::size_t>(block.geometry.rows.size(), 1);
  return block.geometry.line_height * static_cast<float>(rows);
}

}  // namespace

std::pair<std::size_t, std::size_t> touched(std::span<const blocks::PlacedBlock> blocks,
                                            std::size_t lo, std::size_t hi) {
  // Finds the first block ending after `lo`, then searches on from there for the first block
  // starting at or after `hi`, so the end never precedes the beginning. With blocks [0, 5), [6,
  // 10) and [11, 20), the range 5 to 11 gives {1, 2}: block 0 ends at 5 and block 2 starts at 11.
  auto first =
      std::upper_bound(blocks.begin(), blocks.end(), lo,
                       [](std::size_t b, const blocks::PlacedBlock& p) { return b < p.end; });
  auto last =
      std::lower_bound(first, blocks.end(), hi,
                       [](const blocks::PlacedBlock& p, std::size_t b) { return p.start < b; });
  return {static_cast<std::size_t>(first - blocks.begin()),
          static_cast<std::size_t>(last - blocks.begin())};
}

std::size_t holding(std::span<const blocks::PlacedBlock> blocks, std::size_t byte) {
  auto it = std::upper_bound(
      blocks.begin(), blocks.end(), byte,
      [](std::size_t b, const blocks::PlacedBlock& block) { return b < block.start; });
  // A byte between two blocks goes to the earlier one. An empty list also answers 0, so a caller
  // has to rule that out before indexing.
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

void append_mark_pieces(const blocks::PlacedBlock& block, std::span<const ByteRange> marks,
                        std::optional<ByteRange> excluded, float ox, float oy,
                        std::vector<Rect>& out) {
  for (const ByteRange& mark : marks) {
    const std::size_t start = block.start + mark.start;
    const std::size_t end = block.start + mark.end;
    // The overlap is tested before clipping, and both ranges are half-open: a mark at 10 to 14
    // stays beside an excluded 14 to 18, but goes if the exclusion starts at 13.
    if (excluded && start < excluded->end && excluded->start < end) continue;
    const std::size_t lo = std::max(start, block.start);
    const std::size_t hi = std::min(end, block.end);
    if (lo >= hi) continue;
    for (Rect piece : block.rects(lo, hi)) {
      piece.x += ox;
      piece.y += oy;
      out.push_back(piece);
    }
  }
}

std::vector<Rect> mark_rects(std::span<const blocks::PlacedBlock> blocks,
                             std::span<const std::optional<prepared::SharedRanges>> marks,
                             std::size_t first, std::size_t end, std::optional<ByteRange> excluded,
                             float ox, float oy) {
  std::vector<Rect> out;
  end = std::min(end, blocks.size());
  for (std::size_t i = first; i < end; ++i) {
    if (i >= marks.size() || !marks[i] || *marks[i] == nullptr) continue;
    append_mark_pieces(blocks[i], **marks[i], excluded, ox, oy, out);
  }
  return out;
}

std::vector<Rect> gutter_rules(std::span<const blocks::PlacedBlock> blocks,
                               std::span<const spans::VariantSpan> spans, const quenna::Ulid& alt,
                               float column_x, float oy) {
  std::vector<Rect> out;
  // Spans are in text order, so the blocks they touch come in ascending order: each block's
  // pieces are gathered before the next block's, and one rule closes each block.
  std::optional<std::size_t> open;
  float least = 0;
  float greatest = 0;
  const auto close = [&] {
    if (open) out.push_back({column_x - 14, oy + least, 2, greatest - least});
    open.reset();
  };
  for (const spans::VariantSpan& span : spans) {
    if (span.alt != alt) continue;
    const auto [first, end] = touched(blocks, span.start, span.end);
    for (std::size_t i = first; i < end; ++i) {
      for (const Rect& r : blocks[i].rects(span.start, span.end)) {
        // An empty `open` differs from each index, so the first piece starts a rule, while a later
        // span in the same block only widens it. Pieces at 0 to 20 and 40 to 60 in one block
        // become a single rule 60 high.
        if (open != i) {
          close();
          open = i;
          least = r.y;
          greatest = r.y + r.height;
          continue;
        }
        least = std::min(least, r.y);
        greatest = std::max(greatest, r.y + r.height);
      }
    }
  }
  close();
  return out;
}

std::optional<quenna::Ulid> span_under(const frame::Frame& frame,
                                       std::span<const spans::VariantSpan> spans, float x,
                                       float y) {
  const frame::ColumnHit hit = frame::column_under(frame, x, y);
  if (hit.column.kind != frame::ColumnKind::Page || frame.page == nullptr) return std::nullopt;
  const std::vector<blocks::PlacedBlock>& blocks = frame.page->blocks;
  if (blocks.empty()) return std::nullopt;
  const float local_y = y - frame.page_origin.y;
  // Text bands ascend and do not overlap, so the only block whose band may hold the point is
  // the first whose band reaches down to it. A point on the line where one band ends and the
  // next begins is the first band's edge, which holds nothing.
  const auto reaching = std::partition_point(
      blocks.begin(), blocks.end(),
      [local_y](const blocks::PlacedBlock& b) { return b.top + text_height(b) < local_y; });
  if (reaching == blocks.end()) return std::nullopt;
  const blocks::PlacedBlock& block = *reaching;
  if (!(block.top <= local_y && local_y < block.top + text_height(block))) return std::nullopt;
  // `text_height` gives a block without rows one line, so such a block can pass the band test and
  // has to be turned away before its wrapped text is used.
  if (block.geometry.rows.empty() || block.geometry.wrapped == nullptr) return std::nullopt;
  const ui::IndexHit exact = block.geometry.wrapped->index_for_position(
      ui::Point{x - frame.page_origin.x, local_y - block.top}, block.geometry.line_height);
  if (!exact.found) return std::nullopt;
  const std::size_t byte = block.start + exact.index;
  // Walking backwards lets the later span win where spans nest: with 0 to 50 and 10 to 20, byte 12
  // answers the second.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->start <= byte && byte < it->end) return it->alt;
  }
  return std::nullopt;
}

std::optional<quenna::Ulid> row_under(const frame::Frame& frame, float x, float y) {
  if (!frame.stack || frame.stack->rows.empty()) return std::nullopt;
  const frame::StackFrame& stack = *frame.stack;
  const ui::Point point{x, y};
  const ui::Bounds area{stack.area.x, stack.area.y, stack.area.width, stack.area.height};
  if (!area.contains(point)) return std::nullopt;
  const frame::StackRowFrame* nearest = nullptr;
  float nearest_distance = 0;
  for (const frame::StackRowFrame& row : stack.rows) {
    const float distance = frame::distance_in_y(row.rect.y, row.rect.height, y);
    if (nearest == nullptr || strictly_nearer(distance, nearest_distance)) {
      nearest = &row;
      nearest_distance = distance;
    }
  }
  // `nearest` is set by now, since an empty list returned above and the first row is taken without
  // a comparison.
  const ui::Bounds rect{nearest->rect.x, nearest->rect.y, nearest->rect.width,
                        nearest->rect.height};
  if (!rect.contains(point)) return std::nullopt;
  return nearest->take;
}

}  // namespace quenna_canvas::document::element::marks
