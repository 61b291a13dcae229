#include "canvas/document.hpp"

namespace quenna_canvas::document {

// Find arrives with its own acts; until then there is nothing to run again.
void DocumentView::refind() {}

}  // namespace quenna_canvas::document
