#pragma once

// `SelectError`: why a take could not be made the shown one at a choice point.

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_text.hpp"
#include "core/ulid.hpp"

namespace quenna::ops::select {

class SelectError {
 public:
  // No node of the tree has the choice point's id.
  struct AltNotFound {
    Ulid alt;
  };
  // The node is there but is no choice point.
  struct NotAnAlt {
    Ulid node;
  };
  // `child` is not one of `alt`'s takes; the text names the child first.
  struct ChildNotFound {
    Ulid alt;
    Ulid child;
  };

  // Cases in this order.
  using Variant = std::variant<AltNotFound, NotAnAlt, ChildNotFound>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> SelectError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text, with its ids as 26-character ULID text.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

}  // namespace quenna::ops::select

template <>
struct fmt::formatter<quenna::ops::select::SelectError>
    : quenna::error_text::Formatter<quenna::ops::select::SelectError> {};
