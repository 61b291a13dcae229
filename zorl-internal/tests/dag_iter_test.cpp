/*
 * Checks the order in which DagCausalIter yields the slices of a target, and the frontier it ends
 * on, over small graphs built by hand. FakeDag's add returns the id of the new node's last
 * operation, which later nodes name as a dependency. The walk helper flattens the slices into one
 * string, so a single comparison covers both their order and their bounds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorl-internal/dag/iter.hpp"
#include "zorl-internal/tests/fake_dag.hpp"

namespace zorl_internal::dag::iter {
namespace {

using testing::FakeDag;

// The walk as "peer:from..end" per slice, absolute counters.
std::string walk(const FakeDag& dag, const Frontiers& from, const Target& target,
                 Frontiers* frontier = nullptr) {
  DagCausalIter<FakeDag> it(dag, from, target);
  std::string out;
  while (auto item = it.next()) {
    if (!out.empty()) out += ' ';
    // The item's bounds are offsets into its node: a node starting at counter 2 with offsets 0..2
    // prints as 2..4.
    out += fmt::format("{}:{}..{}", item->node->peer, item->node->cnt + item->from,
                       item->node->cnt + item->end);
  }
  // Read only after the loop has drained the iterator, so callers get the final frontier.
  if (frontier != nullptr) *frontier = it.frontier();
  return out;
}

TEST(DagCausalIter, EmptyTargetKeepsTheBase) {
  FakeDag dag;
  const ID x = dag.add(1, 3);
  Frontiers frontier;
  EXPECT_EQ(walk(dag, Frontiers(x), {}, &frontier), "");
  EXPECT_EQ(frontier, Frontiers(x));
  // Spans are half-open, so 2..2 names a peer but no operations.
  EXPECT_EQ(walk(dag, Frontiers(x), {{1, CounterSpan{2, 2}}}, &frontier), "");
}

TEST(DagCausalIter, OnePeerInCounterOrder) {
  FakeDag dag;
  const ID a = dag.add(1, 2);
  const ID other = dag.add(2, 1);
  const ID b = dag.add(1, 3, Frontiers(other));  // does not name a
  dag.add(1, 1, Frontiers(b));
  (void)a;
  Frontiers frontier;
  // The second node depends only on peer 2, yet 1:0..2 must precede it, because a peer's own
  // operations are ordered even when no dependency says so.
  EXPECT_EQ(walk(dag, Frontiers(other), {{1, CounterSpan{0, 6}}}, &frontier),
            "1:0..2 1:2..5 1:5..6");
  EXPECT_EQ(frontier, Frontiers(ID{1, 5}));
  // Runs that start and end inside nodes give partial slices.
  EXPECT_EQ(walk(dag, Frontiers(other), {{1, CounterSpan{1, 4}}}, &frontier), "1:1..2 1:2..4");
  EXPECT_EQ(frontier, Frontiers(ID{1, 3}));
}

TEST(DagCausalIter, DependenciesFirstThenOwnPeerThenAscendingPeers) {
  FakeDag dag;
  const ID c = dag.add(3, 1);
  dag.add(2, 1, Frontiers(c));  // B
  dag.add(1, 1, Frontiers(c));  // A
  // Peer 3 leads despite its larger number, since both others depend on it. Peer 1 then precedes
  // peer 2 although it was added later.
  EXPECT_EQ(walk(dag, {}, {{1, {0, 1}}, {2, {0, 1}}, {3, {0, 1}}}), "3:0..1 1:0..1 2:0..1");

  // After X on peer 1, its successor Y on peer 1 comes before Z on peer 2.
  FakeDag fork;
  const ID x = fork.add(1, 1);
  fork.add(2, 1, Frontiers(x));  // Z
  fork.add(1, 1, Frontiers(x));  // Y
  EXPECT_EQ(walk(fork, {}, {{1, {0, 2}}, {2, {0, 1}}}), "1:0..1 1:1..2 2:0..1");
}

TEST(DagCausalIter, DependencyOutsideTheTargetIsReadyAtOnce) {
  FakeDag dag;
  const ID base = dag.add(1, 2);
  dag.add(2, 2, Frontiers(base));
  const ID later = dag.add(1, 1, Frontiers(ID{2, 1}));
  Frontiers frontier;
  // The base is outside the target, so 2:0..2 does not wait for it; 1:2 does wait, for 2:1.
  EXPECT_EQ(walk(dag, Frontiers(base), {{2, {0, 2}}, {1, {2, 3}}}, &frontier), "2:0..2 1:2..3");
  EXPECT_EQ(frontier, Frontiers(later));
}

}  // namespace
}  // namespace zorl_internal::dag::iter
