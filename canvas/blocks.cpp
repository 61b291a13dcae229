/*
 * Lays out a column of shaped text blocks from top to bottom and answers questions about it: which
 * block holds a byte, where a range or caret is drawn, and which row lies so many rows away.
 * Floors::across first works out shared minimum heights. The stacking methods attach geometry and
 * floors to blocks and turn heights into tops. Later queries rely on those tops and on blocks
 * being in ascending byte order. Column queries bisect to the blocks concerned, then work in
 * offsets local to each block.
 */
#include "canvas/blocks.hpp"

#include <algorithm>
#include <cmath>

namespace quenna_canvas::blocks {

using geometry::Rect;
using geometry::TextGeometry;

namespace {

// An empty geometry counts as one row, so a blank paragraph still takes up a line: at line height
// 20, no rows give 20 and three rows give 60. row_count keeps the same minimum.
float natural_height(const TextGeometry& geometry) {
  const std::size_t rows = std::max<std::size_t>(geometry.rows.size(), 1);
  return geometry.line_height * static_cast<float>(rows);
}

std::size_t row_count(const PlacedBlock& block) {
  return std::max<std::size_t>(block.geometry.rows.size(), 1);
}

}  // namespace

// The end of a block isn't looked at, so a byte in the gap after a block, or past the last one,
// belongs to the block before it. With starts 0, 10 and 20, byte 10 gives index 1. An empty list
// also gives 0, so a caller must check for that before indexing.
std::size_t block_of(std::span<const Block> blocks, std::size_t byte) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), byte,
                             [](std::size_t b, const Block& block) { return b < block.start; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

float PlacedBlock::height() const { return std::max(natural_height(geometry), floor); }

std::vector<Rect> PlacedBlock::rects(std::size_t lo, std::size_t hi) const {
  const std::size_t a = std::max(lo, start);
  const std::size_t b = std::min(end, hi);
  // From here on, a < b, and both lie within the block, so the subtractions of `start` below
  // cannot wrap around.
  if (a >= b || !geometry.wrapped) return {};
  const geometry::Wrapped& source = *geometry.wrapped;
  std::vector<Rect> out;
  for (std::size_t i = 0; i < geometry.rows.size(); ++i) {
    const auto [rs, re] = geometry.rows[i];
    // Rows hold offsets local to the block. For a block starting at 100 with rows [0, 40) and [40,
    // 70), bytes [130, 150) become local 30 to 50, giving 30 to 40 on the first row and 40 to 50
    // on the second.
    const std::size_t s = std::max(a - start, rs);
    const std::size_t e = std::min(re, b - start);
    if (s >= e) continue;
    const float xs = source.x_for_index(s);
    // x_for_index runs on along the whole unwrapped line, so the x of the row's own start is taken
    // off to measure from the left edge.
    out.push_back({xs - source.x_for_index(rs), geometry.line_height * static_cast<float>(i) + top,
                   source.x_for_index(e) - xs, geometry.line_height});
  }
  return out;
}

Floors Floors::across(std::span<const Block> page, std::span<const TextGeometry> page_geometries,
                      std::span<const Block> second,
                      std::span<const TextGeometry> second_geometries) {
  struct Seen {
    int count = 0;
    float height = 0;
  };
  absl::flat_hash_map<quenna::Ulid, Seen> seen;
  auto visit = [&](std::span<const Block> blocks, std::span<const TextGeometry> geometries) {
    const std::size_t n = std::min(blocks.size(), geometries.size());
    for (std::size_t i = 0; i < n; ++i) {
      Seen& entry = seen[blocks[i].key];
      ++entry.count;
      // Uses the natural height, not a placed one, so earlier floors never feed into new ones.
      // Rounded up, the floor is at least as tall as each copy: natural heights of 50.4 and 75.6
      // give both a height of 76.
      entry.height = std::max(entry.height, std::ceil(natural_height(geometries[i])));
    }
  };
  visit(page, page_geometries);
  visit(second, second_geometries);
  Floors floors;
  for (const auto& [key, entry] : seen) {
    // A key seen once gets no entry, so its block keeps its natural height without the rounding.
    if (entry.count >= 2) floors.heights.emplace(key, entry.height);
  }
  return floors;
}

namespace {

float floor_of(const Floors& floors, const quenna::Ulid& key) {
  if (floors.heights.empty()) return 0;
  auto it = floors.heights.find(key);
  return it == floors.heights.end() ? 0 : it->second;
}

// The blocks placed nowhere yet, block `i` holding `take(i)`.
template <typename Take>
Column unplaced(std::span<const Block> blocks, std::size_t count, const Floors& floors,
                Take&& take) {
  Column column;
  const std::size_t n = std::min(blocks.size(), count);
  column.blocks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Block& block = blocks[i];
    // The top stays 0 until place_from runs. The floor has to be known by then, because each top
    // depends on the heights above it.
    column.blocks.push_back(PlacedBlock{take(i), block.key, block.start, block.end, 0,
                                        floor_of(floors, block.key), block.heading, block.level});
  }
  return column;
}

}  // namespace

