#pragma once

// The document face, its size and line height, and the colour set: what every page element
// takes its look from. A plain value; a new appearance or face is a new Typography.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/palette.hpp"
#include "core/node.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::typography {

struct Typography {
  float advance = 0.6f;  // width of one character as a fraction of `size` (monospaced face)
  std::string family = "DejaVu Sans Mono";
  std::vector<std::string_view> fallbacks = {"Menlo", "Liberation Mono"};  // static names
  float size = 18;         // prose font size, logical pixels
  float line_height = 28;  // prose line height, logical pixels
  palette::Palette palette = palette::Palette::light();

  // The document face at `weight` (400 normal, 700 bold): no features, the fallbacks in
  // order, upright.
  ui::Font font_at(float weight) const;

  friend bool operator==(const Typography& a, const Typography& b);
};

// The face one block is shaped and measured with.
struct BlockFace {
  ui::Font font;
  float size = 0;
  float line_height = 0;
  friend bool operator==(const BlockFace&, const BlockFace&) = default;
};

// The face of a block: a heading of `heading` level, or prose when absent. Headings are bold;
// levels 1-3 get their own sizes, deeper levels the prose size.
BlockFace block_face(const Typography& typography,
                     std::optional<quenna::node::HeadingLevel> heading);

}  // namespace quenna_canvas::typography
