#pragma once

// Usage counting as the windows use it: the named counters, the application's `Counting`
// global, and adding one to a counter when the writer allows it. The counting exists only
// while usage counting runs (not in a scripted run, not outside an installed application);
// without it nothing is counted. Where the counts go is the counting's `add`, which the
// start-up sequence connects to the day tally.
//
// Runs on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui/app.hpp"

namespace quenna_app::telemetry::counting {

// The index of a usage counter's name, one byte, in the tally's order.
enum class UsageEvent : std::uint8_t {
  AppLaunched = 0,
  WritingActiveMinutes = 1,
  DocumentCreated = 2,
  DocumentOpened = 3,
  DocumentImported = 4,
  DocumentSaved = 5,
  DocumentShared = 6,
  DocumentOpenedShared = 7,
  ExportMarkdown = 8,
  ExportText = 9,
  ExportWord = 10,
  ExportAllMarkdown = 11,
  ExportAllText = 12,
  ExportAllWord = 13,
  ExportCopied = 14,
  TakeForked = 15,
  TakeCycled = 16,
  TakeChosen = 17,
  TakeDeleted = 18,
  TakeCollapsed = 19,
  TakesOpened = 20,
  TakesStacked = 21,
  TakesCompared = 22,
  TakesSelectedFromCode = 23,
  CommentAdded = 24,
  CommentVisited = 25,
  CheckpointAdded = 26,
  CheckpointNamed = 27,
  PathContinued = 28,
  PathNamed = 29,
  PaneOutline = 30,
  PaneHistory = 31,
  PaneComments = 32,
  PaneExportAll = 33,
  FindOpened = 34,
  FindReplaced = 35,
  HeadingSet = 36,
  SpellingLearned = 37,
  SpellingIgnored = 38,
  SpellingCorrected = 39,
  SpellingToggled = 40,
  SettingsOpened = 41,
  SettingsFileOpened = 42,
  UpdateChecked = 43,
  UpdateRestarted = 44,
  FeedbackEmailed = 45,
};
inline constexpr std::size_t kUsageEvents = 46;

// The counter's name, such as "writing.active_minutes".
std::string_view name(UsageEvent event);

// The application's usage counting, a global present only while counting runs.
struct Counting {
  // The last minute counted as active writing, in minutes since the Unix epoch (UTC); none
  // before the first. Shared by every window, so typing in two windows within one minute
  // counts one minute.
  std::optional<std::int64_t> last_active_minute;
  // The minute clock: UTC seconds since the epoch divided by 60, rounded down. The system
  // clock when unset.
  std::function<std::int64_t()> minute_clock;
  // Adds one to a counter of today's tally (and saves it).
  std::function<void(UsageEvent)> add;

  // The minute number now, from `minute_clock`.
  std::int64_t minute_now() const;
};

// The counting, or null when usage counting does not run.
Counting* counting(ui::App& app);

// Adds one to `event`'s counter when the telemetry setting is not false (unset counts as
// true) and counting runs; else nothing.
void count(ui::App& app, UsageEvent event);

// Counts one active minute of writing: nothing when the current minute is the one counted
// last; otherwise remembers it and counts "writing.active_minutes". Same conditions as
// `count`.
void count_active_minute(ui::App& app);

}  // namespace quenna_app::telemetry::counting
