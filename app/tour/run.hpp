#pragma once

// The scripted run: one task that drives the application's first window through a fixed,
// ordered script, reads the window back and prints what it sees, then quits. The script is a
// list of 25 steps run strictly one after another: inline sections of the task and the
// scenarios that each drive one feature.
//
// The run has three ends:
// - done: every step ran; "drive: done", then the application quits (sheets are left alone);
// - stopped: the page does not hold the keyboard at the start, or the canvas never lays out
//   at a geometry point; the stop line, a line per sheet dismissed, then the quit;
// - failed: a broken expectation ends the process through `die` with its message.
// `Ended` records the first two for the process entry, which exits 0 after done and 1 after a
// stop, and removes the run's private folder only after a complete run.
//
// The task runs on the application's foreground executor, holds the shell's and (from step 9)
// the page view's handles, and borrows nothing of the application across a wait.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/tour/input.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::run {

using View = input::View;

// What the start-up hands the task.
struct Drive {
  ui::WindowHandle window;
  ui::Entity<quenna_app::shell::Shell> shell;
  // One pacing step: 250 ms, or 500 ms in screenshot mode.
  ui::Duration pace{};
  bool screenshot = false;
  // "quenna-drive-{pid}.quenna.json" and "quenna-drive-{pid}.quenna" in the run's private
  // folder; none without one.
  std::optional<std::filesystem::path> save_path;
  std::optional<std::filesystem::path> bundle_path;
  // Called once as the task ends, however it ends.
  std::function<void(ui::App&)> done;
};

// How the run ended, an application global written as it ends.
struct Ended {
  bool complete = false;
};

// How many steps the script has.
inline constexpr std::size_t kSteps = 25;

// The run's task: the steps in order, then its end.
ui::Task<void> run_tour(ui::AsyncApp async, Drive drive);

// A geometry point: waits for the page to lay out; when it never does, the layout stop (after
// `laid_out`'s own line). True when the run goes on.
ui::Task<bool> geometry_point(ui::AsyncApp async, View view, ui::WindowHandle window);

}  // namespace quenna_app::tour::run
