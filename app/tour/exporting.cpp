/*
 * Exports the open document by two routes and prints what the window and the folder show after
 * each step. The first route calls the shell directly for each format; the second opens the Export
 * All pane, changes its checklist and destination, and sends it the event that starts the export.
 * Steps follow one pattern: act in a single update, wait a tick, then read the state again and
 * print it. Both routes write into one folder, which has to exist before the first export and is
 * removed after the last count.
 */
#include "app/tour/exporting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/export_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "core/export/files.hpp"

namespace quenna_app::tour::exporting {

namespace fs = std::filesystem;
using export_pane::ExportPane;
using export_pane::ExportPaneEvent;
using Shell = quenna_app::shell::Shell;

namespace {

// `action` dispatched into the window, as its menu command would; a gone window drops it.
template <class A>
void dispatch(const ui::AsyncApp& async, const ui::WindowHandle& window, const A& action) {
  (void)input::window_update(async, window,
                             [&](ui::Window& w, ui::App&) { (void)w.dispatch_action(action); });
}

// The side pane is a single value, so the export pane and the comments pane cannot both read as
// shown.
bool export_shown(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) {
    return shell.read(app).side_pane == quenna_app::shell::SidePane::ExportAll;
  });
}

// The pane's `running` holds a value while an export is under way; the wait loop below polls this.
bool running(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) {
    return shell.read(app).export_pane.read(app).running.has_value();
  });
}

void report(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  input::holding(async, [&](ui::App& app) { shell::report(shell, label, app); });
}

}  // namespace

// Uses nothing but the reading it is given, so it needs no application. A reading without a file
// count prints "no files" in place of a number.
std::string pane_line(std::string_view label, const PaneReading& pane) {
  return transcript::line(
      label,
      fmt::format("export pane shown {} \u00b7 comments shown {} \u00b7 {} rows, {} takes, {} "
                  "unchecked \u00b7 {} \u00b7 {} files \u00b7 into {}",
                  transcript::debug(pane.export_shown), transcript::debug(pane.comments_shown),
                  pane.rows, pane.takes, pane.unchecked, quenna::export_::debug_name(pane.format),
                  pane.files ? pane.files->to_decimal() : std::string("no"), pane.target.string()));
}

PaneReading read_pane(const ui::Entity<Shell>& shell, const ui::App& app) {
  const Shell& s = shell.read(app);
  const ExportPane& pane = s.export_pane.read(app);
  // A reference into the pane, good for the length of this read; the reading returned holds counts
  // and copies instead.
  const auto& items = pane.checklist.items;
  // The values are matched to the fields by position. Rows, takes and unchecked share one type, so
  // swapping two of them would still compile and print wrong numbers.
  return PaneReading{
      s.side_pane == quenna_app::shell::SidePane::ExportAll,
      s.side_pane == quenna_app::shell::SidePane::Comments,
      items.size(),
      static_cast<std::size_t>(std::ranges::count_if(
          items, [](const export_pane::checklist::Item& item) { return item.take() != nullptr; })),
      pane.checklist.unchecked.size(),
      pane.format(app),
      pane.count,
      pane.destination,
  };
}

void print_pane(const ui::Entity<Shell>& shell, std::string_view label, const ui::AsyncApp& async) {
  transcript::print(
      input::holding(async, [&](ui::App& app) { return pane_line(label, read_pane(shell, app)); }));
}

std::optional<quenna::Ulid> first_take(std::span<const export_pane::checklist::Item> items) {
  for (const export_pane::checklist::Item& item : items) {
    // `take()` gives null for a line that is not a take, and such lines are passed over. The id is
    // returned by value, so it stays good after the checklist changes.
    if (const export_pane::checklist::Item::Take* take = item.take()) return take->take;
  }
  return std::nullopt;
}

// Counts one level: a subfolder is one entry, whatever it holds.
std::size_t entries_in(const fs::path& folder) {
  std::error_code error;
  // If the folder cannot be opened, the error is set and the loop body does not run.
  fs::directory_iterator entry(folder, error);
  std::size_t count = 0;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) ++count;
  // A failure part of the way through also gives 0 and not the partial count, so three entries
  // followed by an error read as 0. An empty folder gives 0 too.
  return error ? 0 : count;
}

