/*
 * Holds a movable tree as two maps that must agree: `trees_` gives a node's parent, position and
 * last move, and `children_` gives a parent's sorted child list. Local operations and diffs change
 * both through `mov`; a deletion is a move under the deleted root, and only `remove_node` erases a
 * record. The snapshot decoder appends entries that are already in order through
 * `DecodedTreeBuilder`. `is_node_deleted` remembers its answers in `deleted_memo_`, so code that
 * changes a parent link has to consider clearing it. Reads walk the child lists with explicit
 * stacks or queues, so a deep tree does not use up the call stack.
 */
#include "zorl-internal/state/tree_state.hpp"

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/tree_state/snapshot.hpp"

namespace zorl_internal::state::tree_state {

using delta::tree::TreeDelta;
using delta::tree::TreeDiff;
using delta::tree::TreeDiffItem;
using delta::tree::TreeExternalDiff;
using delta::tree::TreeInternalDiff;
using zorl_common::die;

namespace {

using zorl_common::kUnreachable;

// Only the key gets the default. `mov` stores the optional unchanged, so the record still tells an
// absent position from one that equals the default.
NodePosition sort_key(const std::optional<FractionalIndex>& position, IdFull op) {
  return {position.value_or(zorl_fractional_index::DEFAULT_FRACTIONAL_INDEX()), op.idlp()};
}

bool is_checked(DiffApplyMode mode) {
  return mode == DiffApplyMode::Import || mode == DiffApplyMode::ImportGreaterUpdates;
}

}  // namespace

// ---- ChildTree ----

namespace {

// Descends to the first child whose largest key is not below `key` (the last child when every
// key is smaller).
struct KeyFinder {
  // A reference, so the key must outlive the finder.
  const NodePosition& key;

  std::size_t find_child(std::span<const ChildTreeTrait::Cache> caches) const {
    // An empty child's `last` means nothing, so `len` is tested first. With largest keys 10, 20,
    // 30 and a search for 15, the test holds for the first child only and the search goes to index
    // 1.
    const auto it = std::partition_point(caches.begin(), caches.end(), [&](const auto& cache) {
      return cache.len == 0 || cache.last < key;
    });
    // When every key is smaller the partition point is past the end, so 3 caches give index 2. At
    // least one child is required, since `size() - 1` wraps around at 0.
    return it == caches.end() ? caches.size() - 1 : static_cast<std::size_t>(it - caches.begin());
  }
  // A leaf holds one element, so there is nothing to search inside it; `ChildTree::query` compares
  // the keys afterwards.
  std::pair<std::size_t, bool> find_elem(const ChildEntry&) const { return {0, true}; }
};

// Descends to the element at an index by the cached counts.
struct IndexFinder {
  // How many children are still to be skipped. The descent counts it down, so a finder serves one
  // query only.
  std::size_t left;

