#pragma once

// What the take acts of the view share.

#include <string_view>

#include "core/session.hpp"

namespace quenna_canvas::document::takes {

// Writes `prefix`, the error's text and a line feed to standard error.
void report_failure(std::string_view prefix, const quenna::session::SessionError& error);

}  // namespace quenna_canvas::document::takes