ui::Task<void> exporting(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                         ui::AsyncApp async, bool screenshot) {
  // 1: the exports folder, private to the run.
  const std::optional<fs::path> folder = input::holding(async, [](ui::App& app) {
    return files::temporary(app, fmt::format("quenna-drive-{}-exports", files::pid(app)));
  });
  // Doubles as the failure flag: it stays empty when the folder was made, and both kinds of
  // failure end in the one line below.
  std::string unmade;
  if (!folder) {
    unmade = std::string(files::kNoFolder);
  } else if (auto made = files::make_folder(*folder); !made) {
    unmade = made.error().message();
  }
  if (!unmade.empty()) {
    transcript::print(
        transcript::line("export", fmt::format("the folder could not be made: {}", unmade)));
    co_return;
  }

  // 2-4: each format once, into the folder, and whether that marked the document edited.
  const auto edited = [&] {
    return input::holding(async, [&](ui::App& app) { return shell.read(app).edited; });
  };
  // Taken before the first export, so that the pair printed later shows a change. A document that
  // was already edited reads true both times.
  const bool edited_before = edited();
  // Each format gets its own update and tick, so one export's line is printed before the next
  // export starts.
  for (const quenna::export_::Format format : quenna::export_::kFormats) {
    const std::optional<std::string> line =
        input::window_update(async, window, [&](ui::Window&, ui::App& app) {
          return shell.update(app, [&](Shell& s, ui::Context<Shell>& cx) {
            // Dereferencing `folder` is sound from here on, because the early return above covers
            // the case without one.
            return s.export_in_drive(format, *folder, cx);
          });
        });
    // When the update yields no line, nothing is printed and the loop goes on to the next format.
    if (line) transcript::print(*line);
    co_await pacing::tick(async, window, pace);
  }
  transcript::print(transcript::line(
      "export", fmt::format("modified before {}, after {}", transcript::debug(edited_before),
                            transcript::debug(edited()))));
  report(shell, "export", async);

  // 5-10: Export All from its menu, and the keyboard moved away from it and back.
  transcript::print("drive: Export All To \u25b8 Text\u2026\n");
  // The pane has to be open before the focus keys, the checklist change and the toggle at the end,
  // which all build on it.
  dispatch(async, window, menus::ExportAll(quenna::export_::Format::Text));
  co_await pacing::tick(async, window, pace);
  print_pane(shell, "opened", async);
  (void)shell::keyboard(shell, "opened", window, async);
  // The tick between a key and its reading lets the window act on the key first; read at once, the
  // line could still show the old focus.
  input::key(async, window, "secondary-2");
  co_await pacing::tick(async, window, pace);
  (void)shell::keyboard(shell, "cmd-2", window, async);
  input::key(async, window, "secondary-5");
  co_await pacing::tick(async, window, pace);
  (void)shell::keyboard(shell, "cmd-5", window, async);
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);
  // Prints whichever answer holds and carries on; the scenario does not stop if the pane has gone.
  transcript::print(transcript::line(
      "esc",
      fmt::format("the pane is still shown: {}", transcript::debug(export_shown(shell, async)))));

  // 12, 13: one take unchecked, and the pane pointed into the exports folder in every case.
  input::holding(async, [&](ui::App& app) {
    // The entity handle is taken out of the shell first, so the shell is no longer being read when
    // the pane is updated through the same `app`.
    const ui::Entity<ExportPane> pane_entity = shell.read(app).export_pane;
    pane_entity.update(app, [&](ExportPane& pane, ui::Context<ExportPane>& cx) {
      if (const std::optional<quenna::Ulid> take = first_take(pane.checklist.items)) {
        pane.set_checked(*take, false, cx);
      }
      pane.parent = *folder;
      // The parent has to be set first, since the free folder is looked for inside it. Both lines
      // stand outside the `if`, so a checklist without takes is redirected as well.
      pane.destination = quenna::export_::files::free_folder(pane.parent, pane.name);
      // The fields were assigned directly, so the change is announced by hand.
      cx.notify();
    });
  });
  co_await pacing::tick(async, window, pace);
  print_pane(shell, "uncheck", async);
  co_await pacing::shot(async, "the Export All pane", screenshot);

  // 14-16: every version written, as the pane's own export control asks for it.
  const fs::path target = input::holding(async, [&](ui::App& app) {
    const ui::Entity<ExportPane> pane = shell.read(app).export_pane;
    return pane.update(app, [](ExportPane& p, ui::Context<ExportPane>& cx) {
      // Copied in the same update that asks for the export, so the folder counted later is the one
      // the pane held at that moment, whatever `destination` holds afterwards.
      fs::path copy = p.destination;
      // An export already under way is not asked for a second time; the loop below then waits for
      // that one.
      if (!p.running) cx.emit(ExportPaneEvent{ExportPaneEvent::Go{}});
      return copy;
    });
  });
  // Ticks before it tests, so the request has a turn to start. It leaves at the first reading that
  // is not running, and after 40 ticks it goes on with whatever the folder then holds.
  for (int waited = 0; waited < kWaitTicks; ++waited) {
    co_await pacing::tick(async, window, pace);
    if (!running(shell, async)) break;
  }
  transcript::print(transcript::line(
      "export", fmt::format("all wrote {} files into {}", entries_in(target), target.string())));
  report(shell, "all", async);
  print_pane(shell, "after", async);

  // 18, 19: the pane hidden by its toggle; the folder removed.
  dispatch(async, window, menus::ToggleExportAll{});
  co_await pacing::tick(async, window, pace);
  transcript::print(transcript::line(
      "hide", fmt::format("the pane is shown: {}", transcript::debug(export_shown(shell, async)))));
  std::error_code ignored;
  // Comes after the last count and report, as it takes the exported files with it; failures are
  // ignored.
  fs::remove_all(*folder, ignored);
}

}  // namespace quenna_app::tour::exporting
