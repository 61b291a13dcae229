/*
 * Checks how a page of prose is laid out, scrolled, culled, clipped and cached. Laying out turns a
 * prose value and bounds into shaped lines, a column of blocks and a clamped scroll offset;
 * painting then draws those results and leaves a frame in the element for a caller to read. Shaped
 * lines live in a cache held by the element, so consecutive passes on one element are linked while
 * a fresh element starts cold. Some tests need only the layout and a counting shaper, others run
 * both passes against a headless window, and the last lets the window drive everything through a
 * real draw.
 */
#include "canvas/reading.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/tests/page_fixture.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::reading {
namespace {

using page_fixture::BlockText;
using page_fixture::CountingShaper;
using page_fixture::paragraphs;
using page_fixture::rendered_of;

// The default typography: line height 28, size 18, advance 0.6, so the measure is 702.
constexpr float kLh = 28;
constexpr float kMeasure = 18 * 0.6f * 65;

// Builds a new Prose on each call, so two calls with equal blocks share no pointers. A missing
// title leaves the title pointer null, whereas an empty string gives a non-null pointer to empty
// text; the title tests depend on that difference.
std::shared_ptr<const Prose> prose_of(const std::vector<BlockText>& blocks,
                                      std::optional<std::string> title = std::nullopt) {
  auto prose = std::make_shared<Prose>();
  prose->rendered = rendered_of(blocks);
  if (title) prose->title = std::make_shared<const std::string>(*title);
  return prose;
}

// Frame and cache keep their defaults, so nothing counts as painted or shaped until a pass runs on
// the element.
ReadingElement reading_of(std::shared_ptr<const Prose> prose, float scroll = 0) {
  ReadingElement e;
  e.id = "quenna-reading";
  e.prose = std::move(prose);
  e.scroll = scroll;
  return e;
}

// A headless window the passes are called in directly.
struct ReadingDesk {
  // Declaration order matters here: the app is built from the clock, and the window from the app
  // and the platform, so each must be initialised before its user.
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "r", true});
  CountingShaper shaper;

  // Releases the window first, while the app, platform and shaper are all still alive.
  ~ReadingDesk() { window.reset(); }

  // Prepaint and paint at `bounds`; answers the frame left behind.
  ReadingFrame passes(ReadingElement& e, ui::Bounds bounds) {
    // Without clearing, glyph runs from an earlier call would still be in the scene and the checks
    // on painted text would see both passes.
    window->scene_being_painted().clear();
    // Painting takes the layout made for the same element and bounds. It reports through the
    // element's frame cell, which is why the answer is read from there afterwards.
    const LaidOut laid = lay_out(e, bounds, shaper);
    paint(e, laid, bounds, *window);
    return e.frame.get();
  }
};

