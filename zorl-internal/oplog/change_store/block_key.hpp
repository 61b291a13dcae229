#pragma once

// Keys of stored change blocks in the change store's key-value store.
//
// A block is stored under 12 bytes: the peer of its changes as a u64, then the counter of its
// first change as an i32, both big-endian, so that for non-negative counters the byte order of
// keys is the (peer, counter) order of IDs. Every other key length belongs to a bookkeeping
// entry ("vv", "fr", "sv", "sf") and is never read as a block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zorl-common/id.hpp"

namespace zorl_internal::oplog::change_store {

inline constexpr std::size_t kBlockKeyLen = 12;

using BlockKey = std::array<std::uint8_t, kBlockKeyLen>;

// The key of the block whose first change is `id`.
inline BlockKey block_key(zorl_common::ID id) {
  BlockKey key{};
  for (std::size_t i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(id.peer >> (8 * (7 - i)));
  }
  const auto counter = static_cast<std::uint32_t>(id.counter);
  for (std::size_t i = 0; i < 4; ++i) {
    key[8 + i] = static_cast<std::uint8_t>(counter >> (8 * (3 - i)));
  }
  return key;
}

// The first change's ID of a block key; none for a key that is not exactly 12 bytes long.
inline std::optional<zorl_common::ID> id_from_block_key(std::span<const std::uint8_t> key) {
  if (key.size() != kBlockKeyLen) return std::nullopt;
  std::uint64_t peer = 0;
  for (std::size_t i = 0; i < 8; ++i) peer = (peer << 8) | key[i];
  std::uint32_t counter = 0;
  for (std::size_t i = 8; i < kBlockKeyLen; ++i) counter = (counter << 8) | key[i];
  return zorl_common::ID{peer, static_cast<zorl_common::Counter>(counter)};
}

}  // namespace zorl_internal::oplog::change_store
