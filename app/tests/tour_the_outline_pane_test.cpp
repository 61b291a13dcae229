/*
 * Checks the tour steps that drive the outline pane, in two layers. The plain tests hand made-up
 * rows and values to the helper functions and compare the text or the row that comes back. The
 * scene tests open a scripted window over a fixture document, run a step through `lines()`, and
 * compare the printed lines with the pane, caret and text read from the live window. Row counts
 * and caret positions expected in the scenes come from that live state, not from literals, so they
 * follow the fixture.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_outline_pane.hpp"
#include "canvas/fixture.hpp"
#include "core/node.hpp"

namespace quenna_app::tour::the_outline_pane {
namespace {

namespace fixture = quenna_canvas::fixture;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;
using Kind = outline::rows::RowKind;

Row row_of(Kind kind, std::string name, bool named = false, std::size_t children = 0) {
  Row row;
  row.kind = kind;
  row.name = std::move(name);
  row.named = named;
  row.children = children;
  // `name` has been moved from by now, so the key is built from `row.name`. A row named "bare"
  // gets the key "block-bare", and two rows of one name would share a key.
  row.key = "block-" + row.name;
  return row;
}

const Kind kHeading = Kind::heading(quenna::node::HeadingLevel(1));
const Kind kParagraph = Kind::paragraph();
// The choice point and the take carry default ids, since nothing compared in the plain tests
// depends on them.
const Kind kChoice = Kind::choice_point(quenna::Ulid{});
const Kind kTake = Kind::take(false, quenna::Ulid{});

// `named` separates two takes that have no text: the unnamed one reads "empty", the named one
// reads as the empty string it was given. A choice point has no such distinction and reads "empty"
// even when named. Blanks around a take's name survive, so the label must not be trimmed.
TEST(TheOutlinePane, ARowIsLabelledAsThePaneDrawsIt) {
  struct Case {
    const char* what;
    Row row;
    std::string label;
  };
  const Case cases[] = {
      {"a heading", row_of(kHeading, "One"), "One"},
      {"an empty paragraph", row_of(kParagraph, ""), "empty"},
      {"an unlabelled take", row_of(kTake, ""), "empty"},
      {"a take labelled empty", row_of(kTake, "", true), ""},
      {"a labelled take", row_of(kTake, "spare", true), "spare"},
      {"a labelled take keeps its blanks", row_of(kTake, " spare ", true), " spare "},
      {"a named choice point", row_of(kChoice, "the arrival", true), "the arrival"},
      {"a choice point named empty", row_of(kChoice, "", true), "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(label(c.row), c.label) << c.what;
}

TEST(TheOutlinePane, TheRowsToFoldAndTheScrubsStop) {
  // The order is the test. `first_to_fold` has to pass over a take although it has 2 rows under
  // it, then a paragraph with none, to land on the choice point. `first_paragraph_to_fold` goes on
  // past that choice point to the paragraph with 1 row.
  const std::vector<Row> rows = {row_of(kTake, "a take with rows", false, 2),
                                 row_of(kParagraph, "bare"), row_of(kChoice, "a choice", false, 2),
                                 row_of(kParagraph, "a paragraph", false, 1),
                                 row_of(kHeading, "a heading", false, 3)};
  // The ASSERT ends the test on null, so the dereference after it never sees a null pointer.
  ASSERT_NE(first_to_fold(rows), nullptr);
  EXPECT_EQ(first_to_fold(rows)->name, "a choice");
  ASSERT_NE(first_paragraph_to_fold(rows), nullptr);
  EXPECT_EQ(first_paragraph_to_fold(rows)->name, "a paragraph");
  // A heading without rows and a take with one: neither can be folded by the tour, so both
  // searches come back null.
  const std::vector<Row> flat = {row_of(kHeading, "H"), row_of(kTake, "t", false, 1)};
  EXPECT_EQ(first_to_fold(flat), nullptr);
  EXPECT_EQ(first_paragraph_to_fold(flat), nullptr);

  struct Stop {
    std::optional<Kind> kind;
    bool stops;
  };
  const Stop stops[] = {{std::nullopt, false},
                        {kHeading, true},
                        {kParagraph, true},
                        {kChoice, false},
                        {kTake, false}};
  for (const Stop& s : stops) {
    const Row row = row_of(s.kind.value_or(kParagraph), "r");
    EXPECT_EQ(stops_the_scrub(s.kind ? &row : nullptr), s.stops)
        << (s.kind ? static_cast<int>(s.kind->tag) : -1);
  }
}

// The word after "drive: " is padded to seven characters, so "enter" is followed by two spaces,
// "shut" by three and "expand" by one. Optional values print as Some(...) or None, and quotes
// inside a name are escaped. The byte escapes are the UTF-8 forms of the middle dot and the right
// arrow.
TEST(TheOutlinePane, TheLinesKeepASevenCharacterLabelColumn) {
  EXPECT_EQ(toggle_line(true), "drive: toggle outline showing\n");
  EXPECT_EQ(toggle_line(false), "drive: toggle outline away\n");
  EXPECT_EQ(enter_line(2, "The \"frost\"", false, true, "the outline"),
            "drive: enter  press 2 on \"The \\\"frost\\\"\": open Some(false) \xC2\xB7 the caret "
            "moved: true \xC2\xB7 the keyboard is the outline\n");
  EXPECT_EQ(enter_line(1, "gone", std::nullopt, false, "nothing"),
            "drive: enter  press 1 on \"gone\": open None \xC2\xB7 the caret moved: false \xC2\xB7 "
            "the keyboard is nothing\n");
  EXPECT_EQ(
      space_line(std::string("One"), 4, 17, std::nullopt, true, "the outline"),
      "drive: space  the selection is on Some(\"One\") \xC2\xB7 the caret went 4 \xE2\x86\x92 "
      "17 in None \xC2\xB7 painted true \xC2\xB7 the keyboard is the outline\n");
  // Each pair is rows shown, then rows held: {3, 9} prints as "3 of 9", first for the state before
  // the step and then for the state after it.
  EXPECT_EQ(whole_pane_line("expand", {3, 9}, {9, 9}, "the quenna"),
            "drive: expand 3 of 9 rows shown \xE2\x86\x92 9 of 9 \xC2\xB7 the keyboard is the "
            "quenna\n");
  EXPECT_EQ(whole_pane_line("shut", {9, 9}, {4, 9}, "the quenna"),
            "drive: shut   9 of 9 rows shown \xE2\x86\x92 4 of 9 \xC2\xB7 the keyboard is the "
            "quenna\n");
  EXPECT_EQ(first_click_line(true, 0, 212),
            "drive: fold   click 1 opened it: Some(true) \xC2\xB7 the caret went 0 \xE2\x86\x92 "
            "212\n");
  EXPECT_EQ(second_click_line(std::nullopt, false),
            "drive: fold   click 2 closed it: None \xC2\xB7 the caret stayed: false\n");
}

// The helpers read through `opened` at every call, so a window must be open first, and a value
// taken before a step has to be stored if it is to be compared afterwards.
class TheOutlinePaneScenes : public quenna_app::testing::ScenarioHarness {
 protected:
  const Outline& pane() { return opened->shell.read(*app).outline.read(*app); }
  std::size_t caret() { return tour::shell::caret_of(opened->shell, *app); }
  std::string text() { return tour::shell::shown(opened->shell, *app); }
  // Returns a reference into the pane's own row list. Callers copy the key out at once, because
  // `set_open` rebuilds the pane and a kept reference might not outlive that. With no match the
  // test is marked failed and the front row is returned just to have something to refer to, so the
  // list must not be empty.
  const Row& first(Kind::Tag tag, bool with_rows) {
    for (const Row& row : *pane().rows) {
      if (row.kind.tag == tag && (row.children > 0) == with_rows) return row;
    }
    ADD_FAILURE() << "no such row";
    return pane().rows->front();
  }
  // Null removes the entry, which leaves the default for the row's kind to decide, while true or
  // false records an explicit choice. The rebuild belongs to the same update, so the pane's rows
  // are brought in line with the map before a test reads them.
  void set_open(const std::string& key, std::optional<bool> open) {
    opened->shell.read(*app).outline.update(*app, [&](Outline& o, ui::Context<Outline>& cx) {
      if (open) {
        o.open[key] = *open;
      } else {
        o.open.erase(key);
      }
      o.rebuild(cx);
    });
  }
};

// A key that no row has gives null even with an entry in the map. Without an entry a heading with
// rows counts as open and a paragraph with rows as closed, and an entry overrides either. The
// three keys are copied before the loop because each case rebuilds the rows.
TEST_F(TheOutlinePaneScenes, OpenStateFollowsTheMapThenTheHeadingRule) {
  open_the_window(fixture::palette());
  const std::string heading = first(Kind::Tag::Heading, true).key;
  const std::string paragraph = first(Kind::Tag::Paragraph, true).key;
  const std::string take = first(Kind::Tag::Take, false).key;
  struct Case {
    std::string key;
    std::optional<bool> entry;
    std::optional<bool> open;
  };
  const Case cases[] = {
      {"block-nothing-has-this-key", true, std::nullopt},
      {take, true, false},  // no rows under it: closed whatever the map says
      {heading, std::nullopt, true},
      {heading, false, false},
      {paragraph, std::nullopt, false},
      {paragraph, true, true},
  };
  for (const Case& c : cases) {
    set_open(c.key, c.entry);
    EXPECT_EQ(is_open(pane(), c.key), c.open) << c.key;
  }
}

TEST_F(TheOutlinePaneScenes, TheToggleHidesThePaneThenShowsIt) {
  // The window starts with the outline shown, so the first line is "away". `lines()` hands lines
  // back without the line feed that `toggle_line` puts at the end.
  EXPECT_EQ(lines([](Scene s) { return the_outline_toggle(s.pace, s.shell, s.window, s.async); }),
            (Lines{"drive: toggle outline away", "drive: toggle outline showing"}));
  EXPECT_TRUE(opened->shell.read(*app).outline_shown);
}

TEST_F(TheOutlinePaneScenes, AFoldedRowOpensAndMovesTheCaretThenClosesLeavingIt) {
  open_the_window();
  const std::string key = first(Kind::Tag::Paragraph, true).key;
  const std::size_t before = caret();
  // `fold_a_row` is called without an await, so the wrapper ends in `co_return` to become the task
  // that `lines()` runs.
  const Lines got = lines([](Scene s) -> ui::Task<void> {
    fold_a_row(s.shell, s.window, s.async);
    co_return;
  });
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  // Read after both clicks, yet it serves as the caret position reported by click 1: the second
  // click leaves the caret alone, as the next line checks.
  const std::string moved = std::to_string(caret());
  EXPECT_EQ(got[0], "drive: fold   click 1 opened it: Some(true) \xC2\xB7 the caret went " +
                        std::to_string(before) + " \xE2\x86\x92 " + moved);
  EXPECT_EQ(got[1], "drive: fold   click 2 closed it: Some(true) \xC2\xB7 the caret stayed: true");
  EXPECT_EQ(is_open(pane(), key), false);
}

TEST_F(TheOutlinePaneScenes, WithoutRowsToFoldTheStepsSaySoAndStop) {
  open_the_window(fixture::chapters());
  EXPECT_EQ(lines([](Scene s) -> ui::Task<void> {
              fold_a_row(s.shell, s.window, s.async);
              co_return;
            }),
            Lines{"drive: fold   no paragraph carries a variant"});
  // The first window is dropped before another is opened on a different document.
  opened.reset();
  open_the_window(fixture::plain("The frost came overnight."));
  EXPECT_EQ(lines([](Scene s) { return fold_and_scrub(s.pace, s.shell, s.window, s.async); }),
            Lines{"drive: enter  the pane draws no row with rows under it"});
}

TEST_F(TheOutlinePaneScenes, FoldAndScrubPressesEnterTwiceScrubsThreeTimesAndPutsTheCaretBack) {
  open_the_window();
  const std::string before_text = text();
  const std::size_t before = caret();
  const Lines got =
      lines([](Scene s) { return fold_and_scrub(s.pace, s.shell, s.window, s.async); });
  // A lower bound, since the outline dump between the enter lines and the space lines may take
  // several lines. That is also why the space lines are picked by prefix and not by index.
  ASSERT_GE(got.size(), 7u) << ::testing::PrintToString(got);
  // The first row with rows under it is a closed paragraph: enter opens it, then closes it.
  EXPECT_TRUE(got[0].starts_with("drive: enter  press 1 on \"")) << got[0];
  EXPECT_TRUE(got[0].find(": open Some(true) \xC2\xB7 the caret moved: false \xC2\xB7 the "
                          "keyboard is the outline") != std::string::npos)
      << got[0];
  EXPECT_TRUE(got[1].find(": open Some(false) \xC2\xB7 the caret moved: false") !=
              std::string::npos)
      << got[1];
  EXPECT_TRUE(got[2].starts_with("drive: enter  outline ")) << got[2];
  std::vector<std::string> spaces;
  for (const std::string& line : got) {
    if (line.starts_with("drive: space  ")) spaces.push_back(line);
  }
  // Three scrubs and the closing esc line.
  ASSERT_EQ(spaces.size(), 4u) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each scrub stops on a block row, and space takes the caret there, the pane keeping the
    // keyboard.
    EXPECT_TRUE(spaces[i].starts_with("drive: space  the selection is on Some(\"")) << spaces[i];
    EXPECT_TRUE(spaces[i].ends_with("painted true \xC2\xB7 the keyboard is the outline"))
        << spaces[i];
  }
  EXPECT_EQ(spaces[3], "drive: space  esc left the keyboard in the quenna");
  EXPECT_EQ(caret(), before);
  EXPECT_EQ(text(), before_text);
}

TEST_F(TheOutlinePaneScenes, TheWholePaneOpensThenCloses) {
  open_the_window();
  const Lines got =
      lines([](Scene s) { return fold_the_whole_pane(s.pace, s.shell, s.window, s.async); });
  ASSERT_GE(got.size(), 3u) << ::testing::PrintToString(got);
  // Both counts are read once the run is over. The pane is left shut, so the rows drawn now are
  // the number the "shut" line must end on, and the rows held are the total in both lines.
  const std::string held = std::to_string(pane().rows->size());
  const std::string shown = std::to_string(pane().drawn_rows(*app).size());
  EXPECT_TRUE(got[0].starts_with("drive: expand ")) << got[0];
  EXPECT_TRUE(got[0].find("\xE2\x86\x92 " + held + " of " + held + " \xC2\xB7") !=
              std::string::npos)
      << got[0];
  EXPECT_TRUE(got[1].starts_with("drive: shut   " + held + " of " + held +
                                 " rows shown \xE2\x86\x92 " + shown + " of " + held))
      << got[1];
  // Without this the two counts could be equal and the shut line would pass with nothing folded.
  EXPECT_LT(pane().drawn_rows(*app).size(), pane().rows->size());
  EXPECT_TRUE(got[2].starts_with("drive: folds  outline ")) << got[2];
}

}  // namespace
}  // namespace quenna_app::tour::the_outline_pane
