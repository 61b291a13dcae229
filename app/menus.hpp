#pragma once

// The action types of the menus and the windows that more than one window kind handles.

#include "ui/action.hpp"

namespace quenna_app::menus {

// Closes the window that holds the keyboard.
UI_UNIT_ACTION(CloseWindow, "quenna_app::CloseWindow");

}  // namespace quenna_app::menus
