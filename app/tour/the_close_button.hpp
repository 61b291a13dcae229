#pragma once

// The close button pressed the way a writer presses it, on two windows: a second window on
// the run's document, and the run's own window while the welcome sheet lies over it. Each
// press reports the focus chain watched while the button was clicked and how many windows
// are left. The run's last scenario: what the last close starts (a quit included) runs after
// the run has ended.
//
// Every line begins "drive: close   ". Runs on the UI thread inside the drive task.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::tour::the_close_button {

// What a press of a close button watched: the chain's names in order, or none when the
// window had no close button to press.
using Chain = std::optional<std::vector<std::string>>;

// "drive: close   {label} · the chain watched {names joined by " > "} · windows open {}", or
// "drive: close   {label} · no close button here · windows open {}".
std::string report_line(std::string_view label, const Chain& chain, std::size_t windows);
// The report line with the windows open now, printed.
void report(std::string_view label, const Chain& chain, ui::App& app);

// "drive: close   the welcome is open over the quenna window {}".
std::string welcome_line(bool open);

// The scenario.
ui::Task<void> the_close_button(ui::Duration pace, ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::the_close_button
