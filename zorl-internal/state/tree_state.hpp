#pragma once

// The movable tree container state: for every node the tree has ever held (deleted ones
// included), its parent, its position among its siblings and the operation that last moved it;
// and for every parent, its children in sibling order.
//
// Siblings sort by (position bytes, lamport, peer) of their last move; an absent position sorts
// as [0x80]. A node is deleted when its chain of parents ends at `Deleted`, alive when it ends
// at `Root`. Child lists stay plain sorted vectors up to 16 children; the 17th converts a list
// to a `ChildTree` for good.
//
// The stored form of a tree is in tree_state/snapshot.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/prefetch.hpp"
#include "zorl-fractional-index/fractional_index.hpp"
#include "zorl-fractional-index/jitter.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::arena {
class SharedArena;
}  // namespace zorl_internal::arena

namespace zorl_internal::state::tree_state {

using ByteView = std::span<const std::uint8_t>;
using delta::tree::DELETED_TREE_ROOT;
using delta::tree::TreeParentId;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::PeerID;
using zorl_common::TreeID;
using zorl_fractional_index::FractionalIndex;

// One node's entry in `trees`.
struct TreeStateNode {
  TreeParentId parent;
  // Exactly as the last move gave it; absent stays absent.
  std::optional<FractionalIndex> position;
  IdFull last_move_op;
};

// The sibling sort key: position bytes, then lamport, then peer.
struct NodePosition {
  FractionalIndex position;
  IdLp idlp;

  friend bool operator==(const NodePosition&, const NodePosition&) = default;
  friend std::strong_ordering operator<=>(const NodePosition& a, const NodePosition& b) {
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.idlp <=> b.idlp;
  }
};

using ChildEntry = std::pair<NodePosition, TreeID>;

// What the child B-tree stores: one (key, id) per leaf; nodes cache the largest key below them
// and the number of children below them. A search only ever asks for the largest: the smallest
// would double a cache that every node holds twelve of.
struct ChildTreeTrait {
  using Elem = ChildEntry;
  struct Cache {
    // Meaningful only when `len` is not 0.
    NodePosition last;
    std::size_t len = 0;
  };
  static Cache elem_cache(const Elem& elem) { return {elem.first, 1}; }
  // Children are added in sibling order, so the last one that has any keys holds the largest.
  static void add_child_cache(Cache& node, const Cache& child) {
    if (child.len == 0) return;
    node.len += child.len;
    node.last = child.last;
  }
  // The same as adding each child in turn, with one copy of the largest key rather than one a
  // child: every insertion refreshes the caches on its path.
  static Cache fold_child_caches(std::span<const Cache> children) {
    Cache node;
    const Cache* last = nullptr;
    for (const Cache& child : children) {
      if (child.len == 0) continue;
      node.len += child.len;
      last = &child;
    }
    if (last != nullptr) node.last = last->last;
    return node;
  }
};

// A large child list: a B-tree in sibling order with an id → leaf map.
class ChildTree {
 public:
  using BTree = zorl_common::generic_btree::BTree<ChildTreeTrait>;
  using LeafIndex = zorl_common::generic_btree::LeafIndex;

  // Where a key would go: the leaf the search ends at, whether the key sorts after its
  // element, and whether that element's key equals it.
  struct PositionQuery {
    LeafIndex leaf;
    bool after = false;
    bool equal = false;
  };

  // Inserts at the sorted place.
  void insert_child(NodePosition key, TreeID id);
  // Appends after every present child; the caller knows the key sorts last.
  void push_back(NodePosition key, TreeID id);
  // Removes the child; false when it is not here.
  bool delete_child(TreeID id);

  std::optional<PositionQuery> query(const NodePosition& key) const;
  // The child at `index`, or none past the end.
  std::optional<ChildEntry> get_elem_at(std::size_t index) const;
  // The child's index, summing the cached counts before its path.
  std::optional<std::size_t> index_of(TreeID id) const;
  std::size_t len() const { return tree_.root_cache().len; }
  const BTree& tree() const { return tree_; }

  // Calls `f(const ChildEntry&)` for every child in order.
  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex, const ChildEntry& entry) { f(entry); });
  }

 private:
  BTree tree_;
  zorl_common::FxHashMap<TreeID, LeafIndex> id_to_leaf_;
};

