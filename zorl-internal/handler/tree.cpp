/*
 * Implements the tree container's handler: creating, moving, deleting and querying nodes,
 * attaching a tree to a document, reading it in bulk and replaying diffs. A tree is either
 * detached, held in plain tables behind its own lock, or attached, held in the document state. An
 * attached edit first reads the state under its lock and plans a fractional index, then records a
 * tree op in a transaction together with an event hint that describes the same change. When equal
 * sibling keys leave no gap, one edit also re-keys the siblings that follow. TreeReader serves
 * bulk reads while the document-state lock stays held.
 */
#include "zorl-internal/handler/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <string>

#include "zorl-common/die.hpp"
#include "zorl-common/prefetch.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/kind_support.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/state/map_state.hpp"
#include "zorl-internal/state/richtext_state.hpp"
#include "zorl-internal/state/tree_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {

using delta::tree::TreeDiffItem;
using delta::tree::TreeExternalDiff;
using state::tree_state::NodeChildren;
using state::tree_state::NodePosition;
using state::tree_state::TreeNodeWithChildren;
using state::tree_state::TreeState;
using zorl_common::ZorlTreeError;
using zorl_fractional_index::DEFAULT_FRACTIONAL_INDEX;

ZorlError tree_error(ZorlTreeError error) { return ZorlError::TreeError{std::move(error)}; }

// The length comes first and the index second; both are plain sizes, so swapping them at a call
// would still compile and just report the wrong numbers.
ZorlError index_out_of_bound(std::size_t len, std::size_t index) {
  return tree_error(ZorlTreeError::IndexOutOfBound{len, index});
}

// Keys decoded from peers are unchecked bytes; neighbours the key maker cannot split are
// reported rather than trusted.
ZorlError no_key_between() {
  return ZorlError::Unknown{"no fractional index fits between the neighbouring siblings"};
}

// Ends the process instead of returning an error, so it fits methods that have no detached
// counterpart. Methods that can report misuse check attached() themselves and return
// misuse_detached().
const BasicHandler& attached_only(const MaybeDetached<TreeInner>& inner) {
  const BasicHandler* a = inner.attached();
  if (a == nullptr) zorl_common::die("this tree operation needs an attached tree");
  return *a;
}

// The parent as a tree op carries it: none for the top level, the deleted root for Deleted.
std::optional<TreeID> op_parent(const TreeParentId& parent) {
  if (const TreeID* node = parent.as_node()) return *node;
  if (parent.is_root()) return std::nullopt;
  if (parent.is_deleted()) return DELETED_TREE_ROOT;
  // Unexist ends up here and is fatal, so callers have to turn it away with InvalidParent before
  // they build an op.
  zorl_common::die("a tree op never names a missing parent");
}

bool is_unexist(const TreeParentId& parent) {
  return std::holds_alternative<TreeParentId::Unexist>(parent.v);
}

// Runs `read(TreeState&)` under the document-state lock; `read` returns an expected.
template <typename F>
auto with_state(const BasicHandler& h, F&& read) -> std::invoke_result_t<F, TreeState&> {
  // The lock is held until `read` returns. Callers therefore copy out what they need, such as an
  // index, a parent or a finished plan, and record their op afterwards; a pointer into the state
  // must not leave `read`.
  auto state = h.doc->state().lock();
  auto got = state->store.get_or_create_mut(h.idx);
  if (!got) return std::unexpected(std::move(got.error()));
  auto* tree = (*got)->template get_if<TreeState>();
  if (tree == nullptr) zorl_common::die("a tree handler's state is a tree state");
  return read(*tree);
}

// Records the op together with the event item that tells subscribers about it. The two are built
// separately by the callers, so parent, position and indexes have to agree between them; nothing
// here compares them.
std::expected<void, ZorlError> apply_tree_op(txn::Transaction& txn, const BasicHandler& h,
                                             op::content::TreeOp op, TreeDiffItem item) {
  return apply_op(
      txn, h, op::content::RawOpContent{std::make_shared<const op::content::TreeOp>(std::move(op))},
      txn::EventHint{txn::EventHint::TreeChange{{std::move(item)}}});
}

// A parent without a list entry counts as having no children, so callers need no separate null
// case.
std::size_t children_len(const TreeState& tree, const TreeParentId& parent) {
  const NodeChildren* list = tree.get_children(parent);
  return list == nullptr ? 0 : list->len();
}

// The number of `list`'s children whose sort key is below `key`.
std::size_t count_below(const NodeChildren& list, const NodePosition& key) {
  // Binary search for the lower bound: entries before `low` are known to be below `key`, entries
  // from `high` on are known not to be. With three children and a key between the second and
  // third, mid 1 moves low to 2, mid 2 moves high to 2, and the result is 2, the index where the
  // key would be inserted.
  std::size_t low = 0;
  std::size_t high = list.len();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    auto entry = list.get_elem_at(mid);
    if (!entry) zorl_common::die("a sibling index inside the list has an entry");
    if (entry->first < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// A parent's children as generation sees them: without `skip` when it is among them.
class SiblingView {
 public:
  // A null list is allowed and behaves as an empty one. A node that is about to be created is not
  // in the list, so nothing is skipped; a node moving within its parent is, and indexes then count
  // as if it had been taken out already.
  SiblingView(const NodeChildren* list, TreeID skip) : list_(list) {
    if (list_ != nullptr) skip_ = list_->get_index(skip);
  }
  std::size_t len() const {
    if (list_ == nullptr) return 0;
    return list_->len() - (skip_ ? 1 : 0);
  }
  // Must be called with i below len(), which also rules out the null list. With children A, B, C
  // and B skipped, len() is 2 and key_at(1) reads raw index 2, which is C. The returned reference
  // points into `entry_` and is overwritten by the next key_at or id_at call, so callers copy what
  // they want to keep.
  const NodePosition& key_at(std::size_t i) {
    entry_ = list_->get_elem_at(skip_ && i >= *skip_ ? i + 1 : i);
    if (!entry_) zorl_common::die("a sibling index inside the list has an entry");
    return entry_->first;
  }
  TreeID id_at(std::size_t i) {
    key_at(i);
    return entry_->second;
  }

 private:
  const NodeChildren* list_;
  std::optional<std::size_t> skip_;
  std::optional<state::tree_state::ChildEntry> entry_;
};

// Picks the sort key that puts `target` at `index` among the parent's children, with `target`
// itself not counted. The result is one of three: a single key, a rearrangement that also re-keys
// following siblings, or NotConfigured when fractional indexes are off and the caller chose
// Refuse. The state's child lists are not changed here; the caller turns the plan into ops.
std::expected<PositionPlan, ZorlError> plan_position(TreeState& tree, TreeID target,
                                                     const TreeParentId& parent, std::size_t index,
                                                     PositionFallback fallback) {
  std::uint8_t jitter = 0;
  // With fractional indexes off, Refuse and UseDefault return early without looking at the index.
  // Generate falls through with jitter 0, so keys are still computed, just without randomness.
  if (tree.is_fractional_index_enabled()) {
    jitter = tree.jitter();
  } else if (fallback == PositionFallback::Refuse) {
    return PositionPlan{PositionPlan::NotConfigured{}};
  } else if (fallback == PositionFallback::UseDefault) {
    return PositionPlan{PositionPlan::Single{DEFAULT_FRACTIONAL_INDEX()}};
  }
  // Either bound may be null, meaning open on that side. The result is empty when no key fits
  // between the two, which callers report through no_key_between.
  auto make = [&](const FractionalIndex* lower, const FractionalIndex* upper) {
    return jitter == 0 ? FractionalIndex::make(lower, upper)
                       : FractionalIndex::new_jitter(lower, upper, tree.rng(), jitter);
  };

  SiblingView siblings(tree.get_children(parent), target);
  const std::size_t n = siblings.len();
  // An index equal to n is valid and means appending; the limit already leaves out the target,
  // because `siblings` does.
  if (index > n) return std::unexpected(index_out_of_bound(n, index));
  if (n == 0) {
    auto key = make(nullptr, nullptr);
    if (!key) return std::unexpected(no_key_between());
    return PositionPlan{PositionPlan::Single{std::move(*key)}};
  }
  std::optional<FractionalIndex> left;
  std::optional<FractionalIndex> right;
  // The positions are copied into the optionals, since the second key_at call overwrites the entry
  // the first one returned. At index 0 there is no left bound, at index n no right bound.
  if (index > 0) left = siblings.key_at(index - 1).position;
  if (index < n) right = siblings.key_at(index).position;

  // Take children keyed k, k, k, m and index 1. Left and right are both k, so the loop collects
  // the children at 1 and 2 and stops at m as the upper bound. Three keys are then generated
  // between k and m: the first for the target, the other two for the collected children in their
  // old order.
  if (left && right && *left == *right) {
    // Equal neighbours leave no room: the run of equal keys from `index` on is spread out again
    // between the left key and the first different one.
    std::vector<TreeID> reset;
    // Stays empty when the run of equal keys reaches the end of the list; the new keys are then
    // bounded on the left side alone.
    std::optional<FractionalIndex> upper;
    for (std::size_t i = index; i < n; ++i) {
      const NodePosition& key = siblings.key_at(i);
      if (key.position != *left) {
        upper = key.position;
        break;
      }
      reset.push_back(siblings.id_at(i));
    }
    const FractionalIndex* upper_ptr = upper ? &*upper : nullptr;
    auto keys = jitter == 0
                    ? FractionalIndex::generate_n_evenly(&*left, upper_ptr, reset.size() + 1)
                    : FractionalIndex::generate_n_evenly_jitter(&*left, upper_ptr, reset.size() + 1,
                                                                tree.rng(), jitter);
    // The size is checked too, because the entries below index into `keys` once for the target and
    // once per collected sibling.
    if (!keys || keys->size() != reset.size() + 1) return std::unexpected(no_key_between());
    PositionPlan::Rearrange plan;
    // Entry 0 is the target by contract: create_with_txn and mov_with_txn treat it apart from the
    // siblings after it, and entry i belongs at index + i.
    plan.entries.emplace_back(target, (*keys)[0]);
    for (std::size_t i = 0; i < reset.size(); ++i)
      plan.entries.emplace_back(reset[i], (*keys)[i + 1]);
    return PositionPlan{std::move(plan)};
  }
  auto key = make(left ? &*left : nullptr, right ? &*right : nullptr);
  if (!key) return std::unexpected(no_key_between());
  return PositionPlan{PositionPlan::Single{std::move(*key)}};
}

// ---- the detached tree ----

using OptParent = std::optional<TreeID>;

// The node's place in `parents` form; none for Unexist, which has none.
std::optional<OptParent> detached_key(const TreeParentId& parent) {
  if (const TreeID* node = parent.as_node()) return OptParent(*node);
  if (parent.is_root()) return OptParent();
  if (parent.is_deleted()) return OptParent(DELETED_TREE_ROOT);
  return std::nullopt;
}

// The reverse of detached_key: an empty optional stands for the top level.
TreeParentId from_detached(const OptParent& parent) { return TreeParentId::from_optional(parent); }

// A parent the detached tree cannot reach (never created, removed by a delete, or below a
// removed node) would leave the node unreachable and lost when the tree is attached.
std::expected<void, ZorlError> check_detached_parent(const TreeInner& tree, const OptParent& key) {
  // Walks up from the parent until it reaches the top level or the deleted root. Say A was deleted
  // while its child B kept its table entry: starting at B the walk steps to A, finds no entry and
  // fails, and the error names B, the parent the caller asked for. A top-level key is empty and
  // passes at once.
  OptParent at = key;
  // A sound chain visits a node at most once, so it has no more steps than `parents` has entries;
  // the bound does not cut a valid walk short and keeps a looped one from running forever.
  for (std::size_t steps = 0; at && *at != DELETED_TREE_ROOT && steps <= tree.parents.size();
       ++steps) {
    auto it = tree.parents.find(*at);
    if (it == tree.parents.end()) {
      return std::unexpected(tree_error(ZorlTreeError::TreeNodeParentNotFound{*key}));
    }
    at = it->second;
  }
  return {};
}

std::size_t detached_len(const TreeInner& tree, const OptParent& key) {
  auto it = tree.child_lists.find(key);
  return it == tree.child_lists.end() ? 0 : it->second.size();
}

// Gives none for an unknown node. The place is found by scanning the parent's list, so the cost
// grows with the number of siblings.
std::optional<std::size_t> detached_index(const TreeInner& tree, TreeID target) {
  auto parent = tree.parents.find(target);
  if (parent == tree.parents.end()) return std::nullopt;
  auto list = tree.child_lists.find(parent->second);
  if (list == tree.child_lists.end()) return std::nullopt;
  auto at = std::find(list->second.begin(), list->second.end(), target);
  if (at == list->second.end()) return std::nullopt;
  return static_cast<std::size_t>(at - list->second.begin());
}

// Adds a node to the three tables that describe a detached tree: `metas` holds its metadata map,
// `parents` its parent and `child_lists` its place among siblings. The three have to change
// together, because the walks look a node up in one table after finding it in another.
std::expected<TreeID, ZorlError> detached_create(TreeInner& tree, const OptParent& key,
                                                 std::size_t index) {
  if (auto ok = check_detached_parent(tree, key); !ok) return std::unexpected(ok.error());
  std::vector<TreeID>& list = tree.child_lists[key];
  // Checked before the counter is advanced, so a refused index uses up no id. An index equal to
  // the size appends.
  if (index > list.size()) return std::unexpected(index_out_of_bound(list.size(), index));
  const TreeID id{kDetachedPeer, tree.next_node_counter++};
  tree.metas.insert_or_assign(id, MapHandler::new_detached());
  tree.parents.insert_or_assign(id, key);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), id);
  return id;
}

