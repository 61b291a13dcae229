/*
 * Plays a right-click session on the history map with synthetic input and prints what the app
 * answers as transcript lines. One painting of the map feeds the whole run: the point chosen from
 * it serves both right-clicks, and its track and place index that same painting's lines to find
 * the offered words. Menu choices are sent as actions from the pane's focus, with no click on a
 * menu row. A tick is awaited after them, so the state read next has had time to follow. Without a
 * suitable checkpoint the run ends after one line.
 */
#include "app/tour/the_menu_on_the_map.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <variant>

#include "app/history_map/actions.hpp"
#include "app/history_map/model.hpp"
#include "app/history_pane.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/tour/map.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::tour::the_menu_on_the_map {

using history_pane::BandCommand;
using history_pane::HistoryPane;
using Shell = quenna_app::shell::Shell;

namespace {

// The marker put on the present step, then the view fitted.
constexpr std::array<std::uint8_t, 2> kNowThenFit = {0, 2};

// A command of the pane's context menu, dispatched in the window the way the menu's own row
// dispatches it: from the pane's focus. The open menu holds the keyboard but is drawn over the
// window, outside the pane, so an action sent from it would never reach the pane's handlers.
template <class A>
void from_the_menu(const ui::AsyncApp& async, const ui::Entity<Shell>& shell,
                   const ui::WindowHandle& window) {
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    // Taken by value, so the dispatch, which is handed the whole app, does not work through a
    // reference into the pane.
    const ui::FocusHandle pane = shell.read(app).history_pane.read(app).focus;
    (void)w.focus().dispatch_action_on(pane, A{}, app);
  });
}

}  // namespace

// Turns a place's position within the graph into a window point by adding the graph's origin: with
// bounds.x 40, a place at x 120 is clicked at 160. The two indices mean something only against the
// tracks of this same painting.
std::optional<Target> target(const history_graph::Painted& painted) {
  const auto& lines = *painted.tracks;
  for (std::size_t t = 0; t < lines.size(); ++t) {
    for (std::size_t p = 0; p < lines[t].places.size(); ++p) {
      const history_map::model::Place& place = lines[t].places[p];
      // The checkpoint is tested before its name is looked at, so a place without one is passed
      // over and never dereferenced.
      if (!place.checkpoint || !place.checkpoint->name || place.current) continue;
      // Both edges are left out: in a graph 300 wide, places at 0 and 300 are skipped, while 1 and
      // 299 qualify.
      if (place.x <= 0 || place.x >= painted.bounds.width) continue;
      return Target{painted.bounds.x + place.x, painted.bounds.y + lines[t].y, t, p};
    }
  }
  return std::nullopt;
}

std::string menu_line(bool open, const std::vector<std::string>& words) {
  return fmt::format("drive: rclick menu open {} \xC2\xB7 offers {}\n", transcript::debug(open),
                     transcript::debug(words));
}

// Anything that is neither of the two checkpoint alternatives falls through to "path", so an
// alternative added to the variant would be reported as a path until it gets its own test. The
// words are literals, so the view outlives `names`.
std::string_view kind_of(const history_pane::Names& names) {
  if (std::holds_alternative<history_pane::Names::Checkpoint>(names.target)) return "checkpoint";
  if (std::holds_alternative<history_pane::Names::NewCheckpoint>(names.target)) {
    return "new checkpoint";
  }
  return "path";
}