  std::size_t find_child(std::span<const ChildTreeTrait::Cache> caches) {
    // For index 7 over counts 3, 2, 4: 7 becomes 4, then 2, and 2 is below 4, so the search enters
    // the third child with 2 left to skip there.
    for (std::size_t i = 0; i < caches.size(); ++i) {
      if (left < caches[i].len) return i;
      left -= caches[i].len;
    }
    // Reached only when the index is not below the total count, which `get_elem_at` rules out
    // before it searches.
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const ChildEntry&) const { return {0, true}; }
};

}  // namespace

std::optional<ChildTree::PositionQuery> ChildTree::query(const NodePosition& key) const {
  KeyFinder finder{key};
  auto result = tree_.query(finder);
  if (!result) return std::nullopt;
  const ChildEntry& elem = tree_.elem(result->cursor.leaf);
  // The search stops at the first element not below the key, so `after` is true only when the key
  // is larger than every present one.
  return PositionQuery{result->cursor.leaf, elem.first < key, elem.first == key};
}

void ChildTree::insert_child(NodePosition key, TreeID id) {
  LeafIndex leaf;
  if (auto place = query(key)) {
    // One entry next to the found leaf keeps the order: before it in the usual case, behind it
    // when the key sorts last. The search has finished with `key` by now, so it can be moved.
    leaf = place->after ? tree_.insert_after(place->leaf, {std::move(key), id})
                        : tree_.insert_before(place->leaf, {std::move(key), id});
  } else {
    leaf = tree_.push_back({std::move(key), id});
  }
  // Replaces any leaf already noted for this id. A child must therefore be deleted before it is
  // inserted again, or its old entry stays in the tree where no lookup by id can reach it.
  id_to_leaf_[id] = leaf;
}

// Does no search and no comparison. A key out of order here would break the partition that
// `KeyFinder` relies on in later searches.
void ChildTree::push_back(NodePosition key, TreeID id) {
  id_to_leaf_[id] = tree_.push_back({std::move(key), id});
}

bool ChildTree::delete_child(TreeID id) {
  auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return false;
  // Copied out first, because erasing the map entry invalidates `it`.
  const LeafIndex leaf = it->second;
  id_to_leaf_.erase(it);
  tree_.remove_leaf(leaf);
  return true;
}

std::optional<ChildEntry> ChildTree::get_elem_at(std::size_t index) const {
  if (index >= len()) return std::nullopt;
  IndexFinder finder{index};
  auto result = tree_.query(finder);
  if (!result) return std::nullopt;
  return tree_.elem(result->cursor.leaf);
}

std::optional<std::size_t> ChildTree::index_of(TreeID id) const {
  auto it = id_to_leaf_.find(id);
  if (it == id_to_leaf_.end()) return std::nullopt;
  std::size_t index = 0;
  // Adds up the children held to the left of the leaf at each level; prefix counts of 12 and 3
  // give index 15.
  tree_.for_each_prefix(it->second, [&](const ChildTreeTrait::Cache& c) { index += c.len; });
  return index;
}

// ---- NodeChildren ----

NodeChildren::NodeChildren(const NodeChildren& other)
    : vec_(other.vec_), tree_(other.tree_ ? std::make_unique<ChildTree>(*other.tree_) : nullptr) {}

NodeChildren& NodeChildren::operator=(const NodeChildren& other) {
  // The copy is complete before it is moved in, so a failed allocation leaves this list as it was.
  // The temporary selects the move assignment, so this does not call itself.
  if (this != &other) *this = NodeChildren(other);
  return *this;
}

void NodeChildren::insert_child(NodePosition key, TreeID id) {
  // Tested before the insertion: a vector of 16 converts first, and the new child then goes into
  // the B-tree.
  if (tree_ == nullptr && vec_.size() >= kMaxVectorLen) upgrade();
  if (tree_ != nullptr) {
    tree_->insert_child(std::move(key), id);
    return;
  }
  const auto it =
      std::lower_bound(vec_.begin(), vec_.end(), key,
                       [](const ChildEntry& e, const NodePosition& k) { return e.first < k; });
  // `lower_bound` gives the first key not below the new one, so an equal key can only be at this
  // spot and one comparison finds a duplicate.
  if (it != vec_.end() && it->first == key) die("tree child key already present");
  vec_.insert(it, ChildEntry{std::move(key), id});
}

void NodeChildren::push_child_in_order(NodePosition key, TreeID id) {
  if (tree_ == nullptr) {
    // Must come before the conversion, which empties `vec_`. Once the list is a B-tree the order
    // is no longer checked here and is up to the caller.
    if (!vec_.empty() && !(vec_.back().first < key)) die("assertion failed: last.0 < pos");
    if (vec_.size() >= kMaxVectorLen) upgrade();
  }
  if (tree_ != nullptr) {
    tree_->push_back(std::move(key), id);
    return;
  }
  vec_.emplace_back(std::move(key), id);
}

void NodeChildren::delete_child(TreeID id) {
  if (tree_ != nullptr) {
    tree_->delete_child(id);
    return;
  }
  // Matches by id because the caller does not pass the key; the remaining children keep their
  // order.
  std::erase_if(vec_, [&](const ChildEntry& e) { return e.second == id; });
}

void NodeChildren::upgrade() {
  if (tree_ != nullptr) die(kUnreachable);
  auto tree = std::make_unique<ChildTree>();
  for (auto& entry : vec_) tree->insert_child(std::move(entry.first), entry.second);
  // The loop moved the keys out, so these entries are hollow and must go. A list keeps its
  // children in one form at a time, and a non-null `tree_` says which.
  vec_.clear();
  vec_.shrink_to_fit();
  tree_ = std::move(tree);
}

std::size_t NodeChildren::len() const { return tree_ ? tree_->len() : vec_.size(); }

std::optional<std::size_t> NodeChildren::get_index(TreeID id) const {
  if (tree_ != nullptr) return tree_->index_of(id);
  for (std::size_t i = 0; i < vec_.size(); ++i) {
    if (vec_[i].second == id) return i;
  }
  return std::nullopt;
}

std::optional<ChildEntry> NodeChildren::get_elem_at(std::size_t index) const {
  if (tree_ != nullptr) return tree_->get_elem_at(index);
  if (index >= vec_.size()) return std::nullopt;
  return vec_[index];
}

std::optional<NodePosition> NodeChildren::last_key() const {
  if (tree_ != nullptr) {
    const ChildTreeTrait::Cache& all = tree_->tree().root_cache();
    // A B-tree whose children were all deleted is still a B-tree, and its cached `last` is then
    // meaningless.
    if (all.len == 0) return std::nullopt;
    return all.last;
  }
  if (vec_.empty()) return std::nullopt;
  return vec_.back().first;
}

std::vector<ChildEntry> NodeChildren::iter() const {
  std::vector<ChildEntry> out;
  out.reserve(len());
  for_each([&](const ChildEntry& e) { out.push_back(e); });
  return out;
}

// ---- TreeNodeWithChildren ----

TreeNodeWithChildren::~TreeNodeWithChildren() {
  // Each popped node hands its children to this flat list before it is destroyed. The nested
  // destructor call then finds an empty vector, so a chain of 100,000 nodes needs no more stack
  // than a short one.
  std::vector<TreeNodeWithChildren> pending = std::move(children);
  while (!pending.empty()) {
    TreeNodeWithChildren node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node.children) pending.push_back(std::move(child));
    // The vector still holds the moved-from children. Clearing it here leaves nothing for the
    // destructor of `node` to take over.
    node.children.clear();
  }
}

