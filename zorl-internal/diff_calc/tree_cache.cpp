/*
 * Keeps the recorded moves of a tree's nodes at one version and works out what changes when that
 * version is switched. Applying or retreating a move follows one pattern: read the node's place,
 * change its move set, read the place again, and pass both to parent_changed, which brings child
 * counts, child sets and remembered deleted answers into line. A reported switch calls
 * retreat_from and then apply_from with the same starting op, while checkout_to does both steps
 * silently. The walks up the parents read places from the move sets, so they see the tree as it
 * stands mid-replay.
 */
#include "zorl-internal/diff_calc/tree_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "zorl-common/die.hpp"

namespace zorl_internal::diff_calc {

using delta::tree::TreeDeltaItem;
using delta::tree::TreeInternalDiff;
using op::content::TreeOp;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;

namespace {

std::string debug_text(const TreeParentId& parent) {
  std::string out;
  delta::tree::fmt_debug(out, parent, false);
  return out;
}

// The op's position; none for a delete.
std::optional<FractionalIndex> position_of(const TreeOp& op) {
  if (op.kind == TreeOp::Kind::Delete) return std::nullopt;
  return op.position.key();
}

// The key holds lamport and peer and the value holds op and counter, so the op's id is put
// together from both. The flag starts false because apply decides it.
MoveLamportAndID entry_of(const IdLp& key, const TreeOpsMap::mapped_type& value) {
  return MoveLamportAndID{value.first, ID{key.peer, value.second}, key.lamport, false};
}

// A node created or moved needs a position; the op log never holds one without it.
FractionalIndex required(std::optional<FractionalIndex> position) {
  if (!position) zorl_common::die("called `Option::unwrap()` on a `None` value");
  return std::move(*position);
}

}  // namespace

TreeParentId new_parent_of(const TreeOp& op) {
  if (op.kind == TreeOp::Kind::Delete) return TreeParentId::deleted();
  return TreeParentId::from_optional(op.parent);
}

void TreeParentToChildrenCache::move(TreeID child, const TreeParentId& before,
                                     const TreeParentId& after) {
  if (before == after) return;
  if (!(before == TreeParentId::unexist())) {
    if (auto it = map_.find(before); it != map_.end()) {
      it->second.erase(child);
      // An emptied set is dropped, so a parent that lost its last child reads as having none
      // recorded and the cache still compares equal to one built afresh by build_children_cache.
      if (it->second.empty()) map_.erase(it);
    }
  }
  if (!(after == TreeParentId::unexist())) map_[after].insert(child);
}

const absl::btree_set<TreeID>* TreeParentToChildrenCache::children(
    const TreeParentId& parent) const {
  auto it = map_.find(parent);
  return it == map_.end() ? nullptr : &it->second;
}

bool TreeCacheForDiff::apply(MoveLamportAndID move) {
  const TreeParentId parent = new_parent_of(*move.op);
  // Decided before the move is recorded, while the tree still shows the target's old place. With B
  // under A, moving A under B walks from B up to A and finds the target, so the move is stored as
  // ineffective and A stays where it was.
  move.effective = !is_ancestor_of(move.op->target, parent);
  if (move.id.counter >= 0) {
    // A version entry is the first counter not included, so counter 5 sets 6. The largest counter
    // stays as it is, since adding one would overflow.
    const Counter next = move.id.counter == std::numeric_limits<Counter>::max()
                             ? move.id.counter
                             : move.id.counter + 1;
    current_vv_.set(move.id.peer, next);
  } else {
    current_vv_.remove(move.id.peer);
  }
  const bool effective = move.effective;
  insert_move(std::move(move));
  return effective;
}

std::size_t TreeCacheForDiff::children_of(TreeID node) const {
  auto it = child_count_.find(node);
  return it == child_count_.end() ? 0 : it->second;
}

void TreeCacheForDiff::remember(TreeID node, const NodePlace& place) {
  // try_emplace keeps the first entry, so a node changed several times in one walk is remembered
  // where it stood before the first change.
  if (remembering_) remembered_.try_emplace(node, place);
}

void TreeCacheForDiff::remember_places() {
  remembered_.clear();
  remembering_ = true;
}

zorl_common::FxHashMap<TreeID, NodePlace> TreeCacheForDiff::take_remembered_places() {
  remembering_ = false;
  return std::exchange(remembered_, {});
}

void TreeCacheForDiff::insert_move(MoveLamportAndID move) {
  const TreeID target = move.op->target;
  const NodePlace was = get_parent_with_id(target);
  remember(target, was);
  const TreeParentId& before = was.parent;
  std::optional<bool> before_deleted;
  // A node without children has nothing below it whose deleted answer could change, so the walk up
  // is skipped and none is passed on.
  if (children_of(target) > 0) before_deleted = is_parent_deleted(before);
  record_move(std::move(move));
  parent_changed(target, before, get_parent_with_id(target).parent, before_deleted);
}

void TreeCacheForDiff::record_move(MoveLamportAndID move) {
  const TreeID target = move.op->target;
  const Lamport lamport = move.lamport;
  const zorl_common::PeerID peer = move.id.peer;
  // A move with the lamport and peer of one already in the set is not inserted, and the earlier
  // entry stays. order_ is then left alone, so it keeps listing what the sets hold.
  if (tree_[target].insert(std::move(move)).second) order_.emplace(lamport, peer, target);
}

void TreeCacheForDiff::recount(const TreeParentId& before, const TreeParentId& after) {
  if (before == after) return;
  if (const TreeID* old_parent = before.as_node()) {
    auto it = child_count_.find(*old_parent);
    if (it == child_count_.end() || it->second == 0) {
      zorl_common::die("tree diff cache counts no child under a node's former parent");
    }
    // Counts that reach zero are removed, so a node is listed here just while something sits under
    // it.
    if (--it->second == 0) child_count_.erase(it);
  }
  if (const TreeID* new_parent = after.as_node()) ++child_count_[*new_parent];
}

void TreeCacheForDiff::parent_changed(TreeID node, const TreeParentId& before,
                                      const TreeParentId& after,
                                      std::optional<bool> before_deleted) {
  if (before == after) return;
  recount(before, after);
  children_.move(node, before, after);
  if (!before_deleted) {
    // With no children, the node's own remembered answer is the one its move can make stale.
    deleted_memo_.erase(node);
    return;
  }
  // The chain above `after` does not pass through `node`, so its remembered answers hold.
  if (*before_deleted != is_parent_deleted(after)) deleted_memo_.clear();
}

void TreeCacheForDiff::retreat_op(const MoveLamportAndID& move) {
  auto it = tree_.find(move.op->target);
  if (it == tree_.end()) zorl_common::die("called `Option::unwrap()` on a `None` value");
  const TreeID target = move.op->target;
  const NodePlace was = get_parent_with_id(target);
  remember(target, was);
  const TreeParentId& before = was.parent;
  std::optional<bool> before_deleted;
  if (children_of(target) > 0) before_deleted = is_parent_deleted(before);
  // The set is matched by lamport and peer alone. It stays in tree_ even when emptied, so the node
  // still counts as seen by is_ancestor_of. `move` is read again after the erase, so it must not
  // refer to the set's own entry; moves_from hands out copies.
  if (it->second.erase(move) > 0) order_.erase({move.lamport, move.id.peer, target});
  parent_changed(target, before, get_parent_with_id(target).parent, before_deleted);
  // Taking out counter 5 leaves 5 as the first counter not included, so the version ends at 4.
  // Counter 0 leaves nothing of the peer, and its entry goes.
  if (move.id.counter > 0) {
    current_vv_.set(move.id.peer, move.id.counter);
  } else {
    current_vv_.remove(move.id.peer);
  }
}

// The pointer leads into the node's btree_set, where an insert or erase can shift entries, so read
// it before the node's moves change again.
const MoveLamportAndID* TreeCacheForDiff::get_last_effective_move(TreeID node) const {
  auto it = tree_.find(node);
  if (it == tree_.end()) return nullptr;
  // The set ascends by (lamport, peer), so the reverse walk meets the newest move first. With an
  // effective move at lamport 3 and an ineffective one at 7, the answer is the move at 3.
  for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) {
    if (m->effective) return &*m;
  }
  return nullptr;
}

