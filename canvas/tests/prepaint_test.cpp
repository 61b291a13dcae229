#include "canvas/document/element/prepaint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "canvas/document/element/marks.hpp"
#include "canvas/tests/element_fixture.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/headless.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::element::prepaint {
namespace {

using element_fixture::FakeChecker;
using element_fixture::lay_out;
using frame::ColumnId;
using frame::Rect;
using page_fixture::alt_id;
using page_fixture::BlockText;
using page_fixture::paragraphs;
using page_fixture::rendered_of;

constexpr ui::Bounds kPrepaintBounds{10, 20, 1200, 2000};

const frame::Frame& stored(const DocumentElement& e) { return *e.frame.borrow(); }

// A caret bar as the pass makes it, computed from the column and origin it belongs to.
Rect bar_at(const blocks::Column& column, ui::Point origin, std::size_t byte) {
  const ui::Point p = column.point_of_byte(byte, true);
  const float line = column.blocks[marks::holding(column.blocks, byte)].geometry.line_height;
  return {origin.x + p.x - 1, origin.y + p.y, 2, line};
}

TEST(Prepaint, OriginsSeamsAndEmptyTakes) {
  DocumentElement e;
  // Blocks [0,16) and [17,30). Spans meet at 6 and 11 inside block 0, and at 16 on its edge;
  // the take at 22 is empty.
  e.page = rendered_of({{"alpha beta gamma"}, {"delta epsilon"}},
                       {{1, 0, 6}, {2, 6, 11}, {3, 11, 16}, {4, 16, 20}, {5, 22, 22}});
  e.comparison.emplace(alt_id(2), rendered_of({{"alpha beta gamma"}}));
  lay_out(e);
  build(e, kPrepaintBounds);
  const frame::Frame& f = stored(e);
  const prepared::Prepared& state = *e.prepared.borrow();
  EXPECT_TRUE(f.painted);
  EXPECT_EQ(f.page_origin, (ui::Point{10 + state.inset, 20}));
  ASSERT_TRUE(f.comparison.has_value());
  EXPECT_EQ(f.comparison->origin, (ui::Point{10 + state.slot_width + state.inset, 20}));
  EXPECT_EQ(f.comparison->divider, (Rect{10 + state.slot_width, 20, 1, 2000}));
  EXPECT_EQ(f.comparison->divider_ink, e.typography.palette.ink_at(10));
  // No scroll area yet: the element's bounds are the visible rectangle.
  EXPECT_EQ(f.visible, (Rect{10, 20, 1200, 2000}));

  const blocks::Column& page = *f.page;
  const float line = page.blocks[0].geometry.line_height;
  const auto at = [&](std::size_t byte) { return page.point_of_byte(byte, true); };
  const ui::Point o = f.page_origin;
  EXPECT_EQ(f.seams, (std::vector<Rect>{{o.x + at(6).x - 0.5f, o.y + at(6).y, 1, line},
                                        {o.x + at(11).x - 0.5f, o.y + at(11).y, 1, line}}));
  EXPECT_EQ(f.empty_takes, (std::vector<Rect>{{o.x + at(22).x - 1.5f, o.y + at(22).y, 3, line}}));
  // Variant rectangles of every span, moved by the origin; the empty span has none.
  ASSERT_EQ(f.variant_rects.size(), 5u);
  EXPECT_EQ(f.variant_rects[1].rects,
            (std::vector<Rect>{{o.x + at(6).x, o.y + at(6).y, at(11).x - at(6).x, line}}));
  EXPECT_TRUE(f.variant_rects[4].rects.empty());
  // The compared choice point's text gets a rule 14 left of each column, 2 wide.
  EXPECT_EQ(f.gutter_rules, (std::vector<Rect>{{o.x - 14, o.y, 2, line}}));
  EXPECT_TRUE(f.comparison->gutter_rules.empty());
  EXPECT_EQ(f.rule_ink, e.typography.palette.ink_at(3));
  EXPECT_EQ(f.layout.comparison_alt, alt_id(2));
  EXPECT_TRUE(f.layout.comparison_shown);
}

TEST(Prepaint, CaretAndEchoCaretForEachKeyboardColumn) {
  const auto text = std::vector<BlockText>{{"one two three"}, {"four five six seven"}};
  std::vector<RowDraw> rows;
  for (std::uint64_t k = 0; k < 3; ++k) {
    rows.push_back({alt_id(10 + k), "take", rendered_of(paragraphs(2, 40)), k == 1});
  }
  enum class Second { None, Comparison, Stack };
  struct Case {
    const char* name;
    Second second;
    ColumnId edited;
    // 0 page, 1 comparison, 2 + i stack row i; -1 none.
    int caret_in;
    int echo_in;
  };
  const Case cases[] = {
      {"page alone", Second::None, ColumnId::page(), 0, -1},
      {"page beside a comparison", Second::Comparison, ColumnId::page(), 0, 1},
      {"comparison", Second::Comparison, ColumnId::comparison(), 1, 0},
      {"page beside a stack: the shown row", Second::Stack, ColumnId::page(), 0, 3},
      {"stack row", Second::Stack, ColumnId::row(alt_id(10)), 2, 0},
      {"row that is not stacked: the page", Second::Stack, ColumnId::row(alt_id(99)), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentElement e;
    e.page = rendered_of(text);
    if (c.second == Second::Comparison) e.comparison.emplace(alt_id(1), rendered_of(text));
    if (c.second == Second::Stack) e.stack = StackDraw{alt_id(1), std::pair{4, 7}, rows};
    e.edited_column = c.edited;
    e.caret = CaretAt{16, true};
    e.echo_caret = CaretAt{5, true};
    e.caret_alt = alt_id(1);
    lay_out(e);
    build(e, kPrepaintBounds);
    const frame::Frame& f = stored(e);
    const auto column_of = [&](int which) -> std::pair<const blocks::Column*, ui::Point> {
      if (which == 0) return {f.page.get(), f.page_origin};
      if (which == 1) return {f.comparison->column.get(), f.comparison->origin};
      const frame::StackRowFrame& row = f.stack->rows[static_cast<std::size_t>(which - 2)];
      return {row.column.get(), row.origin};
    };
    const auto [caret_column, caret_origin] = column_of(c.caret_in);
    EXPECT_EQ(f.caret, bar_at(*caret_column, caret_origin, 16));
    EXPECT_EQ(f.caret_ink, e.typography.palette.accent);
    if (c.echo_in < 0) {
      EXPECT_FALSE(f.echo_caret.has_value());
      continue;
    }
    const auto [echo_column, echo_origin] = column_of(c.echo_in);
    EXPECT_EQ(f.echo_caret, bar_at(*echo_column, echo_origin, 5));
    ui::Hsla echo = e.typography.palette.accent;
    echo.a *= e.typography.palette.rungs.at(4);
    EXPECT_EQ(f.echo_ink, echo);
  }

  // Without `caret_alt` the caret is in ink; without a caret there is no echo either; in an
  // empty column nothing is placed.
  DocumentElement e;
  e.page = rendered_of(text);
  e.comparison.emplace(alt_id(1), rendered_of(text));
  e.caret = CaretAt{3, true};
  lay_out(e);
  build(e, kPrepaintBounds);
  EXPECT_EQ(stored(e).caret_ink, e.typography.palette.ink);
  e.caret.reset();
  e.echo_caret = CaretAt{3, true};
  build(e, kPrepaintBounds);
  EXPECT_FALSE(stored(e).caret.has_value());
  EXPECT_FALSE(stored(e).echo_caret.has_value());
  DocumentElement empty;
  empty.caret = CaretAt{0, true};
  empty.remote_carets = {{"Ann", 0, 0, {0.5f, 1, 0.5f, 1}}};
  lay_out(empty);
  build(empty, kPrepaintBounds);
  EXPECT_FALSE(stored(empty).caret.has_value());
  EXPECT_TRUE(stored(empty).remote_carets.empty());
}

TEST(Prepaint, MarksOfThePage) {
  DocumentElement e;
  // Blocks [0,19) and [20,47).
  e.page = rendered_of({{"find me and find me"}, {"a remark on the second block"}});
  e.matches = {{0, 4}, {12, 16}};
  e.current_match = 1;
  const ui::Hsla tint{0.1f, 0.5f, 0.5f, 0.3f};
  e.comments = {{5, 30, tint}};
  e.selection = ByteRange{2, 9};
  e.remote_carets = {{"Ann", 21, 21, {0.5f, 1, 0.5f, 1}}, {"Bo", 99, 48, {0.7f, 1, 0.5f, 1}}};
  lay_out(e);
  build(e, kPrepaintBounds);
  const frame::Frame& f = stored(e);
  const blocks::Column& page = *f.page;
  const ui::Point o = f.page_origin;
  const auto moved = [&](std::vector<Rect> rects) {
    for (Rect& r : rects) r = {r.x + o.x, r.y + o.y, r.width, r.height};
    return rects;
  };
  const palette::Palette& palette = e.typography.palette;
  ASSERT_EQ(f.found.size(), 2u);
  EXPECT_EQ(f.found[0], (frame::FoundMark{moved(page.selection_rects(0, 4)), palette.wash}));
  EXPECT_EQ(f.found[1], (frame::FoundMark{moved(page.selection_rects(12, 16)), palette.deep_wash}));
  ASSERT_EQ(f.comment_marks.size(), 1u);
  EXPECT_EQ(f.comment_marks[0],
            (frame::CommentMark{moved(page.selection_rects(5, 30)), 5, 30, tint}));
  EXPECT_EQ(f.comment_marks[0].rects.size(), 2u);  // one per block
  EXPECT_EQ(f.selection, moved(page.selection_rects(2, 9)));
  ASSERT_EQ(f.remote_carets.size(), 2u);
  EXPECT_EQ(f.remote_carets[0].bar, bar_at(page, o, 21));
  EXPECT_EQ(f.remote_carets[0].offset, 21u);
  // At the end of the text.
  EXPECT_EQ(f.remote_carets[1].bar, bar_at(page, o, 48));
  EXPECT_EQ(f.remote_carets[1].name, "Bo");
  // Without a comparison: no gutter rules and no rule ink.
  EXPECT_TRUE(f.gutter_rules.empty());
  EXPECT_FALSE(f.rule_ink.has_value());
}

TEST(Prepaint, StackFrameAndItsPlacementCheck) {
  DocumentElement e;
  e.page = rendered_of(paragraphs(12, 80));
  const std::size_t extent = e.page->blocks[3].start;
  std::vector<RowDraw> rows;
  for (std::uint64_t k = 0; k < 3; ++k) {
    rows.push_back(
        {alt_id(10 + k), "take " + std::to_string(k), rendered_of(paragraphs(k + 1, 60)), k == 1});
  }
  e.stack = StackDraw{alt_id(1), std::pair{extent, extent + 5}, rows};
  lay_out(e);
  EXPECT_TRUE(build(e, kPrepaintBounds).render_again);  // the frame on screen had no stack
  const frame::Frame& f = stored(e);
  const prepared::Prepared& state = *e.prepared.borrow();
  ASSERT_TRUE(f.stack.has_value());
  const float x = 10 + state.slot_width;
  const float c = x + state.inset;
  EXPECT_EQ(f.stack->area, (Rect{x, 20, state.slot_width, 2000}));
  EXPECT_EQ(f.stack->divider, (Rect{x, 20, 1, 2000}));
  EXPECT_EQ(f.stack->rule_ink, e.typography.palette.accent);
  EXPECT_EQ(f.stack->separator_ink, e.typography.palette.ink_at(10));
  ASSERT_EQ(f.stack->rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const frame::StackRowFrame& row = f.stack->rows[i];
    const prepared::ShapedRow& shaped = state.shaped.rows[i];
    EXPECT_EQ(row.take, alt_id(10 + i));
    EXPECT_EQ(row.rect, (Rect{x, 20 + shaped.top, state.slot_width, shaped.height}));
    EXPECT_EQ(row.label_rect, (Rect{c, 20 + shaped.text_top - 24, state.column_width, 24}));
    EXPECT_EQ(row.origin, (ui::Point{c, 20 + shaped.text_top}));
    EXPECT_EQ(row.label, "take " + std::to_string(i));
    EXPECT_EQ(row.shown, i == 1);
    EXPECT_EQ(row.rule.has_value(), i == 1);
    EXPECT_EQ(row.separator.has_value(), i > 0);
  }
  EXPECT_EQ(f.stack->rows[1].rule, (Rect{c - 14, 20 + state.shaped.rows[1].text_top, 2,
                                         state.shaped.rows[1].column->height}));
  EXPECT_EQ(f.stack->rows[2].separator,
            (Rect{c, 20 + state.shaped.rows[2].top, state.column_width, 1}));

  // The same rows in the same places: no new render. A new label, or the element moved by
  // itself (not by scrolling): render again.
  EXPECT_FALSE(build(e, kPrepaintBounds).render_again);
  e.stack->rows[2].label = "renamed";
  EXPECT_TRUE(build(e, kPrepaintBounds).render_again);
  EXPECT_FALSE(build(e, kPrepaintBounds).render_again);
  ui::Bounds lower = kPrepaintBounds;
  lower.y += 5;
  EXPECT_TRUE(build(e, lower).render_again);
  // Rows the layout has not shaped yet are left out.
  e.stack->rows.push_back({alt_id(20), std::nullopt, rendered_of(paragraphs(1)), false});
  build(e, lower);
  EXPECT_EQ(stored(e).stack->rows.size(), 3u);
}

TEST(Prepaint, SpellingAsksTheBlocksInViewOnceAndLeavesTheRestToTheSweep) {
  DocumentElement e;
  std::vector<BlockText> blocks = paragraphs(40, 60);
  blocks[0].text = "A wrng word and a typo wrng here";
  blocks[1].text = "A wrng word and a typo wrng here";  // same text: asked once
  e.page = rendered_of(blocks);
  const auto checker = std::make_shared<FakeChecker>(std::vector<std::string>{"wrng"});
  e.spell_checker = checker;
  e.typed_word = TypedWord{frame::ColumnKind::Page, 2, 6};  // the first "wrng" of block 0
  lay_out(e);
  const ui::Bounds view{0, 0, 1200, 200};
  const Requests first = build(e, view);
  const prepared::Prepared& state = *e.prepared.borrow();
  const auto [in_first, in_end] = shaping::band(*state.shaped.page.column, 0, 200);
  ASSERT_GT(in_end, 2u);
  ASSERT_LT(in_end, 40u);
  // Each distinct text in view asked once; blocks out of view not at all.
  EXPECT_EQ(checker->asked.size(), in_end - in_first - 1);
  EXPECT_TRUE(first.start_sweep);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(state.marked.page[i].has_value(), i < in_end) << i;
  }
  EXPECT_EQ(*state.marked.page[0], *state.marked.page[1]);  // one shared answer
  // Block 0's first "wrng" is being typed: only its second and block 1's two are marked.
  const blocks::Column& page = *state.shaped.page.column;
  const frame::Frame& f = stored(e);
  const ui::Point o = f.page_origin;
  std::vector<Rect> expected;
  for (auto [lo, hi] : {std::pair{23, 27}, {35, 39}, {56, 60}}) {
    for (Rect r : page.rects(lo, hi)) expected.push_back({r.x + o.x, r.y + o.y, r.width, r.height});
  }
  EXPECT_EQ(f.marks, expected);

  // A second frame asks nothing again; a new generation renews from the cache.
  build(e, view);
  EXPECT_EQ(checker->asked.size(), in_end - in_first - 1);
  checker->learn("wrng");
  build(e, view);
  EXPECT_EQ(checker->asked.size(), 2 * (in_end - in_first - 1));

  // With every block checked there is nothing left to sweep; without a checker nothing is
  // marked.
  const Requests whole = build(e, {0, 0, 1200, 100000});
  EXPECT_FALSE(whole.start_sweep);
  e.spell_checker.reset();
  const Requests off = build(e, view);
  EXPECT_FALSE(off.start_sweep);
  EXPECT_TRUE(stored(e).marks.empty());
}

TEST(Prepaint, AskAboutFillsOnlyTheMissingMarksInView) {
  FakeChecker checker({"x"});
  spelling::Spellings spellings;
  std::vector<std::optional<prepared::SharedRanges>> marks(4);
  const auto kept = std::make_shared<const std::vector<ByteRange>>();
  marks[1] = kept;
  const std::vector<shaping::PreparedText> texts = {"ax", "bx", "cx", "dx"};
  const std::vector<std::size_t> view = {1, 2, 3};
  EXPECT_EQ(ask_about(marks, texts, view, spellings, checker), 2u);
  EXPECT_EQ(checker.asked, (std::vector<std::string>{"cx", "dx"}));
  EXPECT_EQ(marks[1], kept);
  EXPECT_FALSE(marks[0].has_value());
  EXPECT_EQ(**marks[3], (std::vector<ByteRange>{{1, 2}}));
  EXPECT_EQ(ask_about(marks, texts, view, spellings, checker), 0u);
}

TEST(Prepaint, RevealRect) {
  struct Case {
    const char* name;
    float visible_y, visible_height, element_height, offset, top, height, reserve;
    float expected;
  };
  // Margin 28 throughout; the visible area starts at 50 and is 400 high.
  const Case cases[] = {
      {"inside: no move", 50, 400, 3000, -100, 200, 28, 0, -100},
      {"above: moves down by the gap", 50, 400, 3000, -500, 40, 28, 0, -462},
      {"below: moves up", 50, 400, 3000, 0, 430, 28, 0, -36},
      {"below with a reserve kept clear", 50, 400, 3000, 0, 430, 28, 100, -136},
      {"never above the top", 50, 400, 3000, -10, 0, 28, 0, 0},
      {"never past the end", 50, 400, 3000, -2500, 5000, 28, 0, -2600},
      {"content shorter than the view", 50, 400, 300, 0, 900, 28, 0, 0},
      {"no visible height", 50, 0, 3000, -100, 5000, 28, 0, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentElement e;
    e.reveal_reserve = c.reserve;
    e.scroll.set_offset({3, c.offset});
    frame::Frame f;
    f.visible = {0, c.visible_y, 1200, c.visible_height};
    f.element_height = c.element_height;
    EXPECT_EQ(reveal_rect(e, f, c.top, c.height, 28), c.expected != c.offset);
    EXPECT_EQ(e.scroll.offset(), (ui::Point{3, c.expected}));
  }
}

TEST(Prepaint, TheOfferedNameIsATooltipOverItsChoicePoint) {
  DocumentElement e;
  e.page = rendered_of({{"alpha beta gamma"}}, {{1, 6, 10}, {2, 11, 11}});
  lay_out(e);
  e.offered_name = std::pair{alt_id(1), std::string("Weather")};
  const Requests shown = build(e, kPrepaintBounds);
  EXPECT_EQ(shown.tooltip, "Weather");
  const Rect first = stored(e).variant_rects[0].rects[0];
  EXPECT_EQ(shown.tooltip_anchor, (ui::Bounds{first.x, first.y, first.width, first.height}));
  // A choice point without text on the page, or none on the page at all: no tooltip.
  e.offered_name = std::pair{alt_id(2), std::string("Empty")};
  EXPECT_FALSE(build(e, kPrepaintBounds).tooltip.has_value());
  e.offered_name = std::pair{alt_id(3), std::string("Elsewhere")};
  EXPECT_FALSE(build(e, kPrepaintBounds).tooltip.has_value());
}

TEST(Prepaint, MarksAreRenewedOnlyForNewPreparationsOrANewGeneration) {
  FakeChecker checker({"b"});
  spelling::Spellings spellings;
  auto shape = std::make_shared<shaping::ToShape>();
  shape->texts = {"ab", "cb", "dd"};
  const std::shared_ptr<const shaping::ToShape> page = shape;
  auto second = std::make_shared<shaping::ToShape>();
  second->texts = {"cb", "eb"};
  const std::shared_ptr<const shaping::ToShape> comparison = second;

  prepared::Marked marked;
  marked.renew(page, comparison, 0, spellings);
  EXPECT_EQ(marked.page.size(), 3u);
  EXPECT_EQ(marked.comparison.size(), 2u);
  const std::vector<std::string_view> texts = {"cb"};
  spellings.check(texts, checker);
  // The same handles and generation: nothing is read again.
  marked.renew(page, comparison, 0, spellings);
  EXPECT_FALSE(marked.page[1].has_value());
  // A new generation reads the cache at that generation: "cb" was checked at 0, not at 1.
  marked.renew(page, comparison, 1, spellings);
  EXPECT_FALSE(marked.page[1].has_value());
  checker.gen = 1;
  spellings.check(texts, checker);
  marked.renew(page, nullptr, 1, spellings);
  ASSERT_TRUE(marked.page[1].has_value());
  EXPECT_EQ(**marked.page[1], (std::vector<ByteRange>{{1, 2}}));
  EXPECT_TRUE(marked.comparison.empty());
  EXPECT_EQ(marked.comparison_from, nullptr);
}

TEST(Prepaint, CarriedBlocksKeepTheirMarksWhereverTheyMovedAndTheCacheStaysBounded) {
  FakeChecker checker({"b"});
  spelling::Spellings spellings;
  auto first = std::make_shared<shaping::ToShape>();
  first->texts = {"ab", "cb", "dd"};
  const std::vector<std::string_view> all = {"ab", "cb", "dd"};
  spellings.check(all, checker);
  prepared::Marked marked;
  marked.renew(first, nullptr, 0, spellings);
  ASSERT_TRUE(marked.page[0].has_value());

  // A block added before the others, one taken out, two carried in another order.
  auto next = std::make_shared<shaping::ToShape>();
  next->texts = {shaping::PreparedText("xb"), first->texts[2], first->texts[0],
                 shaping::PreparedText("cb")};
  marked.renew(next, nullptr, 0, spellings);
  ASSERT_EQ(marked.page.size(), 4u);
  EXPECT_FALSE(marked.page[0].has_value());  // never checked
  ASSERT_TRUE(marked.page[1].has_value());
  EXPECT_TRUE((*marked.page[1])->empty());
  ASSERT_TRUE(marked.page[2].has_value());
  EXPECT_EQ(**marked.page[2], (std::vector<ByteRange>{{1, 2}}));
  // Prepared afresh with a text checked before: found in the cache.
  ASSERT_TRUE(marked.page[3].has_value());
  EXPECT_EQ(**marked.page[3], (std::vector<ByteRange>{{1, 2}}));

  // Edit after edit, each checking one new text: what is no longer shown is dropped in time.
  for (int edit = 0; edit < 200; ++edit) {
    auto edited = std::make_shared<shaping::ToShape>();
    const std::string text = "b" + std::to_string(edit);
    edited->texts = {shaping::PreparedText(text)};
    const std::vector<std::string_view> asked = {text};
    spellings.check(asked, checker);
    marked.renew(edited, nullptr, 0, spellings);
    ASSERT_TRUE(marked.page[0].has_value()) << edit;
    EXPECT_LE(spellings.size(), 2u * 1u + 64u + 1u) << edit;
  }
}

// Marks renewed edit after edit (blocks typed into, added, taken out, moved, passed between
// the columns, and texts checked in between) equal marks read afresh from the cache.
TEST(Prepaint, RenewedMarksEqualMarksReadAfresh) {
  const std::uint32_t seed = 1812;
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  FakeChecker checker({"b"});
  spelling::Spellings spellings;
  // A few texts, so that the cache stays small enough to be carried.
  const std::vector<std::string> words = {"ab", "cd", "bb", "ee", "fb", "gg", "bh", "ii", "jb"};
  auto fresh_text = [&] { return shaping::PreparedText(words[pick(words.size())]); };
  std::vector<shaping::PreparedText> page(12);
  std::vector<shaping::PreparedText> second(5);
  for (auto& text : page) text = fresh_text();
  for (auto& text : second) text = fresh_text();
  prepared::Marked marked;
  for (int step = 0; step < 300; ++step) {
    std::vector<shaping::PreparedText>& column = pick(3) == 0 ? second : page;
    const std::size_t i = column.empty() ? 0 : pick(column.size());
    switch (column.empty() ? 0 : pick(6)) {
      case 0:
        column.insert(column.begin() + static_cast<std::ptrdiff_t>(i), fresh_text());
        break;
      case 1:
        column.erase(column.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case 2:
        std::swap(column[i], column[pick(column.size())]);
        break;
      case 3:
        if (!page.empty() && !second.empty()) column[i] = (&column == &page ? second : page)[0];
        break;
      default:
        column[i] = fresh_text();
        break;
    }
    if (pick(4) == 0) {
      const std::vector<std::string_view> asked = {words[pick(words.size())]};
      spellings.check(asked, checker);
    }
    auto page_shape = std::make_shared<shaping::ToShape>();
    page_shape->texts = page;
    std::shared_ptr<shaping::ToShape> second_shape;
    if (step % 50 < 40) {
      second_shape = std::make_shared<shaping::ToShape>();
      second_shape->texts = second;
    }
    marked.renew(page_shape, second_shape, 0, spellings);
    prepared::Marked afresh;
    afresh.renew(page_shape, second_shape, 0, spellings);
    auto same = [&](const std::vector<std::optional<prepared::SharedRanges>>& got,
                    const std::vector<std::optional<prepared::SharedRanges>>& want,
                    const char* column_name) {
      ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " step " << step << column_name;
      for (std::size_t b = 0; b < want.size(); ++b) {
        ASSERT_EQ(got[b].has_value(), want[b].has_value())
            << "seed " << seed << " step " << step << column_name << " block " << b;
        if (want[b]) {
          EXPECT_EQ(**got[b], **want[b])
              << "seed " << seed << " step " << step << column_name << " block " << b;
        }
      }
    };
    same(marked.page, afresh.page, " page");
    same(marked.comparison, afresh.comparison, " comparison");
    EXPECT_EQ(marked.page_hashes.size(), marked.page.size());
    EXPECT_EQ(marked.comparison_hashes.size(), marked.comparison.size());
    if (HasFatalFailure()) return;
  }
}

TEST(Prepaint, TheSpellingCacheKeepsOnlyTheTextsRenewed) {
  FakeChecker checker({"b"});
  spelling::Spellings spellings;
  const std::vector<std::string_view> asked = {"ab", "bb", "ab"};
  const auto answers = spellings.check(asked, checker);
  EXPECT_EQ(checker.asked, (std::vector<std::string>{"ab", "bb"}));  // equal texts asked once
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(*answers[1], (std::vector<ByteRange>{{0, 1}, {1, 2}}));
  const std::vector<std::string_view> kept = {"bb", "cc"};
  const auto renewed = spellings.renew(kept, 0);
  ASSERT_EQ(renewed.size(), 2u);
  EXPECT_EQ(renewed[0], answers[1]);
  EXPECT_FALSE(renewed[1].has_value());
  EXPECT_EQ(spellings.size(), 1u);  // "ab" dropped
  EXPECT_TRUE(spellings.renew(kept, 1)[0] == std::nullopt);
  EXPECT_EQ(spellings.size(), 0u);
}

// A page in a scrolling window, drawn frame after frame.
struct RevealWindow {
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 1200, 800}, "r", true});
  DocumentElement element;

