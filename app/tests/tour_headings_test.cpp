// The scripted run's heading scenarios: the heading report and the scale line as pure
// formatters, the outline shot's pickers, and each scenario run headless on the test clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/outline/rows.hpp"
#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/headings.hpp"
#include "app/tour/input.hpp"
#include "app/tour/outline_for_a_shot.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_scale.hpp"
#include "canvas/fixture.hpp"
#include "canvas/spans.hpp"
#include "canvas/typography.hpp"
#include "core/cursor.hpp"

namespace quenna_app::tour {
namespace {

namespace fixture = quenna_canvas::fixture;
namespace fs = std::filesystem;
using headings::Placed;
using outline::rows::Row;
using outline::rows::RowKind;
using quenna_app::testing::Scene;
using quenna_canvas::typography::Typography;
using Lines = std::vector<std::string>;

// A middle dot with a space on each side. Air is padded to three columns after it, so 40 is
// expected as kDot and " 40px", while 1472 fills its place and more.
const std::string kDot = " \xC2\xB7 ";
// The literal is split before the 1 because a hex escape takes every hex digit that follows it:
// written in one piece, the last byte and the 1 would be read as a single number.
const std::string kSetOne =
    "\xE2\x8C\x83\xE2\x8C\x98"
    "1";

// Kind 0 stands for a paragraph and kind 1 for a section in these tests. The level defaults to 1
// even for a paragraph, so a report that read the level without looking at the kind would call
// kPara a heading 1.
quenna::cursor::RenderMarker marker(std::uint8_t kind, std::uint8_t level = 1) {
  quenna::cursor::RenderMarker m;
  m.kind = kind;
  m.level = level;
  return m;
}
const quenna::cursor::RenderMarker kPara = marker(0);
quenna::cursor::RenderMarker section(std::uint8_t level) { return marker(1, level); }

// A column of blocks: prose of two rows, headings of levels 1 to 4 (the level 2 one placed with
// no rows), then prose far below.
const std::vector<Placed> kColumn = {
    {100, 28, 2, std::nullopt},  // bottom 156
    {196, 36, 1, 1},             // 40 of air; bottom 232
    {268, 32, 0, 2},             // 36 of air; counts one row: bottom 300
    {340, 28, 3, 3},             // 40 of air; bottom 424
    {500, 28, 1, 4},             // 76 of air; bottom 528
    {2000, 28, 1, std::nullopt},
};

// Each expected line is put together from the padded label and the observation. Air is a block's
// top less the bottom of the block before it: level 2 gives 268 - (196 + 36) = 36, and level 3
// gives 340 - (268 + 32) = 40, the block with no rows being counted as one row high.
TEST(TourHeadings, TheReportSaysTheLevelItsSizeAndTheAirAboveTheFirstBlockOfIt) {
  struct Case {
    const char* name;
    std::string label;
    std::vector<quenna::cursor::RenderMarker> opening;
    std::vector<Placed> blocks;
    std::string observation;
  };
  // Both blocks are level 1. The first has nothing above it, so its air is its own top, 48;
  // picking the second would give 120 - (48 + 36) = 36, which tells the two apart.
  const std::vector<Placed> first_only = {{48, 36, 1, 1}, {120, 36, 1, 1}};
  const std::vector<Case> cases = {
      {"no marker", "undo", {}, kColumn, "a paragraph, at the body size"},
      {"a paragraph marker only", kSetOne, {kPara}, kColumn, "a paragraph, at the body size"},
      {"level 1",
       kSetOne,
       {kPara, section(1)},
       kColumn,
       "heading 1" + kDot + "30px type on 36px rows" + kDot + " 40px of air above it"},
      {"level 2, placed with no rows",
       "##",
       {section(2)},
       kColumn,
       "heading 2" + kDot + "24px type on 32px rows" + kDot + " 36px of air above it"},
      {"level 3, after a block of no rows",
       "##",
       {section(3)},
       kColumn,
       "heading 3" + kDot + "20px type on 28px rows" + kDot + " 40px of air above it"},
      {"level 4 takes the body's",
       "##",
       {section(4)},
       kColumn,
       "heading 4" + kDot + "18px type on 28px rows" + kDot + " 76px of air above it"},
      {"the first section marker of the run",
       "##",
       {kPara, section(3), section(1)},
       kColumn,
       "heading 3" + kDot + "20px type on 28px rows" + kDot + " 40px of air above it"},
      {"a level the frame has not placed",
       "##",
       {section(5)},
       kColumn,
       "heading 5" + kDot + "the canvas has not drawn it"},
      {"nothing placed",
       "##",
       {section(1)},
       {},
       "heading 1" + kDot + "the canvas has not drawn it"},
      {"the first placed block: its top, and the first of its level",
       "##",
       {section(1)},
       first_only,
       "heading 1" + kDot + "30px type on 36px rows" + kDot + " 48px of air above it"},
      {"wider than its column",
       "##",
       {section(1)},
       {{0, 28, 1, std::nullopt}, {1500, 36, 1, 1}},
       "heading 1" + kDot + "30px type on 36px rows" + kDot + "1472px of air above it"},
  };
  // Labels are filled out to six characters, counted as characters and not as bytes: kSetOne is
  // three characters in seven bytes and still gets three spaces.
  const std::string padded[][2] = {
      {kSetOne, kSetOne + "   "}, {"undo", "undo  "}, {"##", "##    "}};
  for (const Case& c : cases) {
    std::string column;
    // The column stays empty for a label that has no row in the table, and the comparison then
    // fails, so a case with a new label needs a row there too.
    for (const auto& [label, pad] : padded) column = label == c.label ? pad : column;
    EXPECT_EQ(headings::heading_line(c.label, c.opening, Typography{}, c.blocks),
              "drive: " + column + " " + c.observation + "\n")
        << c.name;
  }
}

// The air is handed in by the caller here and is not worked out from the block, so each case can
// pair a top with whatever air it likes.
TEST(TourHeadings, TheScaleLinePrintsTheFramesRowHeightAndTheScalesTypeSize) {
  struct Case {
    Placed block;
    float air;
    std::string line;
  };
  // The second case gives a level 2 block rows of 40 where the scale has 32, and 40 is printed
  // beside the scale's 24px type. The row count does not show in the line. In the fifth case 340.5
  // and 12.5 come out as 340 and 12, so these halves are not rounded up.
  const Case cases[] = {
      {{48, 36, 1, 1},
       48,
       "drive: scale  h1    30px type on 36px rows" + kDot + " 48px of air above it" + kDot +
           "top   48"},
      // The row height is the frame's, whatever the scale says.
      {{120, 40, 2, 2},
       36,
       "drive: scale  h2    24px type on 40px rows" + kDot + " 36px of air above it" + kDot +
           "top  120"},
      {{200, 28, 1, 3},
       40,
       "drive: scale  h3    20px type on 28px rows" + kDot + " 40px of air above it" + kDot +
           "top  200"},
      {{300, 28, 1, 4},
       40,
       "drive: scale  h4    18px type on 28px rows" + kDot + " 40px of air above it" + kDot +
           "top  300"},
      {{340.5f, 28, 0, std::nullopt},
       12.5f,
       "drive: scale  prose 18px type on 28px rows" + kDot + " 12px of air above it" + kDot +
           "top  340"},
      // Numbers wider than their columns are printed whole.
      {{12345, 128, 1, std::nullopt},
       1000,
       "drive: scale  prose 18px type on 128px rows" + kDot + "1000px of air above it" + kDot +
           "top 12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(the_scale::scale_line(c.block, Typography{}, c.air), c.line + "\n");
  }
  // The air of a block after one of no rows counts that block as one row.
  const std::vector<Placed> column = {{10, 28, 0, std::nullopt}, {60, 28, 1, 1}};
  // Block 0 has nothing above it and its air is its top, 10. Block 1 has 60 - (10 + 28) = 22; with
  // the empty block taken as no height at all it would be 50.
  EXPECT_EQ(headings::air(column, 0), 10);
  EXPECT_EQ(headings::air(column, 1), 22);
}

// Sets just what the pickers are tested on; the row's other fields keep their defaults.
Row row_of(RowKind kind, std::string key, std::size_t depth = 0) {
  Row row;
  row.kind = kind;
  row.key = std::move(key);
  row.depth = depth;
  return row;
}

TEST(TourOutlineForAShot, TheHeadingRowsAreTheSecondAndFourthParagraphRows) {
  const Row heading = row_of(RowKind::heading(quenna::node::HeadingLevel(1)), "block-h");
  const Row choice = row_of(RowKind::choice_point({}), "variant-c", 1);
  // Puts a heading first and a choice row after each paragraph, so that counting paragraph rows
  // differs from counting positions: with n = 2, "block-2" is the second paragraph but sits at
  // index 3.
  const auto paragraphs = [&](std::size_t n) {
    std::vector<Row> rows{heading};
    for (std::size_t i = 1; i <= n; ++i) {
      rows.push_back(row_of(RowKind::paragraph(), "block-" + std::to_string(i)));
      rows.push_back(choice);
    }
    return rows;
  };
  using Keys = std::vector<std::string>;
  // Too few paragraphs is no error: none or one gives an empty list, and three give the second
  // alone because there is no fourth.
  EXPECT_EQ(outline_for_a_shot::heading_rows(paragraphs(0)), Keys{});
  EXPECT_EQ(outline_for_a_shot::heading_rows(paragraphs(1)), Keys{});
  EXPECT_EQ(outline_for_a_shot::heading_rows(paragraphs(2)), Keys{"block-2"});
  EXPECT_EQ(outline_for_a_shot::heading_rows(paragraphs(3)), Keys{"block-2"});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(outline_for_a_shot::heading_rows(paragraphs(5)), (Keys{"block-2", "block-4"}));
}

TEST(TourOutlineForAShot, TheLiveTakeIsTheFirstInUseAtDepthFourElseTheFirstInUse) {
  const auto take = [](bool in_use, std::string key, std::size_t depth) {
    return row_of(RowKind::take(in_use, {}), std::move(key), depth);
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::optional<std::string> live;
  };
  // In the second case a is the first in use but only at depth 2, and b is deep but not in use, so
  // c at depth 4 wins over both. The third has nothing that deep and falls back to b, the first in
  // use. The last shows that a paragraph at depth 4 is passed over for a shallower take.
  const std::vector<Case> cases = {
      {"none in use", {take(false, "alternative-a", 4)}, std::nullopt},
      {"the deep one after a shallow one",
       {take(true, "alternative-a", 2), take(false, "alternative-b", 5),
        take(true, "alternative-c", 4), take(true, "alternative-d", 6)},
       "alternative-c"},
      {"only shallow ones",
       {take(false, "alternative-a", 1), take(true, "alternative-b", 3),
        take(true, "alternative-c", 1)},
       "alternative-b"},
      {"a paragraph row is no take",
       {row_of(RowKind::paragraph(), "block-a", 4), take(true, "alternative-b", 2)},
       "alternative-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline_for_a_shot::live_take(c.rows), c.live) << c.name;
}

TEST(TourOutlineForAShot, TheUndoLoopCountsEveryHeadingBlockOfThePage) {
  // Counts on the rendered spans, made with the document's own configuration, so the number is of
  // headings as the page shows them.
  const auto count = [](const quenna::document::Document& doc) {
    return outline_for_a_shot::heading_blocks(
        quenna_canvas::spans::render_with(doc.root, doc.configuration));
  };
  EXPECT_EQ(count(fixture::scale()), 4u);
  // These three are the headings that remain on the page in the last scenario below, whose closing
  // line reports 3 left.
  EXPECT_EQ(count(fixture::chapters()), 3u);
  EXPECT_EQ(count(fixture::plain("The frost came overnight.")), 0u);
}

// Whole pixels vary with the machine's faces: the air and the top are masked.
std::string air_and_top_masked(std::string line) {
  // The pattern takes the padding in front of the number as well, so " 40px" and "1472px" mask to
  // the same text. Type and row sizes are not followed by "of air" and stay as they are, to be
  // compared exactly.
  line = std::regex_replace(line, std::regex(" *-?[0-9]+px of air"), " <n>px of air");
  return std::regex_replace(line, std::regex("top +-?[0-9]+"), "top <n>");
}

// Each test opens its window before anything else, since both helpers go through the opened
// window.
class TourHeadingScenarios : public quenna_app::testing::ScenarioHarness {
 protected:
  void focus_the_page() {
    // The shell type is spelled out from quenna_app because a bare shell in this namespace means
    // tour::shell, the helpers that page_text calls.
    with_shell(*opened,
               [](quenna_app::shell::Shell& s, ui::Window& w,
                  ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
    settled(*opened);
  }
  std::string page_text() { return tour::shell::shown(opened->shell, *app); }
};

// The page text is taken before the scenario and compared after it, so an undo too few or too many
// shows even where the printed reports look right.
TEST_F(TourHeadingScenarios, TheKeysAndTypedHashesMakeHeadingsAndEveryOneIsUndone) {
  open_the_window();
  focus_the_page();
  const std::string before = page_text();
  const Lines got = lines([](Scene s) {
    return headings::headings(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async);
  });
  Lines reports;
  // The scenario prints caret lines among its reports, so the reports are picked out by their
  // wording, and the full transcript is shown when they do not match.
  for (const std::string& line : got) {
    if (line.find(" heading ") != std::string::npos ||
        line.find("a paragraph, at the body size") != std::string::npos) {
      reports.push_back(air_and_top_masked(line));
    }
  }
  const std::string body = "a paragraph, at the body size";
  // The set key gives level 1, the bracket keys step it to 2, 3 and back to 2, and the 0 key
  // returns it to body text. Typing two hashes then makes a level 2 heading, twice. The list ends
  // on that second heading; its undoing is covered by the caret lines and the final text.
  const Lines expected = {
      "drive: " + kSetOne + "    heading 1" + kDot + "30px type on 36px rows" + kDot +
          "<n>px of air above it",
      "drive: \xE2\x8C\x83\xE2\x8C\x98]    heading 2" + kDot + "24px type on 32px rows" + kDot +
          "<n>px of air above it",
      "drive: \xE2\x8C\x83\xE2\x8C\x98]    heading 3" + kDot + "20px type on 28px rows" + kDot +
          "<n>px of air above it",
      "drive: \xE2\x8C\x83\xE2\x8C\x98[    heading 2" + kDot + "24px type on 32px rows" + kDot +
          "<n>px of air above it",
      "drive: \xE2\x8C\x83\xE2\x8C\x98"
      "0    " +
          body,
      "drive: undo   " + body,
      "drive: ##     heading 2" + kDot + "24px type on 32px rows" + kDot + "<n>px of air above it",
      "drive: undo   " + body,
      "drive: ##     heading 2" + kDot + "24px type on 32px rows" + kDot + "<n>px of air above it",
  };
  EXPECT_EQ(reports, expected) << ::testing::PrintToString(got);
  // The caret after each "##" and after each undo that follows one, the last of them taking
  // back the second typing's hashes.
  EXPECT_EQ(std::ranges::count_if(got,
                                  [](const std::string& l) {
                                    // Caret lines carry the same padded labels as the heading
                                    // reports, so the word after the label has to be part of the
                                    // match.
                                    return l.starts_with("drive: ##     offset ") ||
                                           l.starts_with("drive: undo   offset ");
                                  }),
            6)
      << ::testing::PrintToString(got);
  // The window is settled first, so that the text compared is the one after the last undo.
  settled(*opened);
  EXPECT_EQ(page_text(), before);
}

TEST_F(TourHeadingScenarios, TheScalePrintsEachHeadingThenItsProseAndDeletesTheFile) {
  open_the_window();
  const Lines got = lines([](Scene s) {
    return the_scale::the_scale(s.pace, s.shell, s.window, s.async, s.screenshot);
  });
  Lines names;
  for (const std::string& line : got) {
    // Stopping at a line with another start also keeps the substr below in range, as the prefix is
    // exactly the 14 characters it skips.
    ASSERT_TRUE(line.starts_with("drive: scale  ")) << line;
    // The 25 characters kept end just inside the word "rows", so type size and row height are
    // compared while the air and the top fall outside the cut.
    names.push_back(air_and_top_masked(line).substr(14, 25));
  }
  // A level 4 heading has the same 18px type on 28px rows as prose, so only the name at the front
  // tells those two lines apart.
  EXPECT_EQ(names, (Lines{"h1    30px type on 36px r", "prose 18px type on 28px r",
                          "h2    24px type on 32px r", "prose 18px type on 28px r",
                          "h3    20px type on 28px r", "prose 18px type on 28px r",
                          "h4    18px type on 28px r", "prose 18px type on 28px r"}))
      << ::testing::PrintToString(got);
  // The fixture stays in the window; its file is gone.
  EXPECT_NE(page_text().find("The first frost"), std::string::npos);
  // Looks for the scenario's own file prefix and leaves aside anything else the folder may hold.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("quenna-scale-")) << entry.path();
  }
}

TEST_F(TourHeadingScenarios, TheShotPutsTheCaretInALiveTakeAndUndoesItsHeadings) {
  open_the_window();
  focus_the_page();
  const std::string before = page_text();
  const Lines got = lines([](Scene s) {
    return outline_for_a_shot::outline_for_a_shot(
        s.pace, s.shell, input::canvas_of(s.shell, s.async), s.window, s.async, s.screenshot);
  });
  // The checks below read the first, second and last lines, and three lines make these three
  // different ones.
  ASSERT_GE(got.size(), 3u);
  EXPECT_TRUE(got.front().starts_with("drive: shot   the caret is in Some(\"alternative-"))
      << got.front();
  EXPECT_TRUE(got[1].starts_with("drive: shot   outline ")) << got[1];
  // The pane shows the two headings it made, and the take it put the caret in.
  for (const std::string_view row : {" h1      ", " h2      ", "\xE2\x96\xB8"}) {
    // Any line may hold the row, so the test does not depend on where in the pane it is printed.
    EXPECT_TRUE(std::ranges::any_of(
        got, [&](const std::string& l) { return l.find(row) != std::string::npos; }))
        << row << ::testing::PrintToString(got);
  }
  // This page has no headings of its own, so undoing the ones the shot made brings the count to
  // zero.
  EXPECT_EQ(got.back(), "drive: shot   undone \xC2\xB7 0 headings left");
  settled(*opened);
  EXPECT_EQ(page_text(), before);
}

// Undoing cannot bring the heading count to zero here, because the page opens with three headings
// that are not the scenario's. With three paragraph rows, heading_rows offers only the second,
// which is why a single heading is made.
TEST_F(TourHeadingScenarios, ThePagesOwnHeadingsStopTheUndosAfterFour) {
  open_the_window(fixture::chapters());
  focus_the_page();
  const Lines got = lines([](Scene s) {
    return outline_for_a_shot::outline_for_a_shot(
        s.pace, s.shell, input::canvas_of(s.shell, s.async), s.window, s.async, s.screenshot);
  });
  // Reading the last line of an empty list would be undefined, so the test stops here if nothing
  // was printed.
  ASSERT_FALSE(got.empty());
  // Three chapters of one paragraph each: one heading made, undone; the chapters' own stay.
  EXPECT_EQ(got.back(), "drive: shot   undone \xC2\xB7 3 headings left");
}

}  // namespace
}  // namespace quenna_app::tour
