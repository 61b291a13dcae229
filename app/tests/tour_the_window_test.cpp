// The window itself: the close keystroke refused over an untitled document and its sheet
// ended, and the window narrowed and widened under the page.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/the_window.hpp"
#include "canvas/fixture.hpp"
#include "ui/headless.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::the_window {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// The count alone picks the wording: exactly one window reads as refused, while 0 and 2 both read
// as closed, so a count above one is not taken for a refusal.
TEST(TheWindowLines, OnlyOneWindowOpenReadsAsRefused) {
  const struct {
    std::size_t windows;
    const char* line;
  } cases[] = {
      {0, "THE WINDOW CLOSED \xC2\xB7 0 window(s) open"},
      {1, "the close was refused \xC2\xB7 1 window(s) open"},
      {2, "THE WINDOW CLOSED \xC2\xB7 2 window(s) open"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_line(c.windows),
              std::string("drive: close  \xE2\x8C\x98W over an untitled quenna: ") + c.line + "\n");
  }
  EXPECT_EQ(sheet_line(true, 1),
            "drive: sheet  the save sheet was dismissed \xC2\xB7 1 window(s) open\n");
  EXPECT_EQ(sheet_line(false, 0),
            "drive: sheet  no sheet was attached \xC2\xB7 0 window(s) open\n");
}

// Widths are rounded, with 432.4 giving 432 and 620.5 giving 620, so a half does not go up here.
// Four places is a minimum: 560 gets a leading space, while 12000 takes five and pushes the rest
// of the line along. The label is padded to six characters.
TEST(TheWindowLines, WidthsAreRoundedAndRightAlignedInFourPlaces) {
  const struct {
    const char* label;
    float width;
    float wrap;
    std::size_t reshaped;
    const char* line;
  } cases[] = {
      {"narrow", 560.0f, 432.4f, 3,
       "drive: narrow the window is  560px \xC2\xB7 the column wraps at  432px \xC2\xB7 3 blocks "
       "reshaped for it\n"},
      {"widen", 1100.0f, 620.5f, 0,
       "drive: widen  the window is 1100px \xC2\xB7 the column wraps at  620px \xC2\xB7 0 blocks "
       "reshaped for it\n"},
      {"wide", 12000.0f, 0.0f, 12,
       "drive: wide   the window is 12000px \xC2\xB7 the column wraps at    0px \xC2\xB7 12 blocks "
       "reshaped for it\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_line(c.label, c.width, c.wrap, c.reshaped), c.line) << c.label;
  }
}

class TheWindow : public quenna_app::testing::ScenarioHarness {
 protected:
  // The cast is unchecked, so it holds only for a window whose platform side is a
  // ui::HeadlessWindow. It reads opened, which must be set first: call it after open_the_window.
  ui::HeadlessWindow& headless() {
    return static_cast<ui::HeadlessWindow&>(window_of(*opened).platform_window());
  }
};

TEST_F(TheWindow, TheCloseKeystrokeOverAnUntitledEditedDocumentIsRefusedBehindItsSheet) {
  open_the_window(quenna_canvas::fixture::plain("An untitled page."));
  // ASSERT_TRUE inside the lambda returns from the lambda alone, so a failed insert does not end
  // the test there. The check of edited below is what stops it.
  edit(*opened, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("x")); });
  ASSERT_TRUE(shell(*opened).edited);
  ASSERT_FALSE(shell(*opened).document.path.has_value());
  // The save sheet stays up until it is ended, as the desktop's does.
  headless().hold_prompts(true);
  const Lines got = lines([](Scene s) { return refuse_to_close(s.pace, s.window, s.async); });
  // The whole list is compared, so an extra line fails the test too. close_line and sheet_line end
  // in a newline, but the gathered lines come without it.
  EXPECT_EQ(got, (Lines{
                     "drive: close  \xE2\x8C\x98W over an untitled quenna: the close was refused "
                     "\xC2\xB7 1 window(s) open",
                     "drive: sheet  the save sheet was dismissed \xC2\xB7 1 window(s) open",
                 }));
  EXPECT_FALSE(headless().prompt_shown().has_value());
  EXPECT_FALSE(headless().closed());
  // Ending the sheet kept the document as it was.
  EXPECT_TRUE(shell(*opened).edited);
}

// Prompts are not held here, so this one is already answered when the second step looks for a
// sheet. Cancel keeps the window, hence one window open in both lines.
TEST_F(TheWindow, WithoutASheetTheSecondLineSaysSo) {
  open_the_window(quenna_canvas::fixture::plain("An untitled page."));
  edit(*opened, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("x")); });
  // A backend without sheets answers the prompt at once, as Cancel.
  const Lines got = lines([](Scene s) { return refuse_to_close(s.pace, s.window, s.async); });
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0],
            "drive: close  \xE2\x8C\x98W over an untitled quenna: the close was refused \xC2\xB7 "
            "1 window(s) open");
  EXPECT_EQ(got[1], "drive: sheet  no sheet was attached \xC2\xB7 1 window(s) open");
}

TEST_F(TheWindow, NarrowThenWideReflowsThePage) {
  open_the_window();
  const Lines got = lines([](Scene s) {
    return resize_the_window(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async);
  });
  // Each width gives two lines, first the blocks and then the window: narrow at 0 and 1, widen at
  // 2 and 3.
  ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[0].starts_with("drive: narrow blocks ")) << got[0];
  EXPECT_TRUE(got[2].starts_with("drive: widen  blocks ")) << got[2];
  // The column's width depends on the faces: masked, but it must grow with the window.
  const std::regex form(
      "^drive: (narrow|widen ) the window is (.{4})px \xC2\xB7 the column wraps "
      "at +([0-9]+)px \xC2\xB7 ([0-9]+) blocks reshaped for it$");
  // The groups are the label, the four-character window width with its padding, the wrap width and
  // the reshaped count. An smatch keeps iterators into the matched string, so got must stay
  // unchanged while they are read.
  std::smatch narrow;
  std::smatch wide;
  ASSERT_TRUE(std::regex_match(got[1], narrow, form)) << got[1];
  ASSERT_TRUE(std::regex_match(got[3], wide, form)) << got[3];
  EXPECT_EQ(narrow[2].str(), " 560");
  EXPECT_EQ(wide[2].str(), "1100");
  EXPECT_GT(std::stoi(narrow[3].str()), 0);
  EXPECT_LT(std::stoi(narrow[3].str()), 560);
  EXPECT_GT(std::stoi(wide[3].str()), std::stoi(narrow[3].str()));
  // A new width reshapes what the page shows.
  EXPECT_GT(std::stoi(narrow[4].str()), 0) << got[1];
  EXPECT_GT(std::stoi(wide[4].str()), 0) << got[3];
  EXPECT_EQ(window_of(*opened).bounds().size(), (ui::Size{1100, 760}));
}

}  // namespace
}  // namespace quenna_app::tour::the_window
