#pragma once

// `Iter<V, Attr>`: walks a delta rope item by item, or consumes it a number of units at a
// time, cutting the current item and keeping its rest. The rope must outlive the iterator and
// is never changed by it; the current item is an owned copy.

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>

#include "zorl-common/generic_btree.hpp"
#include "zorl-delta/delta_item.hpp"
#include "zorl-delta/delta_rope.hpp"

namespace zorl_delta::iter {

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
class Iter {
 public:
  using Item = DeltaItem<V, Attr>;

  // An iterator whose current item is a copy of the rope's first item (none when empty).
  explicit Iter(const DeltaRope<V, Attr>& rope) : rope_(&rope), leaf_(rope.tree().first_leaf()) {
    if (leaf_) current_ = rope_->tree().elem(*leaf_);
  }

  // The item under the iterator, possibly shortened by `next_with`; none when exhausted.
  const std::optional<Item>& current() const { return current_; }

  // Takes out the current item and makes a copy of the following one current. With no current
  // item, returns none.
  std::optional<Item> next() {
    if (!current_) return std::nullopt;
    std::optional<Item> out = std::move(current_);
    advance();
    return out;
  }

  // Consumes n units (item lengths: retain `len`, replace value length plus deletes). Fails
  // with the units left unconsumed when the items run out; the iterator is then exhausted.
  std::expected<void, std::size_t> next_with(std::size_t n) {
    while (n > 0) {
      if (!current_) return std::unexpected(n);
      std::size_t len = current_->rle_len();
      if (len > n) {
        cut_front(n);
        return {};
      }
      n -= len;
      advance();
    }
    return {};
  }

 private:
  // Drops the first n units of the current item (n below its length). A replace loses value
  // units first; asked for more than its value, it drops the value and takes the rest from its
  // deletes.
  void cut_front(std::size_t n) {
    if (current_->is_retain()) {
      current_->as_retain().len -= n;
      return;
    }
    auto& r = current_->as_replace();
    std::size_t value_len = r.value.rle_len();
    if (value_len == 0) {
      r.delete_len -= n;
    } else if (n <= value_len) {
      r.value = r.value.slice(n, value_len);
    } else {
      r.value = V{};
      r.delete_len -= n - value_len;
    }
  }

  void advance() {
    leaf_ = leaf_ ? rope_->tree().next_leaf(*leaf_) : std::nullopt;
    if (leaf_) {
      current_ = rope_->tree().elem(*leaf_);
    } else {
      current_.reset();
    }
  }

  const DeltaRope<V, Attr>* rope_;
  std::optional<zorl_common::generic_btree::LeafIndex> leaf_;
  std::optional<Item> current_;
};

}  // namespace zorl_delta::iter