  explicit RevealWindow(std::vector<BlockText> blocks,
                        std::vector<page_fixture::SpanAt> spans = {}) {
    element.page = rendered_of(blocks, spans);
    window->set_root([this](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::div()
                                .size_full()
                                .overflow_y_scroll()
                                .track_scroll(element.scroll)
                                .child(ui::AnyElement(DocumentElement(element))));
    });
    window->draw();
    window->draw();
  }
  ~RevealWindow() { window.reset(); }
  // Draws until no frame is asked for; answers the frames drawn.
  int settle(int limit = 10) {
    int frames = 0;
    while (window->is_dirty() && frames < limit) {
      window->draw();
      ++frames;
    }
    return frames;
  }
  // True when window y `y` lies in the scroll area.
  bool shows(float top, float height) const {
    const ui::Bounds v = element.scroll.bounds();
    return top >= v.y && top + height <= v.y + v.height;
  }
};

// A frame lists every span but measures only those near the view: the one at block 90, far
// below, has no rectangles until the page is scrolled to it, and revealing it still finds it.
TEST(PrepaintReveal, SpansFarFromTheViewAreListedUnmeasuredAndStillRevealed) {
  RevealWindow w(paragraphs(120, 200), {{7, 0, 0}});
  DocumentElement& e = w.element;
  const spans::Rendered& r = *e.page;
  auto page = std::make_shared<spans::Rendered>(r);
  page->spans = {{alt_id(7), r.blocks[1].start, r.blocks[1].start + 9, 0, {}, {}},
                 {alt_id(8), r.blocks[90].start, r.blocks[90].start + 9, 0, {}, {}}};
  e.page = page;
  w.window->refresh();
  w.settle();
  const frame::Frame near = e.frame.get();
  ASSERT_EQ(near.variant_rects.size(), 2u);
  EXPECT_FALSE(near.variant_rects[0].rects.empty());
  EXPECT_TRUE(near.variant_rects[1].rects.empty());

  e.reveal_span.set(alt_id(8));
  w.window->refresh();
  w.settle();
  const frame::Frame far = e.frame.get();
  ASSERT_EQ(far.variant_rects.size(), 2u);
  ASSERT_FALSE(far.variant_rects[1].rects.empty());
  EXPECT_TRUE(w.shows(far.variant_rects[1].rects[0].y, 28));
  EXPECT_TRUE(far.variant_rects[0].rects.empty());
}

