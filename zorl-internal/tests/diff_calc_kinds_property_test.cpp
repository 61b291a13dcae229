// Random histories of a map, a counter and a tree on three peers (concurrent moves that form
// cycles included): for random pairs of versions a, b, the state at a with the calculator's diff
// applied equals the state at b built by replaying every op of b in (lamport, peer) order.
// Movable lists: random inserts, deletes, moves and sets on three peers, held in real states;
// the state at a with the diff applied equals the state at b, and every local edit shows in the
// state at its new version as worked out on a plain vector.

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
#include "zorl-internal/diff_calc/movable_list.hpp"
#include "zorl-internal/diff_calc/tree.hpp"
#include "zorl-internal/state/movable_list_state.hpp"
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
      out.map[std::string(set.key.as_str())] =
          MapValue{set.value.to_optional(), idlp.lamport, idlp.peer};
    } else if (op.container == counter) {
      out.counter += std::get<op::content::FutureInnerContent::Counter>(
                         std::get<op::content::FutureInnerContent>(op.content.v).v)
                         .value;
    } else if (op.container == tree) {
      const TreeOp& t = *std::get<std::shared_ptr<const TreeOp>>(op.content.v);
      const TreeParentId to = new_parent_of(t);
      if (is_ancestor(out.tree, t.target, to)) continue;
      out.tree[t.target] = {to, t.kind == TreeOp::Kind::Delete ? std::vector<std::uint8_t>{}
                                                               : t.position.to_vector()};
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

// ---- movable lists ----

using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using event::DiffApplyMode;
using kinds_testing::Version;
using state::ApplyContext;
using state::movable_list_state::ListItem;
using state::movable_list_state::MovableListState;
using state::movable_list_state::inner::IndexKind;
using zorl_common::IdFull;
using zorl_common::Lamport;

// A visible element as the edits expect it: its identity and its value.
struct ShownElement {
  IdLp elem;
  ZorlValue value;
};

std::string render(const std::vector<ShownElement>& shown) {
  std::string out;
  for (const ShownElement& e : shown) {
    out += fmt::format("{:?}#{}/{} ", e.value, e.elem.lamport, e.elem.peer);
  }
  return out;
}

std::vector<ShownElement> shown(const MovableListState& s) {
  std::vector<ShownElement> out;
  s.inner().list().for_each([&](auto, const ListItem& item) {
    if (!item.pointed_by) return;
    const auto* elem = s.inner().element(*item.pointed_by);
    out.push_back({item.pointed_by->to_id_lp(),
                   elem != nullptr ? elem->value : ZorlValue("missing element")});
  });
  return out;
}

// Every list item in order, dead ones included (later ops count them), with the element in it.
std::string render_items(const MovableListState& s) {
  std::string out;
  s.inner().list().for_each([&](auto, const ListItem& item) {
    out += fmt::format("{}/{}", item.id.lamport, item.id.peer);
    if (item.pointed_by) {
      const auto* elem = s.inner().element(*item.pointed_by);
      out += fmt::format("={}/{}:{:?}", item.pointed_by->lamport(), item.pointed_by->peer(),
                         elem != nullptr ? elem->value : ZorlValue("missing element"));
    }
    out += ' ';
  });
  return out;
}

// Random histories of one movable list edited by three peers with inserts, deletes, moves and
// sets, concurrent ones included. States are real `MovableListState`s built by applying diffs;
// local ops are generated from the editing peer's state (op indexes counting dead items).
class MovableListProperty {
 public:
  explicit MovableListProperty(std::uint32_t seed) : rng_(seed) {}

  // The state at `v`: the diff from the empty version applied to an empty state. A one-off
  // calculation (a linear replay) and a checkout through the history cache must agree.
  MovableListState state_at(const VersionVector& v) {
    MovableListState linear(list_);
    MovableListDiffCalculator once;
    apply(linear, kinds_testing::run_calc(once, h_, list_, h_.at({}), h_.at(v), false));
    MovableListState checkout(list_);
    MovableListDiffCalculator fresh;
    apply(checkout, kinds_testing::run_calc(fresh, h_, list_, h_.at({}), h_.at(v), true));
    EXPECT_EQ(render_items(checkout), render_items(linear)) << fmt::format("at {:?}", v);
    return linear;
  }

  void build(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const PeerID peer = 1 + pick(3);
      VersionVector& mine = peers_[peer - 1];
      if (pick(3) == 0) {
        mine.extend_to_include_vv(peers_[pick(3)]);
      } else {
        edit(peer, mine);
      }
      versions_.push_back(mine);
    }
  }

  // Diffs between random pairs, each by a fresh calculator and by one kept throughout.
  void check(int pairs) {
    MovableListDiffCalculator kept;
    MovableListState current(list_);
    VersionVector current_vv;
    for (int i = 0; i < pairs && !::testing::Test::HasFailure(); ++i) {
      const VersionVector& a = versions_[pick(versions_.size())];
      const VersionVector& b = versions_[pick(versions_.size())];
      SCOPED_TRACE(fmt::format("from {:?} to {:?}", a, b));
      const std::string at_b = render_items(state_at(b));
      if (a != b) {
        MovableListState state = state_at(a);
        MovableListDiffCalculator once;
        apply(state, kinds_testing::run_calc(once, h_, list_, h_.at(a), h_.at(b), false));
        EXPECT_EQ(render_items(state), at_b) << "one-off calculator";
      }
      if (current_vv != b) {
        apply(current, kinds_testing::run_calc(kept, h_, list_, h_.at(current_vv), h_.at(b)));
        current_vv = b;
      }
      EXPECT_EQ(render_items(current), at_b) << "kept calculator";
    }
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void apply(MovableListState& s, kinds_testing::CalcResult r) {
    const auto mode = static_cast<DiffApplyMode>(static_cast<std::uint8_t>(r.mode));
    EXPECT_TRUE(s.apply_diff(std::move(r.diff), ApplyContext{{}, mode, &h_.arena}));
  }

  // The op index of the item at a visible index; the op length at the visible length.
  static std::size_t op_of_visible(const MovableListState& s, std::size_t visible) {
    if (visible == s.len()) return s.inner().op_len();
    return s.inner().get_index_of(*s.inner().leaf_at(visible, IndexKind::Visible), IndexKind::Op);
  }
  static const ListItem& item_at_op(const MovableListState& s, std::size_t op_index) {
    return s.inner().list().elem(*s.inner().leaf_at(op_index, IndexKind::Op));
  }

  // One local op of `peer` at its version `mine`. What it should do to the visible elements is
  // worked out on a plain vector; the state the change log then gives at the new version, and
  // the peer's own state with the op applied locally, must both show it.
  void edit(PeerID peer, VersionVector& mine) {
    const Version at = h_.at(mine);
    const MovableListState before = state_at(mine);
    std::vector<ShownElement> expected = shown(before);
    const Counter counter = h_.oplog.dag().vv().get(peer).value_or(0);
    const Lamport lamport = *h_.oplog.dag().get_change_lamport_from_deps(at.frontiers);
    const std::size_t len = before.len();
    std::optional<op::content::InnerContent> logged;
    std::optional<op::content::ListOp> local;

    // Moves weigh double: concurrent moves of one element leave dead items behind.
    switch (len == 0 ? 0 : pick(5)) {
      case 0: {
        const std::size_t visible = pick(len + 1);
        const std::size_t n = 1 + pick(3);
        std::vector<ZorlValue> values;
        std::vector<ShownElement> made;
        for (std::size_t k = 0; k < n; ++k) {
          values.emplace_back(next_value_++);
          made.push_back({IdLp{lamport + static_cast<Lamport>(k), peer}, values.back()});
        }
        const auto pos = static_cast<std::uint32_t>(op_of_visible(before, visible));
        logged = h_.insert(pos, values);
        local = op::content::ListOp{
            op::content::ListOp::Insert{op::content::RawValues{std::move(values)}, pos}};
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(visible), made.begin(),
                        made.end());
        break;
      }
      case 1: {
        // Items with consecutive ids from a visible one on, dead items among them included.
        const std::size_t first = op_of_visible(before, pick(len));
        const IdFull start = item_at_op(before, first).id;
        std::size_t end = first + 1;
        while (end < before.inner().op_len() && end - first < 3) {
          const IdFull next = item_at_op(before, end).id;
          if (next.peer != start.peer ||
              next.counter != start.counter + static_cast<Counter>(end - first)) {
            break;
          }
          ++end;
        }
        const std::size_t from_visible = before.inner().visible_index_of_op(first);
        const std::size_t to_visible = before.inner().visible_index_of_op(end);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from_visible),
                       expected.begin() + static_cast<std::ptrdiff_t>(to_visible));
        const auto n = static_cast<std::int64_t>(end - first);
        const bool backwards = pick(2) == 0;
        const InnerListOp::Delete del{DeleteSpanWithId{
            start.id(), backwards ? DeleteSpan{static_cast<std::int64_t>(end) - 1, -n}
                                  : DeleteSpan{static_cast<std::int64_t>(first), n}}};
        logged = op::content::InnerContent{InnerListOp{del}};
        local = op::content::ListOp{del};
        break;
      }
      case 2:
      case 3: {
        const std::size_t from = pick(len);
        const std::size_t to = pick(len);
        const InnerListOp::Move move{static_cast<std::uint32_t>(op_of_visible(before, from)),
                                     expected[from].elem,
                                     static_cast<std::uint32_t>(op_of_visible(before, to))};
        logged = op::content::InnerContent{InnerListOp{move}};
        local = op::content::ListOp{move};
        const ShownElement moved = expected[from];
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from));
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(to), moved);
        break;
      }
      default: {
        // Now and then the value the element already has.
        const std::size_t i = pick(len);
        const ZorlValue value =
            pick(4) == 0 ? expected[i].value : ZorlValue(static_cast<std::int64_t>(next_value_++));
        const InnerListOp::Set set{expected[i].elem, value};
        logged = op::content::InnerContent{InnerListOp{set}};
        local = op::content::ListOp{set};
        expected[i].value = value;
        break;
      }
    }
    h_.commit(peer, at.frontiers, list_, {std::move(*logged)});
    mine.set(peer, *h_.oplog.dag().vv().get(peer));

    const MovableListState after = state_at(mine);
    EXPECT_EQ(render(shown(after)), render(expected)) << "replayed";
    MovableListState own = before;
    const op::Op unused{
        counter,
        list_,
        {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{0.0}}}};
    ASSERT_TRUE(own.apply_local_op(
        op::RawOp{ID{peer, counter}, lamport, list_, {std::move(*local)}}, unused));
    EXPECT_EQ(render(shown(own)), render(expected)) << "applied locally";
    EXPECT_EQ(render_items(own), render_items(after));
  }

  std::mt19937 rng_;
  KindsHistory h_;
  ContainerIdx list_ = h_.root("l", ContainerType::MovableList);
  std::vector<VersionVector> peers_{3};
  std::vector<VersionVector> versions_{VersionVector()};
  std::int64_t next_value_ = 0;
};

TEST(KindsDiffProperty, MovableListDiffsBetweenRandomVersionsMatchReplay) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    MovableListProperty property(seed);
    property.build(50);
    property.check(25);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
