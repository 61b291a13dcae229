/*
 * Checks what the paint pass draws, in what order, and what it records in the frame, then how
 * mouse events become actions. The paint tests run layout, prepaint and paint by hand: `lay_out`
 * must come first, prepaint then stores a frame of rectangles, and paint turns these into scene
 * primitives and writes back what it drew. Expected positions are therefore mostly read from that
 * same frame rather than spelled out as numbers. The pointer tests first call the deciding
 * functions directly, then send events through a drawn window to a live view. The last test goes
 * through whole window draws as well and saves pictures.
 */
#include "canvas/document/element/paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/element/marks.hpp"
#include "canvas/document/element/prepaint.hpp"
#include "canvas/tests/element_fixture.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element::paint {
namespace {

using element_fixture::FakeChecker;
using element_fixture::lay_out;
using frame::Rect;
using page_fixture::alt_id;
using page_fixture::BlockText;
using page_fixture::paragraphs;
using page_fixture::rendered_of;

// The same size as the window in `PaintDesk`, so by default the element fills it from corner to
// corner.
constexpr ui::Bounds kPaintBounds{0, 0, 1200, 800};

ui::Bounds bounds_of(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// A headless window to paint into, the passes called directly on a hand-laid page.
struct PaintDesk {
  // The order of these members matters: the app is made from the clock, and the window from the
  // app and the platform, so each has to exist before the next is initialised.
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "p", true});

  // Ends the window while the app and the platform it was built from are still alive.
  ~PaintDesk() { window.reset(); }

  // Prepaint at `bounds`, then `adjust` the stored frame, then paint; answers the scene.
  template <typename F>
  const ui::Scene& passes(DocumentElement& e, F&& adjust, ui::Bounds bounds = kPaintBounds) {
    // A test may run the passes several times on one desk. Without this the primitives of the
    // earlier run would still be in the scene and be counted again. It also means that a scene
    // reference answered earlier shows the newest run.
    window->scene_being_painted().clear();
    // Prepaint stores a new frame on each run, so a change a test makes to the frame has to come
    // after this call or it would be overwritten. That is why `adjust` is a callback and not
    // something done before `passes`.
    const Placed placed = prepaint::prepaint(e, bounds, *window, *app);
    // The mutable borrow ends with this statement, before paint needs the same frame to write its
    // results back.
    adjust(*e.frame.borrow_mut());
    paint(e, bounds, placed, *window, *app);
    return window->scene_being_painted();
  }
  const ui::Scene& passes(DocumentElement& e) {
    return passes(e, [](frame::Frame&) {});
  }
};

// Everything the page can show at once: a comparison, a flash, a comment, a match, a
// selection, a seam, an empty take, a misspelling, the caret's choice point, marked text, the
// caret and a remote caret.
DocumentElement busy_page() {
  // The offsets depend on one another. Choice point 1 covers the page's "wrng" at [4, 8), the
  // caret at 12 lies inside choice point 2 at [10, 17), and the flash names choice point 4 at [80,
  // 85). Tests below repeat these numbers, so a change to the text or the spans has to be carried
  // through to them.
  DocumentElement e;
  // Block 0 [0,45): spans meet at 10 (seam), the take at 30 is empty. Block 1 [46,...).
  e.page = rendered_of({{"The wrng orchard had been her grandfather's."},
                        {"A comment here, a match there, and more words"},
                        {"Third paragraph"}},
                       {{1, 4, 10}, {2, 10, 17}, {3, 30, 30}, {4, 80, 85}});
  // The compared choice point has text in both columns, [4, 10) on the page and [4, 16) here, so
  // both columns get gutter rules. The misspelling sits at [12, 16) in this one.
  e.comparison.emplace(alt_id(1), rendered_of({{"The orchard wrng had been"}}, {{1, 4, 16}}));
  e.flash = std::pair{alt_id(4), 1.0f};
  e.comments = {{48, 55, {0.1f, 0.8f, 0.5f, 0.4f}}};
  e.matches = {{64, 69}};
  e.current_match = 0;
  e.selection = ByteRange{100, 104};
  e.spell_checker = std::make_shared<FakeChecker>(std::vector<std::string>{"wrng"});
  // Naming a choice point here has two effects the tests rely on: the caret is drawn in the accent
  // colour instead of ink, and the dotted underline runs beneath that choice point's text.
  e.caret_alt = alt_id(2);
  e.marked_text = ByteRange{18, 25};
  e.caret = CaretAt{12, true};
  e.echo_caret = CaretAt{6, true};
  e.remote_carets = {{"Ann", 40, 40, {0.6f, 0.9f, 0.5f, 1}}};
  return e;
}

