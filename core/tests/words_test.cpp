/*
 * Checks character classification and word navigation against fixed tables: the first test pins
 * the class of single characters, the second pins four boundary queries on the same text and
 * position. Each row of the second table feeds both cursor moves, which return one position, and
 * both lookups, which return a pair of start and end. The tests share no state, so a new case is
 * just another row.
 */
#include "core/words.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenna::words {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

TEST(Words, ClassifiesCharacters) {
  struct Case {
    char32_t c;
    CharClass cls;
  };
  // An apostrophe is Other here in both its straight and its curly form, so the unbroken "don't"
  // in the boundary table has to come from its neighbours, not from its class.
  const Case cases[] = {
      {U'a', CharClass::Word},       {U'7', CharClass::Word},       {U'_', CharClass::Word},
      {U'\u00e9', CharClass::Word},  {U'\u0416', CharClass::Word},  // Cyrillic
      {U'\u6f22', CharClass::Word},                                 // Han
      {U'\u0663', CharClass::Word},                                 // Arabic-Indic three (Nd)
      {U'\u2164', CharClass::Word},                                 // Roman numeral five (Nl)
      {U'\u00bd', CharClass::Word},                                 // one half (No)
      {U'-', CharClass::Other},      {U'\u2019', CharClass::Other}, {U'\'', CharClass::Other},
      {U'!', CharClass::Other},      {U'\u0001', CharClass::Other}, {U'\u00a0', CharClass::Space},
      {U'\u3000', CharClass::Space}, {U' ', CharClass::Space},      {U'\t', CharClass::Space},
      {U'\u0085', CharClass::Space}, {U'\u2028', CharClass::Space}, {U'\u202f', CharClass::Space},
  };
  for (const Case& c : cases) {
    // The cast prints a failing character as a number, which also works for those with no visible
    // glyph, such as U+0001.
    EXPECT_EQ(classify(c.c), c.cls) << static_cast<unsigned>(c.c);
  }
  // The numeric values are pinned too, so reordering the enumerators fails here even when every
  // character still gets the right class.
  EXPECT_EQ(static_cast<int>(CharClass::Word), 0);
  EXPECT_EQ(static_cast<int>(CharClass::Other), 1);
  EXPECT_EQ(static_cast<int>(CharClass::Space), 2);
}

TEST(Words, Boundaries) {
  struct Case {
    std::u32string text;
    std::size_t pos;
    std::size_t next_end;
    std::size_t previous_start;
    Range word;
    Range run;
  };
  // Positions lie between characters and ranges exclude their end. In "hello world", 5 is the gap
  // after the "o": both lookups pick the word on the left, {0, 5}, while the forward move skips
  // the space and ends at 11. At 6 they pick the word on the right.
  const Case cases[] = {
      {U"don't stop", 0, 5, 0, {0, 5}, {0, 5}},
      {U"don't stop", 10, 10, 6, {6, 10}, {6, 10}},
      {U"don\u2019t stop", 3, 5, 0, {0, 5}, {0, 5}},
      {U"end.", 4, 4, 0, {4, 4}, {3, 4}},
      {U"hello world", 5, 11, 0, {0, 5}, {0, 5}},
      {U"hello world", 6, 11, 0, {6, 11}, {6, 11}},
      {U"a  b", 2, 4, 0, {2, 2}, {1, 3}},
      {U"x!!!", 4, 4, 0, {4, 4}, {1, 4}},
      {U"x!!!", 99, 4, 0, {4, 4}, {1, 4}},  // clamped
      {U"'tis", 0, 4, 0, {0, 0}, {0, 1}},   // a leading apostrophe is not in the word
      {U"dogs'", 4, 5, 0, {0, 4}, {0, 4}},  // nor a trailing one
      {U"dogs'", 5, 5, 0, {5, 5}, {4, 5}},
      {U"a''b", 1, 4, 0, {0, 1}, {0, 1}},  // nor a doubled one
      {U"a''b", 2, 4, 0, {2, 2}, {1, 3}},
      {U"\u0416\u0443\u043a 42", 4, 6, 0, {4, 6}, {4, 6}},
      {U"", 0, 0, 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    // The span borrows the row's string, which outlives the four calls; the empty row gives a span
    // of length zero.
    const std::span<const char32_t> text(c.text.data(), c.text.size());
    EXPECT_EQ(end_of_next_word(text, c.pos), c.next_end) << c.pos;
    EXPECT_EQ(start_of_previous_word(text, c.pos), c.previous_start) << c.pos;
    EXPECT_EQ(word_at(text, c.pos), c.word) << c.pos;
    EXPECT_EQ(run_at(text, c.pos), c.run) << c.pos;
  }
}

}  // namespace
}  // namespace quenna::words
