#include "zorl-internal/diff_calc/tree.hpp"

#include <absl/container/btree_set.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/die.hpp"

namespace zorl_internal::diff_calc {

using delta::tree::TreeDelta;
using delta::tree::TreeDeltaItem;
using delta::tree::TreeInternalDiff;
using delta::tree::TreeParentId;
using op::content::TreeOp;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;

namespace {

constexpr Lamport kMaxLamport = std::numeric_limits<Lamport>::max();

TreeDeltaItem item_of(const op::RichOp& rich) {
  const op::Op& op = rich.raw_op();
  const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content.v);
  if (tree == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
  const TreeOp& t = **tree;
  TreeInternalDiff action;
  switch (t.kind) {
    case TreeOp::Kind::Create:
      action.v = TreeInternalDiff::Create{TreeParentId::from_optional(t.parent), t.position.key()};
      break;
    case TreeOp::Kind::Move:
      action.v = TreeInternalDiff::Move{TreeParentId::from_optional(t.parent), t.position.key()};
      break;
    case TreeOp::Kind::Delete:
      action.v = TreeInternalDiff::Delete{TreeParentId::deleted(), std::nullopt};
      break;
  }
  const auto start = static_cast<Counter>(rich.start());
  return TreeDeltaItem{
      t.target, std::move(action),
      IdFull{rich.peer(), rich.lamport() + static_cast<Lamport>(start), op.counter + start}};
}

// The least (lamport, peer) of the ops that only one of the versions holds; none when they are
// equal. A span whose first change the store lacks (before a trimmed start) counts from the very
// first op.
std::optional<IdLp> first_difference(const OpLog& oplog, const VersionVector& a,
                                     const VersionVector& b) {
  std::optional<IdLp> least;
  auto consider = [&](const VersionVector& more, const VersionVector& less) {
    for (const auto& [peer, end] : more) {
      const Counter start = std::max<Counter>(less.get(peer).value_or(0), 0);
      if (end <= start) continue;
      IdLp at{0, 0};
      if (auto change = oplog.change_store().get_change(ID{peer, start})) {
        const change::Change& c = change->change();
        at = IdLp{c.lamport + static_cast<Lamport>(start - c.id.counter), peer};
      }
      if (!least || at < *least) least = at;
    }
  };
  consider(a, b);
  consider(b, a);
  return least;
}

// A node's place while a delta is followed: parent, position and last effective move.
struct WalkPlace {
  TreeParentId parent;
  std::optional<FractionalIndex> position;
  IdFull last_move;
  friend bool operator==(const WalkPlace&, const WalkPlace&) = default;
};
// Nodes without an entry do not exist.
using WalkPlaces = zorl_common::FxHashMap<TreeID, WalkPlace>;

// The place an item gives its target; none for UnCreate.
std::optional<WalkPlace> place_after(const TreeDeltaItem& item) {
  return std::visit(
      [&](const auto& action) -> std::optional<WalkPlace> {
        if constexpr (std::is_same_v<std::decay_t<decltype(action)>, TreeInternalDiff::UnCreate>) {
          return std::nullopt;
        } else {
          return WalkPlace{action.parent, action.position, item.last_effective_move_op_id};
        }
      },
      item.action.v);
}

// Whether `node` hangs under the root; none when its parent chain loops.
std::optional<bool> alive_in(const WalkPlaces& places, TreeID node) {
  TreeID at = node;
  for (std::size_t steps = 0; steps <= places.size(); ++steps) {
    auto it = places.find(at);
    if (it == places.end()) return false;
    const TreeParentId& parent = it->second.parent;
    if (parent.is_root()) return true;
    const TreeID* up = parent.as_node();
    if (up == nullptr) return false;
    at = *up;
  }
  return std::nullopt;
}

// A node's place as a walk reads it; none for a node that does not exist.
std::optional<WalkPlace> walk_place_of(const NodePlace& place) {
  if (place.parent == TreeParentId::unexist()) return std::nullopt;
  return WalkPlace{place.parent, place.position, place.last_move};
}

// Every node's place at the start of a walk, read from the cache after it: the nodes the walk
// moved stood where the cache remembered them, every other node still stands where it is.
class StartPlaces {
 public:
  StartPlaces(const TreeCacheForDiff& cache, const zorl_common::FxHashMap<TreeID, NodePlace>& moved)
      : cache_(cache), moved_(moved) {}

