#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context_bar/element.hpp"
#include "app/hints.hpp"
#include "app/tests/settings_fixture.hpp"
#include "canvas/document/keys.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace quenna_app::context_bar {
namespace {

using namespace std::chrono_literals;
namespace keys = quenna_canvas::document::keys;

Pieces in_take_pieces(float width) {
  return Pieces{pieces_at(Situation{Situation::InTake{2, 3}}, 0), width};
}
Pieces selection_pieces(bool can_fork) {
  return Pieces{pieces_at(Situation{Situation::Selection{can_fork}}, 0), 120};
}

TEST(ContextBarMemory, ArrivalDepartureAndReturns) {
  const ui::Instant t0 = ui::Instant{} + 10s;
  Memory memory{std::nullopt, t0, std::nullopt, 0};
  const std::optional<Pieces> some = in_take_pieces(200);
  const std::optional<Pieces> none;
  const auto enter = ui::kit::cubic_bezier(0.2f, 0, 0, 1);
  const auto leave = ui::kit::ease_in();

  struct Step {
    ui::Duration at;
    bool pieces;
    Phase phase;
    float value;
    std::uint64_t generation;
  };
  const Step steps[] = {
      {0ms, false, Phase::Gone, 0, 0},     // nothing shown, nothing asked
      {0ms, true, Phase::Entering, 0, 1},  // an arrival
      {40ms, true, Phase::Entering, enter(0.4f), 1},
      {100ms, true, Phase::Shown, 1, 1},
      {1000ms, false, Phase::Holding, 1, 1},  // asked to go
      {1199ms, false, Phase::Holding, 1, 1},
      {1250ms, false, Phase::Leaving, 1 - leave(0.5f), 1},
      {1299ms, true, Phase::Shown, 1, 1},  // back within D: no fade, same appearance
      {2000ms, false, Phase::Holding, 1, 1},
      {2300ms, false, Phase::Gone, 0, 1},     // gone at D
      {2400ms, true, Phase::Entering, 0, 2},  // a new appearance
      {2500ms, false, Phase::Holding, 1, 2},
      {2800ms, true, Phase::Entering, 0, 3},  // D after the ask: new even if never gone
  };
  for (const Step& s : steps) {
    Presence p = update(memory, s.pieces ? some : none, t0 + s.at, false);
    EXPECT_EQ(p.phase, s.phase) << s.at.count();
    EXPECT_NEAR(p.value, s.value, 1e-5) << s.at.count();
    EXPECT_EQ(p.generation, s.generation) << s.at.count();
    EXPECT_EQ(p.shown.has_value(), s.phase != Phase::Gone) << s.at.count();
  }
}

TEST(ContextBarMemory, ReducedMotionAndAMomentBeforeTheAppearance) {
  const ui::Instant t0 = ui::Instant{} + 10s;
  Memory memory{std::nullopt, t0, std::nullopt, 0};
  const std::optional<Pieces> some = in_take_pieces(200);
  EXPECT_EQ(update(memory, some, t0, true).phase, Phase::Shown);
  EXPECT_EQ(update(memory, std::nullopt, t0 + 1s, true).phase, Phase::Holding);
  EXPECT_EQ(update(memory, std::nullopt, t0 + 1199ms, true).phase, Phase::Holding);
  EXPECT_EQ(update(memory, std::nullopt, t0 + 1200ms, true).phase, Phase::Gone);
  EXPECT_EQ(linger(true), 200ms);
  EXPECT_EQ(linger(false), 300ms);

  // A clock read before the appearance began counts as its start.
  Memory early{std::nullopt, t0, std::nullopt, 0};
  update(early, some, t0, false);
  Presence p = update(early, some, t0 - 5ms, false);
  EXPECT_EQ(p.phase, Phase::Entering);
  EXPECT_FLOAT_EQ(p.value, 0);
}

// A page (a focusable div in the key context "Quenna" hearing Fork and CycleNext) with the
// bar of each frame over it, in a headless window.
class ContextBarElementTest : public testing::SettingsAppFixture {
 protected:
  ContextBarElementTest() {
    keys::register_actions(app->actions());
    app->bind_keys({ui::KeyBinding::make("cmd-k", keys::Fork(), "Quenna")});
    window = std::make_unique<ui::Window>(*app, platform,
                                          ui::WindowOptions{{0, 0, 800, 200}, "bar", true});
    headless = platform.last_window();
    window->record_element_ids(true);
    window->set_root([this](ui::Window&, ui::App&) {
      ContextBar bar;
      bar.pieces = pieces;
      bar.focus = page_focus;
      bar.on_hide = [this](ui::Window&, ui::App&) { ++hidden; };
      bar.shadow = ui::Hsla{0, 0, 0, 0.2f};
      bar.background = ui::Hsla::white();
      bar.edge = ui::Hsla{0, 0, 0, 0.1f};
      ui::Div page =
          ui::div()
              .size_full()
              .p(ui::Length::px(20))
              .on_mouse_down(ui::MouseButton::Left, [this](const ui::MouseDownEvent&, ui::Window&,
                                                           ui::App&) { ++page_presses; })
              .child(std::move(bar));
      if (page_drawn) {
        std::move(page)
            .track_focus(page_focus)
            .key_context("Quenna")
            .on_action<keys::Fork>([this](const keys::Fork&, ui::Window&, ui::App&) { ++forks; })
            .on_action<keys::CycleNext>(
                [this](const keys::CycleNext&, ui::Window&, ui::App&) { ++nexts; });
      }
      return ui::AnyElement(ui::kit::Root(std::move(page)));
    });
    draw();
  }
  ~ContextBarElementTest() override { ui::kit::forget_window(*window, *app); }

