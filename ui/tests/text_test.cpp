/*
 * Checks font lookup, shaping, wrapping, hit testing and painting of text against fonts installed
 * on the machine: DejaVu Sans Mono and Inter must be present, and one test reads a font file from
 * a fixed path. Most tests describe the text with runs measured in bytes, hand them to the shared
 * text system, often through shape(), and compare the line that comes back with geometry worked
 * out from the advance of the monospaced face. The tests for font registration and for reuse of
 * shaped lines make a TextSystem of their own, so that they start without what other tests shaped
 * or added.
 */
#include "ui/text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace ui {
namespace {

Font mono() { return Font{"DejaVu Sans Mono", {}, {"Liberation Mono"}, 400, FontStyle::Normal}; }
Font inter() { return Font{"Inter", {}, {}, 400, FontStyle::Normal}; }

// The length is in bytes, not characters. The lengths of all runs passed with a text must add up
// to its size, or shaping refuses them.
TextRun run(std::size_t len, Font font = mono(), Hsla color = Hsla::black()) {
  TextRun r;
  r.len = len;
  r.font = std::move(font);
  r.color = color;
  return r;
}

// Shapes the text as one run of a single font. A failure is recorded but does not stop the test,
// and null comes back, so callers assert the line before using it.
SharedLine shape(std::string_view text, float size, std::optional<float> wrap = std::nullopt,
                 Font font = mono()) {
  TextRun r = run(text.size(), std::move(font));
  auto line = shared_text_system()->shape_line(text, size, std::span(&r, 1), {wrap, {}});
  EXPECT_TRUE(line.has_value());
  return line.value_or(nullptr);
}

TEST(TextSystem, DejaVuSansMonoResolvesWithoutFallingBack) {
  ResolvedFont resolved = shared_text_system()->resolve(mono());
  EXPECT_EQ(resolved.family, "DejaVu Sans Mono");
  EXPECT_FALSE(resolved.fell_back);
  EXPECT_FALSE(resolved.file.empty());

  // An unknown family is no error: the result names the face really used, not the one asked for,
  // and fell_back tells the two cases apart.
  ResolvedFont missing =
      shared_text_system()->resolve(Font{"Quenna: no such family", {}, {}, 400, {}});
  EXPECT_TRUE(missing.fell_back);
  EXPECT_NE(missing.family, "Quenna: no such family");
  // Two unknown names land on the same stand-in face.
  ResolvedFont other =
      shared_text_system()->resolve(Font{"Another absent family", {}, {}, 400, {}});
  EXPECT_TRUE(other.same_face(missing));
}

TEST(TextSystem, FamiliesListInstalledFacesSortedOnce) {
  auto families = shared_text_system()->families();
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  // Finding no equal neighbours rules out duplicates only because the list is sorted, which the
  // check before has settled.
  EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans Mono"), families.end());
  EXPECT_NE(std::find(families.begin(), families.end(), "Inter"), families.end());
}

TEST(TextSystem, AdvancesTellMonospacedFromProportional) {
  auto& ts = *shared_text_system();
  auto i = ts.advance(mono(), 100, U'i');
  auto m = ts.advance(mono(), 100, U'M');
  ASSERT_TRUE(i && m);
  // At size 100 the tolerance is a tenth of a pixel. The advance is about 0.6 of the size, which
  // gives the 12 pixels per character at size 20 that later tests rely on.
  EXPECT_NEAR(*i, *m, 0.001 * 100);
  EXPECT_NEAR(*m / 100, 0.6, 0.01);
  auto pi = ts.advance(inter(), 100, U'i');
  auto pm = ts.advance(inter(), 100, U'M');
  ASSERT_TRUE(pi && pm);
  EXPECT_GT(*pm - *pi, 10);
  // A size of zero gives no advance at all, rather than an advance of zero.
  EXPECT_FALSE(ts.advance(mono(), 0, U'M'));
}

TEST(TextSystem, RegistersFontsFromFilesAndBytes) {
  TextSystem ts;
  EXPECT_EQ(ts.add_font_file("/nonexistent/font.ttf").error(), TextError::FontUnreadable);
  std::vector<std::uint8_t> junk(64, 7);
  EXPECT_FALSE(ts.add_font_bytes(junk).has_value());

  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
  ASSERT_TRUE(in.good());
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  ASSERT_TRUE(ts.add_font_bytes(bytes).has_value());
  EXPECT_FALSE(ts.resolve(mono()).fell_back);
}

TEST(ShapedLine, UnwrappedMonospacedGeometry) {
  SharedLine line = shape("hello world", 20);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->len(), 11u);
  EXPECT_TRUE(line->wrap_starts().empty());
  // In a monospaced face each of the 11 characters takes an equal share of the width, so index i
  // lies at i advances. Index 11, one past the last byte, is valid and gives the right edge.
  float advance = line->width() / 11;
  EXPECT_NEAR(advance, 12, 0.2);
  EXPECT_FLOAT_EQ(line->wrap_width(), line->width());
  for (std::size_t i = 0; i <= 11; ++i) EXPECT_NEAR(line->x_for_index(i), advance * i, 0.01);
  EXPECT_GT(line->ascent(), 0);
  EXPECT_GT(line->descent(), 0);

