#pragma once

// Composition of delta ropes: `a.compose(b)` gives `a` the effect of a followed by b, with b's
// positions read on the sequence that results from applying a. b's retains move a position
// forward and compose their attributes onto what they cover; its replaces are composed by
// `_compose_replace`; whatever b holds past a's end is appended. Nothing is normalised: the
// result may hold neighbours that could merge.
//
// Items taken from the later rope are copies (the value type's clone: shared buffers by
// reference, owned text copied with no spare room).

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-delta/delta_rope.hpp"

namespace zorl_delta {

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::compose(const DeltaRope& other) {
  if (&other == this) {
    DeltaRope copy = other;
    compose(copy);
    return;
  }
  if (empty()) {
    other.for_each([&](const Item& item) { tree_.push_back(item); });
    return;
  }
  std::size_t index = 0;
  bool appending = false;
  other.for_each([&](const Item& x) {
    std::size_t length = len().data_len;
    if (!appending && index >= length) {
      push_retain(index - length, Attr{});
      appending = true;
    }
    if (appending) {
      if (x.is_retain()) {
        push_retain(x.as_retain().len, x.attr());
        return;
      }
      if (x.empty()) return;
      Item copy = x;
      if (auto last = tree_.last_leaf(); last && tree_.elem(*last).can_merge(copy)) {
        tree_.update_leaf(*last, [&](Item& item) { item.merge_right(copy); });
        return;
      }
      drop_empty_last();
      tree_.push(std::move(copy));
      return;
    }
    if (x.is_retain()) {
      std::size_t n = x.as_retain().len;
      if (index + n > length) push_retain(index + n - length, Attr{});
      if (n > 0 && !delta_trait::attr_is_empty(x.attr())) {
        compose_attr_range(index, index + n, x.attr());
      }
      index += n;
      return;
    }
    const auto& r = x.as_replace();
    _compose_replace(r.value, r.attr, r.delete_len, index);
  });
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::compose_attr_range(std::size_t from, std::size_t to, const Attr& attr) {
  auto first_at = find_pos(from);
  auto stop_at = find_pos(to);
  if (!first_at || !stop_at) zorl_common::die("internal error: entered unreachable code");
  // Split at the end first: the head of a split keeps its leaf, so `first_at` stays valid.
  std::optional<LeafIndex> stop = tree_.split_at_cursor(stop_at->cursor);
  std::optional<LeafIndex> first = tree_.split_at_cursor(first_at->cursor);
  if (!first) return;
  std::vector<LeafIndex> emptied;
  for (LeafIndex leaf : tree_.leaves_between(*first, stop)) {
    Item& item = tree_.elem_mut(leaf);
    item.attr().compose(attr);
    if (item.empty()) emptied.push_back(leaf);
  }
  for (LeafIndex leaf : emptied) tree_.remove_leaf(leaf);
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::_compose_replace(const V& value, const Attr& attr, std::size_t delete_len,
                                          std::size_t& index) {
  std::size_t value_len = value.rle_len();
  std::size_t data_len = len().data_len;
  if (index > data_len) {
    push_retain(index - data_len, Attr{});
    data_len = index;
  }
  if (delete_len == 0 || index == data_len) {
    if (delete_len > 0 || value_len > 0) {
      place_new_item(index, value_len > 0 ? Item::replace(value, attr, delete_len)
                                          : Item::replace(V{}, Attr{}, delete_len));
    }
    index += value_len;
    return;
  }
  std::size_t end = std::min(index + delete_len, data_len);
  auto start = find_pos(index);
  auto stop = find_pos(end);
  if (!start || !stop) zorl_common::die("internal error: entered unreachable code");
  if (start->cursor.leaf == stop->cursor.leaf) {
    _replace_on_single_leaf(start->cursor.leaf, start->cursor.offset, stop->cursor.offset, value,
                            attr, delete_len);
  } else {
    replace_across_items(*start, *stop, value, attr, delete_len, index);
  }
  index += value_len;
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::_replace_on_single_leaf(LeafIndex leaf, std::size_t start, std::size_t end,
                                                 const V& value, const Attr& attr,
                                                 std::size_t delete_len) {
  std::optional<Item> head, middle, tail;
  Item& item = tree_.elem_mut(leaf);
  if (item.is_retain()) {
    const auto& r = item.as_retain();
    if (start > 0) head = Item::retain(start, r.attr);
    middle = Item::replace(value, attr, delete_len);
    if (end < r.len) tail = Item::retain(r.len - end, r.attr);
  } else {
    Item work = item;
    auto& r = work.as_replace();
    std::size_t value_len = r.value.rle_len();
    std::size_t s = std::min(start, value_len);
    std::size_t e = std::min(end, value_len);
    // Deletes that the removed inserted units do not absorb move into the item.
    if (delete_len > e - s) r.delete_len += delete_len - (e - s);
    if (e != value_len + r.delete_len) tail = work.split(e);
    if (s != 0) {
      work.split(s);  // the inserted units [s, e) give way to the new middle
      head = std::move(work);
    }
    middle = Item::replace(value, attr, 0);
  }
  if (middle->empty()) {
    middle.reset();
    if (head && tail && head->can_merge(*tail)) {
      head->merge_right(*tail);
      tail.reset();
    }
  } else {
    if (tail && middle->can_merge(*tail)) {
      middle->merge_right(*tail);
      tail.reset();
    }
    if (head && head->can_merge(*middle)) {
      head->merge_right(*middle);
      middle.reset();
    }
  }
  std::vector<Item> pieces;
  for (auto* piece : {&head, &middle, &tail}) {
    if (*piece && !(*piece)->empty()) pieces.push_back(std::move(**piece));
  }
  if (pieces.empty()) {
    tree_.remove_leaf(leaf);
    return;
  }
  tree_.elem_mut(leaf) = std::move(pieces[0]);
  tree_.refresh_leaf(leaf);
  if (pieces.size() == 2) {
    // A lone trailing piece is offered to the next item, when the same node holds it.
    auto next = tree_.next_leaf(leaf);
    if (next && tree_.same_parent(leaf, *next) && pieces[1].can_merge(tree_.elem(*next))) {
      tree_.update_leaf(*next, [&](Item& n) { n.merge_left(pieces[1]); });
      return;
    }
  }
  LeafIndex after = leaf;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    after = tree_.insert_after(after, std::move(pieces[i]));
  }
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::replace_across_items(QueryResult start, QueryResult stop, const V& value,
                                              const Attr& attr, std::size_t delete_len,
                                              std::size_t index) {
  std::size_t value_len = value.rle_len();
  // Split at the end first: the head of a split keeps its leaf, so `start` stays valid.
  std::optional<LeafIndex> stop_leaf = tree_.split_at_cursor(stop.cursor);
  std::optional<LeafIndex> first = tree_.split_at_cursor(start.cursor);
  if (!first) {
    place_new_item(index, value_len > 0 ? Item::replace(value, attr, delete_len)
                                        : Item::replace(V{}, Attr{}, delete_len));
    return;
  }
  std::size_t left_del_len = delete_len;
  std::vector<LeafIndex> changed, emptied;
  for (LeafIndex leaf : tree_.leaves_between(*first, stop_leaf)) {
    Item& item = tree_.elem_mut(leaf);
    if (left_del_len > 0) {
      if (item.is_retain()) {
        std::size_t n = item.as_retain().len;
        if (n > left_del_len) zorl_common::die("assertion failed: *len <= *left_del_len");
        item = Item::replace(V{}, Attr{}, n);
        left_del_len -= n;
      } else {
        auto& r = item.as_replace();
        std::size_t n = r.value.rle_len();
        if (n > left_del_len) zorl_common::die("internal error: entered unreachable code");
        r.value = V{};
        r.attr = Attr{};
        left_del_len -= n;
      }
      changed.push_back(leaf);
    }
    if (item.empty()) emptied.push_back(leaf);
  }
  tree_.refresh_leaves(changed);
  for (LeafIndex leaf : emptied) tree_.remove_leaf(leaf);
  if (left_del_len > 0 || value_len > 0) {
    place_new_item(index, value_len > 0 ? Item::replace(value, attr, left_del_len)
                                        : Item::replace(V{}, Attr{}, left_del_len));
  }
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
void DeltaRope<V, Attr>::place_new_item(std::size_t index, Item item) {
  if (empty()) {
    tree_.push(std::move(item));
    return;
  }
  insert_item_at(find_pos(index)->cursor, std::move(item));
}

}  // namespace zorl_delta