// Gives each primitive in the scene a step number and compares the sequence with the expected one.
// Since later primitives cover earlier ones, this fixes, for example, that the selection lies
// under the text and the carets lie over it.
TEST(Paint, TheStepsInOrder) {
  PaintDesk desk;
  DocumentElement e = busy_page();
  lay_out(e);
  const ui::Scene& scene = desk.passes(e);
  // A copy taken after both passes, so it holds the rectangles from prepaint as well as what paint
  // wrote back.
  const frame::Frame f = e.frame.get();
  const palette::Palette& palette = e.typography.palette;

  // Each quad's step, told by the rectangle the frame holds for it.
  std::vector<std::pair<int, std::vector<Rect>>> steps = {
      {2, {f.comparison->divider}},
      {4, f.gutter_rules},
      {6, f.comment_marks[0].rects},
      {7, f.found[0].rects},
      {8, f.selection},
      {9, f.empty_takes},
      {10, f.seams},
      {16, {*f.caret, *f.echo_caret}},
      {17, {f.remote_carets[0].bar}},
  };
  // Index 1 is the entry labelled 4, the gutter rules. It is found by its place in the list above,
  // so an entry added before it would send the comparison's rules to the wrong step.
  steps[1].second.insert(steps[1].second.end(), f.comparison->gutter_rules.begin(),
                         f.comparison->gutter_rules.end());
  std::vector<Rect> flash;
  // The flash rectangles are worked out here from the column. A column answers in its own
  // coordinates, so the page origin has to be added to compare them with quads in the window.
  for (Rect r : f.page->selection_rects(80, 85)) {
    flash.push_back({r.x + f.page_origin.x, r.y + f.page_origin.y, r.width, r.height});
  }
  steps.push_back({5, flash});
  // The first matching rectangle decides, and the bounds are compared exactly, without a
  // tolerance. Two steps sharing an identical rectangle would both be taken for the one listed
  // first.
  const auto step_of_quad = [&](const ui::Quad& q) {
    for (const auto& [step, rects] : steps) {
      for (const Rect& r : rects) {
        if (bounds_of(r) == q.bounds) return step;
      }
    }
    // The strip under marked text has no entry in `steps`, so it is known by its height and
    // colour, and only once no listed rectangle has matched.
    if (q.bounds.height == 1.5f && q.background == palette.ink) return 15;
    return -1;
  };
  std::vector<int> order;
  for (const ui::Primitive& p : scene.primitives) {
    int step = -1;
    if (const auto* q = std::get_if<ui::Quad>(&p)) step = step_of_quad(*q);
    if (std::holds_alternative<ui::GlyphRun>(p)) step = 11;
    if (const auto* u = std::get_if<ui::Underline>(&p)) step = u->wavy ? 13 : 11;
    if (std::holds_alternative<ui::Path>(p)) step = 14;
    // A primitive that belongs to no known step fails the test, so something additional drawn on
    // the page cannot go unnoticed.
    ASSERT_NE(step, -1) << "primitive " << order.size();
    // Neighbours of the same step are folded into one entry. A step that was interrupted and
    // resumed later still shows up twice: quads of steps 7, 7, 8, 7 give 7, 8, 7 and fail the
    // comparison.
    if (order.empty() || order.back() != step) order.push_back(step);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}));

  // Colours: the flash at strength 1 is ink at 30 % of its alpha; the wavy underlines are in
  // the misspelling colour, 1 thick; the dotted underline is dashed 1 on, 2 off.
  for (const ui::Primitive& p : scene.primitives) {
    if (const auto* q = std::get_if<ui::Quad>(&p); q && step_of_quad(*q) == 5) {
      EXPECT_FLOAT_EQ(q->background.a, palette.ink.a * 0.3f);
      EXPECT_EQ(q->corner_radii, ui::Corners{});
    }
    if (const auto* u = std::get_if<ui::Underline>(&p); u && u->wavy) {
      EXPECT_EQ(u->color, palette.misspelling);
      EXPECT_EQ(u->thickness, 1.0f);
    }
    if (const auto* path = std::get_if<ui::Path>(&p)) {
      ASSERT_TRUE(path->stroke.has_value());
      EXPECT_EQ(path->stroke->width, 1.0f);
      EXPECT_EQ(path->stroke->dash, (std::vector<float>{1, 2}));
      EXPECT_EQ(path->stroke->miter_limit, 4.0f);
      EXPECT_FLOAT_EQ(path->tolerance, 0.1f);
      EXPECT_EQ(path->color, palette.ink);
    }
  }

  // Written back: both columns' painted blocks, the underlines (the page's "wrng" and the
  // comparison's), the carets.
  EXPECT_EQ(f.painted_blocks, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(f.comparison->painted_blocks, (std::vector<std::size_t>{0}));
  ASSERT_EQ(f.underlines.size(), 1u);
  // `marks` is what prepaint found misspelled and `underlines` is what paint drew. They agree here
  // because no word is being typed.
  EXPECT_EQ(f.underlines[0], f.marks[0]);
  ASSERT_EQ(f.comparison->underlines.size(), 1u);
  // `caret` is where prepaint placed the bar, and `drawn_caret` is set only if paint drew it.
  // CaretPhases covers the phase in which they differ.
  EXPECT_EQ(f.drawn_caret, f.caret);
  EXPECT_EQ(f.drawn_caret_ink, palette.accent);
  EXPECT_EQ(f.drawn_echo_caret, f.echo_caret);
  EXPECT_EQ(f.drawn_remote_carets, 1u);
}

