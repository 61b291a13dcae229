#pragma once

// The blocks of one column: paragraphs and headings with their byte ranges in the column's
// flat text and the space above them.

#include <cstddef>
#include <cstdint>

#include "core/ulid.hpp"

namespace quenna_canvas::blocks {

// One block of a column's text. Byte offsets are UTF-8 offsets into the column's flat text.
struct Block {
  quenna::Ulid key;  // the same passage carries the same key in both columns
  std::size_t start = 0;
  std::size_t end = 0;
  float space_before = 0;  // 40 heading, 16 after a paragraph break, else 0
  bool heading = false;
  std::uint8_t level = 0;  // meaningful when `heading`
  friend bool operator==(const Block&, const Block&) = default;
};

}  // namespace quenna_canvas::blocks
