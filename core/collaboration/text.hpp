#pragma once

// `TextAnchor`: a caret that survives concurrent edits, and its byte form, in which a writer's
// caret travels to the other windows on the document. The text operations of a `Peer` that
// make and locate anchors are declared with `Peer` (core/collaboration.hpp).
//
// Encoded anchor:
//   bytes 0-15   the run's ULID as a 128-bit unsigned integer, big-endian (most significant
//                byte first, so the first six bytes are its millisecond time)
//   bytes 16-    the engine cursor's own byte form (zorl-internal/cursor.hpp)
// A reader refuses fewer than 16 bytes, and cursor bytes the engine's reader refuses.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/ulid.hpp"
#include "zorl-internal/cursor.hpp"

namespace quenna::collaboration::text {

struct TextAnchor {
  // Where the caret is, tied to a character of the run's text container.
  zorl_internal::cursor::Cursor cursor;
  // The text run whose container the cursor points into.
  Ulid run;

  // The byte form above.
  std::vector<std::uint8_t> encode() const;
  // Reads the byte form; none for bytes that are not an anchor.
  static std::optional<TextAnchor> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const TextAnchor&, const TextAnchor&) = default;
};

}  // namespace quenna::collaboration::text
