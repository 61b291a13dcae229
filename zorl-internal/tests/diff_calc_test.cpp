/*
 * Tests the calculator that works across containers: it takes two versions of an op log and
 * returns one diff per changed container plus the mode of the replay. The fixture builds histories
 * by hand, since commit() numbers the ops, works out dependencies and lamports and inserts the
 * change into the log. calc() then turns both version vectors into frontiers and runs the
 * calculation. The tests check which containers appear and in what order, how the retain mode
 * changes the work, and which per-container calculators were created.
 */
#include "zorl-internal/diff_calc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::list::list_op::InnerListOp;
using op::content::InnerContent;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::InternalString;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

class DiffCalculatorTest : public ::testing::Test {
 protected:
  ContainerIdx root(const char* name, ContainerType type) {
    return arena.register_container(ContainerID::new_root(InternalString(name), type));
  }

  static InnerContent map_set(const char* key, ZorlValue value) {
    return {op::content::MapSet{InternalString(key), std::move(value)}};
  }
  static InnerContent increment(double by) {
    return {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{by}}};
  }
  // The string is stored in the arena and the op refers to it by slice. Its length is given in
  // Unicode characters, not bytes.
  InnerContent type_text(std::uint32_t pos, const std::string& s) const {
    const auto a = arena.alloc_str_with_slice(s);
    return {InnerListOp{
        InnerListOp::InsertText{a.slice, a.unicode_start, a.unicode_end - a.unicode_start, pos}}};
  }

  // One change of `peer` after `deps` and its own last op, with `ops` on `on`.
  void commit(PeerID peer, Frontiers deps, ContainerIdx on, std::vector<InnerContent> ops) {
    // The next free counter of the peer, 0 if it has no ops yet.
    const Counter start = log.dag().vv().get(peer).value_or(0);
    // A change must come after the peer's own earlier ops. Its last op is added only when deps do
    // not already cover it, so that the frontiers hold no redundant entry. The dereference
    // requires deps that the log knows.
    if (start > 0 && !log.dag().frontiers_to_vv(deps)->includes_id(ID{peer, start - 1})) {
      deps.push(ID{peer, start - 1});
    }
    change::Change c;
    c.id = ID{peer, start};
    // Has to be computed before deps are moved into the change on the next line.
    c.lamport = *log.dag().get_change_lamport_from_deps(deps);
    c.deps = std::move(deps);
    Counter counter = start;
    for (InnerContent& content : ops) {
      op::Op op{counter, on, std::move(content)};
      // The length must be read before the op is moved away. Typing "abc" at counter 0 takes three
      // counters, so the next op starts at 3.
      counter += static_cast<Counter>(op.atom_len());
      c.ops.push_unmerged(std::move(op));
    }
    log.insert_new_change(std::move(c), false);
  }
  void commit_on_top(PeerID peer, ContainerIdx on, std::vector<InnerContent> ops) {
    commit(peer, log.dag().frontiers(), on, std::move(ops));
  }

  // Both versions must lie within the log, since their frontiers are looked up there. A null
  // filter leaves all containers in.
  std::pair<std::vector<event::InternalContainerDiff>, DiffCalcMode> calc(
      DiffCalculator& calculator, const VersionVector& from, const VersionVector& to,
      const DiffCalculator::Filter* filter = nullptr) {
    return calculator.calc_diff_internal(log, from, log.dag().vv_to_frontiers(from), to,
                                         log.dag().vv_to_frontiers(to), filter);
  }

  std::vector<ContainerIdx> indexes(const std::vector<event::InternalContainerDiff>& diffs) {
    std::vector<ContainerIdx> out;
    for (const auto& d : diffs) out.push_back(d.idx);
    return out;
  }

  // The arena and the interval are declared before the log because its initialiser uses them. The
  // helpers register containers and text in this same arena.
  arena::SharedArena arena;
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  OpLog log{arena, interval};
};