// Whether `target` is `key` or one of its ancestors.
bool detached_is_ancestor(const TreeInner& tree, TreeID target, OptParent key) {
  // Each step goes one level up; the bound only guards against a damaged table.
  for (std::size_t steps = 0; steps <= tree.parents.size() && key; ++steps) {
    // The starting key is compared too, so moving a node under itself counts as a cycle. If B is a
    // child of A and A is to go under B, the walk starts at B, steps to A and reports true.
    if (*key == target) return true;
    auto it = tree.parents.find(*key);
    if (it == tree.parents.end()) return false;
    key = it->second;
  }
  return false;
}

// Places `target` at `index` counted without the target itself. The checks come before the first
// change, so a refused move leaves the tables as they were. The deleted root is accepted as a
// destination; Unexist is not.
std::expected<void, ZorlError> detached_move(TreeInner& tree, TreeID target,
                                             const TreeParentId& parent, std::size_t index) {
  const std::optional<OptParent> key = detached_key(parent);
  if (!key) return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  auto current = tree.parents.find(target);
  if (current == tree.parents.end()) {
    return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
  }
  if (auto ok = check_detached_parent(tree, *key); !ok) return ok;
  if (detached_is_ancestor(tree, target, *key)) {
    return std::unexpected(tree_error(ZorlTreeError::CyclicMoveError{}));
  }
  std::size_t len = detached_len(tree, *key);
  // The target is still in the list at this point. For a move within one parent of three children
  // the largest valid index is therefore 2, not 3.
  if (current->second == *key) --len;
  if (index > len) return std::unexpected(index_out_of_bound(len, index));

  // Taking the target out first is what makes `index` mean the final place. Moving A to 2 in A, B,
  // C gives B, C after the erase and B, C, A after the insert. Inserting first would leave the
  // target twice in the list, and the erase would then remove both.
  if (auto old = tree.child_lists.find(current->second); old != tree.child_lists.end()) {
    std::erase(old->second, target);
  }
  current->second = *key;
  // Creates the list when this is the parent's first child.
  std::vector<TreeID>& list = tree.child_lists[*key];
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), target);
  return {};
}

// Removes the node itself from its parent's list, from `parents` and from `metas`. Its descendants
// stay in the last two tables, which is how detached_is_deleted can later tell them from nodes
// that were not there.
std::expected<void, ZorlError> detached_delete(TreeInner& tree, TreeID target) {
  auto current = tree.parents.find(target);
  if (current == tree.parents.end()) {
    return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
  }
  if (auto list = tree.child_lists.find(current->second); list != tree.child_lists.end()) {
    std::erase(list->second, target);
  }
  // Has to follow the list update above, which still reads the parent through `current`.
  tree.parents.erase(current);
  tree.metas.erase(target);
  // The descendants keep their entries; without this list nothing reaches them.
  tree.child_lists.erase(OptParent(target));
  return {};
}

// A node that was deleted directly has lost its metadata and yields TreeNodeNotExist, while its
// descendants yield true. If A with child B is deleted, asking for A is an error; asking for B
// follows its entry to A, finds none and answers true. A chain that reaches the top level answers
// false.
std::expected<bool, ZorlError> detached_is_deleted(const TreeInner& tree, TreeID target) {
  if (!tree.metas.contains(target)) {
    return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
  }
  auto it = tree.parents.find(target);
  for (std::size_t steps = 0; steps <= tree.parents.size(); ++steps) {
    // A node whose chain meets a node removed by a delete was deleted with it.
    if (it == tree.parents.end()) return true;
    const OptParent& up = it->second;
    if (!up) return false;
    if (*up == DELETED_TREE_ROOT) return true;
    it = tree.parents.find(*up);
  }
  zorl_common::die("a detached tree's parent chain ends");
}

std::string id_text(TreeID id) { return fmt::format("{}", id); }

// Builds a flat list of maps, one per reachable node, level by level. With top-level nodes A and B
// and a child C under A, the order is A, B, C. Nesting is expressed through the parent id, and
// `index` is the place among siblings. Nodes below a deleted one are not reached and so do not
// appear.
std::expected<ZorlValue, ZorlError> detached_deep_value(const TreeInner& tree) {
  struct Queued {
    std::size_t index;
    TreeID id;
    OptParent parent;
  };
  std::deque<Queued> queue;
  auto enqueue_children = [&](const OptParent& key) {
    auto list = tree.child_lists.find(key);
    if (list == tree.child_lists.end()) return;
    for (std::size_t i = 0; i < list->second.size(); ++i) {
      queue.push_back({i, list->second[i], key});
    }
  };
  enqueue_children(OptParent());
  zorl_common::ZorlList out;
  while (!queue.empty()) {
    // Copied out because the pop on the next line destroys the queue's own element, and the values
    // are still used to the end of the loop body.
    const Queued node = queue.front();
    queue.pop_front();
    auto meta = tree.metas.find(node.id);
    if (meta == tree.metas.end()) zorl_common::die("a reachable detached tree node has metadata");
    auto meta_value = meta->second.get_deep_value();
    if (!meta_value) return std::unexpected(std::move(meta_value.error()));
    zorl_common::ZorlMap map;
    map.insert_or_assign("id", ZorlValue(id_text(node.id)));
    // A top-level node has no parent id and gets a default-constructed value instead of a string.
    map.insert_or_assign("parent", node.parent ? ZorlValue(id_text(*node.parent)) : ZorlValue());
    map.insert_or_assign("meta", std::move(*meta_value));
    map.insert_or_assign("index", ZorlValue(static_cast<std::int64_t>(node.index)));
    out.push_back(ZorlValue(std::move(map)));
    enqueue_children(OptParent(node.id));
  }
  return ZorlValue(std::move(out));
}