TEST(Paint, UnderlineGeometry) {
  PaintDesk desk;
  DocumentElement e = busy_page();
  lay_out(e);
  const ui::Scene& scene = desk.passes(e);
  const frame::Frame f = e.frame.get();
  const prepared::Prepared& state = *e.prepared.borrow();
  const ui::ShapedLine& line = *state.shaped.page.lines[0];
  const float lh = f.page->blocks[0].geometry.line_height;
  // The glyphs are centred in the line box, so the baseline is (lh - (ascent + descent)) / 2 +
  // ascent, which shortens to this. With a line height of 28, an ascent of 15 and a descent of 5
  // it is 19 below the top of the line, and an underline at 0.85 of the descent lies at 23.25.
  const float baseline = (lh + line.ascent() - line.descent()) / 2;
  // Holds the underlines of both columns. Index 0 is expected to be the page's, painted ahead of
  // the comparison's.
  const auto wavy = scene.all<ui::Underline>();
  ASSERT_FALSE(wavy.empty());
  const Rect piece = f.underlines[0];
  EXPECT_EQ(wavy[0]->origin.x, piece.x);
  EXPECT_FLOAT_EQ(wavy[0]->origin.y, piece.y + baseline + 0.85f * line.descent());
  EXPECT_EQ(wavy[0]->width, piece.width);
  // The dotted underline sits at the same depth under the caret's choice point [10, 17).
  const auto paths = scene.all<ui::Path>();
  ASSERT_EQ(paths.size(), 1u);
  // `variant_rects` follows the order of the page's spans, so index 1 is choice point 2. Its
  // rectangles already include the page origin, unlike those from `f.page->rects` below.
  const Rect span = f.variant_rects[1].rects[0];
  EXPECT_EQ(paths[0]->commands.front().to.x, span.x);
  EXPECT_EQ(paths[0]->commands.back().to.x, span.x + span.width);
  EXPECT_FLOAT_EQ(paths[0]->commands.front().to.y, span.y + baseline + 0.85f * line.descent());
  // The marked-text strip: 0.78 of a line down, 1.5 high, over [18, 25).
  const std::vector<Rect> marked = f.page->rects(18, 25);
  // The strip is searched for among all the quads, as its place in the scene is not what is tested
  // here.
  bool strip = false;
  for (const ui::Quad* q : scene.all<ui::Quad>()) {
    strip |=
        q->bounds == ui::Bounds{f.page_origin.x + marked[0].x,
                                f.page_origin.y + marked[0].y + 0.78f * lh, marked[0].width, 1.5f};
  }
  EXPECT_TRUE(strip);
}

