// The second column's view operations: the offered name after a rest, the flash, the caret to
// a node, where the caret stands in each column, and the palette switch.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/takes_fixture.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "ui/kit/component.hpp"

namespace quenna_canvas::second_column_tests {

using document::DocumentView;
using document::second_column::CaretSide;
using quenna::Ulid;
using quenna::node::Node;
using std::chrono::milliseconds;
using takes_fixture::TakesWindow;
using view_fixture::nid;

// "Say " (2), choice point 10 named "colour" ("red" 11, "blue" 12), " and " (3), choice point
// 20 unnamed with its shown take labelled "lab" ("x" 21, "y" 22), " then " (4), choice point 30
// with neither ("p" 31, "q" 32), "." (5): "Say red and x then p.".
quenna::document::Document named_points() {
  return quenna::document::Document{
      Node::seq(nid(1),
                {Node::text(nid(2), "Say "),
                 Node::alt(nid(10), {Node::text(nid(11), "red"), Node::text(nid(12), "blue")}, {},
                           std::string("colour")),
                 Node::text(nid(3), " and "),
                 Node::alt(nid(20), {Node::text(nid(21), "x"), Node::text(nid(22), "y")},
                           {std::string("lab")}),
                 Node::text(nid(4), " then "),
                 Node::alt(nid(30), {Node::text(nid(31), "p"), Node::text(nid(32), "q")}),
                 Node::text(nid(5), ".")}),
      {},
      {}};
}

// Counts the view's repaint requests.
struct Repaints {
  explicit Repaints(view_fixture::ViewWindow& w)
      : subscription(w.app->observe(
            w.view, [this](const ui::Entity<DocumentView>&, ui::App&) { ++count; })) {}
  int take() { return std::exchange(count, 0); }
  int count = 0;
  ui::Subscription subscription;
};

void hover(view_fixture::ViewWindow& w, std::optional<Ulid> alt) {
  w.update(
      [&](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_hovered(alt, *w.window, cx); });
}

TEST(SecondColumnHover, OffersANameAfterFiveHundredMillisecondsOfRest) {
  TakesWindow w(named_points());
  // The blink would repaint on its own.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.blink_task.reset(); });
  Repaints repaints(w);
  hover(w, nid(10));
  EXPECT_EQ(w.read().hovered_choice_point, nid(10));
  EXPECT_TRUE(w.read().hover_task.has_value());
  EXPECT_EQ(repaints.take(), 1);
  w.app->advance_clock(milliseconds(499));
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  w.app->advance_clock(milliseconds(1));
  EXPECT_EQ(w.read().offered_name, nid(10));
  EXPECT_EQ(repaints.take(), 1);

  // The same choice point again changes nothing; the name stays.
  hover(w, nid(10));
  EXPECT_EQ(w.read().offered_name, nid(10));
  EXPECT_EQ(repaints.take(), 0);

  // A label of the shown take is a name too. Moving on within 500 ms offers neither until the
  // pointer rests 500 ms on the last.
  hover(w, nid(20));
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  w.app->advance_clock(milliseconds(300));
  hover(w, nid(10));
  w.app->advance_clock(milliseconds(300));
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  w.app->advance_clock(milliseconds(199));
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  w.app->advance_clock(milliseconds(1));
  EXPECT_EQ(w.read().offered_name, nid(10));
  repaints.take();

  // Nameless: no task; a repaint only because an offered name was cleared.
  hover(w, nid(30));
  EXPECT_FALSE(w.read().hover_task.has_value());
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  EXPECT_EQ(repaints.take(), 1);
  hover(w, std::nullopt);
  EXPECT_EQ(repaints.take(), 0);
  w.app->advance_clock(milliseconds(1000));
  EXPECT_EQ(w.read().offered_name, std::nullopt);
  EXPECT_EQ(repaints.take(), 0);
}

TEST(SecondColumnHover, APendingNameEndsQuietlyWithTheView) {
  auto w = std::make_unique<TakesWindow>(named_points());
  hover(*w, nid(10));
  std::shared_ptr<ui::App> app = w->app;
  std::shared_ptr<ui::TestClock> clock = w->clock;
  w.reset();
  app->advance_clock(milliseconds(600));
  SUCCEED();
}

TEST(SecondColumnHover, ThePointerOverTheElementRecordsSpanAndRow) {
  TakesWindow w(named_points());
  // "Say red": byte 5 lies in choice point 10's span.
  w.move(w.page_point(5), false);
  EXPECT_EQ(w.read().hovered_choice_point, nid(10));
  w.move(w.page_point(1), false);
  EXPECT_EQ(w.read().hovered_choice_point, std::nullopt);
  EXPECT_EQ(w.read().hovered_stack_row, std::nullopt);
}

TEST(SecondColumnFlash, FadesOverSixHundredMillisecondsAndRestartsOnANewFlash) {
  TakesWindow w(named_points());
  const auto flash_now = [&] { return w.read().flash(*w.app); };
  EXPECT_EQ(flash_now(), std::nullopt);
  // No span of a text run: nothing.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.flash_variant(nid(2), cx); });
  EXPECT_FALSE(w.read().flashing.has_value());

  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.flash_variant(nid(20), cx); });
  EXPECT_EQ(w.read().reveal_span.get(), nid(20));
  EXPECT_FALSE(w.read().flashing->task.has_value());
  ASSERT_TRUE(flash_now().has_value());
  EXPECT_EQ(flash_now()->first, nid(20));
  EXPECT_EQ(flash_now()->second, 1.0f);
  w.app->advance_clock(milliseconds(300));
  EXPECT_NEAR(flash_now()->second, 0.5f, 1e-4);
  // A second flash restarts the fade at full strength.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.flash_variant(nid(10), cx); });
  EXPECT_EQ(flash_now()->first, nid(10));
  EXPECT_EQ(flash_now()->second, 1.0f);
  w.app->advance_clock(milliseconds(599));
  ASSERT_TRUE(flash_now().has_value());
  EXPECT_LT(flash_now()->second, 1e-4f);
  w.app->advance_clock(milliseconds(1));
  EXPECT_EQ(flash_now(), std::nullopt);
  // Run out, it stays recorded until the next one.
  EXPECT_TRUE(w.read().flashing.has_value());
}

