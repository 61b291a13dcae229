#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/node.hpp"

namespace quenna_canvas::document::caret_test {
namespace {

using quenna::Ulid;
using quenna::node::Node;
using view_fixture::nested_document;
using view_fixture::nid;
using view_fixture::para;
using view_fixture::ViewWindow;
using Range = std::pair<std::size_t, std::size_t>;

std::string long_paragraph(const std::string& first) {
  std::string text = first;
  while (text.size() < 200) text += " words go on";
  return text;
}

// Three paragraphs: a long one that wraps, a short line, another long one.
quenna::document::Document wrapped_document() {
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), long_paragraph("First")), para(3),
                         Node::text(nid(4), "short line"), para(5),
                         Node::text(nid(6), long_paragraph("Third"))}),
      {},
      {}};
}

// The page as the last frame placed it.
struct Page {
  frame::Frame f;
  const blocks::PlacedBlock& block(std::size_t i) const { return f.page->blocks[i]; }
  // Absolute byte where row `row` of block `i` starts and ends.
  std::size_t row_start(std::size_t i, std::size_t row) const {
    return block(i).start + block(i).geometry.rows[row].start;
  }
  std::size_t row_end(std::size_t i, std::size_t row) const {
    return block(i).start + block(i).geometry.rows[row].end;
  }
};

Page page_of(const ViewWindow& w) { return Page{w.read().frame.get()}; }

template <typename F>
void act(ViewWindow& w, F&& f) {
  w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) { f(v, *w.window, cx); });
}

void click_at(ViewWindow& w, ui::Point at, int clicks = 1, bool shift = false) {
  w.press(at, clicks, shift);
  w.release(at);
}

TEST(CaretPointer, ClicksPlaceTheCaretOnWrappedParagraphs) {
  ViewWindow w(wrapped_document());
  w.frames();
  const Page p = page_of(w);
  ASSERT_EQ(p.f.page->blocks.size(), 3u);
  ASSERT_GE(p.block(0).geometry.rows.size(), 3u);
  const std::size_t wrap = p.row_start(0, 1);
  const struct {
    const char* name;
    std::size_t byte;
    bool after;  // where the pointer is put
    std::size_t want;
    bool bias;
  } cases[] = {
      {"document start", 0, true, 0, true},
      {"inside the first row", 7, true, 7, true},
      {"a wrap point: the start of the lower row", wrap, true, wrap, true},
      {"second paragraph", p.block(1).start + 3, true, p.block(1).start + 3, true},
      {"third paragraph, second row", p.row_start(2, 1) + 2, true, p.row_start(2, 1) + 2, true},
  };
  for (const auto& c : cases) {
    w.events.clear();
    click_at(w, w.page_point(c.byte, c.after));
    EXPECT_EQ(w.caret(), c.want) << c.name;
    EXPECT_EQ(w.read().caret_bias, c.bias) << c.name;
    EXPECT_FALSE(w.selection().has_value()) << c.name;
    EXPECT_FALSE(w.read().dragging) << c.name;
    EXPECT_EQ(w.events, (std::vector<ViewEvent>{ViewEvent::CaretMoved})) << c.name;
    w.frames(1);
  }
  EXPECT_TRUE(w.window->is_focused(w.read().focus));
  // Right of a row's end (still over the page element) gives that row's last position.
  click_at(w, ui::Point{790, w.page_point(p.block(1).start).y});
  EXPECT_EQ(w.caret(), p.block(1).end);
}

TEST(CaretPointer, WrapPointAndLineMotions) {
  ViewWindow w(wrapped_document());
  w.frames();
  const Page p = page_of(w);
  const std::size_t wrap = p.row_start(0, 1);
  click_at(w, w.page_point(wrap, true));
  ASSERT_EQ(w.caret(), wrap);
  w.frames(1);
  // On the lower row: its end, then back to its start.
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_to_line_end(win, cx); });
  EXPECT_EQ(w.caret(), p.row_end(0, 1));
  EXPECT_FALSE(w.read().caret_bias);
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_to_line_start(win, cx); });
  EXPECT_EQ(w.caret(), wrap);
  EXPECT_TRUE(w.read().caret_bias);
  // Up to the first row; its end is the wrap point with the bias before, and stays there.
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_vertically(-1, false, win, cx); });
  EXPECT_LT(w.caret(), wrap);
  for (int i = 0; i < 2; ++i) {
    act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_to_line_end(win, cx); });
    EXPECT_EQ(w.caret(), wrap) << i;
    EXPECT_FALSE(w.read().caret_bias) << i;
  }
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.select_to_line_start(win, cx); });
  EXPECT_EQ(w.selection(), (Range{wrap, 0}));
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_to_line_start(win, cx); });
  EXPECT_EQ(w.caret(), 0u);
  EXPECT_FALSE(w.selection().has_value());
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.select_to_line_end(win, cx); });
  EXPECT_EQ(w.selection(), (Range{0, wrap}));
}