// One parent's children in sibling order.
class NodeChildren {
 public:
  // The vector form holds at most this many children.
  static constexpr std::size_t kMaxVectorLen = 16;

  NodeChildren() = default;
  NodeChildren(const NodeChildren& other);
  NodeChildren& operator=(const NodeChildren& other);
  NodeChildren(NodeChildren&&) noexcept = default;
  NodeChildren& operator=(NodeChildren&&) noexcept = default;

  // Inserts at the sorted place; an equal key already present stops the program.
  void insert_child(NodePosition key, TreeID id);
  // Appends a child whose key sorts after every present one ("assertion failed: last.0 < pos"
  // otherwise).
  void push_child_in_order(NodePosition key, TreeID id);
  // Removes the child if present.
  void delete_child(TreeID id);
  // Converts to the B-tree form; stops the program when already converted.
  void upgrade();

  std::size_t len() const;
  bool empty() const { return len() == 0; }
  std::optional<std::size_t> get_index(TreeID id) const;
  std::optional<ChildEntry> get_elem_at(std::size_t index) const;
  // The last child's key, if any.
  std::optional<NodePosition> last_key() const;
  bool is_tree() const { return tree_ != nullptr; }
  const ChildTree* as_tree() const { return tree_.get(); }

  // Calls `f(const ChildEntry&)` for every child in sibling order.
  template <class F>
  void for_each(F&& f) const {
    if (const auto* tree = as_tree()) {
      tree->for_each(f);
    } else {
      for (const auto& entry : vec_) f(entry);
    }
  }
  // The children in sibling order.
  std::vector<ChildEntry> iter() const;
  // Asks the processor to start fetching the first children (a walk over many lists overlaps
  // its waits for memory). Changes nothing.
  void prefetch() const {
    if (tree_ == nullptr && !vec_.empty()) zorl_common::prefetch(vec_.data());
  }

 private:
  // The vector form while `tree_` is null. The B-tree form sits behind a pointer so that the
  // hash map of child lists moves small entries.
  std::vector<ChildEntry> vec_;
  std::unique_ptr<ChildTree> tree_;
};

// What the walks report for a node.
struct TreeNode {
  TreeID id;
  TreeParentId parent;
  // The sort key's position ([0x80] for an absent one).
  FractionalIndex fractional_index;
  // Place among its siblings, from 0.
  std::size_t index = 0;
  IdFull last_move_op;
};

// A node with its subtree, as the value is built from.
struct TreeNodeWithChildren {
  TreeID id;
  TreeParentId parent;
  FractionalIndex fractional_index;
  std::size_t index = 0;
  std::vector<TreeNodeWithChildren> children;

  TreeNodeWithChildren() = default;
  TreeNodeWithChildren(TreeNodeWithChildren&&) = default;
  TreeNodeWithChildren& operator=(TreeNodeWithChildren&&) = default;
  // Takes the subtree apart without recursion: a tree's depth comes from peers.
  ~TreeNodeWithChildren();

  // The node's Map value: "id", "parent", "meta", "index", "fractional_index", "children".
  ZorlValue into_value() &&;
};

class TreeState {
 public:
  using Trees = zorl_common::FxHashMap<TreeID, TreeStateNode>;
  using Children = zorl_common::FxHashMap<TreeParentId, NodeChildren>;

  // An empty tree: fractional indexes on with jitter 0 and a fixed-seed jitter generator.
  TreeState(ContainerIdx idx, PeerID peer);

  ContainerIdx idx() const { return idx_; }
  PeerID peer() const { return peer_; }

  // Fractional-index setting: on with a jitter count, or off.
  bool is_fractional_index_enabled() const { return jitter_.has_value(); }
  std::uint8_t jitter() const { return jitter_.value_or(0); }
  // Turns the setting on with `jitter`; a state that was off gets a new generator seeded from
  // its peer, one that was on only changes the count.
  void enable_fractional_index(std::uint8_t jitter);
  // Turns the setting off; the tree handler's position fallbacks then apply. The engine itself
  // never does, so this is how that path is reached.
  void disable_fractional_index() { jitter_.reset(); }
  zorl_fractional_index::jitter::ChaCha12Rng& rng() { return rng_; }