TEST(SecondColumnFlash, UnderReducedMotionShowsWholeAndRepaintsOnceAtItsEnd) {
  TakesWindow w(named_points());
  w.platform.set_reduce_motion(true);
  ui::kit::init(*w.app, w.platform);
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.blink_task.reset();  // the blink would repaint on its own
    v.flash_variant(nid(10), cx);
  });
  EXPECT_TRUE(w.read().flashing->task.has_value());
  w.frames(1);
  // No animation frame is asked for.
  EXPECT_FALSE(w.window->is_dirty());
  Repaints repaints(w);
  w.app->advance_clock(milliseconds(599));
  EXPECT_EQ(w.read().flash(*w.app)->second, 1.0f);
  EXPECT_EQ(repaints.take(), 0);
  w.app->advance_clock(milliseconds(1));
  EXPECT_EQ(repaints.take(), 1);
  EXPECT_TRUE(w.window->is_dirty());
  EXPECT_EQ(w.read().flash(*w.app), std::nullopt);
  w.app->advance_clock(milliseconds(1000));
  EXPECT_EQ(repaints.take(), 0);
}

TEST(SecondColumnPlacement, CaretToANodeOnThePage) {
  // "Hello red world¶¶And x end.": choice point 10 at [6, 9), the paragraph break (4) at 15,
  // choice point 20 at [21, 22).
  const struct {
    const char* what;
    Ulid node;
    std::optional<std::size_t> offset;
    bool from_stack_row;
  } cases[] = {
      {"a choice point", nid(10), 6, false},
      {"a choice point, keyboard in a stack row", nid(20), 21, true},
      {"a shown take's text run", nid(11), 6, false},
      {"a run after a choice point", nid(3), 9, false},
      {"a marker", nid(4), 15, false},
      {"a run of a hidden take", nid(12), std::nullopt, false},
      {"a run of a hidden take, keyboard in a stack row", nid(13), std::nullopt, true},
      {"no node", nid(99), std::nullopt, false},
  };
  for (const auto& c : cases) {
    TakesWindow w(takes_fixture::two_choice_points());
    w.caret_to(1);
    if (c.from_stack_row) {
      w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
        v.set_stack(true, nid(10), cx);
        v.edited_column = document::frame::ColumnId::row(nid(13));
      });
    }
    const auto before = w.read().edited_column;
    bool moved = false;
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      v.goal_x = 3.0f;
      moved = v.go_to_node_in_place(c.node, win, cx);
    });
    EXPECT_EQ(moved, c.offset.has_value()) << c.what;
    if (c.offset) {
      EXPECT_EQ(w.read().edited_column, document::frame::ColumnId::page()) << c.what;
      EXPECT_EQ(w.caret(), *c.offset) << c.what;
      EXPECT_TRUE(w.read().caret_bias) << c.what;
      EXPECT_EQ(w.read().goal_x, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(w.read().edited_column, before) << c.what;
      EXPECT_EQ(w.read().goal_x, 3.0f) << c.what;
      EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(2), 1})) << c.what;
    }
  }
}