ContainerID meta_container_id(TreeID id) {
  return ContainerID::new_normal(id.id(), ContainerType::Map);
}

namespace {

// The node's Map without "children".
zorl_common::ZorlMap node_map(const TreeNodeWithChildren& node) {
  zorl_common::ZorlMap map;
  map.insert_or_assign("id", ZorlValue(fmt::format("{}", node.id)));
  const TreeID* parent = node.parent.as_node();
  // A top-level node gets a null value, as `as_node` gives null for the root.
  map.insert_or_assign("parent",
                       parent == nullptr ? ZorlValue() : ZorlValue(fmt::format("{}", *parent)));
  map.insert_or_assign("meta", ZorlValue(meta_container_id(node.id)));
  map.insert_or_assign("index", ZorlValue(static_cast<std::int64_t>(node.index)));
  map.insert_or_assign("fractional_index", ZorlValue(node.fractional_index.to_string()));
  return map;
}

}  // namespace

ZorlValue TreeNodeWithChildren::into_value() && {
  // Post-order without recursion: a frame's Map is finished once all its children are.
  struct Frame {
    TreeNodeWithChildren node;
    zorl_common::ZorlList children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({std::move(*this), {}, 0});
  ZorlValue result;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.node.children.size()) {
      // Moved out before the push, which may reallocate the stack and leave `top` dangling;
      // nothing reads `top` after it.
      TreeNodeWithChildren child = std::move(top.node.children[top.next++]);
      stack.push_back({std::move(child), {}, 0});
      continue;
    }
    zorl_common::ZorlMap map = node_map(top.node);
    map.insert_or_assign("children", ZorlValue(std::move(top.children)));
    ZorlValue value(std::move(map));
    // The Map was built first because `top` refers to the frame that is dropped here. What is then
    // on top is the parent, whose children finish in sibling order.
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(value);
    } else {
      stack.back().children.push_back(std::move(value));
    }
  }
  return result;
}

// ---- TreeState ----

TreeState::TreeState(ContainerIdx idx, PeerID peer)
    : idx_(idx), peer_(peer), jitter_(0), rng_(zorl_fractional_index::jitter::FIXED_SEED) {}

