/*
 * Checks the tour step that presses escape with the caret inside a fork that ends a paragraph. Two
 * plain tests pin the caret rule and the exact wording of the two report lines. The scenario test
 * then opens a window, runs the step on its own fixture, and picks the printed lines out by
 * position, so adding or moving a line in the step means changing the indices here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/leave_a_variant_that_ends_a_paragraph.hpp"
#include "app/tour/shell.hpp"

namespace quenna_app::tour {
namespace {

namespace leave = leave_a_variant_that_ends_a_paragraph;
using quenna_app::testing::Scene;
using quenna_canvas::document::second_column::CaretSide;
using Lines = std::vector<std::string>;

TEST(TourLeaveAVariant, OnlyACaretInsideTheForkIsIn) {
  // A caret at the span's end stands in the run after the fork: out.
  EXPECT_TRUE(leave::out(CaretSide::AtEnd));
  EXPECT_TRUE(leave::out(CaretSide::AtStart));
  EXPECT_TRUE(leave::out(CaretSide::NoSpan));
  EXPECT_FALSE(leave::out(CaretSide::Inside));
}

TEST(TourLeaveAVariant, TheLinesSayWhetherThePageChanged) {
  // The page is compared with this size, so {121, 3} and {120, 4} each differ from it in one part,
  // and one part is enough to make unchanged false.
  const leave::Size before{120, 3};
  EXPECT_EQ(leave::first_line(true, before, before, false),
            "drive: esc    the caret is out of the variant: true \xC2\xB7 120 chars and 3 blocks, "
            "unchanged: true \xC2\xB7 undo false\n");
  // A character more, or a paragraph more, is a change.
  EXPECT_EQ(leave::first_line(false, {121, 3}, before, true),
            "drive: esc    the caret is out of the variant: false \xC2\xB7 121 chars and 3 blocks, "
            "unchanged: false \xC2\xB7 undo true\n");
  EXPECT_NE(leave::first_line(true, {120, 4}, before, false).find("unchanged: false"),
            std::string::npos);
  EXPECT_EQ(leave::second_line(77, true),
            "drive: esc    a second esc leaves the caret at 77 \xC2\xB7 still out: true\n");
}

class TourLeaveAVariantScenario : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourLeaveAVariantScenario, EscapeLeavesTheForkThatEndsAParagraphAndChangesNothing) {
  open_the_window();
  const Lines got = lines([](Scene s) {
    return leave::leave_a_variant_that_ends_a_paragraph(s.pace, s.shell, s.window, s.async);
  });
  // Stops the test on any other count, because the checks below index up to got[6].
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[0].starts_with("drive: esc    offset ")) << got[0];
  EXPECT_NE(got[0].find("inside a variant"), std::string::npos) << got[0];
  // This line and the next have the form of first_line and second_line. The character count and
  // caret position depend on the fixture's text, so they are not matched; the three blocks are.
  EXPECT_TRUE(got[4].starts_with("drive: esc    the caret is out of the variant: true \xC2\xB7 ") &&
              got[4].find("3 blocks, unchanged: true") != std::string::npos)
      << got[4];
  EXPECT_TRUE(got[5].starts_with("drive: esc    a second esc leaves the caret at ") &&
              got[5].ends_with("still out: true"))
      << got[5];
  EXPECT_TRUE(got[6].starts_with("drive: undo   offset ")) << got[6];
  // The fixture stays shown; its file is gone.
  EXPECT_TRUE(tour::shell::shown(opened->shell, *app).starts_with("The frost came overnight"));
  // The name is rebuilt from the process id and must follow the one the step writes, since a name
  // that was never used does not exist either.
  EXPECT_FALSE(std::filesystem::exists(
      folder / ("quenna-trailing-variant-" + std::to_string(getpid()) + ".quenna.json")));
}

}  // namespace
}  // namespace quenna_app::tour
