#pragma once

// `CharInsertError`: why characters could not be inserted into a text run.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_text.hpp"
#include "core/ulid.hpp"

namespace quenna::ops::char_insert {

class CharInsertError {
 public:
  struct NodeNotFound {
    Ulid node;
  };
  // The node is there but is no text run.
  struct NotText {
    Ulid node;
  };
  // `position` lies past the run's `length` (both in characters).
  struct OutOfRange {
    std::size_t position = 0;
    std::size_t length = 0;
  };

  // Cases in this order.
  using Variant = std::variant<NodeNotFound, NotText, OutOfRange>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> CharInsertError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text; ids as 26-character ULID text, numbers in decimal.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

}  // namespace quenna::ops::char_insert

template <>
struct fmt::formatter<quenna::ops::char_insert::CharInsertError>
    : quenna::error_text::Formatter<quenna::ops::char_insert::CharInsertError> {};
