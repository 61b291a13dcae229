#include "core/ulid.hpp"

#include <array>

namespace quenna {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Value of a Crockford digit, either case; -1 for any other character.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    auto c = static_cast<unsigned char>(kAlphabet[i]);
    table[c] = static_cast<std::int8_t>(i);
    if (c >= 'A' && c <= 'Z') table[c - 'A' + 'a'] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::string Ulid::to_string() const {
  const std::array<char, 26> chars = text();
  return std::string(chars.data(), chars.size());
}

std::array<char, 26> Ulid::text() const {
  // 26 digits of 5 bits cover 130 bits; the first digit holds the top 3 bits.
  std::array<char, 26> out;
  std::uint64_t h = hi;
  std::uint64_t l = lo;
  for (int i = 25; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[l & 31];
    l = (l >> 5) | (h << 59);
    h >>= 5;
  }
  return out;
}

std::optional<Ulid> Ulid::parse(std::string_view text) {
  if (text.size() != 26) return std::nullopt;
  // 130 bits in three parts that each fit a word: digits 0-12 (63 bits, the first digit being
  // at most 7), digit 13 (split between the halves) and digits 14-25 (60 bits). A character
  // outside the alphabet decodes as -1, which the OR of all digits then shows.
  const auto digit = [&](std::size_t i) { return kDecode[static_cast<unsigned char>(text[i])]; };
  int seen = 0;
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < 13; ++i) {
    seen |= digit(i);
    top = (top << 5) | static_cast<std::uint64_t>(digit(i) & 31);
  }
  std::uint64_t low = 0;
  for (std::size_t i = 14; i < 26; ++i) {
    seen |= digit(i);
    low = (low << 5) | static_cast<std::uint64_t>(digit(i) & 31);
  }
  const int middle = digit(13);
  seen |= middle;
  if (seen < 0 || digit(0) > 7) return std::nullopt;
  const auto split = static_cast<std::uint64_t>(middle);
  return Ulid{(top << 1) | (split >> 4), low | ((split & 15) << 60)};
}

}  // namespace quenna
