/*
 * Shapes sample texts through the shared text system and checks the geometry built on the result.
 * Each text is laid out once on a single line and once wrapped at 90, held in a ShapedWrapped and
 * handed to TextGeometry. The checks then go from rows to bytes to points: rows must tile the
 * text, x must not run backwards, and a point over a glyph must lead back to its byte.
 */
#include "canvas/line.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "canvas/typography.hpp"

namespace quenna_canvas::line {
namespace {

using geometry::TextGeometry;

bool is_boundary(std::string_view text, std::size_t i) {
  // The size test comes first so that text[i] is not read at the end. Bytes of the form 10xxxxxx
  // continue a UTF-8 character: in the pair C3 A9 only C3 is a boundary.
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

TEST(ShapedWrapped, DocumentFaceResolvesWithoutFallingBack) {
  const auto resolved = ui::shared_text_system()->resolve(typography::Typography{}.font_at(400));
  EXPECT_EQ(resolved.family, "DejaVu Sans Mono");
  EXPECT_FALSE(resolved.fell_back);
}

TEST(ShapedWrapped, GeometryOverShapedText) {
  const typography::Typography face;
  const std::string texts[] = {
      "plain words wrapped over several rows of text",
      "café naïve déjà vu über straße",
      "e\u0301 combining a\u0308 marks o\u0302 here",
      "astral \U0001F600 and \U0001D11E clef \U00020000 ideograph",
  };
  const float line_height = face.line_height;
  for (const std::string& text : texts) {
    for (const std::optional<float> wrap : {std::optional<float>(), std::optional<float>(90.0f)}) {
      SCOPED_TRACE(fmt::format("{:?} wrapped at {}", text, wrap.value_or(-1)));
      ui::TextRun run;
      run.len = text.size();
      run.font = face.font_at(400);
      auto shaped = ui::shared_text_system()->shape_line(text, face.size, std::span(&run, 1),
                                                         {wrap, std::nullopt});
      ASSERT_TRUE(shaped.has_value());
      const auto source = std::make_shared<ShapedWrapped>(*shaped);
      const TextGeometry g = TextGeometry::make(source, line_height);

      ASSERT_EQ(source->len(), text.size());
      if (wrap) {
        EXPECT_GT(g.rows.size(), 1u);
      } else {
        EXPECT_EQ(g.rows.size(), 1u);
        EXPECT_EQ(source->wrap_width(), (*shaped)->width());
      }
      std::size_t at = 0;
      for (const auto& row : g.rows) {
        ASSERT_EQ(row.start, at);
        ASSERT_LE(row.start, row.end);
        ASSERT_TRUE(is_boundary(text, row.end));
        at = row.end;
      }
      ASSERT_EQ(at, text.size());

      for (std::size_t i = 1; i <= text.size(); ++i)
        ASSERT_LE(source->x_for_index(i - 1), source->x_for_index(i)) << i;

      // A point over the left half of a glyph picks that glyph's byte.
      for (const ui::ShapedRun& shaped_run : (*shaped)->runs()) {
        for (const ui::ShapedGlyph& glyph : shaped_run.glyphs) {
          // A glyph without width has no left half to point at.
          if (glyph.advance <= 0) continue;
          const std::size_t row = shaped_run.row;
          // glyph.x runs on across wraps, so the x of the row's first byte is taken off. With an
          // advance of 8 the point lies 2 past the glyph's left edge.
          const float x = glyph.x - source->x_for_index(g.rows[row].start) + glyph.advance / 4;
          const auto hit = g.byte_at_point({x, line_height * static_cast<float>(row) + 3});
          EXPECT_EQ(hit.byte, glyph.index) << "glyph at x " << glyph.x;
          EXPECT_TRUE(hit.at_or_after);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quenna_canvas::line