TEST(Paint, TheTypedWordIsNotUnderlinedInItsOwnColumnOnly) {
  PaintDesk desk;
  DocumentElement e = busy_page();
  lay_out(e);
  // Set after `lay_out` without laying out again: the word being typed changes which marks are
  // underlined, not how the text is shaped. In the comparison the same word lies at [12, 16),
  // hence the other range below.
  e.typed_word = TypedWord{frame::ColumnKind::Page, 4, 8};  // the page's "wrng"
  desk.passes(e);
  EXPECT_TRUE(e.frame.get().underlines.empty());
  EXPECT_EQ(e.frame.get().comparison->underlines.size(), 1u);
  e.typed_word = TypedWord{frame::ColumnKind::Comparison, 12, 16};
  desk.passes(e);
  EXPECT_EQ(e.frame.get().underlines.size(), 1u);
  EXPECT_TRUE(e.frame.get().comparison->underlines.empty());
}

TEST(Paint, BlocksTouchingTheVisibleEdgesArePaintedAndUnshapedOnesAreNot) {
  PaintDesk desk;
  DocumentElement e;
  e.page = rendered_of(paragraphs(30, 100));
  lay_out(e);
  // A first run with no adjustment, only to learn where the blocks lie. The band below is built
  // from these positions.
  const frame::Frame laid = [&] {
    desk.passes(e);
    return e.frame.get();
  }();
  const std::vector<blocks::PlacedBlock>& blocks = laid.page->blocks;
  // A block without rows still counts as one line high.
  const auto bottom = [&](std::size_t i) {
    return blocks[i].top +
           blocks[i].geometry.line_height *
               static_cast<float>(std::max<std::size_t>(blocks[i].geometry.rows.size(), 1));
  };
  // The visible band runs from block 3's bottom to block 8's top, exactly.
  const float oy = laid.page_origin.y;
  // Blocks 3 and 8 share no more than an edge with this band, so it tells an inclusive comparison
  // from a strict one. Block positions are relative to the column, so `oy` moves the top edge into
  // the window; the height is a difference and needs no origin.
  const auto band = [&](frame::Frame& f) {
    f.visible = {0, oy + bottom(3), 1200, blocks[8].top - bottom(3)};
  };
  desk.passes(e, band);
  EXPECT_EQ(e.frame.get().painted_blocks, (std::vector<std::size_t>{3, 4, 5, 6, 7, 8}));
  std::size_t glyph_runs = desk.window->scene_being_painted().all<ui::GlyphRun>().size();
  EXPECT_GT(glyph_runs, 0u);

  // A block still estimated is skipped, and its text is not drawn.
  e.prepared.borrow_mut()->shaped.page.lines[5] = nullptr;
  // `passes` does not lay out again, so the line removed above stays missing for this run and for
  // the next one.
  desk.passes(e, band);
  EXPECT_EQ(e.frame.get().painted_blocks, (std::vector<std::size_t>{3, 4, 6, 7, 8}));

  // A line that fails to paint is reported and still counts.
  testing::internal::CaptureStderr();
  // Only x is made unusable. Blocks are chosen by their vertical position, so the same ones are
  // still tried, and it is the painting of their lines that fails.
  desk.passes(e, [&](frame::Frame& f) {
    band(f);
    f.page_origin.x = std::numeric_limits<float>::quiet_NaN();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.frame.get().painted_blocks, (std::vector<std::size_t>{3, 4, 6, 7, 8}));
  std::size_t reported = 0;
  // Each search starts one character past the previous hit, so every message is counted once.
  for (std::size_t at = err.find("canvas: paint failed: "); at != std::string::npos;
       at = err.find("canvas: paint failed: ", at + 1)) {
    ++reported;
  }
  // One message for each of the blocks 3, 4, 6, 7 and 8. Block 5 has no line to paint and so
  // reports nothing.
  EXPECT_EQ(reported, 5u);
}

// Phase 0 hides the page's caret and its echo, phase 1 draws them at full strength, and phase 2
// multiplies their alpha by rung 4 of the palette. The choice point decides between ink and accent
// separately from the phase.
TEST(Paint, CaretPhases) {
  const palette::Palette palette = palette::Palette::light();
  struct Case {
    std::uint8_t phase;
    bool alt;
    bool drawn;
    ui::Hsla ink;
  };
  ui::Hsla dimmed = palette.ink;
  dimmed.a *= palette.rungs.at(4);
  ui::Hsla dimmed_accent = palette.accent;
  dimmed_accent.a *= palette.rungs.at(4);
  const Case cases[] = {
      {0, false, false, {}},           {1, false, true, palette.ink},  {2, false, true, dimmed},
      {1, true, true, palette.accent}, {2, true, true, dimmed_accent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    PaintDesk desk;
    DocumentElement e = busy_page();
    e.caret_phase = c.phase;
    if (!c.alt) e.caret_alt.reset();
    lay_out(e);
    const ui::Scene& scene = desk.passes(e);
    const frame::Frame f = e.frame.get();
    EXPECT_EQ(f.drawn_caret.has_value(), c.drawn);
    EXPECT_EQ(f.drawn_echo_caret.has_value(), c.drawn);
    if (c.drawn) {
      EXPECT_EQ(*f.drawn_caret_ink, c.ink);
    } else {
      EXPECT_FALSE(f.drawn_caret_ink.has_value());
    }
    // Remote carets whatever the phase.
    EXPECT_EQ(f.drawn_remote_carets, 1u);
    // Counts the quads that lie exactly on the remote caret's bar: one means it was drawn, and
    // drawn only once.
    std::size_t bars = 0;
    for (const ui::Quad* q : scene.all<ui::Quad>()) {
      bars += q->bounds == bounds_of(f.remote_carets[0].bar);
    }
    EXPECT_EQ(bars, 1u);
  }
}

TEST(Paint, StackRowsRulesAndSeparators) {
  PaintDesk desk;
  DocumentElement e;
  e.page = rendered_of(paragraphs(10, 80));
  std::vector<RowDraw> rows;
  for (std::uint64_t k = 0; k < 3; ++k) {
    // Row k gets k + 1 paragraphs, which lets the loop at the end tell the rows apart by their
    // number of painted blocks. Only row 1 is the shown one, so only it has a rule.
    rows.push_back({alt_id(10 + k), "take", rendered_of(paragraphs(k + 1, 50)), k == 1});
  }
  e.stack =
      StackDraw{alt_id(1), std::pair{e.page->blocks[2].start, e.page->blocks[2].start + 4}, rows};
  lay_out(e);
  const ui::Scene& scene = desk.passes(e);
  const frame::Frame f = e.frame.get();
  ASSERT_TRUE(f.stack.has_value());
  // The page has no comparison, marks or selection, so the stack's quads are the first in the
  // scene and can be checked by index. Row 0 has no separator because nothing lies above it.
  const auto quads = scene.all<ui::Quad>();
  ASSERT_GE(quads.size(), 4u);
  // The divider, then row 1's separator and rule, then row 2's separator.
  EXPECT_EQ(quads[0]->bounds, bounds_of(f.stack->divider));
  EXPECT_EQ(quads[1]->bounds, bounds_of(*f.stack->rows[1].separator));
  EXPECT_EQ(quads[1]->background, f.stack->separator_ink);
  EXPECT_EQ(quads[2]->bounds, bounds_of(*f.stack->rows[1].rule));
  EXPECT_EQ(quads[2]->background, f.stack->rule_ink);
  EXPECT_EQ(quads[3]->bounds, bounds_of(*f.stack->rows[2].separator));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.stack->rows[i].painted_blocks.size(), i + 1) << i;
  }
}

