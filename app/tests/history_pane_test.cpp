/*
 * Drives one history pane in a headless window and checks its state, its painted frame and the
 * events it emits. Each TEST_F gets a fresh HistoryPaneDesk, which fixes the clock, shows the pane
 * and collects its Moved, Command and BandCommand events in vectors. A test usually gives the pane
 * a small history, acts through real input or by calling the pane inside with(), and then reads
 * the pane back. Points, tracks and the drawn marker come from the last painted frame, so a frame
 * must follow a change before they are read. The plain TEST cases cover the height arithmetic and
 * the menu's words without a window.
 */
#include "app/history_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/history_map/actions.hpp"
#include "app/tests/history_map_fixture.hpp"
#include "core/clock.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"
#include "ui/tests/kit_fixture.hpp"
#include "ui/view.hpp"

namespace quenna_app::history_pane {
namespace {

namespace actions = history_map::actions;
using history_map::testing::map_id;
using history_map::testing::map_path;
using history_map::testing::map_step;
using history_map::testing::source_of;
using history_map::testing::utc;
using quenna::DateTime;
using quenna::checkpoint::Step;

// Noon on the day of pane_history, later than each of its steps. The desk fixes the clock to it,
// so what the pane draws relative to now does not depend on when the test runs.
const DateTime kPaneNow = utc(2026, 12, 12, 12);

// The checkpoint argument has two layers. Left out, the step has no checkpoint; holding an empty
// optional, it has a checkpoint without a name; holding text, the checkpoint has that name.
// Passing std::nullopt gives the first case, so the unnamed one must be written
// std::optional<std::string>{}.
Step pane_step(std::uint64_t id, std::optional<std::uint64_t> parent, std::uint64_t path,
               DateTime at, std::optional<std::optional<std::string>> checkpoint = std::nullopt) {
  Step out = map_step(id, parent, path, at.seconds);
  // map_step is given seconds alone, so the whole DateTime is put back here.
  out.at = at;
  if (checkpoint) out.checkpoint = quenna::checkpoint::Checkpoint{*checkpoint, false, {}};
  return out;
}

// The trunk "Main": 09:00 (checkpoint "Draft one"), 09:30, 10:00 (current); the path "Idea"
// forked from 09:00: 09:10 (unnamed checkpoint), 09:40 (checkpoint "Late").
Source pane_history() {
  std::vector<quenna::checkpoint::Path> paths{map_path(1), map_path(2, 1)};
  paths[0].name = "Main";
  paths[1].name = "Idea";
  Source source = source_of(
      paths,
      {pane_step(1, std::nullopt, 1, utc(2026, 12, 12, 9), "Draft one"),
       pane_step(2, 1, 1, utc(2026, 12, 12, 9, 30)), pane_step(3, 2, 1, utc(2026, 12, 12, 10)),
       pane_step(10, 1, 2, utc(2026, 12, 12, 9, 10), std::optional<std::string>{}),
       pane_step(11, 10, 2, utc(2026, 12, 12, 9, 40), "Late")},
      1);
  // Entry 2 is the third step listed for path 1, the one at 10:00, so this relies on the trunk's
  // steps being given in order above. Adding a trunk step before it would shift which step is
  // current.
  source.current = source.steps_by_path[map_id(1)][2];
  return source;
}

// A headless window showing one history pane, 700 × 400, under the kit's root; the band
// commands the pane emits are handed back to it, as the shell does.
struct HistoryPaneDesk : ui::kit::testing::KitFixture {
  ui::Entity<HistoryPane> pane = app->new_entity(HistoryPane::make());
  std::vector<Moved> moves;
  std::vector<Command> commands;
  std::vector<std::uint8_t> bands;
  // Members are destroyed in reverse order, so the subscriptions go before the vectors and the
  // pane that their callbacks use. Keep them last.
  ui::Subscription heard_moves;
  ui::Subscription heard_commands;
  ui::Subscription heard_bands;

  // The pane member already exists when this body runs. The clock is fixed and the keys are bound
  // before show() puts the pane on screen, so the first frame already has both.
  HistoryPaneDesk() {
    quenna::clock::set_fixed_clock({7, kPaneNow});
    // The window is larger than the 700 by 400 pane, so the pane's size comes from the div in
    // show() and not from the window's edge. Tests rely on that width, for instance for the middle
    // at 350.
    headless.simulate_resize({800, 500}, 1);
    // drawn() and the band tests look ids up in this record.
    window->record_element_ids(true);
    // The naming field needs the kit's own editing keys. The three bindings added after them are
    // limited to the "History" context, which the pane must have focus to receive.
    std::vector<ui::KeyBinding> keys = ui::kit::input_key_bindings();
    keys.push_back(ui::KeyBinding::make("left", actions::MarkerBack(), "History"));
    keys.push_back(ui::KeyBinding::make("alt-right", actions::MarkerCheckpointOn(), "History"));
    keys.push_back(ui::KeyBinding::make("escape", actions::StopNaming(), "History"));
    app->bind_keys(std::move(keys));
    heard_moves = app->subscribe<Moved>(pane, [this](const ui::Entity<HistoryPane>&, const Moved& m,
                                                     ui::App&) { moves.push_back(m); });
    heard_commands =
        app->subscribe<Command>(pane, [this](const ui::Entity<HistoryPane>&, const Command& c,
                                             ui::App&) { commands.push_back(c); });
    // The byte is noted before the pane handles it, so a click on a band button leaves both a
    // record in bands and its effect on the pane. Without the hand-back a click would be recorded
    // but change nothing.
    heard_bands = app->subscribe<BandCommand>(
        pane, [this](const ui::Entity<HistoryPane>& p, const BandCommand& b, ui::App& a) {
          bands.push_back(b.byte);
          p.update(a, [&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.handle(b, cx); });
        });
    show([this](ui::Window&, ui::App&) {
      return ui::AnyElement(
          ui::div().w(ui::Length::px(700)).h(ui::Length::px(400)).child(ui::view(pane)));
    });
  }
  // The fixed clock outlives the desk unless it is cleared, and later tests in the same process
  // would then read noon too.
  ~HistoryPaneDesk() override { quenna::clock::clear_fixed_clock(); }

