#pragma once

// `EditorOpError`: why a fork or a positional editor operation could not be carried out.

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_text.hpp"

namespace quenna::editor_ops {

class EditorOpError {
 public:
  // `what` says which position and why.
  struct InvalidPosition {
    std::string what;
  };
  struct NoText {};
  // `why` says what stopped the fork.
  struct CannotFork {
    std::string why;
  };
  // The selection starts and ends on different sides of a choice point's boundary.
  struct CrossesBoundary {};
  struct Failed {
    std::string what;
  };

  // Cases in this order.
  using Variant = std::variant<InvalidPosition, NoText, CannotFork, CrossesBoundary, Failed>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> EditorOpError(T&& value)  // NOLINT: converts
      : value_(std::forward<T>(value)) {}

  const Variant& variant() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // Writes the case's fixed text, its own text inserted without quotes.
  fmt::appender write(fmt::appender out) const;
  std::string message() const { return error_text::message_of(*this); }

 private:
  Variant value_;
};

}  // namespace quenna::editor_ops

template <>
struct fmt::formatter<quenna::editor_ops::EditorOpError>
    : quenna::error_text::Formatter<quenna::editor_ops::EditorOpError> {};
