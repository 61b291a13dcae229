#pragma once

// The key hint the status bar shows as the keyboard moves around the window: in a fork, with
// the stack and the comparison open and closed, in the outline, in the history pane (and after
// two presses of "left" there, with whether a past version is then read), in the find bar, and
// back on the page after each. Each reading is one line with the hint exactly as the shell
// gives it.
//
// Begins with the caret in a fork and the keyboard on the page. Runs on the UI thread inside
// the drive task.

#include <optional>
#include <string>
#include <string_view>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_status_hint {

// "drive: hint   {label:<7} {hint in debug form}", with its line feed.
std::string hint_line(std::string_view label, const std::optional<std::string>& hint);
// "drive: hint   reading shown: {}", with its line feed.
std::string reading_line(bool shown);

// Reads the hint in one window update and prints its line; None when the window cannot be
// updated.
void print_hint(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
                std::string_view label, const ui::AsyncApp& async);

// The scenario.
ui::Task<void> the_status_hint(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                               ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::the_status_hint
