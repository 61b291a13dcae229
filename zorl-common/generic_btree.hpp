#pragma once

// A balanced B-tree of run-length elements whose nodes cache an aggregate of their children.
//
// Every element sits in a leaf slot of its own, named by a `LeafIndex` (arena slot and a
// generation that is never 0). A handle stays valid while its element exists: through node
// splits, merges and rebalancing, and when the element itself is split (the first part keeps
// its leaf, the later parts get new ones). Freeing a slot bumps its generation, so a stale
// handle is detected instead of reaching another element.
//
// Internal nodes hold, for each child, its id and its cached aggregate. All leaves sit at one
// depth. A node holds at most `kMaxChildren` children (it is split in two when it reaches that
// count); after a removal a non-root node keeps at least `kMinChildren` children by borrowing
// from or merging with a sibling. Nodes built in bulk (`from_elems`) may leave the last node
// of a level short.
//
// What a tree stores is defined by a trait `T`:
//   using Elem;                                   // the element type
//   using Cache;                                  // the aggregate; default-constructed = zero
//   static Cache elem_cache(const Elem&);         // aggregate of one element
//   static void add_child_cache(Cache& node, const Cache& child);
//                                                 // folds a child's aggregate into its node's,
//                                                 // children visited in order (sums, ranges)
// and, only for the operations that split or merge elements:
//   static std::size_t rle_len(const Elem&);      // element length in cursor offset units
//   static bool can_merge(const Elem& left, const Elem& right);
//   static void merge_right(Elem& left, const Elem& right);   // appends right to left
//   static void merge_left(Elem& right, const Elem& left);    // puts left in front of right
//   static Elem split(Elem& elem, std::size_t offset);        // keeps head, returns tail
//
// A node's aggregate is always recomputed from its children's, so a trait's aggregate need not
// support subtraction (ranges work as well as sums).

#include <algorithm>
#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"

namespace zorl_common::generic_btree {

inline constexpr std::size_t kMaxChildren = 12;
inline constexpr std::size_t kMinChildren = 6;

// A stable name for one leaf: arena slot and generation (never 0).
struct LeafIndex {
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const LeafIndex&, const LeafIndex&) = default;
};

// A place inside the tree: a leaf and an offset inside its element (in the trait's units).
struct Cursor {
  LeafIndex leaf;
  std::size_t offset = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Answer of a finder-driven query: where the finder stopped, and whether the finder judged the
// position to lie inside the element (false when it ran past the last element).
struct QueryResult {
  Cursor cursor;
  bool found = false;
};

template <class T>
concept BTreeTrait = requires(const typename T::Elem& elem, typename T::Cache& node,
                              const typename T::Cache& child) {
  { T::elem_cache(elem) } -> std::convertible_to<typename T::Cache>;
  T::add_child_cache(node, child);
};

// A finder steers a query: at every internal node it picks the child to descend into from the
// children's aggregates (an index below caches.size()), and at the leaf it reports the offset
// inside the element and whether the position was found there.
template <class F, class T>
concept BTreeFinder = requires(F& finder, std::span<const typename T::Cache> caches,
                               const typename T::Elem& elem) {
  { finder.find_child(caches) } -> std::convertible_to<std::size_t>;
  { finder.find_elem(elem) } -> std::convertible_to<std::pair<std::size_t, bool>>;
};

// A trait that can also take a child's aggregate back out: a changed leaf then updates the path
// above it by the difference, instead of summing every sibling at each level.
template <class T>
concept BTreeDiffTrait = BTreeTrait<T> &&
    requires(typename T::Cache& node, const typename T::Cache& child) {
  T::sub_child_cache(node, child);
};

// A trait that can build a node's aggregate from its children's in one call, where adding them
// one by one would copy costly parts that a later child replaces. It must give what
// `add_child_cache` over the children in order gives.
template <class T>
concept BTreeFoldTrait = BTreeTrait<T> && requires(std::span<const typename T::Cache> children) {
  { T::fold_child_caches(children) } -> std::convertible_to<typename T::Cache>;
};

template <BTreeTrait T>
class BTree {
 public:
  using Elem = typename T::Elem;
  using Cache = typename T::Cache;

  // One step of a root-to-leaf path: the internal node and the position of the path's child.
  struct PathStep {
    std::uint32_t node;
    std::size_t child;
  };

