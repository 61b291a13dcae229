#pragma once

// The history map's vocabulary: zoom levels and their time-to-x scales, the calendar steps the
// map takes, the laid-out tracks (`Places`) and their points (`Place`), what a point refers to
// (`At`), and the queries on the tracks: hit testing, moving the marker between tracks, and
// what a menu at a point acts on.
//
// Every time here is UTC; the map never looks at the local time zone. Times that come from
// document files may lie anywhere in `DateTime`'s range, so every operation is total: a step
// past either end of the range stops at that end, and a float turned into an integer is
// clamped (NaN becomes 0).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/checkpoint.hpp"
#include "core/datetime.hpp"

namespace quenna_app::history_map::model {

using quenna::DateTime;
using quenna::checkpoint::PathId;
using quenna::checkpoint::StepId;
using quenna::checkpoint::Version;

// The zoom level of the map. `Overview` has no time axis; the time operations treat it, and
// any value past it, like `Year`.
enum class Level : std::uint8_t { Hour = 0, Day = 1, Week = 2, Month = 3, Year = 4, Overview = 5 };

// The x of a moment at a level, in level units (pixels before the layout's offset and
// scroll). `Hour` to `Month` scale seconds since the epoch (to the millisecond); `Year` gives
// 120 px to each calendar month, the fraction being of that month's own length.
double x_of(Level level, DateTime t);
// The moment at an x; the inverse of `x_of`. `Hour` to `Month` reach about 292 years either
// side of 1970 (a signed 64-bit count of nanoseconds); at `Year` an x whose month cannot be
// a `DateTime` reads as 1970-01-01.
DateTime at_x(Level level, double x);

// The moment with minute, second and nanoseconds zero; `t` itself when that cannot be formed.
DateTime hour_start(DateTime t);
// Midnight of the moment's UTC date; `t` itself when that cannot be formed.
DateTime day_start(DateTime t);
// The first of the moment's month at 00:00:00.0; `t` itself when that cannot be formed.
DateTime month_start(DateTime t);

// `t` moved by a number of seconds, stopping at the ends of `DateTime`'s range.
DateTime plus_seconds(DateTime t, std::int64_t seconds);
// `t` moved by a number of nanoseconds, stopping at the ends of the range.
DateTime plus_nanos(DateTime t, std::int64_t nanos);
// `t` moved by calendar months, keeping the time of day; a day past the new month's end
// becomes its last day. Stops at the ends of the range.
DateTime plus_months(DateTime t, std::int64_t months);

// The latest and the earliest `DateTime`.
inline constexpr DateTime kLatest{INT64_MAX, 999'999'999};
inline constexpr DateTime kEarliest{INT64_MIN, 0};

// A float turned into a signed 64-bit integer by truncation toward zero, clamped to the
// integer's range; NaN gives 0.
std::int64_t saturating_int64(double value);

// A checkpoint as the map shows it: its step and its name (none when unnamed).
struct CheckpointMark {
  StepId step;
  std::optional<std::string> name;

  friend bool operator==(const CheckpointMark&, const CheckpointMark&) = default;
};

// One point of a track, made from one recorded step.
struct Place {
  std::optional<CheckpointMark> checkpoint;  // present when the step carries a checkpoint
  StepId step;
  Version version;  // the document version after the step
  DateTime at;      // when the step was recorded
  float x = 0;      // screen x, pixels
  // False only for the placeholder standing for the current step on an empty current path.
  bool real = true;
  // The step is the history's current step and lies on the current path.
  bool current = false;
};

// A place by position: an index into the tracks and one into that track's places.
struct PlaceIndex {
  std::size_t track = 0;
  std::size_t place = 0;

  friend bool operator==(const PlaceIndex&, const PlaceIndex&) = default;
};

// One track of a laid-out map: one path's places, left to right.
struct Places {
  PathId path;
  // The place of the track's fork step on its parent track; none on the trunk or when the fork
  // step has no place on the map.
  std::optional<PlaceIndex> fork;
  std::vector<Place> places;
  std::optional<std::string> name;  // the path's name
  unsigned row = 0;                 // row 0 is the lowest
  float y = 0;                      // vertical position in the element, pixels
  float x0 = 0;                     // screen x of the first place (0 without places)
  float x1 = 0;                     // screen x of the last place (0 without places)
  bool trunk = false;               // the path has no fork point
};

// The nearest checkpoint at or before a point and how many steps lie between.
struct Since {
  std::optional<CheckpointMark> checkpoint;  // none when no checkpoint lies before the point
  std::size_t steps = 0;
  DateTime at;  // the checkpoint's time, or the point's own without one
};

// What a point of the map refers to: what a menu or a command at that point acts on.
struct At {
  std::optional<StepId> prior;               // nearest checkpoint strictly before, same track
  std::optional<PathId> path;                // the track's path; none on the trunk
  std::optional<CheckpointMark> checkpoint;  // the point's own checkpoint
  std::optional<Since> since;                // none only when the fork reference is broken
  StepId step;
  Version version;
  std::optional<std::string> path_name;  // the track's path name, the trunk's too
  float x = 0;                           // the point's x
  float y = 0;                           // the track's y
  bool real = true;
  bool current = false;
  bool trunk = false;

  // A copy of the whole record.
  At clone() const { return *this; }
};

// The place under a pointer at (x, y): on the track within 18 px vertically whose span (with
// its fork place and 18 px to either side) holds x, the closest such track in y (the first of
// equals), the place nearest in x. None when no track qualifies or it has no places.
std::optional<PlaceIndex> nearest(std::span<const Places> tracks, float x, float y);

// Where the marker goes from a place when moved one track up (`up`) or down: the nearest row
// beyond the given track's row whose span holds the place's x, else the nearest row at all; on
// that track the place nearest in x. None for indexes out of range, no such row, or a track
// without places.
std::optional<PlaceIndex> a_track(std::span<const Places> tracks, std::size_t track,
                                  std::size_t place, bool up);

// What a menu or command at a place acts on; none when the indexes are out of range. Across a
// fork, `since` counts the steps of the parent track up to the fork place as well.
std::optional<At> acting_on(std::span<const Places> tracks, std::size_t track, std::size_t place);

}  // namespace quenna_app::history_map::model