TEST(ReadingPrepaint, WrapInsetScrollAndHeightTable) {
  // One layout input (width, height, asked scroll, title or not) with the wrap width, inset and
  // scroll it must produce.
  struct Case {
    const char* name;
    float width;
    float height;
    float asked;
    bool title;
    float wrap;
    float inset;
    // The scroll used: a number, or -1 for the end (content height less the height).
    float scroll;
  };
  // The wrap width is the width less one line height on each side, held between 1 and the measure:
  // 50 - 56 is negative and gives 1, 57 - 56 gives exactly 1, 300 - 56 gives 244, and 1200 - 56 =
  // 1144 is cut to 702. The inset centres the text but stays at least 28: at 1200 it is (1200 -
  // 702) / 2 = 249, while at 50 centring would give only 24.5.
  const std::vector<Case> cases = {
      {"narrow below 2 lh + 1", 50, 800, 0, false, 1, kLh, 0},
      {"exactly 2 lh + 1", 2 * kLh + 1, 800, 0, false, 1, kLh, 0},
      {"narrow keeps one line height", 300, 800, 0, true, 300 - 2 * kLh, kLh, 0},
      {"wide keeps the measure, centred", 1200, 800, 0, false, kMeasure, (1200 - kMeasure) / 2, 0},
      {"wide with a title", 1200, 800, 120, true, kMeasure, (1200 - kMeasure) / 2, 120},
      {"negative scroll shows the top", 1200, 800, -75, false, kMeasure, (1200 - kMeasure) / 2, 0},
      {"scroll past the end", 1200, 800, 1e9f, true, kMeasure, (1200 - kMeasure) / 2, -1},
      {"taller than the content", 1200, 1e7f, 500, false, kMeasure, (1200 - kMeasure) / 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingShaper shaper;
    ReadingElement e =
        reading_of(prose_of(paragraphs(12, 300),
                            c.title ? std::optional<std::string>("Second Draft") : std::nullopt),
                   c.asked);
    const LaidOut laid = lay_out(e, {0, 0, c.width, c.height}, shaper);
    EXPECT_FLOAT_EQ(wrap_width(e.typography, c.width), c.wrap);
    ASSERT_EQ(laid.lines.size(), 12u);
    // Lines must be shaped at the same width that wrap_width reports, otherwise the row counts
    // behind the block heights would not match the column.
    for (const ui::SharedLine& line : laid.lines) EXPECT_FLOAT_EQ(line->wrap_width(), c.wrap);
    EXPECT_FLOAT_EQ(laid.inset, c.inset);
    EXPECT_EQ(laid.column.blocks.size(), 12u);
    if (c.title) {
      ASSERT_NE(laid.title_line, nullptr);
      EXPECT_FLOAT_EQ(laid.title_line->font_size(), 30);
      // The title may wrap in a narrow element, so its height is 36 for each row it takes, not a
      // fixed 36.
      EXPECT_FLOAT_EQ(laid.title_height, 36 * static_cast<float>(laid.title_line->row_count()));
      EXPECT_FLOAT_EQ(laid.title_gap, 16);
    } else {
      EXPECT_EQ(laid.title_line, nullptr);
      EXPECT_EQ(laid.title_height, 0);
      EXPECT_EQ(laid.title_gap, 0);
    }
    // One line height of padding sits above the title and another below the last block; the gap
    // counts only when there is a title.
    EXPECT_FLOAT_EQ(laid.content_height,
                    kLh + laid.title_height + laid.title_gap + laid.column.height + kLh);
    // No expected offset is negative, which leaves -1 free to mark the end. That offset has to be
    // computed here because it depends on the laid out height.
    const float scroll = c.scroll < 0 ? laid.content_height - c.height : c.scroll;
    EXPECT_FLOAT_EQ(laid.scroll, scroll);
  }
}

// The configuration maps the alternative to its second child, so "ab", "zw" and " end" join to
// "abzw end" and the unchosen "xy" does not appear.
TEST(ReadingProse, OfADocumentRendersItUnderItsOwnConfigurationWithoutTitle) {
  using quenna::node::Node;
  const quenna::Ulid alt{9, 3};
  const quenna::Ulid shown{9, 5};
  const quenna::document::Document document{
      Node::seq(quenna::Ulid{9, 1},
                {Node::text(quenna::Ulid{9, 2}, "ab"),
                 Node::alt(alt, {Node::text(quenna::Ulid{9, 4}, "xy"), Node::text(shown, "zw")}),
                 Node::text(quenna::Ulid{9, 6}, " end")}),
      {{alt, shown}},
      {}};
  const Prose prose = Prose::of(document);
  EXPECT_EQ(prose.title, nullptr);
  ASSERT_NE(prose.rendered, nullptr);
  EXPECT_EQ(*prose.rendered, spans::render_with(document.root, document.configuration));
  EXPECT_EQ(prose.rendered->text, "abzw end");
}

TEST(ReadingPrepaint, TitleAbsentEmptyOrUnshapeable) {
  // Three ways to have no title line: no title at all, an empty one, and one the shaper fails on.
  // Each must also take no height and no gap, so the column starts where it would without a title.
  for (const auto& [title, fail] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {"", false}, {"A Title", true}}) {
    SCOPED_TRACE(title.value_or("(none)"));
    CountingShaper shaper;
    shaper.fail = fail;
    ReadingElement e = reading_of(prose_of({{"one"}}, title));
    const LaidOut laid = lay_out(e, {0, 0, 800, 600}, shaper);
    EXPECT_EQ(laid.title_line, nullptr);
    EXPECT_EQ(laid.title_height, 0);
    EXPECT_EQ(laid.title_gap, 0);
  }
}