  std::optional<WalkPlace> find(TreeID node) const {
    if (auto it = moved_.find(node); it != moved_.end()) return walk_place_of(it->second);
    return walk_place_of(cache_.get_parent_with_id(node));
  }
  // A bound on the number of nodes, for walks up a chain that may loop.
  std::size_t size() const { return cache_.tree().size(); }
  WalkPlaces all() const {
    WalkPlaces out;
    out.reserve(cache_.tree().size());
    for (const auto& [node, moves] : cache_.tree()) {
      if (auto place = find(node)) out.emplace(node, std::move(*place));
    }
    return out;
  }

 private:
  const TreeCacheForDiff& cache_;
  const zorl_common::FxHashMap<TreeID, NodePlace>& moved_;
};

// The places after a walk's items, over the places at its start.
class EndPlaces {
 public:
  EndPlaces(const StartPlaces& start, const TreeDelta& walked) : start_(start) {
    for (const TreeDeltaItem& item : walked.diff) {
      if (auto place = place_after(item)) {
        over_.insert_or_assign(item.target, std::move(*place));
      } else {
        over_.insert_or_assign(item.target, std::nullopt);
      }
    }
  }
  std::optional<WalkPlace> find(TreeID node) const {
    if (auto it = over_.find(node); it != over_.end()) return it->second;
    return start_.find(node);
  }
  std::size_t size() const { return start_.size() + over_.size(); }

 private:
  const StartPlaces& start_;
  zorl_common::FxHashMap<TreeID, std::optional<WalkPlace>> over_;
};

// `alive_in` over places that stay as they are, remembering the answer for every node a walk up
// passes: asking about every node of a deep tree then walks each level once, not once per node
// below it.
template <class Places>
class AliveIn {
 public:
  explicit AliveIn(const Places& places) : places_(places) {}

  std::optional<bool> operator()(TreeID node) {
    std::vector<TreeID> walked;
    std::optional<bool> answer;
    TreeID at = node;
    const std::size_t bound = places_.size();
    for (std::size_t steps = 0; steps <= bound; ++steps) {
      if (auto known = known_.find(at); known != known_.end()) {
        answer = known->second;
        break;
      }
      const std::optional<WalkPlace> place = places_.find(at);
      if (!place) {
        answer = false;
        break;
      }
      walked.push_back(at);
      const TreeParentId& parent = place->parent;
      if (parent.is_root()) {
        answer = true;
        break;
      }
      const TreeID* up = parent.as_node();
      if (up == nullptr) {
        answer = false;
        break;
      }
      at = *up;
    }
    // A chain that loops leaves every node on the walk without an answer (none).
    for (const TreeID& passed : walked) known_.emplace(passed, answer);
    return answer;
  }