TEST(PrepaintReveal, OrderClearingAndTheCaret) {
  RevealWindow w(paragraphs(120, 200), {{7, 0, 0}});
  DocumentElement& e = w.element;
  const std::shared_ptr<const spans::Rendered> first_page = e.page;
  const spans::Rendered& r = *first_page;
  // A span at block 90, the caret at block 60.
  auto page = std::make_shared<spans::Rendered>(r);
  page->spans = {{alt_id(7), r.blocks[90].start, r.blocks[90].start + 9, 0, {}, {}}};
  e.page = page;
  e.caret = CaretAt{r.blocks[60].start, true};
  e.reveal_caret.set(true);
  e.reveal_span.set(alt_id(7));
  w.window->refresh();
  w.settle();
  EXPECT_LT(e.scroll.offset().y, -5000);
  EXPECT_FALSE(e.reveal_caret.get());
  EXPECT_FALSE(e.reveal_span.get().has_value());
  const frame::Frame f = e.frame.get();
  ASSERT_FALSE(f.variant_rects.empty());
  EXPECT_TRUE(w.shows(f.variant_rects[0].rects[0].y, 28));
  ASSERT_TRUE(f.caret.has_value());
  EXPECT_FALSE(w.shows(f.caret->y, 28));  // the caret request was dropped

  // The caret alone, with a reserve at the bottom: a line plus the reserve stays clear below.
  e.reveal_reserve = 100;
  e.reveal_caret.set(true);
  w.window->refresh();
  EXPECT_LE(w.settle(), 3);
  const frame::Frame g = e.frame.get();
  ASSERT_TRUE(g.caret.has_value());
  EXPECT_TRUE(w.shows(g.caret->y, 28));
  const ui::Bounds v = e.scroll.bounds();
  EXPECT_LE(g.caret->y + g.caret->height, v.y + v.height - 28 - 100 + 0.5f);

  // A match request clears the caret request; a match index past `found` reveals nothing.
  const ui::Point before = e.scroll.offset();
  e.matches = {{r.blocks[5].start, r.blocks[5].start + 3}};
  e.current_match = 3;
  e.reveal_match.set(true);
  e.reveal_caret.set(true);
  w.window->refresh();
  w.settle();
  EXPECT_FALSE(e.reveal_caret.get());
  EXPECT_EQ(e.scroll.offset(), before);

  // An offset request clears the caret request too, and is served.
  e.reveal_offset.set(r.blocks[0].start);
  e.reveal_caret.set(true);
  w.window->refresh();
  w.settle();
  EXPECT_FALSE(e.reveal_caret.get());
  EXPECT_FALSE(e.reveal_offset.get().has_value());
  EXPECT_EQ(e.scroll.offset().y, 0);
}