  // Runs f on the pane and then forces a frame, so fields a test writes directly also reach the
  // painted state. Everything inside one f is seen by a single frame: nothing is painted between
  // its statements, which matters where a later step reads painted_cell.
  template <class F>
  void with(F&& f) {
    pane.update(*app, [&](HistoryPane& p, ui::Context<HistoryPane>& cx) { f(p, cx); });
    window->refresh();
    settle();
  }
  const HistoryPane& state() { return pane.read(*app); }
  // first marks the start of a new history: the pane then forgets its marker and whether the view
  // was moved. Without it a marker in the past survives the new source.
  void give(Source source, bool first = false) {
    with([&](HistoryPane& p, ui::Context<HistoryPane>& cx) {
      p.show(std::move(source), first, cx);
    });
  }
  void keyboard_to_pane() {
    with([&](HistoryPane& p, ui::Context<HistoryPane>& cx) {
      p.take_the_keyboard(false, *window, cx);
    });
  }
  // A painted place's point in the window.
  ui::Point point_of(std::size_t track, std::size_t place) {
    // Track and place index the last painted frame and are not checked, so a source must have been
    // given and painted first. Places hold x and tracks hold y relative to the painted bounds,
    // hence the two sums.
    const Painted& painted = *state().painted_cell;
    const auto& t = (*painted.tracks)[track];
    return {painted.bounds.x + t.places[place].x, painted.bounds.y + t.y};
  }
  bool drawn(const std::string& id) {
    const auto& ids = window->element_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // Picks the `n`th of the open menu's rows, separators counted, with the keyboard.
  void pick_in_the_menu(const ui::Action& action) {
    // The rows are built again from the menu's place, so actions are matched by name and not by
    // pointer. Separators carry no action but still count in i, as the overload taking a number
    // expects.
    const std::vector<Entry> rows = menu_entries(state().menu->at);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].action && rows[i].action->name() == action.name()) return pick_in_the_menu(i);
    }
    ADD_FAILURE() << "no row for " << action.name();
  }
  void pick_in_the_menu(std::size_t n) {
    const std::vector<Entry> rows = menu_entries(state().menu->at);
    // One press for each labelled row up to and including n, since the keyboard passes over
    // separators. With the rows Continue, separator, Add and n = 2, that is two presses: the first
    // lands on Continue, the second on Add. n must be less than the number of rows.
    for (std::size_t i = 0; i <= n; ++i) {
      if (rows[i].label) press("down");
    }
    press("enter");
  }
  // The naming box "history-name": the field's bounds with the box's even padding round them.
  std::optional<ui::Bounds> field_box() {
    auto input = rec("history-name-input");
    if (!input) return std::nullopt;
    // The box is 220 wide, so half of what the input leaves free is the padding on each side, and
    // the same amount is used above and below. An input 212 wide would give 4, and a box 8 taller
    // than the input.
    const float pad = (220 - input->bounds.width) / 2;
    return ui::Bounds{input->bounds.x - pad, input->bounds.y - pad, 220,
                      input->bounds.height + 2 * pad};
  }
  std::optional<PlaceIndex> painted_marker() {
    // This is the marker as drawn, which can exist while the pane's own marker is empty: it then
    // stands at the current place.
    const Painted& painted = *state().painted_cell;
    if (!painted.marker) return std::nullopt;
    return PlaceIndex{painted.marker->track, painted.marker->index};
  }
  // The index of the track of `path`.
  std::size_t track_of(std::uint64_t path) {
    // Tracks are in painted order, which need not follow the path numbers, so tests look their
    // index up here. An unknown path fails the test but still returns 0, letting the caller run
    // on.
    const auto& tracks = *state().painted_cell->tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].path == map_id(path)) return i;
    }
    ADD_FAILURE() << "no track for path " << path;
    return 0;
  }
};

TEST(HistoryPaneSizes, FitsEveryChainAndItsHeader) {
  // The heights fit 72 for each chain plus 163, or plus 199 when the flag is true, which adds 36.
  // No source counts as one chain: 72 + 163 = 235 and 72 + 199 = 271. Four chains give 288 + 163 =
  // 451, and 487 with the flag.
  EXPECT_EQ(HistoryPane::fits(nullptr, true), 271);
  EXPECT_EQ(HistoryPane::fits(nullptr, false), 235);
  std::vector<quenna::checkpoint::Path> paths{map_path(1), map_path(2, 1), map_path(3, 1),
                                              map_path(4, 1)};
  Source four = source_of(paths,
                          {map_step(1, std::nullopt, 1, 10), map_step(2, 1, 2, 20),
                           map_step(3, 1, 3, 30), map_step(4, 1, 4, 40)},
                          1);
  EXPECT_EQ(HistoryPane::fits(&four, false), 451);
  EXPECT_EQ(HistoryPane::fits(&four, true), 487);
}

TEST_F(HistoryPaneDesk, FitsTheSourceItHoldsInItsLayout) {
  EXPECT_EQ(state().fits(), 235);
  give(pane_history());
  // Two chains, so 144 + 84 + 39 + 40 = 307. In the time line the last term is 76 in place of 40,
  // giving 343: the same 36 that the flag adds in the static overload.
  EXPECT_EQ(state().fits(), 2 * 72 + 84 + 39 + 40);
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.set_layout(1, cx); });
  EXPECT_EQ(state().fits(), 2 * 72 + 84 + 39 + 76);
}