TEST(CaretPointer, VerticalMotionKeepsTheGoalAndStopsAtTheEdges) {
  ViewWindow w(wrapped_document());
  w.frames();
  const Page p = page_of(w);
  // Up from the first row does nothing, and the goal stays for the next move.
  click_at(w, w.page_point(30));
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.move_vertically(-1, false, win, cx); });
  EXPECT_EQ(w.caret(), 30u);
  ASSERT_TRUE(w.read().goal_x.has_value());
  const float goal = *w.read().goal_x;

  // Up from the third paragraph through the short line and back down.
  const std::size_t from = p.block(2).start + 30;
  click_at(w, w.page_point(from));
  ASSERT_EQ(w.caret(), from);
  const auto down = [&](long rows) {
    act(w, [rows](DocumentView& v, ui::Window& win, auto& cx) {
      v.move_vertically(rows, false, win, cx);
    });
  };
  down(-1);
  EXPECT_EQ(w.caret(), p.block(1).end);  // the short line ends before the goal
  const float kept = *w.read().goal_x;
  down(-1);
  const std::size_t last_row = p.block(0).geometry.rows.size() - 1;
  EXPECT_EQ(w.caret(), std::min(p.row_start(0, last_row) + 30, p.block(0).end));
  down(1);
  down(1);
  EXPECT_EQ(w.caret(), from);
  EXPECT_EQ(w.read().goal_x, kept);
  EXPECT_EQ(kept, goal);  // both thirty characters in

  // Down from the very last row does nothing.
  const std::size_t end_rows = p.block(2).geometry.rows.size() - 1;
  click_at(w, w.page_point(p.row_start(2, end_rows) + 1));
  const std::size_t at_end = w.caret();
  w.events.clear();
  down(1);
  EXPECT_EQ(w.caret(), at_end);
  EXPECT_TRUE(w.events.empty());
  EXPECT_TRUE(w.read().goal_x.has_value());

  // A page is more rows than there are above: the first row.
  const std::optional<long> page = w.read().rows_per_page();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, std::max(static_cast<long>(std::floor(p.f.visible.height / 28)) - 1, 1L));
  down(-*page);
  EXPECT_LT(w.caret(), p.row_end(0, 0));
}

// A drag selects however fast it is: press, move and release may all come before the page
// paints again, and the move is still read as a drag.
TEST(CaretPointer, ADragSelectsWithOrWithoutFramesBetweenItsEvents) {
  for (const int frames_between : {0, 1}) {
    SCOPED_TRACE(frames_between);
    ViewWindow w(wrapped_document());
    w.frames();
    const Page p = page_of(w);
    const std::size_t far = p.row_start(0, 2) + 4;
    const ui::Point from = w.page_point(5);
    const ui::Point to = w.page_point(far);
    w.press(from);
    w.frames(frames_between);
    w.move(to, true);
    w.frames(frames_between);
    w.release(to);
    EXPECT_EQ(w.selection(), (Range{5, far}));
    EXPECT_FALSE(w.read().dragging);
    // The frame after paints the selection.
    w.frames(1);
    EXPECT_FALSE(w.read().frame.get().selection.empty());
  }
}

