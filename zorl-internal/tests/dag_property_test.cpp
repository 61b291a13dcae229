// Randomised checks of the walks against brute-force reachability on random graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "zorl-internal/dag.hpp"
#include "zorl-internal/dag/iter.hpp"
#include "zorl-internal/tests/fake_dag.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"

namespace zorl_internal::dag {
namespace {

using testing::FakeDag;
using testing::random_dag;
using testing::random_heads;
using version::VersionVector;

// True when a lies within b. std::includes needs both ranges sorted the same way, which std::set
// guarantees.
bool subset(const std::set<ID>& a, const std::set<ID>& b) {
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

TEST(DagProperty, CausalIterYieldsEveryTargetOpOnceAfterItsPredecessors) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    // The graph, the base and the tip are all drawn from this one generator in turn, so the traced
    // seed reproduces a failure, and adding or reordering draws changes every case.
    std::mt19937_64 rng(seed);
    const FakeDag dag = random_dag(rng, 30, 4);
    const Frontiers base = random_heads(rng, dag, 2);
    Frontiers tip = random_heads(rng, dag, 3);
    // Putting the base's heads into the tip makes the tip's history contain the base's, so the
    // walk only ever moves forward.
    for (ID id : base) tip.push(id);
    const VersionVector from = dag.past_vv(base);
    const VersionVector to = dag.past_vv(tip);

    // The spans the tip has and the base lacks. The set below is built from individual operations
    // instead, so that the two can disagree if either is wrong.
    iter::Target target = from.diff(to).other_only;
    std::set<ID> expected;
    for (ID id : dag.past(tip)) {
      if (!from.includes_id(id)) expected.insert(id);
    }

    DagCausalIter<FakeDag> it(dag, base, target);
    std::vector<ID> order;
    std::set<ID> seen;
    while (auto item = it.next()) {
      ASSERT_LT(item->from, item->end);
      for (std::size_t k = item->from; k < item->end; ++k) {
        const ID id{item->node->peer, item->node->cnt + static_cast<Counter>(k)};
        ASSERT_TRUE(expected.contains(id)) << fmt::format("{} outside the target", id);
        ASSERT_TRUE(seen.insert(id).second) << fmt::format("{} yielded twice", id);
        for (ID pred : dag.preds(id)) {
          // Predecessors already in the base are never yielded, so only those inside the target
          // must have come earlier. Within a slice, the ascending loop has already recorded the
          // previous operation.
          if (expected.contains(pred)) {
            EXPECT_TRUE(seen.contains(pred))
                << fmt::format("{} before its predecessor {}", id, pred);
          }
        }
        order.push_back(id);
      }
      // After each slice the frontier must be that slice's last operation alone, even if
      // concurrent operations were yielded before it.
      EXPECT_EQ(it.frontier(), Frontiers(order.back()));
    }
    // The loop has ruled out strangers and repeats; this catches operations the walk left out.
    EXPECT_EQ(seen, expected);
  }
}

TEST(DagProperty, ShrinkKeepsExactlyTheHeadsNoOtherReaches) {
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    const FakeDag dag = random_dag(rng, 25, 5);
    const Frontiers heads = random_heads(rng, dag, 5);
    std::vector<ID> expected;
    for (ID x : heads) {
      // Without y != x, a head found in its own past would count as reached and be dropped.
      const bool reached = std::any_of(heads.begin(), heads.end(), [&](ID y) {
        return y != x && dag.past(Frontiers(y)).contains(x);
      });
      if (!reached) expected.push_back(x);
    }
    auto shrunk = version::frontiers::shrink_frontiers(heads, dag);
    // The heads are drawn from the graph itself, so the error for an unknown id must not occur.
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(*shrunk, Frontiers(expected)) << fmt::format("{:?} -> {:?}", heads, *shrunk);
  }
}

TEST(DagProperty, CommonAncestorLiesInThePastOfBoth) {
  std::map<std::string_view, int> modes;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    const FakeDag dag = random_dag(rng, 20, 3);
    const Frontiers a = random_heads(rng, dag, 3);
    Frontiers b = random_heads(rng, dag, 3);
    // Applies to 100 of the 300 seeds, helping b hold a, which the forward modes asserted below
    // require.
    if (seed % 3 == 0) {
      for (ID id : a) b.push(id);  // b often contains a
    }
    auto [ancestor, mode] = _find_common_ancestor_new(dag, a, b);
    SCOPED_TRACE(fmt::format("a {:?} b {:?} -> {:?} {}", a, b, ancestor, name(mode)));
    const std::set<ID> past_a = dag.past(a);
    const std::set<ID> past_b = dag.past(b);
    const std::set<ID> past_ancestor = dag.past(ancestor);
    // These two checks ask only for a common ancestor, not the latest one, so a conservative
    // answer passes.
    EXPECT_TRUE(subset(past_ancestor, past_a));
    EXPECT_TRUE(subset(past_ancestor, past_b));
    // The replay's forward modes promise that b holds a and the ancestor is a itself.
    if (mode != AncestorMode::General) {
      EXPECT_TRUE(subset(past_a, past_b));
      // Compares whole pasts rather than heads, so the ancestor may name the same history with
      // different heads.
      EXPECT_EQ(past_ancestor, past_a);
    }
    // The keys are views, not copies, so the text name returns must outlive the map.
    ++modes[name(mode)];
  }
  // The random graphs reach every mode the search produces.
  EXPECT_GT(modes["General"], 0);
  // Looking up a mode that never occurred inserts a zero, which fails here. Fewer seeds or a
  // different generator could therefore break these counts without any change to the search.
  EXPECT_GT(modes["AfterAll"], 0);
  EXPECT_GT(modes["Linear"], 0);
}

}  // namespace
}  // namespace zorl_internal::dag