void TreeState::enable_fractional_index(std::uint8_t jitter) {
  // Asks whether the setting is off, not whether the count is 0. A new state is on with count 0,
  // so calling this on it keeps the fixed-seed generator.
  if (!jitter_) rng_ = zorl_fractional_index::jitter::ChaCha12Rng::seed_from_u64(peer_);
  jitter_ = jitter;
}

const NodeChildren* TreeState::get_children(const TreeParentId& parent) const {
  auto it = children_.find(parent);
  return it == children_.end() ? nullptr : &it->second;
}

std::expected<void, ZorlError> TreeState::mov(TreeID target, TreeParentId parent, IdFull op,
                                              std::optional<FractionalIndex> position, bool check) {
  // Both checks run before anything is changed. The parent must be looked up first, because
  // `is_ancestor_of` stops the program when it meets a node that is not held.
  if (check) {
    if (const TreeID* p = parent.as_node(); p != nullptr && !trees_.contains(*p)) {
      return std::unexpected(
          ZorlError(ZorlError::TreeError{zorl_common::ZorlTreeError::TreeNodeParentNotFound{*p}}));
    }
    if (is_ancestor_of(target, parent)) {
      return std::unexpected(
          ZorlError(ZorlError::TreeError{zorl_common::ZorlTreeError::CyclicMoveError{}}));
    }
  }
  if (auto it = trees_.find(target); it != trees_.end()) {
    // The subtree below keeps its answers when the node stays on the same side.
    const std::optional<bool> was = is_node_deleted(target);
    // Stays empty when the new parent's side is unknown, which counts as a change of side below.
    std::optional<bool> will;
    if (parent.is_root()) will = false;
    if (parent.is_deleted()) will = true;
    if (const TreeID* p = parent.as_node()) will = is_node_deleted(*p);
    // A change of side changes the answer for the whole subtree, and the memo cannot tell which
    // entries belong to it, so all are dropped. Moving from one alive parent to another keeps
    // them. The clear has to follow the two questions above, since they can add answers
    // themselves.
    if (!was || !will || *was != *will) deleted_memo_.clear();
    it = trees_.find(target);
    // The old record is the only place that names the old parent, so this must happen before it is
    // overwritten. Leaving the old list first also makes a move within the same parent work.
    if (auto list = children_.find(it->second.parent); list != children_.end()) {
      list->second.delete_child(target);
    }
  }
  // Comes before the next line, which moves `parent` and `position` away. Indexing the map creates
  // the list when this is the parent's first child.
  children_[parent].insert_child(sort_key(position, op), target);
  trees_.insert_or_assign(target, TreeStateNode{std::move(parent), std::move(position), op});
  return {};
}

bool TreeState::is_ancestor_of(TreeID candidate, const TreeParentId& parent) const {
  if (trees_.empty() || !trees_.contains(candidate)) return false;
  TreeParentId at = parent;
  // A chain longer than the node count has a loop in it.
  for (std::size_t steps = 0; steps <= trees_.size(); ++steps) {
    // With 3 nodes the loop allows 4 turns: at most 3 nodes on a chain without a loop, then the
    // root.
    if (at.is_root() || at.is_deleted()) return false;
    const TreeID* id = at.as_node();
    if (id == nullptr) die(kUnreachable);
    // The first turn compares `parent` itself, so a move of a node under itself is caught as well
    // as one under a descendant.
    if (*id == candidate) return true;
    auto it = trees_.find(*id);
    if (it == trees_.end()) die("tree node's ancestor is missing");
    if (it->second.parent == at) die("is_ancestor_of loop");
    at = it->second.parent;
  }
  die("is_ancestor_of loop");
}

