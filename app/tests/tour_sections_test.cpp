#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/sections/opening.hpp"
#include "app/tour/shell.hpp"
#include "canvas/fixture.hpp"

namespace quenna_app::tour {
namespace {

namespace fixture = quenna_canvas::fixture;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

class TourSections : public quenna_app::testing::ScenarioHarness {
 protected:
  std::string page() { return tour::shell::shown(opened->shell, *app); }
  void focus_the_page() {
    with_shell(*opened,
               [](quenna_app::shell::Shell& s, ui::Window& w,
                  ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
    settled(*opened);
  }
};

TEST_F(TourSections, TheAuditionWalksTheThreeTakeForkAndPutsTheOrchardBack) {
  open_the_window();
  focus_the_page();
  const std::string before = page();
  const Lines got = lines([](Scene s) {
    return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
  });
  ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
  // The orchard's first fork has two takes; the one of three is walked, from the take in use.
  EXPECT_TRUE(got[0].starts_with("drive: space  row 0: take Some(1) of 3 is live \xC2\xB7 the "
                                 "quenna changed: false \xC2\xB7 the selection is on Some("))
      << got[0];
  EXPECT_TRUE(got[1].starts_with("drive: space  row 1: take Some(2) of 3 is live \xC2\xB7 the "
                                 "quenna changed: true"))
      << got[1];
  EXPECT_TRUE(got[2].find("the keyboard is the outline") != std::string::npos) << got[2];
  EXPECT_TRUE(got[3].starts_with(
      "drive: space  2 takes taken, 2 undone: the document is back: true \xC2\xB7 esc left"))
      << got[3];
  EXPECT_EQ(page(), before);
}

TEST_F(TourSections, WithoutAForkTheAuditionAndTheChoiceSaySo) {
  open_the_window(fixture::plain("The frost came overnight."));
  EXPECT_EQ(lines([](Scene s) {
              return audition_with_space::audition_with_space(s.pace, s.shell, s.window, s.async);
            }),
            Lines{"drive: space  the pane shows no fork with takes to walk"});
  std::optional<quenna::Ulid> fork = quenna::Ulid{};
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              fork = audition_with_space::use_an_alternative(s.shell, s.window, s.async);
              co_return;
            }),
            Lines{"drive: click  the pane shows no alternative to use"});
  EXPECT_FALSE(fork);
}

TEST_F(TourSections, TheChoiceUsesTheFirstTakeOutOfUse) {
  open_the_window();
  const std::string before = page();
  std::optional<quenna::Ulid> fork;
  const Lines got = lines([&](Scene s) -> ui::Task<void> {
    fork = audition_with_space::use_an_alternative(s.shell, s.window, s.async);
    co_return;
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("drive: click  outline row ")) << got[0];
  EXPECT_TRUE(got[0].ends_with(": the alternative beside the one in use")) << got[0];
  ASSERT_TRUE(fork);
  settled(*opened);
  EXPECT_NE(page(), before);
  EXPECT_NE(page().find("He did not go in at once"), std::string::npos);
}

TEST(TourOpening, TheBundleLineSaysWhatTheFileHolds) {
  EXPECT_EQ(sections::opening::bundle_observation(std::nullopt), "not written");
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  const std::string unreadable =
      sections::opening::bundle_observation(std::span<const std::uint8_t>(garbage));
  EXPECT_TRUE(unreadable.starts_with("9 bytes, unreadable: ")) << unreadable;
}

TEST(TourOpening, TheCopyLineQuotesTheClipboardsFirstLine) {
  struct Case {
    std::optional<std::string> text;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, "drive: copy   the clipboard holds no text\n"},
      {"One line, whole", "drive: copy   15 chars on the clipboard \xC2\xB7 opens \"One line, whole\"\n"},
      {"Caf\xC3\xA9 \"first\"\n\nsecond",
       "drive: copy   20 chars on the clipboard \xC2\xB7 opens \"Caf\xC3\xA9 \\\"first\\\"\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sections::opening::copy_line(c.text), c.line);
}

}  // namespace
}  // namespace quenna_app::tour
