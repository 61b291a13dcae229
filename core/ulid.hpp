#pragma once

// ULIDs: 128-bit identifiers whose top 48 bits are a millisecond timestamp and whose other
// 80 bits are random (or drawn from a fixed generator, see core/clock.hpp). Node, comment
// and history ids are ULIDs. They order as unsigned 128-bit numbers, so by minting time
// first. Their text form is 26 characters of Crockford base 32, upper case on writing.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenna {

struct Ulid {
  std::uint64_t hi = 0;  // bits 127..64: timestamp (48 bits) then 16 random bits
  std::uint64_t lo = 0;  // bits 63..0: random bits

  friend bool operator==(const Ulid&, const Ulid&) = default;
  // Member order makes this the unsigned 128-bit order.
  friend std::strong_ordering operator<=>(const Ulid&, const Ulid&) = default;

  // The all-zero id.
  static constexpr Ulid nil() { return Ulid{}; }

  // Builds an id from its 48-bit millisecond timestamp and 80 further bits (the low 16 bits
  // of `rand_hi`, then `rand_lo`). Bits of `millis` above 48 are dropped.
  static constexpr Ulid from_parts(std::uint64_t millis, std::uint16_t rand_hi,
                                   std::uint64_t rand_lo) {
    return Ulid{((millis & 0xFFFF'FFFF'FFFFull) << 16) | rand_hi, rand_lo};
  }

  // The 48-bit millisecond timestamp in the top bits.
  constexpr std::uint64_t timestamp_ms() const { return hi >> 16; }

  // The 26-character upper-case Crockford base 32 text form.
  std::string to_string() const;
  // The same characters in place, for writers that append them without a string of their own.
  std::array<char, 26> text() const;

  // Reads the text form: exactly 26 characters, either case, from the Crockford alphabet
  // (I, L, O and U are refused, not read as look-alikes). The first character carries only
  // the top 3 bits, so one above '7' (a value wider than 128 bits) is refused.
  static std::optional<Ulid> parse(std::string_view text);

  template <typename H>
  friend H AbslHashValue(H h, const Ulid& id) {
    return H::combine(std::move(h), id.hi, id.lo);
  }
};

}  // namespace quenna

template <>
struct std::hash<quenna::Ulid> {
  std::size_t operator()(const quenna::Ulid& id) const noexcept {
    // Timestamps share their top bits, so mix both halves rather than taking one.
    std::uint64_t x = id.hi * 0x9E37'79B9'7F4A'7C15ull ^ id.lo;
    x ^= x >> 32;
    return static_cast<std::size_t>(x * 0xBF58'476D'1CE4'E5B9ull);
  }
};

template <>
struct fmt::formatter<quenna::Ulid> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const quenna::Ulid& id, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