// A node's metadata map has the node's own peer and counter with the Map type, so either id can be
// worked out from the other without a lookup.
ContainerID meta_id(TreeID node) {
  return ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
}

}  // namespace

// ---- basics ----

TreeHandler::TreeHandler(MaybeDetached<TreeInner> inner) : inner_(std::move(inner)) {}

TreeHandler TreeHandler::new_detached() {
  return TreeHandler(MaybeDetached<TreeInner>::new_detached({}));
}

ContainerID TreeHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::Tree);
}

Handler TreeHandler::to_handler() const { return *this; }

// ---- editing ----

std::expected<TreeID, ZorlError> TreeHandler::create(const TreeParentId& parent) const {
  // Turning away Unexist here is what allows the detached branch below to dereference detached_key
  // without a check.
  if (parent.is_deleted() || is_unexist(parent)) {
    return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  }
  return edit(
      inner_,
      [&](txn::Transaction& txn) -> std::expected<TreeID, ZorlError> {
        // The append index is read inside the transaction callback, just before the create that
        // uses it. The state lock is released again in between, since planning takes it anew.
        auto len = with_state(*inner_.attached(),
                              [&](TreeState& tree) -> std::expected<std::size_t, ZorlError> {
                                return children_len(tree, parent);
                              });
        if (!len) return std::unexpected(std::move(len.error()));
        // UseDefault lets a plain append work with fractional indexes turned off; create_at passes
        // Refuse, because a chosen index cannot be honoured without keys.
        return create_with_txn(txn, parent, *len, PositionFallback::UseDefault);
      },
      [&](TreeInner& tree) {
        const OptParent key = *detached_key(parent);
        return detached_create(tree, key, detached_len(tree, key));
      });
}

// Checks the index up front against the current child count, where a parent without a list counts
// as 0 and accepts index 0 alone. The count is read under a lock that is released again, and both
// branches below check the index once more when they act.
std::expected<TreeID, ZorlError> TreeHandler::create_at(const TreeParentId& parent,
                                                        std::size_t index) const {
  if (parent.is_deleted() || is_unexist(parent)) {
    return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  }
  auto len = children_num(parent);
  if (!len) return std::unexpected(std::move(len.error()));
  if (index > len->value_or(0)) return std::unexpected(index_out_of_bound(len->value_or(0), index));
  return edit(
      inner_,
      [&](txn::Transaction& txn) {
        return create_with_txn(txn, parent, index, PositionFallback::Refuse);
      },
      [&](TreeInner& tree) { return detached_create(tree, *detached_key(parent), index); });
}

// Creates a node inside an open transaction: takes the next id, plans a key and records the create
// op, followed by one move op for each sibling the plan re-keys. It returns the new id, or an
// error from planning or from the first op that fails.
std::expected<TreeID, ZorlError> TreeHandler::create_with_txn(txn::Transaction& txn,
                                                              const TreeParentId& parent,
                                                              std::size_t index,
                                                              PositionFallback fallback) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  if (parent.is_deleted() || is_unexist(parent)) {
    return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  }
  // The node is named after the id the transaction will hand out next, so the create op has to be
  // recorded before anything else. That is why the sibling moves further down come after it.
  const TreeID target = TreeID::from_id(txn.next_id());
  auto plan = with_state(
      *a, [&](TreeState& tree) { return plan_position(tree, target, parent, index, fallback); });
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto* single = std::get_if<PositionPlan::Single>(&plan->v)) {
    return create_with_position(txn, target, parent, index, single->position);
  }
  auto* rearrange = std::get_if<PositionPlan::Rearrange>(&plan->v);
  // The one remaining kind of plan is NotConfigured, which comes from Refuse with fractional
  // indexes off.
  if (rearrange == nullptr) {
    return std::unexpected(tree_error(ZorlTreeError::FractionalIndexNotEnabled{}));
  }
  const auto& entries = rearrange->entries;
  auto created = create_with_position(txn, target, parent, index, entries[0].second);
  if (!created) return created;
  // Each re-keyed sibling sits one place further on, after the new node.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Old and new index are the same: the create has already pushed the sibling to index + i, and
    // the move changes its key alone. For a node created at 1, the first re-keyed sibling is at 2
    // before and after.
    auto moved =
        mov_with_position(txn, entries[i].first, parent, index + i, entries[i].second, index + i);
    if (!moved) return std::unexpected(std::move(moved.error()));
  }
  return target;
}

// Records the create op with a key that is already settled. `target` need not be the transaction's
// next id: create_back passes the id of an earlier node to bring it back. `index` goes into the
// event, not into the op, which places the node by parent and position.
std::expected<TreeID, ZorlError> TreeHandler::create_with_position(
    txn::Transaction& txn, TreeID target, const TreeParentId& parent, std::size_t index,
    const FractionalIndex& position) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  op::content::TreeOp op{op::content::TreeOp::Kind::Create, target, op_parent(parent),
                         op::content::TreePosition(position)};
  TreeDiffItem item{target, TreeExternalDiff{TreeExternalDiff::Create{parent, index, position}}};
  if (auto ok = apply_tree_op(txn, *a, std::move(op), std::move(item)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return target;
}

// Moves the node to the end of the parent's children. UseDefault makes this work with fractional
// indexes off, as for create.
std::expected<void, ZorlError> TreeHandler::mov(TreeID target, const TreeParentId& parent) const {
  return edit(
      inner_,
      [&](txn::Transaction& txn) -> std::expected<void, ZorlError> {
        auto index = with_state(
            *inner_.attached(), [&](TreeState& tree) -> std::expected<std::size_t, ZorlError> {
              std::size_t len = children_len(tree, parent);
              auto node = tree.trees().find(target);
              // The destination index is counted without the target, so a node already under this
              // parent lowers it by one: moving A to the end of A, B, C asks for index 2. The test
              // on len keeps the unsigned value from wrapping.
              if (len > 0 && node != tree.trees().end() && node->second.parent == parent) {
                --len;
              }
              return len;
            });
        if (!index) return std::unexpected(std::move(index.error()));
        return mov_with_txn(txn, target, parent, *index, PositionFallback::UseDefault);
      },
      [&](TreeInner& tree) -> std::expected<void, ZorlError> {
        const std::optional<OptParent> key = detached_key(parent);
        if (!key) return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
        std::size_t len = detached_len(tree, *key);
        auto node = tree.parents.find(target);
        // The same adjustment as in the attached branch, so that detached_move gets an index
        // within its limit.
        if (len > 0 && node != tree.parents.end() && node->second == *key) --len;
        return detached_move(tree, target, parent, len);
      });
}

// `index` is the node's final place, counted as if it had already been taken out of the list. On
// an attached tree Refuse turns a move into an error when fractional indexes are off, unless the
// node is already at that index.
std::expected<void, ZorlError> TreeHandler::move_to(TreeID target, const TreeParentId& parent,
                                                    std::size_t index) const {
  return edit(
      inner_,
      [&](txn::Transaction& txn) {
        return mov_with_txn(txn, target, parent, index, PositionFallback::Refuse);
      },
      [&](TreeInner& tree) { return detached_move(tree, target, parent, index); });
}

namespace {

// The parent and index of `other` for placing a node beside it.
struct Beside {
  TreeParentId parent;
  std::size_t index = 0;
  // The target's index when it already is a sibling of `other`.
  std::optional<std::size_t> target_index;
};

// Shared by `mov_before` and `mov_after`: reads `other`'s place and the target's.
std::expected<Beside, ZorlError> beside(const TreeHandler& tree, TreeID target, TreeID other) {
  // Parent and index are read by separate calls, each with its own locking. A node with no parent
  // entry is reported as not existing; one that has a parent but no index is reported as deleted
  // or not existing.
  auto parent = tree.get_node_parent(other);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{other}));
  auto index = tree.get_index_by_tree_id(other);
  if (!index) return std::unexpected(std::move(index.error()));
  if (!*index) return std::unexpected(tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{other}));
  Beside out{**parent, **index, std::nullopt};
  // Tells whether the target already shares the parent. If so, its own index decides whether
  // taking it out shifts `other`; if not, target_index stays empty and the callers leave their
  // index alone.
  auto same = tree.is_parent(target, out.parent);
  if (!same) return std::unexpected(std::move(same.error()));
  if (*same) {
    auto target_index = tree.get_index_by_tree_id(target);
    if (!target_index) return std::unexpected(std::move(target_index.error()));
    out.target_index = *target_index;
  }
  return out;
}

}  // namespace

