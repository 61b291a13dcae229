#include "app/tour/run.hpp"

#include <array>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/drag_a_section.hpp"
#include "app/tour/name_and_delete.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/sections/choosing.hpp"
#include "app/tour/sections/forking.hpp"
#include "app/tour/sections/opening.hpp"
#include "app/tour/sections/state.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/the_outline_pane.hpp"
#include "app/transcript.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::run {
// The task's state and steps are named rather than file-local: the task's frame holds them,
// and a frame may not hold file-local types when sources are compiled together.
namespace steps {

namespace choosing = sections::choosing;
namespace forking = sections::forking;
namespace opening = sections::opening;

// One step of the script; false ends the run (it has stopped).
using Step = ui::Task<bool> (*)(State&);

// A step whose section or scenario the script does not hold yet.
ui::Task<bool> empty_step(State&) { co_return true; }

// 1: the window as it starts, and whether keys would reach the page.
ui::Task<bool> the_start(State& s) {
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  input::holding(s.async, [&](ui::App& app) {
    transcript::print(shell::appearance_line(s.drive.shell, app) + "\n");
    shell::report(s.drive.shell, "start", app);
  });
  co_return keyboard_check(s.async, s.drive);
}

// 2: the outline pane hidden and shown again.
ui::Task<bool> the_outline_toggle(State& s) {
  co_await the_outline_pane::the_outline_toggle(s.drive.pace, s.drive.shell, s.drive.window,
                                                s.async);
  co_return true;
}

// 11: auditioning takes with space in the outline, then folding and scrubbing its rows.
ui::Task<bool> auditioning(State& s) {
  co_await audition_with_space::audition_with_space(s.drive.pace, s.drive.shell, s.drive.window,
                                                    s.async);
  co_await the_outline_pane::fold_and_scrub(s.drive.pace, s.drive.shell, s.drive.window, s.async);
  co_await the_outline_pane::fold_the_whole_pane(s.drive.pace, s.drive.shell, s.drive.window,
                                                 s.async);
  co_return true;
}

// 18: naming, adding and deleting takes through the outline.
ui::Task<bool> naming_takes(State& s) {
  co_await name_and_delete::name_and_delete(s.drive.pace, s.drive.shell, s.drive.window, s.async);
  co_return true;
}

// 20: a paragraph deleted through its row, and a row folded by two clicks.
ui::Task<bool> deleting_and_folding(State& s) {
  co_await name_and_delete::delete_a_paragraph(s.drive.pace, s.drive.shell, s.drive.window,
                                               s.async);
  the_outline_pane::fold_a_row(s.drive.shell, s.drive.window, s.async);
  co_await pacing::tick(s.async, s.drive.window, s.drive.pace);
  input::holding(s.async, [&](ui::App& app) { shell::outline(s.drive.shell, "fold", app); });
  co_return true;
}

// 22: the page, panes and application scenarios.
ui::Task<bool> closing_scenarios(State& s) {
  co_await drag_a_section::drag_a_section(s.drive.pace, s.drive.shell, s.drive.window, s.async,
                                          s.drive.screenshot);
  co_return true;
}

constexpr std::array<Step, kSteps - 1> kScript = {
    the_start,              // 1: tick, the appearance, the start report, the keyboard check
    the_outline_toggle,     // 2: the outline toggle
    opening::a_first_edit,  // 3: a character typed into the untitled document
    empty_step,             // 4: the refusal to close
    opening::the_orchard,   // 5: undo, and the orchard example opened
    empty_step,             // 6: the history view
    opening::saving,        // 7: typing, undo, the three saves and the bundle reopened
    empty_step,             // 8: exporting
    opening::the_copy,      // 9: Copy as Markdown and the clipboard
    choosing::an_alternative_chosen,  // 10: geometry, an alternative chosen from the outline, undo
    auditioning,                      // 11: audition with space, folding and scrubbing the outline
    choosing::breaks,                 // 12: caret moves, breaks, backspace and delete across blocks
    forking::forks,                   // 13: select all, fork and collapse, cut and paste, cycling
    empty_step,                       // 14: headings
    forking::cycling,                 // 15: cycling a variant forward and back
    empty_step,  // 16: context bar, status hint, forks, alternatives, comparison, stack
    empty_step,  // 17: selection, pointer and movement keys, the wheel
    naming_takes,  // 18: resizing, naming and deleting takes
    empty_step,  // 19: the outline rows' menus
    deleting_and_folding,  // 20: deleting a paragraph, folding a row
    empty_step,  // 21: the outline for a shot, the saved file read back
    closing_scenarios,  // 22: the page, panes and application scenarios
    empty_step,  // 23: the copied examples cleaned up
    empty_step,  // 24: the close button
};

void ended(const State& s, bool complete) {
  (void)s.async.update([&](ui::App& app) {
    app.set_global(Ended{complete});
    if (s.drive.done) s.drive.done(app);
  });
}

}  // namespace steps

bool keyboard_check(const ui::AsyncApp& async, const Drive& drive) {
  const shell::KeyboardHolder holder = shell::keyboard(drive.shell, "start", drive.window, async);
  if (holder == shell::KeyboardHolder::Page) return true;
  pacing::stop_with(async, kNoKeyboard);
  return false;
}

ui::Task<bool> geometry_point(ui::AsyncApp async, View view, ui::WindowHandle window) {
  // Awaited on a line of its own: GCC 12 miscompiles a co_await inside a condition.
  const bool laid = co_await pacing::laid_out(async, std::move(view), window);
  if (laid) co_return true;
  pacing::stop(async);
  co_return false;
}

ui::Task<void> run_tour(ui::AsyncApp async, Drive drive) {
  using namespace steps;
  State state{std::move(async), std::move(drive), std::nullopt, std::nullopt};
  for (const Step step : kScript) {
    const bool goes_on = co_await step(state);
    if (!goes_on) {
      ended(state, false);
      co_return;
    }
  }
  // 25: the end; sheets still up stay up.
  transcript::print("drive: done\n");
  ended(state, true);
  input::holding(state.async, [](ui::App& app) { app.quit(); });
}

}  // namespace quenna_app::tour::run