ui::Task<void> the_menu_on_the_map(ui::Duration pace, ui::Entity<Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  // 1, 2: the keyboard on the pane, the marker on the present step, the view fitted.
  input::key(async, window, "secondary-3");
  co_await pacing::tick(async, window, pace);
  for (const std::uint8_t band : kNowThenFit) {
    (void)map::on_the_pane(async, shell, window,
                           [&](HistoryPane&, ui::Context<HistoryPane>& cx, ui::Window&) {
                             cx.emit(BandCommand{band});
                           });
    // One tick for each command, so the marker's move can be handled before the fit is asked for.
    co_await pacing::tick(async, window, pace);
  }

  // 3 to 5: the first named past checkpoint drawn, right-clicked.
  const history_graph::Painted painted = map::painted(shell, async);
  // Chosen after the fit's tick, so the positions belong to the fitted view.
  const std::optional<Target> chosen = target(painted);
  if (!chosen) {
    transcript::print("drive: menu   no past checkpoint was drawn to right-click\n");
    co_return;
  }
  // Used again for the second right-click with no new look at the map, so that click relies on the
  // layout staying put while the checkpoint is renamed.
  const Target at = *chosen;
  input::right_click(async, window, at.x, at.y);
  co_await pacing::tick(async, window, pace);
  // The words are worked out from the painted tracks, not read off the open menu. The line can
  // therefore list words beside a menu that did not open, and the list is empty when the place has
  // nothing to act on.
  const auto acting = history_map::model::acting_on(*painted.tracks, at.track, at.place);
  const std::vector<std::string> words =
      acting ? history_pane::menu_words(*acting) : std::vector<std::string>();
  const bool open = input::holding(
      async, [&](ui::App& app) { return shell.read(app).history_pane.read(app).menu.has_value(); });
  transcript::print(menu_line(open, words));
  co_await pacing::shot(async, "the menu on the map, over a past checkpoint", shots);

  // 7 to 12: the checkpoint named through the field.
  from_the_menu<history_map::actions::NameThisCheckpoint>(async, shell, window);
  co_await pacing::tick(async, window, pace);
  // One closure for two questions: true asks for the field's text, false for the kind of thing it
  // names. Each call reads the pane afresh, and a closed field answers none, which the line then
  // shows.
  const auto field = [&](bool text) {
    return input::holding(async, [&](ui::App& app) -> std::optional<std::string> {
      const auto& naming = shell.read(app).history_pane.read(app).naming;
      if (!naming) return std::nullopt;
      if (text) return naming->input.read(app).text();
      return std::string(kind_of(naming->names));
    });
  };
  transcript::print(
      fmt::format("drive: name   the field is open for the {}\n", transcript::debug(field(false))));
  input::type_a_word(async, window, "the opening, kept");
  // Read before the commit, so the line shows the text about to be committed.
  transcript::print(
      fmt::format("drive: name   the field holds {}\n", transcript::debug(field(true))));
  (void)map::on_the_pane(
      async, shell, window,
      [](HistoryPane& pane, ui::Context<HistoryPane>& cx, ui::Window&) { pane.commit_naming(cx); });
  co_await pacing::tick(async, window, pace);
  const std::string now = input::holding(
      async, [&](ui::App& app) { return map::what_the_checkpoints_say(shell, app); });
  transcript::print(fmt::format("drive: name   checkpoints now {}\n", now));

  // 13 to 16: the same point again, and writing continued from it.
  input::right_click(async, window, at.x, at.y);
  co_await pacing::tick(async, window, pace);
  from_the_menu<history_map::actions::ContinueFromHere>(async, shell, window);
  co_await pacing::tick(async, window, pace);
  // All the parts are read in one hold of the app, so they describe the same moment. The canvas
  // counts as read only while the shell has prose set for reading.
  transcript::print(input::holding(async, [&](ui::App& app) {
    const Shell& s = shell.read(app);
    return fmt::format(
        "drive: cont   history {} \xC2\xB7 canvas {} \xC2\xB7 bar {} \xC2\xB7 caret at {} \xC2\xB7 "
        "checkpoints {}\n",
        s.history_shown ? "open" : "closed", s.reading_prose != nullptr ? "read only" : "live",
        transcript::quoted(s.status(app)), s.canvas.read(app).session.cursor_offset(),
        s.history.checkpoints().size());
  }));
  (void)shell::keyboard(shell, "cont", window, async);
}

}  // namespace quenna_app::tour::the_menu_on_the_map