std::optional<bool> TreeState::is_node_deleted(TreeID id) const {
  if (trees_.empty()) return std::nullopt;
  if (auto known = deleted_memo_.find(id); known != deleted_memo_.end()) return known->second;
  if (!trees_.contains(id)) return std::nullopt;
  // The walk stops at the first node with a remembered answer, and every node it passed gets
  // that answer. A new node's walk is one step, to a parent already answered: kept inline.
  absl::InlinedVector<TreeID, 4> walked;
  TreeParentId at = TreeParentId::node(id);
  for (std::size_t steps = 0; steps <= trees_.size() + 1; ++steps) {
    std::optional<bool> answer;
    if (at.is_root()) answer = false;
    if (at.is_deleted()) answer = true;
    const TreeID* node = at.as_node();
    if (!answer && node == nullptr) die(kUnreachable);
    if (!answer) {
      // Looked up at every level, not just the start, so a walk can end partway up.
      if (auto known = deleted_memo_.find(*node); known != deleted_memo_.end()) {
        answer = known->second;
      }
    }
    if (answer) {
      // For the chain C, B, A with A known to be alive, the walk passes C and B, stops at A and
      // stores false for both. This writes from a const method, so even reads of one state must
      // not run concurrently.
      for (const TreeID& passed : walked) deleted_memo_.emplace(passed, *answer);
      return answer;
    }
    auto it = trees_.find(*node);
    // A chain that ends at a node not (yet) held has no answer, and nothing is remembered.
    if (it == trees_.end()) return std::nullopt;
    walked.push_back(*node);
    at = it->second.parent;
  }
  die("is_ancestor_of loop");
}

std::optional<std::size_t> TreeState::get_index_by_tree_id(TreeID id) const {
  auto it = trees_.find(id);
  // Looks at the direct parent only: a node deeper inside a deleted subtree still has an index in
  // its parent's list.
  if (it == trees_.end() || it->second.parent.is_deleted()) return std::nullopt;
  const NodeChildren* list = get_children(it->second.parent);
  if (list == nullptr) return std::nullopt;
  return list->get_index(id);
}

std::vector<TreeID> TreeState::nodes() const {
  std::vector<TreeID> out;
  out.reserve(trees_.size());
  for (const auto& [id, node] : trees_) out.push_back(id);
  return out;
}

namespace {

// Every id in a child list must have a record; the walks depend on it and stop the program
// otherwise.
const TreeStateNode& must_find(const TreeState::Trees& trees, TreeID id) {
  auto it = trees.find(id);
  if (it == trees.end()) die("tree child list names a node that is not in the tree");
  return it->second;
}

}  // namespace

void TreeState::_bfs_all_nodes(const TreeParentId& parent, std::vector<TreeNode>& out) const {
  // Appends a parent's children and answers their ids, for the walk to descend into in turn.
  const auto emit_children = [&](const TreeParentId& of) {
    std::vector<TreeID> ids;
    const NodeChildren* list = get_children(of);
    if (list == nullptr) return ids;
    std::size_t index = 0;
    list->for_each([&](const ChildEntry& entry) {
      const TreeStateNode& node = must_find(trees_, entry.second);
      // The position comes from the sort key, so an absent one is reported as the default, not as
      // missing.
      out.push_back({entry.second, of, entry.first.position, index++, node.last_move_op});
      ids.push_back(entry.second);
    });
    return ids;
  };
  struct Frame {
    std::vector<TreeID> ids;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // For A and B at the top, with A1 under A, this writes A and B at once. Entering A then writes
  // A1 and goes on below it before B is entered.
  stack.push_back({emit_children(parent), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.ids.size()) {
      stack.pop_back();
      continue;
    }
    // Copied, and `next` advanced, before the push can move the frames in memory.
    const TreeID child = top.ids[top.next++];
    stack.push_back({emit_children(TreeParentId::node(child)), 0});
  }
}

std::vector<TreeNode> TreeState::get_all_tree_nodes_under(const TreeParentId& parent) const {
  std::vector<TreeNode> out;
  // Holds one whole child list per entry. Lists leave in the order they were found, so all nodes
  // of one depth are written before the next depth starts.
  std::deque<std::pair<TreeParentId, std::vector<ChildEntry>>> queue;
  if (const NodeChildren* list = get_children(parent)) queue.emplace_back(parent, list->iter());
  while (!queue.empty()) {
    auto [of, entries] = std::move(queue.front());
    queue.pop_front();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TreeID id = entries[i].second;
      const TreeStateNode& node = must_find(trees_, id);
      out.push_back({id, of, entries[i].first.position, i, node.last_move_op});
      if (const NodeChildren* list = get_children(TreeParentId::node(id))) {
        queue.emplace_back(TreeParentId::node(id), list->iter());
      }
    }
  }
  return out;
}

