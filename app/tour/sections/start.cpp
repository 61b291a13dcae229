/*
 * Waits one pacing tick before anything is printed, then writes the appearance line and the first
 * report in a single hold of the app. The keyboard check comes last, and its answer becomes the
 * section's own result.
 */
#include "app/tour/sections/start.hpp"

#include <string>

#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"

namespace quenna_app::tour::sections::start {

ui::Task<bool> the_start(State& s) {
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  input::holding(s.async, [&](ui::App& app) {
    transcript::print(shell::appearance_line(s.drive.shell, app) + "\n");
    shell::report(s.drive.shell, "start", app);
  });
  co_return keyboard_check(s.async, s.drive);
}

bool keyboard_check(const ui::AsyncApp& async, const run::Drive& drive) {
  const shell::KeyboardHolder holder = shell::keyboard(drive.shell, "start", drive.window, async);
  if (holder == shell::KeyboardHolder::Page) return true;
  // Reached for every holder other than the page; the stop is issued before the caller sees false.
  pacing::stop_with(async, kNoKeyboard);
  return false;
}

}  // namespace quenna_app::tour::sections::start
