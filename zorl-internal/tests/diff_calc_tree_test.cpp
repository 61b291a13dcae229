/*
 * Runs the tree diff calculator over small hand-built histories of two or three peers and compares
 * the items it yields, in order, with short text lines. Each test commits operations, with the
 * causal parents of each commit deciding its lamports and what is concurrent, then asks for the
 * diff between two versions. A version such as {1, 2} holds peer 1's counters 0 and 1, the bound
 * being exclusive. Where one calculator serves several runs, their order matters, since an earlier
 * run can prepare the source of the next.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "zorl-internal/diff_calc/tree.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using delta::tree::TreeDelta;
using delta::tree::TreeInternalDiff;
using kinds_testing::KindsHistory;
using op::content::TreeOp;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::TreeID;

// Items as "kind target by peer:counter@lamport".
std::vector<std::string> describe_tree_diff(const event::InternalDiff& diff) {
  std::vector<std::string> out;
  for (const auto& item : std::get<TreeDelta>(diff.v).diff) {
    // Indexed by the variant's index(), so the names must stay in the order of its alternatives.
    static constexpr const char* kNames[] = {"Create", "UnCreate", "Move", "Delete",
                                             "MoveInDelete"};
    const auto& by = item.last_effective_move_op_id;
    out.push_back(fmt::format("{} {}:{} by {}:{}@{}", kNames[item.action.v.index()],
                              item.target.peer, item.target.counter, by.peer, by.counter,
                              by.lamport));
  }
  return out;
}

class TreeDiffCalculatorTest : public ::testing::Test {
 protected:
  KindsHistory h;
  ContainerIdx tree = h.root("t", ContainerType::Tree);
  // A node's ID is that of the operation creating it, so tests must create a and b with peer 1's
  // counters 0 and 1.
  static constexpr TreeID a{1, 0};
  static constexpr TreeID b{1, 1};
};

TEST_F(TreeDiffCalculatorTest, CheckoutResolvesCyclesAndAnnouncesCreatedNodes) {
  h.commit(
      1, {}, tree,
      {KindsHistory::tree(TreeOp::Kind::Create, a), KindsHistory::tree(TreeOp::Kind::Create, b)});
  // Taken before either move, so both build on the same heads, are concurrent and get lamport 2;
  // the peer then breaks the tie.
  const auto base = h.now();
  h.commit(1, base.frontiers, tree, {KindsHistory::tree(TreeOp::Kind::Move, a, b)});
  h.commit(2, base.frontiers, tree, {KindsHistory::tree(TreeOp::Kind::Move, b, a)});
  TreeDiffCalculator calc;
  auto r = kinds_testing::run_calc(calc, h, tree, h.at({}), h.now());
  // Peer 2's move has the greater (lamport, peer) and would close a cycle: no item.
  EXPECT_EQ(describe_tree_diff(r.diff),
            (std::vector<std::string>{"Create 1:0 by 1:0@0", "Create 1:1 by 1:1@1",
                                      "Move 1:0 by 1:2@2"}));
  EXPECT_EQ(r.mode, DiffCalcMode::Checkout);
  // Each created node announces a map container under the node's own ID; the move adds none.
  EXPECT_EQ(r.announced,
            (std::vector<ContainerID>{ContainerID::new_normal({1, 0}, ContainerType::Map),
                                      ContainerID::new_normal({1, 1}, ContainerType::Map)}));

  // Without peer 1's move, peer 2's takes effect.
  r = kinds_testing::run_calc(calc, h, tree, h.now(), h.at({{1, 2}, {2, 1}}));
  // Taking out 1:2 puts a back where its creation 1:0 placed it, which leaves b free to go under a
  // by 2:0.
  EXPECT_EQ(describe_tree_diff(r.diff),
            (std::vector<std::string>{"Move 1:0 by 1:0@0", "Move 1:1 by 2:0@2"}));
  // Back to nothing: every creation is undone, with no last move.
  r = kinds_testing::run_calc(calc, h, tree, h.at({{1, 2}, {2, 1}}), h.at({}));
  // Operations are undone newest first: b falls back to its creation's place before that creation
  // goes too. The huge peer number is the maximum 64-bit value, printed where no move remains.
  EXPECT_EQ(
      describe_tree_diff(r.diff),
      (std::vector<std::string>{"Move 1:1 by 1:1@1", "UnCreate 1:1 by 18446744073709551615:0@0",
                                "UnCreate 1:0 by 18446744073709551615:0@0"}));
  EXPECT_TRUE(
      describe_tree_diff(kinds_testing::run_calc(calc, h, tree, h.now(), h.now()).diff).empty());
}

TEST_F(TreeDiffCalculatorTest, AConcurrentOpOlderThanTheSourceIsNotMissed) {
  h.commit(1, {}, tree, {KindsHistory::tree(TreeOp::Kind::Create, a)});
  h.commit(1, Frontiers(ID{1, 0}), tree,
           {KindsHistory::tree(TreeOp::Kind::Move, a, std::nullopt, 0x90)});
  h.commit(2, {}, tree, {KindsHistory::tree(TreeOp::Kind::Create, {2, 0})});
  TreeDiffCalculator calc;
  // The result is dropped: this run only brings the calculator to the source version of the next
  // one.
  kinds_testing::run_calc(calc, h, tree, h.at({}), h.at({{1, 2}}));
  // Peer 2's creation has a lamport below the source's newest op: it is replayed in its place.
  const auto r = kinds_testing::run_calc(calc, h, tree, h.at({{1, 2}}), h.now());
  // In (lamport, peer) order 2:0@0 falls between 1:0@0 and 1:1@1, so 1:1 is taken back, 2:0
  // applied and 1:1 applied again. Node a is therefore listed twice.
  EXPECT_EQ(
      describe_tree_diff(r.diff),
      (std::vector<std::string>{"Move 1:0 by 1:0@0", "Create 2:0 by 2:0@0", "Move 1:0 by 1:1@1"}));
}

TEST_F(TreeDiffCalculatorTest, FedOpsAreTheDiffInLinearAndSortedInImportGreaterUpdates) {
  h.commit(1, {}, tree, {KindsHistory::tree(TreeOp::Kind::Create, a)});
  h.commit(2, {}, tree,
           {KindsHistory::tree(TreeOp::Kind::Create, {2, 0}),
            KindsHistory::tree(TreeOp::Kind::Create, {2, 1}, TreeID{2, 0})});
  // Building on 1:0 alone gives these lamports 1 and 2, which interleave with peer 2's 0 and 1.
  h.commit(
      1, h.at({{1, 1}}).frontiers, tree,
      {KindsHistory::tree(TreeOp::Kind::Create, b), KindsHistory::tree(TreeOp::Kind::Delete, b)});
  TreeDiffCalculator calc;
  // From nothing to two heads: everything lies after the source.
  auto r = kinds_testing::run_calc(calc, h, tree, h.at({}), h.now(), /*reusable=*/false);
  EXPECT_EQ(r.mode, DiffCalcMode::ImportGreaterUpdates);
  EXPECT_EQ(
      describe_tree_diff(r.diff),
      (std::vector<std::string>{"Create 1:0 by 1:0@0", "Create 2:0 by 2:0@0", "Create 1:1 by 1:1@1",
                                "Create 2:1 by 2:1@1", "Delete 1:1 by 1:2@2"}));
  EXPECT_TRUE(r.announced.empty());

  // Along one line: in fed order, with no cycle check.
  h.commit(
      1, h.at({{1, 3}}).frontiers, tree,
      {KindsHistory::tree(TreeOp::Kind::Move, a, b), KindsHistory::tree(TreeOp::Kind::Move, b, a)});
  // Peer 2's operations are in neither version, so the range is just 1:3 and 1:4.
  r = kinds_testing::run_calc(calc, h, tree, h.at({{1, 3}}), h.at({{1, 5}}), false);
  EXPECT_EQ(r.mode, DiffCalcMode::Linear);
  EXPECT_EQ(describe_tree_diff(r.diff),
            (std::vector<std::string>{"Move 1:0 by 1:3@3", "Move 1:1 by 1:4@4"}));
}

