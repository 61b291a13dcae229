#pragma once

// Readable test failures for blocks and import errors.

#include <ostream>

#include "core/import.hpp"

namespace quenna::import {

inline void PrintTo(const Block& block, std::ostream* out) {
  *out << (block.heading ? "h" + block.heading->to_string() : std::string("p")) << "[";
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    *out << (i > 0 ? ", " : "") << '"' << block.lines[i] << '"';
  }
  *out << "]";
}

inline void PrintTo(const ImportError& error, std::ostream* out) { *out << error.message(); }

}  // namespace quenna::import
