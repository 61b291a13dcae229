/*
 * Checks how byte ranges become rectangles on a page and how a point leads back to a span or a
 * stacked row. The tests of marks, rules and spans share one ruled column whose blocks have simple
 * arithmetic, so the expected pixels can be worked out by hand. Marks are given per block in
 * offsets from the block's start, while variant spans use offsets into the whole text. The row
 * test needs no text and builds its frame from plain rectangles.
 */
#include "canvas/document/element/marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "canvas/geometry.hpp"
#include "canvas/tests/page_fixture.hpp"

namespace quenna_canvas::document::element::marks {
namespace {

using page_fixture::alt_id;

// Estimated blocks 10 bytes to a row, 10 pixels to a byte, rows 20 high: [0,30) three rows
// from y 0, [31,45) two rows from y 60, [46,46) one empty row from y 100.
std::shared_ptr<const blocks::Column> ruled_column() {
  // One byte lies between neighbouring blocks and belongs to neither: 30 and 45 here. The last
  // block is empty but still takes up a row.
  const std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, 30}, {31, 45}, {46, 46}};
  std::vector<blocks::Block> list;
  std::vector<geometry::TextGeometry> geometries;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    list.push_back({page_fixture::block_id(i + 1), ranges[i].first, ranges[i].second, 0, false, 0});
    // The estimate gets only the block's length, so its geometry counts from 0 in every block. The
    // second block has 14 bytes, which wrap at 10 into rows of 10 and 4.
    const auto estimate = std::make_shared<const geometry::Estimate>(
        geometry::Estimate::make(ranges[i].second - ranges[i].first, 100, 10));
    geometries.push_back(geometry::TextGeometry::make(estimate, 20));
  }
  return std::make_shared<const blocks::Column>(
      blocks::Column::stack(list, std::move(geometries), blocks::Floors{}));
}

prepared::SharedRanges ranges(std::vector<ByteRange> list) {
  return std::make_shared<const std::vector<ByteRange>>(std::move(list));
}

spans::VariantSpan span(std::uint64_t alt, std::size_t start, std::size_t end) {
  spans::VariantSpan s;
  s.alt = alt_id(alt);
  s.start = start;
  s.end = end;
  return s;
}