std::vector<TreeNodeWithChildren> TreeState::get_all_hierarchy_nodes_under(
    const TreeParentId& parent) const {
  struct Frame {
    TreeNodeWithChildren node;
    std::vector<ChildEntry> entries;
    std::size_t next = 0;
  };
  const auto entries_of = [&](const TreeParentId& of) {
    const NodeChildren* list = get_children(of);
    return list == nullptr ? std::vector<ChildEntry>{} : list->iter();
  };
  // The bottom frame collects the top-level records; its own node is never used.
  std::vector<Frame> stack;
  stack.push_back({TreeNodeWithChildren{}, entries_of(parent), 0});
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.entries.size()) {
      const std::size_t index = top.next++;
      const auto& [key, id] = top.entries[index];
      // The bottom frame stands for `parent`, which may be the root and have no id, so its
      // children take `parent` itself; deeper ones take the id of the node being filled.
      const TreeParentId of = stack.size() == 1 ? parent : TreeParentId::node(top.node.id);
      TreeNodeWithChildren node;
      node.id = id;
      node.parent = of;
      node.fractional_index = key.position;
      node.index = index;
      stack.push_back({std::move(node), entries_of(TreeParentId::node(id)), 0});
      continue;
    }
    if (stack.size() == 1) break;
    // A node is attached only once its subtree is complete. It is moved out before its frame is
    // dropped, and the frame below is its parent's.
    TreeNodeWithChildren done = std::move(top.node);
    stack.pop_back();
    stack.back().node.children.push_back(std::move(done));
  }
  return std::move(stack.back().node.children);
}

// ---- container-state operations ----

std::expected<ApplyLocalOpReturn, ZorlError> TreeState::apply_local_op(const op::RawOp& raw,
                                                                       const op::Op&) {
  const auto* content = std::get_if<std::shared_ptr<const op::content::TreeOp>>(&raw.content.v);
  if (content == nullptr || *content == nullptr) die(kUnreachable);
  const op::content::TreeOp& tree_op = **content;
  const IdFull id{raw.id.peer, raw.lamport, raw.id.counter};
  ApplyLocalOpReturn result;
  if (tree_op.kind == op::content::TreeOp::Kind::Delete) {
    auto moved = mov(tree_op.target, TreeParentId::deleted(), id, std::nullopt, true);
    if (!moved) return std::unexpected(std::move(moved.error()));
    // Only the target's own metadata map is listed. Nodes below it keep their records and parents,
    // and count as deleted through it.
    result.deleted_containers.push_back(meta_container_id(tree_op.target));
    return result;
  }
  auto moved = mov(tree_op.target, TreeParentId::from_optional(tree_op.parent), id,
                   tree_op.position.key(), true);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return result;
}

void TreeState::remove_node(TreeID target) {
  auto it = trees_.find(target);
  if (it == trees_.end()) return;
  auto list = children_.find(it->second.parent);
  if (list == children_.end()) die("removed tree node's parent has no child list");
  list->second.delete_child(target);
  // The list of nodes below the target stays in `children_` under its id, so creating the same
  // node again finds its children in place.
  trees_.erase(it);
  // Nodes below it have no answer now.
  deleted_memo_.clear();
}

std::expected<void, ZorlError> TreeState::apply_diff(event::InternalDiff diff,
                                                     const ApplyContext& ctx) {
  auto* delta = std::get_if<TreeDelta>(&diff.v);
  if (delta == nullptr) die(kUnreachable);
  const bool checked = is_checked(ctx.mode);
  // Order matters, as an item may move a node under a parent that an earlier item created. A
  // refused move changes nothing and the loop goes on to the next item.
  for (auto& item : delta->diff) {
    const IdFull op = item.last_effective_move_op_id;
    auto& action = item.action.v;
    if (auto* create = std::get_if<TreeInternalDiff::Create>(&action)) {
      (void)mov(item.target, std::move(create->parent), op, std::move(create->position), checked);
    } else if (auto* move = std::get_if<TreeInternalDiff::Move>(&action)) {
      (void)mov(item.target, std::move(move->parent), op, std::move(move->position), checked);
    } else if (std::holds_alternative<TreeInternalDiff::UnCreate>(action)) {
      remove_node(item.target);
    } else if (auto* del = std::get_if<TreeInternalDiff::Delete>(&action)) {
      (void)mov(item.target, std::move(del->parent), op, std::move(del->position), false);
    } else if (auto* inside = std::get_if<TreeInternalDiff::MoveInDelete>(&action)) {
      (void)mov(item.target, std::move(inside->parent), op, std::move(inside->position), false);
    }
  }
  return {};
}