TEST_F(HistoryPaneDesk, StartsInTheOverviewFittingEveryView) {
  const HistoryPane& p = state();
  EXPECT_EQ(p.layout, 0);
  EXPECT_EQ(p.zoom, 1);
  EXPECT_EQ(p.levels[p.chosen], "Day");
  EXPECT_EQ(p.level(), Level::Day);
  EXPECT_EQ(p.scroll_at(), 0U);
  // There is one entry for each view: the overview at 0, then Hour, Day, Week, Month and Year at 1
  // to 5. A 2 asks for that view to be fitted; tests write 0 before setting a scroll by hand so
  // that no fit replaces it.
  EXPECT_EQ(p.placements, (std::vector<std::uint8_t>(6, 2)));
  EXPECT_FALSE(p.marker);
  EXPECT_FALSE(p.source);
  // Without a source the graph still paints, empty.
  EXPECT_TRUE(p.painted_cell->ready);
  EXPECT_FALSE(drawn("history-follow"));

  // Views: 1 + level in the time line.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.set_layout(1, cx); });
  // Day is level 1, so its view is 1 + 1 = 2. Year is level 4 and gives 5 below.
  EXPECT_EQ(state().scroll_at(), 2U);
  EXPECT_EQ(state().view, 2U);
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.choose_level(Level::Year, cx); });
  EXPECT_EQ(state().scroll_at(), 5U);
  EXPECT_EQ(state().levels[state().chosen], "Year");

  // From the overview a level chosen fits its own view, not the overview's; no third layout.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    // The layout goes back to the overview first, and the request for layout 2 is then ignored.
    // Clearing the placements before choosing Hour shows which view the choice marks: entry 1,
    // Hour's own, while the overview's entry 0 stays 0.
    h.set_layout(0, cx);
    h.set_layout(2, cx);
    h.placements.assign(6, 0);
    h.choose_level(Level::Hour, cx);
  });
  EXPECT_EQ(state().layout, 0);
  EXPECT_EQ(state().placements[0], 0);
  EXPECT_EQ(state().placements[1], 2);
}

TEST_F(HistoryPaneDesk, ZoomStepsAboutTheMiddleWithinItsRange) {
  give(pane_history());
  const float half = state().painted_cell->bounds.width / 2;
  ASSERT_EQ(half, 350);
  with([](HistoryPane& h, ui::Context<HistoryPane>&) {
    h.scrolls[0] = 100;
    h.placements[0] = 0;
  });
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.handle(BandCommand{3}, cx); });
  // The point under the middle of the pane must stay there. It lies at 350 + 100 = 450 in the
  // content, moves to 562.5 at 1.25 times the zoom, and so needs a scroll of 562.5 - 350 = 212.5.
  EXPECT_FLOAT_EQ(state().scrolls[0], 1.25F * (half + 100) - half);
  EXPECT_TRUE(state().moved);
  for (int i = 0; i < 3; ++i) {
    with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.handle(BandCommand{3}, cx); });
  }
  // Four steps of 1.25 from 1, a value a float holds exactly, so plain equality works.
  EXPECT_EQ(state().zoom, 2.44140625F);

  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    // One step out from 0.3 would give 0.24, which is held at the lower limit of 0.25. The zoom
    // still changed, so moved is set; the next step out starts at the limit and must leave zoom,
    // scroll and moved alone.
    h.zoom = 0.3F;
    h.moved = false;
    h.handle(BandCommand{4}, cx);
  });
  EXPECT_EQ(state().zoom, 0.25F);
  EXPECT_TRUE(state().moved);
  const float scroll = state().scrolls[0];
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.moved = false;
    h.handle(BandCommand{4}, cx);
  });
  EXPECT_EQ(state().zoom, 0.25F);
  EXPECT_FALSE(state().moved);
  EXPECT_EQ(state().scrolls[0], scroll);

  // The wheel and a pinch zoom about the pointer; Fit goes back to 1 and asks for a fit.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.zoom = 1;
    h.scrolls[0] = 0;
    h.zoom_overview(-100, 40, cx);
  });
  EXPECT_FLOAT_EQ(state().zoom, 1.5F);
  // With the scroll at 0 the pointer's place lies at 40 in the content and goes to 60, so the
  // scroll becomes 20 to keep it under the pointer.
  EXPECT_FLOAT_EQ(state().scrolls[0], 1.5F * 40 - 40);
  // The pinch starts from 1.5 and would pass the upper limit, so the zoom stops at 8.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.pinch_overview(9, 0, cx); });
  EXPECT_EQ(state().zoom, 8);
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.handle(BandCommand{2}, cx); });
  EXPECT_EQ(state().zoom, 1);
}

TEST_F(HistoryPaneDesk, WheelStepsTheLevel) {
  struct Case {
    const char* name;
    Level from;
    ui::ScrollWheelEvent wheel;
    float wheel_before;
    Level to;
    float wheel_after;
  };
  // Pixel deltas are gathered, and every 60 makes one level. From Week, 150 makes two steps,
  // through Day to Hour, and leaves 30. With 40 gathered before, 50 more make 90: one step and 30
  // left.
  auto pixels = [](float dy, ui::TouchPhase phase = ui::TouchPhase::Moved) {
    ui::ScrollWheelEvent e;
    e.delta = {0, dy};
    e.modifiers.platform = true;
    e.touch_phase = phase;
    return e;
  };
  // Deltas in lines are not gathered by amount: three lines still make one step, and whatever
  // pixels were waiting are dropped, as the case starting at 25 shows.
  auto lines = [](float dy) {
    ui::ScrollWheelEvent e;
    e.delta = {0, dy};
    e.in_lines = true;
    e.modifiers.platform = true;
    return e;
  };
  const Case cases[] = {
      {"+150 px from Week", Level::Week, pixels(150), 0, Level::Hour, 30},
      {"a touch start drops what was gathered", Level::Day, pixels(50, ui::TouchPhase::Started), 40,
       Level::Day, 50},
      {"gathered with what came before", Level::Day, pixels(50), 40, Level::Hour, 30},
      {"-60 px goes coarser", Level::Day, pixels(-60), 0, Level::Week, 0},
      {"a line is one step", Level::Month, lines(3), 25, Level::Week, 0},
      {"a line down is one step coarser", Level::Month, lines(-1), 0, Level::Year, 0},
      {"no finer than Hour", Level::Hour, lines(1), 0, Level::Hour, 0},
      {"no coarser than Year", Level::Year, pixels(-60), 0, Level::Year, 0},
  };
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.set_layout(1, cx); });
  for (const Case& c : cases) {
    with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
      h.choose_level(c.from, cx);
      // choose_level itself asks for a fit, so the placements are cleared after it. A 2 found
      // afterwards can then come from step_level alone, and at either end of the range, where the
      // level stays, the entry must still be 0.
      h.placements.assign(6, 0);
      h.wheel = c.wheel_before;
      h.step_level(c.wheel, cx);
    });
    EXPECT_EQ(state().level(), c.to) << c.name;
    EXPECT_EQ(state().wheel, c.wheel_after) << c.name;
    EXPECT_EQ(state().placements[state().scroll_at()], c.to == c.from ? 0 : 2) << c.name;
  }

  // Through the window: ⌘ and the wheel over the map.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.choose_level(Level::Week, cx); });
  // The same 150 px as in the first case, now sent as window input. The cases before left nothing
  // gathered, so the remainder is again 30.
  ui::ScrollWheelEvent over = pixels(150);
  over.position = {300, 200};
  headless.simulate_input(over);
  settle();
  EXPECT_EQ(state().level(), Level::Hour);
  EXPECT_EQ(state().wheel, 30);
  ASSERT_TRUE(rec("history-level"));
  EXPECT_EQ(rec("history-level")->value, "Hour");
}