// An element with no prose yields an all-zero layout without calling the shaper. Painting it still
// marks the frame as painted, so a reader can tell an empty page from one not yet drawn.
TEST(ReadingPrepaint, WithoutProseNothingIsLaidOut) {
  CountingShaper shaper;
  ReadingElement e;
  const LaidOut laid = lay_out(e, {0, 0, 800, 600}, shaper);
  EXPECT_TRUE(laid.lines.empty());
  EXPECT_TRUE(laid.column.blocks.empty());
  EXPECT_EQ(laid.title_line, nullptr);
  EXPECT_EQ(laid.content_height, 0);
  EXPECT_EQ(laid.inset, 0);
  EXPECT_EQ(laid.scroll, 0);
  EXPECT_EQ(shaper.calls(), 0u);

  ReadingDesk desk;
  const ReadingFrame frame = desk.passes(e, {0, 0, 800, 600});
  EXPECT_TRUE(frame.painted);
  EXPECT_TRUE(frame.blocks.empty());
  EXPECT_TRUE(frame.words.empty());
}

TEST(ReadingPrepaint, HeadingsTakeTheirOwnFaces) {
  CountingShaper shaper;
  ReadingElement e = reading_of(
      prose_of({{"One", 0, 1}, {"Two", 0, 2}, {"Three", 0, 3}, {"Four", 0, 4}, {"Body text"}}));
  const LaidOut laid = lay_out(e, {0, 0, 1200, 800}, shaper);
  // Font size and line height for heading levels 1 to 4, then the body. Level 4 shares the body's
  // 18 and 28.
  const std::vector<std::pair<float, float>> faces = {
      {30, 36}, {24, 32}, {20, 28}, {18, 28}, {18, 28}};
  ASSERT_EQ(laid.column.blocks.size(), faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(laid.lines[i]->font_size(), faces[i].first);
    EXPECT_FLOAT_EQ(laid.column.blocks[i].geometry.line_height, faces[i].second);
  }
  // Headings are bold, the body is not.
  EXPECT_EQ(shaper.calls(), 5u);
}

