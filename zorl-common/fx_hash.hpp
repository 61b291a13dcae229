#pragma once

// FxHash: the engine's fast, non-cryptographic hash for its hash maps and sets.
//
// The state is one 64-bit word h, starting at 0. Each word w fed in updates it as
//   h = (rotl(h, 5) xor w) * 0x517cc1b727220a95   (wrapping)
// Integers of any width are fed as one word (signed ones zero-extended from their own width).
// A byte string is fed in 8-byte little-endian words, then a 4-byte, a 2-byte and a 1-byte
// word for what remains; a text is its bytes followed by the single byte 0xFF, so that "ab","c"
// and "a","bc" differ. The hash is h. Hash values never reach files.
//
// A type joins by an `fx_hash_append(FxHasher&, const T&)` overload found by argument-dependent
// lookup; `FxHash<T>` then hashes it for `FxHashMap`/`FxHashSet` (Abseil tables).

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zorl-common/bytes.hpp"

namespace zorl_common {

class FxHasher {
 public:
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ull;

  void write_u8(std::uint8_t v) { add(v); }
  void write_u16(std::uint16_t v) { add(v); }
  void write_u32(std::uint32_t v) { add(v); }
  void write_u64(std::uint64_t v) { add(v); }
  void write_usize(std::size_t v) { add(v); }
  void write_i32(std::int32_t v) { add(static_cast<std::uint32_t>(v)); }
  void write_i64(std::int64_t v) { add(static_cast<std::uint64_t>(v)); }

  // Feeds raw bytes in words (no length, no terminator).
  void write_bytes(std::span<const std::uint8_t> bytes);

  // The string operation: the text's bytes, then 0xFF.
  void write_str(std::string_view text);

  std::uint64_t finish() const { return hash_; }

 private:
  void add(std::uint64_t word) { hash_ = (std::rotl(hash_, 5) ^ word) * kSeed; }

  std::uint64_t hash_ = 0;
};

// Built-in feeds: integers as one word, texts through the string operation, `Bytes` as its
// length then its bytes, pairs field by field.
template <typename T>
requires std::is_integral_v<T>
void fx_hash_append(FxHasher& h, T v) {
  if constexpr (std::is_same_v<T, bool>) {
    h.write_u8(v ? 1 : 0);
  } else {
    h.write_u64(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)));
  }
}
inline void fx_hash_append(FxHasher& h, std::string_view v) { h.write_str(v); }
inline void fx_hash_append(FxHasher& h, const std::string& v) { h.write_str(v); }
inline void fx_hash_append(FxHasher& h, const Bytes& v) {
  h.write_usize(v.size());
  h.write_bytes(v.span());
}
template <typename A, typename B>
void fx_hash_append(FxHasher& h, const std::pair<A, B>& v) {
  fx_hash_append(h, v.first);
  fx_hash_append(h, v.second);
}

// The FxHash of one value.
template <typename T>
std::uint64_t fx_hash_of(const T& v) {
  FxHasher h;
  fx_hash_append(h, v);
  return h.finish();
}

// Hash functor for Abseil tables.
template <typename T>
struct FxHash {
  std::size_t operator()(const T& v) const { return fx_hash_of(v); }
};

// Strings hash transparently, so maps keyed by std::string can be searched by string_view.
template <>
struct FxHash<std::string> {
  using is_transparent = void;
  std::size_t operator()(std::string_view v) const { return fx_hash_of(v); }
};

template <typename T>
struct FxEq : std::equal_to<T> {};
template <>
struct FxEq<std::string> : std::equal_to<> {
  using is_transparent = void;
};

template <typename K, typename V>
using FxHashMap = absl::flat_hash_map<K, V, FxHash<K>, FxEq<K>>;

template <typename K>
using FxHashSet = absl::flat_hash_set<K, FxHash<K>, FxEq<K>>;

}  // namespace zorl_common
