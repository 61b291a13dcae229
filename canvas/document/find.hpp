#pragma once

// The view's state of an open find: the needle, its options, its matches on the page and the
// current match. The find bar sets the needle and steps through the matches with the view's
// `set_find_needle` and `step_find_match`; the rules for both live here.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "canvas/find.hpp"

namespace quenna_canvas::document::find {

// One match: character offsets into the flattened text of the active takes, end exclusive.
using Match = quenna_canvas::find::Match;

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

  // The find of a newly set needle: no matches counted yet, no current match.
  static Finding of(std::string needle, bool case_sensitive, bool whole_word);

  // Makes the next match current (`forward`; after the last comes the first, and with no
  // current match the first) or the previous one (before the first the last, with no current
  // match the last). False, changing nothing, when there are no matches.
  bool step(bool forward);

  // Recounts over `text` (the page's flat text) and takes as current the first match ending at
  // or after `caret`, else the last; none without matches.
  void recount(std::string_view text, std::size_t caret);

  // The match the replacement at `start` (`inserted` characters long) leaves current among the
  // fresh matches: the first starting at or after start + inserted, else the last ending at or
  // before `start`, else none.
  std::optional<std::size_t> after_replacing(std::size_t start, std::size_t inserted) const;
};

}  // namespace quenna_canvas::document::find