TEST_F(DiffCalculatorTest, EqualVersionsGiveNothingAndTouchNoCalculator) {
  const ContainerIdx m = root("m", ContainerType::Map);
  commit_on_top(1, m, {map_set("k", 1.0)});
  DiffCalculator calculator(RetainMode::Once);
  // The log has an op, so the empty result comes from the equal versions and not from an empty
  // history.
  auto [diffs, mode] = calc(calculator, log.dag().vv(), log.dag().vv());
  EXPECT_TRUE(diffs.empty());
  EXPECT_EQ(mode, DiffCalcMode::Linear);
  EXPECT_TRUE(calculator.calculators().empty());
}

TEST_F(DiffCalculatorTest, UsedOnceCalculatorStops) {
  const ContainerIdx m = root("m", ContainerType::Map);
  commit_on_top(1, m, {map_set("k", 1.0)});
  // Constructed already in the used state, so the very first calculation stops.
  DiffCalculator calculator(RetainMode::OnceUsed);
  EXPECT_DEATH(calc(calculator, VersionVector(), log.dag().vv()),
               "DiffCalculator with retain_mode Once can only be used once");
}

TEST_F(DiffCalculatorTest, ReusableRunsCalculatorsInCheckoutButReturnsTheReplaysMode) {
  const ContainerIdx text = root("t", ContainerType::Text);
  commit_on_top(1, text, {type_text(0, "abc")});
  commit_on_top(1, text, {type_text(3, "d")});
  // Covers counters 0 to 2, the "abc", which leaves only the "d" to replay. The target is straight
  // ahead of it, hence the Linear mode in both cases.
  const VersionVector start{{1, 3}};

  struct Case {
    RetainMode retain;
    DiffCalcMode text_mode;  // what the text calculator reports
  };
  for (const Case& c : {Case{RetainMode::Once, DiffCalcMode::Linear},
                        Case{RetainMode::Reusable, DiffCalcMode::Checkout}}) {
    DiffCalculator calculator(c.retain);
    auto [diffs, mode] = calc(calculator, start, log.dag().vv());
    EXPECT_EQ(mode, DiffCalcMode::Linear);
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0].idx, text);
    // The container's mode and the calculator's mode are separate enums compared by number, so
    // this check relies on their numbering to agree.
    EXPECT_EQ(static_cast<int>(diffs[0].diff_mode), static_cast<int>(c.text_mode));
    const auto& entry = calculator.calculators().at(text);
    const auto* rich = std::get_if<RichtextDiffCalculator>(&entry.calc.v);
    ASSERT_NE(rich, nullptr);
    // A one-off text calculator builds the delta directly, while a reusable one keeps a tracker
    // for later checkouts.
    EXPECT_EQ(rich->is_direct(), c.retain == RetainMode::Once);
  }
}

TEST_F(DiffCalculatorTest, FilterAdmitsOneContainer) {
  const ContainerIdx a = root("a", ContainerType::Map);
  const ContainerIdx b = root("b", ContainerType::Map);
  commit_on_top(1, a, {map_set("k", 1.0)});
  commit_on_top(1, b, {map_set("k", 2.0)});
  DiffCalculator calculator(RetainMode::Reusable);
  // Passed by pointer, so it has to outlive the call.
  const DiffCalculator::Filter only_b = [&](ContainerIdx idx) { return idx == b; };
  auto [diffs, mode] = calc(calculator, VersionVector(), log.dag().vv(), &only_b);
  EXPECT_EQ(indexes(diffs), std::vector<ContainerIdx>{b});
  // The filter takes effect before a calculator is made: container a has a write in the range but
  // gets no entry at all.
  EXPECT_EQ(calculator.calculators().size(), 1u);
  EXPECT_TRUE(calculator.calculators().contains(b));
}