// The cases fix which condition wins. A press off the page does nothing. One taken by an earlier
// handler stops the left button but not the right. Shift extends the selection only on a single
// click, and three or more clicks select the paragraph.
TEST(PointerActs, Presses) {
  struct Case {
    const char* name;
    ui::MouseButton button;
    int clicks;
    bool shift, over, prevented;
    std::vector<PressAct> expected;
  };
  using enum PressAct;
  const auto L = ui::MouseButton::Left;
  const auto R = ui::MouseButton::Right;
  const Case cases[] = {
      {"click", L, 1, false, true, false, {Click, StartDragging}},
      {"double click", L, 2, false, true, false, {Click, SelectWord}},
      {"triple click", L, 3, false, true, false, {Click, SelectParagraph}},
      {"four clicks", L, 4, false, true, false, {Click, SelectParagraph}},
      {"shift-click", L, 1, true, true, false, {ExtendTo, StartDragging}},
      {"shift with a double click: a double click", L, 2, true, true, false, {Click, SelectWord}},
      {"off the page", L, 1, false, false, false, {}},
      {"taken by an earlier handler", L, 1, false, true, true, {}},
      {"right button", R, 1, false, true, false, {RightClick}},
      {"right button, prevented", R, 1, false, true, true, {RightClick}},
      {"right button off the page", R, 1, false, false, false, {}},
      {"middle button", ui::MouseButton::Middle, 1, false, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MouseDownEvent event;
    event.button = c.button;
    event.click_count = c.clicks;
    event.modifiers.shift = c.shift;
    EXPECT_EQ(press_acts(event, c.over, c.prevented), c.expected);
  }
}

// A drag needs both the view's dragging state and the left button held in this event. It does not
// need the pointer over the element, so a selection can go on past its edge.
TEST(PointerActs, Moves) {
  frame::Frame f;
  const std::vector<spans::VariantSpan> none;
  struct Case {
    const char* name;
    bool dragging;
    std::optional<ui::MouseButton> held;
    bool over;
    bool drag;
  };
  const Case cases[] = {
      {"dragging with the left button", true, ui::MouseButton::Left, false, true},
      {"dragging, button let go elsewhere", true, std::nullopt, true, false},
      {"left button without a drag", false, ui::MouseButton::Left, true, false},
      {"dragging with the right button", true, ui::MouseButton::Right, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MouseMoveEvent event;
    event.pressed_button = c.held;
    EXPECT_EQ(move_act(event, c.dragging, c.over, f, none).drag, c.drag);
  }
  // Hovering: the span and the stack row under the point; nothing off the element.
  f.page = std::make_shared<const blocks::Column>();
  // The row covers x from 500 to 900 and y from 0 to 100, so the point (600, 50) used below falls
  // inside it. There are no spans, which leaves the second part of the answer empty.
  f.stack.emplace();
  f.stack->area = {500, 0, 400, 1000};
  f.stack->divider = {500, 0, 1, 1000};
  frame::StackRowFrame row;
  row.take = alt_id(10);
  row.rect = {500, 0, 400, 100};
  f.stack->rows.push_back(row);
  ui::MouseMoveEvent event;
  event.position = {600, 50};
  EXPECT_EQ(move_act(event, false, true, f, none), (MoveAct{false, std::nullopt, alt_id(10)}));
  // The point still lies in the row, but with the pointer not over the element nothing is reported
  // as hovered.
  EXPECT_EQ(move_act(event, false, false, f, none), MoveAct{});
}

// "ab", a choice point with "xy" and "zw", " end".
quenna::document::Document pointer_document() {
  using quenna::node::Node;
  const auto id = [](std::uint64_t n) { return quenna::Ulid{9, n}; };
  return quenna::document::Document{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::text(id(7), "xy"), Node::text(id(8), "zw")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
}

// Unlike the tests above, this one draws through the window, so that handlers are registered and
// events travel the usual way to the view. The view's own document is unrelated to the page shown;
// only its dragging and hover state are read.
TEST(PointerHandlers, ReachTheViewInTheBubblingPhase) {
  PaintDesk desk;
  ui::Entity<DocumentView> view =
      desk.app->new_entity<DocumentView>([](ui::Context<DocumentView>& cx) {
        return DocumentView::with_session(quenna::session::Session(pointer_document()),
                                          typography::Typography{}, cx);
      });
  DocumentElement e;
  e.page = rendered_of(paragraphs(5, 80));
  std::vector<RowDraw> rows = {{alt_id(10), "a", rendered_of(paragraphs(1, 40)), true}};
  e.stack = StackDraw{alt_id(1), std::pair{std::size_t{0}, std::size_t{4}}, rows};
  // The element holds only a weak handle. The local `view` keeps the entity alive for the whole
  // test.
  e.view = view.downgrade();
  bool dragging = false;
  // Runs for every draw and hands over a copy of `e`. The copies share their frame with `e`, which
  // is why `e.frame` can be read after drawing.
  desk.window->set_root([&](ui::Window&, ui::App&) {
    DocumentElement copy = e;
    copy.dragging = dragging;
    return ui::AnyElement(ui::div().size_full().overflow_y_scroll().track_scroll(e.scroll).child(
        ui::AnyElement(std::move(copy))));
  });
  // The first frame finds no stack on the screen before it and asks for another render. The second
  // draw provides it, so the positions read below are settled.
  desk.window->draw();
  desk.window->draw();
  const frame::Frame f = e.frame.get();
  ASSERT_TRUE(f.painted);
  ASSERT_TRUE(f.stack.has_value());
  ASSERT_FALSE(f.stack->rows.empty()) << e.prepared.borrow()->shaped.rows.size();
  EXPECT_EQ(desk.window->cursor_style(), ui::CursorStyle::Arrow);

  const auto dragging_now = [&] {
    return view.update(*desk.app, [](DocumentView& v, auto&) { return v.dragging; });
  };
  const ui::Point on_page{f.page_origin.x + 5, f.page_origin.y + 5};
  desk.window->dispatch_event(ui::MouseMoveEvent{on_page, std::nullopt, {}});
  EXPECT_EQ(desk.window->cursor_style(), ui::CursorStyle::IBeam);
  desk.window->dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, on_page, {}, 1});
  EXPECT_TRUE(dragging_now());
  // The release lies far outside the window, yet it has to end the drag, or the view would go on
  // selecting after the button is up.
  desk.window->dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, {5000, 5000}, {}, 1});
  EXPECT_FALSE(dragging_now());

  // Resting on the stack row stores it; leaving it clears it.
  const frame::StackRowFrame& row = f.stack->rows[0];
  // Five above the row's bottom edge, a point taken from the row's own rectangle so that it stays
  // inside whatever the row's height.
  const ui::Point on_row{row.rect.x + 20, row.rect.y + row.rect.height - 5};
  desk.window->dispatch_event(ui::MouseMoveEvent{on_row, std::nullopt, {}});
  EXPECT_EQ(view.update(*desk.app, [](DocumentView& v, auto&) { return v.hovered_stack_row; }),
            alt_id(10));
  desk.window->dispatch_event(ui::MouseMoveEvent{on_page, std::nullopt, {}});
  EXPECT_EQ(view.update(*desk.app, [](DocumentView& v, auto&) { return v.hovered_stack_row; }),
            std::nullopt);

  // The view holds the keyboard: the page registers its input handler.
  EXPECT_EQ(desk.window->input_handler(), nullptr);
  desk.window->focus(e.focus);
  // Focus alone is not enough: the input handler is registered while a frame is drawn, so it
  // appears only after this draw.
  desk.window->draw();
  EXPECT_NE(desk.window->input_handler(), nullptr);
  // The old root refers to locals that are destroyed before `desk`. Replacing it and drawing once
  // more lets go of it while they still exist.
  desk.window->set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
  desk.window->draw();
}