  // index_for_position: over a glyph is found; past the end is the nearest end; left of the
  // row is the row's start.
  EXPECT_EQ(line->index_for_position({advance * 4.2f, 5}, 28), (IndexHit{4, true}));
  EXPECT_EQ(line->index_for_position({advance * 20, 5}, 28), (IndexHit{11, false}));
  EXPECT_EQ(line->index_for_position({-3, 5}, 28), (IndexHit{0, false}));
  EXPECT_EQ(line->closest_index_for_position({advance * 4.2f, 5}, 28), (IndexHit{4, true}));
  // The closest index rounds to the nearer edge of a glyph: 4.2 advances go back to 4 and 4.7 go
  // on to 5, while index_for_position names the glyph under the point.
  EXPECT_EQ(line->closest_index_for_position({advance * 4.7f, 5}, 28), (IndexHit{5, true}));
  EXPECT_EQ(line->closest_index_for_position({advance * 20, 5}, 28), (IndexHit{11, false}));
}

TEST(ShapedLine, WrapsIntoRowsAtWordBoundaries) {
  std::string text = "the orchard had been her grandfather's and then nobody's";
  // 246 pixels hold 20 characters of about 12 pixels but not 21, so these 56 bytes need at least
  // three rows.
  SharedLine line = shape(text, 20, 12 * 20.5f);
  ASSERT_TRUE(line);
  ASSERT_GE(line->row_count(), 3u);
  EXPECT_FLOAT_EQ(line->wrap_width(), 12 * 20.5f);
  std::size_t previous = 0;
  for (std::size_t r = 0; r < line->row_count(); ++r) {
    // Rows tile the text: each starts at the byte where the one before ended, the first at 0 and
    // the last ending at the text's size, so no byte is lost or shown twice.
    EXPECT_EQ(line->row_start(r), previous);
    EXPECT_LE(line->row_width(r), line->wrap_width() + 0.5f);
    // Rows start after a space (word wrapping), never mid-word here.
    if (r > 0) {
      EXPECT_EQ(text[line->row_start(r) - 1], ' ');
    }
    // The unwrapped x of a row's first byte is where the row begins.
    EXPECT_NEAR(line->x_for_index(line->row_start(r)), line->row_x(r), 0.01);
    previous = line->row_end(r);
  }
  EXPECT_EQ(previous, text.size());
  // A point in the second row resolves to a byte of that row.
  float advance = line->x_for_index(1);
  // With rows 28 high, y = 42 falls in the second row, and x = 1.5 advances falls on that row's
  // second glyph.
  IndexHit hit = line->index_for_position({advance * 1.5f, 28 * 1.5f}, 28);
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(hit.index, line->row_start(1) + 1);
  // Far below the last row resolves into the last row; past its end gives the text's end.
  EXPECT_EQ(line->index_for_position({1000, 1000}, 28), (IndexHit{text.size(), false}));
  // Below the rows, over a glyph's column: that glyph of the last row, but not found.
  IndexHit below = line->index_for_position({advance * 0.5f, 1000}, 28);
  // A y beyond the rows is clamped to the last row while x still picks the column; only the found
  // flag shows that the point was outside.
  EXPECT_EQ(below.index, line->row_start(line->row_count() - 1));
  EXPECT_FALSE(below.found);
  // Past the end of a wrapped row resolves to that row's end.
  EXPECT_EQ(line->closest_index_for_position({1000, 5}, 28), (IndexHit{line->row_end(0), false}));
}