TEST(CaretPointer, DragsDoubleAndTripleClicksAndShiftClicks) {
  ViewWindow w(wrapped_document());
  w.frames();
  const Page p = page_of(w);
  const std::size_t far = p.row_start(0, 2) + 4;
  // Press, move with the button held, release.
  w.press(w.page_point(5));
  EXPECT_TRUE(w.read().dragging);
  w.frames(1);  // the handlers registered with the page as it now stands
  w.move(w.page_point(far), true);
  EXPECT_EQ(w.selection(), (Range{5, far}));
  w.release(w.page_point(far));
  EXPECT_FALSE(w.read().dragging);
  w.frames(1);
  // A move without the button does not extend.
  w.move(w.page_point(60), false);
  EXPECT_EQ(w.selection(), (Range{5, far}));

  // Double click: the word "First"; triple: the whole paragraph.
  click_at(w, w.page_point(2), 2);
  EXPECT_EQ(w.selection(), (Range{0, 5}));
  EXPECT_FALSE(w.read().dragging);
  click_at(w, w.page_point(2), 3);
  EXPECT_EQ(w.selection(), (Range{p.block(0).start, p.block(0).end}));
  // Shift-click extends from the caret.
  click_at(w, w.page_point(10));
  click_at(w, w.page_point(40), 1, true);
  EXPECT_EQ(w.selection(), (Range{10, 40}));
}

TEST(CaretMotion, LeftAndRightAnnounceOnlyWhenExtending) {
  ViewWindow w(wrapped_document());
  w.frames();
  click_at(w, w.page_point(10));
  const struct {
    int direction;
    bool extend;
    std::size_t caret;
    bool bias;
    std::size_t moved_events;
  } steps[] = {
      {1, false, 11, true, 0},
      {-1, false, 10, false, 0},
      {1, true, 11, true, 1},
      {1, true, 12, true, 1},
  };
  for (const auto& s : steps) {
    w.events.clear();
    act(w, [&](DocumentView& v, ui::Window& win, auto& cx) {
      v.move_horizontally(s.direction, s.extend, win, cx);
    });
    EXPECT_EQ(w.caret(), s.caret);
    EXPECT_EQ(w.read().caret_bias, s.bias);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count(w.events.begin(), w.events.end(), ViewEvent::CaretMoved)),
              s.moved_events);
  }
  EXPECT_EQ(w.selection(), (Range{10, 12}));
  // At the document's start left does nothing.
  act(w, [](DocumentView& v, ui::Window&, auto&) { v.put_caret(0, true); });
  act(w,
      [](DocumentView& v, ui::Window& win, auto& cx) { v.move_horizontally(-1, false, win, cx); });
  EXPECT_EQ(w.caret(), 0u);
}

TEST(CaretMotion, WordsAndParagraphs) {
  ViewWindow w(wrapped_document());
  w.frames();
  const Page p = page_of(w);
  const auto run = [&](auto f) {
    act(w, [&](DocumentView& v, ui::Window& win, auto& cx) { f(v, win, cx); });
    return w.caret();
  };
  run([](DocumentView& v, ui::Window& win, auto& cx) {
    v.place_reaching(2, true, false, false, win, cx);
  });
  EXPECT_EQ(
      run([](DocumentView& v, ui::Window& win, auto& cx) { v.move_by_word(true, false, win, cx); }),
      5u);
  EXPECT_EQ(run([](DocumentView& v, ui::Window& win, auto& cx) {
              v.move_by_word(false, false, win, cx);
            }),
            0u);
  // Forward from the middle of a paragraph: its end; again: the next one's end; at the last
  // paragraph it stays.
  const auto forward = [](DocumentView& v, ui::Window& win, auto& cx) {
    v.move_by_paragraph(true, false, win, cx);
  };
  run([](DocumentView& v, ui::Window& win, auto& cx) {
    v.place_reaching(20, true, false, false, win, cx);
  });
  EXPECT_EQ(run(forward), p.block(0).end);
  EXPECT_FALSE(w.read().caret_bias);
  EXPECT_EQ(run(forward), p.block(1).end);
  EXPECT_EQ(run(forward), p.block(2).end);
  EXPECT_EQ(run(forward), p.block(2).end);
  const auto backward = [](DocumentView& v, ui::Window& win, auto& cx) {
    v.move_by_paragraph(false, false, win, cx);
  };
  EXPECT_EQ(run(backward), p.block(2).start);
  EXPECT_TRUE(w.read().caret_bias);
  EXPECT_EQ(run(backward), p.block(1).start);
  EXPECT_EQ(w.read().paragraph_edge(1, false), p.block(1).start);
  EXPECT_EQ(w.read().paragraph_edge(1, true), p.block(1).end);
  // Select all covers every character.
  run([](DocumentView& v, ui::Window& win, auto& cx) { v.select_document(win, cx); });
  EXPECT_EQ(w.selection(), (Range{0, w.read().rendered->text.size()}));
}