// In A, B, C, putting A before C finds C at 2 and A at 0, so the index becomes 1 and the result is
// B, A, C. Putting C before A keeps index 0, because taking out C does not shift A.
std::expected<void, ZorlError> TreeHandler::mov_before(TreeID target, TreeID other) const {
  auto place = beside(*this, target, other);
  if (!place) return std::unexpected(std::move(place.error()));
  std::size_t index = place->index;
  // Taking the target out of the list first shifts `other` one place down.
  if (place->target_index && index != 0 && *place->target_index < index) --index;
  return move_to(target, place->parent, index);
}

// Starts one place past `other` and steps back when the target comes earlier in the same list. In
// A, B, C, moving A after C starts at 3 and becomes 2, giving B, C, A; moving C after A keeps 1,
// giving A, C, B.
std::expected<void, ZorlError> TreeHandler::mov_after(TreeID target, TreeID other) const {
  auto place = beside(*this, target, other);
  if (!place) return std::unexpected(std::move(place.error()));
  std::size_t index = place->index + 1;
  if (place->target_index && *place->target_index < index) index = place->index;
  return move_to(target, place->parent, index);
}

// Plans and records a move inside an open transaction. Everything the event needs about the old
// place is read together with the plan, because the state changes as soon as the first op is
// applied.
std::expected<void, ZorlError> TreeHandler::mov_with_txn(txn::Transaction& txn, TreeID target,
                                                         const TreeParentId& parent,
                                                         std::size_t index,
                                                         PositionFallback fallback) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  // Unexist has no form in an op.
  if (is_unexist(parent)) return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));

  struct Planned {
    std::optional<PositionPlan> plan;  // none: nothing to do
    std::size_t old_index = 0;
  };
  // The plan is made on the parent's list without the target, read without changing the state:
  // a move that then fails leaves the child lists as they were.
  auto planned = with_state(*a, [&](TreeState& tree) -> std::expected<Planned, ZorlError> {
    std::size_t len = children_len(tree, parent);
    const std::optional<std::size_t> current = tree.get_index_by_tree_id(target);
    auto node = tree.trees().find(target);
    const bool same_parent = node != tree.trees().end() && node->second.parent == parent;
    if (same_parent && current) {
      // Already in place: an empty plan is returned and no op is recorded. This comes before the
      // range check and before planning, so such a call succeeds whatever the fallback is.
      if (*current == index) return Planned{};
      // The target is in this list and will be taken out, so the limit drops by one. Among three
      // children, moving one of them to index 2 is valid and to index 3 is out of bounds.
      --len;
    }
    if (index > len) return std::unexpected(index_out_of_bound(len, index));
    // A target without an index is deleted or unknown. This is checked after the range, so a call
    // with both problems reports the index.
    if (!current) {
      return std::unexpected(tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{target}));
    }
    auto plan = plan_position(tree, target, parent, index, fallback);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return Planned{std::move(*plan), *current};
  });
  if (!planned) return std::unexpected(std::move(planned.error()));
  if (!planned->plan) return {};
  const PositionPlan& plan = *planned->plan;
  if (const auto* single = std::get_if<PositionPlan::Single>(&plan.v)) {
    return mov_with_position(txn, target, parent, index, single->position, planned->old_index);
  }
  const auto* rearrange = std::get_if<PositionPlan::Rearrange>(&plan.v);
  if (rearrange == nullptr) {
    return std::unexpected(tree_error(ZorlTreeError::FractionalIndexNotEnabled{}));
  }
  for (std::size_t i = 0; i < rearrange->entries.size(); ++i) {
    // Entry 0 is the moved node and keeps the old index read above. Its move has been applied by
    // the time the siblings follow, which is why those are already at index + i and change their
    // key alone.
    const auto& [id, key] = rearrange->entries[i];
    // The re-keyed siblings sit right after the moved node, each already at its new index.
    const std::size_t old_index = i == 0 ? planned->old_index : index + i;
    if (auto ok = mov_with_position(txn, id, parent, index + i, key, old_index); !ok) return ok;
  }
  return {};
}

// Records one move op with its event. The old parent is read here from the state, before the op
// replaces it; the old index is passed in, because the callers work it out along with their plan.
std::expected<void, ZorlError> TreeHandler::mov_with_position(txn::Transaction& txn, TreeID target,
                                                              const TreeParentId& parent,
                                                              std::size_t index,
                                                              const FractionalIndex& position,
                                                              std::size_t old_index) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached());
  auto old_parent = with_state(*a, [&](TreeState& tree) -> std::expected<TreeParentId, ZorlError> {
    auto node = tree.trees().find(target);
    if (node == tree.trees().end()) {
      return std::unexpected(tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{target}));
    }
    return node->second.parent;
  });
  if (!old_parent) return std::unexpected(std::move(old_parent.error()));
  op::content::TreeOp op{op::content::TreeOp::Kind::Move, target, op_parent(parent),
                         op::content::TreePosition(position)};
  TreeDiffItem item{target, TreeExternalDiff{TreeExternalDiff::Move{
                                parent, index, position, std::move(*old_parent), old_index}}};
  return apply_tree_op(txn, *a, std::move(op), std::move(item));
}

// The detached branch edits the tables under the tree's own lock. The attached branch records an
// op in a transaction and leaves the change of state to it.
std::expected<void, ZorlError> TreeHandler::delete_(TreeID target) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) {
    auto guard = lock_detached(inner_);
    return detached_delete(guard->value, target);
  }
  return with_auto_commit(*a, [&](txn::Transaction& txn) -> std::expected<void, ZorlError> {
    // The place is read before the op is applied, since the event must name the parent and index
    // the node is leaving.
    auto place = with_state(
        *a, [&](TreeState& tree) -> std::expected<std::pair<TreeParentId, std::size_t>, ZorlError> {
          const std::optional<std::size_t> index = tree.get_index_by_tree_id(target);
          auto node = tree.trees().find(target);
          if (!index || node == tree.trees().end()) {
            return std::unexpected(tree_error(ZorlTreeError::TreeNodeDeletedOrNotExist{target}));
          }
          return std::pair{node->second.parent, *index};
        });
    if (!place) return std::unexpected(std::move(place.error()));
    // A delete op carries neither parent nor position.
    op::content::TreeOp op{op::content::TreeOp::Kind::Delete, target, std::nullopt, {}};
    TreeDiffItem item{
        target, TreeExternalDiff{TreeExternalDiff::Delete{std::move(place->first), place->second}}};
    return apply_tree_op(txn, *a, std::move(op), std::move(item));
  });
}

// Exposes the planning step without recording anything. The plan holds for the state at the time
// of the call; a later change to the siblings can make its keys or indexes outdated.
std::expected<PositionPlan, ZorlError> TreeHandler::generate_position_at(
    TreeID target, const TreeParentId& parent, std::size_t index, PositionFallback fallback) const {
  const BasicHandler& a = attached_only(inner_);
  return with_state(
      a, [&](TreeState& tree) { return plan_position(tree, target, parent, index, fallback); });
}

// Does nothing on a detached tree, which orders its children by their place in a list and has no
// keys to configure.
std::expected<void, ZorlError> TreeHandler::enable_fractional_index(std::uint8_t jitter) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return {};
  return with_state(*a, [&](TreeState& tree) -> std::expected<void, ZorlError> {
    tree.enable_fractional_index(jitter);
    return {};
  });
}

std::expected<bool, ZorlError> TreeHandler::is_fractional_index_enabled() const {
  const BasicHandler* a = inner_.attached();
  // A detached tree accepts an index at any time, so it answers as if the feature were on.
  if (a == nullptr) return true;
  return with_state(*a, [&](TreeState& tree) -> std::expected<bool, ZorlError> {
    return tree.is_fractional_index_enabled();
  });
}

// ---- queries ----

std::expected<std::optional<std::vector<TreeID>>, ZorlError> TreeHandler::children(
    const TreeParentId& parent) const {
  using Out = std::optional<std::vector<TreeID>>;
  // None and an empty vector are different answers: none means the parent has no list at all, an
  // empty vector that it has one with nothing in it. A detached parent whose last child was moved
  // away or deleted keeps its emptied list and gives the latter.
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      const NodeChildren* list = tree.get_children(parent);
      if (list == nullptr) return std::nullopt;
      std::vector<TreeID> out;
      out.reserve(list->len());
      list->for_each(
          [&](const state::tree_state::ChildEntry& entry) { out.push_back(entry.second); });
      return out;
    });
  }
  auto guard = lock_detached(inner_);
  const std::optional<OptParent> key = detached_key(parent);
  if (!key) return std::nullopt;
  auto list = guard->value.child_lists.find(*key);
  if (list == guard->value.child_lists.end()) return std::nullopt;
  return list->second;
}

// Gives none both for a parent without a list and for an index past its end, in either mode.
std::expected<std::optional<TreeID>, ZorlError> TreeHandler::child_at(const TreeParentId& parent,
                                                                      std::size_t index) const {
  using Out = std::optional<TreeID>;
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      const NodeChildren* list = tree.get_children(parent);
      if (list == nullptr) return std::nullopt;
      const std::optional<state::tree_state::ChildEntry> entry = list->get_elem_at(index);
      if (!entry) return std::nullopt;
      return entry->second;
    });
  }
  auto guard = lock_detached(inner_);
  const std::optional<OptParent> key = detached_key(parent);
  if (!key) return std::nullopt;
  auto list = guard->value.child_lists.find(*key);
  if (list == guard->value.child_lists.end() || index >= list->second.size()) return std::nullopt;
  return list->second[index];
}

