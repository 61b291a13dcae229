#pragma once

// `DeltaRope<V, Attr>`: a change to a sequence as an ordered run of `DeltaItem`s kept in the
// aggregate B-tree, each node caching `Len` {data_len, delta_len}. Positions for insertion are
// counted in `data_len` units (the sequence that results from applying the rope).
//
// The rope merges neighbouring items only where an operation says so: pushes look at the last
// item, insertions at the item they land in. Trailing retains stay until `chop`. Pushes never
// fail: a zero length or an empty value is ignored. Composition (`compose`) is defined in
// delta_rope/compose.hpp.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/generic_btree.hpp"
#include "zorl-delta/delta_item.hpp"
#include "zorl-delta/delta_rope/rle_tree.hpp"
#include "zorl-delta/delta_trait.hpp"

namespace zorl_delta {

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
class DeltaRope {
 public:
  using Item = DeltaItem<V, Attr>;
  using Len = delta_rope::rle_tree::Len;
  using Tree = zorl_common::generic_btree::BTree<delta_rope::rle_tree::DeltaTreeTrait<V, Attr>>;
  using LeafIndex = zorl_common::generic_btree::LeafIndex;
  using QueryResult = zorl_common::generic_btree::QueryResult;

  DeltaRope() = default;

  // The root cache: the rope's `data_len` and `delta_len`.
  Len len() const { return tree_.root_cache(); }
  bool empty() const { return tree_.empty(); }
  // The item B-tree, for in-order visits and iterators.
  const Tree& tree() const { return tree_; }

  // Every item in order: `f(const Item&)`.
  template <class F>
  void for_each(F&& f) const {
    tree_.for_each([&](LeafIndex, const Item& item) { f(item); });
  }
  // Copies of every item in order.
  std::vector<Item> items() const {
    std::vector<Item> out;
    for_each([&](const Item& item) { out.push_back(item); });
    return out;
  }

  // Two ropes are equal when they hold equal items in the same order.
  friend bool operator==(const DeltaRope& a,
                         const DeltaRope& b) requires std::equality_comparable<V> {
    return a.len() == b.len() && a.items() == b.items();
  }

  // The item holding a position (in `data_len` units) and the offset inside it, counting
  // only the value part of a replace; not found when past the last item. None when empty.
  std::optional<QueryResult> find_pos(std::size_t pos) const {
    delta_rope::rle_tree::LenFinder<V, Attr> finder{pos};
    return tree_.query(finder);
  }

  // Appends a retain of `len` units: extends a last retain with equal attributes.
  DeltaRope& push_retain(std::size_t len, Attr attr) {
    if (len == 0) return *this;
    if (auto last = tree_.last_leaf()) {
      Item& item = tree_.elem_mut(*last);
      if (item.is_retain() && item.attr() == attr) {
        item.as_retain().len += len;
        tree_.refresh_leaf(*last);
        return *this;
      }
    }
    drop_empty_last();
    tree_.push(Item::retain(len, std::move(attr)));
    return *this;
  }

  // Appends an insert: joins a last replace with equal attributes whose value can take it.
  DeltaRope& push_insert(V value, Attr attr) {
    if (value.rle_len() == 0) return *this;
    if (auto last = tree_.last_leaf()) {
      Item& item = tree_.elem_mut(*last);
      if (item.is_replace() && item.attr() == attr && item.as_replace().value.can_merge(value)) {
        item.as_replace().value.merge_right(value);
        tree_.refresh_leaf(*last);
        return *this;
      }
    }
    drop_empty_last();
    tree_.push(Item::replace(std::move(value), std::move(attr), 0));
    return *this;
  }

  // Appends a delete: grows a last replace whatever its attributes and value, so a delete
  // followed by an insert at one place becomes a single replace.
  DeltaRope& push_delete(std::size_t len) {
    if (len == 0) return *this;
    if (auto last = tree_.last_leaf()) {
      Item& item = tree_.elem_mut(*last);
      if (item.is_replace()) {
        item.as_replace().delete_len += len;
        tree_.refresh_leaf(*last);
        return *this;
      }
    }
    drop_empty_last();
    tree_.push(Item::replace(V{}, Attr{}, len));
    return *this;
  }

