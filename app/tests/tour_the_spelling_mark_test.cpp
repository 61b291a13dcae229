/*
 * Checks the tour step that types a misspelling and reports its marks and guesses. The line
 * builders are compared with literal text first. The scenario then runs the step with the real
 * Enchant dictionary, so it pins what must hold and leaves the exact marks and guesses open.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/platform/spelling.hpp"
#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/the_spelling_mark.hpp"

namespace quenna_app::tour::the_spelling_mark {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// Guesses are joined with a comma and a space, and the noun stays plural even for one: "1 guesses:
// the".
TEST(TheSpellingMarkLines, GuessesAreJoinedAndNoneLeaveTheColonBare) {
  struct Case {
    std::vector<std::string> guesses;
    std::string line;
  };
  const Case cases[] = {
      {{}, "drive: spell  space \xC2\xB7 0 marks \xC2\xB7 0 guesses: \n"},
      {{"the"}, "drive: spell  space \xC2\xB7 0 marks \xC2\xB7 1 guesses: the\n"},
      {{"the", "eh", "tee"},
       "drive: spell  space \xC2\xB7 0 marks \xC2\xB7 3 guesses: the, eh, tee\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(space_line(0, c.guesses), c.line);
}

TEST(TheSpellingMarkLines, TheOtherLinesQuoteTheirTexts) {
  EXPECT_EQ(before_line("Say \"hi\".", 2),
            "drive: spell  \"Say \\\"hi\\\".\" \xC2\xB7 2 marks before anything is typed\n");
  EXPECT_EQ(typed_line(kMisspelling, 0), "drive: spell  \"teh\" typed \xC2\xB7 0 marks\n");
  EXPECT_EQ(checking_line(false, 0, 0),
            "drive: spell  checking false \xC2\xB7 0 marks \xC2\xB7 menus installed 0\n");
  EXPECT_EQ(checking_line(true, 1, 7),
            "drive: spell  checking true \xC2\xB7 1 marks \xC2\xB7 menus installed 7\n");
}

// Pages spelled by the process's Enchant dictionary in English, as a run has them.
class TheSpellingMark : public quenna_app::testing::ScenarioHarness {
 protected:
  TheSpellingMark() {
    // Nothing is learned here; still, the writer's own word list is never the one read.
    if (std::getenv("ENCHANT_CONFIG_DIR") == nullptr) {
      // A folder already set by the caller is kept. Otherwise word lists are looked for in the
      // harness's folder, and this has to be set before Enchant is made below.
      setenv("ENCHANT_CONFIG_DIR", folder.c_str(), 1);
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    app->set_global(
        quenna_app::shell::Spelling{std::make_shared<platform::spelling::SystemSpelling>(
            std::make_unique<platform::spelling::Enchant>())});
  }
};

TEST_F(TheSpellingMark, AWordIsMarkedOnceASpaceEndsItAndCheckingTurnsOffAndOn) {
  // The locale set above names no language, so this relies on English being the fallback. With
  // another dictionary the guesses checked below would mean nothing, so the test stops here.
  ASSERT_EQ(platform::spelling::Enchant::language(), "en_US");
  const Lines got =
      lines([](Scene s) { return the_spelling_mark(s.pace, s.shell, s.window, s.async); });
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0] + "\n", before_line(kParagraph, 0));
  // Still being typed: not marked yet.
  EXPECT_EQ(got[1] + "\n", typed_line(kMisspelling, 0));
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(got[2], m,
                       std::regex("drive: spell  space \xC2\xB7 ([0-9]+) marks \xC2\xB7 ([0-9]+) "
                                  "guesses: (.*)")))
      << got[2];
  EXPECT_GE(std::stoi(m[1]), 1) << got[2];
  // Separators are added at both ends so that "the" matches as a whole entry wherever it stands.
  // "the, eh" becomes ", the, eh, " and matches, while "then" alone does not.
  const std::string guesses = ", " + m[3].str() + ", ";
  EXPECT_NE(guesses.find(", the, "), std::string::npos) << got[2];
  EXPECT_TRUE(got[3].starts_with("drive: spell  checking false \xC2\xB7 0 marks")) << got[3];
  EXPECT_TRUE(got[4].starts_with("drive: spell  checking true \xC2\xB7 ")) << got[4];
  // A scripted window installs its in-window menu too: the nine menus.
  EXPECT_TRUE(got[4].ends_with(" \xC2\xB7 menus installed 9")) << got[4];
  // The step turned checking off and must leave it on again.
  EXPECT_TRUE(shell(*opened).spellcheck);
}

}  // namespace
}  // namespace quenna_app::tour::the_spelling_mark