NodePlace TreeCacheForDiff::get_parent_with_id(TreeID node) const {
  const MoveLamportAndID* last = get_last_effective_move(node);
  if (last == nullptr) return {TreeParentId::unexist(), std::nullopt, kNoMoveId};
  return {new_parent_of(*last->op), position_of(*last->op), last->id_full()};
}

bool TreeCacheForDiff::is_ancestor_of(TreeID node, const TreeParentId& parent) const {
  // Asked first, so the first move of a node the cache has not met is effective without a walk.
  if (!tree_.contains(node)) return false;
  if (parent == TreeParentId::node(node)) return true;
  // The walk up could only meet `node` through a node directly under it.
  if (children_of(node) == 0) return false;
  TreeParentId at = parent;
  // A chain longer than the nodes the cache holds must revisit one: the recorded moves hold a
  // cycle, which effective moves can never make.
  std::size_t steps = 0;
  // The walk ends without a match once a parent is not a node, as with the root or the deleted
  // root.
  while (const TreeID* current = at.as_node()) {
    if (*current == node) return true;
    TreeParentId up = get_parent_with_id(*current).parent;
    if (up == TreeParentId::node(*current) || ++steps > tree_.size()) {
      zorl_common::die("is_ancestor_of loop");
    }
    at = std::move(up);
  }
  return false;
}

