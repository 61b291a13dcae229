/*
 * Checks how a `Switch` is drawn, animated, themed and operated in a headless window. The test
 * owns the state: it changes `on` and draws again, while clicks only append the state asked for to
 * `wanted_states`. The tests then read the quads of the last scene, which are found by their size.
 * Transitions start at the draw that first sees a new value, so a test must draw after changing
 * `on` and before it moves the clock.
 */
#include "app/switch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "app/tests/settings_fixture.hpp"
#include "canvas/palette.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace quenna_app {
namespace {

using namespace std::chrono_literals;

// One switch "s" in a headless window, drawn from `on`; clicks record the wanted state.
class SwitchTest : public testing::SettingsAppFixture {
 protected:
  SwitchTest() {
    window = std::make_unique<ui::Window>(*app, platform,
                                          ui::WindowOptions{{0, 0, 200, 100}, "switch", true});
    headless = platform.last_window();
    // This closure reads `on` when a frame is built, so a test changes the switch by assigning the
    // member and drawing again.
    window->set_root([this](ui::Window&, ui::App&) {
      return ui::AnyElement(ui::kit::Root(
          ui::div()
              .p(ui::Length::px(20))
              .child(Switch("s").state(on).on_click([this](bool wanted, ui::Window&, ui::App&) {
                wanted_states.push_back(wanted);
              }))));
    });
    // Gives each test a settled first frame; without it there would be no quads to look up.
    draw();
  }
  // Runs while the window and the app both still exist: the body of this destructor comes before
  // the members and the base fixture are destroyed.
  ~SwitchTest() override { ui::kit::forget_window(*window, *app); }

  void draw() {
    // `on` is a plain member that the window cannot observe, so the refresh is what makes the next
    // draw pick up its new value.
    window->refresh();
    window->draw();
  }
  // `later` is a step from the present clock, not a time since the start: `at(60ms)` followed by
  // `at(200ms)` ends 260 ms on.
  void at(std::chrono::milliseconds later) {
    app->advance_clock(later);
    draw();
  }
  // The track and the knob of the last frame.
  const ui::Quad& track() const { return quad_of(Switch::kTrackWidth, Switch::kTrackHeight); }
  const ui::Quad& knob() const { return quad_of(Switch::kKnobSize, Switch::kKnobSize); }
  // Measured from the padded left edge, so the knob rests at 0 when off and at 12 when on.
  float knob_offset() const { return knob().bounds.x - track().bounds.x - Switch::kPadding; }
  // Takes the first quad of exactly this size. The reference points into the scene, so look it up
  // again after a draw. With no match the test fails, but an empty static quad lets the caller go
  // on.
  const ui::Quad& quad_of(float width, float height) const {
    for (const ui::Quad* q : window->scene().all<ui::Quad>()) {
      if (q->bounds.width == width && q->bounds.height == height) return *q;
    }
    ADD_FAILURE() << "no quad " << width << " × " << height;
    static ui::Quad none;
    return none;
  }

