#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::restart_blink(ui::Context<DocumentView>&) { caret_visible = true; }

void DocumentView::place_reaching(std::size_t, bool, bool, bool, ui::Window&,
                                  ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
