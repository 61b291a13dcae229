#pragma once

// Typing, deletion and the input method's questions, as methods of `DocumentView` declared in
// canvas/document.hpp; this header holds the unit conversions they share with the clipboard.

#include <cstddef>

#include "canvas/spans.hpp"

namespace quenna_canvas::document {
class DocumentView;
}

namespace quenna_canvas::document::editing {

// The character holding UTF-16 unit `unit` of `text`: an exact start gives its index, else the
// last character starting below it (0 when none).
std::size_t char_of_utf16(const spans::Rendered& text, std::size_t unit);

// Whether the keyboard is on the page while the caret stands in a take the page hides: what
// is composed there goes into that take, out of sight.
bool composes_out_of_sight(const DocumentView& view);

}  // namespace quenna_canvas::document::editing