// GCC 12 reports a moved Move's old parent and index as maybe used uninitialized when an
// action is put in the list; both have initialisers and the variant reads only its active
// alternative.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
event::Diff TreeState::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx) {
  auto* delta = std::get_if<TreeDelta>(&diff.v);
  if (delta == nullptr) die(kUnreachable);
  const bool checked = is_checked(ctx.mode);
  TreeDiff out;
  const auto emit = [&](TreeID target, auto action) {
    out.diff.push_back(TreeDiffItem{target, TreeExternalDiff{std::move(action)}});
  };
  const auto must_alive = [&](TreeID target) {
    auto deleted = is_node_deleted(target);
    if (!deleted) die("tree diff names a node the tree does not hold");
    return !*deleted;
  };
  const auto new_index = [&](TreeID target) {
    auto index = get_index_by_tree_id(target);
    if (!index) die("tree node's new index cannot be computed");
    return *index;
  };
  // The old place of a node that is alive (its index exists then).
  const auto old_place = [&](TreeID target) {
    // A copy, because the `mov` that follows overwrites the record. A node directly under the
    // deleted root has no index and gets 0, which is not reported.
    const TreeParentId parent = must_find(trees_, target).parent;
    return std::pair{parent, get_index_by_tree_id(target).value_or(0)};
  };

  for (auto& item : delta->diff) {
    const TreeID target = item.target;
    const IdFull op = item.last_effective_move_op_id;
    auto& action = item.action.v;
    if (auto* create = std::get_if<TreeInternalDiff::Create>(&action)) {
      (void)mov(target, create->parent, op, create->position, false);
      const TreeID* p = create->parent.as_node();
      // A node created inside a deleted subtree is stored, but no event tells of it.
      if (p != nullptr && is_node_deleted(*p).value_or(false)) continue;
      emit(target, TreeExternalDiff::Create{create->parent, new_index(target), create->position});
    } else if (std::holds_alternative<TreeInternalDiff::UnCreate>(action)) {
      if (trees_.contains(target) && must_alive(target)) {
        auto [parent, index] = old_place(target);
        // The event is built before the removal, after which the parent and index could no longer
        // be found.
        emit(target, TreeExternalDiff::Delete{parent, index});
      }
      remove_node(target);
    } else if (auto* move = std::get_if<TreeInternalDiff::Move>(&action)) {
      if (!trees_.contains(target)) die("tree diff moves a node the tree does not hold");
      // This and the old place describe the state before the move, so they are read first.
      const bool was_alive = must_alive(target);
      auto [old_parent, old_index] = old_place(target);
      if (auto moved = mov(target, move->parent, op, move->position, checked); !moved) continue;
      const bool now_deleted = is_node_deleted(target).value_or(true);
      if (now_deleted) {
        // A checked move can land under a parent that is deleted here. The node then leaves the
        // visible tree, which is reported as a Delete from its old place.
        if (checked && was_alive) emit(target, TreeExternalDiff::Delete{old_parent, old_index});
        continue;
      }
      if (was_alive) {
        // The new index is read after the move. Taking A to the end of A, B, C gives B, C, A, so
        // the event says old index 0 and new index 2.
        emit(target, TreeExternalDiff::Move{move->parent, new_index(target), move->position,
                                            old_parent, old_index});
      } else {
        // The node was deleted before, so its return to the alive tree is reported as a creation.
        emit(target, TreeExternalDiff::Create{move->parent, new_index(target), move->position});
      }
    } else if (auto* del = std::get_if<TreeInternalDiff::Delete>(&action)) {
      // A node that is already deleted only changes its place among the deleted ones, without an
      // event.
      if (must_alive(target)) {
        auto [parent, index] = old_place(target);
        emit(target, TreeExternalDiff::Delete{parent, index});
      }
      (void)mov(target, del->parent, op, del->position, false);
    } else if (auto* inside = std::get_if<TreeInternalDiff::MoveInDelete>(&action)) {
      (void)mov(target, inside->parent, op, inside->position, false);
    }
  }
  return event::Diff{std::move(out)};
}
#pragma GCC diagnostic pop