TEST(SecondColumnPlacement, CaretSideAndOffsetInEachColumn) {
  // Row and comparison offsets are those of the whole document with that take shown:
  // "Hello blue world¶¶And x end." for take 12, choice point 10 at [6, 10).
  const struct {
    const char* what;
    document::frame::ColumnId column;
    quenna::cursor::Cursor caret;
    std::size_t offset;
    CaretSide side;
    std::optional<Ulid> alt;
  } cases[] = {
      {"page, before the choice point",
       document::frame::ColumnId::page(),
       {nid(2), 6},
       6,
       CaretSide::AtStart,
       nid(10)},
      {"page, after it",
       document::frame::ColumnId::page(),
       {nid(3), 0},
       9,
       CaretSide::AtEnd,
       nid(10)},
      {"page, inside",
       document::frame::ColumnId::page(),
       {nid(11), 1},
       7,
       CaretSide::Inside,
       nid(10)},
      {"page, second choice point",
       document::frame::ColumnId::page(),
       {nid(21), 0},
       21,
       CaretSide::Inside,
       nid(20)},
      {"page, in a hidden take",
       document::frame::ColumnId::page(),
       {nid(12), 1},
       0,
       CaretSide::NoSpan,
       std::nullopt},
      // A row does not mark its own choice point's span; others it does.
      {"stack row, inside its take",
       document::frame::ColumnId::row(nid(12)),
       {nid(12), 4},
       10,
       CaretSide::NoSpan,
       std::nullopt},
      {"stack row, in another choice point",
       document::frame::ColumnId::row(nid(12)),
       {nid(21), 0},
       22,
       CaretSide::Inside,
       nid(20)},
      {"stack row, before another choice point",
       document::frame::ColumnId::row(nid(12)),
       {nid(5), 4},
       22,
       CaretSide::AtStart,
       nid(20)},
      {"stack row, caret in another take",
       document::frame::ColumnId::row(nid(12)),
       {nid(13), 2},
       6,
       CaretSide::NoSpan,
       std::nullopt},
      {"comparison, inside the compared take",
       document::frame::ColumnId::comparison(),
       {nid(12), 0},
       6,
       CaretSide::Inside,
       nid(10)},
      {"comparison, caret not in the column",
       document::frame::ColumnId::comparison(),
       {nid(13), 1},
       0,
       CaretSide::NoSpan,
       std::nullopt},
  };
  for (const auto& c : cases) {
    TakesWindow w(takes_fixture::two_choice_points());
    w.act([&](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
      if (c.column.kind == document::frame::ColumnKind::StackRow) v.set_stack(true, nid(10), cx);
      if (c.column.kind == document::frame::ColumnKind::Comparison) {
        v.set_comparison(std::pair{nid(10), nid(12)}, cx);
      }
      v.edited_column = c.column;
      v.session.set_cursor(c.caret.node, c.caret.offset);
    });
    EXPECT_EQ(w.read().edited_offset(), c.offset) << c.what;
    const document::second_column::SpanSide side = w.read().cursor_side();
    EXPECT_EQ(side.side, c.side) << c.what;
    EXPECT_EQ(side.span ? std::optional(side.span->alt) : std::nullopt, c.alt) << c.what;
  }
}

TEST(SecondColumnPlacement, NestedTakesAndTheTakesBeside) {
  // "one in deep out two": choice point 10 (take 11) at [4, 15), 20 ("deep" 21 shown, "DEEP"
  // 22) at [7, 11) inside it.
  view_fixture::ViewWindow w(view_fixture::nested_document());
  w.frames();
  const struct {
    Ulid node;
    std::optional<std::size_t> offset;
  } places[] = {
      {nid(10), 4},
      {nid(12), 4},
      {nid(20), 7},
      {nid(21), 7},
      {nid(13), 11},
      {nid(3), 15},
      {nid(22), std::nullopt},
      {nid(11), std::nullopt},
  };
  for (const auto& c : places) {
    w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.session.set_cursor(nid(2), 1); });
    bool moved = false;
    w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      moved = v.go_to_node_in_place(c.node, *w.window, cx);
    });
    EXPECT_EQ(moved, c.offset.has_value()) << c.node.to_string();
    EXPECT_EQ(w.caret(), c.offset.value_or(1)) << c.node.to_string();
  }
  // Beside the page: the takes not shown, in take order; none for what is no choice point.
  const struct {
    Ulid alt;
    std::vector<Ulid> beside;
  } beside[] = {
      {nid(10), {}},
      {nid(20), {nid(22)}},
      {nid(21), {}},
      {nid(99), {}},
  };
  for (const auto& c : beside) {
    EXPECT_EQ(w.read().takes_beside(c.alt), c.beside) << c.alt.to_string();
  }
}

TEST(SecondColumnAppearance, SwitchesThePaletteOnlyWhenItChanges) {
  TakesWindow w(named_points());
  Repaints repaints(w);
  const typography::Typography before = w.read().typography;
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.set_appearance(v.typography.palette.dark, cx);
  });
  EXPECT_EQ(repaints.take(), 0);
  EXPECT_EQ(w.read().typography, before);
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_appearance(true, cx); });
  EXPECT_EQ(repaints.take(), 1);
  typography::Typography dark = before;
  dark.palette = palette::Palette::of(true);
  EXPECT_EQ(w.read().typography, dark);
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.set_appearance(false, cx); });
  EXPECT_EQ(w.read().typography, before);
}

}  // namespace quenna_canvas::second_column_tests
