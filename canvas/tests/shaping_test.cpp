/*
 * Tests the path from a rendered page to shaped lines of text. ToShape::renewed turns a page's
 * blocks into prepared text, faces and ink runs, reusing blocks of the previous shape where it
 * can; its shape method then asks a ShapeCache for a line before it goes to the shaper. The shaper
 * here counts its calls and can be told to fail, which is how a cached line is told from a new
 * one. The later tests cover the choice of blocks: band finds those meeting a vertical range,
 * wanted merges index lists, and shape_reached shapes the blocks it is given.
 */
#include "canvas/shaping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "canvas/line.hpp"
#include "canvas/tests/page_fixture.hpp"

namespace quenna_canvas::shaping {
namespace {

using page_fixture::alt_id;
using page_fixture::BlockText;
using page_fixture::CountingShaper;
using page_fixture::rendered_of;
using spans::Ink;
using spans::InkRun;

// One run over len bytes at weight 400 with no decoration set, so two calls with the same
// arguments give runs that compare equal in a key.
std::vector<ui::TextRun> plain_runs(std::size_t len, ui::Hsla color = ui::Hsla::black()) {
  ui::TextRun run;
  run.len = len;
  run.font = typography::Typography{}.font_at(400);
  run.color = color;
  return {run};
}

// Each case changes one part of the base key, so a part left out of the comparison fails under its
// own name.
TEST(ShapeKey, EqualExactlyWhenEveryPartIsBitwiseEqual) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ShapeKey base = ShapeKey::make("words", plain_runs(5), 300, 18);
  struct Case {
    const char* what;
    ShapeKey key;
    bool equal;
  };
  std::vector<ui::TextRun> underlined = plain_runs(5);
  underlined[0].underline = ui::UnderlineStyle{};
  // Two runs of 2 and 3 bytes in one style cover the same 5 bytes as the base run. The key still
  // differs, as runs are compared as given and not merged first.
  std::vector<ui::TextRun> split = plain_runs(2);
  split.push_back(plain_runs(3)[0]);
  std::vector<ui::TextRun> other_fallbacks = plain_runs(5);
  // Needs the default font to have at least one fallback, as pop_back on an empty list is
  // undefined.
  other_fallbacks[0].font.fallbacks.pop_back();
  const Case cases[] = {
      {"same", ShapeKey::make("words", plain_runs(5), 300, 18), true},
      {"text", ShapeKey::make("worde", plain_runs(5), 300, 18), false},
      {"colour", ShapeKey::make("words", plain_runs(5, ui::Hsla::white()), 300, 18), false},
      {"underline", ShapeKey::make("words", underlined, 300, 18), false},
      {"runs split", ShapeKey::make("words", split, 300, 18), false},
      {"fallbacks", ShapeKey::make("words", other_fallbacks, 300, 18), false},
      {"width", ShapeKey::make("words", plain_runs(5), 301, 18), false},
      {"size", ShapeKey::make("words", plain_runs(5), 300, 24), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key == base, c.equal) << c.what;

  // Floats by their bits: 0 and -0 differ, an identical NaN is equal.
  EXPECT_NE(ShapeKey::make("a", plain_runs(1), 0.0f, 18),
            ShapeKey::make("a", plain_runs(1), -0.0f, 18));
  // Under ordinary float comparison a NaN width would make a key unequal to itself, and its line
  // could not be found again.
  EXPECT_EQ(ShapeKey::make("a", plain_runs(1), nan, 18),
            ShapeKey::make("a", plain_runs(1), nan, 18));
  // The bitwise rule reaches into the runs too: these colours differ only in the sign of a zero
  // first component.
  EXPECT_NE(ShapeKey::make("a", plain_runs(1, {0, 0, 0, 1}), 10, 18),
            ShapeKey::make("a", plain_runs(1, {-0.0f, 0, 0, 1}), 10, 18));
}

TEST(ToShape, RenewedBuildsTextsFacesAndRuns) {
  const typography::Typography face;
  // Blocks: "Title" (h1), "a\rb\nc" (CR and LF inside), "plain [varied] [ghost] end", "h4".
  const std::string third = "plain varied ghost end";
  // Blocks are joined by one byte, so the third starts at 5 + 1 + 5 + 1 = 12. Within it "varied"
  // takes bytes 6 to 12 and "ghost" bytes 13 to 18, which gives the two spans.
  auto page = rendered_of({{"Title", 0, 1}, {"a\rb\nc"}, {third}, {"deep", 0, 4}},
                          {{1, 12 + 6, 12 + 12}, {2, 12 + 13, 12 + 18}});
  // Guards the hand-counted 12: were the blocks joined otherwise, the spans would cover the wrong
  // words and the ink checks below would mislead.
  ASSERT_EQ(page->text.substr(12, third.size()), third);
  // With no previous shape there is nothing to carry, so the four blocks are fresh. Passing
  // alt_id(2) turns that span's ink from Varied to Ghost.
  const auto renewed = ToShape::renewed(nullptr, page, alt_id(2), face);
  const ToShape& shape = *renewed.shape;
  EXPECT_EQ(renewed.fresh, 4u);
  EXPECT_EQ(renewed.carried, CarriedList(4));
  EXPECT_EQ(shape.rendered, page);
  // The carriage return and the line feed each become one space. The byte length stays the same,
  // so offsets into the page still fit the prepared text.
  EXPECT_EQ(shape.texts, (std::vector<PreparedText>{"Title", "a b c", third, "deep"}));
  struct FaceCase {
    float size, line_height, weight;
  };
  // Size, line height and weight: a level 1 heading grows, while a level 4 heading keeps the
  // body's 18 and 28 and differs by weight alone.
  const FaceCase faces[] = {{30, 36, 700}, {18, 28, 400}, {18, 28, 400}, {18, 28, 700}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shape.face(i).size, faces[i].size) << i;
    EXPECT_EQ(shape.face(i).line_height, faces[i].line_height) << i;
    EXPECT_EQ(shape.face(i).font.weight, faces[i].weight) << i;
  }
  // The lengths add up to the block's 22 bytes (6 + 6 + 1 + 5 + 4); the plain text between the
  // spans has runs of its own.
  const spans::InkRuns runs = {
      {6, Ink::Plain}, {6, Ink::Varied}, {1, Ink::Plain}, {5, Ink::Ghost}, {4, Ink::Plain}};
  EXPECT_EQ((*shape.inks)[2], runs);
  EXPECT_EQ((*shape.inks)[0], (spans::InkRuns{{5, Ink::Plain}}));