TEST(CaretPointer, ClickClosesThePopupAndAnEmptyColumnDoesNothing) {
  ViewWindow w(nested_document());
  // No frame yet: the page has no blocks. The popup still closes, nothing else changes.
  act(w, [](DocumentView& v, ui::Window&, auto&) {
    v.put_caret(2, true);
    v.chooser = alternatives::Chooser{nid(20), std::make_shared<const spans::Rendered>()};
    v.marked_text = CharRange{0, 1};
  });
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.click(5, 5, win, cx); });
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_EQ(w.caret(), 2u);
  EXPECT_TRUE(w.read().marked_text.has_value());
  EXPECT_FALSE(w.window->is_focused(w.read().focus));
  EXPECT_TRUE(w.events.empty());
  // Nor is there a page to move by, or a row to move along.
  EXPECT_FALSE(w.read().rows_per_page().has_value());
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) {
    v.move_vertically(1, false, win, cx);
    v.move_to_line_end(win, cx);
  });
  EXPECT_EQ(w.caret(), 2u);
  EXPECT_TRUE(w.events.empty());

  // A drag neither focuses nor closes a popup that previews; a click then places the caret in
  // the page's own text.
  w.frames();
  w.window->blur();  // the closed popup gave the page the keyboard back
  const ui::Point at = w.page_point(9);
  const std::shared_ptr<const spans::Rendered> own = w.read().rendered;
  act(w, [&](DocumentView& v, ui::Window&, auto&) {
    v.chooser = alternatives::Chooser{nid(20), own};
  });
  act(w, [&](DocumentView& v, ui::Window& win, auto& cx) { v.drag_to(at.x, at.y, win, cx); });
  EXPECT_TRUE(w.read().chooser.has_value());
  EXPECT_FALSE(w.window->is_focused(w.read().focus));
  EXPECT_EQ(w.selection(), (Range{2, 9}));
  act(w, [&](DocumentView& v, ui::Window& win, auto& cx) { v.click(at.x, at.y, win, cx); });
  EXPECT_FALSE(w.read().chooser.has_value());
  EXPECT_TRUE(w.read().refocus);
  EXPECT_EQ(w.caret(), 9u);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(21), 2}));
  EXPECT_FALSE(w.read().marked_text.has_value());
  EXPECT_TRUE(w.window->is_focused(w.read().focus));
}

TEST(CaretSelection, KeyboardExtensionKeepsChoicePointsWhole) {
  ViewWindow w(nested_document());
  const struct {
    const char* name;
    std::size_t anchor;
    std::size_t target;
    std::size_t far;
    bool bias;  // the caret's bias after the extension
  } cases[] = {
      {"from outside into both: stops at the outer edge", 1, 9, 4, false},
      {"from outside past both: whole", 1, 17, 17, true},
      {"from outside, backward into both", 18, 9, 15, true},
      {"from inside the outer take past its end: stops at its end", 5, 18, 15, false},
      {"from inside the outer take before its start", 5, 0, 4, true},
      {"from inside the outer take into the inner: its edge", 5, 9, 7, false},
      {"from inside the inner take out of both", 8, 0, 7, true},
      {"from inside the inner take, within it", 8, 10, 10, true},
  };
  for (const auto& c : cases) {
    act(w, [&](DocumentView& v, ui::Window& win, auto& cx) {
      ASSERT_TRUE(v.put_caret(c.anchor, true));
      v.place_reaching(c.target, true, true, false, win, cx);
    });
    EXPECT_EQ(w.selection(), (Range{c.anchor, c.far})) << c.name;
    EXPECT_EQ(w.read().caret_bias, c.bias) << c.name;
  }
  // Extending step by step from outside never enters the choice point.
  act(w, [](DocumentView& v, ui::Window&, auto&) { v.put_caret(2, true); });
  for (int i = 0; i < 6; ++i) {
    act(w,
        [](DocumentView& v, ui::Window& win, auto& cx) { v.move_horizontally(1, true, win, cx); });
  }
  EXPECT_EQ(w.selection(), (Range{2, 4}));
  // From inside the inner take, never out of it.
  act(w, [](DocumentView& v, ui::Window&, auto&) { v.put_caret(9, true); });
  for (int i = 0; i < 6; ++i) {
    act(w,
        [](DocumentView& v, ui::Window& win, auto& cx) { v.move_horizontally(1, true, win, cx); });
  }
  EXPECT_EQ(w.selection(), (Range{9, 11}));
  // Select all and free placements cut in.
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) { v.select_document(win, cx); });
  EXPECT_EQ(w.selection(), (Range{0, 19}));
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) {
    v.put_caret(1, true);
    v.place_reaching(9, true, true, true, win, cx);
  });
  EXPECT_EQ(w.selection(), (Range{1, 9}));
}

