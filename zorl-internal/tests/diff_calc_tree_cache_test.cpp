#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/diff_calc/tree_cache.hpp"

namespace zorl_internal::diff_calc {
namespace {

using delta::tree::TreeInternalDiff;
using op::content::TreeOp;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::PeerID;

std::string parent_text(const TreeParentId& p) {
  if (const TreeID* id = p.as_node()) return fmt::format("{}:{}", id->peer, id->counter);
  if (p.is_root()) return "Root";
  if (p.is_deleted()) return "Deleted";
  return "Unexist";
}

std::string pos_text(const std::optional<FractionalIndex>& p) {
  return p ? p->to_string() : std::string("-");
}

// Items as short lines: "Create 1:0 under Root at 80 by 1:0".
std::vector<std::string> describe_tree_delta(const TreeDelta& delta) {
  std::vector<std::string> out;
  for (const auto& item : delta.diff) {
    std::string what = std::visit(
        [](const auto& a) -> std::string {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, TreeInternalDiff::UnCreate>) {
            return "UnCreate";
          } else {
            std::string name = std::is_same_v<A, TreeInternalDiff::Create>   ? "Create"
                               : std::is_same_v<A, TreeInternalDiff::Move>   ? "Move"
                               : std::is_same_v<A, TreeInternalDiff::Delete> ? "Delete"
                                                                             : "MoveInDelete";
            return fmt::format("{} under {} at {}", name, parent_text(a.parent),
                               pos_text(std::optional<FractionalIndex>(a.position)));
          }
        },
        item.action.v);
    const auto& by = item.last_effective_move_op_id;
    out.push_back(fmt::format("{}:{} {} by {}:{}@{}", item.target.peer, item.target.counter, what,
                              by.peer, by.counter, by.lamport));
  }
  return out;
}

// A tree's op history written by hand: each op with its peer, counter and lamport.
struct TreeOpHistory {
  TreeOpsMap ops;