TEST(MarkRects, PiecesPerRowClippedAndExcluded) {
  const auto column = ruled_column();
  ASSERT_EQ(column->blocks[1].top, 60);
  struct Case {
    const char* name;
    // Entry i holds the marks of block i. An entry may be empty, and the list may be shorter than
    // the column.
    std::vector<std::optional<prepared::SharedRanges>> marks;
    std::size_t first, end;
    std::optional<ByteRange> excluded;
    std::vector<Rect> expected;
  };
  // The calls below pass the origin (5, 7). Bytes 2 to 5 start at x 5 + 20 = 25 and are 30 wide.
  // In the clipped case, 10 to 20 in the 14-byte block leaves four bytes on its second row, at y 7
  // + 60 + 20 = 87 and 40 wide. Ranges are half open, so a mark ending at 5 does not overlap an
  // exclusion starting there, but one that does overlap is dropped whole, not trimmed.
  const Case cases[] = {
      {"one word, moved by the origin", {ranges({{2, 5}})}, 0, 3, {}, {{25, 7, 30, 20}}},
      {"a word over a wrap: a piece per row",
       {ranges({{8, 13}})},
       0,
       1,
       {},
       {{85, 7, 20, 20}, {5, 27, 30, 20}}},
      {"overlapping the typed word: skipped", {ranges({{2, 5}})}, 0, 1, ByteRange{3, 4}, {}},
      {"touching the typed word: kept",
       {ranges({{2, 5}})},
       0,
       1,
       ByteRange{5, 8},
       {{25, 7, 30, 20}}},
      {"past the block's end: clipped to it",
       {std::nullopt, ranges({{10, 20}})},
       0,
       3,
       {},
       {{5, 87, 40, 20}}},
      {"only blocks [first, end)",
       {ranges({{0, 1}}), ranges({{0, 1}})},
       1,
       2,
       {},
       {{5, 67, 10, 20}}},
      {"absent marks and blocks past the list: nothing", {std::nullopt}, 0, 3, {}, {}},
      {"block order, then mark order",
       {ranges({{20, 22}, {0, 2}}), ranges({{0, 1}})},
       0,
       2,
       {},
       {{5, 47, 20, 20}, {5, 7, 20, 20}, {5, 67, 10, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_rects(column->blocks, c.marks, c.first, c.end, c.excluded, 5, 7), c.expected);
  }
}

TEST(GutterRules, OneRulePerBlockFromFirstPieceToLast) {
  const auto column = ruled_column();
  struct Case {
    const char* name;
    std::vector<spans::VariantSpan> spans;
    std::vector<Rect> expected;
  };
  // With 200 and 5 passed in, rules stand at x 186 and cover full rows. Span 41 to 44 is bytes 10
  // to 13 of the second block, so its rule is on that block's second row, at y 5 + 60 + 20 = 85.
  // Span 25 to 33 crosses the break and gives one rule in each block.
  const Case cases[] = {
      {"text on three rows: one rule", {span(1, 2, 25)}, {{186, 5, 2, 60}}},
      {"two pieces in one block: one rule over both",
       {span(1, 2, 4), span(1, 22, 25)},
       {{186, 5, 2, 60}}},
      {"a piece in each of two blocks",
       {span(1, 12, 14), span(2, 20, 21), span(1, 41, 44)},
       {{186, 25, 2, 20}, {186, 85, 2, 20}}},
      {"a span over a block break", {span(1, 25, 33)}, {{186, 45, 2, 20}, {186, 65, 2, 20}}},
      {"other choice points and empty takes: none", {span(2, 0, 30), span(1, 46, 46)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gutter_rules(column->blocks, c.spans, alt_id(1), 200, 5), c.expected);
  }
}

TEST(SpanUnder, ExactHitsOnThePageOnly) {
  frame::Frame f;
  f.page = ruled_column();
  f.page_origin = {100, 50};
  const std::vector<spans::VariantSpan> spans = {span(1, 0, 10), span(2, 10, 20), span(3, 31, 40)};
  struct Case {
    const char* name;
    float x, y;
    std::optional<quenna::Ulid> expected;
  };
  // Taking off the page origin, (105, 75) becomes (5, 25), the second row's first byte, 10. That
  // is the end of the first span and the start of the second, and ends are exclusive. The point
  // (155, 95) becomes (55, 45), byte 25, between the spans. At y 110 the point is exactly on the
  // edge between two blocks, 60 down the page, and counts as no hit.
  const Case cases[] = {
      {"inside the first span", 103, 55, alt_id(1)},
      {"at the byte both spans share: the one starting there", 105, 75, alt_id(2)},
      {"second block", 125, 115, alt_id(3)},
      {"just below where the second block's text begins", 103, 110.5f, alt_id(3)},
      {"on the line where the first block's text ends and the second's begins", 103, 110,
       std::nullopt},
      {"beyond the last character of a row: no exact hit", 185, 135, std::nullopt},
      {"above the first block", 105, 10, std::nullopt},
      {"below the last block", 105, 500, std::nullopt},
      {"left of the text", 95, 55, std::nullopt},
      {"text outside every span", 155, 95, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(span_under(f, spans, c.x, c.y), c.expected);
  }
  // Over the second column there is no page span; on an empty page neither.
  f.comparison.emplace();
  f.comparison->divider = {300, 0, 1, 800};
  // The divider's own x, 300, already counts as off the page.
  EXPECT_EQ(span_under(f, spans, 103, 55), alt_id(1));
  EXPECT_EQ(span_under(f, spans, 300, 55), std::nullopt);
  EXPECT_EQ(span_under(frame::Frame{}, spans, 103, 55), std::nullopt);
}

TEST(RowUnder, NearestRowKeptOnlyWhenThePointIsInside) {
  frame::Frame f;
  f.stack.emplace();
  f.stack->area = {500, 0, 400, 1000};
  f.stack->divider = {500, 0, 1, 1000};
  for (std::uint64_t k = 0; k < 2; ++k) {
    frame::StackRowFrame row;
    row.take = alt_id(10 + k);
    // Rows are 100 high and start 101 apart, at y 10 and 111, which leaves a gap of 1 between
    // them.
    row.rect = {500, 10 + 101.0f * static_cast<float>(k), 400, 100};
    f.stack->rows.push_back(row);
  }
  struct Case {
    float x, y;
    std::optional<quenna::Ulid> expected;
  };
  // A row includes its left and top edges but not its right one: y 111 hits the second row, and x
  // 899 hits where 900 misses. The point at y 110.5 falls in the gap, so the nearest row is not
  // returned.
  const Case cases[] = {
      {600, 50, alt_id(10)},    {600, 111, alt_id(11)},   {600, 110.5f, std::nullopt},
      {450, 50, std::nullopt},  {600, 300, std::nullopt}, {899, 200, alt_id(11)},
      {900, 200, std::nullopt}, {600, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_under(f, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  // With no rows there is no nearest one to test, even though the point is still inside the
  // stack's area.
  f.stack->rows.clear();
  EXPECT_EQ(row_under(f, 600, 50), std::nullopt);
}

}  // namespace
}  // namespace quenna_canvas::document::element::marks