TEST(CaretPointer, ADragCutsIntoChoicePoints) {
  ViewWindow w(nested_document());
  w.frames();
  w.press(w.page_point(1));
  w.frames(1);
  w.move(w.page_point(9), true);
  EXPECT_EQ(w.selection(), (Range{1, 9}));
}

// Choice point 20's two takes as a stack; 22 is not the shown one.
stack::Stack stack_of(const DocumentView& v) {
  stack::Stack out{nid(20), {}};
  for (std::uint64_t take : {21, 22}) {
    stack::StackRow row;
    row.take = nid(take);
    row.configuration = v.session.document.configuration;
    row.configuration[nid(20)] = nid(take);
    row.map = std::make_shared<const quenna::cursor::RenderMap>(
        quenna::cursor::RenderMap::build(v.session.document.root, row.configuration));
    row.rendered = std::make_shared<const spans::Rendered>(
        spans::render_with(v.session.document.root, row.configuration));
    row.start = 7;
    row.end = 11;
    row.shown = take == 21;
    out.rows.push_back(std::move(row));
  }
  return out;
}

TEST(CaretStack, OffsetsClampToTheRowsTakeAndSidewaysNeverLeaveIt) {
  ViewWindow w(nested_document());
  act(w, [](DocumentView& v, ui::Window&, auto&) {
    v.stack = stack_of(v);
    v.edited_column = frame::ColumnId::row(nid(22));
  });
  const struct {
    std::size_t offset;
    bool after;
    quenna::cursor::Cursor want;
  } placements[] = {
      {0, true, {nid(22), 0}},  // clamped to the take's start
      {9, true, {nid(22), 2}},
      {11, true, {nid(22), 4}},  // the run after the take is refused: the other side
      {100, false, {nid(22), 4}},
  };
  for (const auto& c : placements) {
    act(w,
        [&](DocumentView& v, ui::Window&, auto&) { EXPECT_TRUE(v.put_caret(c.offset, c.after)); });
    EXPECT_EQ(w.read().session.caret, c.want) << c.offset;
    act(w, [&](DocumentView& v, ui::Window& win, auto& cx) {
      v.place_reaching(c.offset, c.after, false, false, win, cx);
    });
    EXPECT_EQ(w.read().session.caret, c.want) << c.offset;
  }
  // Left from the take's start and right from its end stay.
  const auto side = [&](std::size_t at, int direction) {
    act(w, [&](DocumentView& v, ui::Window& win, auto& cx) {
      v.put_caret(at, true);
      v.move_horizontally(direction, false, win, cx);
    });
    return w.caret();
  };
  EXPECT_EQ(side(7, -1), 7u);
  EXPECT_EQ(side(11, 1), 11u);
  EXPECT_EQ(side(8, 1), 9u);
  EXPECT_EQ(side(10, 1), 11u);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(22), 4}));
  EXPECT_EQ(side(8, -1), 7u);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(22), 0}));
  // The caret's text not in this row gives the row's start.
  act(w, [](DocumentView& v, ui::Window&, auto&) { v.session.set_cursor(nid(21), 2); });
  EXPECT_EQ(w.caret(), 7u);
}