// None means the parent has no child list, which callers such as create_at read as zero.
std::expected<std::optional<std::size_t>, ZorlError> TreeHandler::children_num(
    const TreeParentId& parent) const {
  using Out = std::optional<std::size_t>;
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      const NodeChildren* list = tree.get_children(parent);
      if (list == nullptr) return std::nullopt;
      return list->len();
    });
  }
  auto guard = lock_detached(inner_);
  const std::optional<OptParent> key = detached_key(parent);
  if (!key) return std::nullopt;
  auto list = guard->value.child_lists.find(*key);
  if (list == guard->value.child_lists.end()) return std::nullopt;
  return list->second.size();
}

// None means that no entry for the node was found. A deleted node can still have one, in which
// case its recorded parent is returned.
std::expected<std::optional<TreeParentId>, ZorlError> TreeHandler::get_node_parent(
    TreeID target) const {
  using Out = std::optional<TreeParentId>;
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      auto node = tree.trees().find(target);
      if (node == tree.trees().end()) return std::nullopt;
      return node->second.parent;
    });
  }
  auto guard = lock_detached(inner_);
  auto node = guard->value.parents.find(target);
  if (node == guard->value.parents.end()) return std::nullopt;
  return from_detached(node->second);
}

// Compares the recorded parent alone. An unknown target gives false, not an error, and so does an
// ancestor further up.
std::expected<bool, ZorlError> TreeHandler::is_parent(TreeID target,
                                                      const TreeParentId& parent) const {
  auto current = get_node_parent(target);
  if (!current) return std::unexpected(std::move(current.error()));
  return *current && **current == parent;
}

std::expected<std::optional<std::size_t>, ZorlError> TreeHandler::get_index_by_tree_id(
    TreeID target) const {
  using Out = std::optional<std::size_t>;
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      return tree.get_index_by_tree_id(target);
    });
  }
  auto guard = lock_detached(inner_);
  return detached_index(guard->value, target);
}

// An attached node without a stored position reports the default key, the same one that UseDefault
// hands out when fractional indexes are off. A detached tree stores no keys, so its known nodes
// all report the default.
std::expected<std::optional<FractionalIndex>, ZorlError> TreeHandler::get_position_by_tree_id(
    TreeID target) const {
  using Out = std::optional<FractionalIndex>;
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
      auto node = tree.trees().find(target);
      if (node == tree.trees().end()) return std::nullopt;
      return node->second.position.value_or(DEFAULT_FRACTIONAL_INDEX());
    });
  }
  auto guard = lock_detached(inner_);
  if (!guard->value.parents.contains(target)) return std::nullopt;
  return DEFAULT_FRACTIONAL_INDEX();
}

std::expected<std::vector<TreeID>, ZorlError> TreeHandler::nodes() const {
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<std::vector<TreeID>, ZorlError> {
      // The state's map iterates in an order taken from its table's address; a caller that
      // picks the n-th node must get the same one on every run.
      std::vector<TreeID> out = tree.nodes();
      std::sort(out.begin(), out.end());
      return out;
    });
  }
  auto guard = lock_detached(inner_);
  std::vector<TreeID> out;
  out.reserve(guard->value.metas.size());
  // Descendants of a deleted node are included, because detached_delete keeps their metadata; the
  // deleted node itself is gone. is_node_deleted tells the two groups apart.
  for (const auto& [id, meta] : guard->value.metas) out.push_back(id);
  // Sorted as in the attached branch, so both modes list nodes in id order.
  std::sort(out.begin(), out.end());
  return out;
}

// An unknown node is an error in both modes, not false. On a detached tree this includes a node
// that was itself deleted, as its entries are gone.
std::expected<bool, ZorlError> TreeHandler::is_node_deleted(TreeID target) const {
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<bool, ZorlError> {
      const std::optional<bool> deleted = tree.is_node_deleted(target);
      if (!deleted) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
      return *deleted;
    });
  }
  auto guard = lock_detached(inner_);
  return detached_is_deleted(guard->value, target);
}

// Asks whether the node has an entry at all. A deleted node that still has one counts as existing;
// is_node_deleted answers the other question.
std::expected<bool, ZorlError> TreeHandler::is_node_unexist(TreeID target) const {
  if (const BasicHandler* a = inner_.attached()) {
    return with_state(*a, [&](TreeState& tree) -> std::expected<bool, ZorlError> {
      return !tree.trees().contains(target);
    });
  }
  return !lock_detached(inner_)->value.metas.contains(target);
}

std::expected<MapHandler, ZorlError> TreeHandler::get_meta(TreeID target) const {
  if (const BasicHandler* a = inner_.attached()) {
    // `known` holds the answer to whether the node does not exist, so true leads to the error.
    // Without this check a handler would be built for the map of a node that is not in the tree,
    // since the map's id can be worked out from any node id.
    auto known = is_node_unexist(target);
    if (!known) return std::unexpected(std::move(known.error()));
    if (*known) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
    const Handler meta = Handler::new_attached(meta_id(target), a->doc);
    return *meta.get_if<MapHandler>();
  }
  auto guard = lock_detached(inner_);
  auto meta = guard->value.metas.find(target);
  if (meta == guard->value.metas.end()) {
    return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
  }
  return meta->second;
}

// Returns the number of children with a smaller sort key, which is where a node with this key
// would go. It can equal the child count, and it does not tell whether a child with exactly this
// key is there. None means the parent has no list.
std::expected<std::optional<std::size_t>, ZorlError> TreeHandler::get_index_by_fractional_index(
    const TreeParentId& parent, const NodePosition& position) const {
  using Out = std::optional<std::size_t>;
  const BasicHandler& a = attached_only(inner_);
  return with_state(a, [&](TreeState& tree) -> std::expected<Out, ZorlError> {
    const NodeChildren* list = tree.get_children(parent);
    if (list == nullptr) return std::nullopt;
    return count_below(*list, position);
  });
}

std::expected<std::vector<TreeNodeWithChildren>, ZorlError>
TreeHandler::get_all_hierarchy_nodes_under(const TreeParentId& parent) const {
  const BasicHandler& a = attached_only(inner_);
  return with_state(
      a, [&](TreeState& tree) -> std::expected<std::vector<TreeNodeWithChildren>, ZorlError> {
        return tree.get_all_hierarchy_nodes_under(parent);
      });
}

