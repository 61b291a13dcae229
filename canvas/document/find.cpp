// Find and replace in the view: recounting the matches of the open find after every change,
// the find bar's needle and stepping, replacing one match or all, and leaving find.

#include "canvas/document/find.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ranges>
#include <utility>

#include "canvas/document.hpp"
#include "core/kind.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::document {

namespace find {

Finding Finding::of(std::string needle, bool case_sensitive, bool whole_word) {
  Finding finding;
  finding.needle = std::move(needle);
  finding.case_sensitive = case_sensitive;
  finding.whole_word = whole_word;
  return finding;
}

// Steps round the list in either direction; false means there was no match to step to. Without a
// usable choice, forward begins at the first match and backward at the last.
bool Finding::step(bool forward) {
  const std::size_t n = matches.size();
  if (n == 0) return false;
  if (!current || *current >= n) {
    current = forward ? 0 : n - 1;
  } else if (forward) {
    current = (*current + 1) % n;
  } else {
    // Adding `n` first keeps the unsigned index from going below zero: with 3 matches, stepping
    // back from 0 gives (0 + 3 - 1) % 3 = 2.
    current = (*current + n - 1) % n;
  }
  return true;
}

// Drops the old choice and takes the first match ending at or after the caret, so a match the
// caret has just passed still counts. With matches 2 to 5 and 9 to 12, caret 5 chooses the first
// and caret 6 the second; caret 20 falls back to the last.
void Finding::recount(std::string_view text, std::size_t caret) {
  matches = quenna_canvas::find::matches(text, needle, case_sensitive, whole_word);
  current.reset();
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].end >= caret) {
      current = i;
      return;
    }
  }
  if (!matches.empty()) current = matches.size() - 1;
}

// Expects matches recounted after the replacement. It prefers the first one starting at or beyond
// the inserted text, else the last one ending at or before `start`. Matches inside the new text
// are passed over, so replacing "a" with "aa" does not choose its own result. With `start` 4 and 2
// inserted, the search forward begins at 6.
std::optional<std::size_t> Finding::after_replacing(std::size_t start, std::size_t inserted) const {
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (matches[i].start >= start + inserted) return i;
  }
  for (std::size_t i = matches.size(); i > 0; --i) {
    if (matches[i - 1].end <= start) return i - 1;
  }
  return std::nullopt;
}

}  // namespace find

namespace {

void print_replace_failure(const quenna::session::SessionError& error) {
  fmt::print(stderr, "canvas: replace failed: {}\n", error.message());
}

}  // namespace

void DocumentView::refind() {
  if (!finding) return;
  finding->recount(rendered->text, session.cursor_offset());
}

// An absent needle closes the find: `refind` then does nothing and the reveal request is cleared.
// Otherwise the matches are counted at once, and a reveal is requested only if one was found.
void DocumentView::set_find_needle(std::optional<std::string> needle, bool case_sensitive,
                                   bool whole_word, ui::Context<DocumentView>& cx) {
  if (needle) {
    finding = find::Finding::of(std::move(*needle), case_sensitive, whole_word);
  } else {
    finding.reset();
  }
  refind();
  reveal_match.set(finding && finding->current.has_value());
  cx.notify();
}

void DocumentView::step_find_match(bool forward, ui::Context<DocumentView>& cx) {
  if (!finding || !finding->step(forward)) return;
  reveal_match.set(true);
  cx.notify();
}

void DocumentView::replace_current(std::string_view replacement, ui::Context<DocumentView>& cx) {
  if (!finding || !finding->current || *finding->current >= finding->matches.size()) return;
  // Held by value, because its offsets are still needed after the edit, when the list may have
  // been recounted.
  const find::Match match = finding->matches[*finding->current];
  // Counted in scalars, not bytes, since `after_replacing` adds it to a match offset.
  const std::size_t inserted = zorl_common::utf::scalar_count(replacement);
  marked_text.reset();
  // One "edit" step; inside a named step already running it is part of that one.
  const quenna::session::Result<void> done =
      session.as_one_named_step(quenna::kind::StepAction::Edit, [&](quenna::session::Session& s) {
        return s.replace_range(match.start, match.end, replacement);
      });
  if (!done) print_replace_failure(done.error());
  refresh(cx);
  cx.emit(Deed::Replaced);

  if (!finding) return;
  // Overrides a choice made from the caret with one made from the place of the replacement, so
  // that repeated replacing moves on through the text.
  const std::optional<std::size_t> choice = finding->after_replacing(match.start, inserted);
  if (choice == finding->current) return;
  finding->current = choice;
  reveal_match.set(choice.has_value());
  cx.notify();
}

void DocumentView::replace_all(std::string_view replacement, ui::Context<DocumentView>& cx) {
  if (!finding || finding->matches.empty()) return;
  // A copy, so the loop walks the matches as they stood before the first edit.
  const std::vector<find::Match> all = finding->matches;
  marked_text.reset();
  // Last to first, so that the offsets of the matches still to come stay valid; one undo takes
  // every replacement back.
  session.as_one_named_step(quenna::kind::StepAction::Edit, [&](quenna::session::Session& s) {
    for (const find::Match& match : std::views::reverse(all)) {
      const quenna::session::Result<void> done =
          s.replace_range(match.start, match.end, replacement);
      // A failed replacement is reported and the loop goes on with the earlier matches.
      if (!done) print_replace_failure(done.error());
    }
  });
  refresh(cx);
  cx.emit(Deed::Replaced);
}

// Closes the find and leaves the current match selected, where there is one. The caret goes to the
// match's start, its alternatives are recorded as those of the selection's start, and only then is
// the selection extended to the end; the other order would record the wrong end. If the caret
// cannot be put there, nothing is selected but the find still closes.
void DocumentView::leave_find(ui::Window& window, ui::Context<DocumentView>& cx) {
  if (finding && finding->current && *finding->current < finding->matches.size()) {
    const find::Match match = finding->matches[*finding->current];
    if (put_caret(match.start, /*after=*/true)) {
      selection_start_alternatives = alts_of_cursor();
      place_reaching(match.end, /*after=*/false, /*extend=*/true, /*free=*/false, window, cx);
    }
  }
  finding.reset();
  reveal_match.set(false);
  cx.notify();
}

}  // namespace quenna_canvas::document