  void add(PeerID peer, Counter counter, Lamport lamport, TreeOp::Kind kind, TreeID target,
           std::optional<TreeID> parent = std::nullopt, std::uint8_t pos = 0x80) {
    auto op = std::make_shared<TreeOp>();
    op->kind = kind;
    op->target = target;
    op->parent =
        kind == TreeOp::Kind::Delete ? std::optional(delta::tree::DELETED_TREE_ROOT) : parent;
    if (kind != TreeOp::Kind::Delete) op->position = {pos};
    ops[IdLp{lamport, peer}] = {std::move(op), counter};
  }
  // A node created by op (peer, counter).
  TreeID create(PeerID peer, Counter counter, Lamport lamport,
                std::optional<TreeID> parent = std::nullopt, std::uint8_t pos = 0x80) {
    add(peer, counter, lamport, TreeOp::Kind::Create, TreeID{peer, counter}, parent, pos);
    return TreeID{peer, counter};
  }
};

// The least (lamport, peer) of the ops only one of `a` and `b` holds (none when they hold the
// same).
std::optional<IdLp> first_difference(const TreeOpHistory& h, const VersionVector& a,
                                     const VersionVector& b) {
  for (const auto& [idlp, op] : h.ops) {
    const zorl_common::ID id{idlp.peer, op.second};
    if (a.includes_id(id) != b.includes_id(id)) return idlp;
  }
  return std::nullopt;
}

// One diff as the calculator runs it: the cache brought to `from` quietly, then moved to `to`.
std::vector<std::string> diff(TreeCacheForDiff& cache, const TreeOpHistory& h,
                              const VersionVector& from, const VersionVector& to) {
  if (auto k = first_difference(h, cache.current_vv(), from)) cache.checkout_to(h.ops, from, *k);
  cache.set_current_vv(from);
  TreeDelta out;
  if (auto k = first_difference(h, from, to)) {
    cache.retreat_from(*k, out);
    cache.apply_from(h.ops, to, *k, out);
  }
  cache.set_current_vv(to);
  // The children the cache keeps with every move are those counted afresh.
  EXPECT_TRUE(cache.children() == cache.build_children_cache());
  return describe_tree_delta(out);
}

TEST(TreeCacheForDiff, ConcurrentMovesFormingACycleKeepTheSmallerOne) {
  TreeOpHistory h;
  const TreeID a = h.create(1, 0, 0);
  const TreeID b = h.create(1, 1, 1);
  h.add(1, 2, 2, TreeOp::Kind::Move, a, b);  // a under b
  h.add(2, 0, 2, TreeOp::Kind::Move, b, a);  // b under a: greater (lamport, peer), a cycle
  TreeCacheForDiff cache;
  EXPECT_EQ(diff(cache, h, {}, {{1, 3}, {2, 1}}),
            (std::vector<std::string>{"1:0 Create under Root at 80 by 1:0@0",
                                      "1:1 Create under Root at 80 by 1:1@1",
                                      "1:0 Move under 1:1 at 80 by 1:2@2"}));
  EXPECT_EQ(parent_text(cache.get_parent_with_id(b).parent), "Root");
  EXPECT_EQ(cache.get_last_effective_move(b)->id_full(), (zorl_common::IdFull{1, 1, 1}));

  // Leaving peer 1's move out makes peer 2's effective, although peer 2's move is older than
  // the versions' common ancestor; taking peer 1's back in undoes that.
  EXPECT_EQ(diff(cache, h, cache.current_vv(), {{1, 2}, {2, 1}}),
            (std::vector<std::string>{"1:0 Move under Root at 80 by 1:0@0",
                                      "1:1 Move under 1:0 at 80 by 2:0@2"}));
  EXPECT_EQ(diff(cache, h, cache.current_vv(), {{1, 3}, {2, 1}}),
            (std::vector<std::string>{"1:1 Move under Root at 80 by 1:1@1",
                                      "1:0 Move under 1:1 at 80 by 1:2@2"}));
}

TEST(TreeCacheForDiff, ACausallyUnrelatedOlderOpIsReplayedInItsPlace) {
  TreeOpHistory h;
  const TreeID a = h.create(1, 0, 0);
  h.add(1, 1, 1, TreeOp::Kind::Move, a, std::nullopt, 0x90);
  h.create(2, 0, 0);  // concurrent, older than the source's newest op
  TreeCacheForDiff cache;
  diff(cache, h, {}, {{1, 2}});
  EXPECT_EQ(diff(cache, h, {{1, 2}}, {{1, 2}, {2, 1}}),
            (std::vector<std::string>{"1:0 Move under Root at 80 by 1:0@0",
                                      "2:0 Create under Root at 80 by 2:0@0",
                                      "1:0 Move under Root at 90 by 1:1@1"}));
}

TEST(TreeCacheForDiff, RetreatingACreationUnCreatesWithNoMoveId) {
  TreeOpHistory h;
  h.create(1, 0, 0);
  h.create(2, 0, 0);
  TreeCacheForDiff cache;
  diff(cache, h, {}, {{1, 1}, {2, 1}});
  EXPECT_EQ(diff(cache, h, cache.current_vv(), {{1, 1}}),
            (std::vector<std::string>{"2:0 UnCreate by 18446744073709551615:0@0"}));
  EXPECT_EQ(parent_text(cache.get_parent_with_id({2, 0}).parent), "Unexist");
}

// Only crafted bytes hold a move of a node older than the node's creation. Walking back past
// the creation then finds the node still placed: the walk is refused instead of stopping.
TEST(TreeCacheForDiff, TakingOutACreationThatAnOlderMovePlacesIsRefused) {
  TreeOpHistory h;
  const TreeID node = h.create(1, 5, 5);
  h.add(2, 0, 1, TreeOp::Kind::Move, node);
  TreeCacheForDiff cache;
  diff(cache, h, {}, {{1, 6}, {2, 1}});
  EXPECT_FALSE(cache.refused());
  TreeDelta out;
  cache.retreat_from(IdLp{1, 2}, out);
  EXPECT_TRUE(cache.refused());
}

TEST(TreeCacheForDiff, LeavingADeletedSubtreeCreatesItAgainAndMovingInsideIt) {
  TreeOpHistory h;
  const TreeID p = h.create(1, 0, 0);
  const TreeID c1 = h.create(1, 1, 1, p, 0x40);
  const TreeID c2 = h.create(1, 2, 2, p, 0x20);  // sorts before c1
  h.create(1, 3, 3, c1);
  h.create(2, 0, 2, c1);  // same position as 1:3, smaller lamport
  h.add(1, 4, 4, TreeOp::Kind::Delete, p);
  h.add(1, 5, 5, TreeOp::Kind::Move, {1, 3}, c2, 0x10);  // inside the deleted subtree
  h.add(1, 6, 6, TreeOp::Kind::Move, p, std::nullopt, 0x90);
  TreeCacheForDiff cache;
  diff(cache, h, {}, {{1, 5}, {2, 1}});
  EXPECT_EQ(parent_text(cache.get_parent_with_id(p).parent), "Deleted");

  EXPECT_EQ(diff(cache, h, {{1, 5}, {2, 1}}, {{1, 6}, {2, 1}}),
            (std::vector<std::string>{"1:3 MoveInDelete under 1:2 at 10 by 1:5@5"}));
  // Children are listed in order and the last one (c1) is expanded first.
  EXPECT_EQ(diff(cache, h, {{1, 6}, {2, 1}}, {{1, 7}, {2, 1}}),
            (std::vector<std::string>{
                "1:0 Create under Root at 90 by 1:6@6", "1:2 Create under 1:0 at 20 by 1:2@2",
                "1:1 Create under 1:0 at 40 by 1:1@1", "2:0 Create under 1:1 at 80 by 2:0@2",
                "1:3 Create under 1:2 at 10 by 1:5@5"}));
  // Back to before the delete: retreats run newest first.
  EXPECT_EQ(diff(cache, h, {{1, 7}, {2, 1}}, {{1, 4}, {2, 1}}),
            (std::vector<std::string>{
                "1:0 Delete under Deleted at - by 1:4@4",
                "1:3 MoveInDelete under 1:1 at 80 by 1:3@3", "1:0 Create under Root at 80 by 1:0@0",
                "1:2 Create under 1:0 at 20 by 1:2@2", "1:1 Create under 1:0 at 40 by 1:1@1",
                "2:0 Create under 1:1 at 80 by 2:0@2", "1:3 Create under 1:1 at 80 by 1:3@3"}));
}

TEST(TreeCacheForDiff, DiffToItselfIsEmpty) {
  TreeOpHistory h;
  const TreeID a = h.create(1, 0, 0);
  h.add(1, 1, 1, TreeOp::Kind::Delete, a);
  TreeCacheForDiff cache;
  diff(cache, h, {}, {{1, 2}});
  EXPECT_TRUE(diff(cache, h, {{1, 2}}, {{1, 2}}).empty());
  EXPECT_TRUE(diff(cache, h, {{1, 1}}, {{1, 1}}).empty());
}

TEST(TreeCacheForDiff, CheckoutToMovesTheCacheWithoutItems) {
  TreeOpHistory h;
  const TreeID a = h.create(1, 0, 0);
  const TreeID b = h.create(2, 0, 0);
  h.add(2, 1, 1, TreeOp::Kind::Move, b, a);
  TreeCacheForDiff cache;
  cache.checkout_to(h.ops, {{1, 1}, {2, 2}}, IdLp{});
  EXPECT_EQ(parent_text(cache.get_parent_with_id(b).parent), "1:0");
  cache.checkout_to(h.ops, {{2, 1}}, IdLp{});
  EXPECT_EQ(cache.current_vv(), (VersionVector{{2, 1}}));
  EXPECT_EQ(parent_text(cache.get_parent_with_id(a).parent), "Unexist");
  EXPECT_EQ(parent_text(cache.get_parent_with_id(b).parent), "Root");
  EXPECT_TRUE(cache.is_ancestor_of(b, TreeParentId::node(b)));
  EXPECT_FALSE(cache.is_ancestor_of(a, TreeParentId::node(b)));
}

TEST(TreeCacheForDiff, ChildrenOrderByPositionThenLamportThenPeer) {
  TreeCacheForDiff cache;
  const TreeID parent{9, 0};
  auto move = [&](TreeID target, PeerID peer, Lamport lamport, std::vector<std::uint8_t> pos) {
    auto op = std::make_shared<TreeOp>();
    op->kind = TreeOp::Kind::Create;
    op->target = target;
    op->parent = parent;
    op->position = std::move(pos);
    cache.seed_node(target, MoveLamportAndID{op, {peer, target.counter}, lamport, false});
  };
  move({1, 0}, 1, 5, {0x80, 0x01});
  move({2, 0}, 2, 3, {0x80});
  move({3, 0}, 3, 3, {0x80});
  move({4, 0}, 4, 1, {0x80});
  move({5, 0}, 5, 0, {});
  EXPECT_EQ(cache.current_vv(), (VersionVector{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  const TreeParentToChildrenCache children = cache.build_children_cache();
  std::vector<PeerID> order;
  for (const ChildEntry& c : cache.get_children_with_id(TreeParentId::node(parent), children)) {
    order.push_back(c.id.peer);
  }
  // The empty key sorts first; [80] before its extension [80 01].
  EXPECT_EQ(order, (std::vector<PeerID>{5, 4, 2, 3, 1}));
  EXPECT_TRUE(cache.get_children_with_id(TreeParentId::root(), children).empty());
}

TEST(TreeCacheForDiffDeathTest, ParentCyclesStopInsteadOfHanging) {
  // Damaged seeded data: a -> b -> c -> a, each recorded as effective.
  TreeCacheForDiff cache;
  const TreeID a{1, 0}, b{2, 0}, c{3, 0};
  auto seed = [&](TreeID node, TreeID parent) {
    auto op = std::make_shared<TreeOp>();
    op->kind = TreeOp::Kind::Create;
    op->target = node;
    op->parent = parent;
    op->position = {0x80};
    cache.seed_node(node, MoveLamportAndID{op, node.id(), 0, true});
  };
  seed(a, b);
  seed(b, c);
  seed(c, a);
  const TreeID outsider{4, 0};
  seed(outsider, outsider);
  EXPECT_DEATH(cache.is_ancestor_of(outsider, TreeParentId::node(a)), "is_ancestor_of loop");
  EXPECT_DEATH(cache.is_parent_deleted(TreeParentId::node(a)), "is_ancestor_of loop");
  EXPECT_DEATH(cache.is_parent_deleted(TreeParentId::node(outsider)), "is_ancestor_of loop");
}

// What the cache remembers to keep its walks short (children counts, answers of
// `is_parent_deleted`) must follow every apply and retreat: after each diff between random
// versions of a random history, both walks are checked against a walk up `get_parent_with_id`.
TEST(TreeCacheForDiff, ShortenedWalksAnswerAsAFullWalkAfterEveryDiff) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    TreeOpHistory h;
    std::vector<TreeID> nodes;
    // The version before each op of the history, one op of peer 1 or 2 after another, so that
    // every version is a causally closed prefix.
    std::vector<VersionVector> prefixes{VersionVector{}};
    Counter next[3] = {0, 0, 0};
    for (Lamport lamport = 0; lamport < 150; ++lamport) {
      const PeerID peer = 1 + rng() % 2;
      const Counter counter = next[peer]++;
      const std::uint32_t roll = rng() % 10;
      const auto some_parent = [&]() -> std::optional<TreeID> {
        if (nodes.empty() || rng() % 5 == 0) return std::nullopt;
        return nodes[rng() % nodes.size()];
      };
      if (nodes.empty() || roll < 5) {
        nodes.push_back(h.create(peer, counter, lamport, some_parent(),
                                 static_cast<std::uint8_t>(0x10 + rng() % 0xE0)));
      } else if (roll < 8) {
        h.add(peer, counter, lamport, TreeOp::Kind::Move, nodes[rng() % nodes.size()],
              some_parent(), static_cast<std::uint8_t>(0x10 + rng() % 0xE0));
      } else {
        h.add(peer, counter, lamport, TreeOp::Kind::Delete, nodes[rng() % nodes.size()]);
      }
      VersionVector after = prefixes.back();
      after.set(peer, counter + 1);
      prefixes.push_back(std::move(after));
    }

    TreeCacheForDiff cache;
    const auto deleted_by_walk = [&](TreeID node) {
      TreeParentId at = TreeParentId::node(node);
      while (const TreeID* up = at.as_node()) at = cache.get_parent_with_id(*up).parent;
      return at.is_deleted();
    };
    const auto ancestor_by_walk = [&](TreeID node, TreeID below) {
      if (!cache.tree().contains(node)) return false;
      TreeParentId at = TreeParentId::node(below);
      while (const TreeID* up = at.as_node()) {
        if (*up == node) return true;
        at = cache.get_parent_with_id(*up).parent;
      }
      return false;
    };
    VersionVector at;
    for (int round = 0; round < 30; ++round) {
      const VersionVector& to = prefixes[rng() % prefixes.size()];
      diff(cache, h, at, to);
      at = to;
      for (const TreeID node : nodes) {
        ASSERT_EQ(cache.is_parent_deleted(TreeParentId::node(node)), deleted_by_walk(node))
            << "round " << round << " node " << fmt::format("{}", node);
      }
      for (int ask = 0; ask < 100; ++ask) {
        const TreeID node = nodes[rng() % nodes.size()];
        const TreeID below = nodes[rng() % nodes.size()];
        ASSERT_EQ(cache.is_ancestor_of(node, TreeParentId::node(below)),
                  ancestor_by_walk(node, below))
            << fmt::format("round {} {} over {}", round, node, below);
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
