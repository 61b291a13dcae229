/*
 * Checks how a column places blocks under one another and how it then answers questions about
 * bytes, points and rows. The tests feed it parallel lists of blocks and geometries, with
 * estimated geometries of 10 px a byte so that rows and heights can be worked out by hand. A stack
 * from nothing is the yardstick: it is first held against written-out numbers, and the in-place,
 * copying and stacking-over ways are then compared with it or with each other. Floors, the least
 * heights of blocks, are tied to blocks by key and not by position. Lookups are tried on a small
 * fixed column and on a random one.
 */
#include "canvas/blocks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <random>

namespace quenna_canvas::blocks {
namespace {

using geometry::Estimate;
using geometry::Rect;
using geometry::TextGeometry;
using quenna::Ulid;

// A block of `len` bytes at 10 px a byte, wrapped at `per_row` bytes.
TextGeometry estimated(std::size_t len, std::size_t per_row, float line_height = 28) {
  // The wrap width is ten times `per_row`. For 25 bytes at 10 a row it is 100 px, giving rows of
  // 10, 10 and 5 bytes and, at the usual line height of 28, a block 84 px high.
  return TextGeometry::make(
      std::make_shared<Estimate>(Estimate::make(len, 10.0f * static_cast<float>(per_row), 10)),
      line_height);
}

// Equal numbers give equal keys, which is how tests make the same block appear in two columns or
// twice in one.
Block block(std::uint64_t key, std::size_t start, std::size_t end, float space = 0) {
  Block out;
  out.key = Ulid{1, key};
  out.start = start;
  out.end = end;
  out.space_before = space;
  return out;
}

TEST(Column, StackPlacesBlocksAndFloors) {
  const std::vector<Block> three = {block(1, 0, 3, 0), block(2, 5, 8, 16), block(3, 10, 12, 40)};
  std::vector<TextGeometry> geometries = {estimated(3, 10), estimated(3, 10), estimated(2, 10)};
  const Column plain = Column::stack(three, geometries, {});
  ASSERT_EQ(plain.blocks.size(), 3u);
  EXPECT_EQ(plain.blocks[0].top, 0);
  // The first block is one row of 28, and 16 of space puts the second at 44. The third is at 44 +
  // 28 + 40 = 112, and its own row ends the column at 140.
  EXPECT_EQ(plain.blocks[1].top, 44);
  EXPECT_EQ(plain.blocks[2].top, 112);
  EXPECT_EQ(plain.height, 140);

  Floors floors;
  // The floor lifts the first block from 28 to 100, so the second starts at 116, the third at 184,
  // and the column ends at 212. A floor changes what comes after the block, not the block's own
  // top.
  floors.heights[Ulid{1, 1}] = 100;
  const Column floored = Column::stack(three, geometries, floors);
  EXPECT_EQ(floored.blocks[0].floor, 100);
  EXPECT_EQ(floored.blocks[1].top, 116);
  EXPECT_EQ(floored.height, 212);

  // Fewer geometries than blocks: the shorter list decides.
  geometries.pop_back();
  EXPECT_EQ(Column::stack(three, std::move(geometries), {}).blocks.size(), 2u);
  EXPECT_EQ(Column::stack({}, {}, {}).height, 0);
}

// Restacking a column in place after some blocks took new geometries places every block where
// a stack from nothing with those geometries does, floors and spaces included.
TEST(Column, RestackInPlaceEqualsAStackFromNothing) {
  std::vector<Block> blocks;
  std::vector<TextGeometry> before;
  for (std::uint64_t i = 0; i < 12; ++i) {
    blocks.push_back(block(i + 1, 10 * i, 10 * i + 9, i % 4 == 0 ? 40.0f : 16.0f * (i % 2)));
    before.push_back(estimated(9, 3 + i % 5, 27.5f));
  }
  Floors floors;
  // Key 4 is the block at index 3. Its 9 bytes at 6 a row make two rows, 55 px, so the floor of
  // 200 rules until that block gets a new geometry.
  floors.heights[Ulid{1, 4}] = 200;
  struct Case {
    // These are the indices `restack` is told about. The new geometries in `given` may cover
    // others, which must then be left as they were.
    std::vector<std::size_t> changed;
    std::vector<std::size_t> given;  // indices whose new geometry is handed over
  };
  const Case cases[] = {
      {{}, {}},
      {{0}, {0}},
      {{11}, {11}},
      {{2, 7}, {2, 7}},
      {{3}, {3, 9}},   // a block handed over but not named keeps its geometry
      {{5, 40}, {5}},  // an index past the column is passed over
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    std::vector<TextGeometry> after = before;
    // The new geometry is taller in every case. At index 0 it goes from 82.5 px to 5 rows of 31,
    // or 155; at index 3 it becomes 35 rows, 1085 px, which outgrows the floor of 200.
    for (std::size_t i : c.given) after[i] = estimated(9 + 20 * i, 2, 31);
    Column column = Column::stack(blocks, before, floors);
    // No floors are handed over here, so restacking has to go by the floor each placed block kept
    // from the first stack.
    column.restack(blocks, after, c.changed);

    std::vector<TextGeometry> expected_geometries = before;
    for (std::size_t i : c.changed) {
      // The guard passes over index 40. Index 9 is given but not named in its case, so the
      // expected column keeps the old geometry there.
      if (i < after.size()) expected_geometries[i] = after[i];
    }
    const Column expected = Column::stack(blocks, expected_geometries, floors);
    const std::string label = fmt::format("changed {}", fmt::join(c.changed, ","));
    ASSERT_EQ(column.blocks.size(), expected.blocks.size()) << label;
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
      EXPECT_EQ(column.blocks[i].top, expected.blocks[i].top) << label << " block " << i;
      EXPECT_EQ(column.blocks[i].floor, expected.blocks[i].floor) << label << " block " << i;
      EXPECT_EQ(column.blocks[i].geometry.rows, expected.blocks[i].geometry.rows)
          << label << " block " << i;
      EXPECT_EQ(column.blocks[i].height(), expected.blocks[i].height()) << label << " block " << i;
    }
    EXPECT_EQ(column.height, expected.height) << label;
  }
}

// A stack that copies the geometries gives the column the moving stack gives.
TEST(Column, StackCopiedEqualsStack) {
  const std::vector<Block> three = {block(1, 0, 3, 0), block(2, 5, 8, 16), block(3, 10, 12, 40)};
  const std::vector<TextGeometry> geometries = {estimated(30, 10), estimated(3, 1),
                                                estimated(2, 10)};
  Floors floors;
  // The second block wraps one byte to a row, three rows and 84 px, so a floor of 90 just takes
  // effect.
  floors.heights[Ulid{1, 2}] = 90;
  const Column copied = Column::stack_copied(three, geometries, floors);
  const Column moved = Column::stack(three, geometries, floors);
  ASSERT_EQ(copied.blocks.size(), moved.blocks.size());
  for (std::size_t i = 0; i < moved.blocks.size(); ++i) {
    EXPECT_EQ(copied.blocks[i].top, moved.blocks[i].top) << i;
    EXPECT_EQ(copied.blocks[i].floor, moved.blocks[i].floor) << i;
    // The copied column must point at the same wrapped line as the list it was given, and that
    // list must still be usable for the stack that follows.
    EXPECT_EQ(copied.blocks[i].geometry.wrapped, geometries[i].wrapped) << i;
  }
  EXPECT_EQ(copied.height, moved.height);
  EXPECT_EQ(Column::stack_copied(three, std::span(geometries).first(2), {}).blocks.size(), 2u);
}

// Every field a placed block has, for comparing columns whole.
void expect_same_column(const Column& got, const Column& want, const std::string& label) {
  // Unequal sizes stop the helper before it indexes past the shorter column. That return leaves
  // only the helper, so a caller that loops has to look for the failure itself.
  ASSERT_EQ(got.blocks.size(), want.blocks.size()) << label;
  for (std::size_t i = 0; i < want.blocks.size(); ++i) {
    const PlacedBlock& a = got.blocks[i];
    const PlacedBlock& b = want.blocks[i];
    EXPECT_EQ(a.geometry.wrapped, b.geometry.wrapped) << label << " block " << i;
    EXPECT_EQ(a.geometry.rows, b.geometry.rows) << label << " block " << i;
    EXPECT_EQ(a.geometry.line_height, b.geometry.line_height) << label << " block " << i;
    EXPECT_EQ(a.geometry.estimated, b.geometry.estimated) << label << " block " << i;
    EXPECT_EQ(a.key, b.key) << label << " block " << i;
    EXPECT_EQ(a.start, b.start) << label << " block " << i;
    EXPECT_EQ(a.end, b.end) << label << " block " << i;
    EXPECT_EQ(a.top, b.top) << label << " block " << i;
    EXPECT_EQ(a.floor, b.floor) << label << " block " << i;
    EXPECT_EQ(a.heading, b.heading) << label << " block " << i;
    EXPECT_EQ(a.level, b.level) << label << " block " << i;
  }
  EXPECT_EQ(got.height, want.height) << label;
}

// A column stacked over again and again, as the page keeps its columns across keys, equals a
// column stacked from nothing after every random change: blocks typed into, split, joined,
// reshaped (a new line, or the same line with other rows or line height), given floors or made
// headings.
TEST(Column, StackOverEqualsAStackFromNothing) {
  const std::uint32_t seed = 20261218;
  std::mt19937 random(seed);
  // Both ends are included, so an index needs `size() - 1`. On an empty list that would wrap to a
  // huge number, which is why the callers test for emptiness first.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  std::vector<Block> blocks;
  std::vector<TextGeometry> geometries;
  std::uint64_t next_key = 1;
  // Both lists are changed at the same position, since a block and its geometry are matched by
  // index. The byte range is a placeholder that each step fills in before stacking.
  auto add = [&](std::size_t at) {
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), block(next_key++, 0, 0));
    geometries.insert(geometries.begin() + static_cast<std::ptrdiff_t>(at),
                      estimated(1 + pick(60), 1 + pick(20)));
  };
  for (int i = 0; i < 20; ++i) add(blocks.size());
  // Two columns taking turns, as the state's and the painted frame's do.
  Column kept[2];
  for (int step = 0; step < 400; ++step) {
    const std::size_t i = blocks.empty() ? 0 : pick(blocks.size() - 1);
    // An empty list can only grow, so it goes straight to the insertion; the other cases index a
    // block.
    switch (blocks.empty() ? 0 : pick(6)) {
      case 0:
        add(blocks.empty() ? 0 : i);
        break;
      case 1:
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
        geometries.erase(geometries.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case 2:
        geometries[i] = estimated(1 + pick(80), 1 + pick(20), 20 + static_cast<float>(pick(10)));
        break;
      case 3:  // the same line, wrapped otherwise
        // The wrapped line stays the same object while its rows change. Stacking over that
        // compared lines alone would keep the old rows here.
        geometries[i].rows = geometry::rows(geometries[i].wrapped->len() + 40, {pick(20) + 1});
        break;
      case 4:
        geometries[i].line_height += 1;
        geometries[i].estimated = !geometries[i].estimated;
        break;
      case 5:
        blocks[i].heading = !blocks[i].heading;
        blocks[i].level = static_cast<std::uint8_t>(pick(5));
        blocks[i].space_before = blocks[i].heading ? 40.0f : 16.0f * static_cast<float>(pick(1));
        break;
      default:
        // Two blocks may now share a key, and with it a floor, so blocks cannot be told apart by
        // key.
        blocks[i].key = blocks[pick(blocks.size() - 1)].key;
        break;
    }
    // Text typed anywhere moves every later block.
    std::size_t byte = 0;
    for (Block& b : blocks) {
      // The ranges are unrelated to the geometries' lengths; stacking has to carry them over as
      // given. One byte separates each block from the next.
      b.start = byte;
      b.end = byte + pick(30);
      byte = b.end + 1;
    }
    Floors floors;
    for (int f = 0; f < 3 && !blocks.empty(); ++f) {
      // Floors are drawn anew for each step, so a block can lose its floor as well as gain one.
      // Picking a key twice leaves fewer than three.
      floors.heights[blocks[pick(blocks.size() - 1)].key] = static_cast<float>(pick(200));
    }
    Column& column = kept[step % 2];
    column.stack_over(blocks, geometries, floors);
    expect_same_column(column, Column::stack_copied(blocks, geometries, floors),
                       fmt::format("seed {} step {}", seed, step));
    // Without this the loop would go on after a size mismatch and bury the first failing step
    // under later ones.
    if (HasFatalFailure()) return;
  }
  // Fewer geometries than blocks: the column stops at the shorter list.
  Column short_column;
  short_column.stack_over(blocks, std::span(geometries).first(geometries.size() / 2), {});
  EXPECT_EQ(short_column.blocks.size(), geometries.size() / 2);
}

