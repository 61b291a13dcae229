/*
 * Replays a tree diff item by item against a lightweight overlay of the tree state and reports the
 * first item that would break it. DiffFit holds the overlay: a lookup goes first to the places and
 * child keys changed by earlier items, then to the state itself. validate_diff turns each action
 * into a mov or remove on that overlay, so each item is judged against the tree its predecessors
 * leave behind, and the order of items matters. A last pass walks up from each target to catch
 * parent loops that unchecked moves have closed.
 */
#include "zorl-internal/state/tree_state/diff_fit.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::state::tree_state {

using delta::tree::TreeDelta;
using delta::tree::TreeInternalDiff;

namespace {

// As the state sorts siblings: position (absent as the default), then the move's lamport and
// peer.
NodePosition fit_sort_key(const std::optional<FractionalIndex>& position, IdFull op) {
  // Two siblings without a position share the default one, so only the lamport and peer of their
  // moves keep their keys apart.
  return {position.value_or(zorl_fractional_index::DEFAULT_FRACTIONAL_INDEX()), op.idlp()};
}

// Only the two import modes can refuse a move, for an unheld parent or a cycle. In other modes mov
// places the node regardless, and a loop surfaces in one of the walks up the parents.
bool fit_is_checked(DiffApplyMode mode) {
  return mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
}

// Whether a child of `list` sits under exactly `key`.
bool holds_key(const NodeChildren& list, const NodePosition& key) {
  // A list in tree form answers by its own query, where a place that is not equal is merely where
  // the key would be inserted.
  if (const ChildTree* tree = list.as_tree()) {
    auto place = tree->query(key);
    return place && place->equal;
  }
  // Binary search over the half-open range low to high, relying on the list being sorted by key.
  // With 5 children the first probe is index 2; a larger key sets low to 3 and the next probe is
  // index 4. An empty list skips the loop and gives false.
  std::size_t low = 0;
  std::size_t high = list.len();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const auto entry = list.get_elem_at(mid);
    if (!entry) return false;
    if (entry->first == key) return true;
    if (entry->first < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

// The places a diff gives the nodes it touches, over the state's own, and the child keys it
// takes and frees; nothing of the state is copied.
class DiffFit {
 public:
  // Keeps a reference only, so the state must outlive this object and stay unchanged while it is
  // used.
  explicit DiffFit(const TreeState& state) : state_(state) {}

  struct Place {
    TreeParentId parent;
    NodePosition key;
  };

  std::optional<Place> place(TreeID id) const {
    // A touched entry wins even when it is none: a node the diff removed must read as not held
    // although the state still has it.
    if (auto it = touched_.find(id); it != touched_.end()) return it->second;
    auto it = state_.trees().find(id);
    if (it == state_.trees().end()) return std::nullopt;
    return Place{it->second.parent, fit_sort_key(it->second.position, it->second.last_move_op)};
  }
  bool holds(TreeID id) const { return place(id).has_value(); }

  // As `TreeState::is_node_deleted`: none when the chain of parents reaches a node not held;
  // an error when it loops or meets a parent that is no place.
  std::expected<std::optional<bool>, ZorlError> deleted(TreeID id) const {
    if (!holds(id)) return std::optional<bool>();
    // The set of visited nodes bounds the walk. With A under B and B under A, the walk from A
    // inserts A, then B, then meets A again and reports the loop instead of running forever.
    zorl_common::FxHashSet<TreeID> seen;
    TreeParentId at = TreeParentId::node(id);
    while (true) {
      if (at.is_root()) return std::optional<bool>(false);
      if (at.is_deleted()) return std::optional<bool>(true);
      const TreeID* node = at.as_node();
      if (node == nullptr) return unfit(fmt::format("the parent of node {} is not a node", id));
      if (!seen.insert(*node).second) return unfit(fmt::format("the parents of node {} loop", id));
      auto next = place(*node);
      if (!next) return std::optional<bool>();
      at = next->parent;
    }
  }

  // As `TreeState::is_ancestor_of`, for a checked move.
  std::expected<bool, ZorlError> is_ancestor_of(TreeID candidate, const TreeParentId& parent) {
    // A target that has no place yet, as in a plain create, is taken as nobody's ancestor without
    // walking.
    if (!holds(candidate)) return false;
    zorl_common::FxHashSet<TreeID> seen;
    TreeParentId at = parent;
    while (true) {
      if (at.is_root() || at.is_deleted()) return false;
      const TreeID* id = at.as_node();
      if (id == nullptr)
        return unfit(fmt::format("the parent of node {} is not a node", candidate));
      // The walk starts at the new parent itself, so moving a node directly under itself also
      // counts as a cycle.
      if (*id == candidate) return true;
      if (!seen.insert(*id).second) return unfit(fmt::format("the parents of node {} loop", *id));
      auto next = place(*id);
      // Stricter than deleted(), which answers none here: a checked move cannot be decided when
      // the chain breaks off before Root or Deleted.
      if (!next) return unfit(fmt::format("node {} has an ancestor the tree does not hold", *id));
      at = next->parent;
    }
  }

  // As `TreeState::mov`; false when a checked move is refused (and nothing changes).
  std::expected<bool, ZorlError> mov(TreeID target, const TreeParentId& parent, IdFull op,
                                     const std::optional<FractionalIndex>& position, bool check) {
    // These tests come before any change to the overlay, so a refused move leaves the places and
    // keys as they were.
    if (check) {
      if (const TreeID* p = parent.as_node(); p != nullptr && !holds(*p)) return false;
      auto ancestor = is_ancestor_of(target, parent);
      if (!ancestor) return std::unexpected(std::move(ancestor.error()));
      if (*ancestor) return false;
    }
    const std::optional<Place> old = place(target);
    if (old) {
      // Only the error matters here, not whether the node is deleted: a loop above the old place
      // or above the new parent ends the check before the overlay changes.
      if (auto walked = deleted(target); !walked) return std::unexpected(walked.error());
      if (const TreeID* p = parent.as_node()) {
        if (auto walked = deleted(*p); !walked) return std::unexpected(walked.error());
      }
      // The old key must be freed before the new one is tested, or a node moved to the key it
      // already has would collide with itself. In that case free_key puts the key in freed_,
      // holds_key then says no, and take_key drops it from freed_ again.
      free_key(old->parent, old->key);
    }
    NodePosition key = fit_sort_key(position, op);
    if (holds_key(parent, key))
      return unfit(fmt::format("the child key node {} takes is already taken", target));
    take_key(parent, key);
    touched_.insert_or_assign(target, Place{parent, std::move(key)});
    return true;
  }

  // As `TreeState::remove_node`.
  void remove(TreeID target) {
    if (const std::optional<Place> old = place(target)) {
      // The place is copied out before it is overwritten with none. A target that is not held is
      // left alone, so removing it twice has no further effect.
      free_key(old->parent, old->key);
      touched_.insert_or_assign(target, std::nullopt);
    }
  }

  // The node's place among its siblings exists (`get_index_by_tree_id`): it is held and not
  // directly under Deleted.
  bool has_index(TreeID id) const {
    const std::optional<Place> at = place(id);
    return at && !at->parent.is_deleted();
  }

  static std::unexpected<ZorlError> unfit(std::string what) {
    return std::unexpected(
        ZorlError(ZorlError::DecodeError{"tree diff does not fit the tree: " + std::move(what)}));
  }

 private:
  using Keys = std::set<NodePosition>;

  // Asks the overlay before the state: a key taken by the diff is held, a key freed by it is not,
  // and only a key the diff has not touched is looked up in the state's children. A parent without
  // a child list holds nothing.
  bool holds_key(const TreeParentId& parent, const NodePosition& key) const {
    if (auto it = taken_.find(parent); it != taken_.end() && it->second.contains(key)) return true;
    if (auto it = freed_.find(parent); it != freed_.end() && it->second.contains(key)) return false;
    const NodeChildren* list = state_.get_children(parent);
    return list != nullptr && tree_state::holds_key(*list, key);
  }
  void free_key(const TreeParentId& parent, const NodePosition& key) {
    // A key the diff itself added is just forgotten; only a key that comes from the state has to
    // be recorded as freed. This keeps a key from being in both sets.
    if (auto it = taken_.find(parent); it != taken_.end() && it->second.erase(key) > 0) return;
    freed_[parent].insert(key);
  }
  void take_key(const TreeParentId& parent, const NodePosition& key) {
    // Taking back a freed key cancels the entry, since the state already lists it. Call this only
    // after holds_key has said no, as the insert below would hide a duplicate.
    if (auto it = freed_.find(parent); it != freed_.end() && it->second.erase(key) > 0) return;
    taken_[parent].insert(key);
  }

  const TreeState& state_;
  // None: removed from the tree.
  zorl_common::FxHashMap<TreeID, std::optional<Place>> touched_;
  // Child keys by parent, as differences from the state: taken_ has those the diff adds, freed_
  // those of the state it vacates.
  zorl_common::FxHashMap<TreeParentId, Keys> taken_;
  zorl_common::FxHashMap<TreeParentId, Keys> freed_;
};

}  // namespace

std::expected<void, ZorlError> validate_diff(const TreeState& state,
                                             const event::InternalDiff& diff, bool converting,
                                             DiffApplyMode mode) {
  // The caller must pass a tree diff; another kind ends the process rather than returning an
  // error.
  const auto* delta = std::get_if<TreeDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(zorl_common::kUnreachable);
  const bool checked = fit_is_checked(mode);
  DiffFit fit(state);
  // Whether a node the conversion requires alive is known (alive or deleted) at all.
  const auto known = [&](TreeID target) -> std::expected<std::optional<bool>, ZorlError> {
    auto deleted = fit.deleted(target);
    if (!deleted) return deleted;
    // Tests whether there is an answer, not the answer itself: a deleted node passes, and only a
    // node whose chain cannot be followed to its end is refused.
    if (!*deleted)
      return DiffFit::unfit(fmt::format("it names node {}, which the tree does not hold", target));
    return deleted;
  };
  const auto moved = [&](TreeID target, const TreeParentId& parent, IdFull op,
                         const std::optional<FractionalIndex>& position,
                         bool check) -> std::expected<bool, ZorlError> {
    return fit.mov(target, parent, op, position, check);
  };

  for (const auto& item : delta->diff) {
    const TreeID target = item.target;
    const IdFull op = item.last_effective_move_op_id;
    const auto& action = item.action.v;
    if (const auto* create = std::get_if<TreeInternalDiff::Create>(&action)) {
      // A create is checked only when the diff is applied without conversion. The result false, a
      // refused create, is no misfit, so only the error is looked at.
      auto placed = moved(target, create->parent, op, create->position, !converting && checked);
      if (!placed) return std::unexpected(placed.error());
      if (!converting) continue;
      if (const TreeID* p = create->parent.as_node()) {
        auto deleted = fit.deleted(*p);
        if (!deleted) return std::unexpected(deleted.error());
        // Under a deleted parent no index is needed. A parent whose state is unknown counts as not
        // deleted here, so the index test still runs.
        if (deleted->value_or(false)) continue;
      }
      if (!fit.has_index(target))
        return DiffFit::unfit(fmt::format("it creates node {} under Deleted", target));
    } else if (std::holds_alternative<TreeInternalDiff::UnCreate>(action)) {
      // Undoing the creation of a node that is not held passes, and remove then does nothing.
      if (converting && fit.holds(target)) {
        if (auto alive = known(target); !alive) return std::unexpected(alive.error());
      }
      fit.remove(target);
    } else if (const auto* move = std::get_if<TreeInternalDiff::Move>(&action)) {
      if (converting) {
        if (!fit.holds(target))
          return DiffFit::unfit(
              fmt::format("it moves node {}, which the tree does not hold", target));
        if (auto alive = known(target); !alive) return std::unexpected(alive.error());
      }
      auto placed = moved(target, move->parent, op, move->position, checked);
      if (!placed) return std::unexpected(placed.error());
      // A refused move changed nothing, so there is no new index to test.
      if (!converting || !*placed) continue;
      auto deleted = fit.deleted(target);
      if (!deleted) return std::unexpected(deleted.error());
      // An unknown answer counts as deleted here, the reverse of the create case, and skips the
      // index test.
      if (!deleted->value_or(true) && !fit.has_index(target)) {
        return DiffFit::unfit(fmt::format("node {} has no index after its move", target));
      }
    } else if (const auto* del = std::get_if<TreeInternalDiff::Delete>(&action)) {
      if (converting) {
        if (auto alive = known(target); !alive) return std::unexpected(alive.error());
      }
      // Deletes, like moves inside Deleted, are placed without the cycle test, whatever the mode.
      auto placed = moved(target, del->parent, op, del->position, false);
      if (!placed) return std::unexpected(placed.error());
    } else if (const auto* inside = std::get_if<TreeInternalDiff::MoveInDelete>(&action)) {
      auto placed = moved(target, inside->parent, op, inside->position, false);
      if (!placed) return std::unexpected(placed.error());
    }
  }
  // Parents that loop stop every later walk up the tree.
  for (const auto& item : delta->diff) {
    // Starting from the targets is enough to find a new loop, because a loop the diff closes must
    // pass through a node whose parent it set. A removed target has no place and passes.
    if (auto walked = fit.deleted(item.target); !walked) return std::unexpected(walked.error());
  }
  return {};
}

}  // namespace zorl_internal::state::tree_state