TEST_F(HistoryPaneDesk, PansAndShiftsStayWithinTheTimeLine) {
  give(pane_history());
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.set_layout(1, cx); });
  const Painted painted = state().painted();
  // The furthest scroll: the content's width less the pane's, or 0 when the content is narrower.
  const float most = std::max(painted.content - painted.bounds.width, 0.0F);
  const std::size_t view = state().scroll_at();
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.moved = false;
    h.scrolls[view] = 50;
    // From 50, a shift of -80 would give -30 and is held at 0. The shift past the far end below is
    // held at most in the same way.
    h.shift_view(-80, cx);
  });
  EXPECT_EQ(state().scrolls[view], 0);
  EXPECT_TRUE(state().moved);
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.shift_view(most + 1000, cx); });
  EXPECT_EQ(state().scrolls[view], most);
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    // shift_by counts the other way from shift_view: a positive distance goes towards the start.
    // From the far end, taking off the whole content's width would pass 0, so the scroll stops
    // there.
    h.shift_by(painted.content, painted.content, painted.bounds.width, cx);
  });
  EXPECT_EQ(state().scrolls[view], 0);

  // A pan: the scroll follows the pointer back and forth.
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.scrolls[view] = most / 2;
    h.start_pan(200, cx);
    // The pointer went 10 px to the left, so the content goes with it and the scroll grows by 10.
    // Starting from the middle of the range keeps both limits out of the result.
    h.continue_pan(190, cx);
  });
  EXPECT_EQ(state().scrolls[view], most / 2 + 10);
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.end_pan(cx); });
  EXPECT_FALSE(state().dragging);

  // In the overview nothing clamps.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.set_layout(0, cx);
    h.placements[0] = 0;
    h.scrolls[0] = 0;
    h.shift_towards_start(cx);
  });
  // One shift is 80 px, and a negative scroll is allowed in the overview, unlike in the time line
  // above.
  EXPECT_EQ(state().scrolls[0], -80);
}

TEST_F(HistoryPaneDesk, MiddleAndSpaceDragsPan) {
  give(pane_history());
  const std::size_t view = state().scroll_at();
  const float before = state().scrolls[view];
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Middle, {400, 300}, {}, 1});
  settle();
  EXPECT_TRUE(state().dragging);
  headless.simulate_mouse_move({370, 300}, ui::MouseButton::Middle);
  settle();
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Middle, {370, 300}, {}, 1});
  settle();
  // The pointer moved 30 px left. The desk is in the overview, where scrolls are not clamped, so
  // the exact difference holds wherever the fit had put the view.
  EXPECT_FLOAT_EQ(state().scrolls[view], before + 30);
  EXPECT_TRUE(state().moved);
  EXPECT_FALSE(state().dragging);

  // Space held over the focused pane: a left drag pans instead of moving the marker.
  keyboard_to_pane();
  // The press leaves the key held, so hand mode lasts until the KeyUpEvent sent at the end of this
  // test. The pane needs the keyboard first, or the key would not reach it.
  press("space");
  EXPECT_TRUE(state().hand);
  const float start = state().scrolls[view];
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {400, 300}, {}, 1});
  settle();
  headless.simulate_mouse_move({420, 300}, ui::MouseButton::Left);
  settle();
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, {420, 300}, {}, 1});
  settle();
  EXPECT_FLOAT_EQ(state().scrolls[view], start - 20);
  headless.simulate_input(ui::KeyUpEvent{*ui::Keystroke::parse("space")});
  settle();
  EXPECT_FALSE(state().hand);
}