TEST(ShapedLine, MultiByteTextKeepsByteIndicesAtCharacterBoundaries) {
  // Characters of one, two and four bytes plus a combining accent, 17 bytes in all. Indices inside
  // a character are asked for too, and their x may never step back.
  std::string text = "café 😀 e\u0301t\u00e9";
  SharedLine line = shape(text, 18);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->len(), text.size());
  float last = -1;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    float x = line->x_for_index(i);
    EXPECT_GE(x, last);
    last = x;
  }
  for (const ShapedRun& run : line->runs()) {
    for (const ShapedGlyph& g : run.glyphs) {
      ASSERT_LT(g.index, text.size());
      // Bytes that continue a UTF-8 character have the form 10xxxxxx, so masking with 0xC0 leaves
      // 0x80. A glyph must point at the first byte of a character instead.
      EXPECT_NE(static_cast<unsigned char>(text[g.index]) & 0xC0, 0x80u);
    }
  }
}

TEST(ShapedLine, EmptyTextHasOneRowAndMetrics) {
  // The single run has length 0 here, yet its font still supplies the ascent, so an empty line has
  // a height.
  SharedLine line = shape("", 18, 100.0f);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->row_count(), 1u);
  EXPECT_EQ(line->len(), 0u);
  EXPECT_GT(line->ascent(), 0);
  EXPECT_EQ(line->index_for_position({5, 5}, 28), (IndexHit{0, false}));
  EXPECT_EQ(line->x_for_index(0), 0);
}

TEST(TextSystem, RefusesRunsThatDoNotFitTheText) {
  auto& ts = *shared_text_system();
  std::vector<TextRun> short_runs{run(2)};
  EXPECT_EQ(ts.shape_line("abc", 18, short_runs).error(), TextError::RunsDoNotCoverText);
  std::vector<TextRun> long_runs{run(4)};
  EXPECT_EQ(ts.shape_line("abc", 18, long_runs).error(), TextError::RunsDoNotCoverText);
  // The two runs add up to the two bytes of the letter, so the lengths are right; what is refused
  // is the border in the middle of the character.
  std::vector<TextRun> split{run(1), run(1)};
  EXPECT_EQ(ts.shape_line("é", 18, split).error(), TextError::RunSplitsCharacter);
  // The run covers both bytes, so that the text's encoding is the only thing left to refuse.
  std::vector<TextRun> one{run(2)};
  EXPECT_EQ(ts.shape_line("\xff\xfe", 18, one).error(), TextError::InvalidUtf8);
}

TEST(TextSystem, ShapeTextSplitsParagraphsAndTheirRuns) {
  auto& ts = *shared_text_system();
  Hsla red{0, 1, 0.5f, 1};
  // Newlines count towards the run lengths, 3 + 5 = 8 bytes, although no resulting line contains
  // one. The red run spans a newline and has to be cut there.
  std::vector<TextRun> runs{run(3), run(5, mono(), red)};  // "ab\n" + "cd\nef"
  auto lines = ts.shape_text("ab\ncd\nef", 18, runs);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0]->text(), "ab");
  EXPECT_EQ((*lines)[1]->text(), "cd");
  EXPECT_EQ((*lines)[2]->text(), "ef");
  // The first newline uses up the last byte of the black run, so the second line must begin in
  // red; a split that forgot the newline would begin it in black.
  EXPECT_EQ((*lines)[1]->text_runs().at(0).color, red);
}

