#pragma once

// The scripted run's first section: the window drawn once the start-up is done, its appearance
// and first report, and the check that keys will reach the page, which stops the run when
// anything else holds the keyboard.

#include <string_view>

#include "app/tour/run.hpp"
#include "app/tour/sections/state.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::tour::sections::start {

using run::steps::State;

// The keyboard stop's line.
inline constexpr std::string_view kNoKeyboard =
    "drive: stopped nothing in the window holds the keyboard, so no key would reach it\n";

// 1: a tick, the appearance line, the "start" report and the keyboard check; false when the
// run has stopped.
ui::Task<bool> the_start(State& s);

// The keyboard check: "drive: start  keyboard {word}", then, when anything but the page holds
// the keyboard, the keyboard stop (the line, sheets dismissed, the quit). True when the run goes
// on.
bool keyboard_check(const ui::AsyncApp& async, const run::Drive& drive);

}  // namespace quenna_app::tour::sections::start