TEST_F(HistoryPaneDesk, ANewHistoryFollowsThePresentUnlessTheMarkerStandsInThePast) {
  give(pane_history(), true);
  ASSERT_TRUE(state().painted_cell->ready);
  const std::size_t main = track_of(1);
  const auto current = painted_marker();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->track, main);

  // On the current place: cleared, and the view fitted.
  with([&](HistoryPane& h, ui::Context<HistoryPane>&) {
    h.marker = current;
    h.placements.assign(6, 0);
    // A value no fit is expected to give, so that a changed scroll shows the view was placed
    // again.
    h.scrolls[0] = 777;
  });
  give(pane_history());
  EXPECT_FALSE(state().marker);
  EXPECT_FALSE(drawn("history-follow"));
  EXPECT_NE(state().scrolls[0], 777);

  // On an older place: kept, no fit, and "Return to now" shows.
  with([&](HistoryPane& h, ui::Context<HistoryPane>&) {
    h.marker = PlaceIndex{main, 0};
    h.placements.assign(6, 0);
  });
  give(pane_history());
  EXPECT_EQ(state().marker, (PlaceIndex{main, 0}));
  EXPECT_EQ(state().placements[0], 0);
  ASSERT_TRUE(drawn("history-follow"));
  ASSERT_TRUE(rec("history-follow"));
  EXPECT_EQ(rec("history-follow")->accessible_name, "Return to now");

  // "Return to now" puts the marker on the current place and centres on it, as Now does; it
  // says so with its own command, after which the shell gives the page the keyboard.
  click("history-follow");
  EXPECT_EQ(bands, (std::vector<std::uint8_t>{kReturnToNow}));
  EXPECT_EQ(state().marker, current);
  // Just the button told of a move. The markers written directly above and the one the pane
  // cleared by itself sent nothing.
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_TRUE(moves[0].present);
  EXPECT_FALSE(state().moved);
  EXPECT_FALSE(drawn("history-follow"));

  // A moved view shows it too; a first source forgets everything.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.shift_view(5, cx); });
  EXPECT_TRUE(drawn("history-follow"));
  with([&](HistoryPane& h, ui::Context<HistoryPane>&) { h.marker = PlaceIndex{main, 0}; });
  give(pane_history(), true);
  EXPECT_FALSE(state().marker);
  EXPECT_FALSE(state().moved);
  EXPECT_FALSE(drawn("history-follow"));
  // One for each give() in this test. A first source clears the marker and moved but does not
  // start this count again.
  EXPECT_EQ(state().sources, 4U);
}

TEST_F(HistoryPaneDesk, PutTheMarkerTellsOnceAndDropTellsNobody) {
  give(pane_history(), true);
  const std::size_t main = track_of(1);
  const auto current = painted_marker();
  ASSERT_TRUE(current);
  // With no marker, the painted marker's own place is no move.
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    // The painted marker already stands there, so the pane keeps following the present and its own
    // marker stays empty.
    h.put_the_marker(current->track, current->place, cx);
  });
  EXPECT_TRUE(moves.empty());
  EXPECT_FALSE(state().marker);

  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.put_the_marker(main, 0, cx); });
  // The second call names the place the marker already has, so the single event comes from the
  // first.
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.put_the_marker(main, 0, cx); });
  ASSERT_EQ(moves.size(), 1U);
  EXPECT_FALSE(moves[0].present);
  EXPECT_EQ(moves[0].version, (*state().painted_cell->tracks)[main].places[0].version);

  // A place that is not painted moves the marker but tells nothing.
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.put_the_marker(9, 9, cx); });
  // No painted place means no version to report, so the count of events stays as it was.
  EXPECT_EQ(moves.size(), 1U);

  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.drop_the_marker(cx); });
  EXPECT_FALSE(state().marker);
  EXPECT_EQ(state().markers_dropped, 1U);
  EXPECT_EQ(moves.size(), 1U);

  // A click on a place puts the marker there.
  const ui::Point start = point_of(main, 0);
  headless.simulate_click(start);
  settle();
  EXPECT_EQ(state().marker, (PlaceIndex{main, 0}));
  // The drop left the pane without a marker, so the drawn one was back at the current place and
  // this click on the oldest place counts as a real move.
  EXPECT_EQ(moves.size(), 2U);
}

TEST_F(HistoryPaneDesk, MarkerKeysWalkThePaintedTracks) {
  give(pane_history(), true);
  keyboard_to_pane();
  const std::size_t main = track_of(1);
  const std::size_t idea = track_of(2);
  // Across tracks the marker lands on the place nearest in x, as the map finds it.
  const auto below = history_map::model::a_track(*state().painted_cell->tracks, idea, 1, false);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->track, main);
  struct Step {
    const char* name;
    std::shared_ptr<const ui::Action> action;
    std::optional<PlaceIndex> from;  // none: the painted marker, the current place
    PlaceIndex to;
    bool tells;
  };
  using A = std::shared_ptr<const ui::Action>;
  // Checkpoints stand at place 0 of the trunk and at both places of the fork. The search for them
  // keeps to its own track: from the fork's first place there is none before, although the trunk
  // has an earlier one.
  const Step steps[] = {
      {"back from the present", A(new actions::MarkerBack), std::nullopt, {main, 1}, true},
      {"on at the end", A(new actions::MarkerOn), PlaceIndex{main, 2}, {main, 2}, false},
      {"on", A(new actions::MarkerOn), PlaceIndex{main, 0}, {main, 1}, true},
      {"back at the start", A(new actions::MarkerBack), PlaceIndex{main, 0}, {main, 0}, false},
      {"to the checkpoint before",
       A(new actions::MarkerCheckpointBack),
       PlaceIndex{main, 2},
       {main, 0},
       true},
      {"no checkpoint before",
       A(new actions::MarkerCheckpointBack),
       PlaceIndex{idea, 0},
       {idea, 0},
       false},
      {"to the next checkpoint",
       A(new actions::MarkerCheckpointOn),
       PlaceIndex{idea, 0},
       {idea, 1},
       true},
      {"from the last checkpoint",
       A(new actions::MarkerCheckpointOn),
       PlaceIndex{idea, 1},
       {idea, 1},
       false},
      {"up onto the fork", A(new actions::MarkerUp), PlaceIndex{main, 0}, {idea, 0}, true},
      {"down onto the trunk", A(new actions::MarkerDown), PlaceIndex{idea, 1}, *below, true},
      {"nothing above the top", A(new actions::MarkerUp), PlaceIndex{idea, 1}, {idea, 1}, false},
      // A marker kept from an older history, past its track's end, is drawn at the present.
      {"back from a place no longer there",
       A(new actions::MarkerBack),
       PlaceIndex{main, 99},
       {main, 1},
       true},
  };
  for (const Step& s : steps) {
    // Writing the field directly sends no event, so told is the count before the action alone.
    with([&](HistoryPane& h, ui::Context<HistoryPane>&) { h.marker = s.from; });
    const std::size_t told = moves.size();
    // The action counts as handled even when the marker has nowhere to go; only the marker and the
    // events tell the two outcomes apart.
    EXPECT_TRUE(window->dispatch_action(*s.action)) << s.name;
    settle();
    if (s.tells) {
      EXPECT_EQ(state().marker, s.to) << s.name;
      EXPECT_EQ(moves.size(), told + 1) << s.name;
    } else {
      EXPECT_EQ(state().marker, s.from) << s.name;
      EXPECT_EQ(moves.size(), told) << s.name;
    }
  }
  // The keys reach them in the "History" context.
  with([&](HistoryPane& h, ui::Context<HistoryPane>&) { h.marker = PlaceIndex{main, 2}; });
  press("left");
  EXPECT_EQ(state().marker, (PlaceIndex{main, 1}));
  press("alt-right");
  // No checkpoint follows place 1 on the trunk, so the marker stays.
  EXPECT_EQ(state().marker, (PlaceIndex{main, 1}));
}

