#pragma once

// Export All in the window: the shell opens the Export All pane in the side slot (in place of
// the comments pane) with a format chosen, hands it the folder and file stem to start from,
// answers its request to write with the history's current step, shows its messages as passing
// status messages and hides it when it closes. The operations are `Shell`'s (app/shell.hpp,
// "Export All in the window").
//
// Runs on the UI thread, inside updates of the window's shell.

#include <string_view>

namespace quenna_app::shell::export_all {

// Why nothing can be exported: the history has no current step even after recording.
inline constexpr std::string_view kNoStep = "the quenna stands at no step of its history";

}  // namespace quenna_app::shell::export_all