TEST(Floors, AcrossColumns) {
  const std::vector<Block> page = {block(1, 0, 20), block(2, 20, 30), block(9, 30, 31)};
  const std::vector<TextGeometry> page_geometry = {estimated(20, 10), estimated(10, 10),
                                                   estimated(1, 10)};
  const std::vector<Block> second = {block(1, 0, 30), block(3, 30, 40)};
  const std::vector<TextGeometry> second_geometry = {estimated(30, 10), estimated(10, 10)};
  const Floors floors = Floors::across(page, page_geometry, second, second_geometry);
  // Key 1 is in both columns, 56 px in the page and 84 in the second, so the larger becomes its
  // floor. Keys 2, 9 and 3 occur once each and get none.
  EXPECT_EQ(floors.heights.size(), 1u);
  EXPECT_EQ(floors.heights.at(Ulid{1, 1}), 84);

  // A key twice within one column counts too; heights round up to whole pixels.
  const std::vector<Block> twice = {block(4, 0, 30), block(4, 30, 31)};
  const std::vector<TextGeometry> fractional = {estimated(30, 10, 27.5f), estimated(1, 10, 27.5f)};
  const Floors rounded = Floors::across(twice, fractional, {}, {});
  // Three rows of 27.5 are 82.5 px, rounded up to 83.
  EXPECT_EQ(rounded.heights.at(Ulid{1, 4}), 83);
}

