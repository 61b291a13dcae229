/*
 * Checks the tour step that prints the status bar's hint as the keyboard moves around the window.
 * One test pins the line format, and the scenario places the caret in a fork, runs the step and
 * compares the printed labels in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/the_status_hint.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// Labels are padded to seven characters and followed by one space, so "fork" has four spaces after
// it and "compare" has one. Quotes, backslashes and tabs inside a hint are escaped, while the
// arrow is printed as it is.
TEST(TourStatusHint, LabelsPadToSevenAndHintsPrintInDebugForm) {
  const struct {
    const char* label;
    std::optional<std::string> hint;
    const char* line;
  } cases[] = {
      {"fork", "Ctrl+Alt+\xE2\x86\x92 next take",
       "drive: hint   fork    Some(\"Ctrl+Alt+\xE2\x86\x92 next take\")\n"},
      {"stack", std::nullopt, "drive: hint   stack   None\n"},
      {"compare", "a \"b\"\\c", "drive: hint   compare Some(\"a \\\"b\\\"\\\\c\")\n"},
      {"history", "tab\tthen", "drive: hint   history Some(\"tab\\tthen\")\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(the_status_hint::hint_line(c.label, c.hint), c.line);
  EXPECT_EQ(the_status_hint::reading_line(true), "drive: hint   reading shown: true\n");
  EXPECT_EQ(the_status_hint::reading_line(false), "drive: hint   reading shown: false\n");
}

class TourStatusHintScenario : public quenna_app::testing::ScenarioHarness {};

TEST_F(TourStatusHintScenario, TheHintFollowsTheKeyboardAroundTheWindow) {
  open_the_window();
  // The run finds the page holding the keyboard.
  with_shell(*opened, [](quenna_app::shell::Shell& s, ui::Window& w,
                         ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
  // The focus change has to settle before the run starts reading the hint.
  settled(*opened);
  const Lines got = lines([](Scene s) -> ui::Task<void> {
    const input::View view = input::canvas_of(s.shell, s.async);
    // The caret goes to the start of the variant "give or take", which puts it inside the fork
    // that the first line reports on.
    const std::size_t into = input::holding(
        s.async, [&](ui::App& app) { return canvas::variant_at(app, view, "give or take").first; });
    input::place(s.async, view, s.window, into);
    co_await the_status_hint::the_status_hint(s.pace, s.shell, s.window, s.async, false);
  });
  // Null marks the one line that tells whether the reading is shown. It has a format of its own
  // and carries no hint.
  const char* labels[] = {"fork",    "stack", "closed",  "compare", "closed", "outline", "back",
                          "history", nullptr, "reading", "back",    "find",   "back"};
  ASSERT_EQ(got.size(), std::size(labels)) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (labels[i] == nullptr) {
      EXPECT_TRUE(got[i].starts_with("drive: hint   reading shown: ")) << got[i];
      continue;
    }
    EXPECT_TRUE(got[i].starts_with("drive: hint   " + transcript::left(labels[i], 7) + " "))
        << got[i];
  }
  // While the bar is up in the fork the status bar holds no hint; the history pane has its own.
  EXPECT_EQ(got[0], "drive: hint   fork    None");
  EXPECT_TRUE(got[7].substr(22).starts_with("Some(\"")) << got[7];
  EXPECT_EQ(got[9].substr(22), got[7].substr(22)) << "the pane still holds the keyboard";
}

}  // namespace
}  // namespace quenna_app::tour
