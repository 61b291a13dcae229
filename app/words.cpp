#include "app/words.hpp"

#include <fmt/format.h>

#include "zorl-common/utf.hpp"

namespace quenna_app::words {
namespace {

constexpr std::string_view kRule = "---\n\n";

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
    if (const std::size_t w = zorl_common::utf::white_space_at(text, i); w != 0) {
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
  return tally_of(count(document), selection);
}

std::optional<std::string> tally_of(std::uint64_t document_words,
                                    std::optional<std::string_view> selection) {
  const std::uint64_t n = document_words;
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
