#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::refind() {}

}  // namespace quenna_canvas::document
