#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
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

// Random histories of three peers, each change a few map sets spread over the containers and
// depending on its peer's last op and, at random, on another peer's: the replay of one
// container up to a version must hand over exactly that container's ops the version holds, each
// with the version just before it, in an order where nothing comes before what it has seen.
// Replays run between insertions, so the ops met first by a fill of the whole history and the
// ones added after it are both checked.
TEST_F(ReplayFromEmptyTest, MatchesACausalWalkOfRandomHistories) {
  const ContainerIdx c = arena.register_container(ContainerID::new_root("c", ContainerType::Map));
  const std::vector<ContainerIdx> containers{a, b, c};
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    OpLog history{arena, interval};
    // Each change: its first ID, its ops' containers and the version before it.
    struct Made {
      ID id;
      std::vector<ContainerIdx> on;
      VersionVector before;
    };
    std::vector<Made> made;
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int step = 0; step < 60; ++step) {
      const auto peer = static_cast<PeerID>(1 + pick(3));
      VersionVector before;
      if (auto own = history.dag().vv().get(peer)) before.raise(peer, *own);
      const auto other = static_cast<PeerID>(1 + pick(3));
      if (auto seen = history.dag().vv().get(other); seen && pick(2) == 0) {
        auto full = history.dag().get_vv(ID{other, *seen - 1});
        ASSERT_TRUE(full.has_value());
        before.extend_to_include_vv(full->to_vv());
      }
      if (auto own = history.dag().vv().get(peer)) {
        before.extend_to_include_vv(history.dag().get_vv(ID{peer, *own - 1})->to_vv());
      }
      std::vector<ContainerIdx> on(1 + pick(4));
      for (ContainerIdx& container : on) container = containers[pick(3)];
      const Counter counter = history.dag().vv().get(peer).value_or(0);
      Change change;
      change.id = ID{peer, counter};
      change.deps = history.dag().vv_to_frontiers(before);
      change.lamport = *history.dag().get_change_lamport_from_deps(change.deps);
      for (std::size_t i = 0; i < on.size(); ++i) {
        op::content::InnerContent set{op::content::MapSet{InternalString("k"), ZorlValue(1.0)}};
        change.ops.push_unmerged(op::Op{counter + static_cast<Counter>(i), on[i], std::move(set)});
      }
      history.insert_new_change(std::move(change), false);
      made.push_back(Made{ID{peer, counter}, on, before});
      if (step % 15 != 14) continue;

      // Up to the version of a random change (everything it has seen, itself included).
      const Made& upto = made[pick(made.size())];
      const auto vv =
          history.dag().get_vv(ID{upto.id.peer, upto.id.counter + Counter(upto.on.size()) - 1});
      ASSERT_TRUE(vv.has_value());
      const VersionVector target = vv->to_vv();
      const ContainerIdx idx = containers[pick(3)];
      std::vector<Seen> want;
      for (const Made& m : made) {
        for (std::size_t i = 0; i < m.on.size(); ++i) {
          const ID id{m.id.peer, m.id.counter + static_cast<Counter>(i)};
          if (m.on[i] != idx || !target.includes_id(id)) continue;
          VersionVector at = m.before;
          if (id.counter > 0) at.raise(id.peer, id.counter);
          want.push_back({at, id.peer, id.counter, *history.dag().get_lamport(id)});
        }
      }
      Collect got;
      replay_container_ops_from_empty(idx, history, target, got);
      for (std::size_t i = 0; i < got.seen.size(); ++i) {
        for (std::size_t j = i + 1; j < got.seen.size(); ++j) {
          EXPECT_FALSE(got.seen[i].before.includes_id(ID{got.seen[j].peer, got.seen[j].counter}))
              << "an op came before one it has seen";
        }
      }
      auto key = [](const Seen& s) { return std::tuple(s.peer, s.counter); };
      std::sort(got.seen.begin(), got.seen.end(), [&](auto& x, auto& y) { return key(x) < key(y); });
      std::sort(want.begin(), want.end(), [&](auto& x, auto& y) { return key(x) < key(y); });
      EXPECT_EQ(got.seen, want);
    }
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
