#pragma once

// Setting up usage counting in an installed run, and reporting finished days: the daily
// task starts a sending run at once and then at 00:01 UTC every day; a run reports the
// finished days oldest first, one request each, until none is left or a delivery fails.
// 204 (`Sent`) and 400 (`Refused`) take the day out of the tally; anything else keeps it
// for the next run. Accepted reports are also kept in "telemetry.log".
//
// The task and the runs are foreground tasks; only the request runs on the background
// executor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/telemetry/report.hpp"
#include "app/telemetry/tally.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace quenna_app::telemetry::sending {

// What reporting keeps beside the counting, an application global while telemetry runs.
struct Reporting {
  // The day tally; the counting adds to the same one.
  std::shared_ptr<tally::Tally> tally;
  // The base of the report URL; none sends nothing.
  std::optional<std::string> server;
  // "telemetry.log"; none keeps no log.
  std::optional<std::filesystem::path> log;
  // A sending run is under way.
  bool in_flight = false;
  // The daily task.
  std::optional<ui::TaskHandle> daily;
  // Telemetry was on at the last change of the settings.
  bool enabled = true;
  // The wall clock the daily task waits by.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  // The setup facts a report tells.
  std::function<report::Setup(ui::App&)> setup;
  // Lines for standard error, each with its line feed.
  std::function<void(std::string_view)> err;
};

// The report about to be sent.
struct Next {
  Date day;
  std::string bytes;
  std::string server;
};

// What setting up needs; unset clocks and printers are the real ones.
struct SetUp {
  // The data folder; telemetry.json and telemetry.log live there. None counts nothing.
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::string> server;
  std::function<Date()> clock;
  std::function<std::int64_t()> minute_clock;
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  std::function<report::Setup(ui::App&)> setup;
  std::function<void(std::string_view)> err;
};

// Sets up counting and reporting in an installed, unscripted run, after the settings are
// loaded: reads the tally (dropping days older than a week), empties it when telemetry is
// off, watches the setting, makes the counting, counts the launch unless telemetry is off,
// and starts the daily task.
void set_up(ui::App& app, SetUp given);

// The platform's setup facts: the system's version, the environment's locale, the first
// window's scale, the appearance setting and the document face.
report::Setup platform_setup(ui::App& app);

// The time from `now` to the next 00:01:00 UTC.
std::chrono::nanoseconds until_next_run(std::chrono::system_clock::time_point now);

// The daily task: a sending run when none is under way, then a wait until 00:01 UTC.
ui::Task<void> daily(ui::AsyncApp async);
// One sending run.
ui::Task<void> send_finished_days(ui::AsyncApp async);

}  // namespace quenna_app::telemetry::sending
