#pragma once

// The day tally: how often each usage counter was counted on each UTC day not yet reported,
// and one random cohort id per month, kept in "telemetry.json" in the data folder.
//
// "telemetry.json" is a JSON object with two-space indentation and two members, in order:
//   "days"     one member per stored day, keyed "%Y-%m-%d" (UTC), whose value is an object
//              of counter name → count (an unsigned integer), names in byte order;
//   "cohorts"  one member per month still in use, keyed "%Y-%m", whose value is the
//              month's cohort id in hyphenated lower-case form.
// A reader refuses the whole file (and starts empty) when either member is missing or not an
// object, a count is not an unsigned integer, or a cohort is not a UUID; a day key that is
// not a date drops that day alone.
//
// Runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/counting.hpp"
#include "app/uuid.hpp"

namespace quenna_app::telemetry {

using Date = std::chrono::year_month_day;

// A clock that answers the present date in UTC.
std::function<Date()> utc_clock();

// "2026-01-05".
std::string day_text(Date day);
// Reads "%Y-%m-%d" (four-digit year, two-digit month and day) naming a real date.
std::optional<Date> parse_day(std::string_view text);
// "2026-01".
std::string month_key(Date day);

}  // namespace quenna_app::telemetry

namespace quenna_app::telemetry::tally {

// Counter name → count, names in byte order.
using Counts = std::map<std::string, std::uint64_t>;

// A day before today, with a copy of its counts.
struct FinishedDay {
  Date day;
  Counts counts;
};

// The counts kept between launches.
struct Tally {
  // Where the tally is written.
  std::filesystem::path path;
  // Today's date (UTC).
  std::function<Date()> clock;
  // The counts of each day not yet reported, oldest first; a day may have no counts.
  std::map<Date, Counts> days;
  // Month key ("2026-01") → that month's cohort id.
  std::map<std::string, uuid::Uuid> cohorts;

  // Adds one to `event`'s counter of today (saturating at the largest count), then saves.
  void add(counting::UsageEvent event);
  // Makes sure today has a day, saving when one was added.
  void add_today();
  // Drops the months no stored day and not today is in, then writes the file atomically,
  // creating its folders. A failure is ignored: the next change writes again.
  void save();
  // Empties the days and cohorts, then saves.
  void reset();
  // Every stored day strictly before `today`, oldest first.
  std::vector<FinishedDay> finished_days(Date today) const;

  // The file's text for the tally as it stands (after dropping unused months).
  std::string written();
};

// Reads the tally at `path`: a missing, unreadable or refused file gives an empty one; days
// before today minus seven days are dropped.
Tally load(const std::filesystem::path& path, std::function<Date()> clock);

}  // namespace quenna_app::telemetry::tally