 private:
  const Places& places_;
  zorl_common::FxHashMap<TreeID, std::optional<bool>> known_;
};

// The walk of retreating and reapplying moves passes through versions that neither end shows. A
// node alive at both ends can be deleted on the way (a concurrent delete ordered before the move
// that keeps it alive, or its own creation taken back and reapplied) and created again, which
// would report its whole content as new. This follows the walked items again keeping every such
// node alive: it stays where it was when an item would delete it, and leaves first (for its final
// place, or the top level until the walk brings it further) when a subtree holding it dies or it
// stands between a node and that node's new parent. Each item is reported by what it changes in
// that walk, and the held nodes end at their final places. None when the walk cannot be followed
// that way (a parent chain would loop, a node would lose its parent, or the walk does not end
// where the items do): the walked items then stand as they are.
std::optional<TreeDelta> without_passing_deaths(const TreeDelta& walked,
                                                const StartPlaces& start_places) {
  zorl_common::FxHashSet<TreeID> held;
  {
    const EndPlaces ends(start_places, walked);
    AliveIn alive_at_start(start_places);
    AliveIn alive_at_end(ends);
    for (const TreeDeltaItem& item : walked.diff) {
      if (held.contains(item.target)) continue;
      const auto before = alive_at_start(item.target);
      const auto after = alive_at_end(item.target);
      if (!before || !after) return std::nullopt;
      if (*before && *after) held.insert(item.target);
    }
  }
  if (held.empty()) return std::nullopt;

  // Rare: a node alive at both ends passes through a death. The walk is followed again over
  // every place.
  const WalkPlaces start = start_places.all();
  WalkPlaces end = start;
  for (const TreeDeltaItem& item : walked.diff) {
    if (auto place = place_after(item)) {
      end.insert_or_assign(item.target, std::move(*place));
    } else {
      end.erase(item.target);
    }
  }
  WalkPlaces walk = start;
  // The children of each parent in the walk, for reporting the subtree of a created node.
  zorl_common::FxHashMap<TreeParentId, absl::btree_set<TreeID>> children;
  for (const auto& [node, place] : walk) children[place.parent].insert(node);
  auto place_node = [&](TreeID node, std::optional<WalkPlace> place) {
    if (auto it = walk.find(node); it != walk.end()) {
      children[it->second.parent].erase(node);
      walk.erase(it);
    }
    if (!place) return;
    children[place->parent].insert(node);
    walk.emplace(node, std::move(*place));
  };
  // Whether `node` is `parent` or one of its ancestors in the walk.
  auto is_ancestor = [&](TreeID node, const TreeParentId& parent) -> std::optional<bool> {
    TreeParentId at = parent;
    for (std::size_t steps = 0; steps <= walk.size(); ++steps) {
      const TreeID* current = at.as_node();
      if (current == nullptr) return false;
      if (*current == node) return true;
      auto it = walk.find(*current);
      if (it == walk.end()) return false;
      at = it->second.parent;
    }
    return std::nullopt;
  };

  TreeDelta out;
  // Reports every node below `node` as created, parents first.
  auto create_below = [&](TreeID node) -> bool {
    std::vector<TreeID> stack{node};
    while (!stack.empty()) {
      const TreeID parent = stack.back();
      stack.pop_back();
      auto it = children.find(TreeParentId::node(parent));
      if (it == children.end()) continue;
      // In display order, so that each reported index counts the siblings reported before it.
      std::vector<std::pair<TreeID, const WalkPlace*>> kids;
      for (const TreeID child : it->second) {
        const WalkPlace& place = walk.at(child);
        if (!place.position) return false;
        kids.emplace_back(child, &place);
      }
      std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) {
        return std::tie(*a.second->position, a.second->last_move.lamport,
                        a.second->last_move.peer) <
               std::tie(*b.second->position, b.second->last_move.lamport, b.second->last_move.peer);
      });
      for (const auto& [child, place] : kids) {
        out.diff.push_back(TreeDeltaItem{
            child, {TreeInternalDiff::Create{place->parent, *place->position}}, place->last_move});
        stack.push_back(child);
      }
    }
    return true;
  };

  // Held nodes already moved to their final place, ahead of the walk: their later items change
  // nothing more.
  zorl_common::FxHashSet<TreeID> settled;
  // Whether `parent` can take a node now: the root, or a live node.
  auto can_hold_children = [&](const TreeParentId& parent) -> std::optional<bool> {
    if (parent.is_root()) return true;
    if (parent.as_node() == nullptr) return false;
    return alive_in(walk, *parent.as_node());
  };
  // Where held `node` goes to leave a subtree that is dying or in the way: its final place when
  // `to_final` and that can take it now, else the top level at its present position until the
  // walk brings it further. None when a parent chain loops or the node has no position.
  auto rescue_place = [&](TreeID node, bool to_final) -> std::optional<WalkPlace> {
    const WalkPlace& final_place = end.at(node);
    const auto ready = can_hold_children(final_place.parent);
    const auto cycle = is_ancestor(node, final_place.parent);
    if (!ready || !cycle) return std::nullopt;
    if (to_final && *ready && !*cycle && final_place.position) return final_place;
    const WalkPlace& present = walk.at(node);
    if (!present.position) return std::nullopt;
    return WalkPlace{TreeParentId::root(), present.position, present.last_move};
  };
  // Held nodes below `dying` (already placed where it dies) that would die with it, each with
  // its rescue place. False when one has none.
  auto rescues_below = [&](TreeID dying,
                           std::vector<std::pair<TreeID, WalkPlace>>& rescues) -> bool {
    std::vector<TreeID> stack{dying};
    while (!stack.empty()) {
      const TreeID parent = stack.back();
      stack.pop_back();
      auto it = children.find(TreeParentId::node(parent));
      if (it == children.end()) continue;
      for (const TreeID child : it->second) {
        if (!held.contains(child)) {
          stack.push_back(child);
          continue;
        }
        auto place = rescue_place(child, true);
        if (!place) return false;
        rescues.emplace_back(child, std::move(*place));
      }
    }
    return true;
  };

