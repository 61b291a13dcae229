#pragma once

// Small helpers shared by the SSTable codec: the checksum, little-endian integers, byte-string
// comparison, the decode errors, and the bounds of a range scan.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/error.hpp"

namespace zorl_kv_store::utils {

using zorl_common::ZorlError;
using ByteView = std::span<const std::uint8_t>;

// The table magic "ZORL"; read as a little-endian u32 it is also the checksum seed.
inline constexpr std::uint8_t MAGIC_BYTES[4] = {0x5A, 0x4F, 0x52, 0x4C};
inline constexpr std::uint32_t XXH_SEED = 0x4C524F5A;
// The only schema version written and read.
inline constexpr std::uint8_t CURRENT_SCHEMA_VERSION = 0;

// xxHash32 of `bytes` with `XXH_SEED`: every checksum of the format.
std::uint32_t xxhash32(ByteView bytes);

// Append `value` little-endian.
void put_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value);
void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value);

// Reads a little-endian integer at `bytes[at]`; the caller has checked the bounds.
std::uint16_t load_u16_le(ByteView bytes, std::size_t at);
std::uint32_t load_u32_le(ByteView bytes, std::size_t at);

// Reads a little-endian u32 from the front of `bytes` and returns it with the bytes after it;
// fewer than 4 bytes give `DecodeError` "Invalid bytes".
std::expected<std::pair<std::uint32_t, ByteView>, ZorlError> get_u32_le(ByteView bytes);

// `DecodeError` with `text`, and the common "Invalid bytes" case.
ZorlError decode_error(std::string text);
ZorlError invalid_bytes();
ZorlError checksum_mismatch();

// Byte-wise order of keys: unsigned bytes left to right, a prefix before its extensions.
std::strong_ordering compare(ByteView a, ByteView b);
inline bool bytes_equal(ByteView a, ByteView b) { return compare(a, b) == 0; }

inline ByteView as_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zorl_kv_store::utils

namespace zorl_kv_store {

// One end of a range scan: an included key, an excluded key or no bound. The key is borrowed
// for the call that takes the bound.
struct KeyBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::span<const std::uint8_t> key;

  static KeyBound included(std::span<const std::uint8_t> key) { return {Kind::Included, key}; }
  static KeyBound excluded(std::span<const std::uint8_t> key) { return {Kind::Excluded, key}; }
  static KeyBound unbounded() { return {}; }
  bool is_unbounded() const { return kind == Kind::Unbounded; }
};

}  // namespace zorl_kv_store
