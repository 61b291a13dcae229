/*
 * Tests the tour's walk through the stack, which lays out the takes of one fork as rows. The plain
 * tests feed hand-built spans, rows and frames to the helpers that choose a fork, choose a row,
 * work out where to scroll and press, and judge whether row and passage are level. The scenario
 * tests run the whole walk in a window and read its report by line index, so the order of the
 * steps is fixed too. The last one expects the run to die when no fork qualifies.
 */
#include "app/tour/stack.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/input.hpp"
#include "core/clock.hpp"

namespace quenna_app::tour::stack {
namespace {

using quenna::node::Node;
using quenna_app::testing::Scene;
using quenna_canvas::spans::VariantSpan;
using Lines = std::vector<std::string>;
using Labels = std::vector<std::optional<std::string>>;

// Random ids tell nodes apart; no test may rely on their values or their order.
quenna::Ulid fresh() { return quenna::clock::random_ulid(); }

// A fork of `takes` one-word takes with `labels`, and its span showing take `active`.
std::pair<Node, VariantSpan> fork_of(std::size_t takes, Labels labels, std::size_t active = 0) {
  // The span and the node get the same ids for the fork and its takes. That is what lets a span be
  // matched to its choice point in the tree.
  VariantSpan span;
  span.alt = fresh();
  span.active = active;
  std::vector<Node> children;
  for (std::size_t i = 0; i < takes; ++i) {
    span.takes.push_back(fresh());
    children.push_back(Node::text(span.takes.back(), "take"));
  }
  return {Node::alt(span.alt, std::move(children), std::move(labels)), span};
}

// A fork qualifies only if a take other than the shown one has no name. Among those that qualify,
// one with three takes goes before one with two, even when it comes later on the page.
TEST(Stack, TheForkHasAnUnnamedTakeTheLetterIsNotShowingAndThreeTakesFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, Labels>> forks;  // takes and labels, in page order
    // Used for each fork of the case. Where it is 2, the unnamed third take is the shown one and
    // so does not count.
    std::size_t active = 0;
    std::optional<std::size_t> chosen;                   // index among the forks
  };
  const Case cases[] = {
      {"a fork of two comes first but one of three is taken", {{2, {}}, {3, {}}}, 0, 1},
      {"only a fork of two qualifies", {{2, {}}, {3, {"a", "b", "c"}}}, 0, 0},
      {"the only unnamed take is the shown one", {{3, {std::nullopt, "b", "c"}}}, 0, std::nullopt},
      {"a label list shorter than the takes leaves the last unnamed", {{3, {"a", "b"}}}, 0, 0},
      {"an absent label is no name", {{3, {"a", std::nullopt, "c"}}}, 0, 0},
      {"the shown take is not counted", {{3, {"a", "b", std::nullopt}}}, 2, std::nullopt},
      {"no forks", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Node> children;
    std::vector<VariantSpan> spans;
    for (const auto& [takes, labels] : c.forks) {
      // A label list may be empty or shorter than the takes; a take without an entry counts as
      // unnamed, just like one whose entry is nullopt.
      auto [node, span] = fork_of(takes, labels, c.active);
      children.push_back(std::move(node));
      spans.push_back(std::move(span));
    }
    const Node root = Node::seq(fresh(), std::move(children));
    // The result points into spans, so the vector must not grow or go away while it is in use.
    const VariantSpan* got = fork_to_stack(spans, root);
    ASSERT_EQ(got != nullptr, c.chosen.has_value()) << c.name;
    if (got != nullptr) {
      // Compares addresses: the helper has to return the caller's own span, not an equal one.
      EXPECT_EQ(got, &spans[*c.chosen]) << c.name;
    }
  }
  // A span whose id names no choice point of the tree is passed over.
  auto [node, span] = fork_of(3, {});
  EXPECT_EQ(fork_to_stack(std::vector<VariantSpan>{span}, Node::seq(fresh(), {})), nullptr);
}

// An unmarked, unnamed row is the first choice and the first unmarked row the second. In
// named_first that is index 2, since row 0 is marked and row 1 has a name; in all_named it is
// index 0. If each row is marked, or there are none, the answer is null.
TEST(Stack, TheRowPressedIntoIsUnmarkedAndUnnamedIfItCanBe) {
  const auto row = [](bool shown, std::optional<std::string> label) {
    StackRowFrame frame;
    frame.take = fresh();
    frame.shown = shown;
    frame.label = std::move(label);
    return frame;
  };
  const std::vector<StackRowFrame> named_first{row(true, std::nullopt), row(false, "plain"),
                                               row(false, std::nullopt)};
  EXPECT_EQ(row_to_press(named_first), &named_first[2]);
  const std::vector<StackRowFrame> all_named{row(false, "plain"), row(true, std::nullopt),
                                             row(false, "longer")};
  EXPECT_EQ(row_to_press(all_named), &all_named[0]);
  const std::vector<StackRowFrame> only_marked{row(true, std::nullopt)};
  EXPECT_EQ(row_to_press(only_marked), nullptr);
  EXPECT_EQ(row_to_press({}), nullptr);
  // A row that has not been given a column offers no place to press.
  EXPECT_EQ(point_in_row(row(false, std::nullopt)), std::nullopt) << "a row with no column";
}

// The new offset is the old one plus 240 minus the point's y, held at 0 or below. From -100, a
// point at 900 gives -760; one at 10 would give 130 and is held at 0. The top edge at 40 counts as
// in view, the bottom edge at 440 does not. A point off to the left is also out of view, but the
// answer is still a vertical offset.
TEST(Stack, APointOutOfViewIsScrolledToTheMiddleButNeverPastTheTop) {
  const Rect visible{100, 40, 600, 400};  // the middle is at y 240
  struct Case {
    const char* name;
    ui::Point point;
    float offset;
    std::optional<float> scrolled;
  };
  const Case cases[] = {
      {"in view", {300, 200}, -50, std::nullopt},
      {"on the top edge", {300, 40}, 0, std::nullopt},
      {"on the bottom edge", {300, 440}, -50, -250},
      {"below", {300, 900}, -100, -760},
      {"left of the page", {50, 200}, -100, -60},
      {"above, near the document's top", {300, 10}, -100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scroll_to_show(c.point, visible, {0, c.offset}), c.scrolled) << c.name;
  }
  // Into the band's left edge, half-way down the label strip that holds the button; not half-way
  // down the band, which on a row of one line lies under the strip.
  StackRowFrame row;
  row.rect = {20, 300, 400, 73};
  row.label_rect = {52, 309, 336, 24};
  // x is the middle between the row's left edge and the label's, (20 + 52) / 2 = 36. y is the
  // middle of the strip, 309 + 12 = 321. The middle of the band would be 336.5, already below the
  // strip's end at 333.
  EXPECT_EQ(select_point(row), (ui::Point{36, 321}));
}

TEST(Stack, LevelIsExactEqualityOfTheForksFirstRectangleAndTheFirstRow) {
  const quenna::Ulid fork = fresh();
  Frame frame;
  // Another fork's entry comes first, so taking the first entry instead of looking up the id would
  // fail.
  frame.variant_rects.push_back({fresh(), {{0, 120, 50, 20}}});
  frame.variant_rects.push_back({fork, {{10, 300, 80, 20}, {0, 320, 40, 20}}});
  EXPECT_FALSE(level(frame, fork)) << "no row frames";
  // The stack is optional, so it is created before its single row is added.
  frame.stack.emplace();
  frame.stack->rows.emplace_back();
  // Only y counts. The row matches the fork's first rectangle at 300, though x differs and the
  // second rectangle lies at 320.
  frame.stack->rows.back().origin = {500, 300};
  EXPECT_TRUE(level(frame, fork));
  // There is no tolerance, so even a hundredth of a pixel is a miss.
  frame.stack->rows.back().origin.y = 300.01f;
  EXPECT_FALSE(level(frame, fork)) << "a hundredth of a pixel off";
  EXPECT_FALSE(level(frame, fresh())) << "a fork with no rectangles";
  frame.variant_rects.back().rects.clear();
  // y goes back to 300, so the missing rectangles alone can be the reason for the failure.
  frame.stack->rows.back().origin.y = 300;
  EXPECT_FALSE(level(frame, fork)) << "an entry without rectangles";
}

class StackScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  Lines stacked() {
    return lines([](Scene s) {
      return stack(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async, s.screenshot);
    });
  }
  // Reads the view anew on each call. The reference is to live state, so whatever has to outlast
  // an edit must be copied.
  const quenna_canvas::document::DocumentView& view() {
    return input::canvas_of(opened->shell, app->to_async()).read(*app);
  }
};

TEST_F(StackScenario, OnTheOrchardEveryCheckHoldsAndTheLetterIsPutBack) {
  open_the_window();
  // A copy, taken before the run edits the document, to compare with at the end.
  const std::string before = view().rendered->text;
  const Lines got = stacked();
  const std::string walk = "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92    the letter is on take ";
  ASSERT_EQ(got.size(), 12u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0],
            "drive: \xE2\x8C\x98\\     the stack is of the fork at the caret: true \xC2\xB7 3 rows "
            "for the fork's 3 takes \xC2\xB7 the first row's line is level with the passage: true "
            "\xC2\xB7 the row marked is the letter's take: true");
  // The walk comes round the three rows, the letter and the mark moving together.
  for (std::size_t press = 1; press <= 3; ++press) {
    const std::string take = std::to_string(press % 3 + 1);
    EXPECT_EQ(got[press], walk + take + " of 3 \xC2\xB7 the stack marks row " + take +
                              " \xC2\xB7 the stack is still of the fork: true");
  }
  EXPECT_EQ(got[4],
            "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92    3 presses came round to the take it "
            "started on: true");
  EXPECT_EQ(got[5],
            "drive: row    a press in the words of a row the letter is not showing put the "
            "keyboard there: true");
  // The orchard's unnamed take, the third.
  EXPECT_EQ(got[6],
            "drive: type   in a row that is not the letter's: the row reads \"XYTomorrow, then.\" "
            "\xC2\xB7 it was \"Tomorrow, then.\" \xC2\xB7 the letter is byte-identical: true "
            "\xC2\xB7 Select is offered on that row: true");
  EXPECT_EQ(got[7],
            "drive: Select the pointer on the row's Select took its take: true \xC2\xB7 the stack "
            "is still open: true \xC2\xB7 it marks that row: true");
  // A single undo takes back the Select. The stack has to stay open and move its mark back with
  // the letter.
  EXPECT_EQ(got[8],
            "drive: \xE2\x8C\x98Z     one press put the letter back on the take it had: true "
            "\xC2\xB7 the stack is still open: true \xC2\xB7 re-marked: true");
  EXPECT_EQ(got[9],
            "drive: \xE2\x87\xA7\xE2\x8C\x98\\    switched to the whole letter on the same fork: "
            "true \xC2\xB7 the stack is away: true");
  EXPECT_EQ(got[10],
            "drive: \xE2\x8C\x98\\     and back to the stack: true \xC2\xB7 the whole letter is "
            "away: true");
  EXPECT_EQ(got[11],
            "drive: \xE2\x8C\x98\\     esc left the stack standing: true \xC2\xB7 \xE2\x8C\x98\\ "
            "put it away: true \xC2\xB7 the document is byte-identical to before the stack: true");
  // The report already claims the document is unchanged and the stack put away; these lines check
  // both against the view itself.
  EXPECT_EQ(view().rendered->text, before);
  EXPECT_FALSE(view().stack.has_value());
}

