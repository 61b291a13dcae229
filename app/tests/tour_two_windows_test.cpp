// Two windows on one document: the report line, the words in front of a caret, a phrase's
// offset, the taken and caret lines, and the whole scenario run headless in the run's window.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/two_windows_on_one_quenna.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::two_windows_on_one_quenna {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// The separator between fields: a middle dot, U+00B7 in UTF-8, with a space on each side.
constexpr const char* kDot = " \xC2\xB7 ";

TEST(TwoWindowsLines, AReportPadsItsFieldsAndShowsTheTextsHeadAndTail) {
  const struct {
    const char* what;
    // Filled by position: label, window letter, text, caret, takes, rows, the drawn list and the
    // span count. An unset list reads as a canvas not drawn yet, which is not the same as an empty
    // list, shown as [].
    Report report;
    std::string line;
  } cases[] = {
      {"a drawn page",
       {"open", "A", "The frost came in the night, quiet as a debt being collected.", 7, 3, 12,
        std::vector<std::size_t>{61, 0, 24}, 3},
       std::string("drive: two open      A") + kDot + " 61 chars" + kDot + "caret   7" + kDot +
           "3 takes" + kDot + "12 rows" + kDot + "drawn [61, 0, 24] in 3 spans" + kDot +
           "\"The frost came in \"\xE2\x80\xA6\"ing collected.\""},
      {"a label of nine and more, a page not drawn yet",
       {"A above B", "B", "1234567890", 1234, 0, 0, std::nullopt, 0},
       std::string("drive: two A above B B") + kDot + " 10 chars" + kDot + "caret 1234" + kDot +
           "0 takes" + kDot + "0 rows" + kDot + "drawn the canvas has not been drawn in 0 spans" +
           kDot + "\"1234567890\"\xE2\x80\xA6\"1234567890\""},
      {"a short text counted in characters, its head and tail overlapping and escaped",
       {"B types", "B", "\xC3\x9Cn\xC3\xAF\n\"q\"", 0, 1, 2, std::vector<std::size_t>{}, 1},
       std::string("drive: two B types   B") + kDot + "  7 chars" + kDot + "caret   0" + kDot +
           "1 takes" + kDot + "2 rows" + kDot + "drawn [] in 1 spans" + kDot +
           "\"\xC3\x9Cn\xC3\xAF\\n\\\"q\\\"\"\xE2\x80\xA6\"\xC3\x9Cn\xC3\xAF\\n\\\"q\\\"\""},
      {"an empty page",
       {"A alone", "A", "", 0, 0, 0, std::vector<std::size_t>{0}, 0},
       std::string("drive: two A alone   A") + kDot + "  0 chars" + kDot + "caret   0" + kDot +
           "0 takes" + kDot + "0 rows" + kDot + "drawn [0] in 0 spans" + kDot +
           "\"\"\xE2\x80\xA6\"\""},
  };
  // The label is padded to nine characters, so "A above B" just fits. The text is cut before it is
  // escaped: the third case counts 7 characters although its quotes and newline take two each once
  // written.
  for (const auto& c : cases) EXPECT_EQ(report_line(c.report), c.line + "\n") << c.what;
  // Eighteen characters in front, fourteen behind, counted as characters, not bytes.
  Report long_one{
      "open",       "A", std::string(20, 'a') + "\xE2\x80\x94" + std::string(20, 'b'), 0, 0, 0,
      std::nullopt, 0};
  // The dash makes the text 41 characters in 43 bytes, and it lies in the middle stretch that
  // neither end reaches.
  EXPECT_TRUE(
      report_line(long_one).ends_with("\"aaaaaaaaaaaaaaaaaa\"\xE2\x80\xA6\"bbbbbbbbbbbbbb\"\n"))
      << report_line(long_one);
}

