/*
 * Sorts characters into three classes and scans outwards from a caret position, one character at a
 * time, to find where words begin and end. The scans share inside_word, which looks at both
 * neighbours of an apostrophe, so the same character can count differently in different places.
 * Nothing is stored between calls, and ranges are half-open index pairs within the text.
 */
#include "core/words.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "zorl-common/utf.hpp"

namespace quenna::words {

CharClass classify(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (zorl_common::utf::is_white_space(c)) return CharClass::Space;
  if (c == U'_' || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return CharClass::Word;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return CharClass::Word;
    default:
      return CharClass::Other;
  }
}

bool inside_word(std::span<const char32_t> text, std::size_t i) {
  const std::size_t n = text.size();
  if (i >= n) return false;
  const char32_t c = text[i];
  if (classify(c) == CharClass::Word) return true;
  if (c != U'\'' && c != U'\u2019') return false;
  // The bounds are tested first, so i - 1 cannot wrap below zero and i + 1 stays in the text.
  return i > 0 && i + 1 < n && classify(text[i - 1]) == CharClass::Word &&
         classify(text[i + 1]) == CharClass::Word;
}

std::size_t end_of_next_word(std::span<const char32_t> text, std::size_t pos) {
  const std::size_t n = text.size();
  // In "a  bc" from 1, the first loop skips the gap to 3 and the second runs to 5.
  std::size_t i = std::min(pos, n);
  while (i < n && !inside_word(text, i)) ++i;
  while (i < n && inside_word(text, i)) ++i;
  return i;
}

std::size_t start_of_previous_word(std::span<const char32_t> text, std::size_t pos) {
  std::size_t j = std::min(pos, text.size());
  while (j > 0 && !inside_word(text, j - 1)) --j;
  while (j > 0 && inside_word(text, j - 1)) --j;
  return j;
}

std::pair<std::size_t, std::size_t> word_at(std::span<const char32_t> text, std::size_t pos) {
  const std::size_t n = text.size();
  const std::size_t i = std::min(pos, n);
  // With "ab cd" and pos 2, the space fails but the 'b' before it passes, giving {0, 2}.
  if (!(inside_word(text, i) || (i > 0 && inside_word(text, i - 1)))) return {i, i};
  std::size_t start = i;
  while (start > 0 && inside_word(text, start - 1)) --start;
  std::size_t end = i;
  while (end < n && inside_word(text, end)) ++end;
  return {start, end};
}

std::pair<std::size_t, std::size_t> run_at(std::span<const char32_t> text, std::size_t pos) {
  const std::size_t n = text.size();
  if (n == 0) return {0, 0};
  const auto word = word_at(text, pos);
  if (word.first != word.second) return word;
  // The empty text has already returned, so n - 1 cannot wrap. In "a''b" at 2, the run is {1, 3}.
  const std::size_t k = std::min(pos, n - 1);
  const CharClass c = classify(text[k]);
  std::size_t start = k;
  while (start > 0 && classify(text[start - 1]) == c && !inside_word(text, start - 1)) --start;
  std::size_t end = k + 1;
  while (end < n && classify(text[end]) == c && !inside_word(text, end)) ++end;
  return {start, end};
}

}  // namespace quenna::words