  // Moves the rescued nodes out of the dying subtree, reporting each move.
  auto rescue = [&](const std::vector<std::pair<TreeID, WalkPlace>>& rescues) {
    for (const auto& [node, place] : rescues) {
      out.diff.push_back(TreeDeltaItem{
          node, {TreeInternalDiff::Move{place.parent, *place.position}}, place.last_move});
      place_node(node, place);
      if (place == end.at(node)) settled.insert(node);
    }
  };

  for (const TreeDeltaItem& item : walked.diff) {
    const TreeID target = item.target;
    if (settled.contains(target)) continue;
    auto old_it = walk.find(target);
    const std::optional<WalkPlace> old_place =
        old_it == walk.end() ? std::nullopt : std::optional<WalkPlace>(old_it->second);
    std::optional<WalkPlace> place = place_after(item);
    const auto was_alive = alive_in(walk, target);
    if (!was_alive) return std::nullopt;
    if (!place) {
      // Undoing the creation of a node that exists at both ends (its creation is reapplied
      // later in the walk) is held like a deletion.
      if (*was_alive && held.contains(target)) continue;
      // Held nodes below go to their final place first; any other node left below would lose
      // its parent.
      place_node(target, std::nullopt);
      std::vector<std::pair<TreeID, WalkPlace>> rescues;
      if (!rescues_below(target, rescues)) return std::nullopt;
      place_node(target, old_place);
      rescue(rescues);
      if (auto it = children.find(TreeParentId::node(target));
          it != children.end() && !it->second.empty()) {
        return std::nullopt;
      }
      if (old_place) out.diff.push_back(item);
      place_node(target, std::nullopt);
      continue;
    }
    // Held nodes kept where the walk had taken them away can stand between the target and its
    // new parent; they leave first.
    for (std::size_t tries = 0;; ++tries) {
      const auto cycle = is_ancestor(target, place->parent);
      if (!cycle || tries > walk.size()) return std::nullopt;
      if (!*cycle) break;
      std::optional<TreeID> blocker;
      for (TreeParentId at = place->parent; const TreeID* node = at.as_node();) {
        if (*node == target) break;
        if (held.contains(*node)) blocker = *node;
        auto up = walk.find(*node);
        if (up == walk.end()) return std::nullopt;
        at = up->second.parent;
      }
      if (!blocker || !alive_in(walk, *blocker).value_or(false)) return std::nullopt;
      // To the top level: its final place may lie below the target too.
      auto away = rescue_place(*blocker, false);
      if (!away) return std::nullopt;
      rescue({{*blocker, std::move(*away)}});
    }
    place_node(target, *place);
    const auto now_alive = alive_in(walk, target);
    if (!now_alive) return std::nullopt;
    if (*was_alive && !*now_alive && held.contains(target)) {
      place_node(target, old_place);
      continue;
    }
    if (*was_alive && !*now_alive) {
      // Held nodes below the dying node go to their final place first, so they never die.
      std::vector<std::pair<TreeID, WalkPlace>> rescues;
      if (!rescues_below(target, rescues)) return std::nullopt;
      if (!rescues.empty()) {
        place_node(target, old_place);
        rescue(rescues);
        place_node(target, *place);
      }
    }
    const bool changed = !old_place || !(*old_place == *place);
    TreeInternalDiff action;
    if (*was_alive && *now_alive) {
      if (!changed) continue;
      if (!place->position) return std::nullopt;
      action.v = TreeInternalDiff::Move{place->parent, *place->position};
    } else if (*was_alive) {
      action.v = TreeInternalDiff::Delete{place->parent, place->position};
    } else if (*now_alive) {
      if (!place->position) return std::nullopt;
      action.v = TreeInternalDiff::Create{place->parent, *place->position};
    } else {
      if (!changed) continue;
      action.v = TreeInternalDiff::MoveInDelete{place->parent, place->position};
    }
    const bool created = std::holds_alternative<TreeInternalDiff::Create>(action.v);
    out.diff.push_back(TreeDeltaItem{target, std::move(action), place->last_move});
    if (created && !create_below(target)) return std::nullopt;
  }
  // Held nodes the walk left short of their final place (waiting at the top level) go there.
  for (const TreeDeltaItem& item : walked.diff) {
    if (!held.contains(item.target)) continue;
    const WalkPlace& final_place = end.at(item.target);
    if (walk.at(item.target) == final_place) continue;
    const auto ready = can_hold_children(final_place.parent);
    const auto cycle = is_ancestor(item.target, final_place.parent);
    if (!ready || !*ready || !cycle || *cycle || !final_place.position) return std::nullopt;
    out.diff.push_back(
        TreeDeltaItem{item.target,
                      {TreeInternalDiff::Move{final_place.parent, *final_place.position}},
                      final_place.last_move});
    place_node(item.target, final_place);
  }
  for (const TreeDeltaItem& item : walked.diff) {
    auto got = walk.find(item.target);
    auto want = end.find(item.target);
    if ((got == walk.end()) != (want == end.end())) return std::nullopt;
    if (got != walk.end() && !(got->second == want->second)) return std::nullopt;
  }
  return out;
}

}  // namespace

