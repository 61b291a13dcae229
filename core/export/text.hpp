#pragma once

// The plain-text form of exported blocks.

#include <span>
#include <string>

#include "core/import.hpp"

namespace quenna::export_::text {

// Each block's lines joined by "\n", the blocks joined by "\n\n", and one "\n" at the end
// unless the text is empty. Headings are plain lines.
std::string write_text(std::span<const import::Block> blocks);

}  // namespace quenna::export_::text
