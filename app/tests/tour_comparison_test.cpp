/*
 * Checks the comparison of a fork's takes beside the page, from its small lookups to a full
 * scripted run. The plain tests build spans by hand and ask for positions, forks and caret
 * offsets. The scenario runs `comparison` in an opened window; `masked` takes the pixel widths out
 * of the printed lines, so the wording is compared exactly and the widths only with each other.
 * The death tests open documents that lack a fork the run needs, and expect it to stop with a
 * message.
 */
#include "app/tour/comparison.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/input.hpp"
#include "core/clock.hpp"

namespace quenna_app::tour::comparison {
namespace {

using quenna::node::Node;
using quenna_app::testing::Scene;
using quenna_canvas::spans::VariantSpan;
using Lines = std::vector<std::string>;

// Random, so two calls give different ids: a `fresh()` written inside an expectation stands for an
// id that is nowhere in the data.
quenna::Ulid fresh() { return quenna::clock::random_ulid(); }

// Fills in only the fork's id, the start byte and the take ids; the other fields keep their
// defaults. Spans made with the same `fork` count as pieces of one fork even though their take ids
// differ.
VariantSpan span_of(const quenna::Ulid& fork, std::size_t takes, std::size_t start = 0) {
  VariantSpan span;
  span.alt = fork;
  span.start = start;
  for (std::size_t i = 0; i < takes; ++i) span.takes.push_back(fresh());
  return span;
}

TEST(Comparison, ThePositionIsTheComparedTakesPlaceBesideTheShownOne) {
  const quenna::Ulid fork = fresh(), x = fresh(), y = fresh();
  const std::vector<quenna::Ulid> beside{x, y};
  struct Case {
    Compared compared;
    std::vector<quenna::Ulid> beside;
    std::size_t position;
  };
  // Positions count from 1, and 0 means no place: the compared take is not in the list, the list
  // is empty, or nothing is being compared.
  const Case cases[] = {
      {std::pair{fork, x}, beside, 1},
      {std::pair{fork, y}, beside, 2},
      {std::pair{fork, fresh()}, beside, 0},
      {std::pair{fork, x}, {}, 0},
      {std::nullopt, beside, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(position(c.compared, c.beside), c.position);
}

TEST(Comparison, ForksCAndDAreFoundByTheirOwnWalks) {
  const quenna::Ulid first = fresh(), b = fresh(), a = fresh(), last = fresh();
  // The orchard's shape: a fork of two, B split around the nested A, then a fork of three.
  const std::vector<VariantSpan> spans{span_of(first, 2), span_of(b, 2), span_of(a, 2),
                                       span_of(b, 2), span_of(last, 3)};
  // C is the last fork on the page that is neither A nor B, not the next one after B.
  ASSERT_NE(third_fork(spans, a, b), nullptr);
  // The search has to pass over both pieces of B and the A between them. `first` also is neither A
  // nor B, so a walk from the front of the page would return it and fail here.
  EXPECT_EQ(third_fork(spans, a, b)->alt, last);
  // With only the pieces of B and A left there is no third fork, and the answer is null; callers
  // have to test for it.
  EXPECT_EQ(third_fork(std::vector<VariantSpan>{spans[1], spans[2], spans[3]}, a, b), nullptr);
  // D is the first span of exactly two takes, whichever fork it is.
  ASSERT_NE(fork_of_two(spans), nullptr);
  EXPECT_EQ(fork_of_two(spans)->alt, first);
  EXPECT_EQ(fork_of_two(std::vector<VariantSpan>{spans[4]}), nullptr);
  // An id that no span carries counts as zero takes and is not an error.
  EXPECT_EQ(take_count(spans, last), 3u);
  EXPECT_EQ(take_count(spans, fresh()), 0u);
}

TEST(Comparison, TheCaretGoesOneCharacterPastTheSpansStartInCharacters) {
  quenna_canvas::spans::Rendered page;
  page.text = "Caf\xC3\xA9 \xE2\x80\x94 frost";  // "Café — frost": the span starts at byte 10
  page.index();
  // Seven characters take up the ten bytes before the span: four letters, a space, the dash and a
  // space, with the é worth two bytes and the dash three. One further in gives 8. At byte 0 the
  // result is 1, so the caret lands inside the span and not on its edge.
  EXPECT_EQ(one_into(page, span_of(fresh(), 2, 10)), 8u);
  EXPECT_EQ(one_into(page, span_of(fresh(), 2, 0)), 1u);
}

// The line with each width in pixels masked, the widths kept in order.
std::string masked(const std::string& line, std::vector<int>& widths) {
  // Group 1 is the number before "px", and group 4 the total after "of", which has no unit of its
  // own. For example "700px wide of 1200" becomes "<w>px wide of <w>" and adds 700, then 1200, to
  // `widths`.
  static const std::regex width("([0-9]+)px( wide)?( of )?([0-9]+)?");
  std::string out;
  auto from = line.cbegin();
  // `from` marks the end of the last match, so the text between two widths is copied unchanged. A
  // line without a width comes back as it was.
  for (std::sregex_iterator it(line.begin(), line.end(), width), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(from, m[0].first);
    widths.push_back(std::stoi(m[1]));
    out += "<w>px" + m[2].str();
    if (m[4].matched) {
      widths.push_back(std::stoi(m[4]));
      out += " of <w>";
    }
    from = m[0].second;
  }
  out.append(from, line.cend());
  return out;
}

class ComparisonScenario : public quenna_app::testing::ScenarioHarness {
 protected:
  Lines compare() {
    return lines([](Scene s) {
      return comparison(s.pace, input::canvas_of(s.shell, s.async), s.window, s.async,
                        s.screenshot);
    });
  }
  const quenna_canvas::document::DocumentView& view() {
    return input::canvas_of(opened->shell, app->to_async()).read(*app);
  }
};

TEST_F(ComparisonScenario, OnTheOrchardEveryCheckHoldsAndTheTextIsLeftAsItWas) {
  open_the_window();
  // A copy, because the run changes the live page that `view` refers to before it puts the text
  // back.
  const std::string before = view().rendered->text;
  const Lines got = compare();
  std::vector<int> widths;
  Lines seen;
  // The same vector is passed for each line, so the widths of the whole run end up in one list in
  // printed order. The indexes below rely on that order.
  for (const std::string& line : got) seen.push_back(masked(line, widths));
  const std::string rightward = "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92";
  const std::string cycled = "    it stands at take ";
  const std::string kept =
      ", which is where the key should leave it: true \xC2\xB7 the anchor held: true \xC2\xB7 the "
      "letter is byte-identical: true";
  EXPECT_EQ(
      seen,
      (Lines{
          "drive: \xE2\x87\xA7\xE2\x8C\x98\\    the comparison is of the fork at the caret: true "
          "\xC2\xB7 it cycles 1 of the fork's 2 takes \xC2\xB7 the letter is <w>px wide of <w> "
          "\xC2\xB7 the comparison <w>px",
          "drive: \xE2\x87\xA7\xE2\x8C\x98\\    a second press closed it: true \xC2\xB7 no second "
          "column is drawn: true \xC2\xB7 the write surface is back at <w>px of <w> \xC2\xB7 the "
          "document is byte-identical: true",
          "drive: \xE2\x87\xA7\xE2\x8C\x98\\    a third press opened it again, on the fork it "
          "opened on first: true",
          "drive: caret  out of the nested fork into the one around it: true \xC2\xB7 it cycles 1 "
          "of that fork's 2 takes",
          "drive: caret  on into a third fork: true \xC2\xB7 at that fork's first unshown take: "
          "true",
          "drive: " + rightward + cycled + "2 of the 2 it cycles" + kept,
          "drive: " + rightward + cycled + "1 of the 2 it cycles" + kept,
          "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x90" + cycled + "2 of the 2 it cycles" + kept,
          "drive: " + rightward +
              "    a fork of 2 takes gives the pair 1 to cycle: true \xC2\xB7 the comparison did "
              "not move: true \xC2\xB7 the letter is unchanged: true",
          "drive: caret  prose left the comparison where it stood: true",
          "drive: esc    it left the comparison standing: true \xC2\xB7 the write surface is "
          "still <w>px of <w>",
          "drive: \xE2\x87\xA7\xE2\x8C\x98\\    the comparison is away: true \xC2\xB7 the write "
          "surface is back at <w>px \xC2\xB7 the document is byte-identical: true",
          "drive: \xE2\x8C\x98\xE2\x86\xA9     the letter took the take it was reading: true "
          "\xC2\xB7 the comparison is away: true \xC2\xB7 the write surface is back at <w>px "
          "\xC2\xB7 the caret did not move: true",
          "drive: \xE2\x8C\x98Z     one press put the letter back on the take it had: true "
          "\xC2\xB7 and did not reopen the comparison: true",
          "drive: \xE2\x87\xA7\xE2\x8C\x98\\    in prose nothing opened: true \xC2\xB7 the caret "
          "held still: true \xC2\xB7 the text is unchanged: true",
      }));
  // now, opening, comparison; back, opening; still, opening; back; back.
  ASSERT_EQ(widths.size(), 9u) << ::testing::PrintToString(got);
  // The total in the first line is the yardstick for the later widths, so no pixel count is
  // written into the test. The surface must be narrower than this while a comparison stands, and
  // equal to it again after each way of closing one.
  const int opening = widths[1];
  EXPECT_LT(widths[0], opening) << "the letter narrows beside a comparison";
  EXPECT_GT(widths[2], 0);
  EXPECT_EQ(widths[3], opening);
  EXPECT_EQ(widths[4], opening);
  EXPECT_EQ(widths[5], widths[0]) << "escape left the second column drawn";
  EXPECT_EQ(widths[6], opening);
  EXPECT_EQ(widths[7], opening);
  EXPECT_EQ(widths[8], opening);
  // The run cycles through takes and accepts one on the way, so equal text here means that those
  // changes were undone as well.
  EXPECT_EQ(view().rendered->text, before);
  EXPECT_FALSE(view().comparison.has_value());
}

using ComparisonScenarioDeathTest = ComparisonScenario;

// "give or take" in a fork A nested in B, which holds "Each one ended"; then `after`.
quenna::document::Document nested(std::size_t takes, std::vector<Node> after) {
  // The first take of A carries the phrase, and fillers bring it up to `takes`. B is filled up in
  // the same way below, so both forks have the same number of takes.
  std::vector<Node> a_takes{Node::text(fresh(), "a week, give or take")};
  for (std::size_t i = 1; i < takes; ++i) {
    a_takes.push_back(Node::text(fresh(), "take " + std::to_string(i)));
  }
  // A sits inside B's first take, so B's text runs on both sides of A.
  std::vector<Node> b_takes{Node::seq(fresh(), {Node::text(fresh(), "Each one ended in "),
                                                Node::alt(fresh(), std::move(a_takes)),
                                                Node::text(fresh(), ".")})};
  for (std::size_t i = 1; i < takes; ++i) {
    b_takes.push_back(Node::text(fresh(), "other " + std::to_string(i)));
  }
  std::vector<Node> children{Node::text(fresh(), "The hives. "),
                             Node::alt(fresh(), std::move(b_takes))};
  for (Node& node : after) children.push_back(std::move(node));
  return {Node::seq(fresh(), std::move(children)), {}, {}};
}

TEST_F(ComparisonScenarioDeathTest, AnOrchardWithoutTheForksItWalksStopsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Just A and B, with two takes each: the run gets out of the nested fork and then finds no third
  // one to enter.
  EXPECT_DEATH(
      {
        open_the_window(nested(2, {}));
        compare();
      },
      "the orchard holds more forks than the tour has been in");
  // Here a third fork exists, so the run gets past the first stop. A and B are given three takes
  // as well, because with two either of them would do as the fork of two that is looked for next.
  EXPECT_DEATH(
      {
        std::vector<Node> after;
        after.push_back(Node::text(fresh(), " Then "));
        after.push_back(Node::alt(fresh(), {Node::text(fresh(), "rain"),
                                            Node::text(fresh(), "sleet"),
                                            Node::text(fresh(), "snow")}));
        open_the_window(nested(3, std::move(after)));
        compare();
      },
      "the orchard holds a fork of 2");
}

}  // namespace
}  // namespace quenna_app::tour::comparison
