// The close button: the report line, and the scenario pressing a second window's button, then
// the run's window's with the welcome sheet over it.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/the_close_button.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::the_close_button {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

TEST(TheCloseButtonLines, TheChainIsJoinedByArrowsOrThereWasNoButton) {
  const struct {
    const char* label;
    Chain chain;
    std::size_t windows;
    const char* line;
  } cases[] = {
      {"a second window, the welcome dismissed", std::vector<std::string>{"Quenna", "Shell"}, 1,
       "drive: close   a second window, the welcome dismissed \xC2\xB7 the chain watched Quenna > "
       "Shell \xC2\xB7 windows open 1\n"},
      {"one", std::vector<std::string>{"Dialog"}, 0,
       "drive: close   one \xC2\xB7 the chain watched Dialog \xC2\xB7 windows open 0\n"},
      {"none focused", std::vector<std::string>{}, 2,
       "drive: close   none focused \xC2\xB7 the chain watched  \xC2\xB7 windows open 2\n"},
      {"gone", std::nullopt, 3,
       "drive: close   gone \xC2\xB7 no close button here \xC2\xB7 windows open 3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_line(c.label, c.chain, c.windows), c.line) << c.label;
  }
  EXPECT_EQ(welcome_line(true), "drive: close   the welcome is open over the quenna window true\n");
  EXPECT_EQ(welcome_line(false),
            "drive: close   the welcome is open over the quenna window false\n");
}

class TheCloseButton : public quenna_app::testing::ScenarioHarness {};

TEST_F(TheCloseButton, TheSecondWindowClosesThenTheRunsWindowUnderTheWelcome) {
  open_the_window();
  const Lines got = lines([](Scene s) { return the_close_button(s.pace, s.window, s.async); });
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  const std::regex chain(
      "^drive: close   (.*) \xC2\xB7 the chain watched (|[^ ]+( > [^ ]+)*) \xC2\xB7 windows open "
      "([0-9]+)$");
  std::smatch second;
  ASSERT_TRUE(std::regex_match(got[0], second, chain)) << got[0];
  EXPECT_EQ(second[1].str(), "a second window, the welcome dismissed");
  // The second window went; the run's window is left.
  EXPECT_EQ(second[4].str(), "1");
  EXPECT_EQ(got[1], "drive: close   the welcome is open over the quenna window true");
  std::smatch main;
  ASSERT_TRUE(std::regex_match(got[2], main, chain)) << got[2];
  EXPECT_EQ(main[1].str(), "the quenna window, the welcome open");
  // The welcome sheet held the keyboard as the button was pressed.
  EXPECT_EQ(main[2].str(), "Dialog") << got[2];
  // A scripted window closes without asking.
  EXPECT_EQ(main[4].str(), "0");
  EXPECT_TRUE(ui::window_handles(*app).empty());
}

}  // namespace
}  // namespace quenna_app::tour::the_close_button