  // What `insert_at_cursor` did: the leaf now holding the new element (possibly an existing
  // leaf it merged into) and the leaf made for the tail of a split element, if any.
  struct InsertResult {
    LeafIndex leaf;
    std::optional<LeafIndex> split_tail;
  };

  // An empty tree allocates nothing until its first element arrives.
  BTree() = default;
  BTree(const BTree&) = default;
  BTree& operator=(const BTree&) = default;
  // A moved-from tree is empty and usable.
  BTree(BTree&& other) noexcept
      : leaves_(std::move(other.leaves_)),
        free_leaves_(std::move(other.free_leaves_)),
        nodes_(std::move(other.nodes_)),
        free_nodes_(std::move(other.free_nodes_)),
        root_(other.root_),
        root_cache_(std::move(other.root_cache_)) {
    other.clear();
  }
  BTree& operator=(BTree&& other) noexcept {
    if (this != &other) {
      leaves_ = std::move(other.leaves_);
      free_leaves_ = std::move(other.free_leaves_);
      nodes_ = std::move(other.nodes_);
      free_nodes_ = std::move(other.free_nodes_);
      root_ = other.root_;
      root_cache_ = std::move(other.root_cache_);
      other.clear();
    }
    return *this;
  }

  // Drops every element; every handle becomes unknown.
  void clear() noexcept {
    leaves_.clear();
    free_leaves_.clear();
    nodes_.clear();
    free_nodes_.clear();
    root_ = kNone;
    root_cache_ = Cache{};
  }

  // Builds a tree bottom-up from elements in order: one leaf each, no joining, `per_node`
  // children per node at every level (the last node of a level may hold fewer).
  static BTree from_elems(std::vector<Elem> elems, std::size_t per_node = 10) {
    if (per_node < 2 || per_node >= kMaxChildren) die("generic_btree: bad fan-out for a build");
    BTree tree;
    if (elems.empty()) return tree;
    std::vector<std::uint32_t> level;
    std::vector<Cache> level_caches;
    for (auto& elem : elems) {
      level_caches.push_back(T::elem_cache(elem));
      level.push_back(tree.new_leaf(std::move(elem)).slot);
    }
    bool bottom = true;
    while (true) {
      std::vector<std::uint32_t> parents;
      std::vector<Cache> parent_caches;
      for (std::size_t i = 0; i < level.size(); i += per_node) {
        std::uint32_t node = tree.new_node(bottom);
        std::size_t end = std::min(level.size(), i + per_node);
        for (std::size_t j = i; j < end; ++j) {
          tree.append_child(node, level[j], level_caches[j]);
        }
        parents.push_back(node);
        parent_caches.push_back(tree.node_cache(node));
      }
      bottom = false;
      if (parents.size() == 1) {
        tree.root_ = parents[0];
        tree.root_cache_ = parent_caches[0];
        return tree;
      }
      level = std::move(parents);
      level_caches = std::move(parent_caches);
    }
  }

  // Room for `leaves` more leaves and `nodes` more internal nodes beyond those held, so that
  // adding them moves no slot. Changes nothing else.
  void reserve(std::size_t leaves, std::size_t nodes) {
    leaves_.reserve(leaves_.size() + leaves);
    nodes_.reserve(nodes_.size() + nodes);
  }

  // ---- reading ----

  // The aggregate of the whole tree.
  const Cache& root_cache() const { return root_cache_; }
  bool empty() const { return root_ == kNone || nodes_[root_].count == 0; }
  // Number of live leaves.
  std::size_t leaf_count() const { return leaves_.size() - free_leaves_.size(); }
  // Number of live internal nodes.
  std::size_t node_count() const { return nodes_.size() - free_nodes_.size(); }
  // Levels of internal nodes above the leaves (1 for a tree whose root holds the leaves).
  std::size_t depth() const {
    if (root_ == kNone) return 1;
    std::size_t d = 1;
    for (std::uint32_t n = root_; !nodes_[n].bottom; n = nodes_[n].ids[0]) ++d;
    return d;
  }