bool TreeCacheForDiff::is_parent_deleted(const TreeParentId& parent) const {
  TreeParentId at = parent;
  std::size_t steps = 0;
  // Every node the walk passes shares the answer; it stops at the first one remembered.
  std::vector<TreeID> walked;
  std::optional<bool> answer;
  while (const TreeID* current = at.as_node()) {
    // The memo answers for a node taken as a parent: whether what sits under it is deleted.
    if (auto known = deleted_memo_.find(*current); known != deleted_memo_.end()) {
      answer = known->second;
      break;
    }
    walked.push_back(*current);
    TreeParentId up = get_parent_with_id(*current).parent;
    if (up == TreeParentId::node(*current) || ++steps > tree_.size()) {
      zorl_common::die("is_ancestor_of loop");
    }
    at = std::move(up);
  }
  if (!answer) answer = at.is_deleted();
  // For C under B under A under the deleted root, asking about C stores true for C, B and A. A
  // later question about a child D of C then stops at C after one step.
  for (const TreeID node : walked) deleted_memo_.emplace(node, *answer);
  return *answer;
}

std::vector<ChildEntry> TreeCacheForDiff::get_children_with_id(
    const TreeParentId& parent, const TreeParentToChildrenCache& cache) const {
  std::vector<ChildEntry> out;
  const absl::btree_set<TreeID>* set = cache.children(parent);
  if (set == nullptr) return out;
  out.reserve(set->size());
  for (const TreeID child : *set) {
    const MoveLamportAndID* last = get_last_effective_move(child);
    if (last == nullptr) {
      zorl_common::die(fmt::format("child {:?} has no last effective move", child));
    }
    const TreeParentId actual = new_parent_of(*last->op);
    // Guards against a children cache that was built for another version than the moves it is read
    // with.
    if (!(actual == parent)) {
      zorl_common::die(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}",
                                   debug_text(actual), debug_text(parent)));
    }
    out.push_back({child, position_of(*last->op), last->id_full()});
  }
  std::sort(out.begin(), out.end(), [](const ChildEntry& a, const ChildEntry& b) {
    // An empty optional compares less than one with a value, which is what puts children without a
    // position in front.
    if (a.position != b.position) return a.position < b.position;
    return std::tie(a.last_move.lamport, a.last_move.peer) <
           std::tie(b.last_move.lamport, b.last_move.peer);
  });
  return out;
}