TEST_F(DiffCalculatorTest, CheckoutToAConcurrentVersionReplaysFromTheAncestor) {
  const ContainerIdx shared = root("shared", ContainerType::Map);
  const ContainerIdx a = root("a", ContainerType::Map);
  const ContainerIdx b = root("b", ContainerType::Map);
  commit_on_top(1, shared, {map_set("k", 1.0)});
  const Frontiers base = log.dag().frontiers();
  commit(1, base, a, {map_set("k", 1.0)});
  // Taken before peer 2 commits, so it holds both ops of peer 1 and nothing else.
  const VersionVector source = log.dag().vv();
  commit(2, base, b, {map_set("k", 2.0)});
  // Shares only the first op of peer 1 with the source. Each version has an op the other lacks, so
  // moving between them means undoing the write to a and replaying the one to b.
  const VersionVector target{{1, 1}, {2, 1}};

  DiffCalculator calculator(RetainMode::Reusable);
  auto [diffs, mode] = calc(calculator, source, target);
  EXPECT_EQ(mode, DiffCalcMode::Checkout);
  // `a` loses its write, `b` gains one; the shared container is not touched.
  std::vector<ContainerIdx> got = indexes(diffs);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<ContainerIdx>{a, b}));
  // The write to the shared container lies in the common ancestor, so the replay never reaches it.
  EXPECT_FALSE(calculator.calculators().contains(shared));
}

TEST_F(DiffCalculatorTest, ChildContainersComeAfterTheirParentsAndAreReattached) {
  const ContainerIdx parent = root("m", ContainerType::Map);
  // Peer 1 creates a child with ops of its own and announces an empty one.
  const ContainerID child = ContainerID::new_normal(ID{1, 0}, ContainerType::Map);
  const ContainerID empty_child = ContainerID::new_normal(ID{1, 1}, ContainerType::Counter);
  // A child's ID is that of the op that creates it, so the order of the two sets matters: "child"
  // is counter 0 and "empty" is counter 1.
  commit_on_top(1, parent, {map_set("child", child), map_set("empty", empty_child)});
  // The arena must already know the child here, or the dereference would have no value to read.
  const ContainerIdx child_idx = *arena.id_to_idx(child);
  commit_on_top(1, child_idx, {map_set("x", 1.0)});
  // A container no op creates: the arena never learns its depth.
  const ContainerIdx orphan =
      arena.register_container(ContainerID::new_normal(ID{9, 0}, ContainerType::Map));
  commit_on_top(2, orphan, {map_set("y", 2.0)});

  // A kept calculator compares through the history cache, which announces container values
  // (a one-off linear replay leaves the new children to the state).
  DiffCalculator calculator(RetainMode::Reusable);
  auto [diffs, mode] = calc(calculator, VersionVector(), log.dag().vv());
  ASSERT_EQ(diffs.size(), 4u);
  const ContainerIdx empty_idx = *arena.id_to_idx(empty_child);
  // Parents come before their children, because a child is only marked as brought back once its
  // parent's diff has announced it. The container of unknown depth precedes them all.
  EXPECT_EQ(indexes(diffs), (std::vector<ContainerIdx>{orphan, parent, child_idx, empty_idx}));
  EXPECT_FALSE(diffs[0].bring_back);  // unknown depth: computed first, never announced
  EXPECT_FALSE(diffs[1].bring_back);
  EXPECT_TRUE(diffs[2].bring_back);
  EXPECT_TRUE(std::holds_alternative<event::InternalDiff>(diffs[2].diff.v));
  // Announced without ops of its own: no diff, reattached, checkout.
  EXPECT_TRUE(diffs[3].bring_back);
  EXPECT_TRUE(diffs[3].diff.is_none());
  EXPECT_EQ(diffs[3].diff_mode, event::DiffApplyMode::Checkout);
}

TEST_F(DiffCalculatorTest, CounterChangeBelowEpsilonIsDropped) {
  struct Case {
    double by;
    bool kept;
  };
  // Double precision has an epsilon of about 2.2e-16. The first two steps lie below it in size,
  // one in each direction, and the third lies above it.
  for (const Case& c : {Case{1e-17, false}, Case{-1e-17, false}, Case{1e-15, true}}) {
    const ContainerIdx counter =
        root(c.kept ? "kept" : (c.by > 0 ? "up" : "down"), ContainerType::Counter);
    // Taken anew for each case, so the diff spans just the one increment that follows.
    const VersionVector before = log.dag().vv();
    commit_on_top(1, counter, {increment(c.by)});
    DiffCalculator calculator(RetainMode::Once);
    auto [diffs, mode] = calc(calculator, before, log.dag().vv());
    EXPECT_EQ(diffs.size(), c.kept ? 1u : 0u) << c.by;
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
