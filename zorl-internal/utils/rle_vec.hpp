#pragma once

// A run-length vector: appending an element first tries to join it onto the last one, so runs
// of consecutive edits stay few elements. `T` provides `bool is_mergable(const T& next) const`
// and `void merge(const T& next)`; `merge` is only called after `is_mergable` said yes.
// The first `N` elements are held inline.
//
// While elements only come in through `push`, no element can join the one after it: each was
// refused by its predecessor in its final form, since only the last element ever grows.
// `neighbours_refused()` tells callers they need not ask again.

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <iterator>
#include <span>
#include <utility>

namespace zorl_internal::utils::rle_vec {

template <typename T, std::size_t N = 1>
class RleVec {
 public:
  using value_type = T;
  using const_iterator = typename absl::InlinedVector<T, N>::const_iterator;

  RleVec() = default;

  // Joins `value` onto the last element when it allows, else appends it. Returns whether it
  // joined.
  bool push(T&& value) {
    if (!items_.empty() && items_.back().is_mergable(value)) {
      items_.back().merge(value);
      return true;
    }
    items_.push_back(std::move(value));
    return false;
  }
  bool push(const T& value) {
    if (!items_.empty() && items_.back().is_mergable(value)) {
      items_.back().merge(value);
      return true;
    }
    items_.push_back(value);
    return false;
  }

  // Appends `value` as an element of its own, never joining.
  void push_unmerged(T value) {
    neighbours_refused_ = false;
    items_.push_back(std::move(value));
  }
  // Appends `value`, which the caller found the last element refuses, as `push` would have.
  void push_refused(T value) { items_.push_back(std::move(value)); }
  // Moves `values` to the end as elements of their own, never joining, with one allocation.
  void append_unmerged(std::span<T> values) {
    neighbours_refused_ = false;
    items_.insert(items_.end(), std::make_move_iterator(values.begin()),
                  std::make_move_iterator(values.end()));
  }

  // Whether every element came in through `push`, so none could join its successor.
  bool neighbours_refused() const { return neighbours_refused_; }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  // The last element, to change in place; afterwards neighbours count as unchecked.
  T& back_mut() {
    neighbours_refused_ = false;
    return items_.back();
  }
  // The last element, for a caller that grows it at its end as `merge` does: it still refuses
  // the element before it, so the neighbours stay refused.
  T& back_to_grow() { return items_.back(); }
  const_iterator begin() const { return items_.begin(); }
  // The elements, to be moved out of by a caller that then drops or clears this vector.
  std::span<T> items_to_move() { return {items_.data(), items_.size()}; }
  const_iterator end() const { return items_.end(); }
  void clear() {
    items_.clear();
    neighbours_refused_ = true;
  }
  void reserve(std::size_t n) { items_.reserve(n); }
  // Drops every element but keeps the room they took, for the vector to be filled again.
  void clear_keeping_room() {
    items_.erase(items_.begin(), items_.end());
    neighbours_refused_ = true;
  }
  // Elements the vector holds without growing.
  std::size_t capacity() const { return items_.capacity(); }

  // By elements; how they came in does not count.
  friend bool operator==(const RleVec& a, const RleVec& b) { return a.items_ == b.items_; }

 private:
  absl::InlinedVector<T, N> items_;
  bool neighbours_refused_ = true;
};

}  // namespace zorl_internal::utils::rle_vec