TEST(TwoWindowsLines, CaretWordsAndOffsetsCountCharacters) {
  // The words are at most eight characters starting at the caret: from 4 in "The frost came" that
  // is "frost ca". A caret at the end, 14, or past it, 40, gives an empty string and no failure.
  // The accented case would be cut short if bytes were counted.
  const struct {
    const char* text;
    std::size_t caret;
    const char* words;
  } words[] = {
      {"The frost came", 4, "frost ca"},
      {"The frost came", 10, "came"},
      {"The frost came", 14, ""},
      {"The frost came", 40, ""},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 l\xC3\xA0-bas encore", 1,
       "t\xC3\xA9 \xE2\x80\x94 l\xC3\xA0-"},
  };
  for (const auto& w : words) {
    EXPECT_EQ(caret_words(w.text, w.caret), w.words) << w.text << " at " << w.caret;
  }
  // The offset is that of the first occurrence, in characters: "frost" after the accented word and
  // the dash is at 6, though 10 bytes lie in front of it. A phrase that is not there also gives 0,
  // so the result cannot tell "missing" from "at the start".
  const struct {
    const char* text;
    const char* phrase;
    std::size_t offset;
  } offsets[] = {
      {"AThe frost came. By morning", "frost", 5},
      {"AThe frost came. By morning", "By morning", 17},
      {"frost and frost", "frost", 0},
      {"The frost came", "tomatoes", 0},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 frost", "frost", 6},
  };
  for (const auto& o : offsets) {
    EXPECT_EQ(offset_of(o.text, o.phrase), o.offset) << o.phrase << " in " << o.text;
  }
}

// The arguments are B's take before, B's take now and A's take. "It cycled" compares the first two
// and "the same take" the last two, so three absent takes count as the same and as not cycled.
TEST(TwoWindowsLines, TheTakenAndCaretLinesCompare) {
  const std::optional<std::string> a = "ABCDEF";
  const std::optional<std::string> b = "GHJKMN";
  EXPECT_EQ(taken_line(a, b, b), std::string("drive: two taken     B had Some(\"ABCDEF\") and has "
                                             "Some(\"GHJKMN\")") +
                                     kDot + "it cycled: true" + kDot + "A has Some(\"GHJKMN\")" +
                                     kDot + "the same take: true\n");
  EXPECT_EQ(taken_line(a, a, std::nullopt),
            std::string("drive: two taken     B had Some(\"ABCDEF\") and has Some(\"ABCDEF\")") +
                kDot + "it cycled: false" + kDot + "A has None" + kDot + "the same take: false\n");
  EXPECT_EQ(taken_line(std::nullopt, std::nullopt, std::nullopt),
            std::string("drive: two taken     B had None and has None") + kDot +
                "it cycled: false" + kDot + "A has None" + kDot + "the same take: true\n");

  // The arguments are the old place and its words, then the new place and its words. The
  // difference keeps its sign: 38 after 41 prints as -3.
  EXPECT_EQ(caret_line(40, "By morni", 41, "By morni"),
            std::string("drive: two caret     B was at 40 in front of \"By morni\"") + kDot +
                "it is at 41 in front of \"By morni\"" + kDot + "the same words: true" + kDot +
                "moved on by 1\n");
  EXPECT_EQ(caret_line(41, "ng\n", 38, ""),
            std::string("drive: two caret     B was at 41 in front of \"ng\\n\"") + kDot +
                "it is at 38 in front of \"\"" + kDot + "the same words: false" + kDot +
                "moved on by -3\n");
}

class TwoWindowsScenario : public quenna_app::testing::ScenarioHarness {};

// The characters of a report line, and its label and letter.
struct Seen {
  // Kept with its padding, always nine characters, so a label compared with it needs its trailing
  // spaces.
  std::string label;
  std::string letter;
  int chars = 0;
  int caret = 0;
};

// Gives nothing for a line of another form, such as the "forked" or "closed" ones, which have no
// window letter after the label. The whole line must match, and the two counts are plain digits by
// then, as std::stoi needs.
std::optional<Seen> seen(const std::string& line) {
  static const std::regex form(
      "^drive: two (.{9}) ([AB]) \xC2\xB7 +([0-9]+) chars \xC2\xB7 caret +([0-9]+) \xC2\xB7 .*");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  return Seen{m[1].str(), m[2].str(), std::stoi(m[3].str()), std::stoi(m[4].str())};
}

