/*
 * Checks the colours, opacity rungs and fonts that the page is drawn with, and above all what
 * counts as equal. Colours compare by their bits, while rungs and plain numbers compare as
 * ordinary floats. Typography contains a Palette, so a difference in the palette also makes two
 * typographies differ.
 */
#include "canvas/typography.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using quenna::node::HeadingLevel;
using quenna_canvas::palette::Palette;
using quenna_canvas::palette::same_color;
using quenna_canvas::typography::block_face;
using quenna_canvas::typography::Typography;

TEST(Palette, ColoursMatchTheirEightBitLightness) {
  // The lightness values are whole 255ths; the float literals must round to exactly those.
  const Palette light = Palette::light();
  const Palette dark = Palette::of(true);
  // Comparing bits demands the very same float, with no tolerance for a literal that is off in its
  // last place.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(light.ink.l), std::bit_cast<std::uint32_t>(28.0f / 255));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dark.paper.l), std::bit_cast<std::uint32_t>(38.0f / 255));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dark.lift.fill.l),
            std::bit_cast<std::uint32_t>(52.0f / 255));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(dark.ink.l), std::bit_cast<std::uint32_t>(238.0f / 255));
}

TEST(Palette, AppearancesAndTheirDifferences) {
  EXPECT_EQ(Palette::light(), Palette::of(false));
  const Palette dark = Palette::of(true);
  EXPECT_NE(dark, Palette::light());
  EXPECT_TRUE(dark.dark);
  // The dark palette lifts surfaces without a shadow, so the field is empty there. The light one
  // is asserted to have a shadow before it is dereferenced.
  EXPECT_FALSE(dark.lift.shadow.has_value());
  ASSERT_TRUE(Palette::light().lift.shadow.has_value());
  EXPECT_TRUE(same_color(*Palette::light().lift.shadow, {0, 0, 28.0f / 255, 0.08f}));

  // Differing first at faint: with faint made equal, they still differ (by the dark flag on).
  Palette dark_with_light_faint = dark;
  dark_with_light_faint.faint = Palette::light().faint;
  EXPECT_NE(dark_with_light_faint, Palette::light());

  // Eleven opacity levels by index, compared exactly. Some neighbours are equal on purpose, such
  // as 5 and 6, so the values need not fall strictly.
  const float light_rungs[] = {0.75f, 0.6f,  0.55f, 0.35f, 0.3f, 0.15f,
                               0.15f, 0.06f, 0.11f, 0.13f, 0.08f};
  const float dark_rungs[] = {0.7f,  0.5f,  0.45f, 0.25f, 0.2f, 0.11f,
                              0.11f, 0.05f, 0.08f, 0.1f,  0.08f};
  for (std::size_t n = 0; n < 11; ++n) {
    EXPECT_EQ(Palette::light().rungs.levels[n], light_rungs[n]) << n;
    EXPECT_EQ(dark.rungs.levels[n], dark_rungs[n]) << n;
  }
}

TEST(Palette, ColoursCompareByBitsAndShadowPresence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    ui::Hsla a, b;
    bool equal;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {0, 0, 0, 1}, true},
      {{0, 0, 0, 1}, {-0.0f, 0, 0, 1}, false},  // 0 and -0 differ
      {{nan, 0, 0, 1}, {nan, 0, 0, 1}, true},   // an identical NaN is equal
      {{nan, 0, 0, 1}, {-nan, 0, 0, 1}, false},
  };
  // Each pair is checked directly and again as the accent of two otherwise equal palettes, which
  // shows that palette equality uses the same bitwise rule.
  for (const Case& c : cases) {
    EXPECT_EQ(same_color(c.a, c.b), c.equal);
    Palette x = Palette::light();
    Palette y = Palette::light();
    x.accent = c.a;
    y.accent = c.b;
    EXPECT_EQ(x == y, c.equal);
  }

  // A missing shadow differs from a present one, and two missing shadows are equal.
  Palette no_shadow = Palette::light();
  no_shadow.lift.shadow.reset();
  EXPECT_NE(no_shadow, Palette::light());
  Palette also_none = no_shadow;
  EXPECT_EQ(no_shadow, also_none);

  // Rungs and faint use ordinary float equality: 0 equals -0 there.
  Palette zero = Palette::light();
  Palette minus_zero = Palette::light();
  zero.rungs.levels[3] = 0.0f;
  minus_zero.rungs.levels[3] = -0.0f;
  EXPECT_EQ(zero, minus_zero);
}