// The band's ids, in drawing order, and the kit records' labels.
std::vector<std::string> band_ids(const std::vector<std::string>& ids) {
  const std::vector<std::string> wanted = {
      "history-pane",         "history-band",       "history-now",    "history-centre",
      "history-centre-glyph", "history-level",      "history-fit",    "history-zoom-out",
      "history-zoom-in",      "history-layout-box", "history-layout", "history-overview",
      "history-timeline",     "history-graph",      "history-map"};
  std::vector<std::string> out;
  // The order comes from ids and so from the drawing; wanted just selects, and its own order does
  // not matter. A repeated id is kept where it first appears, and ids outside the list, such as
  // "history-follow", are left out.
  for (const std::string& id : ids) {
    if (std::find(wanted.begin(), wanted.end(), id) != wanted.end() &&
        std::find(out.begin(), out.end(), id) == out.end()) {
      out.push_back(id);
    }
  }
  return out;
}

TEST_F(HistoryPaneDesk, TheBandOffersZoomInTheOverviewAndTheLevelsInTheTimeLine) {
  give(pane_history(), true);
  EXPECT_EQ(band_ids(window->element_ids()),
            (std::vector<std::string>{"history-pane", "history-band", "history-now",
                                      "history-centre", "history-centre-glyph", "history-fit",
                                      "history-zoom-out", "history-zoom-in", "history-layout-box",
                                      "history-layout", "history-overview", "history-timeline",
                                      "history-graph", "history-map"}));
  // A missing element gives an empty record, so its name compares unequal and the test goes on
  // instead of reading an empty optional.
  auto name = [&](const char* id) { return rec(id).value_or(ui::kit::Record{}).accessible_name; };
  EXPECT_EQ(name("history-now"), "Now");
  EXPECT_EQ(name("history-centre"), "Centre");
  EXPECT_EQ(rec("history-centre")->tooltip, "Centre");
  EXPECT_EQ(rec("history-centre")->bounds.width, 24);
  EXPECT_EQ(rec("history-centre")->bounds.height, 24);
  EXPECT_EQ(name("history-fit"), "Fit");
  EXPECT_EQ(name("history-zoom-out"), "\u2212");
  EXPECT_EQ(name("history-zoom-in"), "+");
  EXPECT_EQ(rec("history-now")->bounds.height, 24);
  ASSERT_TRUE(rec("history-overview"));
  EXPECT_TRUE(rec("history-overview")->selected);
  EXPECT_FALSE(rec("history-timeline")->selected);

  click("history-zoom-in");
  click("history-zoom-out");
  click("history-centre");
  // Zoom in sends 3, zoom out 4 and Centre 1, in the order clicked.
  EXPECT_EQ(bands, (std::vector<std::uint8_t>{3, 4, 1}));

  click("history-timeline");
  EXPECT_EQ(state().layout, 1);
  EXPECT_EQ(band_ids(window->element_ids()),
            (std::vector<std::string>{"history-pane", "history-band", "history-now",
                                      "history-centre", "history-centre-glyph", "history-level",
                                      "history-layout-box", "history-layout", "history-overview",
                                      "history-timeline", "history-graph", "history-map"}));
  ASSERT_TRUE(rec("history-level"));
  EXPECT_EQ(rec("history-level")->value, "Day");
  EXPECT_EQ(rec("history-level")->bounds.width, 80);
  EXPECT_TRUE(rec("history-timeline")->selected);
  // The pane's level select chooses the level.
  click("history-level");
  ASSERT_TRUE(rec("history-level"));
  // The open select starts at Day, so one press down reaches Week, level 2, whose view is 3.
  press("down");
  press("enter");
  EXPECT_EQ(state().level(), Level::Week);
  EXPECT_EQ(state().scroll_at(), 3U);
}

