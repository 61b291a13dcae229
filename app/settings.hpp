#pragma once

// The settings in force: one store per application, filled from settings.json and kept in
// step with it. A watcher task reloads the file on every change; a good file replaces the
// settings and brings the appearance and the document face in line, a faulty or unreadable
// one keeps the last good settings and holds one problem sentence that the windows show.
// Every change of the store notifies its observers (`ui::App::observe_global<Store>`).
//
// Everything here runs on the UI thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/file.hpp"
#include "ui/app.hpp"
#include "ui/platform.hpp"

namespace quenna_app::settings {

// The store, an application global.
struct Store {
  // The full path of settings.json; none without a settings folder. Never changes.
  std::optional<std::filesystem::path> path;
  // The settings in force; every field unset until the file says otherwise.
  Settings settings;
  // The text last read from the file or last written to it; none while the file is missing.
  std::optional<std::string> last_text;
  // The one sentence describing the file's current fault.
  std::optional<std::string> problem;
  // A scripted run: every change prints the settings in force on standard output.
  bool announce = false;
};

// What the store needs from the rest of the program, installed by the start-up sequence
// as an application global; a missing hook is skipped.
struct Hooks {
  // Asks every window to draw again.
  std::function<void(ui::App&)> redraw_windows;
  // Opens a file in the desktop's default application.
  std::function<void(ui::App&, const std::filesystem::path&)> open_path;
  // Adds one to a usage counter, when counting runs.
  std::function<void(ui::App&, std::string_view counter)> count_usage;
  // Where the announced lines go (standard output when there is no hook); each line comes
  // with its line feed.
  std::function<void(std::string_view line)> print;
};

// The file's name in sentences.
inline constexpr std::string_view kFileName = "settings.json";

// Reading settings.json: its text, or that it is missing, or the sentence of another failure.
struct ReadResult {
  enum class Kind { Text, Missing, TooLarge, Failed } kind;
  std::string text;  // the text, or the failure's sentence
};

// Reads settings.json as `reload` does: only a regular file of at most 16 MiB of UTF-8 text
// counts as text; nothing ever blocks.
ReadResult read_file(const std::filesystem::path& path);

// The problem sentences of a settings.json that does not parse (`detail` says why) and of one
// that could not be read.
std::string has_an_error(std::string_view detail);
std::string could_not_be_read(std::string_view detail);

// Creates the store as the start-up sequence does: `path` is the settings folder joined
// with "settings.json" (none without a folder). Applies the all-unset settings with force,
// reloads, and watches the path's folder when it has one.
void create(ui::App& app, std::optional<std::filesystem::path> path, bool announce);

// A copy of the settings in force; every field unset without a store.
Settings current(ui::App& app);
// A copy of the problem sentence.
std::optional<std::string> problem(ui::App& app);
// A copy of the path of settings.json.
std::optional<std::filesystem::path> file_path(ui::App& app);

// Records a problem sentence, or none to clear it, creating an empty store if there is
// none. An equal sentence (or none twice) changes nothing; otherwise `changed` runs.
void report(ui::App& app, std::optional<std::string> problem);

// Redraws every window and, when announcing, prints the transcript line.
void changed(ui::App& app);

// The transcript line, without its line feed: "settings: in force appearance {} · composer
// face {} · telemetry {} · welcome {} · context bar {} · problem {}".
std::string transcript_line(const Store& store);

// Brings the appearance and the document face in line with the settings in force,
// comparing with `previous`; `force` applies both regardless.
void apply(ui::App& app, const Settings& previous, bool force);

// Reads settings.json again and takes it in. Only a regular file of at most 16 MiB is read
// (`small_file`): a named pipe, a device or a socket at the path "could not be read", and a
// longer file "has an error"; neither ever blocks.
void reload(ui::App& app);

// Makes settings.json from the template when nothing is at the path (with its folder),
// then opens it in the desktop's default application.
void open_settings_file(ui::App& app);

}  // namespace quenna_app::settings
