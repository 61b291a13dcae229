#pragma once

// The context bar as the caret and the second column change: in a fork, after cycling its take
// forward and back, with the stack and with the comparison open, in plain prose (twice, the
// second 300 ms later), over a selected word, back in the fork, with the bar switched off in the
// settings and on again. Each reading is one line: the bar's pieces as text with its width, and
// the status hint of the moment.
//
// Begins with the caret in a fork; leaves the caret at the offset it began at, no second column
// open, no selection, and "show_context_bar" true (or, when the settings file is the writer's
// own, that file as it was). Runs on the UI thread inside the drive task.

#include <optional>
#include <string>
#include <string_view>

#include "app/context_bar.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_context_bar {

// One piece as the transcript writes it: a command's name ("[name]" when it is not available),
// "{place} of {count}", "|", "⋯(names joined by ", ")" or "×".
std::string piece_text(const quenna_app::context_bar::Piece& piece);
// The pieces joined by blanks, then the width as " ({:.0}px)"; "no bar" without pieces.
std::string bar_text(const std::optional<quenna_app::context_bar::Pieces>& bar);
// "drive: bar    {label:<7} {bar text} · hint {hint in debug form}", with its line feed.
std::string bar_line(std::string_view label,
                     const std::optional<quenna_app::context_bar::Pieces>& bar,
                     const std::optional<std::string>& hint);

// Reads the bar and the hint in one window update and prints their line; "no bar" and None when
// the window cannot be updated.
void print_bar(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
               std::string_view label, const ui::AsyncApp& async);

// The scenario.
ui::Task<void> the_context_bar(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                               ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::the_context_bar