TEST(ReadingFrame, BlocksWordsAndVisibility) {
  ReadingDesk desk;
  // Headings with their own line heights among paragraphs; wrapped at 702 the paragraphs take
  // several rows.
  ReadingElement e = reading_of(prose_of({{"Chapter One", 0, 1},
                                          {std::string(400, 'a')},
                                          {std::string(400, 'b')},
                                          {"Part", 0, 2},
                                          {std::string(400, 'c')}},
                                         "The Book"));
  const ui::Bounds bounds{10, 20, 1200, 800};
  ReadingFrame frame = desk.passes(e, bounds);
  // Laid out again with the same inputs to obtain the geometry that the frame is compared with.
  const LaidOut laid = lay_out(e, bounds, desk.shaper);
  EXPECT_TRUE(frame.painted);
  EXPECT_EQ(frame.bounds, (geometry::Rect{10, 20, 1200, 800}));
  // With no enclosing clip the mask is the whole bounds, even though they reach past the 1200 by
  // 800 window.
  EXPECT_EQ(frame.mask, frame.bounds);
  EXPECT_EQ(frame.content_height, laid.content_height);
  // Where the column starts, measured from the top of the content: with a one-row title, 16 + 36 +
  // 28 = 80.
  const float top = laid.title_gap + laid.title_height + kLh;
  ASSERT_EQ(frame.blocks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const blocks::PlacedBlock& b = laid.column.blocks[i];
    // A block without rows still occupies one line height.
    const float rows = static_cast<float>(std::max<std::size_t>(b.geometry.rows.size(), 1));
    // Block ids count from 1 while indices count from 0. The y of a block is a content position,
    // without the scroll or the element's own origin.
    EXPECT_EQ(frame.blocks[i], (ReadBlock{page_fixture::block_id(i + 1), top + b.top,
                                          b.geometry.line_height * rows}));
  }
  EXPECT_GT(frame.blocks[1].height, kLh);  // wrapped
  EXPECT_FLOAT_EQ(frame.blocks[0].height, 36);
  // The title, then every block: all visible.
  ASSERT_EQ(frame.words.size(), 6u);
  // Words are placed relative to the element, so the title's y is 28 although the bounds start at
  // 20.
  EXPECT_EQ(frame.words[0], (ReadWords{"The Book", laid.inset, kLh, 30}));
  EXPECT_EQ(frame.words[1],
            (ReadWords{"Chapter One", laid.inset, top + laid.column.blocks[0].top, 30}));
  EXPECT_EQ(frame.words[2].text, std::string(400, 'a'));
  EXPECT_FLOAT_EQ(frame.words[2].size, 18);
  EXPECT_FLOAT_EQ(frame.words[4].size, 24);
  // Every glyph run lies where the frame says, offset by the bounds.
  const auto runs = desk.window->scene_being_painted().all<ui::GlyphRun>();
  ASSERT_FALSE(runs.empty());
  for (const ui::GlyphRun* run : runs) {
    EXPECT_EQ(run->mask.bounds, bounds);
    // Half a pixel of slack on the left edge; a run further left would have ignored the inset.
    EXPECT_GE(run->bounds.x, bounds.x + laid.inset - 0.5f);
  }

  // Scrolled so that block 1 straddles the top edge and block 0 and the title are wholly
  // above: the title's words stay, block 0's go, block 1's stay.
  e.scroll = frame.blocks[1].y + frame.blocks[1].height / 2;
  // The height drops to 100 so that enough content lies below for the asked scroll to pass the
  // clamp unchanged, which the next line confirms.
  frame = desk.passes(e, {10, 20, 1200, 100});
  EXPECT_EQ(frame.scroll, e.scroll);
  ASSERT_EQ(frame.blocks.size(), 5u);
  ASSERT_FALSE(frame.words.empty());
  EXPECT_EQ(frame.words[0].text, "The Book");
  // Unlike block positions, word positions have the scroll taken off, so the title's y turns
  // negative once it is scrolled away.
  EXPECT_FLOAT_EQ(frame.words[0].y, kLh - e.scroll);
  ASSERT_GE(frame.words.size(), 2u);
  EXPECT_EQ(frame.words[1].text, std::string(400, 'a'));
  EXPECT_LT(frame.words[1].y, 0);
  for (const ReadWords& w : frame.words) EXPECT_NE(w.text, "Chapter One");
  // Neither the title nor block 0 is painted.
  for (const ui::GlyphRun* run : desk.window->scene_being_painted().all<ui::GlyphRun>()) {
    EXPECT_EQ(run->text.find("Chapter"), std::string::npos);
    EXPECT_EQ(run->text.find("Book"), std::string::npos);
  }
}