TEST(CaretSide, WhereTheCaretStandsOnTheSpanUnderIt) {
  ViewWindow w(nested_document());
  using second_column::CaretSide;
  const struct {
    quenna::cursor::Cursor caret;
    CaretSide side;
    std::optional<Ulid> alt;
  } cases[] = {
      {{nid(2), 4}, CaretSide::AtStart, nid(10)},  // right before the take, in the text before
      {{nid(12), 0}, CaretSide::Inside, nid(10)},  // the take's own first position
      {{nid(21), 0}, CaretSide::Inside, nid(20)},
      {{nid(3), 0}, CaretSide::AtEnd, nid(10)},  // right after it, in the text that follows
      {{nid(2), 1}, CaretSide::NoSpan, std::nullopt},
  };
  for (const auto& c : cases) {
    act(w, [&](DocumentView& v, ui::Window&, auto&) {
      v.session.set_cursor(c.caret.node, c.caret.offset);
    });
    const second_column::SpanSide side = w.read().cursor_side();
    EXPECT_EQ(side.side, c.side) << c.caret.node.to_string() << " " << c.caret.offset;
    EXPECT_EQ(side.span ? std::optional(side.span->alt) : std::nullopt, c.alt);
  }
  act(w, [](DocumentView& v, ui::Window&, auto&) { v.session.caret.reset(); });
  EXPECT_EQ(w.read().cursor_side().side, CaretSide::NoSpan);
  EXPECT_EQ(w.read().edited_offset(), 0u);
  EXPECT_TRUE(w.read().alts_of_cursor().empty());
}

TEST(CaretProbe, FindsTheFirstOffsetInsideATake) {
  ViewWindow w(nested_document());
  std::pair<bool, std::size_t> found;
  act(w,
      [&](DocumentView& v, ui::Window& win, auto& cx) { found = v.first_caret_in_take(win, cx); });
  EXPECT_EQ(found, (std::pair<bool, std::size_t>{true, 4}));
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());

  ViewWindow plain(wrapped_document());
  std::pair<bool, std::size_t> none;
  act(plain,
      [&](DocumentView& v, ui::Window& win, auto& cx) { none = v.first_caret_in_take(win, cx); });
  EXPECT_EQ(none, (std::pair<bool, std::size_t>{false, plain.read().rendered->text.size()}));
}

TEST(CaretBlink, TogglesEvery500MsAndRestartsAtEveryPlacement) {
  ViewWindow w(nested_document());
  using std::chrono::milliseconds;
  EXPECT_TRUE(w.read().caret_visible);
  const bool want[] = {false, true, false};
  for (bool visible : want) {
    w.app->advance_clock(milliseconds(500));
    EXPECT_EQ(w.read().caret_visible, visible);
  }
  // A placement shows the caret at once and starts the rhythm over.
  w.app->advance_clock(milliseconds(300));
  act(w, [](DocumentView& v, ui::Window& win, auto& cx) {
    v.place_reaching(3, true, false, false, win, cx);
  });
  EXPECT_TRUE(w.read().caret_visible);
  w.app->advance_clock(milliseconds(400));
  EXPECT_TRUE(w.read().caret_visible);
  w.app->advance_clock(milliseconds(100));
  EXPECT_FALSE(w.read().caret_visible);
}

TEST(CaretStack, APlacementNothingResolvesForChangesNothing) {
  // Choice point 10 alone; the row's configuration shows a take it does not have.
  ViewWindow w(quenna::document::Document{
      Node::seq(nid(1), {Node::alt(nid(10), {Node::text(nid(12), "x")})}), {}, {}});
  act(w, [](DocumentView& v, ui::Window&, auto&) {
    stack::StackRow row;
    row.take = nid(99);
    row.configuration[nid(10)] = nid(99);
    row.map = std::make_shared<const quenna::cursor::RenderMap>();
    row.rendered = std::make_shared<const spans::Rendered>();
    v.stack = stack::Stack{nid(10), {row}};
    v.edited_column = frame::ColumnId::row(nid(99));
  });
  const auto before = w.read().session.caret;
  bool placed = true;
  act(w, [&](DocumentView& v, ui::Window& win, auto& cx) {
    placed = v.put_caret(0, true);
    v.place_reaching(0, true, false, false, win, cx);
  });
  EXPECT_FALSE(placed);
  EXPECT_EQ(w.read().session.caret, before);
  EXPECT_TRUE(w.events.empty());
}

}  // namespace
}  // namespace quenna_canvas::document::caret_test
