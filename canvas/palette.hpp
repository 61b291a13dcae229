#pragma once

// The colour set of one appearance (light or dark) and the ink ladder the page draws marks with.
// Plain values: copied freely, compared field by field.

#include <array>
#include <optional>

#include "ui/geometry.hpp"

namespace quenna_canvas::palette {

// True when both colours have identical bits in every component: 0 and -0 differ, and a NaN
// equals an identical NaN. A changed colour must always make the page lay out again.
bool same_color(const ui::Hsla& a, const ui::Hsla& b);

// The ink ladder: alpha levels 0..10 for drawing in the palette's ink.
struct Rungs {
  std::array<float, 11> levels{};

  // Rung `n` clamped to 0..1; `n` past the ladder's end reads as 0.
  float at(std::size_t n) const;
  friend bool operator==(const Rungs&, const Rungs&) = default;
};

// The colours of a surface raised above the page.
struct Lift {
  ui::Hsla fill;
  ui::Hsla edge;                   // one-pixel outline
  std::optional<ui::Hsla> shadow;  // soft shadow under the surface; absent when dark
  friend bool operator==(const Lift& a, const Lift& b);
};

struct Palette {
  float faint = 0;  // lightness of remote carets' colours
  bool dark = false;
  ui::Hsla paper;        // page background
  ui::Hsla ink;          // prose text and every mark drawn at a rung
  ui::Hsla accent;       // text inside takes, caret inside a take
  ui::Hsla misspelling;  // wavy underline under misspelled words
  ui::Hsla wash;         // behind every find match
  ui::Hsla deep_wash;    // behind the current find match
  Rungs rungs;
  Lift lift;

  // The dark palette when `dark`, else the light one.
  static Palette of(bool dark);
  // The light palette; equal to of(false).
  static Palette light();

  // `ink` with its alpha multiplied by rung `n` (clamped to 0..1).
  ui::Hsla ink_at(std::size_t n) const;

  friend bool operator==(const Palette& a, const Palette& b);
};

}  // namespace quenna_canvas::palette
