#pragma once

// Variable-length integers of the engine's binary formats.
//
// Unsigned LEB128 (ULEB128): seven bits per byte, least significant group first; bit 7 is set
// on every byte but the last. A 32-bit value takes at most 5 bytes and its fifth byte must be
// below 16; a 64-bit value at most 10 bytes, its tenth byte 0 or 1; a 128-bit value at most 19
// bytes, its nineteenth byte below 4. Writers always produce the shortest form; readers accept
// redundant continuation bytes inside those limits.
//
// Zigzag maps a signed integer onto an unsigned one so that small magnitudes stay short:
// n -> (n << 1) xor (n >> (width - 1)), so 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4. Signed values
// in the compact serial form and the columnar encodings are zigzag-mapped, then ULEB128.
//
// Signed LEB128 (SLEB128): two's complement, seven bits per byte, least significant first,
// bit 7 as continuation, the value sign-extended from bit 6 of the last byte. A 64-bit value
// takes at most 10 bytes and its tenth byte must be 0x00 or 0x7F. Writers stop as soon as the
// remaining value lies in -64..63. Used only by the value encoding of change blocks.
//
// Readers take a byte span by reference and advance it past what they consumed; on failure the
// span is left unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace zorl_common::leb128 {

// Why a variable-length integer could not be read.
enum class Leb128Error : std::uint8_t {
  UnexpectedEnd,  // the input ended inside the integer
  Overflow,       // too many bytes, or surplus high bits in the last allowed byte
};

// The fixed sentence for `error`.
std::string_view message(Leb128Error error);

// Zigzag mapping and its inverse.
constexpr std::uint32_t zigzag_encode32(std::int32_t n) {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
constexpr std::uint64_t zigzag_encode64(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
constexpr unsigned __int128 zigzag_encode128(__int128 n) {
  return (static_cast<unsigned __int128>(n) << 1) ^ static_cast<unsigned __int128>(n >> 127);
}
constexpr std::int32_t zigzag_decode32(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}
constexpr std::int64_t zigzag_decode64(std::uint64_t u) {
  return static_cast<std::int64_t>((u >> 1) ^ (0ull - (u & 1ull)));
}
constexpr __int128 zigzag_decode128(unsigned __int128 u) {
  return static_cast<__int128>((u >> 1) ^ (static_cast<unsigned __int128>(0) - (u & 1u)));
}

// Appends the ULEB128 form of `value` to `out`.
// Makes room for `more` bytes at the end of `out`. The encoders write into vectors that start
// empty, a byte at a time: growing one that is full takes at least 64 bytes at once, instead of
// an allocation at each of the sizes 1, 2, 4, ... 64.
inline void make_room(std::vector<std::uint8_t>& out, std::size_t more) {
  if (out.capacity() - out.size() >= more) return;
  const std::size_t wanted = out.size() + more;
  out.reserve(std::max({out.capacity() * 2, wanted, std::size_t{64}}));
}

void write_unsigned(std::vector<std::uint8_t>& out, std::uint64_t value);
void write_unsigned128(std::vector<std::uint8_t>& out, unsigned __int128 value);

// Appends zigzag-then-ULEB128 of `value`.
void write_zigzag32(std::vector<std::uint8_t>& out, std::int32_t value);
void write_zigzag64(std::vector<std::uint8_t>& out, std::int64_t value);
void write_zigzag128(std::vector<std::uint8_t>& out, __int128 value);

// Appends the shortest SLEB128 form of `value`.
void write_signed(std::vector<std::uint8_t>& out, std::int64_t value);

// Number of bytes the ULEB128 form of `value` takes (1 to 10).
std::size_t unsigned_size(std::uint64_t value);

// Reads a ULEB128 integer of at most 32, 64 or 128 bits from the front of `in`.
std::expected<std::uint32_t, Leb128Error> read_u32(std::span<const std::uint8_t>& in);
std::expected<std::uint64_t, Leb128Error> read_u64(std::span<const std::uint8_t>& in);
std::expected<unsigned __int128, Leb128Error> read_u128(std::span<const std::uint8_t>& in);

// Reads a zigzag-mapped ULEB128 integer of 32, 64 or 128 bits.
std::expected<std::int32_t, Leb128Error> read_zigzag32(std::span<const std::uint8_t>& in);
std::expected<std::int64_t, Leb128Error> read_zigzag64(std::span<const std::uint8_t>& in);
std::expected<__int128, Leb128Error> read_zigzag128(std::span<const std::uint8_t>& in);

// Reads a SLEB128 integer of at most 64 bits.
std::expected<std::int64_t, Leb128Error> read_signed(std::span<const std::uint8_t>& in);

}  // namespace zorl_common::leb128