TEST(ShapedLine, PaintsRowsAtTheirBaselinesInRunColours) {
  Hsla red{0, 1, 0.5f, 1};
  std::string text = "alpha beta gamma delta";
  // The width of 144 holds 11 characters, so the text breaks after "alpha beta ". That gives at
  // least three glyph runs: black and red in the first row, red in the second.
  std::vector<TextRun> runs{run(6), run(text.size() - 6, mono(), red)};
  runs[1].underline = UnderlineStyle{1, std::nullopt, true};
  auto line = shared_text_system()->shape_line(text, 20, runs, {12 * 12.0f, {}});
  ASSERT_TRUE(line.has_value());
  Scene scene;
  ASSERT_TRUE((*line)->paint(scene, {}, {100, 50}, 30).has_value());
  auto glyph_runs = scene.all<GlyphRun>();
  ASSERT_GE(glyph_runs.size(), 3u);
  EXPECT_EQ(glyph_runs[0]->text, "alpha ");
  EXPECT_EQ(glyph_runs[0]->color, Hsla::black());
  EXPECT_EQ(glyph_runs[1]->color, red);
  EXPECT_NEAR(glyph_runs[0]->glyphs[0].position.x, 100, 0.01);
  // Ascent plus descent is centred in the line height of 30: the space above is (30 - ascent -
  // descent) / 2, and adding the ascent gives the baseline.
  float baseline = 50 + (30 + (*line)->ascent() - (*line)->descent()) / 2;
  EXPECT_NEAR(glyph_runs[0]->glyphs[0].position.y, baseline, 0.01);
  // The second row starts again at the left edge, one line height lower.
  const GlyphRun* second_row = glyph_runs.back();
  EXPECT_NEAR(second_row->glyphs[0].position.x, 100, 0.01);
  EXPECT_NEAR(second_row->glyphs[0].position.y, baseline + 30, 0.01);
  auto underlines = scene.all<Underline>();
  EXPECT_FALSE(underlines.empty());
  EXPECT_TRUE(underlines[0]->wavy);
  EXPECT_FALSE((*line)->paint(scene, {}, {NAN, 0}, 30).has_value());
}

TEST(TextSystem, ShapesFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<float> widths(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &widths] {
      for (int i = 0; i < 20; ++i) {
        auto families = shared_text_system()->families();
        SharedLine line = shape("background shaping", 18);
        // Each thread writes only its own element, so the vector needs no lock. A failed shaping
        // leaves -1.
        widths[t] = line ? line->width() : -1;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (float w : widths) EXPECT_FLOAT_EQ(w, widths[0]);
  // Four failures would also be equal to each other, at -1, so the width itself is checked as
  // well.
  EXPECT_GT(widths[0], 0);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// A line shaped again with the same text, size, runs and width is the one shaped before; a
// change to any of them shapes anew, so a cached line never stands for another text's.
TEST(TextSystem, ShapesALineOnceUntilAnythingThatShapesItChanges) {
  TextSystem system;
  // The run is taken by value, so each call passes a fresh copy; a line can be found again only by
  // what the run contains, not by its address.
  auto line_of = [&](std::string_view text, float size, TextRun r, ShapeOptions options) {
    auto line = system.shape_line(text, size, std::span(&r, 1), options);
    EXPECT_TRUE(line.has_value());
    return line.value_or(nullptr);
  };
  const SharedLine first = line_of("hello world", 14, run(11), {});
  // Shared pointers compare by address, so this asks for the very same line object. Holding first
  // keeps its address from being taken by a later line.
  EXPECT_EQ(line_of("hello world", 14, run(11), {}), first);

  struct Case {
    const char* what;
    SharedLine line;
  };
  // A colour moves no glyph, but the line carries its runs with it, so reusing it would paint the
  // old colour. The check on cases[3] depends on this case staying fourth.
  TextRun red = run(11, mono(), Hsla{0, 1, 0.5f, 1});
  TextRun underlined = run(11);
  underlined.underline = UnderlineStyle{};
  const Case cases[] = {
      {"another text", line_of("hello worle", 14, run(11), {})},
      {"another size", line_of("hello world", 15, run(11), {})},
      {"another font", line_of("hello world", 14, run(11, inter()), {})},
      {"another colour", line_of("hello world", 14, red, {})},
      {"an underline", line_of("hello world", 14, underlined, {})},
      {"a wrap width", line_of("hello world", 14, run(11), {40.0f, {}})},
      {"a truncation", line_of("hello world", 14, run(11), {{}, 40.0f})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.line) << c.what;
    EXPECT_NE(c.line, first) << c.what;
  }
  EXPECT_EQ(cases[3].line->text_runs().front().color, red.color);
}

}  // namespace
}  // namespace ui
