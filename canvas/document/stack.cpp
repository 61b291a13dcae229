#include "canvas/document.hpp"

namespace quenna_canvas::document {

// Reading a stack arrives with the stack's acts.
void DocumentView::reread_stack() {}

}  // namespace quenna_canvas::document
