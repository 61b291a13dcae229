/*
 * Joins blocks with separators ahead of each item but the first, so a single empty heading yields
 * an entirely empty text.
 */
#include "core/export/text.hpp"

namespace quenna::export_::text {

std::string write_text(std::span<const import::Block> blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += "\n\n";
    for (std::size_t j = 0; j < blocks[i].lines.size(); ++j) {
      if (j > 0) out += '\n';
      out += blocks[i].lines[j];
    }
  }
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace quenna::export_::text
