/*
 * Drives the history pane with simulated clicks, keys and drags in a headless window, then checks
 * its marker, menu, scroll position and who holds the keyboard. Tests start from with_history,
 * which records a short history, shows the pane and paints it once. Positions to click are read
 * from what the pane last painted, so the input helpers settle the window after acting, and tests
 * that send raw mouse events must do so themselves.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/history_pane.hpp"
#include "app/menus.hpp"
#include "app/shell.hpp"
#include "app/tests/shell_fixture.hpp"
#include "core/render.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::shell {
namespace {

using history_pane::HistoryPane;
using history_pane::PlaceIndex;
using quenna::session::Session;

class ShellHistoryPaneTest : public quenna_app::testing::ShellFixture {
 protected:
  // The application's key tables, as start-up binds them.
  ShellHistoryPaneTest() {
    // The key strings sent by the tests act only through these bindings; the second set serves the
    // text field in which a checkpoint is named.
    app->bind_keys(menus::key_tables());
    app->bind_keys(ui::kit::input_key_bindings());
  }
  // A new document with three typed steps recorded after its first checkpoint, its history
  // pane shown in a window 1100 × 800.
  quenna_app::window::Open with_history() {
    quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
    std::size_t at = 0;
    // The caret is moved past each letter, to 1, 2 and 3, so the text grows as a, ab, abc.
    // Recording after each letter keeps them as separate steps instead of one.
    for (const char* text : {"a", "b", "c"}) {
      edit(open, [&](Session& s) { ASSERT_TRUE(s.insert(text)); });
      move_caret(open, ++at);
      with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { s.record(cx); });
    }
    with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
      s.give_the_graph_the_history(cx);
      s.history_shown = true;
      cx.notify();
    });
    // The size is fixed before the frame, because the map's painted bounds, and so the points
    // clicked later, depend on it.
    platform.last_window()->simulate_resize({1100, 800}, 1);
    frame(open);
    return open;
  }
  void frame(const quenna_app::window::Open& open) { settled(open); }
  const HistoryPane& pane(const quenna_app::window::Open& open) {
    return shell(open).history_pane.read(*app);
  }
  // Place and track offsets are relative to the map's bounds. With bounds at (300, 500), a place
  // at x 40 on a track at y 20 is clicked at (340, 520). The result holds for the last paint only,
  // so take it again after anything that moves the map.
  ui::Point point_of(const quenna_app::window::Open& open, PlaceIndex at) {
    const history_pane::Painted& painted = *pane(open).painted_cell;
    const auto& track = (*painted.tracks)[at.track];
    return {painted.bounds.x + track.places[at.place].x, painted.bounds.y + track.y};
  }
  // The first place of the trunk that is neither current nor a checkpoint.
  PlaceIndex an_older_place(const quenna_app::window::Open& open) {
    const auto& tracks = *pane(open).painted_cell->tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      for (std::size_t p = 0; p < tracks[t].places.size(); ++p) {
        const auto& place = tracks[t].places[p];
        // The place must also be real. The first match wins, by track and then by place within the
        // track.
        if (!place.current && !place.checkpoint && place.real) return {t, p};
      }
    }
    // This records a failure but does not stop the caller, which goes on with the default index
    // returned below.
    ADD_FAILURE() << "no older place in " << tracks.size() << " tracks, "
                  << (tracks.empty() ? 0 : tracks[0].places.size()) << " places on the first";
    return {};
  }
  // Sends a key press without a release. The assert leaves only this helper, so a string that does
  // not parse fails the test but does not end it.
  void key(const quenna_app::window::Open& open, const char* keys) {
    auto k = ui::Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value()) << keys;
    platform.last_window()->simulate_input(ui::KeyDownEvent{*k, false});
    frame(open);
  }
  // Sends one key press per byte, so the text must be ASCII. A space needs the key name "space"
  // while its character stays a blank. The window settles once, after the last letter.
  void type(const quenna_app::window::Open& open, const std::string& text) {
    for (char c : text) {
      ui::Keystroke k;
      k.key = c == ' ' ? "space" : std::string(1, c);
      k.key_char = std::string(1, c);
      platform.last_window()->simulate_input(ui::KeyDownEvent{k, false});
    }
    frame(open);
  }
  void right_click(const quenna_app::window::Open& open, ui::Point at) {
    platform.last_window()->simulate_click(at, 1, ui::MouseButton::Right);
    frame(open);
  }
};

TEST_F(ShellHistoryPaneTest, TheShellDrawsThePaneAndItsMapWithTheHistory) {
  quenna_app::window::Open open = with_history();
  const HistoryPane& p = pane(open);
  ASSERT_TRUE(p.painted_cell->ready);
  EXPECT_GE(p.painted_cell->tracks->size(), 1U);
  EXPECT_GT(p.painted_cell->bounds.width, 0);
  ASSERT_TRUE(ui::kit::find(window_of(open), *app, "history-now"));
  ASSERT_TRUE(ui::kit::find(window_of(open), *app, "history-overview"));
  // Nothing has been marked or panned yet, so there is nothing to return from and the button must
  // be absent.
  EXPECT_FALSE(ui::kit::find(window_of(open), *app, "history-follow"));
}

TEST_F(ShellHistoryPaneTest, ACheckpointAddedFromTheMenuLabelsTheMarker) {
  quenna_app::window::Open open = with_history();
  const PlaceIndex older = an_older_place(open);
  const std::size_t checkpoints = shell(open).history.checkpoints().size();
  right_click(open, point_of(open, older));
  ASSERT_TRUE(pane(open).menu);
  // The right click also sets the marker, on the place under the pointer, and the menu acts on
  // that place.
  EXPECT_EQ(pane(open).marker, older);
  EXPECT_EQ(history_pane::menu_words(pane(open).menu->at),
            (std::vector<std::string>{"Continue from here", "Add a checkpoint\u2026"}));
  // The keyboard is the popup's: the second row is "Add a checkpoint…". Escape in the field
  // names nothing.
  key(open, "down");
  key(open, "down");
  key(open, "enter");
  ASSERT_TRUE(pane(open).naming);
  type(open, "lost");
  key(open, "escape");
  EXPECT_FALSE(pane(open).naming);
  EXPECT_EQ(shell(open).history.checkpoints().size(), checkpoints);
  // The keyboard is back in the pane, where the marker keys work again.
  frame(open);
  EXPECT_TRUE(window_of(open).is_focused(pane(open).focus));

  right_click(open, point_of(open, older));
  key(open, "down");
  key(open, "down");
  key(open, "enter");
  ASSERT_TRUE(pane(open).naming);
  // The blanks around the word test trimming: the label checked below is "draft".
  type(open, " draft ");
  key(open, "enter");
  EXPECT_FALSE(pane(open).naming);
  EXPECT_EQ(shell(open).history.checkpoints().size(), checkpoints + 1);
  frame(open);
  EXPECT_TRUE(window_of(open).is_focused(pane(open).focus));
  // The marker stayed on its place, which now carries the named checkpoint.
  EXPECT_EQ(pane(open).marker, older);
  const auto& label = pane(open).painted_cell->label;
  ASSERT_TRUE(label);
  EXPECT_EQ(label->first, "draft");
  // A marker on an older place is enough to bring up the return button.
  ASSERT_TRUE(ui::kit::find(window_of(open), *app, "history-follow"));
}

TEST_F(ShellHistoryPaneTest, ContinuingFromAnOlderPlaceAddsATrackAndDropsTheMarker) {
  quenna_app::window::Open open = with_history();
  const PlaceIndex older = an_older_place(open);
  // Taken before the click, since continuing repaints the map and changes both figures.
  const std::size_t tracks = pane(open).painted_cell->tracks->size();
  const std::size_t dropped = pane(open).markers_dropped;
  right_click(open, point_of(open, older));
  ASSERT_TRUE(pane(open).menu);
  // One press is enough here, as continuing is the first row.
  key(open, "down");
  key(open, "enter");
  EXPECT_FALSE(pane(open).menu);
  EXPECT_FALSE(pane(open).marker);
  EXPECT_EQ(pane(open).markers_dropped, dropped + 1);
  // Continuing leaves the old steps where they are and branches off the chosen place, which shows
  // as one more track.
  EXPECT_EQ(pane(open).painted_cell->tracks->size(), tracks + 1);
  const std::string said = shell(open).message.value_or("");
  EXPECT_TRUE(said.starts_with("Continuing from ")) << said;
  EXPECT_FALSE(shell(open).reading_prose);
}

TEST_F(ShellHistoryPaneTest, MiddleAndSpaceDragsPanTheMap) {
  quenna_app::window::Open open = with_history();
  ui::HeadlessWindow& headless = *platform.last_window();
  const history_pane::Painted& painted = *pane(open).painted_cell;
  // A copy of the point, so later repaints of the cell cannot shift it in the middle of a drag.
  const ui::Point middle{painted.bounds.x + painted.bounds.width / 2,
                         painted.bounds.y + painted.bounds.height - 10};
  const float before = pane(open).scrolls[0];
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Middle, middle, {}, 1});
  frame(open);
  // The map follows the pointer, so the scroll moves the opposite way: 40 to the left adds 40.
  headless.simulate_mouse_move({middle.x - 40, middle.y}, ui::MouseButton::Middle);
  frame(open);
  // The release is reported at the starting point, yet the scroll must keep its 40: only moves
  // pan, not the release.
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Middle, middle, {}, 1});
  frame(open);
  EXPECT_FLOAT_EQ(pane(open).scrolls[0], before + 40);
  EXPECT_TRUE(pane(open).moved);
  EXPECT_TRUE(ui::kit::find(window_of(open), *app, "history-follow"));

  // Space reaches the pane only while the pane holds the keyboard, so it is handed over first.
  shell(open).history_pane.update(*app, [&](HistoryPane& h, ui::Context<HistoryPane>& cx) {
    h.take_the_keyboard(false, window_of(open), cx);
  });
  frame(open);
  // As no release is sent, space stays held and the left button pans in the drag that follows.
  key(open, "space");
  EXPECT_TRUE(pane(open).hand);
  const float start = pane(open).scrolls[0];
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, middle, {}, 1});
  frame(open);
  headless.simulate_mouse_move({middle.x + 25, middle.y}, ui::MouseButton::Left);
  frame(open);
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, middle, {}, 1});
  frame(open);
  // The same rule as for the middle button, in the other direction: 25 to the right takes 25 away.
  EXPECT_FLOAT_EQ(pane(open).scrolls[0], start - 25);
  EXPECT_FALSE(pane(open).dragging);
}

// Ctrl+3, Left Left (a past version shows), a click on "Return to now": the button goes, and the
// keyboard is not left with it: it is on the page, which takes typing, and the window's keys
// act again.
TEST_F(ShellHistoryPaneTest, ReturnToNowGivesTheKeyboardBackToThePage) {
  quenna_app::window::Open open = with_history();
  // The read-only duplicate a past version is read from, made as opening the pane makes it.
  with_shell(open,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.open_the_reading(w, cx); });
  key(open, "secondary-3");
  // Two steps back from the newest place, which puts a past version on show in place of the live
  // page.
  key(open, "left");
  key(open, "left");
  ASSERT_TRUE(shell(open).reading_prose);
  const std::optional<ui::kit::Record> follow =
      ui::kit::find(window_of(open), *app, "history-follow");
  ASSERT_TRUE(follow);
  // Clicks the centre of the button as it was last laid out. The button disappears as a result, so
  // the keyboard has to be passed on explicitly.
  platform.last_window()->simulate_click(
      {follow->bounds.x + follow->bounds.width / 2, follow->bounds.y + follow->bounds.height / 2});
  frame(open);
  EXPECT_FALSE(ui::kit::find(window_of(open), *app, "history-follow"));
  EXPECT_FALSE(shell(open).reading_prose);
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Page);
  // Checks more than the reported holder: the letters must really arrive in the live document,
  // which is rendered below to look for them.
  type(open, "zz");
  const quenna::document::Document& now = page(open).read(*app).session.document;
  const auto shown = quenna::render::render(now.root, now.configuration);
  ASSERT_TRUE(shown.has_value());
  EXPECT_NE(shown->find("zz"), std::string::npos) << *shown;
  // Shows that the window's own shortcuts work again too, by moving the keyboard from the page to
  // the outline.
  key(open, "secondary-1");
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Outline);
}

}  // namespace
}  // namespace quenna_app::shell
