// Random histories of a map, a counter and a tree on three peers (concurrent moves that form
// cycles included): for random pairs of versions a, b, the state at a with the calculator's diff
// applied equals the state at b built by replaying every op of b in (lamport, peer) order.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-internal/diff_calc/counter.hpp"
#include "zorl-internal/diff_calc/map.hpp"
#include "zorl-internal/diff_calc/tree.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::delta::map_delta {
inline void PrintTo(const MapValue& v, std::ostream* os) {
  std::string out;
  fmt_debug(out, v, false);
  *os << out;
}
}  // namespace zorl_internal::delta::map_delta

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using delta::tree::TreeDelta;
using delta::tree::TreeInternalDiff;
using kinds_testing::KindsHistory;
using op::content::TreeOp;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

// A node's place: its parent and position bytes (none for a deleted node).
using TreeModel = std::map<TreeID, std::pair<TreeParentId, std::vector<std::uint8_t>>>;
using MapModel = std::map<std::string, MapValue>;

// Whether `node` is `parent` or above it in `model`.
bool is_ancestor(const TreeModel& model, TreeID node, const TreeParentId& parent) {
  const TreeID* at = parent.as_node();
  for (std::size_t steps = 0; at != nullptr && steps <= model.size(); ++steps) {
    if (*at == node) return true;
    auto it = model.find(*at);
    if (it == model.end()) return false;
    at = it->second.first.as_node();
  }
  return false;
}

struct Oracle {
  MapModel map;
  double counter = 0;
  TreeModel tree;
  friend bool operator==(const Oracle&, const Oracle&) = default;
};

// Every op of `v` in (lamport, peer) order, replayed.
Oracle replay(const KindsHistory& h, const VersionVector& v, ContainerIdx map, ContainerIdx counter,
              ContainerIdx tree) {
  std::vector<std::tuple<IdLp, ID, op::Op>> ops;
  h.oplog.change_store().visit_all_changes([&](const change::Change& c) {
    for (const op::Op& op : c.ops) {
      const ID id{c.id.peer, op.counter};
      if (!v.includes_id(id)) continue;
      ops.emplace_back(
          IdLp{c.lamport + static_cast<zorl_common::Lamport>(op.counter - c.id.counter), c.id.peer},
          id, op);
    }
  });
  std::sort(ops.begin(), ops.end(),
            [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
  Oracle out;
  for (const auto& [idlp, id, op] : ops) {
    if (op.container == map) {
      const auto& set = std::get<op::content::MapSet>(op.content.v);
      out.map[std::string(set.key.as_str())] = MapValue{set.value, idlp.lamport, idlp.peer};
    } else if (op.container == counter) {
      out.counter += std::get<op::content::FutureInnerContent::Counter>(
                         std::get<op::content::FutureInnerContent>(op.content.v).v)
                         .value;
    } else if (op.container == tree) {
      const TreeOp& t = *std::get<std::shared_ptr<const TreeOp>>(op.content.v);
      const TreeParentId to = new_parent_of(t);
      if (is_ancestor(out.tree, t.target, to)) continue;
      out.tree[t.target] = {
          to, t.kind == TreeOp::Kind::Delete ? std::vector<std::uint8_t>{} : t.position};
    }
  }
  return out;
}

void apply_tree(TreeModel& model, const TreeDelta& delta, bool check_cycles) {
  for (const auto& item : delta.diff) {
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, TreeInternalDiff::UnCreate>) {
            model.erase(item.target);
          } else {
            if (check_cycles && is_ancestor(model, item.target, a.parent)) return;
            std::vector<std::uint8_t> pos;
            if constexpr (std::is_same_v<A, TreeInternalDiff::Create> ||
                          std::is_same_v<A, TreeInternalDiff::Move>) {
              pos.assign(a.position.as_bytes().begin(), a.position.as_bytes().end());
            } else if (a.position) {
              pos.assign(a.position->as_bytes().begin(), a.position->as_bytes().end());
            }
            model[item.target] = {a.parent, pos};
          }
        },
        item.action.v);
  }
}