void TreeCacheForDiff::seed_node(TreeID node, MoveLamportAndID last_move) {
  // Raised rather than set, because both ids may belong to one peer: a node created at counter 2
  // and last moved at 9 must end at 10, not fall back to 3.
  current_vv_.raise(last_move.id.peer, last_move.id.counter == std::numeric_limits<Counter>::max()
                                           ? last_move.id.counter
                                           : last_move.id.counter + 1);
  current_vv_.raise(node.peer, node.counter == std::numeric_limits<Counter>::max()
                                   ? node.counter
                                   : node.counter + 1);
  last_move.effective = true;
  // Seeded moves are taken as they come, without a walk: damaged seeds can hold a cycle, which
  // the walks asked later must meet rather than a remembered answer.
  const TreeID target = last_move.op->target;
  const TreeParentId before = get_parent_with_id(target).parent;
  record_move(std::move(last_move));
  const TreeParentId after = get_parent_with_id(target).parent;
  recount(before, after);
  children_.move(target, before, after);
  // No deleted answer was asked before this change, so there is nothing to compare with and the
  // whole memo is forgotten.
  deleted_memo_.clear();
}

std::vector<MoveLamportAndID> TreeCacheForDiff::moves_from(IdLp from) const {
  std::vector<MoveLamportAndID> out;
  // Sorts before other targets of the same lamport and peer, so a move exactly at `from` is part
  // of the result.
  const TreeID least{0, std::numeric_limits<Counter>::min()};
  for (auto at = order_.lower_bound({from.lamport, from.peer, least}); at != order_.end(); ++at) {
    const auto& [lamport, peer, target] = *at;
    auto node = tree_.find(target);
    // MoveOrder compares lamport and peer alone, so a key without op or counter finds the entry.
    MoveLamportAndID key;
    key.id.peer = peer;
    key.lamport = lamport;
    auto found = node == tree_.end() ? MoveSet::const_iterator() : node->second.find(key);
    if (node == tree_.end() || found == node->second.end()) {
      zorl_common::die("the tree diff cache lost a move it orders");
    }
    out.push_back(*found);
  }
  return out;
}

void TreeCacheForDiff::checkout_to(const TreeOpsMap& ops, const VersionVector& target, IdLp from) {
  // Collected up front, because retreat_op erases from the very index that moves_from walks.
  // Newest first undoes the replay step by step, and a peer's entry ends at the counter of its
  // oldest move taken out.
  const std::vector<MoveLamportAndID> retreat = moves_from(from);
  for (auto m = retreat.rbegin(); m != retreat.rend(); ++m) retreat_op(*m);
  for (auto it = ops.lower_bound(from); it != ops.end(); ++it) {
    const ID id{it->first.peer, it->second.second};
    if (id.counter >= 0 && target.includes_id(id)) apply(entry_of(it->first, it->second));
  }
  // The replay sets entries just from tree ops. If a peer's last tree op is counter 5 but the
  // target also holds its counter 6, the loop leaves 6 where the target says 7.
  current_vv_ = target;
}

TreeParentToChildrenCache TreeCacheForDiff::build_children_cache() const {
  TreeParentToChildrenCache children;
  for (const auto& [node, moves] : tree_) {
    if (const MoveLamportAndID* last = get_last_effective_move(node)) {
      children.insert(new_parent_of(*last->op), node);
    }
  }
  return children;
}

void TreeCacheForDiff::create_subtree(TreeID node, TreeDelta& out) const {
  // The descendants' own moves do not change when an ancestor comes back from the deleted subtree,
  // so nothing else would report them. An explicit stack keeps deep trees off the call stack.
  std::vector<TreeID> stack{node};
  while (!stack.empty()) {
    const TreeID parent = stack.back();
    stack.pop_back();
    const std::vector<ChildEntry> kids = get_children_with_id(TreeParentId::node(parent), children_);
    for (const ChildEntry& child : kids) {
      out.diff.push_back(TreeDeltaItem{
          child.id,
          {TreeInternalDiff::Create{TreeParentId::node(parent), required(child.position)}},
          child.last_move});
    }
    for (const ChildEntry& child : kids) stack.push_back(child.id);
  }
}