  // Whether the handle names a live leaf.
  bool contains(LeafIndex leaf) const {
    return leaf.slot < leaves_.size() && leaves_[leaf.slot].generation == leaf.generation &&
           leaves_[leaf.slot].elem.has_value();
  }
  // The element of a live leaf, or nullptr for a stale handle.
  const Elem* get(LeafIndex leaf) const {
    return contains(leaf) ? &*leaves_[leaf.slot].elem : nullptr;
  }
  // The same for changing it; afterwards bring the caches up as `elem_mut` says.
  Elem* get_mut(LeafIndex leaf) { return contains(leaf) ? &*leaves_[leaf.slot].elem : nullptr; }
  // The element of a live leaf; a stale handle is a broken invariant. After changing the
  // element, call `refresh_leaf` (or `refresh_leaves` for many) to bring the caches up.
  Elem& elem_mut(LeafIndex leaf) {
    check(leaf);
    return *leaves_[leaf.slot].elem;
  }
  const Elem& elem(LeafIndex leaf) const {
    check(leaf);
    return *leaves_[leaf.slot].elem;
  }

  std::optional<LeafIndex> first_leaf() const { return edge_leaf(false); }
  std::optional<LeafIndex> last_leaf() const { return edge_leaf(true); }

  std::optional<LeafIndex> next_leaf(LeafIndex leaf) const { return step_leaf(leaf, true); }
  std::optional<LeafIndex> prev_leaf(LeafIndex leaf) const { return step_leaf(leaf, false); }

  // Whether two live leaves hang from the same bottom node.
  bool same_parent(LeafIndex a, LeafIndex b) const {
    check(a);
    check(b);
    return leaves_[a.slot].parent == leaves_[b.slot].parent;
  }

  // The path from the root down to the leaf (root first; the last step's child is the leaf).
  std::vector<PathStep> path_to(LeafIndex leaf) const {
    check(leaf);
    std::vector<PathStep> path;
    std::uint32_t child = leaf.slot;
    std::uint32_t node = leaves_[leaf.slot].parent;
    while (node != kNone) {
      path.push_back({node, child_pos(node, child)});
      child = node;
      node = nodes_[node].parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
  }

  // Calls `f(const Cache&)` for the aggregate of every child that comes before the path to
  // the leaf, at every level, so that a caller can sum a position in any unit.
  template <class F>
  void for_each_prefix(LeafIndex leaf, F&& f) const {
    for (const PathStep& step : path_to(leaf)) {
      const Node& node = nodes_[step.node];
      for (std::size_t i = 0; i < step.child; ++i) f(node.caches[i]);
    }
  }

  // The folded aggregate of everything before the leaf.
  Cache prefix_cache(LeafIndex leaf) const {
    Cache sum{};
    for_each_prefix(leaf, [&](const Cache& c) { T::add_child_cache(sum, c); });
    return sum;
  }

  // Document order of two leaves; an absent leaf counts as after every leaf.
  std::strong_ordering cmp_pos(std::optional<LeafIndex> a, std::optional<LeafIndex> b) const {
    if (!a) return b ? std::strong_ordering::greater : std::strong_ordering::equal;
    if (!b) return std::strong_ordering::less;
    check(*a);
    check(*b);
    if (*a == *b) return std::strong_ordering::equal;
    std::uint32_t ca = a->slot, cb = b->slot;
    std::uint32_t pa = leaves_[ca].parent, pb = leaves_[cb].parent;
    // All leaves sit at one depth, so climbing in step meets at the common parent.
    while (pa != pb) {
      ca = pa;
      cb = pb;
      pa = nodes_[pa].parent;
      pb = nodes_[pb].parent;
    }
    return child_pos(pa, ca) <=> child_pos(pb, cb);
  }

  // Descends from the root as the finder steers; none for an empty tree.
  template <class F>
  requires BTreeFinder<F, T> std::optional<QueryResult> query(F& finder)
  const {
    if (empty()) return std::nullopt;
    std::uint32_t node = root_;
    while (true) {
      const Node& n = nodes_[node];
      std::size_t i = finder.find_child(std::span<const Cache>(n.caches.data(), n.count));
      if (i >= n.count) die("generic_btree: finder chose a child out of range");
      if (n.bottom) {
        LeafIndex leaf{n.ids[i], leaves_[n.ids[i]].generation};
        auto [offset, found] = finder.find_elem(*leaves_[n.ids[i]].elem);
        return QueryResult{Cursor{leaf, offset}, found};
      }
      node = n.ids[i];
    }
  }

  // Visits every leaf in order: `f(LeafIndex, const Elem&)`.
  template <class F>
  void for_each(F&& f) const {
    for_each_filtered([](const Cache&) { return true; }, f);
  }

  // Visits in order the leaves under subtrees whose aggregate passes `visit(const Cache&)`;
  // a subtree that fails is skipped whole (for example one whose aggregate is zero).
  template <class P, class F>
  void for_each_filtered(P&& visit, F&& f) const {
    if (empty()) return;
    // Explicit stack of (node, next child); depth is logarithmic but no recursion is needed.
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{root_, 0}};
    while (!stack.empty()) {
      auto& [node, i] = stack.back();
      const Node& n = nodes_[node];
      if (i == n.count) {
        stack.pop_back();
        continue;
      }
      std::size_t at = i++;
      if (!visit(n.caches[at])) continue;
      if (n.bottom) {
        std::uint32_t slot = n.ids[at];
        f(LeafIndex{slot, leaves_[slot].generation}, *leaves_[slot].elem);
      } else {
        stack.push_back({n.ids[at], 0});
      }
    }
  }