TEST(HistoryPaneMenu, WordsForEachKindOfPlace) {
  At named;  // the current place, a named checkpoint on a named path
  named.real = true;
  named.current = true;
  named.checkpoint = history_map::model::CheckpointMark{map_id(5), std::string("Draft")};
  named.path = map_id(2);
  named.path_name = "Idea";
  At plain;  // an unnamed trunk place without a checkpoint
  plain.trunk = true;
  plain.path_name = "Main";
  At placeholder;  // the placeholder of an empty current path
  placeholder.real = false;
  placeholder.current = true;
  placeholder.path = map_id(3);
  // Copied from named before the changes, so it keeps the checkpoint and the path but is no longer
  // current and has lost both names.
  At unnamed = named;
  unnamed.current = false;
  unnamed.checkpoint->name.reset();
  unnamed.path_name.reset();

  using W = std::vector<std::string>;
  // A place that has a checkpoint still offers to add one when it is current, which is why this
  // list has both rows. The copy that is not current offers just to name the one it has.
  EXPECT_EQ(menu_words(named), (W{"Continue from here", "Rename this checkpoint\u2026",
                                  "Add a checkpoint\u2026", "Rename this path\u2026"}));
  // The menu's words leave separators out: four words but five entries, the extra one being the
  // row without a label at index 1. The action indexes below count it.
  EXPECT_EQ(menu_entries(named).size(), 5U);
  EXPECT_FALSE(menu_entries(named)[1].label);
  // The trunk gets no row for its path, even though it has a name.
  EXPECT_EQ(menu_words(plain), (W{"Continue from here", "Add a checkpoint\u2026"}));
  // With real false there is nothing to continue from, so that row is missing, while adding a
  // checkpoint is still offered.
  EXPECT_EQ(menu_words(placeholder), (W{"Add a checkpoint\u2026", "Name this path\u2026"}));
  EXPECT_EQ(menu_words(unnamed),
            (W{"Continue from here", "Name this checkpoint\u2026", "Name this path\u2026"}));
  EXPECT_EQ(menu_entries(named)[0].action->name(), "quenna_app::ContinueFromHere");
  EXPECT_EQ(menu_entries(named)[2].action->name(), "quenna_app::NameThisCheckpoint");
  EXPECT_EQ(menu_entries(named)[3].action->name(), "quenna_app::AddACheckpoint");
  EXPECT_EQ(menu_entries(named)[4].action->name(), "quenna_app::NameThisPath");
}

// The menu's record in the last frame.
std::optional<ui::kit::Record> pane_menu_record(const ui::Window& window, ui::App& app) {
  for (const ui::kit::Record& r : ui::kit::records(window, app)) {
    // The id is matched by its beginning, so it may carry more after it. With no menu in the last
    // frame the result is empty, which lets a test check that the menu opened at all.
    if (r.kind == "menu" && r.id.starts_with("history-menu")) return r;
  }
  return std::nullopt;
}

TEST_F(HistoryPaneDesk, TheMenuAndTheFieldStandAboveTheTrunkAndBelowOthers) {
  give(pane_history(), true);
  const std::size_t main = track_of(1);
  const std::size_t idea = track_of(2);
  const ui::Point trunk = point_of(main, 1);
  headless.simulate_click(trunk, 1, ui::MouseButton::Right);
  settle();
  auto menu = pane_menu_record(*window, *app);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->label, "Continue from here \u00b7 \u2014 \u00b7 Add a checkpoint\u2026");
  EXPECT_TRUE(menu->focused);
  EXPECT_EQ(state().marker, (PlaceIndex{main, 1}));
  // The popup's box (4 px of padding round the menu) ends 14 px above the place.
  EXPECT_FLOAT_EQ(menu->bounds.y + menu->bounds.height + 4, trunk.y - 14);

  // "Add a checkpoint…" opens the field at the same place, above it.
  pick_in_the_menu(2);
  EXPECT_FALSE(state().menu);
  ASSERT_TRUE(state().naming);
  ASSERT_TRUE(rec("history-name-input"));
  EXPECT_TRUE(rec("history-name-input")->focused);
  const auto field = field_box();
  ASSERT_TRUE(field);
  EXPECT_FLOAT_EQ(field->width, 220);
  EXPECT_FLOAT_EQ(field->y + field->height, trunk.y - 14);
  EXPECT_FLOAT_EQ(field->x, trunk.x);

  // On the fork: below.
  const ui::Point fork = point_of(idea, 1);
  headless.simulate_click(fork, 1, ui::MouseButton::Right);
  settle();
  // Leaving an untouched field by a right click elsewhere sends no command, whereas Enter in a
  // blank field for a new checkpoint would add one without a name.
  EXPECT_FALSE(state().naming);  // dropped without naming anything
  EXPECT_TRUE(commands.empty());
  menu = pane_menu_record(*window, *app);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->label,
            "Continue from here \u00b7 \u2014 \u00b7 Rename this checkpoint\u2026 \u00b7 Rename "
            "this path\u2026");
  EXPECT_FLOAT_EQ(menu->bounds.y - 4, fork.y + 14);
  pick_in_the_menu(3);
  const auto below = field_box();
  ASSERT_TRUE(below);
  EXPECT_FLOAT_EQ(below->y, fork.y + 14);
  ASSERT_TRUE(rec("history-name-input"));
  EXPECT_EQ(rec("history-name-input")->value, "Idea");
  // It opens with the name selected whole: what is typed replaces it.
  type("Plot");
  ASSERT_TRUE(rec("history-name-input"));
  EXPECT_EQ(rec("history-name-input")->value, "Plot");
}

