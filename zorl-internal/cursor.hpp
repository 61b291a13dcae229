#pragma once

// `Cursor`: a stable position in a text, list or movable list, and its byte form. Callers keep
// these bytes outside the engine (text anchors, carets sent to other windows), so the form is
// fixed:
//
//   anchor flag       one byte: 0 no anchor, 1 an anchor follows
//   anchor            only with flag 1: peer ULEB128 (64-bit), counter zigzag ULEB128 (32-bit)
//   container         ULEB128 variant (0 root, 1 normal);
//                     root: name as ULEB128 byte length and UTF-8 bytes, then the type byte;
//                     normal: peer ULEB128, counter zigzag ULEB128, then the type byte
//   side              ULEB128 (32-bit) of side + 1: 0 Left, 1 Middle, 2 Right
//   origin position   ULEB128 (64-bit)
//
// Type bytes use the compact numbering (Text 0, Map 1, List 2, MovableList 3, Tree 4,
// Counter 5; 6 and above are `Unknown` with that byte and are written back as is). A 32-bit
// ULEB128 takes at most 5 bytes (the 5th at most 15), a 64-bit one at most 10 (the 10th at
// most 1). A reader ignores anything after the origin position.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::cursor {

// Where a cursor sits relative to its anchor element.
enum class CursorSide : std::int8_t {
  Left = -1,   // before the anchor
  Middle = 0,  // on it
  Right = 1,   // after it
};

struct Cursor {
  // The element the cursor is tied to; none in an empty container or at its end.
  std::optional<zorl_common::ID> id;
  zorl_common::ContainerID container;
  CursorSide side = CursorSide::Middle;
  // The position the cursor had when it was made.
  std::uint64_t origin_pos = 0;

  // The byte form above, with the shortest numbers.
  std::vector<std::uint8_t> encode() const;
  // Reads the byte form; `ZorlError::DecodeError` naming the first fault otherwise.
  static std::expected<Cursor, zorl_common::ZorlError> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// Why a cursor has no current position (`ZorlDoc::query_pos`).
enum class CannotFindRelativePosition : std::uint8_t {
  // The container was never registered and the document state does not know it.
  ContainerDeleted = 0,
  // The anchored element lies in the trimmed part of the history.
  HistoryCleared = 1,
  // The document lacks the container, the element or its deletion, or the container kind has
  // no positions (a map, tree, counter or unknown kind).
  IdNotFound = 2,
};

// The error's fixed sentence.
std::string_view message(CannotFindRelativePosition error);

// Where a cursor stands now: an index (Unicode scalars in a text, elements in a list, visible
// elements in a movable list) and the side to take there.
struct AbsolutePosition {
  std::size_t pos = 0;
  CursorSide side = CursorSide::Middle;
  friend bool operator==(const AbsolutePosition&, const AbsolutePosition&) = default;
};

struct PosQueryResult {
  // A cursor made at the current position, for the caller to keep instead of the old one;
  // present only when the answer came from the history (or from a container with no state).
  std::optional<Cursor> update;
  AbsolutePosition current;
};

}  // namespace zorl_internal::cursor
