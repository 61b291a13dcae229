#pragma once

// The position arena: a list of tree positions (fractional-index byte strings) stored once each
// with shared prefixes cut. Change blocks keep their tree positions in it (the `positions`
// section) and the tree state part keeps its sorted distinct positions in it.
//
// Section bytes. An empty list is no bytes at all, and no bytes read as an empty list.
// Otherwise a columnar record (zorl-common/columnar.hpp):
//   ULEB128 1                   field count (the only field is the row table)
//   ULEB128 C                   column count, 2 when written; a reader needs at least 2
//   column 1, a byte string     RLE u64: for each position, the number of leading bytes it
//                               shares with the previous position (0 for the first)
//   column 2, a byte string     ULEB128 count, then each position's remaining bytes as a
//                               byte string (ULEB128 length, then the bytes)
//   further columns             skipped
// Rows pair the two columns up to the shorter one.
//
// Rebuilding a position takes the first `common_prefix_length` bytes of the previous position
// and appends its rest. A reader refuses a first row with a nonzero prefix, a prefix longer than
// the previous position, and a length that overflows.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "zorl-common/error.hpp"

namespace zorl_internal::encoding::arena {

using zorl_common::ZorlError;

// One stored position: how many bytes it shares with the previous one, and the bytes after.
struct PositionDelta {
  std::uint64_t common_prefix_length = 0;
  std::vector<std::uint8_t> rest;

  friend bool operator==(const PositionDelta&, const PositionDelta&) = default;
};

struct PositionArena {
  std::vector<PositionDelta> positions;

  // The deltas of `positions` in the given order, each against the one before it.
  static PositionArena from_positions(std::span<const std::span<const std::uint8_t>> positions);

  // The section bytes; empty for no positions.
  std::vector<std::uint8_t> encode() const;

  // Reads section bytes into deltas (empty bytes: no deltas). A column fault is the engine
  // error made from the columnar error (`ZorlError::from`).
  static std::expected<PositionArena, ZorlError> decode(std::span<const std::uint8_t> bytes);

  // The full positions, in order, or DecodeError "Decode position arena failed: first common
  // prefix is nonzero" / "...: common prefix out of range" / "...: position length overflow".
  std::expected<std::vector<std::vector<std::uint8_t>>, ZorlError> try_parse_to_positions() const;
};

}  // namespace zorl_internal::encoding::arena