void TreeCacheForDiff::retreat_from(IdLp from, TreeDelta& out) {
  const std::vector<MoveLamportAndID> retreat = moves_from(from);
  for (auto m = retreat.rbegin(); m != retreat.rend(); ++m) {
    retreat_op(*m);
    const TreeID target = m->op->target;
    // Read after the move is out, so this is the place the node goes back to.
    NodePlace before = get_parent_with_id(target);
    // An ineffective move did not change the node's place, so taking it out has nothing to report.
    if (!m->effective) continue;
    const TreeParentId from = new_parent_of(*m->op);
    // Only crafted bytes can hold a move of a node older than its creation; the caller refuses.
    if (target.id() == m->id && !(before.parent == TreeParentId::unexist())) {
      // The remaining moves stay in the cache and the items appended so far stay in `out`, so the
      // caller must check refused() before using either.
      refused_ = true;
      return;
    }
    if (before.parent == TreeParentId::unexist()) {
      out.diff.push_back(TreeDeltaItem{target, {TreeInternalDiff::UnCreate{}}, before.last_move});
      continue;
    }
    TreeInternalDiff action;
    bool created = false;
    // Whether the left and the regained parent are deleted picks the action. Undoing a delete of a
    // node that stood under the root goes from deleted to live and gives Create; undoing a restore
    // gives Delete.
    if (is_parent_deleted(from)) {
      if (is_parent_deleted(before.parent)) {
        action.v = TreeInternalDiff::MoveInDelete{before.parent, before.position};
      } else {
        action.v = TreeInternalDiff::Create{before.parent, required(before.position)};
        created = true;
      }
    } else if (is_parent_deleted(before.parent)) {
      action.v = TreeInternalDiff::Delete{before.parent, before.position};
    } else {
      action.v = TreeInternalDiff::Move{before.parent, required(before.position)};
    }
    out.diff.push_back(TreeDeltaItem{target, std::move(action), before.last_move});
    // After the node's own item, so that the node exists before its children are created under it.
    if (created) create_subtree(target, out);
  }
}

void TreeCacheForDiff::apply_from(const TreeOpsMap& ops, const VersionVector& target, IdLp from,
                                  TreeDelta& out) {
  for (auto it = ops.lower_bound(from); it != ops.end(); ++it) {
    const ID id{it->first.peer, it->second.second};
    if (id.counter < 0 || !target.includes_id(id)) continue;
    const TreeOp& op = *it->second.first;
    // Must be read before apply, which replaces the place with the new one.
    const NodePlace before = get_parent_with_id(op.target);
    const TreeParentId to = new_parent_of(op);
    if (!apply(entry_of(it->first, it->second))) continue;

    TreeInternalDiff action;
    bool created = false;
    const bool into_deleted = is_parent_deleted(to);
    // A node that does not exist yet is treated like a deleted one, since neither is visible.
    // Moving either under a live parent is a Create, and under a deleted one a MoveInDelete.
    if (before.parent == TreeParentId::unexist() || is_parent_deleted(before.parent)) {
      if (into_deleted) {
        action.v = TreeInternalDiff::MoveInDelete{to, position_of(op)};
      } else {
        action.v = TreeInternalDiff::Create{to, required(position_of(op))};
        created = true;
      }
    } else if (into_deleted) {
      action.v = TreeInternalDiff::Delete{to, position_of(op)};
    } else {
      action.v = TreeInternalDiff::Move{to, required(position_of(op))};
    }
    out.diff.push_back(TreeDeltaItem{op.target, std::move(action),
                                     IdFull{id.peer, it->first.lamport, id.counter}});
    if (created) create_subtree(op.target, out);
  }
  // As in checkout_to, the target may also hold ops that are not in this tree.
  current_vv_ = target;
}

}  // namespace zorl_internal::diff_calc
