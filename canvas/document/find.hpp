#pragma once

// The view's state of an open find.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quenna_canvas::document::find {

// One match: character offsets into the flattened text of the active takes, end exclusive.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

// The needle, its options and its matches on the page.
struct Finding {
  // What is searched for, exactly as typed.
  std::string needle;
  bool case_sensitive = false;
  bool whole_word = false;
  // Every match, ascending, not overlapping.
  std::vector<Match> matches;
  // The index in `matches` of the current match; none when there is none.
  std::optional<std::size_t> current;
};

}  // namespace quenna_canvas::document::find
