/*
 * Reads and writes little-endian integers, hashes byte ranges with one fixed seed, and builds the
 * error values that decoding returns. The put functions append to the caller's buffer, the load
 * functions index directly, and get_u32_le checks the length before it loads and passes on the
 * remaining bytes.
 */
#include "zorl-kv-store/utils.hpp"

#include <xxhash.h>

#include <algorithm>

namespace zorl_kv_store::utils {

std::uint32_t xxhash32(ByteView bytes) { return XXH32(bytes.data(), bytes.size(), XXH_SEED); }

void put_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value) {
  // The cast keeps the low 8 bits, so 0x1234 is appended as 0x34, then 0x12.
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint16_t load_u16_le(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t load_u32_le(ByteView bytes, std::size_t at) {
  // Widening to unsigned first keeps a byte of 0x80 or more, shifted by 24, out of a signed int's
  // sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::expected<std::pair<std::uint32_t, ByteView>, ZorlError> get_u32_le(ByteView bytes) {
  // Must precede the load and subspan(4), which both need four bytes; exactly four leave an empty
  // rest.
  if (bytes.size() < 4) return std::unexpected(invalid_bytes());
  return std::pair{load_u32_le(bytes, 0), bytes.subspan(4)};
}

ZorlError decode_error(std::string text) { return ZorlError::DecodeError{std::move(text)}; }
ZorlError invalid_bytes() { return decode_error("Invalid bytes"); }
ZorlError checksum_mismatch() { return ZorlError::DecodeChecksumMismatchError{}; }

std::strong_ordering compare(ByteView a, ByteView b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zorl_kv_store::utils
