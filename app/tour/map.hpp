#pragma once

// The scripted run's read-back of the history pane: what its map last painted (rings, tracks,
// words, the marker and its label, the hover pill), how tall the pane stands, and what the page
// beside it shows, turned into transcript lines. The history view and its closing routines call
// these after each thing they do to the pane; they change nothing in the window.
//
// Each probe has a formatter over plain records (the graph's `Painted`, and the few pane and
// shell values copied into `Page` and `Panes`) and a driver that copies those values out of the
// window's shell in one read and prints. Positions on the map are the graph's own (0, 0 at its
// top-left corner); the band of controls above the graph is 39 px high.
//
// Runs on the UI thread inside the drive task. The printing drivers open the application for
// one read each, so they must not be called while it is held; `what_the_checkpoints_say` is the
// one called inside a read the caller holds.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/history_graph.hpp"
#include "app/history_map/model.hpp"
#include "app/history_pane.hpp"
#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "core/checkpoint.hpp"
#include "ui/app.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::map {

using history_graph::Painted;
using history_map::model::Level;

// The strip of band controls above the graph.
inline constexpr float kBand = 39;
// The label column of `where_the_marker_is`, wider than the transcript's own.
inline constexpr std::size_t kMarkerColumn = 9;

// "drive: " + `label` padded to `width` + " " + `rest` + a line feed.
std::string line(std::string_view label, std::size_t width, std::string_view rest);

// What the page beside the pane shows, as `where_the_marker_is` prints it.
struct Page {
  std::string bar;                   // the status bar's text
  std::optional<std::string> words;  // the status bar's word count
  bool reading = false;              // a past version is read in place of the page
  std::size_t blocks = 0;            // blocks laid out in the reading's frame
  float scroll = 0;                  // the reading's scroll offset
  float full = 0;                    // the reading's full height
  std::string text;                  // the reading's text while reading, else the page's
  // The reading's painted top and height, when it has been drawn.
  std::optional<std::pair<float, float>> held;
  std::size_t rows = 0;          // the outline's rows
  bool outline_reading = false;  // the outline lists a past version
};

// What `history` prints of the window around the pane.
struct Panes {
  bool open = false;      // the history pane is shown
  bool timeline = false;  // the pane shows the Timeline, else the Overview
  Level level = Level::Day;
  bool reading = false;  // a past version is read in place of the page
  bool outline = false;  // the outline is shown
  std::size_t checkpoints = 0;
  std::string bar;  // the status bar's text
};

// ---- formatters ----

// The pane's height line: the graph's height plus the band, the first height that fits
// (`fits`, printed as given) and the tracks painted.
std::string pane_height_lines(const Painted& painted, float fits, std::string_view label);
// The marker's place and label, then what the page shows; or why there is nothing to say.
std::string marker_lines(const Painted& painted, const Page& page, std::string_view label);
// The label text: "no label", or its text(s), size, place and whether it stands over the
// marker.
std::string label_text(const Painted& painted);
// One piece per checkpoint, in order: its name quoted, "(the app's own)" for one the
// application made without a name, else "(no message)"; joined by ", ".
std::string checkpoints_say(std::span<const quenna::checkpoint::Checkpoint> checkpoints);
// The counts, the marker against the graph's centre and the present moment, then one line
// each for the tracks, the rings and the written words.
std::string map_lines(const Painted& painted, std::string_view label);
// Where the pane and the outline stand and what the page is.
std::string history_lines(const Panes& panes, std::string_view label);
// What the hover pill tells, or that nothing is told.
std::string tooltip_lines(const Painted& painted, std::string_view label);
// The name of a level of the pane's select.
std::string_view level_name(Level level);

// ---- drivers: each reads the window's shell once and prints ----

void pane_height(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
                 const ui::AsyncApp& async);
void where_the_marker_is(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
                         const ui::AsyncApp& async);
// Inside the caller's read: the checkpoints of the shell's history, said as `checkpoints_say`.
std::string what_the_checkpoints_say(const ui::Entity<quenna_app::shell::Shell>& shell,
                                     const ui::App& app);
void map(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
         const ui::AsyncApp& async);
void history(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
             const ui::AsyncApp& async);
void tooltip(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
             const ui::AsyncApp& async);

// The text of the past version the shell reads in place of the page; none while it reads none.
std::optional<std::string> reading_text(const quenna_app::shell::Shell& shell);
// The first `count` characters (Unicode scalar values) of `text`.
std::string first_characters(std::string_view text, std::size_t count);

// What the pane's graph last painted, in one read.
Painted painted(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::AsyncApp& async);

// ---- the scenarios' updates of the pane and the shell, each one window update ----
// A gone window or a quitting application drops them without a word; what `f` answers comes
// back as an optional.

// `f(HistoryPane&, Context<HistoryPane>&, Window&)` in an update of the shell's history pane.
template <class F>
auto on_the_pane(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
                 const ui::WindowHandle& window, F&& f) {
  return input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    return shell.read(app).history_pane.update(
        app, [&](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>& cx) {
          return std::forward<F>(f)(pane, cx, w);
        });
  });
}

// `f(Shell&, Context<Shell>&, Window&)` in an update of the shell.
template <class F>
auto on_the_shell(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
                  const ui::WindowHandle& window, F&& f) {
  return input::window_update(async, window, [&](ui::Window& w, ui::App& app) {
    return shell.update(
        app, [&](quenna_app::shell::Shell& s, ui::Context<quenna_app::shell::Shell>& cx) {
          return std::forward<F>(f)(s, cx, w);
        });
  });
}

}  // namespace quenna_app::tour::map