  bool on = true;
  std::vector<bool> wanted_states;
  std::unique_ptr<ui::Window> window;
  ui::HeadlessWindow* headless = nullptr;
};

TEST_F(SwitchTest, TheFirstFrameIsStillAndDrawsTheGeometry) {
  const auto light = quenna_canvas::palette::Palette::of(false);
  EXPECT_EQ(track().background, light.ink);
  EXPECT_EQ(track().corner_radii, ui::Corners::all(4));
  EXPECT_EQ(knob().background, ui::Hsla::white());
  EXPECT_EQ(knob().corner_radii, ui::Corners::all(2));
  EXPECT_FLOAT_EQ(knob_offset(), 12);
  EXPECT_FLOAT_EQ(knob().bounds.y - track().bounds.y, 2);
  // A clean window means the first frame started no transition, even though the switch appears
  // turned on.
  EXPECT_FALSE(window->is_dirty());
}

TEST_F(SwitchTest, TransitionsEaseToTheTargetAndRestartFromTheShownValue) {
  const auto light = quenna_canvas::palette::Palette::of(false);
  on = false;
  draw();
  EXPECT_FLOAT_EQ(knob_offset(), 12);  // a run starts where the knob stood
  at(60ms);
  // The knob runs for 160 ms, so 60 ms is 0.375 of the way along its curve; it moves from 12
  // towards 0.
  const float knob_cut = 12 * (1 - ui::kit::cubic_bezier(0.2f, 0, 0, 1)(60.0f / 160));
  EXPECT_NEAR(knob_offset(), knob_cut, 0.01);
  // The track's colour runs for 120 ms, so the same 60 ms is half of it. Its alpha falls from 1 to
  // 0.12: an eased value of 0.5 would give 1 - 0.88 × 0.5 = 0.56.
  const float track_eased = ui::kit::ease_out()(0.5f);
  EXPECT_NEAR(track().background.a, 1 + (0.12f - 1) * track_eased, 1e-4);
  EXPECT_TRUE(window->is_dirty());  // another frame is asked for while it runs

  // Turning it back on half way runs from the shown place, not from the end.
  on = true;
  draw();
  EXPECT_NEAR(knob_offset(), knob_cut, 0.01);
  // 200 ms is longer than both runs, so knob and track have reached their ends.
  at(200ms);
  EXPECT_FLOAT_EQ(knob_offset(), 12);
  EXPECT_EQ(track().background, light.ink);
  // The knob's colour never animated: white throughout in the light mode.
  EXPECT_EQ(knob().background, ui::Hsla::white());
}

TEST_F(SwitchTest, ReducedMotionJumpsAndTheDarkModeSwapsTheKnobAtOnce) {
  app->update_global<ui::kit::Theme>([](ui::kit::Theme& t, ui::App&) { t.reduced_motion = true; });
  on = false;
  draw();
  // The clock has not moved since the change, so the knob got here within a single draw.
  EXPECT_FLOAT_EQ(knob_offset(), 0);
  EXPECT_EQ(track().background, Switch::track_color(false, false));

  app->update_global<ui::kit::Theme>([](ui::kit::Theme& t, ui::App&) {
    t.reduced_motion = false;
    t.change_mode(ui::kit::ThemeMode::Dark);
  });
  draw();
  const auto dark = quenna_canvas::palette::Palette::of(true);
  EXPECT_EQ(knob().background, dark.ink);
  on = true;
  draw();
  // Checked before the clock moves, because the knob changes colour at once; the track below gets
  // its 200 ms first.
  EXPECT_EQ(knob().background, quenna_canvas::palette::Palette::of(false).ink);
  at(200ms);
  EXPECT_EQ(track().background, dark.ink);
}

TEST_F(SwitchTest, FocusFramesShowOnlyWhileFocusedAndSpaceToggles) {
  auto bordered = [&] {
    std::vector<ui::Quad> out;
    for (const ui::Quad* q : window->scene().all<ui::Quad>()) {
      // Copies the quads, so the list does not depend on the scene it was read from.
      if (q->border_widths.top > 0) out.push_back(*q);
    }
    return out;
  };
  EXPECT_TRUE(bordered().empty());
  headless->simulate_click({track().bounds.x + 4, track().bounds.y + 4});
  draw();
  EXPECT_EQ(wanted_states, std::vector<bool>{false});
  auto frames = bordered();
  ASSERT_EQ(frames.size(), 2u);
  const ui::Bounds t = track().bounds;
  // Both frames grow from the track: 4 px outwards on each side adds 8 to the width and height and
  // turns the corner radius of 4 into 8. The inner frame goes out by 1 px, which gives a radius of
  // 5.
  EXPECT_EQ(frames[0].bounds, (ui::Bounds{t.x - 4, t.y - 4, t.width + 8, t.height + 8}));
  EXPECT_EQ(frames[0].border_widths, ui::Edges::all(3));
  EXPECT_EQ(frames[0].corner_radii, ui::Corners::all(8));
  EXPECT_EQ(frames[1].bounds, (ui::Bounds{t.x - 1, t.y - 1, t.width + 2, t.height + 2}));
  EXPECT_EQ(frames[1].border_widths, ui::Edges::all(1));
  EXPECT_EQ(frames[1].corner_radii, ui::Corners::all(5));

  auto space = ui::Keystroke::parse("space");
  ASSERT_TRUE(space.has_value());
  headless->simulate_input(ui::KeyDownEvent{*space, false});
  // The second wanted state is false again because nothing applied the first: `on` is still true.
  EXPECT_EQ(wanted_states, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace quenna_app
