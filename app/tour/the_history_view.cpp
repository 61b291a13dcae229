/*
 * Plays a scripted session against a live window: a step sends keys, pointer events or direct
 * calls to the shell or pane, usually awaits a tick so that the change is drawn, and prints what a
 * probe reads back. `the_history_view` is the outer coroutine; it awaits the opening part first
 * and the pause and following parts last. The steps share one shell, so each starts from the
 * document, view, zoom and marker the one before left, and reordering them changes the printed
 * lines. Points to click or hover are worked out from a freshly read `Painted`, in window
 * coordinates. The formatters take plain values and return text or points, apart from the UI.
 */
#include "app/tour/the_history_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/examples.hpp"
#include "app/history_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/map.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_menu_on_the_map.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::the_history_view {
namespace {

namespace fs = std::filesystem;
using history_map::model::Level;
using history_map::model::Place;
using history_pane::BandCommand;
using history_pane::HistoryPane;
using quenna_canvas::document::DocumentView;
using Shell = quenna_app::shell::Shell;

// These bytes travel in `BandCommand` and also index `kBandLabels` in the zoom loop, so the values
// and the order of that array must change together: 3 prints as "zoom +" and 4 as "zoom -".
constexpr std::uint8_t kNow = 0;
constexpr std::uint8_t kCentre = 1;
constexpr std::uint8_t kFit = 2;
constexpr std::uint8_t kZoomIn = 3;
constexpr std::uint8_t kZoomOut = 4;

// The order decides which view is left showing. The first pair ends on the Timeline, the second on
// the Overview, where the zoom commands, the wheel and the drags then run.
constexpr std::array<bool, 2> kOverviewThenTimeline = {false, true};
constexpr std::array<bool, 2> kTimelineThenOverview = {true, false};
// Fit comes last so that the wheel and drag steps after the loop start from the fitted view, which
// is what their "atfit" line records.
constexpr std::array<std::uint8_t, 3> kZooms = {kZoomIn, kZoomOut, kFit};
// The last entry is the level left chosen for the steps after the loop.
constexpr std::array<Level, 4> kLevels = {Level::Hour, Level::Week, Level::Year, Level::Day};
// Each string is both the keystroke sent and the label of the line printed for it. The marker is
// not reset between keys, so every move starts where the previous one ended and the order is part
// of the result.
constexpr std::array<std::string_view, 6> kMarkerKeys = {"left", "left", "alt-left",
                                                         "up",   "down", "right"};
// The pane's edge is dragged down this far, in this many moves.
constexpr float kEdgeDrag = 60;
constexpr int kEdgeMoves = 6;
// The middle-button and grab drags go this far right.
constexpr float kPanDrag = 100;
// How much of the text read is quoted after typing.
constexpr std::size_t kReads = 28;

// The present step on the painted map: the first place, lines and places in order, marked so.
const Place* head_of(const Painted& painted) {
  // The result points into the places behind `painted.tracks`, so it must not be kept longer than
  // they are. The scan stops at the first place flagged `current`; a second one would be ignored.
  for (const auto& line : *painted.tracks) {
    for (const Place& place : line.places) {
      if (place.current) return &place;
    }
  }
  // Reached when there are no lines, no places, or none flagged; `head_line` turns this into a
  // line of its own instead of reading through it.
  return nullptr;
}

// The tests run from least to most known: the name can be read once a checkpoint is known to
// exist, and quoted once it is known to have a name.
std::string described(const Place& head) {
  if (!head.checkpoint) return "a step the writer took";
  if (!head.checkpoint->name) return "a checkpoint the app made";
  return "the checkpoint " + transcript::quoted(*head.checkpoint->name);
}

// The shown view: the Timeline (`timeline`) or the Overview, as the pane's own switch sets it.
void show(const ui::AsyncApp& async, const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
          bool timeline) {
  (void)map::on_the_pane(async, shell, window,
                         [&](HistoryPane& pane, ui::Context<HistoryPane>& cx, ui::Window&) {
                           pane.set_layout(timeline ? 1 : 0, cx);
                         });
}

// A band button's command, emitted from the pane as the button would.
void emit(const ui::AsyncApp& async, const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
          std::uint8_t command) {
  (void)map::on_the_pane(async, shell, window,
                         [&](HistoryPane&, ui::Context<HistoryPane>& cx, ui::Window&) {
                           // This sends the byte and nothing more, so callers tick before they
                           // probe for its effect.
                           cx.emit(BandCommand{command});
                         });
}

// `text` typed at the start of the page, through the page's text input.
void at_the_start(const ui::AsyncApp& async, const ui::Entity<Shell>& shell,
                  const ui::WindowHandle& window, std::string_view text) {
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    // The shell is merely read to reach its canvas; the update is taken on the canvas itself, and
    // the window is handed through because the typing needs it.
    shell.read(app).canvas.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      canvas::type_into(view, 0, text, w, cx);
    });
  });
}

