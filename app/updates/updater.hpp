#pragma once

// The update checker as the windows read it: its state, its detail, whether the writer asked
// for the check, the check or download in progress and the staged copy. It exists only while
// the checker runs (an installed run that is not scripted), through the application global
// `Checker`; without it there is no update notice. What the checker does is not here.
//
// Runs on the UI thread.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::updates {

// The update checker's entity.
struct Updater {
  // 0 idle, 1 checking, 2 up to date, 3 and 4 fetching the update, 5 ready to install,
  // 6 failed.
  std::uint8_t state = 0;
  // With 5: 1 when the update is required. With 6: the step that failed (0 checking,
  // 1 downloading, 2 installing).
  std::uint8_t detail = 0;
  // The writer asked for the check (rather than the quiet check at start).
  bool shown = false;
  // The check or download in progress; dropping it cancels it.
  std::optional<ui::TaskHandle> running;
  // With 5: where the downloaded application waits.
  std::optional<std::filesystem::path> staged;
};

// The application global that exists only while the checker runs.
struct Checker {
  ui::Entity<Updater> updater;
};

// The running checker's entity; none when no checker was started.
inline std::optional<ui::Entity<Updater>> updater(ui::App& app) {
  const Checker* checker = app.try_global<Checker>();
  if (checker == nullptr || !checker->updater) return std::nullopt;
  return checker->updater;
}

}  // namespace quenna_app::updates