// Runs `read` with the document-state lock held throughout, so that the readings belong to one
// unchanged state. The callback should go through the TreeReader it is given: the handler's own
// methods take the same lock.
std::expected<void, ZorlError> TreeHandler::read_locked(
    const std::function<void(const TreeReader&)>& read) const {
  const BasicHandler& a = attached_only(inner_);
  auto state = a.doc->state().lock();
  // The reader holds the tree's state where the store keeps it; a container loaded during the
  // reading would grow the store and move it, so everything stored is loaded first.
  if (auto loaded = state->store.load_all(); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  auto got = state->store.get_or_create_mut(a.idx);
  if (!got) return std::unexpected(std::move(got.error()));
  const auto* tree = (*got)->get_if<TreeState>();
  if (tree == nullptr) zorl_common::die("a tree handler's state is a tree state");
  // The reader is a local bound to the locked state, so neither it nor references obtained through
  // it may be kept after this call.
  const TreeReader reader(*state, *tree);
  read(reader);
  return {};
}

// Fills a vector owned by the caller, which lets one buffer serve many parents without allocating
// anew. Unlike TreeHandler::children, a missing list and an empty one look the same here.
void TreeReader::children(const TreeParentId& parent, std::vector<TreeID>& out) const {
  out.clear();
  const NodeChildren* list = tree_.get_children(parent);
  if (list == nullptr) return;
  out.reserve(list->len());
  list->for_each([&](const state::tree_state::ChildEntry& entry) { out.push_back(entry.second); });
}

// Works in two stages. With `list` false it asks for the table entry that leads to the parent's
// list; a later call with true follows that entry and asks for the list itself. Calling with true
// first does the lookup on memory that may not have arrived yet.
void TreeReader::prefetch_children(const TreeParentId& parent, bool list) const {
  if (!list) {
    tree_.children().prefetch(parent);
    return;
  }
  if (const NodeChildren* children = tree_.get_children(parent)) children->prefetch();
}

namespace {

// The entries of a map wrapper whose value is decoded, lazy or whole, that hold a value.
void visit_map_entries(const state::container_wrapper::ContainerWrapper& wrapper,
                       const std::function<void(std::string_view, const ZorlValue&)>& visit) {
  // A lazy wrapper must have had its value decoded before this call, because the value is
  // dereferenced unchecked; TreeReader::meta decodes it and wrapper_at_hand filters for it. A
  // wrapper that does not hold a map visits nothing.
  if (const auto* lazy = wrapper.lazy()) {
    if (const auto* map =
            std::get_if<state::container_wrapper::LazyDecodedValue::Map>(&lazy->value->v)) {
      for (const auto& [key, value] : map->entries) visit(key, value);
    }
  } else if (const auto* map = wrapper.state()->get_if<state::MapState>()) {
    map->entries().for_each(
        [&](const zorl_common::InternalString& key, const state::map_state::MapValue& entry) {
          // A decoded map also keeps entries without a value, and those are passed over.
          if (entry.value) visit(key.as_str(), *entry.value);
        });
  }
}

}  // namespace

// Visits the node's metadata entries, loading and decoding the map first when needed. A node with
// nothing stored for its map is a success without visits, so callers cannot tell it from an empty
// map.
std::expected<void, ZorlError> TreeReader::meta(
    TreeID node, const std::function<void(std::string_view, const ZorlValue&)>& visit) const {
  const ContainerID id = state::tree_state::meta_container_id(node);
  std::optional<ContainerIdx> idx = state_.arena.id_to_idx(id);
  // The id is registered when the arena does not know it yet, because the store is addressed by
  // index.
  if (!idx) idx = state_.arena.register_container(id);
  auto& inner = state_.store.inner();
  // As the store's own key reads: a stored map gets its wrapper, its values decoded once.
  state::container_wrapper::ContainerWrapper* wrapper = inner.get_loaded(*idx);
  if (wrapper == nullptr) {
    auto loaded = inner.load_from_blob(*idx);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Nothing is stored under this index, so there is nothing to visit and no entry is added.
    if (!*loaded) return {};
    inner.insert_entry(*idx, std::move(**loaded));
    // Looked up again because the loaded wrapper was moved into the store; the visit needs the
    // store's copy, not the local one.
    wrapper = inner.get_loaded(*idx);
  }
  // Decoding fills the value that visit_map_entries reads directly from a lazy wrapper; without it
  // that read would have nothing to point at.
  if (wrapper->is_lazy()) {
    if (auto decoded = wrapper->decode_value(*idx, state_.store.peer()); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
  }
  visit_map_entries(*wrapper, visit);
  inner.track_value_cache(*idx);
  return {};
}

// An id of another container type, or a value that is not a string, gives an empty string; errors
// are kept for values that cannot be read. An id unknown to the arena is registered first, as in
// meta.
std::expected<std::string, ZorlError> TreeReader::text(const ContainerID& text) const {
  if (text.container_type() != ContainerType::Text) return std::string();
  std::optional<ContainerIdx> idx = state_.arena.id_to_idx(text);
  if (!idx) idx = state_.arena.register_container(text);
  auto value = locked_get_value(state_, *idx);
  if (!value) return std::unexpected(std::move(value.error()));
  auto* content = value->get_if<zorl_common::ZorlStringValue>();
  if (content == nullptr) return std::string();
  return std::move(*content).unwrap();
}

namespace {

using state::container_wrapper::ContainerWrapper;

// How many containers ahead of the one read the store slot is asked for. The reads of a book's
// tens of thousands of containers hop over memory: asking a few containers ahead for what each
// step will touch overlaps the waits, instead of waiting for every hop in turn.
constexpr std::size_t kSlotAhead = 12;
// The same for a map's entries and a text's chunks (their slot has arrived by then) ...
constexpr std::size_t kContentAhead = 6;
// ... and for a map's string values and a text's characters (their entries have).
constexpr std::size_t kValuesAhead = 4;
// ... and for the characters of a map's long strings (their strings have).
constexpr std::size_t kCharactersAhead = 2;

// Makes one request per 64 bytes, so that a slot larger than that is covered to its end and not
// just at its start. The address is merely passed on; the slot's contents are not read.
void prefetch_slot(const std::optional<ContainerWrapper>& slot) {
  const auto* bytes = reinterpret_cast<const char*>(&slot);
  for (std::size_t at = 0; at < sizeof(slot); at += 64) zorl_common::prefetch(bytes + at);
}

// The decoded state of a slot, if any.
const state::State* slot_decoded_state(const std::optional<ContainerWrapper>& slot) {
  return slot.has_value() ? slot->state() : nullptr;
}

// Reads the slot to find its state, so the slot should have been requested earlier. Empty slots
// and lazy ones have no decoded state and are skipped. For a text the request covers the start of
// its chunk array, if the loader has one.
void prefetch_content(const std::optional<ContainerWrapper>& slot) {
  const state::State* held = slot_decoded_state(slot);
  if (held == nullptr) return;
  if (const auto* map = held->get_if<state::MapState>()) {
    map->entries().prefetch();
  } else if (const auto* text = held->get_if<state::RichtextState>()) {
    const auto* loader = text->loader();
    if (loader != nullptr && !loader->elements().empty()) {
      zorl_common::prefetch(loader->elements().data());
    }
  }
}

// A map's long strings (their characters live apart from the string), once the strings have
// arrived.
void prefetch_characters(const std::optional<ContainerWrapper>& slot) {
  const state::State* held = slot_decoded_state(slot);
  const auto* map = held == nullptr ? nullptr : held->get_if<state::MapState>();
  // The walk below reads the map's entries itself, so it is limited to small maps; the test
  // matches the one in prefetch_values.
  if (map == nullptr || !map->entries().is_small()) return;
  map->entries().for_each(
      [](const zorl_common::InternalString&, const state::map_state::MapValue& entry) {
        if (!entry.value) return;
        if (const auto* text = entry.value->get_if<zorl_common::ZorlStringValue>()) {
          zorl_common::prefetch(text->get().data());
        }
      });
}

// The step between prefetch_content and prefetch_characters: it reads the entries or chunks
// requested earlier and asks for what they point to. For a map these are the string objects, for a
// text the characters of its first chunk.
void prefetch_values(const std::optional<ContainerWrapper>& slot) {
  const state::State* held = slot_decoded_state(slot);
  if (held == nullptr) return;
  if (const auto* map = held->get_if<state::MapState>()) {
    if (!map->entries().is_small()) return;
    map->entries().for_each(
        [](const zorl_common::InternalString&, const state::map_state::MapValue& entry) {
          if (!entry.value) return;
          if (const auto* text = entry.value->get_if<zorl_common::ZorlStringValue>()) {
            zorl_common::prefetch(&text->get());
          }
        });
  } else if (const auto* text = held->get_if<state::RichtextState>()) {
    const auto* loader = text->loader();
    if (loader == nullptr || loader->elements().empty()) return;
    if (const auto* chunk = loader->elements().front().as_text()) {
      zorl_common::prefetch(chunk->as_str().data());
    }
  }
}

}  // namespace

// Collects the containers that read_loaded will go through: metadata maps of the tree's nodes
// first, then texts. It does not check that a slot is filled; read_loaded skips those whose value
// is not at hand.
TreeReader::LoadedList TreeReader::list_loaded() const {
  const auto& inner = state_.store.inner();
  LoadedList list;
  // Listed from the ids alone, under the arena's lock: a store slot is large, and touching
  // each one twice (to list it, then to read it) costs a book's projection more than reading
  // its values. One list sized once, maps from the front and texts from the back.
  const std::size_t slots = inner.slots().size();
  // Sized to the number of slots, the upper limit of what can be listed. With 10 slots, 3 maps and
  // 2 texts, the maps take entries 0 to 2, the texts 9 and 8, and the middle is left unused.
  list.entries_.resize(slots);
  state_.arena.for_each_container([&](ContainerIdx idx, const ContainerID& id) {
    if (idx.to_index() >= slots) return;  // nothing stored
    const ContainerID::Normal* normal = id.as_normal();
    // Node metadata is found by peer and counter, which other kinds of id do not have.
    if (normal == nullptr) return;
    const bool map = normal->container_type == ContainerType::Map;
    if (!map && normal->container_type != ContainerType::Text) return;
    // Only a node's metadata map names a node: the document's other maps (a comment's record
    // and the maps inside it) are many and are read where they are used.
    if (map && !tree_.trees().contains(TreeID{normal->peer, normal->counter})) return;
    // Every container listed has a slot of its own, so the two ends never meet.
    LoadedList::Entry& at =
        map ? list.entries_[list.maps_++] : list.entries_[slots - ++list.texts_];
    at = LoadedList::Entry{idx, normal->peer, normal->counter};
  });
  return list;
}

namespace {

// A wrapper whose value is at hand: a decoded state, or a lazy one whose value was read.
const ContainerWrapper* wrapper_at_hand(const state::container_store::InnerStore& inner,
                                        ContainerIdx idx) {
  // Looks without loading or decoding anything, so a null result means that the slower route
  // through TreeReader::meta or TreeReader::text is needed, not that the container is empty.
  const ContainerWrapper* wrapper = inner.get_loaded(idx);
  if (wrapper == nullptr || (wrapper->is_lazy() && !wrapper->is_value_decoded())) return nullptr;
  return wrapper;
}

}  // namespace

// Reads the part [begin, end) of a list made by list_loaded, so that several parts can be handed
// out separately. For a map, `node` is called first and the `visit` calls after it belong to that
// node until the next `node` call; for a text, `text` is called once with its id and content.
void TreeReader::read_loaded(
    const LoadedList& list, std::size_t begin, std::size_t end,
    const std::function<void(TreeID)>& node,
    const std::function<void(std::string_view, const ZorlValue&)>& visit,
    const std::function<void(const ContainerID&, std::string)>& text) const {
  const auto& inner = state_.store.inner();
  // An end past the list is cut back, so callers can split by a fixed size; a begin at or past the
  // end reads nothing.
  end = std::min(end, list.size());
  // The i-th container listed in reading order: maps, then texts in the order they were listed.
  const auto entry_of = [&](std::size_t i) -> const LoadedList::Entry& {
    // Texts were stored from the back, so they are read back to front. With 10 entries, 3 maps and
    // 2 texts, i = 3 gives entry 9 and i = 4 gives entry 8, which is the order in which they were
    // listed.
    return i < list.maps_ ? list.entries_[i]
                          : list.entries_[list.entries_.size() - 1 - (i - list.maps_)];
  };
  // Asked for a few containers ahead, but not past this part: another thread reads the next.
  const auto slot_of = [&](std::size_t i) -> const std::optional<ContainerWrapper>* {
    if (i >= end) return nullptr;
    // The index is within the slots because list_loaded dropped containers beyond them; the list
    // has to be used with the same state it was made from.
    return &inner.slots()[entry_of(i).idx.to_index()];
  };
  const auto prefetch_for = [&](std::size_t i) {
    // The distances shrink from stage to stage, because a stage reads what the one before it asked
    // for. In a part that starts at 0, container 20 has its slot requested at i = 8, its content
    // at 14, its values at 16 and its long strings at 18, and is read at 20.
    if (const auto* slot = slot_of(i + kSlotAhead)) prefetch_slot(*slot);
    if (const auto* slot = slot_of(i + kContentAhead)) prefetch_content(*slot);
    if (const auto* slot = slot_of(i + kValuesAhead)) prefetch_values(*slot);
    if (const auto* slot = slot_of(i + kCharactersAhead)) prefetch_characters(*slot);
  };
  const zorl_common::PeerID peer = state_.store.peer();
  for (std::size_t i = begin; i < end; ++i) {
    prefetch_for(i);
    const auto& [idx, id_peer, counter] = entry_of(i);
    const ContainerWrapper* wrapper = wrapper_at_hand(inner, idx);
    // Skipped without a call, so a caller that needs complete results must notice what was not
    // reported and fetch it through meta or text.
    if (wrapper == nullptr) continue;
    if (i < list.maps_) {
      node(TreeID{id_peer, counter});
      visit_map_entries(*wrapper, visit);
      continue;
    }
    // A value that fails to read is left to `text`, which reports it.
    auto value = wrapper->try_get_value_ephemeral(idx, peer);
    if (!value) continue;
    auto* content = value->get_if<zorl_common::ZorlStringValue>();
    text(ContainerID(ContainerID::Normal{id_peer, counter, ContainerType::Text}),
         content == nullptr ? std::string() : std::move(*content).unwrap());
  }
}

// The counterpart of meta that changes nothing: no id is registered, nothing is loaded or decoded.
// False means the entries are not at hand and meta has to be used; true means the visit is
// complete, even if there was nothing to visit.
bool TreeReader::meta_at_hand(
    TreeID node, const std::function<void(std::string_view, const ZorlValue&)>& visit) const {
  const std::optional<ContainerIdx> idx =
      state_.arena.id_to_idx(state::tree_state::meta_container_id(node));
  if (!idx) return false;
  const ContainerWrapper* wrapper = wrapper_at_hand(state_.store.inner(), *idx);
  if (wrapper == nullptr) return false;
  visit_map_entries(*wrapper, visit);
  return true;
}

// None means that the text is not at hand or could not be read, and `text` should be asked
// instead. An id of another container type gives an empty string at once, just as `text` does, so
// no second try is needed.
std::optional<std::string> TreeReader::text_at_hand(const ContainerID& text) const {
  if (text.container_type() != ContainerType::Text) return std::string();
  const std::optional<ContainerIdx> idx = state_.arena.id_to_idx(text);
  if (!idx) return std::nullopt;
  const ContainerWrapper* wrapper = wrapper_at_hand(state_.store.inner(), *idx);
  if (wrapper == nullptr) return std::nullopt;
  auto value = wrapper->try_get_value_ephemeral(*idx, state_.store.peer());
  if (!value) return std::nullopt;
  auto* content = value->get_if<zorl_common::ZorlStringValue>();
  return content == nullptr ? std::string() : std::move(*content).unwrap();
}

// Opens a transaction merely to read its counters and records no op, so the value is a forecast:
// it holds until the next op takes it.
std::expected<IdLp, ZorlError> TreeHandler::next_idlp() const {
  const BasicHandler& a = attached_only(inner_);
  return with_auto_commit(a, [](txn::Transaction& txn) -> std::expected<IdLp, ZorlError> {
    return IdLp{txn.next_lamport(), txn.peer()};
  });
}

// Tells the id the next create would get, without reserving it. The detached counter is read but
// not advanced, so calling this twice gives the same id, and an op or a node created in between
// makes the answer outdated.
std::expected<TreeID, ZorlError> TreeHandler::next_tree_id() const {
  if (const BasicHandler* a = inner_.attached()) {
    return with_auto_commit(*a, [](txn::Transaction& txn) -> std::expected<TreeID, ZorlError> {
      return TreeID::from_id(txn.next_id());
    });
  }
  return TreeID{kDetachedPeer, lock_detached(inner_)->value.next_node_counter};
}

std::expected<ZorlValue, ZorlError> TreeHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  // A detached tree has a single form of value, with the metadata written out in full, so both
  // getters return the same.
  return get_deep_value();
}

std::expected<ZorlValue, ZorlError> TreeHandler::get_deep_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_deep_value(*a);
  auto guard = lock_detached(inner_);
  return detached_deep_value(guard->value);
}

