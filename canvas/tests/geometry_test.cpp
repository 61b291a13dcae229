/*
 * Pins how text is cut into rows, how a point finds a byte and which rectangles cover a selection.
 * The Estimate tests use text in which bytes have one fixed width; later ones put TextGeometry
 * over a Fake whose characters are 10 pixels wide but one to four bytes long, so a mix-up of bytes
 * and characters shows. A point goes through TextGeometry to the wrapped text below it, whose
 * index comes back as a byte and a side. The last test joins the two by laying TextGeometry over
 * an Estimate.
 */
#include "canvas/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quenna_canvas::geometry {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A wrap start is the first byte of a row after the first, so 8 bytes at 4 to a row give only {4}:
// no empty row is opened at the end of the text.
TEST(Estimate, RowsAndHits) {
  struct Case {
    std::size_t len, per_row;
    std::vector<std::size_t> starts;
  };
  const Case cases[] = {
      {0, 4, {}}, {4, 4, {}}, {5, 4, {4}}, {9, 4, {4, 8}}, {8, 4, {4}}, {3, 1, {1, 2}},
  };
  for (const Case& c : cases) {
    Estimate e;
    e.bytes = c.len;
    e.per_row = c.per_row;
    EXPECT_EQ(e.wrap_starts(), c.starts) << c.len;
  }

  Estimate e;  // 10 bytes, 4 to a row, 10 px each: rows (0,4) (4,8) (8,10)
  e.bytes = 10;
  e.per_row = 4;
  e.advance = 10;
  e.wrapped_to = 40;
  struct Hit {
    float x, y;
    ui::IndexHit exact, closest;
  };
  // The exact hit names the byte under the point, the closest one the nearer edge: at x 16 they
  // are 1 and 2. At x 39 the nearer edge is the end of the row, which both kinds report as 4 with
  // false once the point lies past the row.
  const Hit hits[] = {
      {-1, 0, {0, false}, {0, false}},      {14, 0, {1, true}, {1, true}},
      {16, 0, {1, true}, {2, true}},        {39, 0, {3, true}, {4, false}},
      {55, 0, {4, false}, {4, false}},      {5, 30, {4, true}, {5, true}},
      {25, 70, {10, false}, {10, false}},   {0, -50, {0, true}, {0, true}},
      {0, kNan, {0, true}, {0, true}},      {kInf, 0, {4, false}, {4, false}},
      {0, 1e30f, {10, false}, {10, false}},
  };
  for (const Hit& h : hits) {
    EXPECT_EQ(e.index_for_position({h.x, h.y}, 28), h.exact) << h.x << "," << h.y;
    EXPECT_EQ(e.closest_index_for_position({h.x, h.y}, 28), h.closest) << h.x << "," << h.y;
  }
  // An index past the end is held at the 10 bytes there are. The x runs along the unwrapped line,
  // so it is 100 although a row is 40 wide.
  EXPECT_EQ(e.x_for_index(99), 100);

  // Huge rows per row and rows: nothing may wrap around.
  Estimate huge;
  huge.bytes = 3;
  huge.per_row = std::numeric_limits<std::size_t>::max();
  huge.advance = 1;
  // With the largest possible row length, multiplying a row number by it would overflow; a far
  // lower row must still come out as the end, 3.
  EXPECT_TRUE(huge.wrap_starts().empty());
  EXPECT_EQ(huge.index_for_position({1, 0}, 1), (ui::IndexHit{1, true}));
  EXPECT_EQ(huge.index_for_position({1, 1e30f}, 1), (ui::IndexHit{3, false}));

  Estimate empty;
  empty.advance = 10;
  EXPECT_EQ(empty.index_for_position({5, 5}, 28), (ui::IndexHit{0, false}));
  EXPECT_EQ(empty.closest_index_for_position({-5, 50}, 28), (ui::IndexHit{0, false}));
}

// The quotient is rounded down, 100 / 10.8 giving 9, and is at least 1, so a wrap narrower than
// one byte still makes progress. Without a usable wrap or advance the whole text is one row; an
// infinite wrap saturates.
TEST(Estimate, Make) {
  struct Case {
    std::size_t len;
    float wrap, advance;
    std::size_t per_row;
  };
  const Case cases[] = {
      {100, 100, 10.8f, 9},
      {100, 0, 10, 100},
      {100, 100, 0, 100},
      {0, 0, 0, 1},
      {5, 1, 10, 1},
      {7, kNan, 10, 7},
      {7, kInf, 1, std::numeric_limits<std::size_t>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Estimate::make(c.len, c.wrap, c.advance).per_row, c.per_row);
}

// Fixed-advance geometry over real text and chosen wrap starts: every character is 10 px,
// however many bytes it takes, and hits land on character boundaries.
struct Fake final : Wrapped {
  std::string text;
  std::vector<std::size_t> starts;
  float width = 0;

  // UTF-8 continuation bytes have the top bits 10, so the bytes kept here begin characters. The
  // text length is added as a final boundary, which lets hit read b[i + 1] for the last character
  // too.
  std::vector<std::size_t> boundaries() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
    out.push_back(text.size());
    return out;
  }
  std::size_t len() const override { return text.size(); }
  std::vector<std::size_t> wrap_starts() const override { return starts; }
  float wrap_width() const override { return width; }
  // An index inside a character moves on to the next boundary: byte 2, the middle of the two-byte
  // é, gives 20, the same as byte 3.
  float x_for_index(std::size_t index) const override {
    const auto b = boundaries();
    const auto it = std::lower_bound(b.begin(), b.end(), index);
    return 10.0f * static_cast<float>(it - b.begin());
  }
  ui::IndexHit hit(ui::Point p, float h, bool closest) const {
    // rows returns one row even for empty text, so size() - 1 below cannot wrap around.
    const auto r = rows(len(), starts);
    const std::size_t row =
        std::min(saturating_index(std::floor(std::max(p.y, 0.0f) / h)), r.size() - 1);
    // Characters are measured along one unwrapped line, so the x of the row's start is added
    // first. At (2, 25) the row starts at byte 6, whose x is 30; 32 then falls on the fourth
    // character, byte 6.
    const float x = p.x + x_for_index(r[row].start);
    if (p.x < 0) return {r[row].start, false};
    const auto b = boundaries();
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
      if (b[i] < r[row].start || b[i] >= r[row].end) continue;
      const float left = 10.0f * static_cast<float>(i);
      if (x < left + 10) {
        // The right half of a character belongs to the boundary after it, which for the last one
        // in a row is the row's end.
        if (closest && x >= left + 5) return {b[i + 1], true};
        return {b[i], true};
      }
    }
    return {r[row].end, false};
  }
  ui::IndexHit index_for_position(ui::Point p, float h) const override { return hit(p, h, false); }
  ui::IndexHit closest_index_for_position(ui::Point p, float h) const override {
    return hit(p, h, true);
  }
};

