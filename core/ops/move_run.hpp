#pragma once

// Moving a run of sibling nodes (a first node to a last one, inclusive, children of one
// sequence) before another sibling, its seat, or to the end of the sequence, on a plain
// `Document`; and `MoveRunError`, why such a run could not be moved.

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/document.hpp"
#include "core/error_text.hpp"
#include "core/node.hpp"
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

// Where a seat stands: its parent's id and its position among the parent's children.
struct Seat {
  Ulid parent;
  std::size_t position = 0;
  friend bool operator==(const Seat&, const Seat&) = default;
};

// The parent of node `seat` in `root` and its position there. `NodeNotFound` when it is
// missing; `NotSiblings` naming the seat twice when it is `root` itself, which has no parent.
std::expected<Seat, MoveRunError> seat(const node::Node& root, const Ulid& seat);

// `document` with the siblings `first`..`last` moved before `seat` (back in place when `seat`
// is `first`), or to the end of their sequence without one. Computed on a copy; the
// configuration and comments are copied unchanged.
std::expected<document::Document, MoveRunError> move_run(const document::Document& document,
                                                         const Ulid& first, const Ulid& last,
                                                         const std::optional<Ulid>& seat);

}  // namespace quenna::ops::move_run

template <>
struct fmt::formatter<quenna::ops::move_run::MoveRunError>
    : quenna::error_text::Formatter<quenna::ops::move_run::MoveRunError> {};