// ---- attaching ----

std::expected<Handler, ZorlError> TreeHandler::attach(txn::Transaction& txn,
                                                      const BasicHandler& parent,
                                                      const ContainerID& new_id) const {
  // An attached tree is copied: its live nodes are created again in the new container under fresh
  // ids, and each one's metadata is attached to the new node. The original tree stays as it is.
  if (const BasicHandler* self = inner_.attached()) {
    Handler created = new_child(self->doc, new_id, ContainerType::Tree);
    const TreeHandler& target = *created.get_if<TreeHandler>();
    auto records = get_all_hierarchy_nodes_under(TreeParentId::root());
    if (!records) return std::unexpected(std::move(records.error()));
    // Depth first in child order, as the records nest; a stack keeps deep trees off the call
    // stack.
    std::vector<std::pair<const TreeNodeWithChildren*, TreeParentId>> stack;
    // Pushed in reverse so that the first sibling is popped first. With A and B at the top and C
    // under A, the order is A, C, B. A sibling thus finds the earlier ones already created, and
    // its recorded index is within range.
    for (auto it = records->rbegin(); it != records->rend(); ++it) {
      stack.emplace_back(&*it, TreeParentId::root());
    }
    while (!stack.empty()) {
      auto [record, new_parent] = std::move(stack.back());
      stack.pop_back();
      // Generate gives the copies proper keys whether or not the new tree has fractional indexes
      // turned on. The keys are made anew, not copied from the source.
      auto node =
          target.create_with_txn(txn, new_parent, record->index, PositionFallback::Generate);
      if (!node) return std::unexpected(std::move(node.error()));
      auto meta = get_meta(record->id);
      if (!meta) return std::unexpected(std::move(meta.error()));
      if (auto copied = meta->attach(txn, *created.attached(), meta_id(*node)); !copied) {
        return std::unexpected(std::move(copied.error()));
      }
      for (auto it = record->children.rbegin(); it != record->children.rend(); ++it) {
        stack.emplace_back(&*it, TreeParentId::node(*node));
      }
    }
    return created;
  }

  // The detached tree's lock is held for the whole copy, so its tables cannot change while the
  // queue walks them.
  auto guard = lock_detached(inner_);
  const TreeInner& tree = guard->value;
  Handler created = new_child(parent.doc, new_id, ContainerType::Tree);
  const TreeHandler& target = *created.get_if<TreeHandler>();
  // Carries the old id, for finding metadata and children, next to the parent's new id, which is
  // known once the parent has been created.
  struct Queued {
    std::size_t index;
    TreeID id;
    TreeParentId new_parent;
  };
  std::deque<Queued> queue;
  auto enqueue_children = [&](const OptParent& key, const TreeParentId& new_parent) {
    auto list = tree.child_lists.find(key);
    if (list == tree.child_lists.end()) return;
    for (std::size_t i = 0; i < list->second.size(); ++i) {
      queue.push_back({i, list->second[i], new_parent});
    }
  };
  // Goes level by level, parents before children and siblings from index 0 up, so a node's parent
  // exists and its index is at most the number of siblings created so far.
  enqueue_children(OptParent(), TreeParentId::root());
  while (!queue.empty()) {
    const Queued next = queue.front();
    queue.pop_front();
    auto node =
        target.create_with_txn(txn, next.new_parent, next.index, PositionFallback::Generate);
    if (!node) return std::unexpected(std::move(node.error()));
    auto meta = tree.metas.find(next.id);
    if (meta == tree.metas.end()) zorl_common::die("a reachable detached tree node has metadata");
    if (auto attached = meta->second.attach(txn, *created.attached(), meta_id(*node)); !attached) {
      return std::unexpected(std::move(attached.error()));
    }
    enqueue_children(OptParent(next.id), TreeParentId::node(*node));
  }
  // Remembers the attached counterpart in the detached tree. It is set after the last node has
  // been copied, so a copy that fails part way leaves it as it was.
  guard->attached = *created.attached();
  return created;
}

// ---- diff application ----

