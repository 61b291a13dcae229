#pragma once

// `ArrayVec<T, N>`: a vector of at most N elements stored inline (no allocation of its own),
// the value of one list delta item. It wraps an inner fixed-capacity vector, its only field
// `vec`. Growing past N is a broken invariant; the merge test keeps merges within N.

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"
#include "zorl-delta/delta_trait.hpp"

namespace zorl_delta::array_vec {

// A fixed-capacity vector with inline storage for N elements.
template <class T, std::size_t N>
class InlineVec {
 public:
  InlineVec() = default;
  InlineVec(std::initializer_list<T> init) {
    for (const T& value : init) push_back(value);
  }
  InlineVec(const InlineVec& other) {
    for (const T& value : other) push_back(value);
  }
  InlineVec(InlineVec&& other) noexcept {
    for (T& value : other) push_back(std::move(value));
    other.clear();
  }
  InlineVec& operator=(const InlineVec& other) {
    if (this != &other) {
      clear();
      for (const T& value : other) push_back(value);
    }
    return *this;
  }
  InlineVec& operator=(InlineVec&& other) noexcept {
    if (this != &other) {
      clear();
      for (T& value : other) push_back(std::move(value));
      other.clear();
    }
    return *this;
  }
  ~InlineVec() { clear(); }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T* data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* data() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }

  void push_back(T value) {
    if (size_ == N) zorl_common::die("ArrayVec: capacity exceeded");
    std::construct_at(data() + size_, std::move(value));
    ++size_;
  }

  // Inserts copies of [first, last) at position `pos` (pos <= size).
  void insert(std::size_t pos, const T* first, const T* last) {
    std::size_t count = static_cast<std::size_t>(last - first);
    if (pos > size_ || size_ + count > N) zorl_common::die("ArrayVec: capacity exceeded");
    std::vector<T> moved;
    while (size_ > pos) moved.push_back(pop_back());
    for (const T* it = first; it != last; ++it) push_back(*it);
    while (!moved.empty()) {
      push_back(std::move(moved.back()));
      moved.pop_back();
    }
  }

  T pop_back() {
    T value = std::move(data()[size_ - 1]);
    std::destroy_at(data() + size_ - 1);
    --size_;
    return value;
  }

  // Drops every element from `pos` on.
  void truncate(std::size_t pos) {
    while (size_ > pos) std::destroy_at(data() + --size_);
  }
  void clear() { truncate(0); }

  friend bool operator==(const InlineVec& a, const InlineVec& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T) * N];
  std::size_t size_ = 0;
};

// A list delta value: at most N elements inline, with the delta value behaviour (joining
// within capacity, cutting and slicing by copying elements).
template <class T, std::size_t N>
class ArrayVec {
 public:
  InlineVec<T, N> vec;

  ArrayVec() = default;
  ArrayVec(std::initializer_list<T> init) : vec(init) {}

  // A vector of the array's elements (M <= N).
  template <std::size_t M>
  static ArrayVec from(std::array<T, M> values) {
    static_assert(M <= N, "ArrayVec::from: more elements than the capacity");
    ArrayVec out;
    for (T& value : values) out.vec.push_back(std::move(value));
    return out;
  }

  // Cuts a sequence into consecutive vectors of N elements, the last holding the rest
  // (1 to N); an empty sequence gives no vector.
  template <class Range>
  static std::vector<ArrayVec> from_many(Range&& values) {
    std::vector<ArrayVec> out;
    for (auto&& value : values) {
      if (out.empty() || out.back().size() == N) out.emplace_back();
      out.back().vec.push_back(std::forward<decltype(value)>(value));
    }
    return out;
  }

  std::size_t size() const { return vec.size(); }
  bool empty() const { return vec.empty(); }
  const T& operator[](std::size_t i) const { return vec[i]; }
  const T* begin() const { return vec.begin(); }
  const T* end() const { return vec.end(); }
  void push_back(T value) { vec.push_back(std::move(value)); }

  // Delta value behaviour; lengths are element counts.
  std::size_t rle_len() const { return vec.size(); }
  bool can_merge(const ArrayVec& right) const { return vec.size() + right.vec.size() <= N; }
  void merge_right(const ArrayVec& right) {
    vec.insert(vec.size(), right.vec.begin(), right.vec.end());
  }
  void merge_left(const ArrayVec& left) { vec.insert(0, left.vec.begin(), left.vec.end()); }
  ArrayVec split(std::size_t pos) {
    ArrayVec tail = slice(pos, vec.size());
    vec.truncate(pos);
    return tail;
  }
  ArrayVec slice(std::size_t from, std::size_t to) const {
    if (from > to || to > vec.size()) zorl_common::die("ArrayVec: slice out of range");
    ArrayVec out;
    for (std::size_t i = from; i < to; ++i) out.vec.push_back(vec[i]);
    return out;
  }
  bool try_insert(std::size_t pos, const ArrayVec& other) {
    if (pos > vec.size() || vec.size() + other.vec.size() > N) return false;
    vec.insert(pos, other.vec.begin(), other.vec.end());
    return true;
  }

  friend bool operator==(const ArrayVec&, const ArrayVec&) = default;
};

template <class T, std::size_t N>
requires zorl_common::debug_format::Debuggable<T>
void fmt_debug(std::string& out, const ArrayVec<T, N>& values, bool alternate) {
  std::string list;
  zorl_common::debug_format::DebugSeq seq(list, alternate, '[', ']');
  for (std::size_t i = 0; i < values.size(); ++i) seq.entry(values[i]);
  seq.finish();
  zorl_common::debug_format::DebugStruct(out, "ArrayVec", alternate)
      .field_text("vec", list)
      .finish();
}

}  // namespace zorl_delta::array_vec

namespace zorl_delta {
using array_vec::ArrayVec;
}  // namespace zorl_delta

// Diagnostics render the vector as "ArrayVec { vec: [1, 2] }".
template <class T, std::size_t N>
requires zorl_common::debug_format::Debuggable<T>
struct fmt::formatter<zorl_delta::array_vec::ArrayVec<T, N>>
    : zorl_delta::delta_trait::DebugFormatter<zorl_delta::array_vec::ArrayVec<T, N>> {
};
