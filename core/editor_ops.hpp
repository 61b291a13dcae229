#pragma once

// Editor operations on a plain node tree: the choice point a caret stands in, and
// `EditorOpError`, why a fork or a positional editor operation could not be carried out.

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error_text.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::cursor {
struct RenderMap;
}  // namespace quenna::cursor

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

// The innermost choice point at a flat offset: its id, its takes in order and the number of
// its shown take, counted from 1.
struct InnermostAlt {
  Ulid alt;
  std::vector<Ulid> takes;
  std::size_t shown = 1;
  friend bool operator==(const InnermostAlt&, const InnermostAlt&) = default;
};

// The innermost choice point enclosing the run at flat offset `p` of `root` rendered under
// `configuration` (characters). Both the run at `p` and, when another, the run ending at `p`
// are asked; the one in `preferred` decides, else the run ending at `p`. None when neither
// run lies in a choice point.
std::optional<InnermostAlt> find_innermost_alt_in_text(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration, std::size_t p,
    const std::optional<Ulid>& preferred);

// As `find_innermost_alt_in_text`, over `map`, which must be `root` rendered under
// `configuration` (a caller that holds the map saves flattening the whole document).
std::optional<InnermostAlt> find_innermost_alt_in_map(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration,
    const cursor::RenderMap& map, std::size_t p, const std::optional<Ulid>& preferred);

}  // namespace quenna::editor_ops

template <>
struct fmt::formatter<quenna::editor_ops::EditorOpError>
    : quenna::error_text::Formatter<quenna::editor_ops::EditorOpError> {};
