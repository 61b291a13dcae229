#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::reread_stack() {}

}  // namespace quenna_canvas::document