void TreeDiffCalculator::start_tracking(const OpLog& /*oplog*/, const VersionVector& /*start_vv*/,
                                        DiffCalcMode mode) {
  switch (mode) {
    case DiffCalcMode::ImportGreaterUpdates:
      record_ = FedToSort{};
      break;
    case DiffCalcMode::Linear:
      record_ = FedInOrder{};
      break;
    case DiffCalcMode::Checkout:
    case DiffCalcMode::Import:
      record_ = CheckoutRecord{};
      break;
  }
}

void TreeDiffCalculator::apply_change(const OpLog& /*oplog*/, const op::RichOp& op,
                                      const VersionVector* /*vv*/) {
  if (auto* fed = std::get_if<FedInOrder>(&record_)) {
    fed->items.push_back(item_of(op));
  } else if (auto* to_sort = std::get_if<FedToSort>(&record_)) {
    to_sort->items.push_back(item_of(op));
  }
}

std::pair<event::InternalDiff, DiffCalcMode> TreeDiffCalculator::calculate_diff(
    container::idx::ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& on_new_container) {
  if (auto* fed = std::get_if<FedInOrder>(&record_)) {
    TreeDelta delta{std::move(fed->items)};
    fed->items.clear();
    return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Linear};
  }
  if (auto* to_sort = std::get_if<FedToSort>(&record_)) {
    TreeDelta delta{std::move(to_sort->items)};
    to_sort->items.clear();
    std::stable_sort(
        delta.diff.begin(), delta.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
          return std::tie(a.last_effective_move_op_id.lamport, a.last_effective_move_op_id.peer) <
                 std::tie(b.last_effective_move_op_id.lamport, b.last_effective_move_op_id.peer);
        });
    // After a deletion a later op may bring the node (or one below it) back, and the ops in
    // turn would report a node alive before and after as deleted and created anew, its content
    // again; the version walk reports such a node as moved.
    const auto deletes = [](const TreeDeltaItem& item) {
      return std::holds_alternative<TreeInternalDiff::Delete>(item.action.v);
    };
    const auto first_delete = std::ranges::find_if(delta.diff, deletes);
    if (first_delete == delta.diff.end() || std::next(first_delete) == delta.diff.end()) {
      return {event::InternalDiff{std::move(delta)}, DiffCalcMode::ImportGreaterUpdates};
    }
  }
  TreeDelta delta = diff(idx, oplog, ctx, &refused_);
  for (const TreeDeltaItem& item : delta.diff) {
    if (std::holds_alternative<TreeInternalDiff::Create>(item.action.v)) {
      on_new_container(
          zorl_common::ContainerID::new_normal(item.target.id(), zorl_common::ContainerType::Map));
    }
  }
  return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Checkout};
}