std::size_t checkpoints(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  // The count is taken at the moment of the call, so comparing before and after takes two separate
  // readings.
  return input::holding(async,
                        [&](ui::App& app) { return shell.read(app).history.checkpoints().size(); });
}

// A press of `button` at `from`, a move to `to` with it held and its release there, each
// followed by a draw; the pointer moved to `from` first.
void drag(const ui::AsyncApp& async, const ui::WindowHandle& window, ui::MouseButton button,
          ui::Point from, ui::Point to) {
  // The whole distance is covered by one move event, so the map is dragged by exactly `to` minus
  // `from`: for both callers, 100 to the right and 0 down.
  input::hover(async, window, from.x, from.y);
  input::draw(async, window);
  input::mouse(async, window, ui::MouseDownEvent{button, from, {}, 1});
  input::draw(async, window);
  input::mouse(async, window, ui::MouseMoveEvent{to, button, {}});
  input::draw(async, window);
  input::mouse(async, window, ui::MouseUpEvent{button, to, {}, 1});
  input::draw(async, window);
}

// The two probes most steps print, under one label.
void history_and_map(const ui::Entity<Shell>& shell, std::string_view label,
                     const ui::AsyncApp& async) {
  map::history(shell, label, async);
  map::map(shell, label, async);
}
void marker_and_map(const ui::Entity<Shell>& shell, std::string_view label,
                    const ui::AsyncApp& async) {
  map::where_the_marker_is(shell, label, async);
  map::map(shell, label, async);
}

}  // namespace

std::vector<ui::Point> open_rings(const Painted& painted, std::size_t most) {
  // The layout keeps rings a few hundred pixels past either edge so that a pan shows them at
  // once; a point there lies outside the graph, where a click or a hover reaches no ring.
  const auto shown = [&](ui::Point centre) {
    // Centres are relative to the graph, not the window, so they are tested against 0 and the
    // width or height. Points exactly on an edge count as shown.
    return centre.x >= 0 && centre.x <= painted.bounds.width && centre.y >= 0 &&
           centre.y <= painted.bounds.height;
  };
  std::vector<ui::Point> out;
  for (const history_graph::Ring& ring : painted.rings) {
    // Tested before adding, so a `most` of 0 gives an empty result and the list never grows past
    // the limit.
    if (out.size() == most) break;
    if (ring.filled != 0 || !shown(ring.centre)) continue;
    // Moves the centre into window coordinates, which the pointer events need. With the graph at x
    // 200 and 600 wide, a centre at 50 becomes 250, while one at -30 has already been skipped.
    out.push_back({painted.bounds.x + ring.centre.x, painted.bounds.y + ring.centre.y});
  }
  return out;
}

std::string head_line(const Painted& painted, std::string_view label) {
  const Place* head = head_of(painted);
  if (head == nullptr) return map::line(label, 6, "the map has no head");
  // There are three outcomes: no marker stays "nowhere", and otherwise the flag on the marker's
  // own place decides. The marker is not compared with `head`, so both rest on the same `current`
  // flag.
  std::string_view marker = "nowhere";
  if (painted.marker) marker = painted.marker->place.current ? "on it" : "elsewhere";
  return map::line(label, 6,
                   fmt::format("the head is {} at {} \xC2\xB7 the marker is {}", described(*head),
                               transcript::fixed(head->x, 0), marker));
}

