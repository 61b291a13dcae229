/*
 * Picks the font, size and line height for prose and headings, all in one typography's family.
 */
#include "canvas/typography.hpp"

namespace quenna_canvas::typography {

ui::Font Typography::font_at(float weight) const {
  ui::Font font;
  font.family = family;
  font.fallbacks.assign(fallbacks.begin(), fallbacks.end());
  font.weight = weight;
  font.style = ui::FontStyle::Normal;
  return font;
}

bool operator==(const Typography& a, const Typography& b) {
  // The fields are listed by hand, so one added to Typography must be added here to count.
  return a.advance == b.advance && a.family == b.family && a.fallbacks == b.fallbacks &&
         a.size == b.size && a.line_height == b.line_height && a.palette == b.palette;
}

BlockFace block_face(const Typography& typography,
                     std::optional<quenna::node::HeadingLevel> heading) {
  if (!heading) return {typography.font_at(400), typography.size, typography.line_height};
  // Levels 1 to 3 have fixed sizes; deeper ones follow the prose, so by default level 4 is 18 over
  // 28, differing only in weight.
  switch (heading->get()) {
    case 1:
      return {typography.font_at(700), 30, 36};
    case 2:
      return {typography.font_at(700), 24, 32};
    case 3:
      return {typography.font_at(700), 20, 28};
    default:
      return {typography.font_at(700), typography.size, typography.line_height};
  }
}

}  // namespace quenna_canvas::typography
