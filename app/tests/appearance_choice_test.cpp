/*
 * Checks stepping through the appearance options, the frame drawn round an option and the small
 * preview picture. The first two tests compare plain calls with expected values. The preview is
 * painted into a 100 by 100 window and judged by the quads left in that window's scene.
 */
#include "app/settings/appearance_choice.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/tests/settings_fixture.hpp"
#include "canvas/palette.hpp"
#include "ui/window.hpp"

namespace quenna_app::settings::appearance_choice {
namespace {

using appearance::Preference;

// An unset choice steps just as System does. Neither direction wraps: next of Dark stays Dark,
// previous of System stays System.
TEST(AppearanceChoice, NextAndPreviousStopAtTheEnds) {
  struct Case {
    std::optional<Preference> from;
    Preference next_one;
    Preference previous_one;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, Preference::Light, Preference::System},
           {Preference::System, Preference::Light, Preference::System},
           {Preference::Light, Preference::Dark, Preference::System},
           {Preference::Dark, Preference::Dark, Preference::Light},
       }) {
    EXPECT_EQ(next(c.from), c.next_one);
    EXPECT_EQ(previous(c.from), c.previous_one);
  }
}

TEST(AppearanceChoice, FramesPreferFocusThenCurrent) {
  // Focus and text differ in colour, so the two frames of width 2 can be told apart.
  const Colors colors{{0, 0, 0.1f, 1}, {0, 0, 0.5f, 1}, {0.6f, 0.5f, 0.5f, 1}};
  EXPECT_EQ(frame(true, true, colors), (Frame{2, colors.focus}));
  EXPECT_EQ(frame(true, false, colors), (Frame{2, colors.focus}));
  EXPECT_EQ(frame(false, true, colors), (Frame{2, colors.text}));
  EXPECT_EQ(frame(false, false, colors), (Frame{1, colors.text.with_alpha(0.08f)}));
}

class AppearancePreviewTest : public quenna_app::testing::SettingsAppFixture {
 protected:
  std::vector<ui::Quad> bars_of(Preference option) {
    ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 100, 100}, "preview", true});
    window.set_root([option](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::Canvas(nullptr, [option](ui::Bounds, ui::Window& w, ui::App&) {
        preview({4, 6}, option, w);
      }));
    });
    window.draw();
    // Copies the quads out, since the scene belongs to the window and that ends with this call.
    // Only bars are 3 high here, which separates them from the preview's other quads.
    std::vector<ui::Quad> out;
    for (const ui::Quad* q : window.scene().all<ui::Quad>()) {
      if (q->bounds.height == 3) out.push_back(*q);
    }
    return out;
  }
};

TEST_F(AppearancePreviewTest, BarsStandWhereTheyShouldAndSystemCutsTheLightOnes) {
  const auto light = quenna_canvas::palette::Palette::of(false);
  const auto dark = quenna_canvas::palette::Palette::of(true);
  auto page = bars_of(Preference::Dark);
  ASSERT_EQ(page.size(), 4u);
  const std::vector<float> tops{10, 18, 26, 34}, widths{50, 46, 34, 42};
  for (std::size_t i = 0; i < 4; ++i) {
    // The preview's origin (4, 6) is part of each position: the first bar stands at y 6 + 10 = 16.
    EXPECT_EQ(page[i].bounds, (ui::Bounds{14, 6 + tops[i], widths[i], 3}));
  }
  EXPECT_EQ(page[0].background, dark.ink.with_alpha(0.5f));
  EXPECT_EQ(page[2].background, dark.accent);
  EXPECT_EQ(bars_of(Preference::Light)[1].background, light.ink.with_alpha(0.45f));

  auto system = bars_of(Preference::System);
  ASSERT_EQ(system.size(), 8u);  // the dark page's, then the light half's
  // The widths left by a slanted edge: each bar stands 8 lower and ends about 12.465 sooner, as in
  // 39.081 - 12.465 = 26.616.
  const std::vector<float> cut{39.081394f, 26.61628f, 14.151163f, 1.6860466f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(system[4 + i].bounds.width, cut[i], 1e-4) << i;
    EXPECT_EQ(system[4 + i].bounds.y, 6 + tops[i]);
  }
  EXPECT_EQ(system[6].background, light.accent);
}

}  // namespace
}  // namespace quenna_app::settings::appearance_choice
