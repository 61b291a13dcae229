#pragma once

// Closing document windows: whether a window may close, the keep / save / delete prompt when
// it may not, and the closing itself. The `Shell` operations are declared with the shell
// (app/shell.hpp) and defined in closing.cpp.
//
// Quitting closes the windows one at a time, each through the full decision; a Cancel, a
// failed save or a save panel without a path stops it there and gives up a restart under way.
// When no window is left open, the application restarts when `restart::Restarting` is present
// (removing it), else quits.
//
// Runs on the UI thread.

#include <string>

#include "ui/app.hpp"

namespace quenna_app::shell::closing {

// The prompt's buttons, by answer index.
inline constexpr std::size_t kSave = 0;
inline constexpr std::size_t kCancel = 1;
inline constexpr std::size_t kDelete = 2;

// The prompt's message and detail for a document named `name`, with or without a saved path.
std::string prompt_message(const std::string& name, bool saved);
std::string prompt_detail(bool saved);

// The quitting sequence, after the current update: the first window still open is asked
// (`Quitting`) and, when it agrees, closed, which goes on with the next; with none left,
// restart or quit.
void close_every_window(ui::App& app);

}  // namespace quenna_app::shell::closing