  const std::vector<ui::TextRun> text_runs = shape.runs(2, face);
  ASSERT_EQ(text_runs.size(), runs.size());
  const ui::Hsla colours[] = {face.palette.ink_at(0), face.palette.accent, face.palette.ink_at(0),
                              face.palette.ink_at(2), face.palette.ink_at(0)};
  for (std::size_t r = 0; r < runs.size(); ++r) {
    EXPECT_EQ(text_runs[r].len, runs[r].len);
    EXPECT_EQ(text_runs[r].color, colours[r]) << r;
    EXPECT_EQ(text_runs[r].font, shape.face(2).font);
    EXPECT_FALSE(text_runs[r].background || text_runs[r].underline || text_runs[r].strikethrough);
  }
}

// carried[i] is the index, in the previous shape, of the block reused at i, or nullopt where it
// was made afresh; fresh counts the latter. Reuse needs the same key, heading level, prepared text
// and inks, but not the same position.
TEST(ToShape, RenewedCarriesUnchangedBlocks) {
  const typography::Typography face;
  auto page_blocks = page_fixture::paragraphs(5, 40);
  auto before = rendered_of(page_blocks);
  const auto first = ToShape::renewed(nullptr, before, std::nullopt, face);

  struct Case {
    const char* what;
    std::vector<BlockText> blocks;
    CarriedList carried;
    std::size_t fresh;
  };
  std::vector<BlockText> edited = page_blocks;
  edited[2].text[5] = '#';
  std::vector<BlockText> inserted = page_blocks;  // a new block in front moves every other one
  inserted.insert(inserted.begin(), BlockText{"new", 77});
  // The old block j now stands at j + 1 and takes key j + 1. It must be the key it had on the
  // first page, since a changed key ends the carry, as the "new key" case shows.
  for (std::size_t i = 1; i < inserted.size(); ++i) inserted[i].key = i;
  std::vector<BlockText> headed = page_blocks;
  headed[1].heading = 2;
  std::vector<BlockText> broken =
      page_blocks;  // a carriage return prepares as the space it replaced
  broken[3].text[9] = '\r';
  std::vector<BlockText> rekeyed = page_blocks;
  rekeyed[4].key = 99;
  // A paragraph broken in two, and one joined to the next: the blocks after move as one.
  std::vector<BlockText> keyed = page_blocks;  // keys that stay with their blocks
  for (std::size_t i = 0; i < keyed.size(); ++i) keyed[i].key = i + 1;
  std::vector<BlockText> split = keyed;
  split.insert(split.begin() + 2, BlockText{"new", 77});
  std::vector<BlockText> joined = keyed;
  joined.erase(joined.begin() + 1);
  // Two blocks changing places: neither is where it was, nor moved as the one before.
  std::vector<BlockText> swapped = keyed;
  std::swap(swapped[1], swapped[3]);
  // To read a row: in "a block taken away" old block 1 is gone, so {0, 2, 3, 4} says that new
  // block 1 is old block 2, and so on, with nothing made afresh.
  const Case cases[] = {
      {"unchanged", page_blocks, {0, 1, 2, 3, 4}, 0},
      {"one edited", edited, {0, 1, std::nullopt, 3, 4}, 1},
      {"moved by an insertion", inserted, {std::nullopt, 0, 1, 2, 3, 4}, 1},
      {"turned heading", headed, {0, std::nullopt, 2, 3, 4}, 1},
      {"carriage return for a space", broken, {0, 1, 2, 3, 4}, 0},
      {"new key", rekeyed, {0, 1, 2, 3, std::nullopt}, 1},
      {"a block added in the middle", split, {0, 1, std::nullopt, 2, 3, 4}, 1},
      {"a block taken away", joined, {0, 2, 3, 4}, 0},
      {"two blocks swapped", swapped, {0, 3, 2, 1, 4}, 0},
  };
  // The carriage return case relies on byte 9 having been a space; over another character it would
  // be a real edit and block 3 would not carry.
  ASSERT_EQ(page_blocks[3].text[9], ' ');
  for (const Case& c : cases) {
    // Each case renews from the same first shape, so the result of one does not affect the next.
    const auto next =
        ToShape::renewed(first.shape.get(), rendered_of(c.blocks), std::nullopt, face);
    EXPECT_EQ(next.carried, c.carried) << c.what;
    EXPECT_EQ(next.fresh, c.fresh) << c.what;
    // Carried or made afresh, every block holds the text its bytes prepare to.
    const spans::Rendered& r = *next.shape->rendered;
    // Recomputes text and inks from the new page's own bytes. This catches a carry that reports
    // the right index but brings the wrong content or stale offsets.
    for (std::size_t i = 0; i < r.blocks.size(); ++i) {
      const std::string_view raw =
          std::string_view(r.text).substr(r.blocks[i].start, r.blocks[i].end - r.blocks[i].start);
      EXPECT_EQ(next.shape->texts[i].str(), prepared_text(raw)) << c.what << " block " << i;
      EXPECT_EQ((*next.shape->inks)[i],
                spans::inks(r.blocks[i].start, r.blocks[i].end, r.spans, std::nullopt))
          << c.what << " block " << i;
    }
  }

  // The heading that was a paragraph is built at its own face.
  const auto heading = ToShape::renewed(first.shape.get(), rendered_of(headed), std::nullopt, face);
  EXPECT_EQ(heading.shape->face(1).size, 24);
  EXPECT_EQ(heading.shape->face(1).line_height, 32);
  EXPECT_EQ(heading.shape->face(1).font.weight, 700);

  // A change of ink (a ghost now on a span) breaks the carry of that block only.
  auto spanned = rendered_of(page_blocks, {{3, 41 * 2 + 1, 41 * 2 + 4}});
  // Each paragraph is 40 bytes plus one separator, so block 2 starts at 82 and the span covers
  // bytes 83 to 86. Its inks become 1 plain, 3 varied and 36 plain, where the first shape had a
  // single plain run.
  const auto plain = ToShape::renewed(first.shape.get(), spanned, std::nullopt, face);
  EXPECT_EQ(plain.carried, (CarriedList{0, 1, std::nullopt, 3, 4}));
  // Renews from the plain shape with the page unchanged, so the ghost id is the only difference,
  // and block 2 alone is made again.
  const auto ghosted = ToShape::renewed(plain.shape.get(), spanned, alt_id(3), face);
  EXPECT_EQ(ghosted.carried, (CarriedList{0, 1, std::nullopt, 3, 4}));
  EXPECT_EQ((*ghosted.shape->inks)[2][1], (InkRun{3, Ink::Ghost}));
  for (std::size_t i = 0; i < spanned->blocks.size(); ++i) {
    const blocks::Block& b = spanned->blocks[i];
    EXPECT_EQ((*plain.shape->inks)[i], spans::inks(b.start, b.end, spanned->spans, std::nullopt))
        << "block " << i;
    EXPECT_EQ((*ghosted.shape->inks)[i], spans::inks(b.start, b.end, spanned->spans, alt_id(3)))
        << "block " << i;
  }
}

TEST(ToShape, ShapeSharesLinesByKeyAndFallsBackToAnEmptyLine) {
  const typography::Typography face;
  CountingShaper shaper;
  ShapeCache cache;
  // The same text in two columns (and two blocks of one column) is shaped once.
  auto page =
      ToShape::renewed(nullptr, rendered_of({{"same words"}, {"same words"}}), std::nullopt, face);
  auto other = ToShape::renewed(nullptr, rendered_of({{"same words", 40}}), std::nullopt, face);
  // The key is built from text, runs, width and size. Block id and column are not part of it,
  // which is why blocks with different ids can share a line.
  const ShapeKey key = page.shape->key(0, face, 200);
  EXPECT_EQ(page.shape->key(1, face, 200), key);
  EXPECT_EQ(other.shape->key(0, face, 200), key);
  const ui::SharedLine line = page.shape->shape(0, key, face, cache, shaper, 200);
  EXPECT_EQ(page.shape->shape(1, key, face, cache, shaper, 200), line);
  EXPECT_EQ(other.shape->shape(0, key, face, cache, shaper, 200), line);
  // Keyed once for key and shaping alike: the same key, the same line from the cache.
  ToShape::Keyed keyed = other.shape->keyed(0, face, 200);
  // Compared before the next statement, which moves keyed away.
  EXPECT_EQ(keyed.key, key);
  EXPECT_EQ(other.shape->shape(0, std::move(keyed), cache, shaper, 200), line);
  // Four requests so far, across three blocks and two shapes, and one call to the shaper.
  EXPECT_EQ(shaper.calls(), 1u);
  EXPECT_EQ(line->text(), "same words");

  // A key whose hashes collide with a stored entry of other content is a miss, never the other
  // block's line.
  auto different = ToShape::renewed(nullptr, rendered_of({{"other text"}}), std::nullopt, face);
  // Passing the key of "same words" for a block that reads "other text" imitates a collision. The
  // cache must therefore check the stored text as well as the key.
  const ui::SharedLine own = different.shape->shape(0, key, face, cache, shaper, 200);
  EXPECT_EQ(shaper.calls(), 2u);
  EXPECT_EQ(own->text(), "other text");

  // A failing shaper gives an empty line of one row.
  shaper.fail = true;
  // Width 120 has not been used yet, so the cache has no line for this key and the request does
  // reach the failing shaper.
  const ShapeKey failing_key = page.shape->key(0, face, 120);
  const ui::SharedLine empty = page.shape->shape(0, failing_key, face, cache, shaper, 120);
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_EQ(empty->width(), 0);
  EXPECT_TRUE(empty->runs().empty());
  // Even with no text the geometry keeps one row, so a block whose shaping failed still takes up a
  // line's height.
  EXPECT_EQ(
      geometry::TextGeometry::make(std::make_shared<quenna_canvas::line::ShapedWrapped>(empty), 28)
          .rows.size(),
      1u);
  // An index past the end of the empty line gives 0 and not an error.
  EXPECT_EQ(empty->x_for_index(3), 0);
}

TEST(ToShape, OneBlockIsOneLineWhateverItsSeparators) {
  // Paragraph and line separators inside a block must not split it: every byte stays in the
  // one line the block is painted from.
  const typography::Typography face;
  CountingShaper shaper;
  ShapeCache cache;
  // In UTF-8 the separators U+2028 and U+2029 take 3 bytes and U+0085 takes 2, so the first text
  // is 17 bytes long. The length check below counts bytes, not characters.
  const std::string texts[] = {"one\u2029two\u2029three", "a\u2028b", "x\ry\r\nz", "\u0085next"};
  for (const std::string& text : texts) {
    auto shape = ToShape::renewed(nullptr, rendered_of({{text}}), std::nullopt, face);
    const ShapeKey key = shape.shape->key(0, face, 500);
    const ui::SharedLine line = shape.shape->shape(0, key, face, cache, shaper, 500);
    EXPECT_EQ(line->len(), text.size()) << text;
    // The last character (ASCII in every case) has its glyph in the line.
    bool last_glyph = false;
    for (const ui::ShapedRun& run : line->runs()) {
      for (const ui::ShapedGlyph& glyph : run.glyphs) {
        // A glyph's index is the byte where its character starts. For a one-byte last character
        // that is size - 1; a longer one would start earlier and this test would miss it.
        last_glyph = last_glyph || (glyph.index == text.size() - 1 && glyph.paintable);
      }
    }
    EXPECT_TRUE(last_glyph) << text;
  }
}

TEST(ShapeCache, RetainKeepsOnlyKeysInUse) {
  ShapeCache cache;
  const ShapeKey a = ShapeKey::make("a", plain_runs(1), 10, 18);
  const ShapeKey b = ShapeKey::make("b", plain_runs(1), 10, 18);
  const ShapeKey c = ShapeKey::make("c", plain_runs(1), 10, 18);
  cache.insert(a, "a", run_identity(plain_runs(1)), ui::ShapedLine::empty(18));
  cache.insert(b, "b", run_identity(plain_runs(1)), ui::ShapedLine::empty(18));
  // Key a is listed twice and c was never stored: a repeat does no harm, and an unknown key adds
  // no entry, so one remains.
  const ShapeKey keep[] = {a, c, a};
  cache.retain(keep);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(a));
  EXPECT_FALSE(cache.contains(b));
  EXPECT_NE(cache.find(a, "a", run_identity(plain_runs(1))), nullptr);
  // Same key and text but a white run: the run identity must match too, or the lookup finds
  // nothing.
  EXPECT_EQ(cache.find(a, "a", run_identity(plain_runs(1, ui::Hsla::white()))), nullptr);
}