  // The leaves from `from` up to, not including, `to` (to the end when `to` is none).
  std::vector<LeafIndex> leaves_between(LeafIndex from, std::optional<LeafIndex> to) const {
    std::vector<LeafIndex> out;
    std::optional<LeafIndex> at = from;
    while (at && (!to || !(*at == *to))) {
      out.push_back(*at);
      at = next_leaf(*at);
    }
    return out;
  }

  // ---- changing ----

  // Recomputes the caches on the path above one leaf after its element changed.
  void refresh_leaf(LeafIndex leaf) {
    check(leaf);
    std::uint32_t parent = leaves_[leaf.slot].parent;
    Cache& slot = nodes_[parent].caches[child_pos(parent, leaf.slot)];
    Cache fresh = T::elem_cache(*leaves_[leaf.slot].elem);
    if constexpr (BTreeDiffTrait<T>) {
      Cache diff = fresh;
      T::sub_child_cache(diff, slot);
      slot = std::move(fresh);
      add_up(parent, diff);
    } else {
      slot = std::move(fresh);
      refresh_up(parent);
    }
  }

  // Adds `diff` to the caches on the path above one leaf, after its element (changed through
  // `get_mut` or `elem_mut`) changed its aggregate by exactly `diff`: nothing is recomputed.
  void refresh_leaf_by(LeafIndex leaf, const Cache& diff) requires BTreeDiffTrait<T> {
    check(leaf);
    const LeafSlot& slot = leaves_[leaf.slot];
    T::add_child_cache(nodes_[slot.parent].caches[slot.pos], diff);
    add_up(slot.parent, diff);
  }

  // Applies `f(Elem&)` to a leaf's element and refreshes the caches above it.
  template <class F>
  void update_leaf(LeafIndex leaf, F&& f) {
    f(elem_mut(leaf));
    refresh_leaf(leaf);
  }

  // Batched cache update after many elements changed: every node above the given leaves is
  // recomputed once, level by level, instead of once per leaf.
  void refresh_leaves(std::span<const LeafIndex> changed) {
    std::vector<std::uint32_t> dirty;
    for (LeafIndex leaf : changed) {
      check(leaf);
      std::uint32_t parent = leaves_[leaf.slot].parent;
      nodes_[parent].caches[child_pos(parent, leaf.slot)] = T::elem_cache(*leaves_[leaf.slot].elem);
      dirty.push_back(parent);
    }
    while (!dirty.empty()) {
      std::sort(dirty.begin(), dirty.end());
      dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
      std::vector<std::uint32_t> next;
      for (std::uint32_t node : dirty) {
        Cache c = node_cache(node);
        std::uint32_t parent = nodes_[node].parent;
        if (parent == kNone) {
          root_cache_ = c;
        } else {
          nodes_[parent].caches[child_pos(parent, node)] = c;
          next.push_back(parent);
        }
      }
      dirty = std::move(next);
    }
  }

  // Appends an element as a new last leaf, without trying to merge.
  LeafIndex push_back(Elem elem) {
    if (root_ == kNone) root_ = new_node(true);
    std::uint32_t node = root_;
    while (!nodes_[node].bottom) node = nodes_[node].ids[nodes_[node].count - 1];
    return insert_leaf_at(node, nodes_[node].count, std::move(elem));
  }

  // Appends an element, merging it onto the last element when the trait allows.
  LeafIndex push(Elem elem) {
    if (auto last = last_leaf()) {
      Elem& tail = elem_mut(*last);
      if (T::can_merge(tail, elem)) {
        T::merge_right(tail, elem);
        refresh_leaf(*last);
        return *last;
      }
    }
    return push_back(std::move(elem));
  }

