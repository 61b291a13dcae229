#pragma once

// The settings window's sample passage: a small built-in document in the ".quenna.json" form,
// with takes, nested takes and line breaks, laid out once per window so that the writer sees
// a typeface and the colours in force at once.

#include <memory>
#include <string_view>

#include "canvas/reading.hpp"

namespace quenna_app::settings::sample {

// The built-in document's text (4,178 bytes).
std::string_view text();

// The document read from `text` and laid out as prose; null when it cannot be read.
std::shared_ptr<const quenna_canvas::reading::Prose> prose();

}  // namespace quenna_app::settings::sample