std::string_view following_text(const Painted& painted, bool moved,
                                const std::optional<PlaceIndex>& marker) {
  constexpr std::string_view kWriters = "the window is the writer's; the notice offers the head";
  constexpr std::string_view kFollows = "the window follows the head; no notice";
  // A move by hand outranks the marker: the window counts as the writer's even if the marker
  // stands on the present step.
  if (moved) return kWriters;
  if (!marker) return kFollows;
  const auto& tracks = *painted.tracks;
  // The marker is a pair of indexes that may not fit the painted tracks, so both are checked
  // before use, the track first. Place 5 on a track of three places fails the second test and
  // counts as not being on the head.
  const bool on_the_head = marker->track < tracks.size() &&
                           marker->place < tracks[marker->track].places.size() &&
                           tracks[marker->track].places[marker->place].current;
  return on_the_head ? kFollows : kWriters;
}

std::string written_line(const std::optional<fs::path>& path, bool edited) {
  // A file name can hold bytes that are not valid UTF-8, so it is sanitized before it joins the
  // printed line. A document without a path still gets a full line.
  const std::string name =
      path ? zorl_common::utf::sanitize_utf8(path->filename().native()) : std::string("no file");
  // The flag is negated: the line reports that the document was written, so `edited` being false
  // is the good case.
  return fmt::format("drive: pause  written to {}: {}\n", name, transcript::debug(!edited));
}

std::string typed_line(bool unchanged, const std::optional<std::string>& reading) {
  // `reading` decides two things at once, the words "read only" and the quoted start of the text.
  // Without a reading an empty quote is printed, which keeps the shape of the line.
  return fmt::format(
      "drive: typed  canvas {} \xC2\xB7 the session {} \xC2\xB7 the canvas still reads "
      "{}\xE2\x80\xA6\n",
      reading ? "read only" : "live", unchanged ? "holds the operations it held" : "MOVED",
      transcript::quoted(reading ? map::first_characters(*reading, kReads) : std::string()));
}

void the_head(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  // The painted state is a temporary that lasts to the end of the statement. `head_line` returns a
  // string of its own, so nothing refers to that state afterwards.
  transcript::print(head_line(map::painted(shell, async), label));
}

void following(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  // The tracks, the `moved` flag and the marker are read in one `holding`, so the verdict
  // describes a single moment of the pane.
  transcript::print(input::holding(async, [&](ui::App& app) {
    const HistoryPane& pane = shell.read(app).history_pane.read(app);
    return map::line(label, 6, following_text(pane.painted(), pane.moved, pane.marker));
  }));
}

std::optional<quenna::checkpoint::StepId> a_run_and_a_checkpoint(const ui::Entity<Shell>& shell,
                                                                 const ui::WindowHandle& window,
                                                                 const ui::AsyncApp& async,
                                                                 std::optional<std::string> name) {
  for (int i = 0; i < 3; ++i) {
    (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
      input::type_a_character(shell.read(app), w, app);
    });
  }
  const auto marked =
      map::on_the_shell(async, shell, window,
                        [](Shell& s, ui::Context<Shell>& cx, ui::Window&) { return s.mark(cx); });
  // Two layers have to hold: the outer one says the call on the shell gave a result, the inner one
  // that `mark` made a checkpoint. Callers get an empty id for either failure and must test for
  // it.
  if (!marked || !*marked) return std::nullopt;
  const quenna::checkpoint::StepId step = (*marked)->id;
  if (name) {
    (void)map::on_the_shell(async, shell, window,
                            [&](Shell& s, ui::Context<Shell>& cx, ui::Window&) {
                              // The result of naming is dropped, so the id is returned even if the
                              // name was not taken.
                              return s.name_checkpoint(step, name, cx);
                            });
  }
  return step;
}