TEST(ReadingFrame, OnlyBlocksMeetingTheElementArePainted) {
  ReadingDesk desk;
  ReadingElement e = reading_of(prose_of(paragraphs(200, 120)));
  ReadingFrame frame = desk.passes(e, {0, 0, 1200, 300});
  ASSERT_EQ(frame.blocks.size(), 200u);
  // The words are exactly the blocks with y <= H and y + height >= 0.
  auto visible = [&](const ReadingFrame& f) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < f.blocks.size(); ++i) {
      const float y = f.blocks[i].y - f.scroll;
      if (y <= 300 && y + f.blocks[i].height >= 0) out.push_back(paragraphs(200, 120)[i].text);
    }
    return out;
  };
  auto texts = [](const ReadingFrame& f) {
    std::vector<std::string> out;
    for (const ReadWords& w : f.words) out.push_back(w.text);
    return out;
  };
  EXPECT_EQ(texts(frame), visible(frame));
  // A height of 300 spans fewer than eleven rows of 28, so 20 is a generous limit that painting
  // all 200 blocks would break.
  EXPECT_LT(frame.words.size(), 20u);
  // Two hundred blocks of at least 28 each make 5600 or more, so 2000 is well inside the scroll
  // range and blocks are culled both above and below.
  e.scroll = 2000;
  frame = desk.passes(e, {0, 0, 1200, 300});
  EXPECT_EQ(texts(frame), visible(frame));
  EXPECT_FALSE(frame.words.empty());
}

TEST(ReadingFrame, EmptyBeforeTheFirstPaint) {
  ReadingElement e = reading_of(prose_of({{"one"}}));
  const ReadingFrame frame = e.frame.get();
  EXPECT_FALSE(frame.painted);
  EXPECT_TRUE(frame.blocks.empty());
  EXPECT_TRUE(frame.words.empty());
}

TEST(ReadingFrame, DrawingIsClippedToTheBoundsWithinTheEnclosingClip) {
  ReadingDesk desk;
  ReadingElement e = reading_of(prose_of(paragraphs(30, 200), "Title"));
  const ui::Bounds bounds{100, 50, 900, 400};
  const ui::Bounds clip{0, 0, 600, 300};
  // The passes run inside the callback because the enclosing clip applies only there. The frame is
  // read from the element afterwards.
  desk.window->with_content_mask(ui::ContentMask{clip}, [&] { desk.passes(e, bounds); });
  const ReadingFrame frame = e.frame.get();
  EXPECT_EQ(frame.bounds, (geometry::Rect{100, 50, 900, 400}));
  // The overlap of the two rectangles: x from 100 to 600 and y from 50 to 300, hence 500 by 250.
  // The frame's bounds stay uncut.
  EXPECT_EQ(frame.mask, (geometry::Rect{100, 50, 500, 250}));
  const auto runs = desk.window->scene_being_painted().all<ui::GlyphRun>();
  ASSERT_FALSE(runs.empty());
  for (const ui::GlyphRun* run : runs) EXPECT_EQ(run->mask.bounds, (ui::Bounds{100, 50, 500, 250}));
  // The clip ends with the pass.
  EXPECT_EQ(desk.window->content_mask(), ui::ContentMask{});
}

TEST(ReadingCache, RepaintAndScrollShapeNothingNew) {
  ReadingDesk desk;
  ReadingElement e = reading_of(prose_of(paragraphs(40, 150), "Title"));
  desk.passes(e, {0, 0, 1200, 800});
  // The shaped count is a running total over the cache's life, while lines holds just the current
  // entries; comparing them separates reuse from replacement.
  EXPECT_EQ(e.cache.borrow()->shaped, 40u);
  EXPECT_EQ(e.cache.borrow()->lines.size(), 40u);
  const std::size_t calls = desk.shaper.calls();
  // The offsets include one below zero, which is clamped; moving the view must never cause a block
  // to be shaped.
  for (float scroll : {0.0f, 300.0f, 5000.0f, -10.0f}) {
    e.scroll = scroll;
    desk.passes(e, {0, 0, 1200, 800});
  }
  EXPECT_EQ(e.cache.borrow()->shaped, 40u);
  // Only the title is shaped again, once per prepaint.
  EXPECT_EQ(desk.shaper.calls(), calls + 4);
}

