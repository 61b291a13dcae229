/*
 * Exercises the comparison column, which renders the document with another take of one choice
 * point beside the page. Each test puts the page caret in a choice point, toggles the comparison,
 * and then checks the compared pair, the caret and the recorded deeds. The comparison follows the
 * page caret from one choice point to another and outlives a caret that leaves them. It ends by
 * toggling again or by selecting the compared take, and either way the caret must end on text the
 * page shows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/takes_fixture.hpp"

namespace quenna_canvas::document::comparison_test {
namespace {

using quenna::Ulid;
using takes_fixture::TakesWindow;
using takes_fixture::two_choice_points;
using view_fixture::nid;

void toggle(TakesWindow& w) {
  w.act(
      [](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) { v.compare(win, cx); });
}

// Reduces the open comparison to its choice point and compared take, or nothing when closed, so
// that one equality checks both.
std::optional<std::pair<Ulid, Ulid>> compared(const TakesWindow& w) {
  if (!w.read().comparison.has_value()) return std::nullopt;
  return std::pair{w.read().comparison->alt, w.read().comparison->take};
}

TEST(Compare, TwiceOpensThenClosesLeavingTheCaretOnThePage) {
  TakesWindow w(two_choice_points());
  toggle(w);  // no choice point at the caret
  EXPECT_EQ(compared(w), std::nullopt);
  // take_deeds empties the list as it returns it, so each call sees what happened since the one
  // before.
  EXPECT_TRUE(w.take_deeds().empty());
  w.caret_to(7);
  toggle(w);
  EXPECT_EQ(compared(w), (std::pair{nid(10), nid(12)}));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Compared});
  // The column has its own configuration: choice point 10 maps to take 12, "blue", while the page
  // goes on showing "red".
  EXPECT_EQ(w.read().comparison->configuration.at(nid(10)), nid(12));
  EXPECT_NE(w.read().comparison->rendered->text.find("Hello blue world"), std::string::npos);
  toggle(w);
  EXPECT_EQ(compared(w), std::nullopt);
  EXPECT_TRUE(w.take_deeds().empty());
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
  EXPECT_EQ(w.caret(), 7u);
}

TEST(Compare, WithAStackOpenComparesTheSameChoicePoint) {
  TakesWindow w(two_choice_points());
  w.caret_to(21);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.stack_takes(win, cx);
  });
  // Drops whatever opening the stack recorded, leaving the deed of the comparison alone to be
  // checked.
  w.take_deeds();
  toggle(w);
  EXPECT_FALSE(w.read().stack.has_value());
  EXPECT_EQ(compared(w), (std::pair{nid(20), nid(22)}));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Compared});
}

TEST(CompareFollow, FollowsThePageCaretNotTheComparisonColumns) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  toggle(w);
  w.caret_to(21);
  EXPECT_EQ(compared(w), (std::pair{nid(20), nid(22)}));
  // Position 1 lies in neither choice point, so the comparison stays on the last one visited.
  w.caret_to(1);
  EXPECT_EQ(compared(w), (std::pair{nid(20), nid(22)}));
  // With the keyboard in the comparison column, the caret moves there change nothing.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.edited_column = frame::ColumnId::comparison();
    // The column differs from the page at choice point 20, so point 10 still reads "red" there and
    // byte 7 falls in run 11. The same position on the page would have switched the comparison to
    // point 10.
    v.place_reaching(7, true, false, false, win, cx);
  });
  EXPECT_EQ(w.read().session.caret->node, nid(11));
  EXPECT_EQ(compared(w), (std::pair{nid(20), nid(22)}));
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::comparison());
}

TEST(CompareSelectTake, ShowsTheComparedTakeKeepingTheCaretOnItsText) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  toggle(w);
  // With the caret outside the choice point, select_take has to work from the open comparison. Run
  // 2 precedes the replaced take, so the caret keeps both its run and its offset.
  w.caret_to(2);
  w.take_deeds();
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.select_take(cx); });
  EXPECT_EQ(w.read().shown_take(nid(10)), nid(12));
  EXPECT_EQ(compared(w), std::nullopt);
  EXPECT_EQ(w.read().session.caret, (quenna::cursor::Cursor{nid(2), 2}));
  EXPECT_EQ(w.take_deeds(), std::vector{Deed::Chosen});
}

TEST(CompareSelectTake, ARefusalKeepsTheComparisonOpen) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  toggle(w);
  // The compared take goes behind the view's back.
  w.update([](DocumentView& v, ui::Context<DocumentView>&) {
    ASSERT_TRUE(v.session.delete_alternative(nid(10), nid(12)).has_value());
  });
  w.take_deeds();
  testing::internal::CaptureStderr();
  w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.select_take(cx); });
  const std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(err.rfind("canvas: select take failed: ", 0), 0u) << err;
  EXPECT_EQ(compared(w), (std::pair{nid(10), nid(12)}));
  EXPECT_TRUE(w.take_deeds().empty());
}

TEST(CompareClose, FromTheComparedTextBringsTheCaretToTheShownTake) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  toggle(w);
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.edited_column = frame::ColumnId::comparison();
    // Byte 8 of "Hello blue world" is inside "blue", a run the page does not show. Closing
    // therefore has to move the caret, and it lands at the end of "red": 6 + 3 = 9, in run 11.
    v.place_reaching(8, true, false, false, win, cx);
  });
  ASSERT_EQ(w.read().session.caret->node, nid(12));
  toggle(w);
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
  EXPECT_EQ(w.read().session.caret->node, nid(11));
  EXPECT_EQ(w.caret(), 9u);
  EXPECT_FALSE(w.read().caret_bias);
}

TEST(CompareOnTheWindow, RendersBesideThePage) {
  TakesWindow w(two_choice_points());
  w.caret_to(7);
  toggle(w);
  w.frames();
  const frame::Frame f = w.read().frame.get();
  EXPECT_TRUE(f.comparison.has_value());
  // The picture goes to the directory named by the environment, or else beside the test
  // executable, found by resolving the /proc link.
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  const auto png = dir / "document-view-comparison.png";
  ASSERT_TRUE(w.platform.last_window()->write_png(png, w.read().typography.palette.paper));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

}  // namespace
}  // namespace quenna_canvas::document::comparison_test
