#include "canvas/document/alternatives.hpp"

#include <utility>

#include "canvas/document.hpp"

namespace quenna_canvas::document {

void DocumentView::close_chooser() {
  if (std::exchange(chooser, std::nullopt).has_value()) refocus = true;
}

}  // namespace quenna_canvas::document
