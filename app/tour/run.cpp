#include "app/tour/run.hpp"

#include <array>
#include <string>
#include <utility>

#include "app/shell.hpp"
#include "app/tour/alternatives_list.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/comments.hpp"
#include "app/tour/comparison.hpp"
#include "app/tour/drag_a_section.hpp"
#include "app/tour/exporting.hpp"
#include "app/tour/find_and_replace.hpp"
#include "app/tour/fork_tour.hpp"
#include "app/tour/headings.hpp"
#include "app/tour/import_a_markdown_file.hpp"
#include "app/tour/leave_a_variant_that_ends_a_paragraph.hpp"
#include "app/tour/name_and_delete.hpp"
#include "app/tour/outline_for_a_shot.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/sections/choosing.hpp"
#include "app/tour/sections/closing.hpp"
#include "app/tour/sections/forking.hpp"
#include "app/tour/sections/opening.hpp"
#include "app/tour/sections/selecting.hpp"
#include "app/tour/sections/start.hpp"
#include "app/tour/sections/state.hpp"
#include "app/tour/select_from_code.hpp"
#include "app/tour/shell.hpp"
#include "app/tour/stack.hpp"
#include "app/tour/the_close_button.hpp"
#include "app/tour/the_context_bar.hpp"
#include "app/tour/the_history_view.hpp"
#include "app/tour/the_ink_ladder.hpp"
#include "app/tour/the_outline_pane.hpp"
#include "app/tour/the_scale.hpp"
#include "app/tour/the_settings_window.hpp"
#include "app/tour/the_spelling_mark.hpp"
#include "app/tour/the_status_hint.hpp"
#include "app/tour/the_welcome.hpp"
#include "app/tour/the_window.hpp"
#include "app/tour/two_windows_on_one_quenna.hpp"
#include "app/transcript.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::run {
// The task's state and steps are named rather than file-local: the task's frame holds them,
// and a frame may not hold file-local types when sources are compiled together.
namespace steps {

namespace choosing = sections::choosing;
namespace closing = sections::closing;
namespace forking = sections::forking;
namespace opening = sections::opening;
namespace selecting = sections::selecting;
using sections::start::the_start;

// One step of the script; false ends the run (it has stopped).
using Step = ui::Task<bool> (*)(State&);

// A step whose section or scenario the script does not hold yet.
ui::Task<bool> empty_step(State&) { co_return true; }

// 2: the outline pane hidden and shown again.
ui::Task<bool> the_outline_toggle(State& s) {
  co_await the_outline_pane::the_outline_toggle(s.drive.pace, s.drive.shell, s.drive.window,
                                                s.async);
  co_return true;
}

// 4: the close keystroke over the untitled document, refused behind the save sheet.
ui::Task<bool> refusing(State& s) {
  co_await the_window::refuse_to_close(s.drive.pace, s.drive.window, s.async);
  co_return true;
}

// 6: the history pane and its map worked on fresh copies of the examples.
ui::Task<bool> the_history(State& s) {
  co_await the_history_view::the_history_view(s.drive.pace, s.drive.shell, s.drive.window, s.async,
                                              s.drive.screenshot);
  co_return true;
}

// 8: the version on the page exported in each format, then every version through Export All.
ui::Task<bool> exports(State& s) {
  co_await exporting::exporting(s.drive.pace, s.drive.shell, s.drive.window, s.async,
                                s.drive.screenshot);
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

// 14: headings made from the keyboard and by typed hashes, undone.
ui::Task<bool> heading_keys(State& s) {
  co_await headings::headings(s.drive.pace, *s.page, s.drive.window, s.async);
  co_return true;
}

// 16: the context bar and the status hint in the fork cycling left the caret in, then the
// scenarios around the page's forks, in order.
ui::Task<bool> around_the_forks(State& s) {
  const auto& d = s.drive;
  co_await the_context_bar::the_context_bar(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await the_status_hint::the_status_hint(d.pace, d.shell, d.window, s.async, d.screenshot);
  const View page = s.page ? *s.page : input::canvas_of(d.shell, s.async);
  co_await fork_tour::fork_tour(d.pace, page, d.window, s.async);
  co_await alternatives_list::alternatives_list(d.pace, page, d.window, s.async, d.screenshot);
  co_await comparison::comparison(d.pace, page, d.window, s.async, d.screenshot);
  co_await stack::stack(d.pace, page, d.window, s.async, d.screenshot);
  co_return true;
}

// 18: the window narrowed and widened, then naming, adding and deleting takes through the
// outline.
ui::Task<bool> naming_takes(State& s) {
  const View page = s.page ? *s.page : input::canvas_of(s.drive.shell, s.async);
  co_await the_window::resize_the_window(s.drive.pace, page, s.drive.window, s.async);
  co_await name_and_delete::name_and_delete(s.drive.pace, s.drive.shell, s.drive.window, s.async);
  co_return true;
}

// 20: a paragraph deleted through its row, a row folded by two clicks, and the outline after.
ui::Task<bool> deleting_and_folding(State& s) {
  co_await name_and_delete::delete_a_paragraph(s.drive.pace, s.drive.shell, s.drive.window,
                                               s.async);
  the_outline_pane::fold_a_row(s.drive.shell, s.drive.window, s.async);
  const bool goes_on = co_await closing::folded(s);
  co_return goes_on;
}

// 21: the outline posed for a shot, on the page the window shows now.
ui::Task<bool> for_a_shot(State& s) {
  co_await outline_for_a_shot::outline_for_a_shot(s.drive.pace, s.drive.shell,
                                                  input::canvas_of(s.drive.shell, s.async),
                                                  s.drive.window, s.async, s.drive.screenshot);
  const bool goes_on = co_await closing::reread(s);
  co_return goes_on;
}

// 22: the page, the panes and the application, each scenario on its own document or fixture.
ui::Task<bool> page_panes(State& s) {
  const Drive& d = s.drive;
  co_await leave_a_variant_that_ends_a_paragraph::leave_a_variant_that_ends_a_paragraph(
      d.pace, d.shell, d.window, s.async);
  co_await the_scale::the_scale(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await the_ink_ladder::the_ink_ladder(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await two_windows_on_one_quenna::two_windows_on_one_quenna(d.pace, d.shell, d.window, s.async);
  co_await the_spelling_mark::the_spelling_mark(d.pace, d.shell, d.window, s.async);
  co_await find_and_replace::find_and_replace(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await comments::comments(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await drag_a_section::drag_a_section(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await select_from_code::select_from_code(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await import_a_markdown_file::import_a_markdown_file(d.pace, d.shell, d.window, s.async);
  co_await the_welcome::the_welcome(d.pace, d.shell, d.window, s.async, d.screenshot);
  co_await the_settings_window::the_settings_window(d.pace, d.shell, d.window, s.async,
                                                    d.screenshot);
  co_return true;
}

// 24: the close button of a second window, then of this one under the welcome sheet.
ui::Task<bool> close_buttons(State& s) {
  co_await the_close_button::the_close_button(s.drive.pace, s.drive.window, s.async);
  co_return true;
}

constexpr std::array<Step, kSteps - 1> kScript = {
    the_start,              // 1: tick, the appearance, the start report, the keyboard check
    the_outline_toggle,     // 2: the outline toggle
    opening::a_first_edit,  // 3: a character typed into the untitled document
    refusing,               // 4: the refusal to close
    opening::the_orchard,   // 5: undo, and the orchard example opened
    the_history,            // 6: the history view
    opening::saving,        // 7: typing, undo, the three saves and the bundle reopened
    exports,                // 8: exporting
    opening::the_copy,      // 9: Copy as Markdown and the clipboard
    choosing::an_alternative_chosen,  // 10: geometry, an alternative chosen from the outline, undo
    auditioning,                      // 11: audition with space, folding and scrubbing the outline
    choosing::breaks,                 // 12: caret moves, breaks, backspace and delete across blocks
    forking::forks,                   // 13: select all, fork and collapse, cut and paste, cycling
    heading_keys,                     // 14: headings
    forking::cycling,                 // 15: cycling a variant forward and back
    around_the_forks,      // 16: context bar, status hint, forks, alternatives, comparison, stack
    selecting::selecting,  // 17: selection, pointer and movement keys, the wheel
    naming_takes,          // 18: resizing, naming and deleting takes
    closing::row_menus,    // 19: the outline rows' menus
    deleting_and_folding,  // 20: deleting a paragraph, folding a row
    for_a_shot,            // 21: the outline for a shot, the saved file read back
    page_panes,            // 22: the page, panes and application scenarios
    closing::cleanup,      // 23: the copied examples cleaned up
    close_buttons,         // 24: the close button
};

void ended(const State& s, bool complete) {
  (void)s.async.update([&](ui::App& app) {
    app.set_global(Ended{complete});
    if (s.drive.done) s.drive.done(app);
  });
}

}  // namespace steps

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
