/*
 * Checks the tour that moves the caret from fork to fork with key presses, past the last one, and
 * back to the first. The pure helpers, which predict the walk, compare readings and number the
 * forks, are tested on plain values. The scenarios open documents with no, one, two and four forks
 * and compare the report lines. A run gives one line per fork and five more, so a page with two
 * forks gives seven.
 */
#include "app/tour/fork_tour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/input.hpp"
#include "canvas/fixture.hpp"
#include "core/clock.hpp"

namespace quenna_app::tour::fork_tour {
namespace {

using quenna::node::Node;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;
using Walk = std::vector<std::optional<std::size_t>>;

quenna::Ulid fresh() { return quenna::clock::random_ulid(); }

TEST(ForkTour, TheExpectedWalkGoesOneForkOnPerPressAndStaysOnTheLast) {
  struct Case {
    const char* name;
    std::optional<std::size_t> start;
    std::size_t forks;
    Walk walk;
  };
  // The walk holds the start and then one entry per press, with as many presses as forks. Each
  // press adds one up to the last index: from 0 with three forks it goes 0, 1, 2 and stays at 2.
  // Without forks there are no presses and the start comes back as given, even when it is 0.
  const Case cases[] = {
      {"no forks", std::nullopt, 0, {std::nullopt}},
      {"no forks, though the caret reads one", 0, 0, {0}},
      {"from outside every fork", std::nullopt, 3, {std::nullopt, 0, 1, 2}},
      {"from inside the first: the last is reached a press early", 0, 3, {0, 1, 2, 2}},
      {"from inside the last", 2, 3, {2, 2, 2, 2}},
      {"one fork, from outside", std::nullopt, 1, {std::nullopt, 0}},
      {"one fork, from inside", 0, 1, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(expected_walk(c.start, c.forks), c.walk) << c.name;
}

TEST(ForkTour, HeldStillMeansTheSamePositionAndTheSameOffset) {
  struct Case {
    Reading before, after;
    bool still;
  };
  // Both parts have to agree: {1, 30} then {2, 30} keeps the offset but changes fork, so it is not
  // still.
  const Case cases[] = {
      {{std::nullopt, 4}, {std::nullopt, 4}, true},
      {{std::nullopt, 4}, {std::nullopt, 5}, false},
      {{1, 30}, {1, 30}, true},
      {{1, 30}, {1, 31}, false},
      {{1, 30}, {2, 30}, false},
      {{std::nullopt, 30}, {0, 30}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held_still(c.before, c.after), c.still)
        << numbered(c.before.position) << "@" << c.before.offset << " then "
        << numbered(c.after.position) << "@" << c.after.offset;
  }
}

TEST(ForkTour, TheForkListKeepsEachForkAtItsFirstSpan) {
  const quenna::Ulid a = fresh(), b = fresh(), c = fresh();
  // A fork split by one nested in it shows a span on either side of the nested one.
  std::vector<quenna_canvas::spans::VariantSpan> spans(5);
  const quenna::Ulid order[] = {a, b, c, b, a};
  // Just the fork id is set, as the list is built from ids in order of appearance; a, b, c, b, a
  // becomes a, b, c.
  for (std::size_t i = 0; i < spans.size(); ++i) spans[i].alt = order[i];
  const std::vector<quenna::Ulid> forks = forks_of(spans);
  EXPECT_EQ(forks, (std::vector<quenna::Ulid>{a, b, c}));
  EXPECT_EQ(position_in(forks, c), std::optional<std::size_t>(2));
  EXPECT_EQ(position_in(forks, fresh()), std::nullopt);
  EXPECT_EQ(position_in(forks, std::nullopt), std::nullopt);
  EXPECT_EQ(numbered(std::nullopt), "none");
  // Positions count from zero and reports from one.
  EXPECT_EQ(numbered(0), "1");
}

class ForkTourScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  Lines walk() {
    return lines([](Scene s) {
      return fork_tour(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async);
    });
  }
  const quenna_canvas::spans::Rendered& page() {
    return *input::canvas_of(opened->shell, app->to_async()).read(*app).rendered;
  }
  // In characters, which lets it be compared with starts after those are converted from bytes.
  std::size_t caret() {
    return input::canvas_of(opened->shell, app->to_async()).read(*app).session.cursor_offset();
  }
};

TEST_F(ForkTourScenario, TheOrchardIsWalkedForkByForkAndBackWithItsTextUntouched) {
  open_the_window();
  // A copy, since page() returns a reference and the tour runs before the text is compared.
  const std::string before = page().text;
  // Where each fork begins, in characters, in page order.
  std::vector<std::size_t> starts;
  std::vector<quenna::Ulid> seen;
  for (const auto& span : page().spans) {
    // Later spans of a fork already seen are skipped, the rule the fork list follows too.
    if (std::ranges::find(seen, span.alt) != seen.end()) continue;
    seen.push_back(span.alt);
    starts.push_back(page().char_from_byte(span.start));
  }
  ASSERT_EQ(starts.size(), 4u) << "the orchard's forks, the nested one among them";

  Lines want{"drive: caret  at the document's start, in fork none of 4"};
  // The caret starts outside the forks, so each press is expected to reach a new one.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    want.push_back("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   the caret is in fork " +
                   std::to_string(i + 1) + " of 4 at char " + std::to_string(starts[i]));
  }
  want.push_back("drive: tour   every press took the caret one fork on, to the last of them: true");
  want.push_back(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   past the last fork the caret held still: true "
      "\xC2\xB7 the text is unchanged: true");
  want.push_back("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   the walk back reached fork 1 of 4 "
                 "at char " +
                 std::to_string(starts[0]));
  want.push_back(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   before the first fork the caret held still: "
      "true");
  EXPECT_EQ(walk(), want);
  EXPECT_EQ(page().text, before);
  // The last press back finds no earlier fork, so the caret rests where the first one begins.
  EXPECT_EQ(caret(), starts[0]);
}

// With nothing to walk to, the claim about every press holds for no presses at all, and the walk
// back still reports char 0.
TEST_F(ForkTourScenario, APageWithoutForksPressesOnlyPastTheEnds) {
  open_the_window(quenna_canvas::fixture::plain("The frost came overnight."));
  EXPECT_EQ(walk(),
            (Lines{"drive: caret  at the document's start, in fork none of 0",
                   "drive: tour   every press took the caret one fork on, to the last of them: true",
                   "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   past the last fork the caret held "
                   "still: true \xC2\xB7 the text is unchanged: true",
                   "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   the walk back reached fork none of "
                   "0 at char 0",
                   "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   before the first fork the caret "
                   "held still: true"}));
}

TEST_F(ForkTourScenario, TextThatOpensInAForkReachesTheLastForkAPressEarly) {
  const quenna::Ulid first = fresh(), second = fresh();
  // The first fork is the first child, so the document's start already lies inside it. The
  // expected walk is 0, 1, 1: the second press has nowhere to go, and its line equals the one
  // before, offset included.
  quenna::document::Document doc{
      Node::seq(fresh(), {Node::alt(first, {Node::text(fresh(), "Frost"),
                                            Node::text(fresh(), "Rime")}),
                          Node::text(fresh(), " came, and the beds were "),
                          Node::alt(second, {Node::text(fresh(), "silvered"),
                                             Node::text(fresh(), "grey")}),
                          Node::text(fresh(), " by morning.")}),
      {},
      {}};
  open_the_window(std::move(doc));
  const Lines got = walk();
  ASSERT_EQ(got.size(), 7u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "drive: caret  at the document's start, in fork 1 of 2");
  EXPECT_TRUE(got[1].starts_with(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   the caret is in fork 2 of 2 at char "))
      << got[1];
  EXPECT_EQ(got[2], got[1]) << "the second press stays on the last fork";
  EXPECT_EQ(got[3],
            "drive: tour   every press took the caret one fork on, to the last of them: true");
  EXPECT_TRUE(got[5].starts_with(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x91   the walk back reached fork 1 of 2"))
      << got[5];
}

TEST_F(ForkTourScenario, OneForkMakesOnePressForwardAndNoneBack) {
  open_the_window(quenna_canvas::fixture::paragraph_variant());
  const Lines got = walk();
  ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "drive: caret  at the document's start, in fork none of 1");
  EXPECT_TRUE(got[1].starts_with(
      "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x93   the caret is in fork 1 of 1 at char "))
      << got[1];
  EXPECT_TRUE(got[2].ends_with(": true")) << got[2];
  EXPECT_TRUE(got[3].ends_with("held still: true \xC2\xB7 the text is unchanged: true")) << got[3];
  // The two lines differ in wording up to the word fork, and from there must name the same fork
  // and char, since no press back was needed.
  EXPECT_EQ(got[4].substr(got[4].find("fork")), got[1].substr(got[1].find("fork")));
  EXPECT_TRUE(got[5].ends_with("held still: true")) << got[5];
}

}  // namespace
}  // namespace quenna_app::tour::fork_tour
