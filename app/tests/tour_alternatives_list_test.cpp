/*
 * Checks how alternatives are written out as one line, and how a scripted run drives the list of
 * them on the canvas. The first test hands rows built in memory to `listed`. The scenario tests
 * open a window, run `alternatives_list` through the harness and judge it by its printed lines.
 * `view` reads the canvas of that same opened window, so `open_the_window` has to come first; the
 * full run uses it to show that the page ends as it began.
 */
#include "app/tour/alternatives_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/input.hpp"
#include "core/clock.hpp"

namespace quenna_app::tour::alternatives_list {
namespace {

using quenna::node::Node;
using quenna_app::testing::Scene;
using quenna_canvas::alternatives::Alternative;
using Lines = std::vector<std::string>;

quenna::Ulid fresh() { return quenna::clock::random_ulid(); }

TEST(AlternativesList, ListedQuotesEachRowAndPutsANameBeforeItsText) {
  struct Case {
    std::vector<Alternative> rows;
    std::string listed;
  };
  // An empty list gives an empty string. The quotes keep a comma inside a row apart from the comma
  // between rows, so "a week, give or take" still reads as one row, and an empty text still shows
  // as a pair of quotes.
  const Case cases[] = {
      {{}, ""},
      {{{fresh(), "a week, give or take", std::nullopt}}, "\"a week, give or take\""},
      {{{fresh(), "a week", std::nullopt}, {fresh(), "a few days", "the cold one"}},
       "\"a week\", \"the cold one\" / \"a few days\""},
      {{{fresh(), "", "empty"}, {fresh(), "say \"when\"", std::nullopt}},
       "\"empty\" / \"\", \"say \\\"when\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.rows), c.listed);
}

class AlternativesListScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  Lines listing() {
    return lines([](Scene s) {
      return alternatives_list(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async,
                               s.screenshot);
    });
  }
  const quenna_canvas::document::DocumentView& view() {
    return input::canvas_of(opened->shell, app->to_async()).read(*app);
  }
};

TEST_F(AlternativesListScenario, OnTheOrchardTheListPreviewsTakesAndNamesTheSecond) {
  open_the_window();
  // Copied before the run, since `view` returns a reference to the live view and the run edits its
  // document.
  const std::string before = view().rendered->text;
  const auto configuration = view().session.document.configuration;
  const Lines got = listing();
  ASSERT_EQ(got.size(), 9u) << ::testing::PrintToString(got);
  const std::string week = "\"a week, give or take\"";
  const std::string days = "\"a few days, if the sun held\"";
  EXPECT_EQ(got[0], "drive: \xE2\x8C\x83space the list is over the variant: true \xC2\xB7 2 rows: " +
                        week + ", " + days);
  // Only the two ends of this line are fixed; what stands between "runs" and "ghost" is left open.
  EXPECT_TRUE(got[1].starts_with("drive: down   row Some(1) \xC2\xB7 the canvas reads " + days +
                                 " \xC2\xB7 the document still says " + week + " \xC2\xB7 runs "))
      << got[1];
  EXPECT_TRUE(got[1].ends_with(" ghost \xC2\xB7 undo false")) << got[1];
  EXPECT_EQ(got[2], "drive: enter  taken: the document now says " + days +
                        " \xC2\xB7 the list is away: true \xC2\xB7 the caret is still in the "
                        "variant: true \xC2\xB7 undo false \xE2\x86\x92 true");
  EXPECT_EQ(got[3], "drive: undo   one step back: the document says " + week + " again");
  // The literal is split because a hex escape takes in the hex digits that follow it, and the "e"
  // of "esc" is one.
  EXPECT_EQ(got[4], "drive: \xE2\x8C\xA5" "esc   the platform's completion key opens it too: true");
  EXPECT_EQ(got[5],
            "drive: esc    the ghost differed from the document: true \xC2\xB7 the list is away: "
            "true \xC2\xB7 the document is byte-identical: true \xC2\xB7 the canvas draws it "
            "again: true");
  EXPECT_EQ(got[6], "drive: focus  the canvas has the keyboard again: true");
  EXPECT_EQ(got[7], "drive: named  " + week + ", \"the cold one\" / " + days);
  EXPECT_EQ(got[8], "drive: undo   " + week + ", " + days);
  EXPECT_EQ(view().rendered->text, before);
  EXPECT_EQ(view().session.document.configuration, configuration);
  EXPECT_FALSE(view().chooser.has_value());
}

using AlternativesListScenarioDeathTest = AlternativesListScenario;

// The only fork here has a single take, so the run gets as far as naming a second one and stops.
// The window is opened inside the death statement, so the stop ends the child process and not the
// test.
TEST_F(AlternativesListScenarioDeathTest, ANestedForkOfOneTakeStopsTheRunAtTheNaming) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        open_the_window(quenna::document::Document{
            Node::seq(fresh(), {Node::text(fresh(), "The hives: "),
                                Node::alt(fresh(), {Node::text(fresh(), "a week, give or take")}),
                                Node::text(fresh(), ".")}),
            {},
            {}});
        listing();
      },
      "the orchard's nested fork has a second take");
}

}  // namespace
}  // namespace quenna_app::tour::alternatives_list