  const Trees& trees() const { return trees_; }
  const Children& children() const { return children_; }
  // A parent's child list, or null when nothing was ever placed under it.
  const NodeChildren* get_children(const TreeParentId& parent) const;

  // Moves (or creates) `target` under `parent`. With `check`, a missing parent node gives
  // TreeNodeParentNotFound and a move under the node itself or a descendant CyclicMoveError,
  // and nothing changes.
  std::expected<void, ZorlError> mov(TreeID target, TreeParentId parent, IdFull op,
                                     std::optional<FractionalIndex> position, bool check);
  // Whether `candidate` is `parent` or one of its ancestors. An unknown candidate is nobody's.
  bool is_ancestor_of(TreeID candidate, const TreeParentId& parent) const;
  // True when the node's chain ends at Deleted, false at Root; none for an unknown node.
  // Answers are remembered, so that asking of every node of a deep chain walks each level once.
  std::optional<bool> is_node_deleted(TreeID id) const;
  // The node's place among its siblings; none for an unknown node or one directly under
  // Deleted.
  std::optional<std::size_t> get_index_by_tree_id(TreeID id) const;
  // Every node, deleted ones included, in map order.
  std::vector<TreeID> nodes() const;

  // Appends every node below `parent`: each parent's children together in sibling order, then
  // each child's subtree in turn (A, B, A1, A11, B1).
  void _bfs_all_nodes(const TreeParentId& parent, std::vector<TreeNode>& out) const;
  // Every node below `parent`, breadth-first (A, B, A1, B1, A11).
  std::vector<TreeNode> get_all_tree_nodes_under(const TreeParentId& parent) const;
  // The children of `parent`, each with its subtree.
  std::vector<TreeNodeWithChildren> get_all_hierarchy_nodes_under(const TreeParentId& parent) const;

  // ---- container-state operations ----

  // A create, move or delete of the transaction; a refused move returns its error.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Import and ImportGreaterUpdates check moves and skip refused ones; Checkout and Linear move
  // unchecked. Never fails.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // As `apply_diff`, reporting each change with the indexes right after it.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // Creates of every alive node, breadth-first from the top level.
  event::Diff to_diff() const;
  // A List of the top-level alive nodes' Maps (TreeNodeWithChildren::into_value).
  ZorlValue get_value() const;
  // A node's metadata map is its child: Index::Node of an alive node.
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  bool is_state_empty() const { return trees_.empty(); }

  // Appends the state part (a tree has no value part).
  void encode_snapshot(zorl_common::compact::Buffer& out) const;
  // Rebuilds a whole tree from its state part; `value` is ignored.
  static std::expected<TreeState, ZorlError> decode_snapshot_fast(ContainerIdx idx, ZorlValue value,
                                                                  ByteView bytes, PeerID peer);

 private:
  friend struct DecodedTreeBuilder;

  NodeChildren& children_mut(const TreeParentId& parent) { return children_[parent]; }
  void remove_node(TreeID target);

  ContainerIdx idx_;
  PeerID peer_ = 0;
  std::optional<std::uint8_t> jitter_;
  zorl_fractional_index::jitter::ChaCha12Rng rng_;
  Trees trees_;
  Children children_;
  // The answers `is_node_deleted` gave, by node. Creating a node changes no other node's
  // answer; a move that takes a node between the alive and the deleted tree, or a removal,
  // forgets them all.
  mutable zorl_common::FxHashMap<TreeID, bool> deleted_memo_;
};

// Lets the snapshot decoder fill a state it has validated.
struct DecodedTreeBuilder {
  static void push(TreeState& state, TreeID id, TreeParentId parent, FractionalIndex position,
                   IdFull op);
};

// The metadata map of a node: a Map container named by the node's id.
ContainerID meta_container_id(TreeID id);

// Replaces every node Map's "meta" in a tree value (a List of node Maps), children included, by
// `deep_value` of the metadata map's index in `arena`. A node without "meta" or "children" stops
// the program.
void get_meta_value(ZorlValue& list, const arena::SharedArena& arena,
                    const std::function<ZorlValue(ContainerIdx)>& deep_value);

}  // namespace zorl_internal::state::tree_state