event::Diff TreeState::to_diff() const {
  TreeDiff out;
  // Breadth-first order creates a parent before its children and siblings by rising index, so each
  // Create finds its parent and the earlier siblings in place.
  for (const TreeNode& node : get_all_tree_nodes_under(TreeParentId::root())) {
    out.diff.push_back(TreeDiffItem{node.id, TreeExternalDiff{TreeExternalDiff::Create{
                                                 node.parent, node.index, node.fractional_index}}});
  }
  return event::Diff{std::move(out)};
}

ZorlValue TreeState::get_value() const {
  zorl_common::ZorlList list;
  for (auto& node : get_all_hierarchy_nodes_under(TreeParentId::root())) {
    list.push_back(std::move(node).into_value());
  }
  return ZorlValue(std::move(list));
}

std::optional<event::Index> TreeState::get_child_index(const ContainerID& child) const {
  const auto* normal = child.as_normal();
  if (normal == nullptr || trees_.empty()) return std::nullopt;
  // Reverses `meta_container_id`, which names the map by the node's peer and counter.
  const TreeID id{normal->peer, normal->counter};
  auto deleted = is_node_deleted(id);
  if (!deleted || *deleted) return std::nullopt;
  return event::Index{id};
}

void TreeState::encode_snapshot(zorl_common::compact::Buffer& out) const {
  std::vector<TreeNode> alive;
  std::vector<TreeNode> deleted;
  // Both walks give a parent before its children and siblings in rising key order.
  _bfs_all_nodes(TreeParentId::root(), alive);
  _bfs_all_nodes(TreeParentId::deleted(), deleted);
  const auto part = snapshot::encode(*this, alive, deleted);
  out.insert(out.end(), part.begin(), part.end());
}

std::expected<TreeState, ZorlError> TreeState::decode_snapshot_fast(ContainerIdx idx, ZorlValue,
                                                                    ByteView bytes, PeerID peer) {
  return snapshot::decode(idx, bytes, peer);
}

// Siblings must arrive in rising key order and each id once, since no earlier list entry is
// removed. The parent is not looked up, so it may be pushed after its children.
void DecodedTreeBuilder::push(TreeState& state, TreeID id, TreeParentId parent,
                              FractionalIndex position, IdFull op) {
  // Reads `parent` and `position` before the next line moves them into the record.
  state.children_mut(parent).push_child_in_order(sort_key(position, op), id);
  state.trees_.insert_or_assign(id, TreeStateNode{std::move(parent), std::move(position), op});
  state.deleted_memo_.clear();
}

// ---- values with metadata ----

void get_meta_value(ZorlValue& list, const arena::SharedArena& arena,
                    const std::function<ZorlValue(ContainerIdx)>& deep_value) {
  auto* top = list.get_if<zorl_common::ZorlListValue>();
  if (top == nullptr) die(kUnreachable);
  // Lists still to fill; each is owned by a map entry that is only ever assigned, never
  // erased, so the pointers stay valid.
  std::vector<zorl_common::ZorlList*> pending{&top->make_mut()};
  while (!pending.empty()) {
    zorl_common::ZorlList* items = pending.back();
    pending.pop_back();
    for (ZorlValue& item : *items) {
      auto* map_value = item.get_if<zorl_common::ZorlMapValue>();
      if (map_value == nullptr) die("tree value node should be a map");
      zorl_common::ZorlMap& map = map_value->make_mut();
      auto meta = map.find("meta");
      if (meta == map.end()) die("tree value node has no meta");
      const auto* meta_id = meta->second.get_if<ContainerID>();
      if (meta_id == nullptr) die("tree value node's meta should be a container");
      // The container id is read before the assignment destroys it, so `meta_id` must not be used
      // below this line.
      meta->second = deep_value(arena.register_container(*meta_id));
      auto children = map.find("children");
      if (children == map.end()) die("tree value node has no children");
      auto* child_list = children->second.get_if<zorl_common::ZorlListValue>();
      if (child_list == nullptr) die("tree value node's children should be a list");
      // A childless node adds an empty list, which ends the descent. Lists are taken last in,
      // first out; each node changes only its own entry, so the result does not depend on that
      // order.
      pending.push_back(&child_list->make_mut());
    }
  }
}

}  // namespace zorl_internal::state::tree_state