TEST(PrepaintReveal, AnOffsetDeepIntoAnEstimatedBookEndsOnItsTarget) {
  RevealWindow w(paragraphs(3000, 300));
  DocumentElement& e = w.element;
  const spans::Rendered& r = *e.page;
  const std::size_t target = r.blocks[2400].start + 150;
  e.reveal_offset.set(target);  // characters are bytes here
  w.window->refresh();
  const int frames = w.settle();
  EXPECT_GE(frames, 2);  // the first attempt lands on estimates and is tried again
  EXPECT_LE(frames, 6);
  EXPECT_FALSE(w.window->is_dirty());
  EXPECT_FALSE(e.reveal_offset.get().has_value());
  const frame::Frame f = e.frame.get();
  const ui::Point p = f.page->point_of_byte(target, true);
  EXPECT_TRUE(w.shows(f.page_origin.y + p.y, 28));
  // The block was shaped by the time the request ended.
  EXPECT_NE(e.prepared.borrow()->shaped.page.lines[2400], nullptr);

  // An offset past the end is clamped to the last character start.
  e.reveal_offset.set(100000000);
  w.window->refresh();
  w.settle();
  const frame::Frame end = e.frame.get();
  const ui::Point q = end.page->point_of_byte(r.text.size(), true);
  EXPECT_TRUE(w.shows(end.page_origin.y + q.y, 28));
}

}  // namespace
}  // namespace quenna_canvas::document::element::prepaint
