#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::restart_blink(ui::Context<DocumentView>&) { caret_visible = true; }

void DocumentView::place_reaching(std::size_t, bool, bool, bool, ui::Window&,
                                  ui::Context<DocumentView>&) {}

void DocumentView::click(float, float, ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::drag_to(float, float, ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::extend_to(float, float, ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::select_word(ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::select_paragraph(ui::Window&, ui::Context<DocumentView>&) {}

}  // namespace quenna_canvas::document