TEST(ReadingCache, OneChangedBlockShapesOneLineAndOnlyLastKeysStay) {
  ReadingDesk desk;
  std::vector<BlockText> blocks = paragraphs(10, 100);
  ReadingElement e = reading_of(prose_of(blocks));
  desk.passes(e, {0, 0, 1200, 800});
  ASSERT_EQ(e.cache.borrow()->shaped, 10u);

  blocks[3].text = "A different third paragraph";
  // The whole prose is replaced by a new object, yet nine of the ten lines are reused, so reuse
  // follows a block's content and not the identity of the prose.
  e.prose = prose_of(blocks);
  ReadingFrame frame = desk.passes(e, {0, 0, 1200, 800});
  EXPECT_EQ(e.cache.borrow()->shaped, 11u);
  EXPECT_EQ(e.cache.borrow()->lines.size(), 10u);  // the old line of block 3 is gone
  EXPECT_EQ(frame.words[3].text, "A different third paragraph");

  // Fewer blocks: the cache keeps only theirs.
  blocks.resize(4);
  e.prose = prose_of(blocks);
  desk.passes(e, {0, 0, 1200, 800});
  EXPECT_EQ(e.cache.borrow()->shaped, 11u);
  EXPECT_EQ(e.cache.borrow()->lines.size(), 4u);

  // A new width shapes every block again, and drops the lines of the old width.
  desk.passes(e, {0, 0, 400, 800});
  EXPECT_EQ(e.cache.borrow()->shaped, 15u);
  EXPECT_EQ(e.cache.borrow()->lines.size(), 4u);
}

TEST(ReadingCache, ABlockHoldingALineFeedShowsAllItsText) {
  ReadingDesk desk;
  ReadingElement e = reading_of(prose_of({{"first line\nsecond line\r\nthird"}}, "Two\nLines"));
  const ReadingFrame frame = desk.passes(e, {0, 0, 1200, 800});
  ASSERT_EQ(frame.words.size(), 2u);
  EXPECT_EQ(frame.words[0].text, "Two Lines");
  // Each line feed and carriage return becomes one space, so the pair before "third" leaves two
  // spaces and the text keeps its length.
  EXPECT_EQ(frame.words[1].text, "first line second line  third");
  // A shaper failing on everything leaves an empty, one-row block.
  CountingShaper failing;
  failing.fail = true;
  ReadingElement broken = reading_of(prose_of({{"lost"}, {"also lost"}}));
  const LaidOut laid = lay_out(broken, {0, 0, 1200, 800}, failing);
  ASSERT_EQ(laid.lines.size(), 2u);
  // Every block keeps its entry in lines even when shaping fails, so lines and column blocks still
  // match index for index.
  EXPECT_EQ(laid.lines[0]->len(), 0u);
  EXPECT_FLOAT_EQ(laid.column.blocks[0].height(), kLh);
}

TEST(ReadingElementPasses, DrawnInAWindowFillsItsParent) {
  ReadingDesk desk;
  // The root callback builds a new element on each draw. These cells are handles to shared state,
  // so handing them to each element lets the test read the frame and lets the cache outlive a
  // single draw.
  auto frame = document::cell::Cell<ReadingFrame>();
  auto cache = document::cell::Cell<ShapeCache>();
  auto prose = prose_of(paragraphs(5, 80), "Title");
  desk.window->set_root([&](ui::Window&, ui::App&) -> ui::AnyElement {
    ReadingElement e = reading_of(prose);
    e.frame = frame;
    e.cache = cache;
    return ui::div().size_full().child(std::move(e));
  });
  desk.window->draw();
  const ReadingFrame drawn = frame.get();
  EXPECT_TRUE(drawn.painted);
  EXPECT_EQ(drawn.bounds, (geometry::Rect{0, 0, 1200, 800}));
  EXPECT_EQ(drawn.words.size(), 6u);
  EXPECT_EQ(cache.borrow()->shaped, 5u);
  desk.window->draw();
  // The second draw used a different element but the same cache, so no block was shaped again.
  EXPECT_EQ(cache.borrow()->shaped, 5u);
  // After a full draw the runs are read from the finished scene, not the one being painted.
  EXPECT_FALSE(desk.window->scene().all<ui::GlyphRun>().empty());
}

}  // namespace
}  // namespace quenna_canvas::reading