  // Appends an item through the tree's push, which joins it onto the last item when the merge
  // test passes.
  void push_item(Item item) { tree_.push(std::move(item)); }

  // Inserts `value` as a replace without deletes at `pos` (data_len units); a position past
  // the end is first reached with a plain retain. An empty value changes nothing.
  void insert_value(std::size_t pos, V value) {
    if (value.rle_len() == 0) return;
    std::size_t data_len = len().data_len;
    if (pos > data_len) {
      push_retain(pos - data_len, Attr{});
      data_len = pos;
    }
    Item item = Item::replace(std::move(value), Attr{}, 0);
    if (pos == data_len) {
      tree_.push(std::move(item));
      return;
    }
    insert_item_at(find_pos(pos)->cursor, std::move(item));
  }

  // Removes trailing retains without attributes; stops at any replace and at a retain that
  // carries attributes.
  void chop() {
    while (auto last = tree_.last_leaf()) {
      const Item& item = tree_.elem(*last);
      if (!item.is_retain() || !delta_trait::attr_is_empty(item.attr())) return;
      tree_.remove_leaf(*last);
    }
  }

  // Makes this rope have the effect of itself followed by `other` (delta_rope/compose.hpp).
  void compose(const DeltaRope& other);

  // Composes one replace {value, attr, delete_len} of a later delta at `index` (data_len
  // units); `index` grows by the value's length (delta_rope/compose.hpp).
  void _compose_replace(const V& value, const Attr& attr, std::size_t delete_len,
                        std::size_t& index);

 private:
  // A later replace's range lies inside one item: that item is replaced by its pieces.
  void _replace_on_single_leaf(LeafIndex leaf, std::size_t start, std::size_t end, const V& value,
                               const Attr& attr, std::size_t delete_len);
  // The range spans several items: retains and inserts in it become deletes.
  void replace_across_items(QueryResult start, QueryResult stop, const V& value, const Attr& attr,
                            std::size_t delete_len, std::size_t index);
  // Places a new item at a position (pushes into an empty rope).
  void place_new_item(std::size_t index, Item item);
  // Composes later attributes onto every item covering [from, to).
  void compose_attr_range(std::size_t from, std::size_t to, const Attr& attr);

  // Inserts an item into the item at a cursor: taken inside when the insertion rules allow,
  // merged onto its end or front, or placed on its own (splitting it when strictly inside).
  void insert_item_at(zorl_common::generic_btree::Cursor at, Item item) {
    Item& target = tree_.elem_mut(at.leaf);
    if (target.try_insert(at.offset, item)) {
      tree_.refresh_leaf(at.leaf);
      return;
    }
    std::size_t len = target.rle_len();
    if (at.offset == len && target.can_merge(item)) {
      target.merge_right(item);
      tree_.refresh_leaf(at.leaf);
    } else if (at.offset == 0 && item.can_merge(target)) {
      target.merge_left(item);
      tree_.refresh_leaf(at.leaf);
    } else if (at.offset == 0) {
      tree_.insert_before(at.leaf, std::move(item));
    } else if (at.offset >= len) {
      tree_.insert_after(at.leaf, std::move(item));
    } else {
      tree_.split_leaf(at.leaf, at.offset);
      tree_.insert_after(at.leaf, std::move(item));
    }
  }

  // A push that finds the last item empty removes it before appending.
  void drop_empty_last() {
    if (auto last = tree_.last_leaf(); last && tree_.elem(*last).empty()) {
      tree_.remove_leaf(*last);
    }
  }

  Tree tree_;
};

// Debug: DeltaRope { items: [Retain { len: 2, attr: () }, …] }.
template <class V, class Attr>
requires debug_format::Debuggable<V> && debug_format::Debuggable<Attr>
void fmt_debug(std::string& out, const DeltaRope<V, Attr>& rope, bool alternate) {
  std::string items;
  debug_format::DebugSeq seq(items, alternate, '[', ']');
  rope.for_each([&](const auto& item) { seq.entry(item); });
  seq.finish();
  debug_format::DebugStruct(out, "DeltaRope", alternate).field_text("items", items).finish();
}

}  // namespace zorl_delta

#include "zorl-delta/delta_rope/compose.hpp"
