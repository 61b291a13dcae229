#include "canvas/document.hpp"

namespace quenna_canvas::document {

// The blink loop arrives with caret movement; until then the caret simply shows.
void DocumentView::restart_blink(ui::Context<DocumentView>&) { caret_visible = true; }

// Placement arrives with caret movement.
void DocumentView::place_reaching(std::size_t, bool, bool, bool, ui::Window&,
                                  ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
