#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using change::Change;
using container::idx::ContainerIdx;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::InternalString;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

struct Seen {
  VersionVector before;
  PeerID peer;
  Counter counter;
  zorl_common::Lamport lamport;
  friend bool operator==(const Seen&, const Seen&) = default;
};

struct Collect : RebuildOpVisitor {
  void visit(const VersionVector& vv, const op::RichOp& op) override {
    seen.push_back({vv, op.peer(), op.raw_op().counter, op.lamport()});
  }
  std::vector<Seen> seen;
};

class ReplayFromEmptyTest : public ::testing::Test {
 protected:
  // One change of map sets, alternating between the containers in `on`.
  void add(PeerID peer, Frontiers deps, std::vector<ContainerIdx> on) {
    const Counter cnt = log.dag().vv().get(peer).value_or(0);
    Change c;
    c.id = ID{peer, cnt};
    c.lamport = *log.dag().get_change_lamport_from_deps(deps);
    c.deps = std::move(deps);
    for (std::size_t i = 0; i < on.size(); ++i) {
      op::content::InnerContent set{op::content::MapSet{InternalString("k"), ZorlValue(1.0)}};
      c.ops.push_unmerged(op::Op{cnt + static_cast<Counter>(i), on[i], std::move(set)});
    }
    log.insert_new_change(std::move(c), false);
  }

  arena::SharedArena arena;
  ContainerIdx a = arena.register_container(ContainerID::new_root("a", ContainerType::Map));
  ContainerIdx b = arena.register_container(ContainerID::new_root("b", ContainerType::Map));
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(0);
  OpLog log{arena, interval};
};

TEST_F(ReplayFromEmptyTest, VisitsOneContainersOpsInCausalOrderWithTheirVersions) {
  add(1, {}, {a, b, a});               // 1@0..2, lamports 0..2
  add(2, {}, {b, a});                  // 2@0..1, concurrent with peer 1
  add(1, log.dag().frontiers(), {a});  // 1@3, after both

  Collect all;
  replay_container_ops_from_empty(a, log, log.dag().vv(), all);
  // Peer 2's change is concurrent with peer 1's first, so the walk may take either first; the
  // version before each op is what matters.
  std::vector<Seen> want = {
      {VersionVector(), 1, 0, 0},
      {VersionVector{{1, 2}}, 1, 2, 2},
      {VersionVector{{2, 1}}, 2, 1, 1},
      {VersionVector{{1, 3}, {2, 2}}, 1, 3, 3},
  };
  auto key = [](const Seen& s) { return std::tuple(s.peer, s.counter); };
  std::vector<Seen> got = all.seen;
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.back(), want.back());
  std::sort(got.begin(), got.end(), [&](auto& x, auto& y) { return key(x) < key(y); });
  std::sort(want.begin(), want.end(), [&](auto& x, auto& y) { return key(x) < key(y); });
  EXPECT_EQ(got, want);

  // Up to a version inside peer 1's first change: the op past it is left out.
  Collect part;
  replay_container_ops_from_empty(a, log, VersionVector{{1, 2}}, part);
  ASSERT_EQ(part.seen.size(), 1u);
  EXPECT_EQ(part.seen[0], (Seen{VersionVector(), 1, 0, 0}));
}

}  // namespace
}  // namespace zorl_internal::diff_calc