// Parameters taken by value live in the coroutine's frame and stay valid across each suspension. A
// reference would depend on the caller keeping its object alive until the task ends.
ui::Task<void> a_history_that_has_not_begun(ui::Duration pace, ui::Entity<Shell> shell,
                                            ui::WindowHandle window, ui::AsyncApp async) {
  // 1, 2: a document with no history yet.
  const fs::path frost = examples::directory() / "first-frost.quenna.json";
  transcript::print(
      fmt::format("drive: opening {} \xC2\xB7 a quenna with no history\n", frost.string()));
  co_await files::open_a_quenna(async, shell, window, pace, frost);

  // 3, 4: the pane on it, in both views.
  input::key(async, window, "secondary-3");
  co_await pacing::tick(async, window, pace);
  for (const bool timeline : kOverviewThenTimeline) {
    show(async, shell, window, timeline);
    co_await pacing::tick(async, window, pace);
    history_and_map(shell, "frost", async);
  }

  // 5, 6: the pane put away on the Overview, and a fresh copy of the orchard.
  show(async, shell, window, false);
  // The pane is left closed and on the Overview, the state from which the caller's later
  // "secondary-3" opens it for the "overview" line.
  input::key(async, window, "secondary-2");
  co_await pacing::tick(async, window, pace);
  // Just the file name is taken from `examples::orchard()`, so the document opened is the one in
  // the examples directory, whatever directory that path itself names.
  const fs::path orchard = examples::directory() / examples::orchard().filename();
  transcript::print(fmt::format("drive: opening {} again\n", orchard.string()));
  co_await files::open_a_quenna(async, shell, window, pace, orchard);
}

ui::Task<void> a_pause_that_makes_a_checkpoint(ui::Duration pace, ui::Entity<Shell> shell,
                                               ui::WindowHandle window, ui::AsyncApp async) {
  (void)map::on_the_shell(async, shell, window, [](Shell& s, ui::Context<Shell>&, ui::Window&) {
    // Must be in force before the keystroke below, because the wait that follows is measured in
    // it: 3 × 120 ms is 360 ms, far short of the usual 30 s. It stays set after this coroutine
    // ends.
    s.pause_length = kShortPause;
  });
  // Counted before the character is typed, so the arrow in the printed line shows what the pause
  // added.
  const std::size_t before = checkpoints(shell, async);
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    input::type_a_character(shell.read(app), w, app);
  });
  co_await pacing::tick(async, window, pace);
  transcript::print(fmt::format("drive: pause  the writer stopped typing; the pause is {}\n",
                                transcript::debug(std::chrono::nanoseconds(kShortPause))));
  // Three pauses: the shell's own timer has fired by then, and written the document.
  co_await async.timer(3 * kShortPause);
  co_await pacing::tick(async, window, pace);
  // The count, the checkpoint texts, the path and the edited flag are read in one `holding`, so
  // the two printed lines agree about the same moment.
  const std::string line = input::holding(async, [&](ui::App& app) {
    const Shell& s = shell.read(app);
    return fmt::format("drive: pause  checkpoints {} \xE2\x86\x92 {} \xC2\xB7 {}\n", before,
                       s.history.checkpoints().size(), map::what_the_checkpoints_say(shell, app)) +
           written_line(s.document.path, s.edited);
  });
  transcript::print(line);
}

ui::Task<void> a_window_that_follows_the_head(ui::Duration pace, ui::Entity<Shell> shell,
                                              ui::WindowHandle window, ui::AsyncApp async) {
  (void)map::on_the_shell(async, shell, window, [](Shell& s, ui::Context<Shell>&, ui::Window&) {
    // Undoes the short pause left by `a_pause_that_makes_a_checkpoint`. With 120 ms still in
    // force, a tick between two steps could be long enough to add a checkpoint in the middle of
    // the comparison.
    s.pause_length = kUsualPause;
  });
  // This pair of lines is the baseline for the "drawn" pair, which shows how far the head moved on
  // the map once a line was added.
  map::map(shell, "typing", async);
  the_head(shell, "typing", async);
  (void)input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    shell.read(app).canvas.update(app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      canvas::a_line_more(view, w, cx);
    });
  });
  co_await pacing::tick(async, window, pace);
  map::map(shell, "drawn", async);
  the_head(shell, "drawn", async);

  following(shell, "follow", async);
  // The same text is typed in each of the three states, following, taken and given back, so the
  // lines printed after it can be compared directly.
  at_the_start(async, shell, window, "and more ");
  co_await pacing::tick(async, window, pace);
  map::map(shell, "follow", async);
  following(shell, "follow", async);

  // The writer moves the map by hand: the window stops following.
  (void)map::on_the_pane(async, shell, window,
                         [](HistoryPane& pane, ui::Context<HistoryPane>& cx, ui::Window&) {
                           pane.shift_towards_start(cx);
                         });
  co_await pacing::tick(async, window, pace);
  // Printed before the typing and again after it, under one label, so a change of verdict caused
  // by the typing alone would show between the two lines.
  following(shell, "taken", async);
  at_the_start(async, shell, window, "and more ");
  co_await pacing::tick(async, window, pace);
  map::map(shell, "taken", async);
  following(shell, "taken", async);

  // "Now" gives it back.
  emit(async, shell, window, kNow);
  co_await pacing::tick(async, window, pace);
  following(shell, "given", async);
  at_the_start(async, shell, window, "and more ");
  co_await pacing::tick(async, window, pace);
  map::map(shell, "given", async);
  following(shell, "given", async);

  input::key(async, window, "secondary-2");
  co_await pacing::tick(async, window, pace);
  map::history(shell, "secondary-2", async);
  (void)shell::keyboard(shell, "secondary-2", window, async);
}