TEST_F(TwoWindowsScenario, BothWindowsShowEveryEditAndAGoesOnAlone) {
  open_the_window();
  const Lines raw =
      lines([](Scene s) { return two_windows_on_one_quenna(s.pace, s.shell, s.window, s.async); });
  // The take tags differ from run to run.
  Lines got;
  // A tag is six digits or capitals without I, L, O and U, in quotes. Masking hides whether two
  // tags differ, so that is left to the "it cycled" and "the same take" fields.
  for (const std::string& line : raw) {
    got.push_back(std::regex_replace(line, std::regex("\"[0-9A-HJKMNP-TV-Z]{6}\""), "\"<id>\""));
  }
  ASSERT_EQ(got.size(), 22u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "drive: two open      the command, dispatched into window A");

  // Each label, A's line then B's, showing the same number of characters.
  const char* labels[] = {"open     ", "A types  ", "B types  ", "A forks  ",
                          "B cycles ", "A above B", "A splits ", "A undoes "};
  // Where each A line stands in got, with B's line right after it. The steps are uneven because
  // single lines come between the pairs: the forked line at 9, the taken line at 12 and the caret
  // line at 15.
  const std::size_t at[] = {1, 3, 5, 7, 10, 13, 16, 18};
  std::vector<int> chars;
  for (std::size_t k = 0; k < std::size(labels); ++k) {
    const auto a = seen(got[at[k]]);
    const auto b = seen(got[at[k] + 1]);
    ASSERT_TRUE(a && b) << got[at[k]] << "\n" << got[at[k] + 1];
    EXPECT_EQ(a->label, labels[k]);
    EXPECT_EQ(b->label, labels[k]);
    EXPECT_EQ(a->letter, "A");
    EXPECT_EQ(b->letter, "B");
    EXPECT_EQ(a->chars, b->chars) << "after " << labels[k];
    chars.push_back(a->chars);
  }
  // Each typed character adds one, and the undo takes the split away again.
  EXPECT_EQ(chars[1], chars[0] + 1);
  EXPECT_EQ(chars[2], chars[1] + 1);
  // The indexes follow labels, so 4 is after the cycle and 5 after "A above B". The counts after
  // the fork and the cycle are compared between the windows only, not with the counts before them.
  EXPECT_EQ(chars[5], chars[4] + 1);
  EXPECT_EQ(chars[7], chars[5]);
  // A typed at the start, B at the end.
  EXPECT_TRUE(got[3].find("\"AThe frost came ") != std::string::npos) << got[3];
  EXPECT_TRUE(got[6].ends_with("B\"")) << got[6];
  EXPECT_EQ(got[9], "drive: two forked    a choice point was made: true");
  EXPECT_EQ(got[12],
            std::string("drive: two taken     B had Some(\"<id>\") and has Some(\"<id>\")") + kDot +
                "it cycled: true" + kDot + "A has Some(\"<id>\")" + kDot + "the same take: true");
  // The caret's place depends on the length of the text, so only its surroundings are checked. One
  // character went in above B's caret, which must move on by one to stay in front of the same
  // words.
  EXPECT_TRUE(got[15].starts_with("drive: two caret     B was at ")) << got[15];
  EXPECT_TRUE(
      got[15].ends_with(std::string(kDot) + "the same words: true" + kDot + "moved on by 1"))
      << got[15];
  EXPECT_NE(got[15].find("in front of \"By morni\""), std::string::npos) << got[15];
  EXPECT_EQ(got[20], "drive: two closed    windows open: 1");
  const auto alone = seen(got[21]);
  ASSERT_TRUE(alone) << got[21];
  EXPECT_EQ(alone->label, "A alone  ");
  // The text is compared with the count after the undo, index 7, and must have grown by one with B
  // closed. Its head now reads DCA, so the later characters stand in front of the first A.
  EXPECT_EQ(alone->chars, chars[7] + 1);
  EXPECT_TRUE(got[21].find("\"DCAThe frost came") != std::string::npos) << got[21];

  // The split made a block more in both windows, and its undo took it away again.
  const auto blocks = [](const std::string& line) {
    // Counts the commas of the drawn list, one less than its entries: [61, 0, 24] gives 2. That
    // serves for comparing two lines but is not the number of blocks. The line must hold a drawn
    // list, since without one find gives npos and substr throws.
    const std::size_t from = line.find("drawn [");
    const std::string list = line.substr(from, line.find(']', from) - from);
    return std::ranges::count(list, ',');
  };
  EXPECT_EQ(blocks(got[16]), blocks(got[13]) + 1) << got[16];
  EXPECT_EQ(blocks(got[17]), blocks(got[14]) + 1) << got[17];
  EXPECT_EQ(blocks(got[18]), blocks(got[13])) << got[18];

  // B has gone; the fixture's file with it.
  EXPECT_EQ(ui::window_handles(*app).size(), 1u);
  // The name carries the process id, so it can be rebuilt here because the scenario ran in this
  // same process.
  EXPECT_FALSE(std::filesystem::exists(
      folder / ("quenna-two-" + std::to_string(getpid()) + ".quenna.json")));
}

}  // namespace
}  // namespace quenna_app::tour::two_windows_on_one_quenna
