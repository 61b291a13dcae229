#pragma once

// The history pane's keyboard actions, bound in the key context "History": the marker moves
// along and across the paths of the map, and Escape closes the field a name is typed in.

#include "ui/action.hpp"

namespace quenna_app::history_map::actions {

UI_UNIT_ACTION(MarkerBack, "quenna_app::MarkerBack");
UI_UNIT_ACTION(MarkerOn, "quenna_app::MarkerOn");
UI_UNIT_ACTION(MarkerCheckpointBack, "quenna_app::MarkerCheckpointBack");
UI_UNIT_ACTION(MarkerCheckpointOn, "quenna_app::MarkerCheckpointOn");
UI_UNIT_ACTION(MarkerUp, "quenna_app::MarkerUp");
UI_UNIT_ACTION(MarkerDown, "quenna_app::MarkerDown");
UI_UNIT_ACTION(StopNaming, "quenna_app::StopNaming");

// Adds the seven actions, each with its description, to `registry`; names it holds already
// are left as they are.
void register_actions(ui::ActionRegistry& registry);

}  // namespace quenna_app::history_map::actions
