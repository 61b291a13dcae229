#pragma once

// The scripted run's files: documents put in front of the window, either built in code
// (a fixture, written to a file and opened) or an example copied and its copy opened, and the
// one place every file and folder of the run is named.
//
// Every name the run makes lies, unchanged, in the run's private folder (mode 0700, made by
// the process entry), never directly in the shared temporary folder, where another account
// could plant a link that creating the file would follow. `temporary` is the only way to such
// a name. Files are written through the atomic writer; folders are made 0700.
//
// Runs on the UI thread inside the drive task; the asynchronous steps hold no borrow of the
// application across their waits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/tour/input.hpp"
#include "core/document.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::files {

using View = input::View;

// Where the run keeps its files, an application global the drive installs as it starts: the
// run's private folder and the process id its names carry.
struct Place {
  std::filesystem::path folder;
  std::int64_t pid = 0;
};

// The error text of a run that has no private folder to write into.
inline constexpr std::string_view kNoFolder = "the run has no private folder";

// `name` in the run's private folder; none without a `Place`.
std::optional<std::filesystem::path> temporary(ui::App& app, std::string_view name);
// The process id the run's names carry (0 without a `Place`).
std::int64_t pid(ui::App& app);
// The folder the examples are copied into: "quenna-drive-{pid}-examples".
std::optional<std::filesystem::path> copies(ui::App& app);

// Makes `folder` (one level) private, 0700; one that is a folder already is fine.
std::expected<void, std::error_code> make_folder(const std::filesystem::path& folder);

// Writes `document` alone (no history, no starred configurations, no ids) through the atomic
// writer as "quenna-{name}-{pid}.quenna.json" in the run's private folder, replacing what was
// there; the file's path, or the error's sentence.
std::expected<std::filesystem::path, std::string> write_fixture(
    ui::App& app, std::string_view name, quenna::document::Document document);
// Asks the window's shell to open `path` in place of its document, in one window update; a gone
// window drops it, a released application stops the run.
void open_in_window(const ui::AsyncApp& async, const ui::Entity<quenna_app::shell::Shell>& shell,
                    const ui::WindowHandle& window, const std::filesystem::path& path);

// `write_fixture`, then opens the file in the window in place
// of its document, ticks and waits for the page to lay out. Answers the file's path and the
// page view; else one line says why and nothing is answered:
// - "drive: {name} could not be written: {error}" (the window untouched);
// - "drive: {name} could not be opened: {status message}" when the window does not hold the
//   file afterwards;
// - "drive: {name} the canvas has not been drawn" after `laid_out`'s own line.
// The last two delete the file; otherwise it is the caller's to remove.
ui::Task<std::optional<std::pair<std::filesystem::path, View>>> open_fixture(
    ui::AsyncApp async, std::string name, quenna::document::Document document,
    ui::Entity<quenna_app::shell::Shell> shell, ui::WindowHandle window, ui::Duration pace);

// Copies the example at `source` into `copies()` under its own file name (replacing an earlier
// copy), opens the copy in the window and ticks. When the folder or the copy cannot be made:
// "drive: {source} could not be copied: {error}", and nothing is opened. The example itself is
// never opened or changed.
ui::Task<void> open_a_quenna(ui::AsyncApp async, ui::Entity<quenna_app::shell::Shell> shell,
                             ui::WindowHandle window, ui::Duration pace,
                             std::filesystem::path source);

// Removes the run's private folder and everything in it, ignoring failures.
void remove_the_folder(ui::App& app);

}  // namespace quenna_app::tour::files
