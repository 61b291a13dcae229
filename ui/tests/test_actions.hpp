#pragma once

// Actions that several tests bind, declared once so that the tests can share a translation
// unit.

#include "ui/action.hpp"

namespace ui::test_actions {

UI_UNIT_ACTION(Undo, "quenna::Undo");
UI_UNIT_ACTION(Escape, "quenna::Escape");
UI_UNIT_ACTION(FocusQuenna, "quenna_app::FocusQuenna");
UI_UNIT_ACTION(Save, "quenna_app::Save");

}  // namespace ui::test_actions