TEST_F(TreeDiffCalculatorTest, LamportBoundsOfFrontiers) {
  h.commit(1, {}, tree, {KindsHistory::tree(TreeOp::Kind::Create, a)});
  h.commit(2, {}, tree,
           {KindsHistory::tree(TreeOp::Kind::Create, {2, 0}),
            KindsHistory::tree(TreeOp::Kind::Create, {2, 1}),
            KindsHistory::tree(TreeOp::Kind::Create, {2, 2})});
  h.commit(3, Frontiers(ID{2, 2}), tree, {KindsHistory::tree(TreeOp::Kind::Create, {3, 0})});
  constexpr auto kMax = std::numeric_limits<zorl_common::Lamport>::max();
  struct Case {
    Frontiers frontiers;
    zorl_common::Lamport min, max;
  };
  // Bounds cover whole changes: 2:1 has lamport 1 but yields 0 and 2, the ends of peer 2's
  // three-operation change. Several heads give the least minimum and greatest maximum; no heads,
  // or an unknown one, give the full range.
  const std::vector<Case> cases = {
      {{}, 0, kMax},
      {Frontiers(ID{2, 1}), 0, 2},  // the last op's first atom, whatever the head
      {Frontiers{ID{1, 0}, ID{2, 2}}, 0, 2},
      {Frontiers(ID{3, 0}), 3, 3},
      {Frontiers{ID{3, 0}, ID{7, 0}}, 0, kMax},  // a change the store lacks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeDiffCalculator::get_min_lamport_by_frontiers(c.frontiers, h.oplog), c.min);
    EXPECT_EQ(TreeDiffCalculator::get_max_lamport_by_frontiers(c.frontiers, h.oplog), c.max);
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