// Two blocks: bytes 0..25 (rows of 10) at top 0, and 27..30 after 16 px.
Column two_blocks() {
  // The first block has rows at 0, 28 and 56 and ends at 84, so the second starts at 100. Bytes 25
  // and 26 lie between the blocks, and the cases below probe them.
  const std::vector<Block> blocks = {block(1, 0, 25), block(2, 27, 30, 16)};
  return Column::stack(blocks, {estimated(25, 10), estimated(3, 10)}, {});
}

TEST(Column, Rects) {
  const Column column = two_blocks();
  struct Case {
    std::size_t lo, hi;
    std::vector<Rect> rects, selection;
  };
  // For 15..28 the short row at 56 holds bytes 20 to 25, a rectangle of 50. The selection runs on
  // past that block, so its rectangle is widened to the wrap width of 100. A range covering only
  // the gap, 25..27, draws nothing either way.
  const Case cases[] = {
      {3, 3, {}, {}},
      {3, 7, {{30, 0, 40, 28}}, {{30, 0, 40, 28}}},
      {5, 10, {{50, 0, 50, 28}}, {{50, 0, 50, 28}}},
      {15,
       28,
       {{50, 28, 50, 28}, {0, 56, 50, 28}, {0, 100, 10, 28}},
       {{50, 28, 50, 28}, {0, 56, 100, 28}, {0, 100, 10, 28}}},
      {25, 27, {}, {}},
      {26, 99, {{0, 100, 30, 28}}, {{0, 100, 100, 28}}},  // runs past: to the wrap width
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column.rects(c.lo, c.hi), c.rects) << c.lo << ".." << c.hi;
    EXPECT_EQ(column.selection_rects(c.lo, c.hi), c.selection) << c.lo << ".." << c.hi;
  }
}