// "aé日😀bc" bytes: a 0, é 1-2, 日 3-5, 😀 6-9, b 10, c 11; rows (0,6) (6,11) (11,12).
TextGeometry fake_geometry() {
  auto fake = std::make_shared<Fake>();
  fake->text = "aé日😀bc";
  fake->starts = {6, 11};
  fake->width = 35;
  return TextGeometry::make(fake, 20);
}

TEST(TextGeometry, Rows) {
  EXPECT_EQ(rows(0, {}), (Rows{{0, 0}}));
  EXPECT_EQ(rows(5, {2, 4}), (Rows{{0, 2}, {2, 4}, {4, 5}}));
  const TextGeometry g = fake_geometry();
  EXPECT_EQ(g.rows, (Rows{{0, 6}, {6, 11}, {11, 12}}));
  EXPECT_FALSE(g.estimated);
}

TEST(TextGeometry, ByteAtPoint) {
  const TextGeometry g = fake_geometry();
  struct Case {
    float x, y;
    ByteAtPoint expected;
  };
  // At x 26 in the first row the point is in the right half of 日, so the answer is byte 6 from its
  // before side, which keeps it at the end of row 0. Points below the text use the last row.
  const Case cases[] = {
      {0, 0, {0, true}},
      {4, 0, {0, true}},
      {6, 0, {1, false}},
      {24, 0, {3, true}},
      {26, 0, {6, false}},
      {-5, 0, {0, false}},
      {2, 25, {6, true}},
      {12, 25, {10, true}},
      {50, 25, {11, true}},
      {-3, -40, {0, false}},
      // Last row "c": the left half of its glyph stays on it, the right half is the end.
      {3, 45, {11, true}},
      {7, 45, {12, false}},
      {3, 400, {11, true}},
      {99, 400, {12, true}},
      {0, kNan, {0, true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g.byte_at_point({c.x, c.y}), c.expected) << c.x << "," << c.y;
}

TEST(TextGeometry, SelectionRects) {
  const TextGeometry g = fake_geometry();
  struct Case {
    std::size_t start, end;
    bool to_edge;
    std::vector<Rect> rects;
  };
  // A row the selection runs on from is filled to the wrap width of 35, not to its last character
  // at 30. With to_edge set, the last selected row is filled as well, so {1, 6} grows from 20 to
  // 25 wide.
  const Case cases[] = {
      {5, 5, false, {}},
      {6, 3, false, {}},
      {1, 3, false, {{10, 0, 10, 20}}},
      {1, 6, false, {{10, 0, 20, 20}}},  // ends on the wrap point: stays on row 0
      {1, 6, true, {{10, 0, 25, 20}}},
      {3, 10, false, {{20, 0, 15, 20}, {0, 20, 10, 20}}},
      {1, 12, false, {{10, 0, 25, 20}, {0, 20, 35, 20}, {0, 40, 10, 20}}},
      {1, 11, true, {{10, 0, 25, 20}, {0, 20, 35, 20}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g.selection_rects(c.start, c.end, c.to_edge), c.rects) << c.start << ".." << c.end;
}

TEST(TextGeometry, OverAnEstimate) {
  auto e = std::make_shared<Estimate>(Estimate::make(10, 40, 10));
  const TextGeometry g = TextGeometry::make(e, 28);
  EXPECT_EQ(g.rows, (Rows{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_EQ(g.byte_at_point({12, 30}), (ByteAtPoint{5, true}));
  EXPECT_EQ(g.byte_at_point({17, 30}), (ByteAtPoint{6, false}));
  EXPECT_EQ(g.byte_at_point({100, 100}), (ByteAtPoint{10, true}));
  // Bytes 8 to 9 are just 10 wide on the last row; to_edge widens that rectangle to 40.
  EXPECT_EQ(g.selection_rects(2, 9, true),
            (std::vector<Rect>{{20, 0, 20, 28}, {0, 28, 40, 28}, {0, 56, 40, 28}}));

  const TextGeometry empty = TextGeometry::make(std::make_shared<Estimate>(), 28);
  EXPECT_EQ(empty.rows, (Rows{{0, 0}}));
  EXPECT_EQ(empty.byte_at_point({50, 50}), (ByteAtPoint{0, true}));
}

}  // namespace
}  // namespace quenna_canvas::geometry