TEST_F(HistoryPaneDesk, NamesCommitTrimmedAndEscapeNamesNothing) {
  give(pane_history(), true);
  const std::size_t main = track_of(1);
  const std::size_t idea = track_of(2);
  struct Case {
    const char* name;
    PlaceIndex at;
    std::shared_ptr<const ui::Action> action;
    const char* typed;
    const char* key;                  // how the naming ends
    std::optional<std::string> said;  // what the command carries; "" for no command
    // The index in the command's variant: 1 names a checkpoint, 2 adds one, 3 names a path. With
    // -1 the naming must end silently, and said is not looked at. An empty said with another kind
    // means a command that carries no name.
    int kind;                         // the command's alternative, -1 none
  };
  using A = std::shared_ptr<const ui::Action>;
  const Case cases[] = {
      {"a checkpoint, trimmed",
       {main, 0},
       A(new actions::NameThisCheckpoint),
       " draft ",
       "enter",
       "draft",
       1},
      {"secondary Enter", {main, 0}, A(new actions::NameThisCheckpoint), "x", "ctrl-enter", "x", 1},
      {"blank removes a checkpoint's name",
       {main, 0},
       A(new actions::NameThisCheckpoint),
       "   ",
       "enter",
       std::nullopt,
       1},
      {"blank adds an unnamed checkpoint",
       {main, 1},
       A(new actions::AddACheckpoint),
       "  ",
       "enter",
       std::nullopt,
       2},
      {"a new checkpoint", {main, 1}, A(new actions::AddACheckpoint), " a b ", "enter", "a b", 2},
      {"a path", {idea, 0}, A(new actions::NameThisPath), " Plot ", "enter", "Plot", 3},
      {"blank names no path", {idea, 0}, A(new actions::NameThisPath), "  ", "enter", "", -1},
      {"escape", {main, 1}, A(new actions::AddACheckpoint), "kept?", "escape", "", -1},
  };
  for (const Case& c : cases) {
    // The desk records commands without applying them, so the history stays the same and each case
    // opens with the original names, whatever the one before committed.
    commands.clear();
    headless.simulate_click(point_of(c.at.track, c.at.place), 1, ui::MouseButton::Right);
    settle();
    ASSERT_TRUE(state().menu) << c.name;
    pick_in_the_menu(*c.action);
    ASSERT_TRUE(state().naming) << c.name;
    // Clear what the field was opened with.
    press("end");
    // Twelve is more than the nine characters of "Draft one", the longest name a field opens with
    // here. Extra presses find the field empty.
    for (int i = 0; i < 12; ++i) press("backspace");
    type(c.typed);
    press(c.key);
    EXPECT_FALSE(state().naming) << c.name;
    EXPECT_FALSE(drawn("history-name")) << c.name;
    if (c.kind < 0) {
      EXPECT_TRUE(commands.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(commands.size(), 1U) << c.name;
    const Command& got = commands[0];
    ASSERT_EQ(static_cast<int>(got.value.index()), c.kind) << c.name;
    if (const auto* named = std::get_if<Command::NameCheckpoint>(&got.value)) {
      EXPECT_EQ(named->name, c.said) << c.name;
      // Place 0 of the trunk is step 1. The cases that add a checkpoint use place 1, which is step
      // 2.
      EXPECT_EQ(named->step, map_id(1)) << c.name;
    } else if (const auto* added = std::get_if<Command::AddCheckpoint>(&got.value)) {
      EXPECT_EQ(added->name, c.said) << c.name;
      EXPECT_EQ(added->at.step, map_id(2)) << c.name;
    } else if (const auto* path = std::get_if<Command::NamePath>(&got.value)) {
      // A path's name is plain text, not an optional, so it is wrapped to compare with said. This
      // is why a blank name sends no command for a path, while a checkpoint can lose its name.
      EXPECT_EQ(std::optional<std::string>(path->name), c.said) << c.name;
      EXPECT_EQ(path->path, map_id(2)) << c.name;
    }
  }
}

TEST_F(HistoryPaneDesk, TheFieldCommitsWhenItLosesTheKeyboardAndOnlyOnce) {
  give(pane_history(), true);
  const std::size_t main = track_of(1);
  headless.simulate_click(point_of(main, 1), 1, ui::MouseButton::Right);
  settle();
  pick_in_the_menu(actions::AddACheckpoint{});
  type("a space");
  // Space reached the field, and hand mode is not drawn while naming.
  ASSERT_TRUE(rec("history-name-input"));
  EXPECT_EQ(rec("history-name-input")->value, "a space");
  // Taking the keyboard away from the field commits what was typed, just as Enter does. The naming
  // is over after that, so the explicit commit below finds nothing and sends no second command.
  keyboard_to_pane();
  ASSERT_EQ(commands.size(), 1U);
  const auto* added = std::get_if<Command::AddCheckpoint>(&commands[0].value);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->name, "a space");
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { h.commit_naming(cx); });
  EXPECT_EQ(commands.size(), 1U);

  // StopNaming leaves an open menu open.
  headless.simulate_click(point_of(main, 1), 1, ui::MouseButton::Right);
  settle();
  // The result tells whether a naming was stopped. Here just the menu is open, so it is false and
  // the menu stays.
  with([](HistoryPane& h, ui::Context<HistoryPane>& cx) { EXPECT_FALSE(h.stop_naming(cx)); });
  EXPECT_TRUE(state().menu);
  // "Continue from here" closes it and tells; without a menu a command does nothing.
  pick_in_the_menu(actions::ContinueFromHere{});
  EXPECT_FALSE(state().menu);
  ASSERT_EQ(commands.size(), 2U);
  const auto* go = std::get_if<Command::ContinueFrom>(&commands[1].value);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->at.step, map_id(2));
  // The menu holds the place a command applies to. It closed with the last pick, so running
  // Continue now has no place to act on and sends nothing.
  with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.run(MenuCommand::Continue, *window, cx);
  });
  EXPECT_EQ(commands.size(), 2U);
}

TEST_F(HistoryPaneDesk, WritesPicturesOfBothLayoutsLightAndDark) {
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  // Without the variable the pictures go next to the test's executable, found through /proc, so
  // that default needs Linux.
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  give(pane_history(), true);
  for (bool dark : {false, true}) {
    ui::kit::theme(*app).change_mode(dark ? ui::kit::ThemeMode::Dark : ui::kit::ThemeMode::Light);
    for (std::uint8_t layout : {std::uint8_t{0}, std::uint8_t{1}}) {
      // Looked up again in each round, because the tracks are those of the frame painted last and
      // the layout changes between rounds.
      const std::size_t idea = track_of(2);
      with([&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
        h.set_layout(layout, cx);
        // A marker on the fork and a hovered step on the trunk put both kinds of highlight into
        // the picture.
        h.marker = PlaceIndex{idea, 1};
        h.hovered = map_id(1);
      });
      const auto png =
          dir / (std::string("history-pane-") + (layout == 1 ? "timeline-" : "overview-") +
                 (dark ? "dark" : "light") + ".png");
      ASSERT_TRUE(
          headless.write_png(png, dark ? ui::Hsla{0, 0, 0.1F, 1} : ui::Hsla::white()).has_value());
      // The check asks just for a file of some size; no pixels are compared, so changes in
      // appearance have to be judged by looking at the four pictures.
      EXPECT_GT(std::filesystem::file_size(png), 1000U);
    }
  }
}

}  // namespace
}  // namespace quenna_app::history_pane
