#pragma once

// Word boundaries in a run of characters (Unicode scalar values), for word-wise caret moves
// and deletions, double-click selection, forking the word at the caret and whole-word find.
// Positions count characters; a position past the end is first clamped to the length.
//
// A position is inside a word when its character is of class Word, or when it is an
// apostrophe (U+0027 or U+2019) standing between two Word characters, so "don't" and
// "don’t" are one word each while a leading, trailing or doubled apostrophe is not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace quenna::words {

enum class CharClass : std::uint8_t {
  Word = 0,   // Alphabetic, a number (Nd, Nl, No), or '_'
  Other = 1,  // anything else that is not white space
  Space = 2,  // White_Space
};

// The class of one character; white space is tested first.
CharClass classify(char32_t c);

// Whether position `i` of `text` is inside a word (false at or past the end).
bool inside_word(std::span<const char32_t> text, std::size_t i);

// The position just past the next word (the length when the text ends first).
std::size_t end_of_next_word(std::span<const char32_t> text, std::size_t pos);

// The position where the previous word starts (0 when none does).
std::size_t start_of_previous_word(std::span<const char32_t> text, std::size_t pos);

// The word touching `pos` (a caret just after a word gets that word), or (pos, pos).
std::pair<std::size_t, std::size_t> word_at(std::span<const char32_t> text, std::size_t pos);

// The word at `pos`, or else the run of characters of the same class there (at or past the
// end, the last character's run). (0, 0) for an empty text.
std::pair<std::size_t, std::size_t> run_at(std::span<const char32_t> text, std::size_t pos);

}  // namespace quenna::words
