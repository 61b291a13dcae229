#pragma once

// Find in the window: the shell opens the find bar, seeds it with the page's selection, runs
// the search the bar shows over the page and steps its matches, also while the bar is closed.
// The operations are `Shell`'s (app/shell.hpp, "find in the window"); the matching is the
// page's, the fields and the replacing the bar's.
//
// Runs on the UI thread, inside updates of the window's shell.

#include <string_view>

namespace quenna_app::shell::finding {

// The status message of a step with nothing in the needle.
inline constexpr std::string_view kNothingToFind = "nothing to find";

// Whether the find bar shows its replace row after an opening: for finding only an opening of
// a closed bar hides it and an open bar keeps it as it is (`shown`); otherwise it shows.
constexpr bool replace_row_after(bool find_only, bool was_closed, bool shown) {
  if (!find_only) return true;
  return was_closed ? false : shown;
}

}  // namespace quenna_app::shell::finding