// The range is half open and the lists may be unsorted or overlap: 2 to 4 with {3, 9} and {0, 9}
// gives 0, 2, 3, 9. A reversed range such as 6 to 2 adds nothing.
TEST(Wanted, MergesRangeAndListsSortedOnce) {
  struct Case {
    std::size_t first, end;
    std::vector<std::size_t> a, b, out;
  };
  const Case cases[] = {
      {5, 5, {7, 3}, {3}, {3, 7}},
      {2, 5, {}, {}, {2, 3, 4}},
      {2, 4, {3, 9}, {0, 9}, {0, 2, 3, 9}},
      {6, 2, {}, {1}, {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted(c.first, c.end, c.a, c.b), c.out);
}

// Builds a column from pairs of top and row count, with rows 10 high. Keys count from 1, so the
// block at index i has block_id(i + 1).
blocks::Column column_of(std::vector<std::pair<float, std::size_t>> tops_and_rows) {
  blocks::Column column;
  for (std::size_t i = 0; i < tops_and_rows.size(); ++i) {
    blocks::PlacedBlock b;
    b.key = page_fixture::block_id(i + 1);
    b.top = tops_and_rows[i].first;
    b.geometry.line_height = 10;
    b.geometry.rows.resize(tops_and_rows[i].second);
    column.blocks.push_back(std::move(b));
  }
  return column;
}

// A block without rows is counted as one row high, so the extents are 0 to 20, 20 to 30, 30 to 60
// and 60 to 70. Both ends of the range are inclusive: a low of 20 still takes in the first block
// and a high of 30 the third. With no block met, first equals end.
TEST(Band, BlocksMeetingTheRangeAndTheirKeys) {
  // Blocks at 0 (2 rows), 20 (0 rows, one counted), 30 (3 rows), 60 (1 row).
  const blocks::Column column = column_of({{0, 2}, {20, 0}, {30, 3}, {60, 1}});
  struct Case {
    float low, high;
    std::size_t first, end;
  };
  const Case cases[] = {
      {-100, 1000, 0, 4}, {20, 25, 0, 2},    {20.5f, 30, 1, 3}, {31, 59.9f, 2, 3},
      {70, 80, 3, 4},     {70.1f, 90, 4, 4}, {-50, -10, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(band(column, c.low, c.high), std::make_pair(c.first, c.end))
        << c.low << " " << c.high;
  }
  EXPECT_EQ(block_keys(column, 1, 3),
            (std::vector<quenna::Ulid>{page_fixture::block_id(2), page_fixture::block_id(3)}));
  const quenna::Ulid keys[] = {page_fixture::block_id(4), page_fixture::block_id(2),
                               page_fixture::block_id(99)};
  // The result follows column order and not the order of the keys, and a key with no block in the
  // column is left out.
  EXPECT_EQ(showing(column.blocks, keys), (std::vector<std::size_t>{1, 3}));
}

TEST(ShapeReached, ShapesOnlyWantedBlocksWithoutLines) {
  const typography::Typography face;
  CountingShaper shaper;
  ShapeCache cache;
  auto prepared =
      ToShape::renewed(nullptr, rendered_of(page_fixture::paragraphs(6, 80)), std::nullopt, face);
  Shaped shaped;
  shaped.keys.resize(6);
  shaped.lines.resize(6);
  for (std::size_t i = 0; i < 6; ++i) {
    shaped.geometries.push_back(geometry::TextGeometry::make(
        std::make_shared<geometry::Estimate>(geometry::Estimate::make(80, 300, 10)), 28));
    // Marks the geometry as a guess; shape_reached clears the mark when it puts a real line in its
    // place.
    shaped.geometries.back().estimated = true;
  }
  // Both calls below share this context, so its counters add up over the two.
  ShapeContext context{300, &face, &cache, &shaper};
  const std::size_t first[] = {1, 4};
  shape_reached(context, *prepared.shape, shaped, first);
  // Blocks 1 and 4 already have lines and are skipped without computing a key again; 9 is past the
  // six blocks and is ignored. Only block 2 is new, which makes 2 + 1 = 3 shaped.
  const std::size_t second[] = {1, 2, 4, 9};
  shape_reached(context, *prepared.shape, shaped, second);
  EXPECT_EQ(context.blocks_shaped, 3u);
  EXPECT_EQ(context.keys_computed, 3u);
  // Three calls also rely on the three paragraphs having different texts, as equal ones would
  // share a cached line.
  EXPECT_EQ(shaper.calls(), 3u);
  for (std::size_t i = 0; i < 6; ++i) {
    const bool reached = i == 1 || i == 2 || i == 4;
    EXPECT_EQ(shaped.lines[i] != nullptr, reached) << i;
    EXPECT_EQ(shaped.keys[i].has_value(), reached) << i;
    EXPECT_EQ(shaped.geometries[i].estimated, !reached) << i;
  }
  EXPECT_EQ(shaped.geometries[1].wrapped->len(), 80u);
  EXPECT_GT(shaped.geometries[1].rows.size(), 1u);  // 80 characters do not fit in 300 pixels
}

}  // namespace
}  // namespace quenna_canvas::shaping
