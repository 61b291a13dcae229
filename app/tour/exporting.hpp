#pragma once

// The scripted run's export scenario: both ways out of the document into files, and what
// landed. The version on the page goes out in each format, one file at a time, without a
// panel; then every version goes out through the Export All pane, opened by its menu command.
// On the way the transcript says whether exporting marked the document edited, which part of
// the window holds the keyboard as the pane opens and as the focus keys move it, whether
// escape leaves the pane standing, what the pane reads before and after one take is
// unchecked, and whether its toggle hides it.
//
// Everything is written into one folder of the run's private folder,
// "quenna-drive-{pid}-exports", made private (0700) and removed at the end; the Export All
// pane is pointed there whether or not it has a take to uncheck, so that no file lands where
// the window's dialogs open.
//
// The pure pieces (the pane's line, the first take row, the count of a folder) are apart from
// the driver, which reads the window in single updates and waits only in the pacing kit's
// ticks and shots. Runs on the UI thread inside the drive task.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/export_pane/checklist.hpp"
#include "core/export.hpp"
#include "core/natural.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::exporting {

// How many ticks the scenario waits at most for the export of every version.
inline constexpr int kWaitTicks = 40;

// What `print_pane` reads of the shell and its Export All pane.
struct PaneReading {
  bool export_shown = false;    // the Export All pane stands at the window's side
  bool comments_shown = false;  // the comments pane does
  std::size_t rows = 0;         // checklist lines
  std::size_t takes = 0;        // of them, take lines
  std::size_t unchecked = 0;    // takes whose mark is off
  quenna::export_::Format format = quenna::export_::Format::Markdown;
  std::optional<quenna::Natural> files;  // none: the versions cannot be numbered
  std::filesystem::path target;          // the folder the export of every version will fill
};

// "drive: {label:<6} export pane shown {} · comments shown {} · {} rows, {} takes, {}
// unchecked · {format} · {files or "no"} files · into {target}", with its line feed.
std::string pane_line(std::string_view label, const PaneReading& pane);
// The pane as it stands, in one read of the application.
PaneReading read_pane(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::App& app);
// Prints `pane_line` for the pane as it stands.
void print_pane(const ui::Entity<quenna_app::shell::Shell>& shell, std::string_view label,
                const ui::AsyncApp& async);

// The take of the checklist's first take line; none without one.
std::optional<quenna::Ulid> first_take(std::span<const export_pane::checklist::Item> items);
// The entries of `folder`, whatever they are; 0 when it cannot be read.
std::size_t entries_in(const std::filesystem::path& folder);

// The scenario.
ui::Task<void> exporting(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                         ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::exporting