TEST(KindsDiffProperty, DiffsBetweenRandomVersionsMatchReplay) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    KindsHistory h;
    const ContainerIdx map = h.root("m", ContainerType::Map);
    const ContainerIdx counter = h.root("c", ContainerType::Counter);
    const ContainerIdx tree = h.root("t", ContainerType::Tree);
    std::vector<VersionVector> known(3);
    std::vector<VersionVector> versions{VersionVector()};

    for (int step = 0; step < 40; ++step) {
      const PeerID peer = pick(3) + 1;
      VersionVector& mine = known[peer - 1];
      if (pick(4) == 0) {
        mine.extend_to_include_vv(known[pick(3)]);
        continue;
      }
      const Frontiers deps = h.oplog.dag().vv_to_frontiers(mine);
      std::vector<op::content::InnerContent> ops;
      ContainerIdx on = map;
      const std::size_t kind = pick(3);
      const std::size_t count = pick(3) + 1;
      const Counter first = h.oplog.dag().vv().get(peer).value_or(0);
      // Nodes this peer knows: created by ops its version holds.
      std::vector<TreeID> nodes;
      for (const auto& [id, place] : replay(h, mine, map, counter, tree).tree) nodes.push_back(id);
      for (std::size_t i = 0; i < count; ++i) {
        if (kind == 0) {
          on = map;
          std::optional<ZorlValue> value;
          if (pick(4) != 0) value = ZorlValue(static_cast<std::int64_t>(pick(5)));
          ops.push_back(KindsHistory::map_set(fmt::format("k{}", pick(4)), value));
        } else if (kind == 1) {
          on = counter;
          ops.push_back(KindsHistory::increment(static_cast<double>(pick(7)) - 3));
        } else {
          on = tree;
          const TreeID self{peer, first + static_cast<Counter>(i)};
          const auto pos = static_cast<std::uint8_t>(0x10 + pick(0xE0));
          if (nodes.size() < 2 || pick(3) == 0) {
            const std::optional<TreeID> parent = nodes.empty() || pick(2) == 0
                                                     ? std::nullopt
                                                     : std::optional(nodes[pick(nodes.size())]);
            ops.push_back(KindsHistory::tree(TreeOp::Kind::Create, self, parent, pos));
            nodes.push_back(self);
          } else {
            const TreeID target = nodes[pick(nodes.size())];
            if (pick(5) == 0) {
              ops.push_back(KindsHistory::tree(TreeOp::Kind::Delete, target));
            } else {
              const std::optional<TreeID> parent =
                  pick(4) == 0 ? std::nullopt : std::optional(nodes[pick(nodes.size())]);
              ops.push_back(KindsHistory::tree(TreeOp::Kind::Move, target, parent, pos));
            }
          }
        }
      }
      h.commit(peer, deps, on, std::move(ops));
      mine.set(peer, *h.oplog.dag().vv().get(peer));
      versions.push_back(mine);
    }
    versions.push_back(h.oplog.dag().vv());

    MapDiffCalculator map_calc;
    CounterDiffCalculator counter_calc;
    TreeDiffCalculator tree_calc;
    for (int round = 0; round < 30; ++round) {
      const VersionVector& a = versions[pick(versions.size())];
      const VersionVector& b = versions[pick(versions.size())];
      if (a == b) continue;
      const bool reusable = pick(2) == 0;
      SCOPED_TRACE(fmt::format("{:?} -> {:?}, reusable {}", a, b, reusable));
      Oracle state = replay(h, a, map, counter, tree);
      const Oracle expected = replay(h, b, map, counter, tree);

      auto r = kinds_testing::run_calc(map_calc, h, map, h.at(a), h.at(b), reusable);
      for (const auto& [key, entry] : std::get<MapDelta>(r.diff.v).updated) {
        if (entry) {
          state.map[std::string(key.as_str())] = *entry;
        } else {
          state.map.erase(std::string(key.as_str()));
        }
      }
      r = kinds_testing::run_calc(counter_calc, h, counter, h.at(a), h.at(b), reusable);
      state.counter += *r.diff.as_counter();
      r = kinds_testing::run_calc(tree_calc, h, tree, h.at(a), h.at(b), reusable);
      // Fed ops (Linear, ImportGreaterUpdates) come unchecked: the state skips cyclic moves.
      apply_tree(state.tree, std::get<TreeDelta>(r.diff.v), r.mode != DiffCalcMode::Checkout);

      // A key's write stamp may stay older when the value did not change.
      auto values = [](const MapModel& m) {
        std::map<std::string, std::optional<ZorlValue>> out;
        for (const auto& [key, entry] : m) out.emplace(key, entry.value);
        return out;
      };
      EXPECT_EQ(values(state.map), values(expected.map));
      EXPECT_EQ(state.counter, expected.counter);
      EXPECT_EQ(state.tree, expected.tree);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