Lamport TreeDiffCalculator::get_min_lamport_by_frontiers(const Frontiers& frontiers,
                                                         const OpLog& oplog) {
  if (frontiers.empty()) return 0;
  Lamport least = kMaxLamport;
  for (const ID id : frontiers) {
    auto change = oplog.change_store().get_change(id);
    if (!change) return 0;
    least = std::min(least, change->change().lamport);
  }
  return least;
}

Lamport TreeDiffCalculator::get_max_lamport_by_frontiers(const Frontiers& frontiers,
                                                         const OpLog& oplog) {
  if (frontiers.empty()) return kMaxLamport;
  Lamport greatest = 0;
  for (const ID id : frontiers) {
    auto change = oplog.change_store().get_change(id);
    if (!change) return kMaxLamport;
    const change::Change& c = change->change();
    const Counter last_op = c.ops.empty() ? c.id.counter : c.ops.back().counter;
    greatest = std::max(greatest, c.lamport + static_cast<Lamport>(last_op - c.id.counter));
  }
  return greatest;
}

TreeDelta TreeDiffCalculator::diff(container::idx::ContainerIdx idx, const OpLog& oplog,
                                   const DiffContext& ctx, bool* refused) {
  // The cache is only ever moved by undoing everything from the first op that the two versions
  // do not share, in (lamport, peer) order, and redoing the target's ops from there: a move's
  // effect depends on every move before it in that order, concurrent ones included.
  const std::optional<IdLp> first = first_difference(oplog, ctx.from_vv, ctx.to_vv);

  // Lock order: the history cache, then the container's tree diff cache.
  auto importing =
      [&](history_cache::ContainerHistoryCache& cache) -> history_cache::HistoryCacheForImporting& {
    cache.ensure_importing_index();
    auto* index = cache.for_importing();
    auto found = index->find(idx);
    if (found == index->end()) zorl_common::die("called `Option::unwrap()` on a `None` value");
    return found->second;
  };
  {
    auto cache = oplog.history_cache().lock();
    history_cache::HistoryCacheForImporting& entry = importing(*cache);
    auto tree = entry.diff_cache->lock();
    if (!(tree->current_vv() == ctx.from_vv)) {
      if (auto from = first_difference(oplog, tree->current_vv(), ctx.from_vv)) {
        tree->checkout_to(entry.ops, ctx.from_vv, *from);
      }
      tree->set_current_vv(ctx.from_vv);
    }
  }

  TreeDelta out;
  auto cache = oplog.history_cache().lock();
  history_cache::HistoryCacheForImporting& entry = importing(*cache);
  auto tree = entry.diff_cache->lock();
  if (first) {
    tree->remember_places();
    tree->retreat_from(*first, out);
    if (tree->refused()) {
      // The cache stopped half way; the next need builds it again from the history.
      { auto release = std::move(tree); }
      cache->discard_indexes();
      if (refused != nullptr) *refused = true;
      return {};
    }
    tree->apply_from(entry.ops, ctx.to_vv, *first, out);
    const zorl_common::FxHashMap<TreeID, NodePlace> moved = tree->take_remembered_places();
    if (auto held = without_passing_deaths(out, StartPlaces(*tree, moved))) out = std::move(*held);
  }
  tree->set_current_vv(ctx.to_vv);
  return out;
}

}  // namespace zorl_internal::diff_calc
