#pragma once

// The blocks of one column: paragraphs and headings with their byte ranges in the column's
// flat text and the space above them.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "canvas/geometry.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::blocks {

// One block of a column's text. Byte offsets are UTF-8 offsets into the column's flat text.
struct Block {
  quenna::Ulid key;  // the same passage carries the same key in both columns
  std::size_t start = 0;
  std::size_t end = 0;
  float space_before = 0;  // 40 heading, 16 after a paragraph break, else 0
  bool heading = false;
  std::uint8_t level = 0;  // meaningful when `heading`
  friend bool operator==(const Block&, const Block&) = default;
};

// The index of the block holding `byte` in `blocks` (ascending): the last whose start is at or
// before it, else 0.
std::size_t block_of(std::span<const Block> blocks, std::size_t byte);

// A block with its geometry and place in the column. Its height is
// max(line_height × max(rows, 1), floor).
struct PlacedBlock {
  geometry::TextGeometry geometry;
  quenna::Ulid key;
  std::size_t start = 0;
  std::size_t end = 0;
  float top = 0;    // y of the first row in the column
  float floor = 0;  // minimum height from the floors; 0 when none
  bool heading = false;
  std::uint8_t level = 0;

  float height() const;
  // The text extent of every row that bytes [lo, hi) touch, in column coordinates.
  std::vector<geometry::Rect> rects(std::size_t lo, std::size_t hi) const;
};

// Minimum heights by block key, so that a passage present in both columns takes the same
// height in each. A key is present only when it occurs more than once across both columns.
struct Floors {
  absl::flat_hash_map<quenna::Ulid, float> heights;

  static Floors across(std::span<const Block> page,
                       std::span<const geometry::TextGeometry> page_geometries,
                       std::span<const Block> second,
                       std::span<const geometry::TextGeometry> second_geometries);
};

// A column's blocks stacked top to bottom. Byte queries find their first block by bisection.
struct Column {
  std::vector<PlacedBlock> blocks;  // text order, `start` ascending
  float height = 0;

  // Places `blocks` with `space_before` above each (none after the last), moving the
  // geometries in; stops at the shorter list.
  static Column stack(std::span<const Block> blocks, std::vector<geometry::TextGeometry> geometries,
                      const Floors& floors);
  // As `stack`, copying each geometry straight into its block: a caller that keeps its list
  // pays for one copy of every block, not two.
  static Column stack_copied(std::span<const Block> blocks,
                             std::span<const geometry::TextGeometry> geometries,
                             const Floors& floors);

  // Makes this column the one `stack_copied` would make, over the blocks it already holds: a
  // block whose geometry is already the one given keeps it, and blocks are added or dropped at
  // the end. A column kept from an earlier stack of the same page is brought up to date with
  // no allocation and no copy of the geometries that did not change.
  void stack_over(std::span<const Block> blocks, std::span<const geometry::TextGeometry> geometries,
                  const Floors& floors);

  // Block `i` takes `geometries[i]` for every `i` of `changed` (ascending; those past the
  // column are ignored), and the blocks from the first of them are placed again; every block
  // keeps its floor. `blocks` are the ones the column was stacked from. Gives the column
  // `stack` would give with the geometries the blocks now hold, without a copy of every block.
  void restack(std::span<const Block> blocks, std::span<const geometry::TextGeometry> geometries,
               std::span<const std::size_t> changed);

  // PlacedBlock::rects over the blocks that bytes [lo, hi) touch, in order.
  std::vector<geometry::Rect> rects(std::size_t lo, std::size_t hi) const;
  // Selection rectangles for bytes [lo, hi); a block the selection runs past reaches the
  // wrap width on its last row.
  std::vector<geometry::Rect> selection_rects(std::size_t lo, std::size_t hi) const;
  // The top-left corner of a caret at `byte`: at a wrap point, the end of the earlier row
  // unless `after`. (0, 0) on an empty column.
  ui::Point point_of_byte(std::size_t byte, bool after) const;
  // The (block, row) `delta` visual rows away; every block counts as at least one row. None
  // when the first step leaves the column (or the start is outside it); a later step that
  // would leave it ends the walk where it stands.
  std::optional<std::pair<std::size_t, std::size_t>> step_rows(std::size_t block, std::size_t row,
                                                               long delta) const;

 private:
  // Places blocks [first, end) under block first - 1, with the space `blocks` give above
  // each, and sets the column's height.
  void place_from(std::size_t first, std::span<const Block> blocks);
  // The blocks that bytes [lo, hi) touch: [first, last).
  std::pair<std::size_t, std::size_t> touched(std::size_t lo, std::size_t hi) const;
};

}  // namespace quenna_canvas::blocks