// Saves one picture with a comparison and one with a stack for a person to look at. The pictures
// go to the directory named by the environment variable, or else beside the test program, which is
// found through /proc and so needs Linux. The directory is not created here.
TEST(Paint, WritesPicturesOfAComparisonAndAStack) {
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  for (const bool with_stack : {false, true}) {
    PaintDesk desk;
    DocumentElement e = busy_page();
    if (with_stack) {
      // The comparison and the stack both take the place beside the page, so one is removed before
      // the other is set. The stack's range [10, 17) is that of choice point 2 in `busy_page`.
      e.comparison.reset();
      std::vector<RowDraw> rows;
      for (std::uint64_t k = 0; k < 3; ++k) {
        rows.push_back({alt_id(10 + k), "take " + std::to_string(k + 1),
                        rendered_of(paragraphs(k + 1, 70)), k == 1});
      }
      e.stack = StackDraw{alt_id(2), std::pair{std::size_t{10}, std::size_t{17}}, rows};
    }
    const ui::Hsla paper = e.typography.palette.paper;
    desk.window->set_root([&](ui::Window&, ui::App&) {
      return ui::AnyElement(
          ui::div().size_full().bg(paper).overflow_y_scroll().track_scroll(e.scroll).child(
              ui::AnyElement(DocumentElement(e))));
    });
    desk.window->draw();
    desk.window->draw();
    const auto png =
        dir / (std::string("document-element-") + (with_stack ? "stack" : "comparison") + ".png");
    ASSERT_TRUE(desk.platform.last_window()->write_png(png, paper).has_value());
    // Only a lower limit to catch an empty or broken file; the picture's content is not compared
    // with anything.
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    // The root closure refers to `e` and `paper`, which end with this turn of the loop, so it is
    // replaced first.
    desk.window->set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
    desk.window->draw();
  }
}

}  // namespace
}  // namespace quenna_canvas::document::element::paint
