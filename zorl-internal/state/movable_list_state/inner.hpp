#pragma once

// `InnerState`: the movable list's data and the primitive updates every path uses (local ops,
// diffs and the snapshot decoder).
//
// A list item is a slot in the sequence (every insert and every move op makes one); an element
// is a value with an identity that sits in one list item at a time. A list item no element
// points to is dead: it stays, because later ops may still count positions across it.
//
// Invariants: every item's id has an `item_leaves` entry leading back to it; an alive item's
// element is in `elements` and that element's `pos` is the item's id. `child_elements` may keep
// entries of removed elements, so lookups through it check the way back.

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/state/movable_list_state/list_item_tree.hpp"

namespace zorl_internal::state::movable_list_state::inner {

using list_item_tree::IndexKind;
using list_item_tree::ListItemTree;
using zorl_common::CompactIdLp;
using zorl_common::ContainerID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::ZorlValue;
using LeafIndex = zorl_common::generic_btree::LeafIndex;

// Marks an element's unset value id or unset position.
inline constexpr IdLp kNoneIdLp{0, std::numeric_limits<zorl_common::PeerID>::max()};

// A value with an identity.
struct Element {
  ZorlValue value;
  // The op that last set the value (the insert for a fresh element); kNoneIdLp when unset.
  IdLp value_id = kNoneIdLp;
  // The list item the element sits in; kNoneIdLp when unset.
  IdLp pos = kNoneIdLp;
};

// What `update_pos` changed.
struct PositionChange {
  // The item the element now sits in, when that item exists.
  std::optional<LeafIndex> new_leaf;
  // The item the element left, when it stays behind as a dead item.
  std::optional<LeafIndex> old_leaf;
  // The new item was dead before the element moved in.
  bool took_empty_slot = false;
};

// An element handed to `push_inner`.
struct PushedElement {
  CompactIdLp elem_id;
  ZorlValue value;
  IdLp value_id;
};

class InnerState {
 public:
  // ---- reading ----

  const ListItemTree& list() const { return list_; }
  const zorl_common::FxHashMap<CompactIdLp, Element>& elements() const { return elements_; }
  const zorl_common::FxHashMap<IdLp, LeafIndex>& item_leaves() const { return item_leaves_; }
  const zorl_common::FxHashMap<ContainerID, CompactIdLp>& child_elements() const {
    return child_elements_;
  }
  const Element* element(CompactIdLp id) const;
  // The leaf of a list item, by the item id's peer and lamport.
  std::optional<LeafIndex> leaf_of(IdLp item) const;

  // Alive items (the visible length) and all items (the op length).
  std::size_t visible_len() const;
  std::size_t op_len() const;

  // The leaf at an index of the given kind; none when the index is at or past that kind's
  // length.
  std::optional<LeafIndex> leaf_at(std::size_t index, IndexKind kind) const;
  // Items of the given kind before the leaf (its own aliveness does not count).
  std::size_t get_index_of(LeafIndex leaf, IndexKind kind) const;
  // The visible index of the item at an op index; the visible length at the op length. An op
  // index past the op length is a broken invariant.
  std::size_t visible_index_of_op(std::size_t op_index) const;

  // The value at a visible index; none past the end, for a dead item or a missing element.
  std::optional<ZorlValue> get(std::size_t index) const;
  // The values of the alive items in sequence order.
  std::vector<ZorlValue> get_value_inner() const;
  // A child container's visible index, when an alive item holds it.
  std::optional<std::size_t> get_child_index(const ContainerID& child) const;
  // No list item and no element.
  bool is_empty() const { return list_.empty() && elements_.empty(); }

  // ---- primitive updates ----

  // Inserts a dead item with `id` before the item at the op index (at the end past it).
  LeafIndex insert_list_item(std::size_t op_index, IdFull id);
  // Appends an item, alive with the element when one is given.
  LeafIndex push_inner(IdFull id, std::optional<PushedElement> element);
  // Sets an element's value and value id (creating it with no position when missing); the
  // previous value when there was one.
  std::optional<ZorlValue> update_value(CompactIdLp elem_id, ZorlValue value, IdLp value_id);
  // Points the element at the item `new_pos`. With `remove_old` the element's previous item is
  // taken out of the list; otherwise it stays as a dead item.
  PositionChange update_pos(CompactIdLp elem_id, IdLp new_pos, bool remove_old);
  // Removes the items in op indexes [start, end) from the list and returns them in order; the
  // caller keeps `item_leaves` and `elements` right.
  std::vector<ListItem> drain_by_query(std::size_t start, std::size_t end);

  // Direct map edits for the callers that maintain them around a drain.
  void forget_item(IdLp item) { item_leaves_.erase(item); }
  void remove_element(CompactIdLp id) { elements_.erase(id); }
  Element* element_mut(CompactIdLp id);

 private:
  ListItemTree list_;
  zorl_common::FxHashMap<IdLp, LeafIndex> item_leaves_;
  zorl_common::FxHashMap<CompactIdLp, Element> elements_;
  zorl_common::FxHashMap<ContainerID, CompactIdLp> child_elements_;
};

}  // namespace zorl_internal::state::movable_list_state::inner
