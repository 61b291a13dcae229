#pragma once

// The scripted run's shell probes: everything around the page read back through the accessors
// the window's own bars and panes use (which part holds the keyboard, the status bar, the
// title and the document's name, path and edited flag, the appearance's colours, the outline
// row by row, the take a choice point shows, the caret's offset) and printed as transcript
// lines. Below them are the small window probes the scenarios run inside one window update.
//
// The synchronous probes read the shell and its page without updating them: never call one
// while an update of either is in progress. Runs on the UI thread inside the drive task.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/tour/input.hpp"
#include "app/transcript.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/geometry.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::shell {

using quenna_app::shell::KeyboardHolder;
using Shell = quenna_app::shell::Shell;

// The stop message of a close keystroke that does not parse.
inline constexpr std::string_view kCloseKeystroke = "cmd-w is a keystroke";

// The transcript's word for what holds the keyboard: "the quenna", "the outline", "history",
// "the comments", "Export All", "the find bar" or "nothing".
std::string_view holder_word(KeyboardHolder holder);

// "#rrggbb" of a colour given by hue, saturation and lightness (each 0..1); alpha dropped.
std::string hex(ui::Hsla colour);

// ---- probes that print ----

// What holds the window's keyboard, asked in one window update (nothing when it cannot be
// updated); prints "drive: {label} keyboard {word}".
KeyboardHolder keyboard(const ui::Entity<Shell>& shell, std::string_view label,
                        const ui::WindowHandle& window, const ui::AsyncApp& async);
// "drive: {label} bar {status, quoted} · count {word count, optional and quoted}".
void bar(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app);
// "drive: {label} title {quoted} named {quoted} modified {} at {path or "no file"}{ [message]}"
// and a continuation line with the first 60 characters of the page's text, quoted.
std::string report_lines(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app);
void report(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app);
// "drive: appearance {page view} · theme {kit} · page {} · bars {} · ink {} · take {}", with no
// line feed, for the caller to print.
std::string appearance_line(const ui::Entity<Shell>& shell, ui::App& app);
// The outline pane: a head line, the tree's selection, one line per stale drawn row, then one
// line per model row (hidden ones too).
std::string outline_lines(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app);
void outline(const ui::Entity<Shell>& shell, std::string_view label, ui::App& app);

// ---- probes that answer ----

// A copy of the page's shown text.
std::string shown(const ui::Entity<Shell>& shell, ui::App& app);
// The last six characters of the id of the take the page shows for `alternative`; none when
// the page's configuration does not name it.
std::optional<std::string> taken(const ui::Entity<Shell>& shell, const quenna::Ulid& alternative,
                                 ui::App& app);
// The page caret's offset in characters.
std::size_t caret_of(const ui::Entity<Shell>& shell, ui::App& app);
// The page's selection, smaller offset first, in characters; none without one or when it is
// empty.
std::optional<transcript::Range> selection(const quenna_canvas::document::DocumentView& view);

// Moves the outline's keyboard cursor onto the row `key`: the row revealed, a tick, "up" once per
// model row, "down" as many times as the row's place among the drawn rows (none when it is not
// drawn), a tick. The keys reach the pane only when it holds the keyboard.
ui::Task<void> walk_to_row(ui::AsyncApp async, ui::WindowHandle window,
                           ui::Entity<quenna_app::outline::Outline> outline, std::string key,
                           ui::Duration pace);

// ---- window probes, each the body of one window update ----

// `probe(const Shell&, Window&, App&)` run as one update of the window; none when the window
// has gone or the application quits or has been released.
template <class F>
auto in_the_window(const ui::Entity<Shell>& shell, const ui::WindowHandle& handle,
                   const ui::AsyncApp& async, F&& probe)
    -> std::optional<std::invoke_result_t<F, const Shell&, ui::Window&, ui::App&>> {
  auto asked = input::in_the_window(async, handle, [&](ui::Window& window, ui::App& app) {
    return std::forward<F>(probe)(shell.read(app), window, app);
  });
  if (!asked) return std::nullopt;
  return std::move(*asked);
}

// Ends the sheet over the window; whether one was ended.
bool end_a_sheet(ui::Window& window);
// Hands "secondary-w" to the window's keystroke dispatch; whether a binding took it.
bool the_close_keystroke(ui::Window& window, ui::App& app);
// The status hint line for what holds the keyboard.
std::optional<std::string> the_hint(const Shell& shell, ui::Window& window, ui::App& app);
// Whether the kit holds a dialog open over the window.
bool a_dialog_is_open(ui::Window& window, ui::App& app);
// "drive: welcome  open {whether a dialog is open}", then "drive: welcome  {title}: {keys}" for
// each row of the welcome key table, its keys as the window shows them, joined by blanks.
std::string welcome_lines(ui::Window& window, ui::App& app);
// "drive: welcome  the caret has the keyboard {} · welcome {} · telemetry {} · the file holds
// {}": whether the page holds the window's focus, the two settings (unset reads true) and the
// settings file on one line ("(no file)" when there is none to read).
std::string welcome_report(const Shell& shell, ui::Window& window, ui::App& app);
// "drive: find   {label:<13} bar {} · row {} · says {} · search finds {} · keyboard {} · count
// {} · tally {} · selection {}{suffix}": the bar and its replace row shown or away, its count
// label, the needle's matches in the page's text with the bar's options, what holds the
// keyboard (the find bar's needle or replacement), the matches of "count" and "tally" in any
// case and anywhere, and the page's selection as a range.
std::string find_line(const Shell& shell, std::string_view label, std::string_view suffix,
                      ui::Window& window, ui::App& app);
// The context bar's pieces and the status hint.
std::pair<std::optional<quenna_app::context_bar::Pieces>, std::optional<std::string>>
context_bar_and_hint(const Shell& shell, ui::Window& window, ui::App& app);

}  // namespace quenna_app::tour::shell
