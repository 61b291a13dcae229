#pragma once

// The outline pane for a page: what a new outline starts from (a copy of the document, its
// tree state, its focus and the document's problems) and what it listens to (the tree's
// opened and closed rows, and the page's changes and caret moves). `Shell::outline_for`
// (app/shell.hpp) makes it.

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
