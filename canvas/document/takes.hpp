#pragma once

// What the take acts of the view share.

#include <string_view>

#include "core/cursor.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document::takes {

// Writes `prefix`, the error's text and a line feed to standard error.
void report_failure(std::string_view prefix, const quenna::session::SessionError& error);

// Whether a span of `map` of the caret's run holds its offset, both ends included.
bool shows_caret(const quenna::cursor::RenderMap& map, const quenna::cursor::Cursor& caret);

}  // namespace quenna_canvas::document::takes