// ink_at multiplies the ink's own alpha by the rung, after limiting the rung to the range 0 to 1,
// and keeps the ink's lightness.
TEST(Palette, InkAtClampsTheRung) {
  Palette p = Palette::light();
  p.ink.a = 0.5f;
  p.rungs.levels[0] = 2.0f;
  p.rungs.levels[1] = -1.0f;
  p.rungs.levels[2] = std::numeric_limits<float>::quiet_NaN();
  // Rung 2.0 is limited to 1, giving 0.5 * 1 = 0.5. Rungs -1 and NaN both count as 0. Rung 6 keeps
  // its default 0.15 and gives 0.075.
  EXPECT_EQ(p.ink_at(0).a, 0.5f);
  EXPECT_EQ(p.ink_at(1).a, 0.0f);
  EXPECT_EQ(p.ink_at(2).a, 0.0f);
  EXPECT_EQ(p.ink_at(6).a, 0.5f * 0.15f);
  EXPECT_EQ(p.ink_at(6).l, p.ink.l);
}

// Fixes the default values and checks that font_at passes on the family and fallbacks, taking only
// the weight from its argument.
TEST(Typography, DefaultsAndFont) {
  const Typography t;
  EXPECT_EQ(t.advance, 0.6f);
  EXPECT_EQ(t.family, "DejaVu Sans Mono");
  ASSERT_EQ(t.fallbacks.size(), 2u);
  EXPECT_EQ(t.fallbacks[0], "Menlo");
  EXPECT_EQ(t.fallbacks[1], "Liberation Mono");
  EXPECT_EQ(t.size, 18);
  EXPECT_EQ(t.line_height, 28);
  EXPECT_EQ(t.palette, Palette::light());

  const ui::Font bold = t.font_at(700);
  EXPECT_EQ(bold.family, "DejaVu Sans Mono");
  EXPECT_EQ(bold.fallbacks, (std::vector<std::string>{"Menlo", "Liberation Mono"}));
  EXPECT_TRUE(bold.features.empty());
  EXPECT_EQ(bold.weight, 700);
  EXPECT_EQ(bold.style, ui::FontStyle::Normal);

  // An empty fallback list stays empty in the font; the default names are not put back.
  Typography bare;
  bare.fallbacks.clear();
  EXPECT_TRUE(bare.font_at(400).fallbacks.empty());
}

TEST(Typography, EqualityFollowsEveryField) {
  EXPECT_EQ(Typography{}, Typography{});
  Typography dark;
  dark.palette = Palette::of(true);
  EXPECT_NE(dark, Typography{});  // switching appearance lays the page out again
  Typography other_fallbacks;
  other_fallbacks.fallbacks = {"Menlo"};
  EXPECT_NE(other_fallbacks, Typography{});
  Typography other_family;
  other_family.family = "Other";
  EXPECT_NE(other_family, Typography{});
  Typography minus_zero;
  Typography zero;
  // Zero and minus zero are equal here, unlike in a colour, because advance compares as an
  // ordinary float.
  minus_zero.advance = -0.0f;
  zero.advance = 0.0f;
  EXPECT_EQ(minus_zero, zero);
}

TEST(Typography, BlockFaces) {
  Typography t;
  // These differ from the defaults of 18 and 28, so the faces below that use 17 and 25 must have
  // read them from t.
  t.size = 17;
  t.line_height = 25;
  struct Case {
    std::optional<HeadingLevel> heading;
    float weight, size, line_height;
  };
  // Body text has weight 400 and headings 700. Levels 1 to 3 have larger sizes and line heights,
  // while levels 4 to 6 keep the body's 17 and 25 and stand out by weight alone.
  const Case cases[] = {
      {std::nullopt, 400, 17, 25},    {HeadingLevel(1), 700, 30, 36},
      {HeadingLevel(2), 700, 24, 32}, {HeadingLevel(3), 700, 20, 28},
      {HeadingLevel(4), 700, 17, 25}, {HeadingLevel(5), 700, 17, 25},
      {HeadingLevel(6), 700, 17, 25},
  };
  for (const Case& c : cases) {
    const auto face = block_face(t, c.heading);
    EXPECT_EQ(face.font, t.font_at(c.weight));
    EXPECT_EQ(face.size, c.size);
    EXPECT_EQ(face.line_height, c.line_height);
  }
}

}  // namespace
