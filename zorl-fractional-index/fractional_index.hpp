#pragma once

// Fractional indexes: the ordering keys of tree siblings.
//
// A key is an immutable byte string compared unsigned byte by byte, a proper prefix sorting
// first. Keys made here end with the terminator byte 0x80 (jittered keys: 0x80 followed by the
// jitter bytes), so a new key can be made between two neighbours without touching any other
// key. Keys read from stored bytes enter through `from_bytes` unchecked; operations
// on such keys answer "no key" where the bytes cannot be extended, and never read past them.

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-fractional-index/jitter.hpp"

namespace zorl_fractional_index {

// The byte every generated key ends with (before any jitter bytes).
inline constexpr std::uint8_t TERMINATOR = 0x80;

// The bytes of a key strictly between `left` and `right`, without the final terminator; the
// vector reserves `extra_capacity` bytes beyond its length for the terminator and jitter.
// None when no such key can be made: bounds equal or out of order, bounds the algorithm cannot
// split (equal lengths after a common prefix, a prefix byte on the wrong side of 0x80), or a
// damaged bound whose scan would run off its end.
std::optional<std::vector<std::uint8_t>> new_between(std::span<const std::uint8_t> left,
                                                     std::span<const std::uint8_t> right,
                                                     std::size_t extra_capacity);

// An immutable key shared by reference count (atomic, so keys may cross threads); copying a
// key never copies its bytes. Bounds are passed as pointers: null means "no bound".
class FractionalIndex {
 public:
  // The default key [0x80], shared process-wide.
  FractionalIndex();

  // Wraps any bytes as a key; checks nothing (decoded keys enter this way).
  static FractionalIndex from_bytes(std::vector<std::uint8_t> bytes);

  // A key between the bounds: the default key without bounds; below `upper` or above `lower`
  // with one; strictly between with both. None when no key can be made (see `new_between`).
  static std::optional<FractionalIndex> make(const FractionalIndex* lower,
                                             const FractionalIndex* upper);

  // `n` keys in ascending order between the bounds, spread by halving: the first middle key
  // sits at position n / 2. Empty for n = 0; none when both bounds are given and lower is not
  // below upper, or when some middle key cannot be made.
  static std::optional<std::vector<FractionalIndex>> generate_n_evenly(const FractionalIndex* lower,
                                                                       const FractionalIndex* upper,
                                                                       std::size_t n);

  // As `make`, with `jitter` random bytes drawn from `rng` after the terminator. With
  // jitter 0 the bytes equal `make`'s and nothing is drawn.
  static std::optional<FractionalIndex> new_jitter(const FractionalIndex* lower,
                                                   const FractionalIndex* upper,
                                                   jitter::ChaCha12Rng& rng, std::uint8_t jitter);

  // Appends the terminator and `jitter` bytes from `rng` (the low byte of each next word).
  static FractionalIndex jitter(std::vector<std::uint8_t> bytes, jitter::ChaCha12Rng& rng,
                                std::uint8_t jitter);

  // As `generate_n_evenly` with `new_jitter`; words are drawn in the order of the halving
  // recursion: middle, then the left half, then the right half.
  static std::optional<std::vector<FractionalIndex>> generate_n_evenly_jitter(
      const FractionalIndex* lower, const FractionalIndex* upper, std::size_t n,
      jitter::ChaCha12Rng& rng, std::uint8_t jitter);

  // The key's bytes, valid while any copy of the key lives.
  std::span<const std::uint8_t> as_bytes() const { return *bytes_; }

  // Upper-case hexadecimal, two digits a byte: [0x7F, 0x80] is "7F80".
  std::string to_string() const;

  friend bool operator==(const FractionalIndex& a, const FractionalIndex& b);
  friend std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b);

  template <typename H>
  friend H AbslHashValue(H h, const FractionalIndex& key) {
    return H::combine(std::move(h), *key.bytes_);
  }

 private:
  explicit FractionalIndex(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}

  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// The one-byte key [0x80], made once on first use and shared.
const FractionalIndex& DEFAULT_FRACTIONAL_INDEX();

// "{}" is the hexadecimal text (width and fill are not applied); "{:?}" the type name and the
// byte values, "FractionalIndex([127, 128])"; "{:#?}" the same, one byte a line.
void fmt_display(std::string& out, const FractionalIndex& key);
void fmt_debug(std::string& out, const FractionalIndex& key, bool alternate);

}  // namespace zorl_fractional_index

template <>
struct fmt::formatter<zorl_fractional_index::FractionalIndex>
    : zorl_common::debug_format::Formatter<zorl_fractional_index::FractionalIndex> {};
