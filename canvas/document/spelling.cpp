#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::right_click(float, float, ui::Window&, ui::Context<DocumentView>&) {}

void DocumentView::sweep_spellings(ui::Context<DocumentView>&) {}

void DocumentView::left_the_word_being_typed() {}

}  // namespace quenna_canvas::document
