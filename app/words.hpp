#pragma once

// The status bar's word tally: a plain count of white-space separated runs over the
// document's rendered text, and of the selection when there is one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenna_app::words {

// Words in `text`: runs of characters other than Unicode White_Space, after each
// section-break rule ("---\n\n") has become "\n\n" so its dashes are not a word.
std::uint64_t count(std::string_view text);

// The words of `after`, which is `before` with its bytes [start, before_end) replaced by the
// bytes [start, after_end) of `after`, given `words`, the count of `before`: only the stretch
// around the change is counted again, from white space before it to white space after.
std::uint64_t recount(std::uint64_t words, std::string_view before, std::string_view after,
                      std::size_t start, std::size_t before_end, std::size_t after_end);

// Where `after` differs from `before`: bytes [start, before_end) of `before` became bytes
// [start, after_end) of `after`, the least such stretch, its ends on character boundaries.
struct Difference {
  std::size_t start = 0;
  std::size_t before_end = 0;
  std::size_t after_end = 0;
};
Difference difference(std::string_view before, std::string_view after);

// `n` in decimal with "," before every group of three digits from the right, whatever the
// locale: 1234 -> "1,234".
std::string thousands(std::uint64_t n);

// "1,204 words", or "3 of 1,204 words" when the selection holds a word (the unit follows
// the document); none when the document has no words.
std::optional<std::string> tally(std::string_view document,
                                 std::optional<std::string_view> selection = std::nullopt);
// `tally` of a document already counted: `document_words` words.
std::optional<std::string> tally_of(std::uint64_t document_words,
                                    std::optional<std::string_view> selection = std::nullopt);

}  // namespace quenna_app::words
