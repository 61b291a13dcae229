#pragma once

// Finding a needle in the page's flat text: every occurrence, under two options (case
// sensitive, whole word). Pure; used by the view's find and by the scripted run.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quenna_canvas::find {

// One match: character offsets into the searched text, end exclusive, start < end.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

// Every match of `needle` in `text` (both UTF-8), ascending and not overlapping: an accepted
// match resumes the search at its end, a rejected candidate one character on. Without
// `case_sensitive` two characters agree when their full lower-case mappings (locale-free) are
// identical, one character against one. With `whole_word` a match has no word character, and
// no apostrophe between word characters, on either side. An empty needle finds nothing.
std::vector<Match> matches(std::string_view text, std::string_view needle, bool case_sensitive,
                           bool whole_word);

}  // namespace quenna_canvas::find
