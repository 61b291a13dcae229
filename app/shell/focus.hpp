#pragma once

// Showing and hiding the outline, comments and history panes, and moving the keyboard between
// them and the page. The operations are `Shell`'s (app/shell.hpp, "pane toggles and keyboard
// focus"); what they share is here.
//
// Runs on the UI thread, inside updates of the window's shell.

#include <cstdint>

namespace quenna_app::shell::focus {

// The placement the history pane gives a view after a change of view or level; an opening of
// the pane starts the view it shows from there.
inline constexpr std::uint8_t kPlacementAfterAChange = 2;

}  // namespace quenna_app::shell::focus
