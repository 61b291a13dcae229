#pragma once

// The tree diff cache: every known move of every node of one tree container, each marked
// effective or not, at one version. Concurrent moves can form cycles; replaying a node's moves
// in (lamport, peer) order and ignoring any move that would make the node its own ancestor at
// that moment resolves them alike on every peer. A node's place is its last effective move.
//
// The history cache owns one `TreeCacheForDiff` per tree container, behind a lock of its own
// taken after the history-cache lock; this header names no op log so that the history cache can
// hold the type. To move the cache between two versions, every move from the least (lamport,
// peer) that only one of them holds is taken out, newest first, and the target's moves from there
// are applied again in (lamport, peer) order: whether a move is effective depends on every move
// before it, so a later version's moves are never applied out of that order. The tree diff
// calculator reports every change of a node's place on the way (`TreeDelta` items).

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-fractional-index/fractional_index.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::diff_calc {

using delta::tree::TreeDelta;
using delta::tree::TreeParentId;
using zorl_common::TreeID;
using zorl_fractional_index::FractionalIndex;

// The last move id of a node that has none: (peer 2^64 - 1, lamport 0, counter 0).
inline constexpr zorl_common::IdFull kNoMoveId{0xFFFF'FFFF'FFFF'FFFFull, 0, 0};

// The new parent an op gives its target: a delete gives Deleted, a create or move its parent
// (none = Root, the deleted-root id = Deleted).
TreeParentId new_parent_of(const op::content::TreeOp& op);

// One operation of one node as the cache holds it.
struct MoveLamportAndID {
  std::shared_ptr<const op::content::TreeOp> op;  // its target is the node
  zorl_common::ID id;                             // the op's id
  zorl_common::Lamport lamport = 0;
  bool effective = false;  // whether the move took effect when it was applied

  zorl_common::IdFull id_full() const { return {id.peer, lamport, id.counter}; }
};

// Orders (and identifies) a node's moves by lamport, then peer; the counter takes no part.
struct MoveOrder {
  bool operator()(const MoveLamportAndID& a, const MoveLamportAndID& b) const {
    return std::tie(a.lamport, a.id.peer) < std::tie(b.lamport, b.id.peer);
  }
};

// Every tree op of one container, by (lamport, peer), with its counter: what the history
// cache's importing index keeps and the calculator walks in lamport order.
using TreeOpsMap =
    absl::btree_map<zorl_common::IdLp,
                    std::pair<std::shared_ptr<const op::content::TreeOp>, zorl_common::Counter>>;

// A node's place by its last effective move.
struct NodePlace {
  TreeParentId parent;
  std::optional<FractionalIndex> position;  // none for a deleted or unknown node
  zorl_common::IdFull last_move;            // kNoMoveId for a node that does not exist
};

// One child of a parent: its id, position and last effective move.
struct ChildEntry {
  TreeID id;
  std::optional<FractionalIndex> position;
  zorl_common::IdFull last_move;
};

// The children of each parent by last effective move, as a diff walks: parent to the set of
// its children, ascending by peer, then counter.
class TreeParentToChildrenCache {
 public:
  void insert(const TreeParentId& parent, TreeID child) { map_[parent].insert(child); }
  // `child` leaves `before` and joins `after`; Unexist stands for no parent at either end.
  void move(TreeID child, const TreeParentId& before, const TreeParentId& after);
  // The children of `parent`; null when it has none recorded.
  const absl::btree_set<TreeID>* children(const TreeParentId& parent) const;
  friend bool operator==(const TreeParentToChildrenCache&,
                         const TreeParentToChildrenCache&) = default;

 private:
  zorl_common::FxHashMap<TreeParentId, absl::btree_set<TreeID>> map_;
};

class TreeCacheForDiff {
 public:
  using MoveSet = absl::btree_set<MoveLamportAndID, MoveOrder>;

  // Applies `move` at the cache's version: it is effective unless its target is an ancestor of
  // its new parent now. Records it under its target and advances the version past its id.
  // Answers whether it was effective.
  bool apply(MoveLamportAndID move);
  // Takes `move` (the entry with its lamport and peer) out again and moves the version back to
  // just before its id. The target must have moves (the program stops otherwise).
  void retreat_op(const MoveLamportAndID& move);
  // The node's parent, position and last move id at the cache's version (Unexist, none and
  // kNoMoveId for a node without effective move).
  NodePlace get_parent_with_id(TreeID node) const;
  // The node's greatest effective move; null when it has none.
  const MoveLamportAndID* get_last_effective_move(TreeID node) const;
  // Whether `node` is `parent` or one of its ancestors. False for a node the cache never saw.
  // Stops the program ("is_ancestor_of loop") on a parent chain longer than the cache holds
  // nodes, which only a cycle in the recorded effective moves can make.
  bool is_ancestor_of(TreeID node, const TreeParentId& parent) const;
  // Whether `parent` lies in the deleted subtree. Stops the program on a cycle, as above.
  bool is_parent_deleted(const TreeParentId& parent) const;
  // The children of `parent` in display order: no position first, then positions by bytes (a
  // key before its extensions), then last move lamport, then peer. Each child must have an
  // effective move placing it under `parent` (the program stops otherwise).
  std::vector<ChildEntry> get_children_with_id(const TreeParentId& parent,
                                               const TreeParentToChildrenCache& cache) const;

  // Takes in a node seeded from a trimmed history's start: its last move, marked effective, and
  // the version raised to include both that move and the node's own creation.
  void seed_node(TreeID node, MoveLamportAndID last_move);

  // Moves the cache to `target` without reporting anything: every move at or after `from` in
  // (lamport, peer) order is taken out, then the target's ops from there are applied in that
  // order. `from` must not exceed the least (lamport, peer) of the ops that only one of the
  // cache's version and `target` holds; `ops` are all the container's tree ops.
  void checkout_to(const TreeOpsMap& ops, const version::VersionVector& target,
                   zorl_common::IdLp from);
  // The children of every parent by last effective move, counted afresh.
  TreeParentToChildrenCache build_children_cache() const;
  // The same, as the cache keeps it up to date with every move.
  const TreeParentToChildrenCache& children() const { return children_; }
  // Takes out every move at or after `from`, newest first, appending what each
  // effective one changes. A history whose replay does not fit (a node's creation taken out
  // while an older move still places it) stops the walk and marks the cache refused.
  void retreat_from(zorl_common::IdLp from, TreeDelta& out);
  // Whether a walk met a history that does not fit; the cache is then to be dropped.
  bool refused() const { return refused_; }
  // Applies the ops of `target` at or after `from` in (lamport, peer) order,
  // appending what each effective one changes; the version becomes `target`. Follows
  // `retreat_from` from the same op.
  void apply_from(const TreeOpsMap& ops, const version::VersionVector& target,
                  zorl_common::IdLp from, TreeDelta& out);

  // From now on remembers each node's place before its first change, so that a walk between
  // two versions can tell where the nodes it moved stood without a copy of every place.
  void remember_places();
  // The places remembered since `remember_places`, and remembering stops.
  zorl_common::FxHashMap<TreeID, NodePlace> take_remembered_places();

  // The version the cache describes.
  const version::VersionVector& current_vv() const { return current_vv_; }
  void set_current_vv(version::VersionVector vv) { current_vv_ = std::move(vv); }
  // All moves, by target.
  const zorl_common::FxHashMap<TreeID, MoveSet>& tree() const { return tree_; }

 private:
  // Every move at or after `from`, ascending by (lamport, peer).
  std::vector<MoveLamportAndID> moves_from(zorl_common::IdLp from) const;
  // Appends a Create item for every node below `node`, parents before children, each parent's
  // children in display order, the last child of a parent expanded first.
  void create_subtree(TreeID node, TreeDelta& out) const;
  // Inserts `move` under its target, keeping `child_count_` and `deleted_memo_` right.
  void insert_move(MoveLamportAndID move);
  // After `node`'s parent went from `before` to `after`: counts the children again and forgets
  // the remembered answers the change can alter. `before_deleted` is `is_parent_deleted(before)`
  // asked before the change, or none when `node` has no children (nothing else then depends on
  // it).
  void parent_changed(TreeID node, const TreeParentId& before, const TreeParentId& after,
                      std::optional<bool> before_deleted);
  // Moves one child from `before`'s count to `after`'s.
  void recount(const TreeParentId& before, const TreeParentId& after);
  // The number of nodes whose last effective move puts them under `node`.
  std::size_t children_of(TreeID node) const;

  // Inserts `move` into its target's set and, when it was not there yet, into `order_`.
  void record_move(MoveLamportAndID move);

  zorl_common::FxHashMap<TreeID, MoveSet> tree_;
  // Every move of `tree_` by (lamport, peer), then target: a walk from an op costs the moves
  // after it, not every node of the tree.
  absl::btree_set<std::tuple<zorl_common::Lamport, zorl_common::PeerID, TreeID>> order_;
  version::VersionVector current_vv_;
  // Kept so that the two walks up the parents stay short on deep trees: how many nodes sit
  // directly under each node (a node nothing sits under is no one's ancestor), and the answers
  // of `is_parent_deleted` for nodes (every node of a chain shares its chain's answer). A parent
  // change forgets the moved node's answer, or every answer when it takes a node with children
  // between the deleted and the other subtrees.
  zorl_common::FxHashMap<TreeID, std::size_t> child_count_;
  mutable zorl_common::FxHashMap<TreeID, bool> deleted_memo_;
  // Each parent's children by last effective move, kept with every move rather than counted
  // for every diff: a diff of one edit then costs the edit, not the tree.
  TreeParentToChildrenCache children_;
  bool refused_ = false;
  bool remembering_ = false;
  zorl_common::FxHashMap<TreeID, NodePlace> remembered_;
  // Before `node`'s moves change: remembers its place when asked to.
  void remember(TreeID node, const NodePlace& place);
};

}  // namespace zorl_internal::diff_calc
