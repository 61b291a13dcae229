/*
 * Implements the lookups and edits behind the movable list. Four structures refer to each other:
 * the item tree holds the order, one map leads from an item id to its leaf, one from an element id
 * to its value and position, and one from a child container to its element. Reads by index go from
 * the tree to an item and on to its element; a child lookup runs the other way. A slot from
 * insert_list_item starts dead and comes alive when update_pos points an element at it.
 */
#include "zorl-internal/state/movable_list_state/inner.hpp"

#include <utility>

#include "zorl-common/die.hpp"

namespace zorl_internal::state::movable_list_state {

void fmt_debug(std::string& out, const ListItem& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "ListItem", alternate)
      .field("pointed_by", v.pointed_by)
      .field("id", v.id)
      .finish();
}

namespace list_item_tree {
void fmt_debug(std::string& out, const Cache& v, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "Cache", alternate)
      .field("include_dead_len", v.include_dead_len)
      .field("user_len", v.user_len)
      .finish();
}
}  // namespace list_item_tree

}  // namespace zorl_internal::state::movable_list_state

namespace zorl_internal::state::movable_list_state::inner {
namespace {

const ContainerID* container_of(const ZorlValue& value) { return value.get_if<ContainerID>(); }

}  // namespace

const Element* InnerState::element(CompactIdLp id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : &it->second;
}

Element* InnerState::element_mut(CompactIdLp id) {
  auto it = elements_.find(id);
  return it == elements_.end() ? nullptr : &it->second;
}

std::optional<LeafIndex> InnerState::leaf_of(IdLp item) const {
  auto it = item_leaves_.find(item);
  if (it == item_leaves_.end()) return std::nullopt;
  return it->second;
}

std::size_t InnerState::visible_len() const {
  return static_cast<std::size_t>(list_.root_cache().user_len);
}

std::size_t InnerState::op_len() const {
  return static_cast<std::size_t>(list_.root_cache().include_dead_len);
}

std::optional<LeafIndex> InnerState::leaf_at(std::size_t index, IndexKind kind) const {
  list_item_tree::IndexFinder finder{index, kind};
  auto found = list_.query(finder);
  // A query past the last item can still yield a cursor, with found false, so both are tested
  // before the leaf is used.
  if (!found || !found->found) return std::nullopt;
  return found->cursor.leaf;
}

// Adds up the cached counts of everything before the leaf. With items alive, dead, alive, the
// third leaf gives 2 for Op and 1 for Visible.
std::size_t InnerState::get_index_of(LeafIndex leaf, IndexKind kind) const {
  std::int64_t sum = 0;
  list_.for_each_prefix(
      leaf, [&](const list_item_tree::Cache& c) { sum += list_item_tree::count_of(c, kind); });
  return static_cast<std::size_t>(sum);
}

std::size_t InnerState::visible_index_of_op(std::size_t op_index) const {
  const std::size_t len = op_len();
  // The op length is a legal position but has no leaf to look up, so it is answered first.
  if (op_index == len) return visible_len();
  if (op_index > len) zorl_common::die("movable list: op index past the op length");
  // A dead item gets the index of the next alive one: in alive, dead, alive, op indexes 1 and 2
  // both give 1.
  return get_index_of(*leaf_at(op_index, IndexKind::Op), IndexKind::Visible);
}

std::optional<ZorlValue> InnerState::get(std::size_t index) const {
  if (index >= visible_len()) return std::nullopt;
  auto leaf = leaf_at(index, IndexKind::Visible);
  if (!leaf) return std::nullopt;
  const ListItem& item = list_.elem(*leaf);
  if (!item.pointed_by) return std::nullopt;
  const Element* elem = element(*item.pointed_by);
  if (elem == nullptr) return std::nullopt;
  return elem->value;
}

std::vector<ZorlValue> InnerState::get_value_inner() const {
  std::vector<ZorlValue> out;
  out.reserve(visible_len());
  // Subtrees without an alive item are skipped through their cached count. One with both kinds
  // passes, so each item is still tested below.
  list_.for_each_filtered([](const list_item_tree::Cache& c) { return c.user_len > 0; },
                          [&](LeafIndex, const ListItem& item) {
                            if (!item.pointed_by) return;
                            const Element* elem = element(*item.pointed_by);
                            if (elem == nullptr) zorl_common::die("no entry found for key");
                            out.push_back(elem->value);
                          });
  return out;
}

std::optional<std::size_t> InnerState::get_child_index(const ContainerID& child) const {
  auto owner = child_elements_.find(child);
  if (owner == child_elements_.end()) return std::nullopt;
  const Element* elem = element(owner->second);
  if (elem == nullptr) return std::nullopt;
  auto leaf = leaf_of(elem->pos);
  if (!leaf) return std::nullopt;
  // A stale entry: the way back must lead to an alive item holding this very element.
  const ListItem& item = list_.elem(*leaf);
  if (item.pointed_by != owner->second) return std::nullopt;
  return get_index_of(*leaf, IndexKind::Visible);
}

LeafIndex InnerState::insert_list_item(std::size_t op_index, IdFull id) {
  ListItem item{std::nullopt, id};
  LeafIndex leaf;
  if (auto at = leaf_at(op_index, IndexKind::Op)) {
    leaf = list_.insert_before(*at, std::move(item));
  } else {
    leaf = list_.push_back(std::move(item));
  }
  // The key leaves out the counter, because an element's pos, which is looked up here later, has
  // only lamport and peer.
  item_leaves_.insert_or_assign(id.idlp(), leaf);
  return leaf;
}

LeafIndex InnerState::push_inner(IdFull id, std::optional<PushedElement> element) {
  std::optional<CompactIdLp> pointed_by;
  if (element) {
    if (const ContainerID* child = container_of(element->value)) {
      child_elements_.insert_or_assign(*child, element->elem_id);
    }
    elements_.insert_or_assign(element->elem_id,
                               Element{std::move(element->value), element->value_id, id.idlp()});
    pointed_by = element->elem_id;
  }
  const LeafIndex leaf = list_.push_back(ListItem{pointed_by, id});
  item_leaves_.insert_or_assign(id.idlp(), leaf);
  return leaf;
}

std::optional<ZorlValue> InnerState::update_value(CompactIdLp elem_id, ZorlValue value,
                                                  IdLp value_id) {
  if (const ContainerID* child = container_of(value)) {
    child_elements_.insert_or_assign(*child, elem_id);
  }
  Element* elem = element_mut(elem_id);
  if (elem == nullptr) {
    elements_.emplace(elem_id, Element{std::move(value), value_id, kNoneIdLp});
    return std::nullopt;
  }
  if (const ContainerID* old_child = container_of(elem->value)) {
    // Setting the same container again must keep its entry: it was written at the top of this
    // method under the same key, and erasing it here would lose the child.
    if (!(elem->value == value)) child_elements_.erase(*old_child);
  }
  ZorlValue previous = std::exchange(elem->value, std::move(value));
  elem->value_id = value_id;
  return previous;
}

PositionChange InnerState::update_pos(CompactIdLp elem_id, IdLp new_pos, bool remove_old) {
  std::optional<IdLp> old_pos;
  if (Element* elem = element_mut(elem_id)) {
    // For an element already at new_pos nothing is reported: new_leaf stays empty even if the item
    // exists.
    if (elem->pos == new_pos) return {};
    old_pos = std::exchange(elem->pos, new_pos);
  } else {
    elements_.emplace(elem_id, Element{ZorlValue(), kNoneIdLp, new_pos});
  }

  PositionChange change;
  // The element keeps new_pos even when the list has no such item; then no item comes alive and
  // new_leaf stays empty.
  if (auto leaf = leaf_of(new_pos)) {
    list_.update_leaf(*leaf, [&](ListItem& item) {
      // Read before pointed_by is overwritten, otherwise it would always be false.
      change.took_empty_slot = !item.pointed_by;
      item.pointed_by = elem_id;
    });
    change.new_leaf = *leaf;
  }

  if (!old_pos || old_pos->peer == kNoneIdLp.peer || *old_pos == new_pos) return change;

  if (remove_old) {
    auto it = item_leaves_.find(*old_pos);
    if (it == item_leaves_.end())
      zorl_common::die("movable list: the moved element's item is missing");
    const LeafIndex old_leaf = it->second;
    // The entry goes together with the leaf, since a handle left behind would lead to a removed
    // item.
    item_leaves_.erase(it);
    const ListItem removed = list_.remove_leaf(old_leaf);
    if (removed.pointed_by != elem_id) {
      zorl_common::die("movable list: the removed item does not hold the moved element");
    }
    return change;
  }

  if (auto leaf = leaf_of(*old_pos)) {
    // The item stays and only loses its element. Moving the only item into a new slot after it
    // leaves dead, alive: op length 2, visible length 1.
    list_.update_leaf(*leaf, [](ListItem& item) { item.pointed_by.reset(); });
    change.old_leaf = *leaf;
  }
  return change;
}

std::vector<ListItem> InnerState::drain_by_query(std::size_t start, std::size_t end) {
  std::vector<ListItem> out;
  if (list_.empty() || start >= end) return out;
  auto first = leaf_at(start, IndexKind::Op);
  if (!first) return out;
  // Both ends are resolved before anything is removed, because each removal shifts the op indexes.
  // An end at or past the op length gives no stop: with 5 items, start 3 and end 9 remove the last
  // two.
  const std::optional<LeafIndex> stop = leaf_at(end, IndexKind::Op);
  for (LeafIndex leaf : list_.leaves_between(*first, stop)) out.push_back(list_.remove_leaf(leaf));
  return out;
}

}  // namespace zorl_internal::state::movable_list_state::inner
