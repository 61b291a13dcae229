#include "app/words.hpp"

#include <fmt/format.h>

#include <algorithm>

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

namespace {

// White space of one byte: a break between words in every count, and in no rule's dashes.
bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::uint64_t recount(std::uint64_t words, std::string_view before, std::string_view after,
                      std::size_t start, std::size_t before_end, std::size_t after_end) {
  // Counting from a blank byte starts outside a word, as the whole count does there. The
  // stretch starts before any rule the change could make or unmake (its five bytes reach the
  // change), and ends past the blank run after the change, so that a rule whose dashes lie in
  // it ends in it too. Before and after the stretch the two texts are the same.
  std::size_t from = std::min(start, before.size());
  from = from > kRule.size() - 1 ? from - (kRule.size() - 1) : 0;
  while (from > 0 && !blank(before[from - 1])) --from;
  from = from > 0 ? from - 1 : 0;
  std::size_t to = std::min(before_end, before.size());
  while (to < before.size() && !blank(before[to])) ++to;
  while (to < before.size() && blank(before[to])) ++to;
  const std::size_t moved_to = to - before_end + after_end;
  if (moved_to > after.size() || before.size() - to != after.size() - moved_to) {
    return count(after);
  }
  const std::uint64_t gone = count(before.substr(from, to - from));
  const std::uint64_t come = count(after.substr(from, moved_to - from));
  return words - std::min(words, gone) + come;
}

Difference difference(std::string_view before, std::string_view after) {
  const auto continues = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t start = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + static_cast<long>(shorter), after.begin())
          .first -
      before.begin());
  while (start > 0 && start < before.size() && continues(before[start])) --start;
  // The common tail, not reaching back into the common head.
  std::size_t tail = 0;
  const std::size_t most = shorter - start;
  while (tail < most && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  while (tail > 0 && continues(before[before.size() - tail])) --tail;
  return Difference{start, before.size() - tail, after.size() - tail};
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
