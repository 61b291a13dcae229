#pragma once

// Keeps the writer's own settings file whole across a scenario that writes settings. A scripted
// run normally keeps its settings file in its private folder, which goes away with the run;
// when the settings folder is the writer's own (`QUENNA_CONFIG_DIR`), the file's bytes, or its
// absence, are kept as the scenario starts and put back as it ends. The settings watcher then
// takes the restored file in as it would any change.
//
// Runs on the UI thread inside the drive task.

#include <filesystem>
#include <optional>
#include <string>

#include "ui/app.hpp"

namespace quenna_app::tour::settings_guard {

// The settings file as it was: its whole bytes, or none when nothing was there.
struct Kept {
  std::filesystem::path path;
  std::optional<std::string> bytes;
};

// Whether `path` lies inside `folder`, compared after lexical normalisation.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The settings file kept when it lies outside the run's private folder; none when it lies
// inside (or there is no settings file or folder), and none when it exists but cannot be read
// whole, since it could not be put back.
std::optional<Kept> keep(ui::App& app);

// Puts `kept` back through the atomic writer, or removes what a scenario created where there
// was nothing; a file already as it was is left alone. Failures are ignored.
void put_back(const Kept& kept);

}  // namespace quenna_app::tour::settings_guard
