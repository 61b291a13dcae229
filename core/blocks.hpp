#pragma once

// Paragraph blocks of the root sequence, and plans for moving one block (or a heading with
// its whole section) elsewhere in that sequence. A block is a run of content children (text
// runs, sequences, alternatives) with the marker run that opens it. The editing session
// carries a plan out as one step; the outline asks whether a block can move at all.

#include <fmt/format.h>

#include <any>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::blocks {

// An error of the editing session carried through a block move. The model never depends on
// the session layer, so the value is held type-erased, with its message taken when wrapped.
class WrappedError {
 public:
  WrappedError(std::any value, std::string message)
      : value_(std::move(value)), message_(std::move(message)) {}

  // Wraps an error that has a `message()` or that fmt can format.
  template <typename E>
  static WrappedError wrap(E error) {
    std::string message;
    if constexpr (requires { std::string(error.message()); }) {
      message = std::string(error.message());
    } else {
      message = fmt::format("{}", error);
    }
    return WrappedError(std::any(std::move(error)), std::move(message));
  }

  const std::any& value() const { return value_; }
  const std::string& message() const { return message_; }

 private:
  std::any value_;
  std::string message_;
};

struct MoveBlockError {
  enum class Kind : std::uint8_t {
    NoBlock,            // `id`: the node no block holds
    SharedTake,         // `id`: the alternative whose take holds a marker
    MarkerOutside,      // `id`: the marker
    DestinationInside,  // no payload
    Session,            // `session`: the wrapped error
  };

  Kind kind = Kind::NoBlock;
  Ulid id;
  std::optional<WrappedError> session;

  static MoveBlockError no_block(Ulid node) { return {Kind::NoBlock, node, std::nullopt}; }
  static MoveBlockError shared_take(Ulid alt) { return {Kind::SharedTake, alt, std::nullopt}; }
  static MoveBlockError marker_outside(Ulid marker) {
    return {Kind::MarkerOutside, marker, std::nullopt};
  }
  static MoveBlockError destination_inside() {
    return {Kind::DestinationInside, Ulid(), std::nullopt};
  }
  static MoveBlockError wrapping(WrappedError error) {
    return {Kind::Session, Ulid(), std::move(error)};
  }

  std::string message() const;
};

// Child positions [start, end) of the root sequence.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool contains(std::size_t i) const { return start <= i && i < end; }
  friend bool operator==(const Range&, const Range&) = default;
};

struct BlockEntry {
  std::optional<Range> markers;  // the opening marker run; none only for a first block
  Range content;                 // empty (n..n) for a final entry of trailing markers only
  std::optional<node::HeadingLevel> heading;  // smallest section level of the opening run
  friend bool operator==(const BlockEntry&, const BlockEntry&) = default;
};

// The blocks `moving` picks: entries first_block..last_block, children [start, end).
struct Moving {
  std::size_t first_block = 0;
  std::size_t last_block = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Moving&, const Moving&) = default;
};

struct Blocks {
  std::vector<BlockEntry> entries;
  std::span<const node::Node> children;  // borrowed from the root

  // None unless the root is a sequence.
  static std::optional<Blocks> of(const node::Node& root);
  // Ids of the children at `start` and `end - 1`.
  static std::pair<Ulid, Ulid> ends(std::span<const node::Node> children, std::size_t start,
                                    std::size_t end);
  // Ids of the children in [start, end), in order.
  static std::vector<Ulid> markers(std::span<const node::Node> children, std::size_t start,
                                   std::size_t end);

  // The block holding `node` and, for a heading with `whole_section`, the blocks of its
  // section, refused when a marker in that range is not a child of the root.
  std::expected<Moving, MoveBlockError> moving(const Ulid& node, bool whole_section) const;
};

// The first marker under `node` (depth first), with the outermost alternative enclosing it
// when there is one (`inside_alt` and `outermost` describe the nodes above).
struct FoundMarker {
  Ulid marker;
  std::optional<Ulid> alt;
};
std::optional<FoundMarker> marker_in(const node::Node& node, bool inside_alt,
                                     std::optional<Ulid> outermost);

// How to move a block. Carry it out in this order: move `borrowed_run` (first to last
// marker) before `content_start`; move `first`…`last` before `destination` (or to the end);
// move `trailing_run` before `destination`; insert a new marker before `marker_before`;
// delete each of `delete_ids`.
struct MovePlan {
  std::optional<std::pair<Ulid, Ulid>> borrowed_run;
  std::optional<Ulid> destination;
  std::optional<std::pair<Ulid, Ulid>> trailing_run;
  std::optional<Ulid> marker_before;
  Ulid first;
  Ulid last;
  Ulid content_start;
  std::vector<Ulid> delete_ids;
  friend bool operator==(const MovePlan&, const MovePlan&) = default;
};

// The plan to move the block holding `node` (with its section when `whole_section`) before
// the block holding `destination`, or to the end without one. None when it would not move.
std::expected<std::optional<MovePlan>, MoveBlockError> plan(const node::Node& root,
                                                            const Ulid& node, bool whole_section,
                                                            std::optional<Ulid> destination);

// Whether the block holding `node` could move at all: refused as `plan` refuses it whatever
// the destination (a final run of markers with no content after it is no block to move).
std::expected<void, MoveBlockError> movable(const node::Node& root, const Ulid& node,
                                            bool whole_section);

}  // namespace quenna::blocks

template <>
struct fmt::formatter<quenna::blocks::MoveBlockError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quenna::blocks::MoveBlockError& error, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