Column Column::stack(std::span<const Block> blocks, std::vector<TextGeometry> geometries,
                     const Floors& floors) {
  // Each index is taken exactly once, so no geometry is read after it has been moved out.
  Column column = unplaced(blocks, geometries.size(), floors,
                           [&](std::size_t i) { return std::move(geometries[i]); });
  column.place_from(0, blocks);
  return column;
}

Column Column::stack_copied(std::span<const Block> blocks, std::span<const TextGeometry> geometries,
                            const Floors& floors) {
  Column column =
      unplaced(blocks, geometries.size(), floors, [&](std::size_t i) { return geometries[i]; });
  column.place_from(0, blocks);
  return column;
}

namespace {

bool same_geometry(const TextGeometry& a, const TextGeometry& b) {
  return a.wrapped == b.wrapped && a.line_height == b.line_height && a.estimated == b.estimated &&
         a.rows == b.rows;
}

}  // namespace

void Column::stack_over(std::span<const Block> from, std::span<const TextGeometry> geometries,
                        const Floors& floors) {
  const std::size_t n = std::min(from.size(), geometries.size());
  // Blocks are matched by position, not by key. A paragraph inserted at the front therefore
  // compares each later block with its former neighbour's geometry, and copies wherever they
  // differ.
  blocks.resize(n);
  // Placed as place_from places them, in the same pass.
  float y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Block& block = from[i];
    PlacedBlock& placed = blocks[i];
    if (!same_geometry(placed.geometry, geometries[i])) placed.geometry = geometries[i];
    // These are written even when the geometry is kept, since an edit further up shifts the byte
    // range of a block whose own text is unchanged.
    placed.key = block.key;
    placed.start = block.start;
    placed.end = block.end;
    placed.floor = floor_of(floors, block.key);
    placed.heading = block.heading;
    placed.level = block.level;
    y += block.space_before;
    placed.top = y;
    // Needs the new geometry and floor in place, as height() reads both.
    y += placed.height();
  }
  height = y;
}

void Column::restack(std::span<const Block> blocks, std::span<const TextGeometry> geometries,
                     std::span<const std::size_t> changed) {
  std::optional<std::size_t> first;
  for (const std::size_t i : changed) {
    if (i >= this->blocks.size() || i >= geometries.size()) continue;
    this->blocks[i].geometry = geometries[i];
    // Blocks above the lowest changed index cannot move. With 3 and 7 changed out of ten blocks,
    // two geometries are replaced and blocks 3 to 9 are placed again; with no valid index, the
    // column stays as it is.
    if (!first || i < *first) first = i;
  }
  if (first) place_from(*first, blocks);
}

void Column::place_from(std::size_t first, std::span<const Block> from) {
  // The running bottom is carried exactly as a full stack carries it, so a restacked column
  // places every block where a stack from nothing would.
  float y = 0;
  if (first > 0) {
    const PlacedBlock& above = blocks[first - 1];
    y = above.top + above.height();
  }
  for (std::size_t i = first; i < blocks.size(); ++i) {
    // With heights 20 and 40 and spaces 0 and 16, the tops are 0 and 36 and the column's height is
    // 76.
    y += i < from.size() ? from[i].space_before : 0;
    blocks[i].top = y;
    y += blocks[i].height();
  }
  height = y;
}