  // Puts a new leaf right after / before an existing one.
  LeafIndex insert_after(LeafIndex leaf, Elem elem) {
    return insert_beside(leaf, 1, std::move(elem));
  }
  LeafIndex insert_before(LeafIndex leaf, Elem elem) {
    return insert_beside(leaf, 0, std::move(elem));
  }

  // Splits a leaf's element strictly inside (0 < offset < rle_len): the leaf keeps the head,
  // the tail gets a new leaf right after it, which is returned.
  LeafIndex split_leaf(LeafIndex leaf, std::size_t offset) {
    Elem& head = elem_mut(leaf);
    if (offset == 0 || offset >= T::rle_len(head)) die("generic_btree: split outside an element");
    Elem tail = T::split(head, offset);
    refresh_leaf(leaf);
    return insert_beside(leaf, 1, std::move(tail));
  }

  // Makes an element start at the cursor: splits when the offset lies strictly inside, and
  // returns the leaf that starts there (the next leaf at the element's end, or none).
  std::optional<LeafIndex> split_at_cursor(Cursor cursor) {
    std::size_t len = T::rle_len(elem(cursor.leaf));
    if (cursor.offset == 0) return cursor.leaf;
    if (cursor.offset >= len) return next_leaf(cursor.leaf);
    return split_leaf(cursor.leaf, cursor.offset);
  }

  // Inserts an element at a cursor: it merges into the front of the element when the cursor is
  // at its start, onto its end when at its end, and otherwise the element is split at the
  // cursor (when strictly inside) and the new element gets a leaf of its own between.
  InsertResult insert_at_cursor(Cursor cursor, Elem elem) {
    Elem& target = elem_mut(cursor.leaf);
    std::size_t len = T::rle_len(target);
    if (cursor.offset == 0 && T::can_merge(elem, target)) {
      T::merge_left(target, elem);
      refresh_leaf(cursor.leaf);
      return {cursor.leaf, std::nullopt};
    }
    if (cursor.offset >= len && T::can_merge(target, elem)) {
      T::merge_right(target, elem);
      refresh_leaf(cursor.leaf);
      return {cursor.leaf, std::nullopt};
    }
    if (cursor.offset == 0) return {insert_beside(cursor.leaf, 0, std::move(elem)), std::nullopt};
    if (cursor.offset >= len) return {insert_beside(cursor.leaf, 1, std::move(elem)), std::nullopt};
    LeafIndex tail = split_leaf(cursor.leaf, cursor.offset);
    return {insert_beside(cursor.leaf, 1, std::move(elem)), tail};
  }

  // Removes one leaf and returns its element; the slot's generation moves on so the handle
  // becomes stale. Thin nodes borrow from or merge with a sibling.
  Elem remove_leaf(LeafIndex leaf) {
    check(leaf);
    std::uint32_t parent = leaves_[leaf.slot].parent;
    const std::size_t pos = child_pos(parent, leaf.slot);
    if constexpr (BTreeDiffTrait<T>) {
      // A parent that keeps its minimum needs no rebalancing: the path above only loses the
      // leaf's aggregate.
      if (nodes_[parent].count > kMinChildren && nodes_[parent].parent != kNone) {
        Cache diff{};
        T::sub_child_cache(diff, nodes_[parent].caches[pos]);
        remove_child(parent, pos);
        add_up(parent, diff);
        Elem out = std::move(*leaves_[leaf.slot].elem);
        free_leaf(leaf.slot);
        return out;
      }
    }
    remove_child(parent, pos);
    Elem out = std::move(*leaves_[leaf.slot].elem);
    free_leaf(leaf.slot);
    fix_underflow(parent);
    return out;
  }

  // Removes the elements between two cursors (splitting the boundary elements) and returns
  // them in order.
  std::vector<Elem> drain(Cursor from, Cursor to) {
    std::optional<LeafIndex> stop = split_at_cursor(to);
    std::optional<LeafIndex> first = split_at_cursor(from);
    std::vector<Elem> out;
    if (!first) return out;
    for (LeafIndex leaf : leaves_between(*first, stop)) out.push_back(remove_leaf(leaf));
    return out;
  }

