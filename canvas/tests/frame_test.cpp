/*
 * Checks how a window point becomes a column and then a byte of that column's text, on frames
 * built by hand so that nothing has to be painted first. column_of turns a few numbers into a
 * column of fixed-width text, page_frame puts one on the page, and add_comparison and add_stack
 * place further columns to its right. The tests hand these frames to column_under and
 * point_in_edited_column in window coordinates, so an expected point has the origin of its column
 * taken off. The clone test then checks what a copied frame shares with its source.
 */
#include "canvas/document/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/geometry.hpp"

namespace quenna_canvas::document::frame::frame_test {

using quenna::Ulid;

// The first number stays the same, so ids differ only in n: the rows take 1 to 3 and the stack
// itself takes 100, which keeps them from colliding.
Ulid take_id(std::uint64_t n) { return Ulid{5, n}; }

}  // namespace quenna_canvas::document::frame::frame_test

namespace quenna_canvas::document::frame {
// GoogleTest finds PrintTo by argument-dependent lookup, which does not look in frame_test, so the
// function is defined one namespace up.
void PrintTo(const ByteHit& hit, std::ostream* out) {
  *out << "byte " << hit.byte << (hit.after ? " after" : " before");
}
}  // namespace quenna_canvas::document::frame

namespace quenna_canvas::document::frame::frame_test {

// Each block: bytes [start, start + len) at `top`, 10 pixels to a byte, 10 bytes to a row,
// rows 20 high.
struct BlockAt {
  std::size_t start = 0;
  std::size_t len = 0;
  float top = 0;
  // Stays 0 in the cases that give three numbers; one case sets it to show that hit testing passes
  // it over.
  float floor = 0;
};

// The text geometry wraps at 100 pixels with 10 to a byte, so len 10 makes one row 20 high and len
// 30 makes three rows, 60 high. Tops are taken as given: the caller must list blocks from top to
// bottom and leave the gaps it wants.
SharedColumn column_of(const std::vector<BlockAt>& placed) {
  auto column = std::make_shared<blocks::Column>();
  for (const BlockAt& at : placed) {
    blocks::PlacedBlock block;
    block.geometry = geometry::TextGeometry::make(
        std::make_shared<const geometry::Estimate>(geometry::Estimate::make(at.len, 100, 10)), 20);
    block.start = at.start;
    block.end = at.start + at.len;
    block.top = at.top;
    block.floor = at.floor;
    column->blocks.push_back(std::move(block));
  }
  return column;
}

// A painted frame: the page at origin (100, 0) with blocks "0-9" at 0 and "10-14" at 60;
// optionally a comparison from x 700 (origin 710, 0) or a stack from x 700 with rows of takes
// 1 (y 0-100), 2 (y 140-240) and 3 (y 240-300), each with one block of 5 bytes.
frame::Frame page_frame() {
  frame::Frame frame;
  frame.page = column_of({{0, 10, 0}, {10, 5, 60}});
  frame.page_origin = {100, 0};
  frame.painted = true;
  return frame;
}

// The text origin lies 10 pixels right of the divider, so a point on the divider at x 700 has the
// local x -10 and still belongs to the comparison.
void add_comparison(frame::Frame& frame) {
  ComparisonFrame comparison;
  comparison.column = column_of({{0, 5, 0}});
  comparison.origin = {710, 0};
  comparison.divider = {700, 0, 1, 600};
  frame.comparison = comparison;
}

// The rows are placed to give both awkward borders: 40 empty pixels between the first and the
// second, and a shared edge at y 240 between the second and the third.
void add_stack(frame::Frame& frame) {
  StackFrame stack;
  stack.alt = take_id(100);
  stack.divider = {700, 0, 1, 600};
  const float tops[] = {0, 140, 240};
  const float heights[] = {100, 100, 60};
  for (std::uint64_t i = 0; i < 3; ++i) {
    StackRowFrame row;
    row.take = take_id(i + 1);
    row.rect = {700, tops[i], 300, heights[i]};
    row.origin = {720, tops[i]};
    row.column = column_of({{0, 5, 0}});
    stack.rows.push_back(row);
  }
  frame.stack = stack;
}

// A row is chosen by its vertical distance from the point, and a tie goes to the earlier row: y
// 120 is 20 from row 1 (ending at 100) and 20 from row 2 (starting at 140), so row 1 gets it.
TEST(ColumnUnder, PicksTheStackRowThenTheComparisonThenThePage) {
  frame::Frame with_stack = page_frame();
  add_stack(with_stack);
  frame::Frame with_comparison = page_frame();
  add_comparison(with_comparison);
  frame::Frame rowless_stack = page_frame();
  add_stack(rowless_stack);
  // An empty stack must not claim the points right of its divider; they fall through to the
  // comparison, where 800 - 710 gives the local x 90.
  rowless_stack.stack->rows.clear();
  add_comparison(rowless_stack);

  // The cases hold their frames by reference, so the frames must be declared before the table and
  // outlive it.
  const struct {
    const char* name;
    const frame::Frame& frame;
    float x, y;
    ColumnId column;
    ui::Point point;
  } cases[] = {
      {"row under the point", with_stack, 750, 150, ColumnId::row(take_id(2)), {30, 10}},
      {"far above every row", with_stack, 900, -5000, ColumnId::row(take_id(1)), {180, -5000}},
      {"far below every row", with_stack, 900, 9000, ColumnId::row(take_id(3)), {180, 8760}},
      {"tie in the gap: first row", with_stack, 750, 120, ColumnId::row(take_id(1)), {30, 120}},
      {"shared edge: first row", with_stack, 750, 240, ColumnId::row(take_id(2)), {30, 100}},
      {"at the stack's edge", with_stack, 700, 10, ColumnId::row(take_id(1)), {-20, 10}},
      {"left of the stack", with_stack, 699.5f, 10, ColumnId::page(), {599.5f, 10}},
      {"far right is no miss", with_stack, 1e9f, 10, ColumnId::row(take_id(1)), {1e9f - 720, 10}},
      {"at the comparison's edge", with_comparison, 700, 30, ColumnId::comparison(), {-10, 30}},
      {"left of the comparison", with_comparison, 699.99f, 30, ColumnId::page(), {599.99f, 30}},
      {"stack without rows", rowless_stack, 800, 30, ColumnId::comparison(), {90, 30}},
      {"page left of its origin", with_comparison, 10, 5, ColumnId::page(), {-90, 5}},
  };
  for (const auto& c : cases) {
    const ColumnHit hit = column_under(c.frame, c.x, c.y);
    EXPECT_EQ(hit.column, c.column) << c.name;
    EXPECT_FLOAT_EQ(hit.point.x, c.point.x) << c.name;
    EXPECT_FLOAT_EQ(hit.point.y, c.point.y) << c.name;
    EXPECT_NE(hit.blocks, nullptr) << c.name;
  }
}

// A hit outside the edited column gives nothing, even when another column lies there. Inside it, x
// 124 is 24 in the page, the left half of byte 2, so the answer is 2 with after set; x 127 falls
// in the right half and gives 3 with before.
TEST(PointInEditedColumn, MapsAPointToAByteOfTheEditedColumn) {
  frame::Frame page = page_frame();
  frame::Frame floored = page_frame();
  // A floor of 100 under the first block: it levels the columns, but hit testing ignores it.
  floored.page = column_of({{0, 10, 0, 100}, {10, 5, 110}});
  frame::Frame tall = page_frame();
  // Three rows in the first block (0-59), the second block from 70.
  tall.page = column_of({{0, 30, 0}, {30, 5, 70}});
  frame::Frame with_stack = page_frame();
  add_stack(with_stack);
  frame::Frame with_comparison = page_frame();
  add_comparison(with_comparison);

  // The Frame{} in the last case is a temporary bound to a reference member; brace initialisation
  // of the aggregate keeps it alive as long as the table.
  const struct {
    const char* name;
    const frame::Frame& frame;
    ColumnId edited;
    float x, y;
    std::optional<ByteHit> expected;
  } cases[] = {
      {"right of a byte: after it", page, ColumnId::page(), 124, 10, ByteHit{2, true}},
      {"left of a byte: before it", page, ColumnId::page(), 127, 10, ByteHit{3, false}},
      {"inside the second block", page, ColumnId::page(), 121, 65, ByteHit{12, true}},
      {"above every block: the first", page, ColumnId::page(), 100, -300, ByteHit{0, true}},
      {"below every block: the last", page, ColumnId::page(), 300, 900, ByteHit{15, true}},
      {"halfway in the gap: the earlier", page, ColumnId::page(), 100, 40, ByteHit{0, true}},
      {"just below halfway: the later", page, ColumnId::page(), 100, 40.5f, ByteHit{10, true}},
      {"floor not counted", floored, ColumnId::page(), 100, 90, ByteHit{10, true}},
      {"every row counted", tall, ColumnId::page(), 100, 55, ByteHit{20, true}},
      {"over the second column", with_comparison, ColumnId::page(), 720, 10, std::nullopt},
      {"in the comparison", with_comparison, ColumnId::comparison(), 720, 10, ByteHit{1, true}},
      {"comparison not shown", page, ColumnId::comparison(), 720, 10, std::nullopt},
      {"the edited row", with_stack, ColumnId::row(take_id(2)), 730, 150, ByteHit{1, true}},
      {"another row", with_stack, ColumnId::row(take_id(2)), 730, 20, std::nullopt},
      {"the page under a stack", with_stack, ColumnId::row(take_id(2)), 130, 20, std::nullopt},
      {"empty column", frame::Frame{}, ColumnId::page(), 100, 10, std::nullopt},
  };
  // In the floored case y 90 is 70 below the first block's text but 20 above the second block, so
  // byte 10 wins; with the floor counted, the first block would be nearer.
  for (const auto& c : cases) {
    EXPECT_EQ(point_in_edited_column(c.edited, c.frame, c.x, c.y), c.expected) << c.name;
  }
}

// A default frame already has a page column, just one without blocks, so callers can ask for the
// column before any paint without a null check on page.
TEST(PointInEditedColumn, NothingBeforeTheFirstPaint) {
  const frame::Frame unpainted;
  EXPECT_FALSE(unpainted.painted);
  ASSERT_NE(unpainted.page, nullptr);
  for (float y : {-10.0f, 0.0f, 500.0f}) {
    EXPECT_EQ(point_in_edited_column(ColumnId::page(), unpainted, 0, y), std::nullopt);
    EXPECT_EQ(column_under(unpainted, 0, y).column, ColumnId::page());
  }
}

// Comparisons with NaN are false, so a search for the nearest block could end with no block
// chosen. The test asks for some byte within the 15 of the page, not for a particular one.
TEST(PointInEditedColumn, AnUnorderedPointStillPicksABlock) {
  const frame::Frame page = page_frame();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (ui::Point point :
       {ui::Point{nan, 10}, ui::Point{120, nan}, ui::Point{nan, nan}, ui::Point{-nan, -nan}}) {
    const std::optional<ByteHit> hit =
        point_in_edited_column(ColumnId::page(), page, point.x, point.y);
    ASSERT_TRUE(hit.has_value());
    EXPECT_LE(hit->byte, 15u);
  }
}

// Comparing the pointers shows that columns and inks are shared, while different data() addresses
// show that the mark lists have storage of their own.
TEST(Frame, CloneSharesColumnsAndInksAndCopiesMarks) {
  frame::Frame frame = page_frame();
  add_stack(frame);
  add_comparison(frame);
  frame.page_inks = std::make_shared<const BlockInks>(BlockInks{{{3, spans::Ink::Plain}}});
  frame.comparison->inks = frame.page_inks;
  frame.marks = {{1, 2, 3, 4}};
  frame.found = {FoundMark{{{5, 6, 7, 8}}, {}}};
  frame.selection = {{0, 0, 10, 20}};

  frame::Frame copy = frame.clone();
  EXPECT_EQ(copy.page, frame.page);
  EXPECT_EQ(copy.page_inks, frame.page_inks);
  EXPECT_EQ(copy.comparison->column, frame.comparison->column);
  EXPECT_EQ(copy.comparison->inks, frame.comparison->inks);
  for (std::size_t i = 0; i < frame.stack->rows.size(); ++i) {
    EXPECT_EQ(copy.stack->rows[i].column, frame.stack->rows[i].column);
  }
  EXPECT_EQ(copy.marks, frame.marks);
  EXPECT_NE(copy.marks.data(), frame.marks.data());
  EXPECT_NE(copy.found.data(), frame.found.data());
  // Changes the copy and then looks at the source, which must keep its one rectangle, including
  // the one nested inside a found mark.
  copy.selection.clear();
  copy.found[0].rects.clear();
  EXPECT_EQ(frame.selection.size(), 1u);
  EXPECT_EQ(frame.found[0].rects.size(), 1u);
}

}  // namespace quenna_canvas::document::frame::frame_test