// A block ending exactly at `lo` or starting exactly at `hi` is left out: for blocks [0, 10), [11,
// 20) and [21, 30), bytes [10, 21) give {1, 2}. The second search starts at `first`, so the pair
// never runs backwards.
std::pair<std::size_t, std::size_t> Column::touched(std::size_t lo, std::size_t hi) const {
  auto first = std::upper_bound(blocks.begin(), blocks.end(), lo,
                                [](std::size_t b, const PlacedBlock& p) { return b < p.end; });
  auto last = std::lower_bound(first, blocks.end(), hi,
                               [](const PlacedBlock& p, std::size_t b) { return p.start < b; });
  return {static_cast<std::size_t>(first - blocks.begin()),
          static_cast<std::size_t>(last - blocks.begin())};
}

std::vector<Rect> Column::rects(std::size_t lo, std::size_t hi) const {
  std::vector<Rect> out;
  const auto [first, last] = touched(lo, hi);
  for (std::size_t i = first; i < last; ++i) {
    auto rects = blocks[i].rects(lo, hi);
    out.insert(out.end(), rects.begin(), rects.end());
  }
  return out;
}

std::vector<Rect> Column::selection_rects(std::size_t lo, std::size_t hi) const {
  std::vector<Rect> out;
  const auto [first, last] = touched(lo, hi);
  for (std::size_t i = first; i < last; ++i) {
    const PlacedBlock& block = blocks[i];
    const std::size_t a = std::max(lo, block.start);
    const std::size_t b = std::min(block.end, hi);
    if (a >= b || !block.geometry.wrapped) continue;
    for (Rect rect :
         block.geometry.selection_rects(a - block.start, b - block.start, block.end < hi)) {
      // The geometry measures from the block's own first row, so the block's top turns this into a
      // column coordinate.
      rect.y += block.top;
      out.push_back(rect);
    }
  }
  return out;
}

ui::Point Column::point_of_byte(std::size_t byte, bool after) const {
  if (blocks.empty()) return {0, 0};
  auto it = std::upper_bound(blocks.begin(), blocks.end(), byte,
                             [](std::size_t b, const PlacedBlock& p) { return b < p.start; });
  // A byte before the first block uses that block, with local offset 0.
  const PlacedBlock& block = it == blocks.begin() ? blocks.front() : *(it - 1);
  const std::size_t local = byte > block.start ? byte - block.start : 0;
  const TextGeometry& g = block.geometry;
  if (g.rows.empty() || !g.wrapped) return {0, block.top};
  std::size_t row = g.row_of(local);
  // A byte on a wrap point ends the earlier row unless the caret sits after it.
  if (row > 0 && g.rows[row].start == local && !after) --row;
  return {g.wrapped->x_for_index(local) - g.wrapped->x_for_index(g.rows[row].start),
          g.line_height * static_cast<float>(row) + block.top};
}

std::optional<std::pair<std::size_t, std::size_t>> Column::step_rows(std::size_t block,
                                                                     std::size_t row,
                                                                     long delta) const {
  if (block >= blocks.size()) return std::nullopt;
  const int s = delta < 0 ? -1 : delta > 0 ? 1 : 0;
  auto step = [&](std::size_t b,
                  std::size_t r) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (s > 0 && r < row_count(blocks[b]) - 1) return std::pair{b, r + 1};
    if (s < 0 && r > 0 && r - 1 < row_count(blocks[b])) return std::pair{b, r - 1};
    // A delta of 0 keeps a row that exists; a row past the block's end falls through to row 0 of
    // the same block.
    if (s == 0 && r < row_count(blocks[b])) return std::pair{b, r};
    if (s < 0 && b == 0) return std::nullopt;
    if (s > 0 && b + 1 >= blocks.size()) return std::nullopt;
    const std::size_t next = s < 0 ? b - 1 : s > 0 ? b + 1 : b;
    // Going up enters the previous block at its last row, going down enters the next at its first.
    // From (1, 0) under a block of three rows, a delta of -2 passes (0, 2) and ends at (0, 1).
    return std::pair{next, s < 0 ? row_count(blocks[next]) - 1 : std::size_t{0}};
  };
  auto at = step(block, row);
  if (!at) return std::nullopt;
  // Negated as unsigned, because negating the smallest long would overflow.
  const unsigned long steps =
      delta < 0 ? 0ul - static_cast<unsigned long>(delta) : static_cast<unsigned long>(delta);
  for (unsigned long i = 1; i < steps; ++i) {
    auto next = step(at->first, at->second);
    if (!next) break;
    at = next;
  }
  return at;
}

}  // namespace quenna_canvas::blocks
