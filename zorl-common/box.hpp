#pragma once

// Values held on the heap in the space of one pointer, read and compared as the values
// themselves. For the rare, large members of types kept by the hundred thousand (an op carries
// a key and a value only for a few kinds), so that the common kinds stay small.
//
// A boxed value never changes: copies share it and count their references, so copying an op
// costs what copying a key does. A box is replaced by assigning a new value to it.
//
// `Box<T>` always reads as a value (an empty or moved-from box as `T{}`); `OptionalBox<T>` reads
// as `std::optional<T>` does.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace zorl_common {

namespace box_detail {

// One shared value and the number of boxes holding it.
template <class T>
class Shared {
 public:
  Shared() = default;
  template <class U>
  explicit Shared(std::in_place_t, U&& value) : node_(new Node{{1}, T(std::forward<U>(value))}) {}
  Shared(const Shared& other) noexcept : node_(other.node_) {
    if (node_ != nullptr) node_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }
  ~Shared() {
    if (node_ != nullptr && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  const T* get() const { return node_ == nullptr ? nullptr : &node_->value; }

 private:
  struct Node {
    std::atomic<std::size_t> refs;
    T value;
  };
  Node* node_ = nullptr;
};

}  // namespace box_detail

template <class T>
class Box {
 public:
  Box() = default;
  // Implicit, so that whatever converts to the value stands where its box is asked for.
  template <class U = T>
  requires(std::convertible_to<U, T> && !std::same_as<std::remove_cvref_t<U>, Box>) Box(U&& value)
      : shared_(std::in_place, std::forward<U>(value)) {}

  const T& operator*() const {
    const T* value = shared_.get();
    return value != nullptr ? *value : empty();
  }
  const T* operator->() const { return &**this; }
  // Implicit, so that a box passes where its value is read.
  operator const T&() const { return **this; }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }
  friend bool operator==(const Box& a, const T& b) { return *a == b; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }

  box_detail::Shared<T> shared_;
};

template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  template <class U = T>
  requires(std::convertible_to<U, T> && !std::same_as<std::remove_cvref_t<U>, OptionalBox> &&
           !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>) OptionalBox(U&& value)
      : shared_(std::in_place, std::forward<U>(value)) {}
  OptionalBox(const std::optional<T>& value) {
    if (value) shared_ = box_detail::Shared<T>(std::in_place, *value);
  }

  bool has_value() const { return shared_.get() != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Only when there is a value.
  const T& operator*() const { return *shared_.get(); }
  const T* operator->() const { return shared_.get(); }
  std::optional<T> to_optional() const {
    return has_value() ? std::optional<T>(**this) : std::nullopt;
  }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    return a ? b && *a == *b : !b;
  }

 private:
  box_detail::Shared<T> shared_;
};

}  // namespace zorl_common
