#pragma once

// Headings on the page: the level of the heading at the caret, read from the marker run that
// opens its paragraph.

#include <cstdint>
#include <optional>
#include <span>

#include "core/cursor.hpp"

namespace quenna_canvas::document::headings {

// The level of the first section marker of `opening`, the run of markers that opens a
// paragraph; none when the run holds no section marker (a plain paragraph).
std::optional<std::uint8_t> heading_level(std::span<const quenna::cursor::RenderMarker> opening);

}  // namespace quenna_canvas::document::headings
