#pragma once

// Four steps of the scripted run that work the outline pane as a writer does:
// - `the_outline_toggle` hides and shows the pane with its key;
// - `fold_and_scrub` opens and closes a row with "enter", then scrubs the rows with "down" and
//   "space", reporting where the selection, the caret and the keyboard went, and puts the
//   caret back;
// - `fold_the_whole_pane` opens every row, then closes them, with the pane's two actions;
// - `fold_a_row` closes a paragraph's row, then clicks it twice in one window update.
// Below them are the pure choices and lines they are made of, and the small reads of the pane
// that the outline's other scenarios (dragging a section, naming and deleting) share.
//
// Lines use a label column of seven characters ("drive: fold   "). Runs on the UI thread
// inside the drive task; none of the steps edits the document.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/outline.hpp"
#include "app/tour/input.hpp"
#include "app/tour/shell.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::the_outline_pane {

using outline::Outline;
using outline::rows::Row;
using Shell = quenna_app::shell::Shell;

// ---- pure choices ----

// The row's label as the pane draws it: a labelled take's label as it stands, even empty;
// any other row's text, or "empty" when it has none.
std::string label(const Row& row);
// Whether the row `key` is open: none when no row has the key; closed without rows under it;
// else what the open map says, and open for a heading the map does not hold.
std::optional<bool> is_open(const Outline& pane, std::string_view key);
// The first row with rows under it that is not a take; null when none.
const Row* first_to_fold(std::span<const Row> rows);
// The first paragraph with rows under it; null when none.
const Row* first_paragraph_to_fold(std::span<const Row> rows);
// Whether the scrub stops on `selected`: a heading or a paragraph (null never stops it).
bool stops_the_scrub(const Row* selected);

// ---- lines (each ended by its line feed) ----

// "drive: toggle outline showing" or "… away".
std::string toggle_line(bool shown);
// "drive: enter  press {n} on {label, quoted}: open {} · the caret moved: {} · the keyboard
// is {holder}".
std::string enter_line(int press, std::string_view label, std::optional<bool> open, bool moved,
                       std::string_view holder);
// "drive: space  the selection is on {} · the caret went {} → {} in {} · painted {} · the
// keyboard is {holder}".
std::string space_line(const std::optional<std::string>& selection, std::size_t from,
                       std::size_t to, const std::optional<std::string>& caret_row, bool painted,
                       std::string_view holder);
// "drive: {label:<6} {} of {} rows shown → {} of {} · the keyboard is {holder}", from the
// (drawn, held) counts before and after.
std::string whole_pane_line(std::string_view label, std::pair<std::size_t, std::size_t> before,
                            std::pair<std::size_t, std::size_t> after, std::string_view holder);
// "drive: fold   click 1 opened it: {} · the caret went {} → {}".
std::string first_click_line(std::optional<bool> open, std::size_t from, std::size_t to);
// "drive: fold   click 2 closed it: {} · the caret stayed: {}".
std::string second_click_line(std::optional<bool> closed, bool stayed);

// ---- reads and updates ----

// (rows the pane draws, rows the pane holds).
std::pair<std::size_t, std::size_t> rows_shown(const ui::Entity<Shell>& shell, const ui::App& app);
// What holds the window's keyboard, asked in a window update; none when the window is gone or
// the application quitting.
shell::KeyboardHolder held_by(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                              const ui::AsyncApp& async);

// Runs `f(window, app)` as one window update; nothing when the window is gone or the
// application quitting.
template <class F>
void in_the_window(const ui::WindowHandle& window, const ui::AsyncApp& async, F&& f) {
  (void)input::in_the_window(async, window, std::forward<F>(f));
}

// Runs `f(pane, window, cx)` in an update of the window's outline pane, inside one window
// update; nothing when the window is gone or the application quitting.
template <class F>
void on_the_pane(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                 const ui::AsyncApp& async, F&& f) {
  in_the_window(window, async, [&](ui::Window& w, ui::App& app) {
    shell.read(app).outline.update(
        app, [&](Outline& pane, ui::Context<Outline>& cx) { f(pane, w, cx); });
  });
}

// One undo on the window's page, as its key does; the page refreshes when a step was undone.
void undo_once(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
               const ui::AsyncApp& async);

// ---- the scenarios ----

ui::Task<void> the_outline_toggle(ui::Duration pace, ui::Entity<Shell> shell,
                                  ui::WindowHandle window, ui::AsyncApp async);
ui::Task<void> fold_and_scrub(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                              ui::AsyncApp async);
ui::Task<void> fold_the_whole_pane(ui::Duration pace, ui::Entity<Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async);
// Wholly inside one window update: nothing is drawn between its two clicks.
void fold_a_row(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                const ui::AsyncApp& async);

}  // namespace quenna_app::tour::the_outline_pane
