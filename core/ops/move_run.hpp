#pragma once

// `MoveRunError`: why a run of sibling nodes could not be moved.

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error_text.hpp"
#include "core/ulid.hpp"

namespace quenna::ops::move_run {

class MoveRunError {
 public:
  struct NodeNotFound {
    Ulid node;
  };
  // The run's two ends do not share one sequence as parent.
  struct NotSiblings {
    Ulid first;
    Ulid last;
  };
  // The run's last node stands before its first; the text names the last node first.
  struct Reversed {
    Ulid first;
    Ulid last;
  };
  // The destination lies inside the run being moved.
  struct InsideRun {
    Ulid node;
  };

  // Cases in this order.
  using Variant = std::variant<NodeNotFound, NotSiblings, Reversed, InsideRun>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> MoveRunError(T&& value)  // NOLINT: converts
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

}  // namespace quenna::ops::move_run

template <>
struct fmt::formatter<quenna::ops::move_run::MoveRunError>
    : quenna::error_text::Formatter<quenna::ops::move_run::MoveRunError> {};
