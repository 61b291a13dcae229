/*
 * Builds a small history of counter increments by two peers and checks the difference calculated
 * between pairs of its versions. One calculator serves all the pairs, with the reusable flag on
 * and off, so state left over from an earlier run would show as a wrong sum.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zorl-internal/diff_calc/counter.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using kinds_testing::KindsHistory;
using zorl_common::ContainerType;

TEST(CounterDiffCalculator, SumsTheIncrementsOneVersionHasBeyondTheOther) {
  KindsHistory h;
  const auto counter = h.root("c", ContainerType::Counter);
  h.commit(1, {}, counter, {KindsHistory::increment(1), KindsHistory::increment(2)});
  h.commit(2, {}, counter, {KindsHistory::increment(10)});  // concurrent with peer 1
  // Becomes op 2 of peer 1, so only versions with {1, 3} hold it. The whole history sums to 1 + 2
  // + 10 - 0.5 = 12.5.
  h.commit_on_top(1, counter, {KindsHistory::increment(-0.5)});
  struct Case {
    // Ends are exclusive: {1, 2} holds peer 1's ops 0 and 1.
    VersionVector from, to;
    double expected;
  };
  const std::vector<Case> cases = {
      {{}, {{1, 2}, {2, 1}}, 13},               // concurrent increments both count
      {{{1, 3}, {2, 1}}, {{1, 1}}, -11.5},      // going back negates what lies between
      {{{1, 1}}, {{2, 1}}, 9},                  // one peer's out, the other's in
      {{{1, 3}, {2, 1}}, {{1, 3}, {2, 1}}, 0},  // to itself
  };
  CounterDiffCalculator calc;
  for (const Case& c : cases) {
    for (const bool reusable : {true, false}) {
      const auto result =
          kinds_testing::run_calc(calc, h, counter, h.at(c.from), h.at(c.to), reusable);
      ASSERT_NE(result.diff.as_counter(), nullptr);
      EXPECT_DOUBLE_EQ(*result.diff.as_counter(), c.expected)
          << fmt::format("{:?} -> {:?}", c.from, c.to);
      // Linear is expected even for backward and concurrent pairs.
      EXPECT_EQ(result.mode, DiffCalcMode::Linear);
    }
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