  void draw() {
    window->refresh();
    window->draw();
  }
  void at(ui::Duration later) {
    app->advance_clock(later);
    draw();
  }
  std::optional<ui::kit::Record> record(std::string_view id) {
    return ui::kit::find(*window, *app, id);
  }
  void click(std::string_view id) {
    auto found = record(id);
    ASSERT_TRUE(found.has_value()) << id;
    headless->simulate_click(
        {found->bounds.x + found->bounds.width / 2, found->bounds.y + found->bounds.height / 2});
    draw();
  }
  bool drawn(std::string_view id) {
    for (const std::string& drawn_id : window->element_ids()) {
      if (drawn_id == id) return true;
    }
    return false;
  }

  std::optional<Pieces> pieces;
  ui::FocusHandle page_focus = ui::FocusHandle::create();
  bool page_drawn = true;
  int hidden = 0;
  int forks = 0;
  int nexts = 0;
  int page_presses = 0;
  std::unique_ptr<ui::Window> window;
  ui::HeadlessWindow* headless = nullptr;
};

TEST_F(ContextBarElementTest, FramesAreAskedForExactlyWhileTheBarMovesAndItRisesIntoPlace) {
  EXPECT_FALSE(window->is_dirty());  // gone: no frames
  EXPECT_FALSE(drawn("context-bar"));
  pieces = in_take_pieces(300);
  draw();
  EXPECT_TRUE(window->is_dirty());  // entering
  const float entering_y = record("context-bar-hide")->bounds.y;
  at(100ms);
  EXPECT_FALSE(window->is_dirty());  // shown
  EXPECT_FLOAT_EQ(entering_y - record("context-bar-hide")->bounds.y, kRise);
  for (std::string_view id : {"context-bar", "context-bar-row", "context-bar-count",
                              "context-bar-hide-tip", "context-bar-add-take-tip"}) {
    EXPECT_TRUE(drawn(id)) << id;
  }

  pieces.reset();
  draw();
  EXPECT_TRUE(window->is_dirty());  // holding
  at(250ms);
  EXPECT_TRUE(window->is_dirty());  // leaving
  EXPECT_TRUE(drawn("context-bar"));
  at(50ms);
  EXPECT_FALSE(window->is_dirty());  // gone
  EXPECT_FALSE(drawn("context-bar"));
}

TEST_F(ContextBarElementTest, CommandsActOnThePageOnlyWhileLiveAndDrawn) {
  pieces = in_take_pieces(300);
  draw();
  click("context-bar-add-take");
  click("context-bar-next-take");
  EXPECT_EQ(forks, 1);
  EXPECT_EQ(nexts, 1);
  EXPECT_EQ(page_presses, 0);  // the presses never reached the page

  // Holding, then leaving: every button is inert.
  pieces.reset();
  draw();
  EXPECT_TRUE(record("context-bar-add-take")->disabled);
  EXPECT_TRUE(record("context-bar-hide")->disabled);
  click("context-bar-add-take");
  at(250ms);
  click("context-bar-add-take");
  EXPECT_EQ(forks, 1);

  // Back in place, but with the page not drawn: the command has nowhere to go.
  pieces = in_take_pieces(300);
  page_drawn = false;
  draw();
  draw();
  EXPECT_FALSE(record("context-bar-add-take")->disabled);
  click("context-bar-add-take");
  EXPECT_EQ(forks, 1);
  EXPECT_EQ(page_presses, 0);
}

TEST_F(ContextBarElementTest, TheBarsSurfaceShadowsFadeAndWidthSlide) {
  auto bar_quad = [&]() -> std::optional<ui::Quad> {
    for (const ui::Quad* q : window->scene().all<ui::Quad>()) {
      if (q->bounds.height == 32 && q->corner_radii == ui::Corners::all(4)) return *q;
    }
    return std::nullopt;
  };
  pieces = in_take_pieces(300);
  draw();
  at(100ms);
  ASSERT_TRUE(bar_quad().has_value());
  EXPECT_FLOAT_EQ(bar_quad()->bounds.width, 300);
  EXPECT_EQ(bar_quad()->background, ui::Hsla::white());
  std::vector<ui::Shadow> shadows;
  for (const ui::Shadow* sh : window->scene().all<ui::Shadow>()) shadows.push_back(*sh);
  ASSERT_EQ(shadows.size(), 2u);
  const ui::Bounds at_rest = bar_quad()->bounds;
  EXPECT_FLOAT_EQ(shadows[0].blur_radius, 6);  // the drop shadow, 2 px down
  EXPECT_FLOAT_EQ(shadows[0].bounds.y, at_rest.y + 2);
  EXPECT_FLOAT_EQ(shadows[1].blur_radius, 0);  // the edge: 1 px all round
  EXPECT_FLOAT_EQ(shadows[1].bounds.width, at_rest.width + 2);

  // New pieces of the same appearance: the width slides over 100 ms, 1 − (1 − t)³.
  pieces = in_take_pieces(200);
  draw();
  at(50ms);
  EXPECT_NEAR(bar_quad()->bounds.width, 300 - 100 * ui::kit::ease_out_cubic(0.5f), 0.01);
  at(50ms);
  EXPECT_FLOAT_EQ(bar_quad()->bounds.width, 200);

  // Leaving half way: the surface's alpha is the fade's value.
  pieces.reset();
  draw();
  at(250ms);
  EXPECT_NEAR(bar_quad()->background.a, 1 - ui::kit::ease_in()(0.5f), 1e-4);
}

TEST_F(ContextBarElementTest, HideAndMore) {
  pieces = Pieces{pieces_at(Situation{Situation::InTake{1, 2}}, 2), 280};
  draw();
  click("context-bar-hide");
  EXPECT_EQ(hidden, 1);
  click("context-bar-more");
  draw();
  auto menu = record("context-bar-more-items");
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->label, "Stack Takes \u00b7 Compare");
  EXPECT_EQ(record("context-bar-more")->accessible_name, "More");
}

TEST_F(ContextBarElementTest, TooltipsCarryThePagesKeysAndTheForkRefusal) {
  pieces = selection_pieces(true);
  draw();
  keys::Fork fork;
  const std::optional<ui::Keystroke> bound = hints::key_pressed(fork, page_focus, *window);
  ASSERT_TRUE(bound.has_value());
  const Piece::Command add{true, TakeCommand::AddTake};
  EXPECT_EQ(command_tip(add, true, page_focus, *window, *app), (Tip{"Add Take", bound}));
  EXPECT_EQ(command_tip(add, false, page_focus, *window, *app),
            (Tip{"A take can\u2019t cross the edge of another fork", std::nullopt}));
  const Piece::Command settle{false, TakeCommand::SettleTake};
  EXPECT_EQ(command_tip(settle, false, page_focus, *window, *app),
            (Tip{"Settle Take", std::nullopt}));
  // Enabled but unbound: the label alone.
  EXPECT_EQ(
      command_tip(Piece::Command{true, TakeCommand::Compare}, true, page_focus, *window, *app),
      (Tip{"Compare", std::nullopt}));
}

}  // namespace
}  // namespace quenna_app::context_bar
