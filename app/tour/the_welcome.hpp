#pragma once

// A scenario of the scripted run: the welcome sheet, which a scripted run never shows at
// start, opened over the window. It prints whether the sheet is open and its key table as the
// sheet shows it, then presses "tab" and "escape", reporting each time whether the page holds
// the keyboard, the two settings that govern the sheet and usage counting, and what the
// settings file holds. Closing the sheet writes "show_welcome"; a settings file of the
// writer's own is put back as it was.
//
// Runs on the UI thread inside the drive task.

#include <string_view>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_welcome {

// The shot's label.
inline constexpr std::string_view kShot = "welcome: open over the quenna";

// The welcome report line, printed from inside one window update; nothing when the window
// cannot be updated.
void report(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
            const ui::AsyncApp& async);

// The scenario. It leaves the document as it found it and the sheet closed by "escape".
ui::Task<void> the_welcome(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                           ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::the_welcome
