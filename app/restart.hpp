#pragma once

// The restart marker: present while the application closes its windows to restart into a
// downloaded update. When the last window has closed with the marker present, the marker goes
// and the application restarts instead of quitting; abandoning the restart (a Cancel, a failed
// save) removes it and the windows already closed stay closed.
//
// Runs on the UI thread.

#include "ui/app.hpp"

namespace quenna_app::restart {

// The marker itself, an application global with no data.
struct Restarting {};

// Sets the marker.
void mark(ui::App& app);
// Whether the marker is set.
bool is_restarting(ui::App& app);
// Removes the marker; nothing when it is not set.
void abandon(ui::App& app);

}  // namespace quenna_app::restart
