#pragma once

// The history pane's actions, handled in the key context "History": the marker moves along and
// across the paths of the map, Escape closes the field a name is typed in, and the four commands
// of the pane's context menu (no keys of their own).

#include "ui/action.hpp"

namespace quenna_app::history_map::actions {

UI_UNIT_ACTION(MarkerBack, "quenna_app::MarkerBack");
UI_UNIT_ACTION(MarkerOn, "quenna_app::MarkerOn");
UI_UNIT_ACTION(MarkerCheckpointBack, "quenna_app::MarkerCheckpointBack");
UI_UNIT_ACTION(MarkerCheckpointOn, "quenna_app::MarkerCheckpointOn");
UI_UNIT_ACTION(MarkerUp, "quenna_app::MarkerUp");
UI_UNIT_ACTION(MarkerDown, "quenna_app::MarkerDown");
UI_UNIT_ACTION(StopNaming, "quenna_app::StopNaming");
UI_UNIT_ACTION(NameThisPath, "quenna_app::NameThisPath");
UI_UNIT_ACTION(NameThisCheckpoint, "quenna_app::NameThisCheckpoint");
UI_UNIT_ACTION(AddACheckpoint, "quenna_app::AddACheckpoint");
UI_UNIT_ACTION(ContinueFromHere, "quenna_app::ContinueFromHere");

// Adds the eleven actions, each with its description, to `registry`; names it holds already
// are left as they are.
void register_actions(ui::ActionRegistry& registry);

}  // namespace quenna_app::history_map::actions