  // Checks the structure: aggregates equal a recomputation, leaves at one depth, parent links,
  // fan-out at most kMaxChildren, and every non-root node holding at least `min_children`.
  // Returns a description of the first fault, or none. For tests.
  std::optional<const char*> check_invariants(std::size_t min_children = 1) const {
    if (root_ == kNone) {
      if (leaf_count() != 0) return "leaves without a root";
      return std::nullopt;
    }
    std::optional<std::size_t> leaf_depth;
    std::size_t seen_leaves = 0;
    std::vector<std::tuple<std::uint32_t, std::size_t>> stack{{root_, 0}};
    if (nodes_[root_].parent != kNone) return "root has a parent";
    if (!same_cache(node_cache(root_), root_cache_)) return "root cache differs";
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      const Node& n = nodes_[node];
      if (!n.live) return "dead node reachable";
      if (n.count > kMaxChildren) return "too many children";
      if (node != root_ && n.count < min_children) return "too few children";
      for (std::size_t i = 0; i < n.count; ++i) {
        std::uint32_t id = n.ids[i];
        if (n.bottom) {
          const LeafSlot& slot = leaves_[id];
          if (!slot.elem) return "freed leaf reachable";
          if (slot.parent != node) return "leaf parent link broken";
          if (slot.pos != i) return "leaf place differs";
          if (!same_cache(T::elem_cache(*slot.elem), n.caches[i])) return "leaf cache differs";
          ++seen_leaves;
          if (leaf_depth && *leaf_depth != depth) return "leaves at different depths";
          leaf_depth = depth;
        } else {
          if (nodes_[id].parent != node) return "node parent link broken";
          if (nodes_[id].pos != i) return "node place differs";
          if (!same_cache(node_cache(id), n.caches[i])) return "node cache differs";
          stack.push_back({id, depth + 1});
        }
      }
    }
    if (seen_leaves != leaf_count()) return "leaf count differs";
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct LeafSlot {
    std::optional<Elem> elem;
    std::uint32_t generation = 1;
    std::uint32_t parent = kNone;
    std::uint8_t pos = 0;  // its place among its parent's children
  };

  struct Node {
    std::uint32_t parent = kNone;
    bool bottom = true;  // children are leaf slots rather than nodes
    bool live = true;
    std::uint8_t count = 0;
    std::uint8_t pos = 0;  // its place among its parent's children
    std::array<std::uint32_t, kMaxChildren> ids{};
    std::array<Cache, kMaxChildren> caches{};
  };

  static bool same_cache(const Cache& a, const Cache& b) {
    if constexpr (std::equality_comparable<Cache>) {
      return a == b;
    } else {
      return true;
    }
  }

  void check(LeafIndex leaf) const {
    if (!contains(leaf)) die("generic_btree: stale or unknown leaf index");
  }

