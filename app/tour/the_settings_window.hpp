#pragma once

// A scenario of the scripted run: the settings window driven from the keyboard, and the
// settings file replaced on disk the way an outside editor saves it. The settings key opens
// one settings window and no second; the installed monospaced families arrive in it; the
// arrow keys move the appearance from System to Dark; the typeface field opens its list and
// takes a family; the usage-data switch writes its value into the file. Then three saves by
// rename: a broken text is reported, a mended one taken up again, and a face the machine does
// not have is noticed. Last the settings window closes. A settings file of the writer's own
// is put back as it was.
//
// Runs on the UI thread inside the drive task, whose waits let the settings watcher (a task
// of its own) take up each saved file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::settings {
class SettingsWindow;
}  // namespace quenna_app::settings

namespace quenna_app::tour::the_settings_window {

// The three texts saved over the settings file: a doubled comma, mended, and then a face no
// machine has.
inline constexpr std::string_view kBroken = "{\n  \"appearance\": \"light\",,\n}\n";
inline constexpr std::string_view kMended = "{\n  \"appearance\": \"light\"\n}\n";
inline constexpr std::string_view kMissingFace =
    "{\n  \"appearance\": \"light\",\n  \"composer_font_family\": \"F\xC3\xA4hre Mono\"\n}\n";
// The face that text names, eleven bytes.
inline constexpr std::string_view kMissingFamily = "F\xC3\xA4hre Mono";

// How `watched` waits: a test every 50 ms, for at most 5 s.
inline constexpr ui::Duration kPoll = std::chrono::milliseconds(50);
inline constexpr ui::Duration kPatience = std::chrono::seconds(5);
// How many times `listed` looks for the families, 50 ms apart.
inline constexpr int kListPolls = 200;
// How many families the listed line names.
inline constexpr std::size_t kNamed = 8;

// What the report reads, at one moment.
struct Reading {
  // The main page's face: its family, its advance as a fraction of its size, its size (px).
  std::string family;
  float advance = 0;
  float size = 0;
  // The family the typeface field shows as chosen; the chosen face that is not installed;
  // the settings problem.
  std::optional<std::string> ticked;
  std::optional<std::string> missing;
  std::optional<std::string> problem;
  // The settings file's text; none when there is none to read.
  std::optional<std::string> file;
};

// The file's text on one line, each line feed a blank; "(no file)" without one.
std::string on_one_line(const std::optional<std::string>& text);
// The report's last three lines (after the appearance line), each with its line feed:
// "drive: settings  the quenna is set in {family, quoted}, a cell of {advance:.3}em, a measure
// of {advance × 65 × size:.0}px", "drive: settings  the field ticks {} · missing {} · reported
// {}" (optional texts) and "drive: settings  the file holds {}".
std::string report_lines(const Reading& reading);
// "drive: settings  {count} monospaced families listed: {the first eight, joined by ", "}".
std::string listed_line(std::span<const std::string> families);
// "drive: settings  telemetry {on|off} · the file holds \"telemetry\": false {} · the run's own
// file {}".
std::string telemetry_line(std::optional<bool> telemetry, bool holds_false, bool own_file);

// Whether `file` is the run's own rather than the user's: true when it lies outside the user's
// settings folder (a path-prefix test) or that folder is unknown; false without a file.
bool the_runs_own_file(const std::optional<std::filesystem::path>& file,
                       const std::optional<std::filesystem::path>& user_folder);
// The sibling an editor saves through: "settings.json" gives "settings.json.swp".
std::filesystem::path swap_path(const std::filesystem::path& file);
// Saves `text` over `file` as an editor does: its folder made (missing ones 0700), the text
// written to the swap sibling (never through a link planted there) and renamed over the file.
// Every failure is ignored.
void save_by_rename(const std::filesystem::path& file, std::string_view text);

// Tests `condition` at once, then after every 50 ms timer while the clock is before 5 s from
// the start; whether it held in time.
ui::Task<bool> watched(ui::AsyncApp async, std::function<bool(ui::App&)> condition);
// Waits for the settings window's families (up to 200 looks 50 ms apart), draws the window
// and prints the listed line; a list that never came counts as empty.
ui::Task<void> listed(ui::AsyncApp async, ui::WindowHandle settings_window);
// Prints the appearance line of the main shell, then `report_lines`.
void report(const ui::Entity<quenna_app::shell::Shell>& shell,
            const std::optional<ui::Entity<settings::SettingsWindow>>& view, ui::App& app);

// The scenario. It leaves the settings window closed (or open, after a line, when there is no
// settings file to save over).
ui::Task<void> the_settings_window(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::the_settings_window
