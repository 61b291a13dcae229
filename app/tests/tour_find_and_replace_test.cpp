/*
 * Checks the tour of the find bar, from opening it through stepping, toggles, replacing, undo and
 * escape. Small tests fix the wording of its suffixes and toggle labels and the way the current
 * match is picked. The long test runs the whole tour once and pairs each report line with a label
 * by position, then looks into some of the lines for match counts and keyboard focus.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/find_and_replace.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour::find_and_replace {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

class FindAndReplace : public quenna_app::testing::ScenarioHarness {};

TEST(FindAndReplaceLines, SuffixesWriteTheKeptRangeAsARange) {
  const std::optional<transcript::Range> some = transcript::Range{4, 9};
  struct Case {
    Kept kept;
    std::optional<transcript::Range> range;
    std::string suffix;
  };
  // Each kind has its own phrase and is tried with and without a range, since a missing one must
  // read None. The long test looks for parts of these phrases on its escape and cmd-G away lines.
  const Case cases[] = {
      {Kept::Match, some, " \xC2\xB7 was standing on Some(4..9)"},
      {Kept::Match, std::nullopt, " \xC2\xB7 was standing on None"},
      {Kept::BeforeNextMatch, some, " \xC2\xB7 stood on Some(4..9) before the key"},
      {Kept::BeforeNextMatch, std::nullopt, " \xC2\xB7 stood on None before the key"},
      {Kept::Emptied, some, " \xC2\xB7 held Some(4..9) before the key"},
      {Kept::Emptied, std::nullopt, " \xC2\xB7 held None before the key"},
  };
  for (const Case& c : cases) EXPECT_EQ(suffix(c.kept, c.range), c.suffix);
}

TEST(FindAndReplaceLines, TogglesAreLabelledByTheirWordAndState) {
  using find_bar::FindControl;
  EXPECT_EQ(toggle_label(FindControl::CaseSensitive, true), "Aa on");
  EXPECT_EQ(toggle_label(FindControl::CaseSensitive, false), "Aa off");
  EXPECT_EQ(toggle_label(FindControl::WholeWord, true), "whole word on");
  EXPECT_EQ(toggle_label(FindControl::WholeWord, false), "whole word off");
}

TEST(FindAndReplaceLines, TheCurrentMatchIsNoneWhenItsIndexLiesOutsideTheMatches) {
  using quenna_canvas::document::find::Finding;
  Finding two = Finding::of("count", false, false);
  // Set by hand, so no text is searched. With two matches the valid indexes are 0 and 1, and index
  // 2 must give no match instead of reading past the end.
  two.matches = {{0, 5}, {36, 41}};
  struct Case {
    const char* name;
    std::optional<Finding> finding;
    std::optional<std::size_t> current;
    std::optional<transcript::Range> match;
  };
  const Case cases[] = {
      {"no find", std::nullopt, std::nullopt, std::nullopt},
      {"no current match", two, std::nullopt, std::nullopt},
      {"the first", two, 0, transcript::Range{0, 5}},
      {"the last", two, 1, transcript::Range{36, 41}},
      {"past the last", two, 2, std::nullopt},
  };
  // Copied, because the cases are const and the index is written into the finding; the case
  // without a finding has nowhere to put it.
  for (Case c : cases) {
    if (c.finding) c.finding->current = c.current;
    EXPECT_EQ(current_match(c.finding), c.match) << c.name;
  }
}

// The "count {} · tally {}" columns of a find line.
std::pair<int, int> words_in(const std::string& line) {
  static const std::regex columns("count ([0-9]+) \xC2\xB7 tally ([0-9]+)");
  std::smatch m;
  // Negative counts cannot be mistaken for a line that truly reports zero words.
  if (!std::regex_search(line, m, columns)) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST_F(FindAndReplace, EveryStepReportsTheBarAndReplacingMovesTheWords) {
  const Lines got = lines(
      [](Scene s) { return find_and_replace(s.pace, s.shell, s.window, s.async, s.screenshot); });
  // In the order the tour takes its steps. "enter" and "cmd-G" occur twice, and at() below returns
  // the first of them, so look up just labels that are unique.
  const std::vector<std::string> labels = {
      "cmd-F",         "typed",          "enter",        "enter",     "shift-enter",
      "cmd-G",         "cmd-G",          "shift-cmd-G",  "Aa on",     "Aa off",
      "whole word on", "whole word off", "replace row",  "opt-cmd-F", "typed tally",
      "Replace",       "Replace All",    "cmd-Z in bar", "escape",    "cmd-Z",
      "cmd-F again",   "escape onto",    "cmd-G away",   "emptied",   "escape empty"};
  ASSERT_EQ(got.size(), labels.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The label column is 13 wide; "whole word off" overflows it by one.
    EXPECT_TRUE(got[i].starts_with("drive: find   " + transcript::left(labels[i], 13) + " bar "))
        << got[i];
  }
  // An unknown label gives an empty string, which makes a search in it fail.
  const auto at = [&](std::string_view label) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) return got[i];
    }
    return std::string();
  };
  EXPECT_NE(at("cmd-F").find("says \"\" \xC2\xB7 search finds 0 \xC2\xB7 keyboard the find "
                             "bar's needle"),
            std::string::npos)
      << at("cmd-F");
  // Count, count, count and the start of counted; no tally yet.
  EXPECT_EQ(words_in(at("typed")), std::pair(4, 0)) << at("typed");
  EXPECT_NE(at("typed").find("search finds 4"), std::string::npos) << at("typed");
  EXPECT_NE(at("typed tally").find("keyboard the find bar's replacement"), std::string::npos)
      << at("typed tally");
  const auto [count, tally] = words_in(at("Replace"));
  // Each replacement turns one count into one tally, so the sum stays 4 part way through; 3 and 1
  // would pass, and Replace All then has to end at 0 and 4.
  EXPECT_EQ(count + tally, 4) << at("Replace");
  EXPECT_GE(tally, 1) << at("Replace");
  EXPECT_EQ(words_in(at("Replace All")), std::pair(0, 4)) << at("Replace All");
  EXPECT_TRUE(at("escape onto").find(" \xC2\xB7 was standing on ") != std::string::npos)
      << at("escape onto");
  EXPECT_TRUE(at("cmd-G away").ends_with(" before the key")) << at("cmd-G away");
  EXPECT_TRUE(at("emptied").find("says \"\" \xC2\xB7 search finds 0") != std::string::npos)
      << at("emptied");
  EXPECT_TRUE(at("escape empty").find(" \xC2\xB7 held ") != std::string::npos)
      << at("escape empty");
  EXPECT_TRUE(at("escape empty").find(" bar away ") != std::string::npos) << at("escape empty");
}

}  // namespace
}  // namespace quenna_app::tour::find_and_replace
