#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::refind() {}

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