TEST(Column, PointOfByte) {
  const Column column = two_blocks();
  struct Case {
    std::size_t byte;
    bool after;
    ui::Point point;
  };
  // Byte 10 is both the end of the first row and the start of the second, and `after` chooses the
  // second. Byte 26, between the blocks, goes to the end of the first block, and 99 to the end of
  // the last one.
  const Case cases[] = {
      {0, false, {0, 0}},    {0, true, {0, 0}},     {10, false, {100, 0}},
      {10, true, {0, 28}},   {25, false, {50, 56}}, {26, true, {50, 56}},
      {27, false, {0, 100}}, {29, true, {20, 100}}, {99, true, {30, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(column.point_of_byte(c.byte, c.after), c.point) << c.byte;
  EXPECT_EQ(Column{}.point_of_byte(5, true), (ui::Point{0, 0}));
}

TEST(Column, StepRows) {
  const Column column = two_blocks();  // rows: block 0 has 3, block 1 has 1
  using Pos = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::size_t block, row;
    long delta;
    Pos expected;
  };
  // A step that is too long stops at the first or last row: two rows down in block 0, going up 5
  // gives its top row. None comes back when no move is possible from the edge, or when the block
  // does not exist. The largest row number plus one would wrap to 0, yet the answer must be the
  // next block.
  const Case cases[] = {
      {0, 0, -1, std::nullopt},
      {0, 2, -5, Pos({0, 0})},
      {0, 1, 1, Pos({0, 2})},
      {0, 2, 1, Pos({1, 0})},
      {1, 0, -1, Pos({0, 2})},
      {1, 0, 1, std::nullopt},
      {0, 0, 100, Pos({1, 0})},
      {0, 1, 0, Pos({0, 1})},
      {0, 7, 0, Pos({0, 0})},
      {2, 0, 1, std::nullopt},
      {0, std::numeric_limits<std::size_t>::max(), 1, Pos({1, 0})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(column.step_rows(c.block, c.row, c.delta), c.expected)
        << c.block << "," << c.row << " by " << c.delta;
  EXPECT_EQ(Column{}.step_rows(0, 0, 1), std::nullopt);
}

TEST(Column, BisectionMatchesLinearScan) {
  std::mt19937_64 rng(42);
  std::vector<Block> blocks;
  std::vector<TextGeometry> geometries;
  std::size_t at = 0;
  for (int i = 0; i < 60; ++i) {
    // Lengths from 0 and gaps of 0 to 2 bytes give empty blocks and blocks that touch, including
    // several with the same start. Those are the places where a bisection could settle on the
    // wrong neighbour.
    const std::size_t len = rng() % 30;
    blocks.push_back(
        block(static_cast<std::uint64_t>(i), at, at + len, (rng() % 2) ? 16.0f : 0.0f));
    geometries.push_back(estimated(len, 1 + rng() % 12));
    at += len + rng() % 3;
  }
  const Column column = Column::stack(blocks, geometries, {});
  for (int q = 0; q < 400; ++q) {
    // Queries may start up to 4 bytes past the last position and may be empty, so both ends of the
    // search are exercised.
    const std::size_t lo = rng() % (at + 5);
    const std::size_t hi = lo + rng() % 40;
    SCOPED_TRACE(fmt::format("{}..{}", lo, hi));
    std::vector<Rect> linear;
    for (const PlacedBlock& placed : column.blocks) {
      auto rects = placed.rects(lo, hi);
      linear.insert(linear.end(), rects.begin(), rects.end());
    }
    ASSERT_EQ(column.rects(lo, hi), linear);

    // The block for a caret: the last starting at or before the byte, else the first.
    const PlacedBlock* owner = &column.blocks.front();
    for (const PlacedBlock& placed : column.blocks)
      if (placed.start <= lo) owner = &placed;
    const ui::Point point = column.point_of_byte(lo, true);
    // Just the vertical position is compared: the point must be at or below the owner's top and
    // above its bottom. An empty block that owns a byte must therefore still have some height.
    ASSERT_GE(point.y, owner->top);
    ASSERT_LT(point.y, owner->top + owner->height());
  }
}

}  // namespace
}  // namespace quenna_canvas::blocks