namespace {

// The move that puts `target` back at `position` under `parent`, inside `txn`. False when
// `parent` is a deleted node, or when the node already sits there unless `in_place_too`.
std::expected<bool, ZorlError> move_back_in_txn(const BasicHandler& a, txn::Transaction& txn,
                                                const TreeParentId& parent,
                                                const FractionalIndex& position, TreeID target,
                                                bool in_place_too = false) {
  struct Place {
    bool skip = false;
    TreeParentId old_parent;
    std::size_t old_index = 0;
    std::size_t index = 0;
  };
  auto place = with_state(a, [&](TreeState& tree) -> std::expected<Place, ZorlError> {
    auto node = tree.trees().find(target);
    if (node == tree.trees().end()) {
      return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
    }
    const TreeParentId old_parent = node->second.parent;
    // Parent and position must both match for the node to count as in place. A caller that wants a
    // fresh op for an unchanged place passes `in_place_too`.
    if (!in_place_too && old_parent == parent &&
        node->second.position.value_or(DEFAULT_FRACTIONAL_INDEX()) == position) {
      return Place{true, old_parent, 0, 0};
    }
    if (const TreeID* p = parent.as_node()) {
      const std::optional<bool> deleted = tree.is_node_deleted(*p);
      if (!deleted) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{*p}));
      // A live node is not moved under a deleted one, since that would delete it too; the caller
      // gets false and no op is recorded. A parent the state does not know at all is an error
      // instead.
      if (*deleted) return Place{true, old_parent, 0, 0};
    }
    // Read from the list itself, which a node directly under Deleted also has.
    const NodeChildren* old_list = tree.get_children(old_parent);
    const std::size_t old_index = old_list == nullptr ? 0 : old_list->get_index(target).value_or(0);
    std::size_t index = 0;
    if (const NodeChildren* list = tree.get_children(parent)) {
      // The position is paired with the transaction's next lamport and peer, the stamp of the op
      // about to be recorded, so that the index in the event fits where the node will sort.
      index = count_below(*list, NodePosition{position, IdLp{txn.next_lamport(), txn.peer()}});
    }
    // The target was still in the list when the keys were counted. If it stood at 0 and two keys
    // are below the new one, itself included, the count of 2 becomes 1, its index after it has
    // been taken out.
    if (old_parent == parent && old_index < index) --index;
    return Place{false, old_parent, old_index, index};
  });
  if (!place) return std::unexpected(std::move(place.error()));
  if (place->skip) return false;
  op::content::TreeOp op{op::content::TreeOp::Kind::Move, target, op_parent(parent),
                         op::content::TreePosition(position)};
  TreeDiffItem item{target,
                    TreeExternalDiff{TreeExternalDiff::Move{parent, place->index, position,
                                                            place->old_parent, place->old_index}}};
  if (auto ok = apply_tree_op(txn, a, std::move(op), std::move(item)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return true;
}

}  // namespace

// Moves an existing node to an exact position taken from a diff, not to an index. Only the top
// level or a node is accepted as parent. True means an op was recorded, false that there was
// nothing to do or that the parent is deleted.
std::expected<bool, ZorlError> TreeHandler::move_at_with_target_for_apply_diff(
    const TreeParentId& parent, const FractionalIndex& position, TreeID target) const {
  const BasicHandler& a = attached_only(inner_);
  if (!parent.as_node() && !parent.is_root()) {
    return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  }
  return with_auto_commit(
      a, [&](txn::Transaction& txn) { return move_back_in_txn(a, txn, parent, position, target); });
}

// Records a move of the node to the place it already has, which gives that place a newer stamp
// without changing parent or position. A node under anything but the top level or another node,
// such as a deleted one, gives false and no op.
std::expected<bool, ZorlError> TreeHandler::restamp_for_apply_diff(TreeID target) const {
  const BasicHandler& a = attached_only(inner_);
  return with_auto_commit(a, [&](txn::Transaction& txn) -> std::expected<bool, ZorlError> {
    using Place = std::optional<std::pair<TreeParentId, FractionalIndex>>;
    auto place = with_state(a, [&](TreeState& tree) -> std::expected<Place, ZorlError> {
      auto node = tree.trees().find(target);
      if (node == tree.trees().end()) {
        return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{target}));
      }
      const TreeParentId& parent = node->second.parent;
      if (!parent.is_root() && parent.as_node() == nullptr) return std::nullopt;
      return std::pair{parent, node->second.position.value_or(DEFAULT_FRACTIONAL_INDEX())};
    });
    if (!place) return std::unexpected(std::move(place.error()));
    if (!*place) return false;
    // The destination is the node's current place, so without the final `true` the move would be
    // skipped as unnecessary.
    return move_back_in_txn(a, txn, (*place)->first, (*place)->second, target, true);
  });
}

namespace {

// One step of putting a node back under its own id: whether an op was recorded, and the
// children to put back under it afterwards (with their keys).
struct PutBack {
  bool recorded = false;
  std::vector<std::pair<TreeID, FractionalIndex>> children;
};

// Decides between three outcomes for a node that should be under `parent`: nothing to do, a move
// if it is alive elsewhere, or a create op with its old id if it is deleted or unknown. Decision
// and op share one transaction.
std::expected<PutBack, ZorlError> create_back(const TreeHandler& handler, const BasicHandler& a,
                                              const TreeParentId& parent,
                                              const FractionalIndex& position, TreeID target) {
  return with_auto_commit(a, [&](txn::Transaction& txn) -> std::expected<PutBack, ZorlError> {
    enum class Next { Done, Move, Create };
    struct Decision {
      Next next = Next::Done;
      std::size_t index = 0;
    };
    auto decided = with_state(a, [&](TreeState& tree) -> std::expected<Decision, ZorlError> {
      if (auto node = tree.trees().find(target); node != tree.trees().end()) {
        const TreeParentId& current = node->second.parent;
        // Compares the parent alone, so a node already under it is left with the position it has.
        if (current == parent) return Decision{};
        if (current.is_root()) return Decision{Next::Move};
        if (const TreeID* q = current.as_node()) {
          const std::optional<bool> deleted = tree.is_node_deleted(*q);
          if (!deleted) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{*q}));
          // Being under a live node means the target is alive and can simply be moved. Under a
          // deleted node it was deleted along with it, and the code goes on to the create.
          if (!*deleted) return Decision{Next::Move};
        }
      }
      if (const TreeID* p = parent.as_node()) {
        const std::optional<bool> deleted = tree.is_node_deleted(*p);
        if (!deleted) return std::unexpected(tree_error(ZorlTreeError::TreeNodeNotExist{*p}));
        // Creating below a deleted parent would give a node that is deleted right away, so no op
        // is recorded.
        if (*deleted) return Decision{};
      }
      const NodeChildren* list = tree.get_children(parent);
      // Here the target does not have to be taken out of the count: it is not a child of `parent`,
      // or the first check would have returned already.
      const std::size_t index =
          list == nullptr
              ? 0
              : count_below(*list, NodePosition{position, IdLp{txn.next_lamport(), txn.peer()}});
      return Decision{Next::Create, index};
    });
    if (!decided) return std::unexpected(std::move(decided.error()));
    if (decided->next == Next::Done) return PutBack{};
    if (decided->next == Next::Move) {
      auto moved = move_back_in_txn(a, txn, parent, position, target);
      if (!moved) return std::unexpected(std::move(moved.error()));
      return PutBack{*moved, {}};
    }
    // Uses the old id instead of the transaction's next one, so references to the node and its
    // metadata map, whose id follows from the node's, keep their meaning.
    auto created = handler.create_with_position(txn, target, parent, decided->index, position);
    if (!created) return std::unexpected(std::move(created.error()));
    // The state keeps a deleted node's child list; those children come back with it.
    return with_state(a, [&](TreeState& tree) -> std::expected<PutBack, ZorlError> {
      PutBack out{true, {}};
      if (const NodeChildren* list = tree.get_children(TreeParentId::node(target))) {
        list->for_each([&](const state::tree_state::ChildEntry& entry) {
          out.children.emplace_back(entry.second, entry.first.position);
        });
      }
      return out;
    });
  });
}

}  // namespace

// Puts a node from a diff back under its own id and then works through the children that
// create_back reports. The steps run in separate with_auto_commit calls, so an error in a later
// one returns after earlier ones have been carried out.
std::expected<bool, ZorlError> TreeHandler::create_at_with_target_for_apply_diff(
    const TreeParentId& parent, const FractionalIndex& position, TreeID target) const {
  const BasicHandler& a = attached_only(inner_);
  if (!parent.as_node() && !parent.is_root()) {
    return std::unexpected(tree_error(ZorlTreeError::InvalidParent{}));
  }
  auto first = create_back(*this, a, parent, position, target);
  if (!first) return std::unexpected(std::move(first.error()));
  // The children are put back after the transaction slot is let go, depth first in child order;
  // a stack keeps deep subtrees off the call stack.
  struct Pending {
    TreeID parent;
    TreeID child;
    FractionalIndex position;
  };
  std::vector<Pending> stack;
  auto push_children = [&](TreeID under, std::vector<std::pair<TreeID, FractionalIndex>>& kids) {
    // Pushed in reverse so that the first child is popped first, and its own children come before
    // its next sibling.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      stack.push_back({under, it->first, std::move(it->second)});
    }
  };
  push_children(target, first->children);
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    auto step = create_back(*this, a, TreeParentId::node(next.parent), next.position, next.child);
    if (!step) return std::unexpected(std::move(step.error()));
    push_children(next.child, step->children);
  }
  // Reports on the target alone; what happened to the children does not change the answer.
  return first->recorded;
}

}  // namespace zorl_internal::handler
