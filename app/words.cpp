#include "app/words.hpp"

#include <fmt/format.h>

namespace quenna_app::words {
namespace {

constexpr std::string_view kRule = "---\n\n";

// Byte length of the White_Space character starting at `i`, or 0. Matching bytes rather
// than decoding keeps malformed input harmless: it simply counts as word characters.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100U;
  };
  const unsigned c0 = b(0);
  if (c0 < 0x80U) return (c0 == ' ' || (c0 >= 0x09U && c0 <= 0x0DU)) ? 1 : 0;
  if (c0 == 0xC2U) return (b(1) == 0x85U || b(1) == 0xA0U) ? 2 : 0;  // U+0085, U+00A0
  if (c0 == 0xE1U) return (b(1) == 0x9AU && b(2) == 0x80U) ? 3 : 0;  // U+1680
  if (c0 == 0xE2U) {
    const unsigned c1 = b(1), c2 = b(2);
    if (c1 == 0x80U) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return ((c2 >= 0x80U && c2 <= 0x8AU) || c2 == 0xA8U || c2 == 0xA9U || c2 == 0xAFU) ? 3 : 0;
    }
    return (c1 == 0x81U && c2 == 0x9FU) ? 3 : 0;  // U+205F
  }
  if (c0 == 0xE3U) return (b(1) == 0x80U && b(2) == 0x80U) ? 3 : 0;  // U+3000
  return 0;
}

}  // namespace

std::uint64_t count(std::string_view text) {
  std::uint64_t n = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // The rule's dashes read as nothing; what follows is white space either way.
    if (text[i] == '-' && text.substr(i, kRule.size()) == kRule) {
      in_word = false;
      i += kRule.size();
      continue;
    }
    if (const std::size_t w = space_at(text, i); w != 0) {
      in_word = false;
      i += w;
      continue;
    }
    if (!in_word) ++n;
    in_word = true;
    ++i;
  }
  return n;
}

std::string thousands(std::uint64_t n) {
  const std::string digits = fmt::format("{}", n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::optional<std::string> tally(std::string_view document,
                                 std::optional<std::string_view> selection) {
  const std::uint64_t n = count(document);
  if (n == 0) return std::nullopt;
  const std::string_view unit = n == 1 ? "word" : "words";
  if (selection) {
    if (const std::uint64_t s = count(*selection); s != 0) {
      return fmt::format("{} of {} {}", thousands(s), thousands(n), unit);
    }
  }
  return fmt::format("{} {}", thousands(n), unit);
}

}  // namespace quenna_app::words
