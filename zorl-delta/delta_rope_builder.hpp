#pragma once

// `DeltaRopeBuilder<V, Attr>`: collects items in a flat list while a caller walks its own data
// in order, merging neighbours as it goes, and turns the list into a rope at the end.

#include <cstddef>
#include <utility>
#include <vector>

#include "zorl-delta/delta_item.hpp"
#include "zorl-delta/delta_rope.hpp"

namespace zorl_delta {

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
class DeltaRopeBuilder {
 public:
  using Item = DeltaItem<V, Attr>;

  // Keeps `len` units; extends a last retain with equal attributes. 0 does nothing.
  DeltaRopeBuilder& retain(std::size_t len, Attr attr) {
    if (len == 0) return *this;
    if (!items_.empty() && items_.back().is_retain() && items_.back().attr() == attr) {
      items_.back().as_retain().len += len;
    } else {
      items_.push_back(Item::retain(len, std::move(attr)));
    }
    return *this;
  }

  // Inserts a value; joins a last replace with equal attributes whose value can take it (its
  // deletes unchanged). An empty value does nothing.
  DeltaRopeBuilder& insert(V value, Attr attr) {
    if (value.rle_len() == 0) return *this;
    if (!items_.empty() && items_.back().is_replace() && items_.back().attr() == attr &&
        items_.back().as_replace().value.can_merge(value)) {
      items_.back().as_replace().value.merge_right(value);
    } else {
      items_.push_back(Item::replace(std::move(value), std::move(attr), 0));
    }
    return *this;
  }

  // Deletes `len` units; grows a last replace whatever its value and attributes. 0 does
  // nothing. (`delete` is a keyword, hence the short name.)
  DeltaRopeBuilder& del(std::size_t len) {
    if (len == 0) return *this;
    if (!items_.empty() && items_.back().is_replace()) {
      items_.back().as_replace().delete_len += len;
    } else {
      items_.push_back(Item::replace(V{}, Attr{}, len));
    }
    return *this;
  }

  // A new rope into which every item is pushed in order (the rope's push joins what passes
  // the merge test).
  DeltaRope<V, Attr> build() {
    DeltaRope<V, Attr> rope;
    for (Item& item : items_) rope.push_item(std::move(item));
    items_.clear();
    return rope;
  }

 private:
  std::vector<Item> items_;
};

}  // namespace zorl_delta
