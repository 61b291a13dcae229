/*
 * Holds the light and dark colour sets as constants and works out the alpha a ladder rung gives
 * the ink. Palette::of builds a new value on each call, and two values are compared from the
 * palette down through its lift to single colours. Colours compare by bits, but `faint` and the
 * rungs compare as floats, so there 0 equals -0 and a NaN makes a palette unequal to itself.
 */
#include "canvas/palette.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace quenna_canvas::palette {

bool same_color(const ui::Hsla& a, const ui::Hsla& b) {
  auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  return bits(a.h) == bits(b.h) && bits(a.s) == bits(b.s) && bits(a.l) == bits(b.l) &&
         bits(a.a) == bits(b.a);
}

float Rungs::at(std::size_t n) const {
  if (n >= levels.size()) return 0;
  // NaN clamps to 0 so a broken rung draws nothing rather than a NaN alpha.
  const float level = levels[n];
  if (!(level > 0)) return 0;
  return std::min(level, 1.0f);
}

bool operator==(const Lift& a, const Lift& b) {
  if (!same_color(a.fill, b.fill) || !same_color(a.edge, b.edge)) return false;
  if (a.shadow.has_value() != b.shadow.has_value()) return false;
  // Both or neither are set by now, so testing a's shadow alone makes both dereferences valid.
  return !a.shadow || same_color(*a.shadow, *b.shadow);
}

bool operator==(const Palette& a, const Palette& b) {
  return a.faint == b.faint && a.dark == b.dark && same_color(a.paper, b.paper) &&
         same_color(a.ink, b.ink) && same_color(a.accent, b.accent) &&
         same_color(a.misspelling, b.misspelling) && same_color(a.wash, b.wash) &&
         same_color(a.deep_wash, b.deep_wash) && a.rungs == b.rungs && a.lift == b.lift;
}

Palette Palette::of(bool dark) {
  if (!dark) return light();
  return Palette{
      .faint = 0.65f,
      .dark = true,
      .paper = {0, 0, 0.14901961f, 1},
      .ink = {0.125f, 0.23529412f, 0.93333334f, 1},
      .accent = {0.73015875f, 0.8400001f, 0.754902f, 1},
      .misspelling = {0.031055897f, 0.8518519f, 0.62941176f, 1},
      .wash = {0.12820514f, 0.14942527f, 0.17058824f, 1},
      .deep_wash = {0.122549005f, 0.3207547f, 0.20784315f, 1},
      .rungs = {{0.7f, 0.5f, 0.45f, 0.25f, 0.2f, 0.11f, 0.11f, 0.05f, 0.08f, 0.1f, 0.08f}},
      .lift = {.fill = {0, 0, 0.20392157f, 1},
               .edge = {0.125f, 0.23529412f, 0.93333334f, 0.1f},
               .shadow = std::nullopt},
  };
}

// The lift's fill equals the paper here, so its edge and shadow alone set it apart. Both repeat
// the ink's hue, saturation and lightness, so a new ink has to be entered there too.
Palette Palette::light() {
  return Palette{
      .faint = 0.52f,
      .dark = false,
      .paper = {0, 0, 1, 1},
      .ink = {0, 0, 0.10980392f, 1},
      .accent = {0.7359736f, 0.41224492f, 0.48039216f, 1},
      .misspelling = {0.024590164f, 0.74693877f, 0.48039216f, 1},
      .wash = {0.14074074f, 0.8181816f, 0.89215684f, 1},
      .deep_wash = {0.14714715f, 0.716129f, 0.6960784f, 1},
      .rungs = {{0.75f, 0.6f, 0.55f, 0.35f, 0.3f, 0.15f, 0.15f, 0.06f, 0.11f, 0.13f, 0.08f}},
      .lift = {.fill = {0, 0, 1, 1},
               .edge = {0, 0, 0.10980392f, 0.1f},
               .shadow = ui::Hsla{0, 0, 0.10980392f, 0.08f}},
  };
}

// An ink alpha of 0.5 at light rung 1 (0.6) gives 0.3; a rung past 10 gives 0, which draws
// nothing.
ui::Hsla Palette::ink_at(std::size_t n) const {
  return ink.with_alpha(std::clamp(ink.a * rungs.at(n), 0.0f, 1.0f));
}

}  // namespace quenna_canvas::palette
