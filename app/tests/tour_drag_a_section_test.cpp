/*
 * Checks the tour that drags one outline row above another, first through its pure helpers and
 * then in a whole run. The helpers get hand-built rows, lists and lifts, so geometry and wording
 * are tested without a window. The scene test runs the tour in a harness window and reads its
 * report lines, where press, lift, drop and undo appear in that order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/drag_a_section.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour::drag_a_section {
namespace {

namespace fixture = quenna_canvas::fixture;
using outline::drag::Lift;
using outline::drag::Slot;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

Row titled(std::string name, std::string key) {
  Row row;
  row.kind = outline::rows::RowKind::heading(quenna::node::HeadingLevel(1));
  row.name = std::move(name);
  row.key = std::move(key);
  return row;
}

// Shared by the helper tests, which find rows by name or by key, so order and spelling matter.
// Three names begin with "T" and two with "Three" for the first-match cases, and the fourth ends
// in a two-byte character that a prefix can cut in half.
const std::vector<Row> kRows = {titled("One", "block-1"), titled("Two", "block-2"),
                                titled("Three", "block-3"), titled("Caf\xC3\xA9", "block-4"),
                                titled("Three again", "block-5")};

// A row's top is the list's top plus 33 for each drawn row before it, plus the scroll. With the
// list scrolled by -66, "Three" at place 2 gets 100 + 66 - 66 = 100.
TEST(DragASection, ARowsBoundsFollowItsDrawnPlaceAndTheScroll) {
  const List list{10, 100, 280, 0};
  const std::vector<std::string> all = {"block-1", "block-2", "block-3", "block-4", "block-5"};
  // With block-2 left out, "Three" moves from place 2 to place 1, so its top is 133 instead of
  // 166.
  const std::vector<std::string> two_hidden = {"block-1", "block-3", "block-4", "block-5"};
  struct Case {
    const char* what;
    std::vector<std::string> drawn;
    std::string prefix;
    List list;
    std::optional<ui::Bounds> bounds;
  };
  const Case cases[] = {
      {"the first row", all, "One", list, ui::Bounds{10, 100, 280, 33}},
      {"matched by its beginning", all, "Thr", list, ui::Bounds{10, 166, 280, 33}},
      {"the first match wins", all, "T", list, ui::Bounds{10, 133, 280, 33}},
      {"an empty prefix takes the first row", all, "", list, ui::Bounds{10, 100, 280, 33}},
      {"byte-wise, half a character matches", all, "Caf\xC3", list, ui::Bounds{10, 199, 280, 33}},
      {"no label begins so", all, "Four", list, std::nullopt},
      {"the whole label must be there", all, "One more", list, std::nullopt},
      {"its place among the drawn rows", two_hidden, "Three", list, ui::Bounds{10, 133, 280, 33}},
      {"a row not drawn has none", two_hidden, "Two", list, std::nullopt},
      {"a scrolled list", all, "Three", List{10, 100, 280, -66}, ui::Bounds{10, 100, 280, 33}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bounds_among(kRows, c.drawn, c.prefix, c.list), c.bounds) << c.what;
  }
}

// Both points sit at the middle of the width, 280 / 2 = 140. The press takes the middle of the
// height, 166 + 16.5 = 182.5, and the target a quarter of it, 100 + 8.25 = 108.25.
TEST(DragASection, ThePressRisesThenGlidesToTheUpperQuarterOfTheTarget) {
  const ui::Bounds three{0, 166, 280, 33};
  const ui::Bounds one{0, 100, 280, 33};
  const ui::Point press = press_point(three);
  EXPECT_EQ(press, (ui::Point{140, 182.5f}));
  const ui::Point target = target_point(one);
  EXPECT_EQ(target, (ui::Point{140, 108.25f}));
  // Step 3 is expected halfway, at y 145.375, so this line depends on the value of kGlide.
  EXPECT_EQ(glide(press, target, 3), (ui::Point{140, (182.5f + 108.25f) / 2}));
  // The last move lands exactly, whatever the rounding of the steps before it.
  const ui::Point odd{13.1f, 7.7f};
  EXPECT_EQ(glide(press, odd, kGlide), odd);
  float last = press.y;
  for (int i = 1; i <= kGlide; ++i) {
    EXPECT_LT(glide(press, target, i).y, last) << i;
    last = glide(press, target, i).y;
  }
}

TEST(DragASection, TheDropLineSaysWhereTheRowWouldLand) {
  const auto lifting = [](std::string key, std::optional<std::size_t> target) {
    Lift lift;
    lift.key = std::move(key);
    lift.target = target;
    // One slot for each outcome of a chosen target: above a row in kRows, no anchor at all for the
    // end, and an anchor whose key kRows lacks. Index 3 is therefore the first one out of range.
    lift.slots = {Slot{std::nullopt, std::string("block-1")}, Slot{},
                  Slot{std::nullopt, std::string("block-gone")}};
    return std::optional<Lift>(std::move(lift));
  };
  struct Case {
    const char* what;
    std::optional<Lift> lift;
    std::optional<std::string> lifted;
    std::string line;
  };
  // The lifted row and the line are looked up separately, so the last case has no name for block-9
  // and still reports the slot above "One".
  const Case cases[] = {
      {"nothing lifted", std::nullopt, std::nullopt, "no slot"},
      {"no slot chosen", lifting("block-3", std::nullopt), "Three", "no slot"},
      {"a slot past the list", lifting("block-3", 3), "Three", "no slot"},
      {"above a row", lifting("block-3", 0), "Three", "above \"One\""},
      {"at the end", lifting("block-3", 1), "Three", "the end of the quenna"},
      {"a lost row", lifting("block-3", 2), "Three", "a row the pane has lost: block-gone"},
      {"a lift of a row gone", lifting("block-9", 0), std::nullopt, "above \"One\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lifted(kRows, c.lift), c.lifted) << c.what;
    EXPECT_EQ(the_line(kRows, c.lift), c.line) << c.what;
  }
}

class DragASectionScene : public quenna_app::testing::ScenarioHarness {};

TEST_F(DragASectionScene, ChapterThreeDraggedAboveOneMovesAndTheUndoPutsItBack) {
  const Lines got = lines(
      [](Scene s) { return drag_a_section(s.pace, s.shell, s.window, s.async, s.screenshot); });
  std::vector<std::string> own;
  for (const std::string& line : got) {
    if (line.find("the quenna reads") != std::string::npos ||
        line.find("lifted") != std::string::npos || line.find("press on") != std::string::npos) {
      own.push_back(line);
    }
  }
  ASSERT_EQ(own.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(own[0], "drive: move   the quenna reads One, Two, Three");
  EXPECT_TRUE(own[1].starts_with("drive: move   press on chapter Three at ")) << own[1];
  EXPECT_EQ(own[2], "drive: move   lifted Some(\"Three\") \xC2\xB7 the line is above \"One\"");
  EXPECT_EQ(own[3], "drive: drop   the quenna reads Three, One, Two");
  EXPECT_EQ(own[4], "drive: undo   the quenna reads One, Two, Three");
  EXPECT_TRUE(got.front().starts_with("drive: move   outline ")) << got.front();
  // The fixture's file is gone; its document stays in the window.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find("drag"), std::string::npos) << entry.path();
  }
  // Read from the window after the run, so the undo is confirmed by the document and not just by
  // the report.
  EXPECT_EQ(chapters(opened->shell.read(*app).canvas, *app), "One, Two, Three");
}

}  // namespace
}  // namespace quenna_app::tour::drag_a_section
