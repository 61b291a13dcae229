#pragma once

// The outline pane for a page: a new outline (app/outline.hpp) with its own tree state and the
// document's problems, following the page. `Shell::outline_for` (app/shell.hpp) makes it.

#include <string>
#include <vector>

#include "core/document.hpp"

namespace quenna_app::shell::outline {

// The document's problems as the outline shows them, one line each:
// "Invalid configuration: alt {alt} references missing child {take}", "Orphan configuration:
// references non-existent alt {alt}", "Empty alternative: alt {alt} has no children". None for
// a sound document.
std::vector<std::string> problem_lines(const quenna::document::Document& document);

}  // namespace quenna_app::shell::outline