ui::Task<void> the_history_view(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                                ui::AsyncApp async, bool shots) {
  // The captures refer to parameters held in this coroutine's frame, so they last across its
  // suspensions; the lambda must not be kept beyond the coroutine.
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  co_await a_history_that_has_not_begun(pace, shell, window, async);

  // 7 to 10: three runs ending in checkpoints, and a path forked from the first.
  const auto opening = a_run_and_a_checkpoint(shell, window, async, "the opening");
  // This run is marked but given no name, so the history holds an unnamed checkpoint between two
  // named ones.
  const auto unnamed = a_run_and_a_checkpoint(shell, window, async, std::nullopt);
  const auto closing = a_run_and_a_checkpoint(shell, window, async, "the close");
  // Picks the newest run that was marked. If the third failed but the second succeeded, the second
  // is used; if both failed, the opening is.
  const auto last = closing ? closing : unnamed ? unnamed : opening;
  if (opening) {
    (void)map::on_the_shell(async, shell, window,
                            [&](Shell& s, ui::Context<Shell>& cx, ui::Window& w) {
                              // Forks from the first checkpoint although later ones exist, so the
                              // run typed next lands on a path of its own.
                              s.continue_from_step(*opening, std::nullopt, w, cx);
                            });
    co_await tick();
    const auto warmer = a_run_and_a_checkpoint(shell, window, async, "a warmer voice");
    if (warmer) {
      (void)map::on_the_shell(async, shell, window,
                              [](Shell& s, ui::Context<Shell>& cx, ui::Window&) {
                                // The path is looked up when the call runs, after the fork and its
                                // typing, so the name goes to the path being written at that
                                // point.
                                const quenna::checkpoint::PathId on = s.history.on;
                                return s.name_path(on, "warmer", cx);
                              });
    }
    // Returns to the newest step made before the fork, so the steps after this do not go on
    // writing on "warmer". If only the opening was marked, `last` is that same step.
    if (last) {
      (void)map::on_the_shell(async, shell, window,
                              [&](Shell& s, ui::Context<Shell>& cx, ui::Window& w) {
                                s.continue_from_step(*last, std::nullopt, w, cx);
                              });
      co_await tick();
    }
  }
  co_await tick();
  transcript::print(fmt::format("drive: map    a history of {} checkpoints, one of them a path\n",
                                checkpoints(shell, async)));

  // 11, 12: the pane on the Overview.
  input::key(async, window, "secondary-3");
  co_await tick();
  map::history(shell, "secondary-3", async);
  (void)shell::keyboard(shell, "secondary-3", window, async);
  map::map(shell, "overview", async);
  co_await pacing::shot(async, "the history view, open on the Overview", shots);

  // 13, 14: the views and the zoom.
  for (const bool timeline : kTimelineThenOverview) {
    show(async, shell, window, timeline);
    co_await tick();
    history_and_map(shell, "band", async);
  }
  for (const std::uint8_t command : kZooms) {
    emit(async, shell, window, command);
    co_await tick();
    map::map(shell, kBandLabels[command], async);
  }

  // 15 to 17: the wheel and the two drags, about the graph's centre.
  const Painted fitted = map::painted(shell, async);
  // Without a drawn graph there are no bounds to aim at, so the wheel and both drags are skipped
  // and a line says so.
  if (!fitted.ready) {
    transcript::print("drive: wheel  the graph has not been drawn\n");
  } else {
    // The bounds are in window coordinates, so the origin has to be added: a graph at x 200 and
    // 600 wide has its centre at 500, and the drags end at 600.
    const ui::Point centre{fitted.bounds.x + fitted.bounds.width / 2,
                           fitted.bounds.y + fitted.bounds.height / 2};
    const ui::Point right{centre.x + kPanDrag, centre.y};
    map::map(shell, "atfit", async);
    input::wheel_at(async, window, centre.x, centre.y);
    co_await tick();
    map::map(shell, "wheel", async);
    // Nothing resets the view between this drag and the grab below, so the second pan starts where
    // the first one left the map.
    drag(async, window, ui::MouseButton::Middle, centre, right);
    co_await tick();
    map::map(shell, "middle", async);
    (void)shell::keyboard(shell, "grab", window, async);
    // The hold begins before the press and ends after the release, so it covers the whole
    // left-button drag. Left on, it would carry over into the later steps.
    input::hold(async, window, true);
    drag(async, window, ui::MouseButton::Left, centre, right);
    input::hold(async, window, false);
    co_await tick();
    map::map(shell, "grab", async);
  }

  // 18: the levels, on the Timeline.
  show(async, shell, window, true);
  for (const Level level : kLevels) {
    (void)map::on_the_pane(async, shell, window,
                           [&](HistoryPane& pane, ui::Context<HistoryPane>& cx, ui::Window&) {
                             pane.choose_level(level, cx);
                           });
    co_await tick();
    history_and_map(shell, "level", async);
  }

  // 19 to 24: the marker, by keys, by a click and under the pointer.
  show(async, shell, window, false);
  co_await tick();
  map::where_the_marker_is(shell, "open", async);
  for (const std::string_view key : kMarkerKeys) {
    input::key(async, window, key);
    co_await tick();
    map::where_the_marker_is(shell, key, async);
  }
  // The keys leave the view where the Overview's fit put it, which can hold the past
  // checkpoints' rings just past its left edge; the band's Centre brings the marker's
  // neighbourhood into view, as a writer would before reaching for a ring there.
  std::vector<ui::Point> pressed = open_rings(map::painted(shell, async), 1);
  // Centring is tried when unfilled rings exist but none lies inside the graph; with no unfilled
  // ring at all it could not help. The rings belong to a temporary that lasts until the whole
  // condition has been evaluated.
  if (pressed.empty() && std::ranges::any_of(map::painted(shell, async).rings,
                                             [](const auto& ring) { return ring.filled == 0; })) {
    emit(async, shell, window, kCentre);
    co_await tick();
    // The map has moved since the first reading, so the points must be worked out again from the
    // new paint.
    pressed = open_rings(map::painted(shell, async), 1);
  }
  if (pressed.empty()) {
    transcript::print("drive: click  no ring was drawn to press\n");
  } else {
    // Press and release fall on the same point, which makes this a click and not a drag.
    input::press_at(async, window, pressed[0].x, pressed[0].y);
    input::let_go_at(async, window, pressed[0].x, pressed[0].y);
    co_await tick();
    map::where_the_marker_is(shell, "click", async);
  }
  // Read afresh, since the click may have changed which rings are filled or where they are drawn.
  const std::vector<ui::Point> rested = open_rings(map::painted(shell, async), 2);
  if (rested.empty()) transcript::print("drive: hover  no ring was drawn to rest on\n");
  for (const ui::Point point : rested) {
    input::hover(async, window, point.x, point.y);
    input::draw(async, window);
    co_await tick();
    map::tooltip(shell, "hover", async);
  }
  const Painted resting = map::painted(shell, async);
  if (resting.ready) {
    // This point comes from the bounds alone: 4 in from the left edge and nine tenths of the way
    // down, so 180 below the top of a graph 200 high.
    input::hover(async, window, resting.bounds.x + 4,
                 resting.bounds.y + 0.9F * resting.bounds.height);
    input::draw(async, window);
    co_await tick();
    map::tooltip(shell, "away", async);
  }
  co_await pacing::shot(async, "the history view, the marker on a past checkpoint", shots);

  // 25: typing while a past version is read goes nowhere near the document.
  const auto version = [&] {
    // The version is returned by value, so `before` is a snapshot that the typing below cannot
    // change.
    return input::holding(async, [&](ui::App& app) {
      return shell.read(app).canvas.read(app).session.peer.version();
    });
  };
  const auto before = version();
  input::type_a_word(async, window, "nobody asked for this");
  co_await tick();
  // Compared after the tick, once the typed word has had its chance to reach the document.
  const bool unchanged = version() == before;
  transcript::print(typed_line(unchanged, input::holding(async, [&](ui::App& app) {
                                 return map::reading_text(shell.read(app));
                               })));

  // 26 to 28: the present moment, a pan by the whole extent, and the marker centred.
  emit(async, shell, window, kNow);
  co_await tick();
  marker_and_map(shell, "now", async);
  show(async, shell, window, true);
  co_await tick();
  // Read after the tick, so the extent and width are those of the Timeline and not of the Overview
  // shown before it.
  const Painted panned = map::painted(shell, async);
  (void)map::on_the_pane(async, shell, window,
                         [&](HistoryPane& pane, ui::Context<HistoryPane>& cx, ui::Window&) {
                           // A shift this long can carry the marker out of view, which is the
                           // state the Centre command below starts from.
                           pane.shift_by(panned.content, panned.content, panned.bounds.width, cx);
                         });
  co_await tick();
  marker_and_map(shell, "pan", async);
  emit(async, shell, window, kCentre);
  co_await tick();
  marker_and_map(shell, "centre", async);

  // 29 to 31: the pane's edge dragged down, and the pane put away and opened again.
  show(async, shell, window, false);
  co_await tick();
  map::pane_height(shell, "height", async);
  const Painted edged = map::painted(shell, async);
  if (!edged.ready) {
    transcript::print("drive: edge   the graph has not been drawn\n");
  } else {
    // The graph's bounds start below the band, so the edge to take hold of lies `kBand` above
    // their top. The middle of the width is used for x.
    const ui::Point start{edged.bounds.x + edged.bounds.width / 2, edged.bounds.y - map::kBand};
    input::press_at(async, window, start.x, start.y);
    for (int i = 1; i <= kEdgeMoves; ++i) {
      // Each position is measured from the start and not from the previous move: 60 × 1 / 6 gives
      // 10, then 20, up to 60 on the sixth, which is exactly where the button is released.
      const float down = kEdgeDrag * static_cast<float>(i) / kEdgeMoves;
      input::mouse(async, window,
                   ui::MouseMoveEvent{{start.x, start.y + down}, ui::MouseButton::Left, {}});
      input::draw(async, window);
    }
    input::let_go_at(async, window, start.x, start.y + kEdgeDrag);
    co_await tick();
    map::pane_height(shell, "edge", async);
    // Closing and reopening the pane lets the "again" height be set against the "edge" height, to
    // show whether the dragged size was kept.
    input::key(async, window, "secondary-2");
    co_await tick();
    input::key(async, window, "secondary-3");
    co_await tick();
    map::pane_height(shell, "again", async);
  }

  // 32, 33: the outline and the pane itself, each hidden and shown.
  for (int i = 0; i < 2; ++i) {
    input::key(async, window, "ctrl-cmd-s");
    co_await tick();
    map::history(shell, "outline", async);
  }
  // The action is dispatched directly and not through a key. An even number of toggles leaves the
  // pane as it was for the menu part that follows.
  for (int i = 0; i < 2; ++i) {
    (void)input::window_update(async, window, [](ui::Window& w, ui::App&) {
      (void)w.dispatch_action(menus::ToggleHistory{});
    });
    co_await tick();
    map::history(shell, "clock", async);
  }

  // 34: the menu, the pause and the following window.
  co_await the_menu_on_the_map::the_menu_on_the_map(pace, shell, window, async, shots);
  // The order of these two matters: this one leaves the shell on the short pause, and the next
  // begins by setting the usual one.
  co_await a_pause_that_makes_a_checkpoint(pace, shell, window, async);
  co_await a_window_that_follows_the_head(pace, shell, window, async);
}

}  // namespace quenna_app::tour::the_history_view