  std::uint32_t new_node(bool bottom) {
    std::uint32_t id;
    if (!free_nodes_.empty()) {
      id = free_nodes_.back();
      free_nodes_.pop_back();
      nodes_[id] = Node{};
    } else {
      id = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[id].bottom = bottom;
    return id;
  }

  void free_node(std::uint32_t id) {
    nodes_[id] = Node{};
    nodes_[id].live = false;
    free_nodes_.push_back(id);
  }

  LeafIndex new_leaf(Elem&& elem) {
    std::uint32_t slot;
    if (!free_leaves_.empty()) {
      slot = free_leaves_.back();
      free_leaves_.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(leaves_.size());
      leaves_.emplace_back();
    }
    leaves_[slot].elem.emplace(std::move(elem));
    return LeafIndex{slot, leaves_[slot].generation};
  }

  void free_leaf(std::uint32_t slot) {
    LeafSlot& s = leaves_[slot];
    s.elem.reset();
    s.parent = kNone;
    if (++s.generation == 0) s.generation = 1;
    free_leaves_.push_back(slot);
  }

  std::size_t child_pos(std::uint32_t node, std::uint32_t child) const {
    const Node& n = nodes_[node];
    // Every move of a child records its place, so the scan below is only a safety net.
    const std::size_t known = n.bottom ? leaves_[child].pos : nodes_[child].pos;
    if (known < n.count && n.ids[known] == child) return known;
    for (std::size_t i = 0; i < n.count; ++i) {
      if (n.ids[i] == child) return i;
    }
    die("generic_btree: child missing from its parent");
  }

  Cache node_cache(std::uint32_t node) const {
    const Node& n = nodes_[node];
    if constexpr (BTreeFoldTrait<T>) {
      return T::fold_child_caches(std::span<const Cache>(n.caches.data(), n.count));
    }
    Cache c{};
    for (std::size_t i = 0; i < n.count; ++i) T::add_child_cache(c, n.caches[i]);
    return c;
  }

  void set_parent(std::uint32_t node, std::size_t i) {
    Node& n = nodes_[node];
    const auto pos = static_cast<std::uint8_t>(i);
    if (n.bottom) {
      leaves_[n.ids[i]].parent = node;
      leaves_[n.ids[i]].pos = pos;
    } else {
      nodes_[n.ids[i]].parent = node;
      nodes_[n.ids[i]].pos = pos;
    }
  }

  void append_child(std::uint32_t node, std::uint32_t id, const Cache& cache) {
    Node& n = nodes_[node];
    n.ids[n.count] = id;
    n.caches[n.count] = cache;
    ++n.count;
    set_parent(node, n.count - 1u);
  }

  // Inserts a child id at position i (the node has room: it holds fewer than kMaxChildren).
  void put_child(std::uint32_t node, std::size_t i, std::uint32_t id, const Cache& cache) {
    Node& n = nodes_[node];
    for (std::size_t j = n.count; j > i; --j) {
      n.ids[j] = n.ids[j - 1];
      n.caches[j] = n.caches[j - 1];
      set_parent(node, j);
    }
    n.ids[i] = id;
    n.caches[i] = cache;
    ++n.count;
    set_parent(node, i);
  }

  void remove_child(std::uint32_t node, std::size_t i) {
    Node& n = nodes_[node];
    for (std::size_t j = i; j + 1 < n.count; ++j) {
      n.ids[j] = n.ids[j + 1];
      n.caches[j] = std::move(n.caches[j + 1]);
      set_parent(node, j);
    }
    --n.count;
    n.caches[n.count] = Cache{};
  }

  // Recomputes the node's aggregate and every ancestor's.
  void refresh_up(std::uint32_t node) {
    while (true) {
      Cache c = node_cache(node);
      std::uint32_t parent = nodes_[node].parent;
      if (parent == kNone) {
        root_cache_ = std::move(c);
        return;
      }
      nodes_[parent].caches[child_pos(parent, node)] = std::move(c);
      node = parent;
    }
  }

  // Adds `diff` to the aggregate of `node` as its parent holds it, and to every ancestor's.
  // Every move of a child records its place, so the climb reads the place without a search:
  // this runs for every typed character.
  void add_up(std::uint32_t node, const Cache& diff) {
    for (std::uint32_t parent = nodes_[node].parent; parent != kNone;
         parent = nodes_[node].parent) {
      T::add_child_cache(nodes_[parent].caches[nodes_[node].pos], diff);
      node = parent;
    }
    T::add_child_cache(root_cache_, diff);
  }

  // Internal insertions pass the element down by reference: it is moved once, into its slot.
  LeafIndex insert_beside(LeafIndex leaf, std::size_t after, Elem&& elem) {
    check(leaf);
    std::uint32_t parent = leaves_[leaf.slot].parent;
    return insert_leaf_at(parent, child_pos(parent, leaf.slot) + after, std::move(elem));
  }

  LeafIndex insert_leaf_at(std::uint32_t node, std::size_t i, Elem&& elem) {
    Cache cache = T::elem_cache(elem);
    LeafIndex leaf = new_leaf(std::move(elem));
    put_child(node, i, leaf.slot, cache);
    if constexpr (BTreeDiffTrait<T>) {
      if (nodes_[node].count < kMaxChildren) {
        add_up(node, cache);
        return leaf;
      }
    }
    fix_overflow(node);
    refresh_up(leaves_[leaf.slot].parent);
    return leaf;
  }

  // Splits a node that reached kMaxChildren in two halves, upwards as far as needed.
  void fix_overflow(std::uint32_t node) {
    while (nodes_[node].count >= kMaxChildren) {
      std::uint32_t right = new_node(nodes_[node].bottom);
      std::size_t half = nodes_[node].count / 2;
      for (std::size_t i = half; i < nodes_[node].count; ++i) {
        append_child(right, nodes_[node].ids[i], nodes_[node].caches[i]);
        nodes_[node].caches[i] = Cache{};
      }
      nodes_[node].count = static_cast<std::uint8_t>(half);
      std::uint32_t parent = nodes_[node].parent;
      if (parent == kNone) {
        parent = new_node(false);
        append_child(parent, node, node_cache(node));
        root_ = parent;
      } else {
        nodes_[parent].caches[child_pos(parent, node)] = node_cache(node);
      }
      put_child(parent, child_pos(parent, node) + 1, right, node_cache(right));
      node = parent;
    }
  }

  // Restores the minimum fill of a node after a removal, upwards as far as needed, and
  // refreshes the caches.
  void fix_underflow(std::uint32_t node) {
    while (true) {
      std::uint32_t parent = nodes_[node].parent;
      if (parent == kNone) {
        collapse_root();
        return;
      }
      if (nodes_[node].count >= kMinChildren) {
        refresh_up(node);
        return;
      }
      std::size_t pos = child_pos(parent, node);
      if (nodes_[parent].count == 1) {
        // An only child cannot rebalance; it is fine as long as it is not empty.
        if (nodes_[node].count > 0) {
          refresh_up(node);
          return;
        }
        remove_child(parent, 0);
        free_node(node);
        node = parent;
        continue;
      }
      std::size_t left_pos = pos > 0 ? pos - 1 : pos;
      std::uint32_t left = nodes_[parent].ids[left_pos];
      std::uint32_t right = nodes_[parent].ids[left_pos + 1];
      std::size_t total = nodes_[left].count + nodes_[right].count;
      if (total < kMaxChildren) {
        for (std::size_t i = 0; i < nodes_[right].count; ++i) {
          append_child(left, nodes_[right].ids[i], nodes_[right].caches[i]);
        }
        remove_child(parent, left_pos + 1);
        free_node(right);
        nodes_[parent].caches[left_pos] = node_cache(left);
        node = parent;
        continue;
      }
      // Together they hold at least kMaxChildren: borrow across the boundary until the thin
      // node has its minimum (a bulk-built node may need more than one).
      while (nodes_[node].count < kMinChildren) {
        if (node == left) {
          Node& r = nodes_[right];
          std::uint32_t id = r.ids[0];
          Cache cache = r.caches[0];
          remove_child(right, 0);
          append_child(left, id, cache);
        } else {
          Node& l = nodes_[left];
          std::uint32_t id = l.ids[l.count - 1u];
          Cache cache = l.caches[l.count - 1u];
          remove_child(left, l.count - 1u);
          put_child(right, 0, id, cache);
        }
      }
      nodes_[parent].caches[left_pos] = node_cache(left);
      nodes_[parent].caches[left_pos + 1] = node_cache(right);
      refresh_up(parent);
      return;
    }
  }

  // Drops root levels that hold a single internal child.
  void collapse_root() {
    while (!nodes_[root_].bottom && nodes_[root_].count <= 1) {
      std::uint32_t old = root_;
      if (nodes_[old].count == 0) {
        nodes_[old].bottom = true;
        break;
      }
      root_ = nodes_[old].ids[0];
      nodes_[root_].parent = kNone;
      free_node(old);
    }
    root_cache_ = node_cache(root_);
  }

  std::optional<LeafIndex> edge_leaf(bool last) const {
    if (empty()) return std::nullopt;
    std::uint32_t node = root_;
    while (true) {
      const Node& n = nodes_[node];
      std::uint32_t id = n.ids[last ? n.count - 1u : 0];
      if (n.bottom) return LeafIndex{id, leaves_[id].generation};
      node = id;
    }
  }

  std::optional<LeafIndex> step_leaf(LeafIndex leaf, bool forward) const {
    check(leaf);
    std::uint32_t child = leaf.slot;
    std::uint32_t node = leaves_[leaf.slot].parent;
    std::size_t climbed = 0;
    // Climb until a sibling exists in the wanted direction, then descend on its near side.
    while (true) {
      std::size_t pos = child_pos(node, child);
      const Node& n = nodes_[node];
      bool has = forward ? pos + 1 < n.count : pos > 0;
      if (has) {
        std::uint32_t id = n.ids[forward ? pos + 1 : pos - 1];
        while (climbed > 0) {
          const Node& d = nodes_[id];
          id = d.ids[forward ? 0 : d.count - 1u];
          --climbed;
        }
        return LeafIndex{id, leaves_[id].generation};
      }
      if (nodes_[node].parent == kNone) return std::nullopt;
      child = node;
      node = nodes_[node].parent;
      ++climbed;
    }
  }

  std::vector<LeafSlot> leaves_;
  std::vector<std::uint32_t> free_leaves_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_nodes_;
  std::uint32_t root_ = kNone;
  Cache root_cache_{};
};

}  // namespace zorl_common::generic_btree