TEST_F(StackScenario, ATakeWithoutAConfigurationEntryIsNoneUntilTheStackOpens) {
  // One fork of three unnamed takes and no configuration: the letter shows the first take,
  // but before the stack opens no take is chosen for it.
  open_the_window(quenna::document::Document{
      Node::seq(fresh(), {Node::text(fresh(), "The beds were "),
                          Node::alt(fresh(), {Node::text(fresh(), "silvered"),
                                              Node::text(fresh(), "stiff and shining"),
                                              Node::text(fresh(), "gone grey")}),
                          Node::text(fresh(), " by morning.")}),
      {},
      {}});
  const Lines got = stacked();
  // The checks read index 0 and index 4, so five lines are enough and the rest of the report is
  // left open.
  ASSERT_GE(got.size(), 5u) << ::testing::PrintToString(got);
  // Once open, the stack's first row stands in for the missing entry.
  EXPECT_TRUE(got[0].ends_with("the row marked is the letter's take: true")) << got[0];
  // By now the fork has a take chosen for it, which is not equal to the none noted before the
  // stack opened, so the comparison comes out false.
  EXPECT_TRUE(got[4].ends_with("3 presses came round to the take it started on: false")) << got[4];
}

using StackScenarioDeathTest = StackScenario;

// The alias gives the same fixture a suite name ending in DeathTest, which GoogleTest runs ahead
// of the other suites.
TEST_F(StackScenarioDeathTest, AnOrchardWithEveryHiddenTakeNamedStopsTheRun) {
  // In this style the child process starts the test binary again and runs just this test, instead
  // of carrying on from a bare fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window is opened inside the statement, so only the child has one. The shown take is
  // unnamed and the hidden one is called "grey", so no fork qualifies. The text is matched against
  // what the child writes to stderr.
  EXPECT_DEATH(
      {
        open_the_window(quenna::document::Document{
            Node::seq(fresh(), {Node::text(fresh(), "The beds were "),
                                Node::alt(fresh(),
                                          {Node::text(fresh(), "silvered"),
                                           Node::text(fresh(), "grey")},
                                          {std::nullopt, "grey"})}),
            {},
            {}});
        stacked();
      },
      "the orchard holds a fork with an unnamed take it is not showing");
}

}  // namespace
}  // namespace quenna_app::tour::stack
