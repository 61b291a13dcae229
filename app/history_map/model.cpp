#include "app/history_map/model.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenna_app::history_map::model {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr double kPixelsPerMonth = 120.0;

// Months since January 1970 of January 1970; the Year scale counts from there.
constexpr std::int64_t kMonthOfEpoch = 12 * 1970 + 1;

bool counts_months(Level level) { return static_cast<std::uint8_t>(level) >= 4; }

double pixels_per_second(Level level) {
  switch (level) {
    case Level::Hour:
      return 0.32;
    case Level::Day:
      return 0.32 / 12.0;
    case Level::Week:
      return 7.0 / 3600.0;
    case Level::Month:
      return 40.0 / 86'400.0;
    default:
      return 0.0;
  }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For b > 0: the remainder in 0..b − 1. Taken from `%` so that it holds at the integer's ends,
// where floor_div(a, b) × b would overflow.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t rest = a % b;
  return rest < 0 ? rest + b : rest;
}

DateTime after_nanos_since_epoch(std::int64_t nanos) {
  return DateTime{floor_div(nanos, kNanosPerSecond),
                  static_cast<std::uint32_t>(floor_mod(nanos, kNanosPerSecond))};
}

// `seconds` whole seconds before `t`'s second with the nanoseconds cleared, or `t` itself
// when that passes the earliest time.
DateTime back_to(DateTime t, std::int64_t seconds) {
  std::int64_t moved = 0;
  if (__builtin_sub_overflow(t.seconds, seconds, &moved)) return t;
  return DateTime{moved, 0};
}

// How far a pointer may lie from a track, above, below or beyond either end, and still hit it.
constexpr float kSlack = 18.0f;

// Whether x lies on a track's span: its places and its fork place, with the slack either side.
bool spans(std::span<const Places> tracks, const Places& track, float x) {
  float lo = track.x0;
  if (track.fork && track.fork->track < tracks.size()) {
    const auto& parent = tracks[track.fork->track].places;
    if (track.fork->place < parent.size()) lo = std::min(parent[track.fork->place].x, lo);
  }
  return lo - kSlack <= x && x <= track.x1 + kSlack;
}

// The place of a track nearest in x, the first of equals; none without places.
std::optional<std::size_t> nearest_in_x(const Places& track, float x) {
  std::optional<std::size_t> best;
  float distance = 0;
  for (std::size_t i = 0; i < track.places.size(); ++i) {
    const float d = std::fabs(track.places[i].x - x);
    if (!best || d < distance) {
      best = i;
      distance = d;
    }
  }
  return best;
}

// The first place at or before `from` (counting down to the track's first) with a checkpoint.
std::optional<std::size_t> checkpoint_at_or_before(const Places& track, std::size_t from) {
  for (std::size_t i = from + 1; i-- > 0;) {
    if (track.places[i].checkpoint) return i;
  }
  return std::nullopt;
}

}  // namespace

std::int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; everything at or beyond it lies outside the integer's range.
  constexpr double kTwoTo63 = 9'223'372'036'854'775'808.0;
  if (value >= kTwoTo63) return INT64_MAX;
  if (value <= -kTwoTo63) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

double x_of(Level level, DateTime t) {
  if (!counts_months(level)) {
    // Milliseconds are the finest unit: two moments in one millisecond share an x.
    const double seconds =
        static_cast<double>(t.seconds) + static_cast<double>(t.nanos / 1'000'000) / 1000.0;
    return seconds * pixels_per_second(level);
  }
  const quenna::CivilDate date = t.civil_date();
  const double months = static_cast<double>(12 * date.year + date.month - kMonthOfEpoch);
  // The fraction of this month's own length, from its first day (nanoseconds ignored); taken
  // from the date itself so that it holds where the month's start is out of range.
  const double into = static_cast<double>(date.day - 1) * kSecondsPerDay + t.seconds_of_day();
  const double length =
      static_cast<double>(DateTime::days_in_month(date.year, date.month)) * kSecondsPerDay;
  return (months + into / length) * kPixelsPerMonth;
}

DateTime at_x(Level level, double x) {
  if (!counts_months(level)) {
    return after_nanos_since_epoch(saturating_int64(x / pixels_per_second(level) * 1e9));
  }
  const double months = x / kPixelsPerMonth;
  const double whole = std::floor(months);
  const std::int64_t count = saturating_int64(whole);
  const std::int64_t year = 1970 + floor_div(count, 12);
  const auto month = static_cast<unsigned>(floor_mod(count, 12) + 1);
  const DateTime start = DateTime::midnight_of(year, month, 1).value_or(DateTime{});
  const quenna::CivilDate first = start.civil_date();
  const std::int64_t length =
      static_cast<std::int64_t>(DateTime::days_in_month(first.year, first.month)) * kSecondsPerDay *
      kNanosPerSecond;
  // Infinite x leaves ∞ − ∞ = NaN here, which counts as no way into the month.
  const double fraction = months - whole;
  return plus_nanos(start, saturating_int64(fraction * static_cast<double>(length)));
}

DateTime hour_start(DateTime t) { return back_to(t, t.seconds_of_day() % 3600); }

DateTime day_start(DateTime t) { return back_to(t, t.seconds_of_day()); }

DateTime month_start(DateTime t) {
  const quenna::CivilDate date = t.civil_date();
  return DateTime::midnight_of(date.year, date.month, 1).value_or(t);
}

DateTime plus_seconds(DateTime t, std::int64_t seconds) {
  std::int64_t moved = 0;
  if (__builtin_add_overflow(t.seconds, seconds, &moved)) return seconds > 0 ? kLatest : kEarliest;
  return DateTime{moved, t.nanos};
}

DateTime plus_nanos(DateTime t, std::int64_t nanos) {
  std::int64_t seconds = floor_div(nanos, kNanosPerSecond);
  std::int64_t parts = t.nanos + floor_mod(nanos, kNanosPerSecond);
  if (parts >= kNanosPerSecond) {
    parts -= kNanosPerSecond;
    ++seconds;  // at most 2^63 / 10^9 + 1: no overflow
  }
  std::int64_t moved = 0;
  if (__builtin_add_overflow(t.seconds, seconds, &moved)) return seconds > 0 ? kLatest : kEarliest;
  return DateTime{moved, static_cast<std::uint32_t>(parts)};
}

DateTime plus_months(DateTime t, std::int64_t months) {
  if (months == 0) return t;
  const DateTime end = months > 0 ? kLatest : kEarliest;
  const quenna::CivilDate date = t.civil_date();
  std::int64_t total = 0;
  // The year of any DateTime is far inside ±2^59, so 12 × year cannot overflow.
  if (__builtin_add_overflow(12 * date.year + (date.month - 1), months, &total)) return end;
  const std::int64_t year = floor_div(total, 12);
  const auto month = static_cast<unsigned>(floor_mod(total, 12) + 1);
  const unsigned day = std::min(date.day, DateTime::days_in_month(year, month));
  const auto midnight = DateTime::midnight_of(year, month, day);
  if (!midnight) return end;
  const DateTime moved = plus_seconds(*midnight, t.seconds_of_day());
  if (moved == kLatest) return moved;
  return DateTime{moved.seconds, t.nanos};
}

std::optional<PlaceIndex> nearest(std::span<const Places> tracks, float x, float y) {
  std::optional<std::size_t> chosen;
  float closest = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const float dy = std::fabs(tracks[i].y - y);
    if (!(dy <= kSlack) || !spans(tracks, tracks[i], x)) continue;
    // A later track takes over only when strictly closer, so the first of equals stays.
    if (!chosen || dy < closest) {
      chosen = i;
      closest = dy;
    }
  }
  if (!chosen) return std::nullopt;
  const auto place = nearest_in_x(tracks[*chosen], x);
  if (!place) return std::nullopt;
  return PlaceIndex{*chosen, *place};
}

std::optional<PlaceIndex> a_track(std::span<const Places> tracks, std::size_t track,
                                  std::size_t place, bool up) {
  if (track >= tracks.size() || place >= tracks[track].places.size()) return std::nullopt;
  const float x = tracks[track].places[place].x;
  const unsigned row = tracks[track].row;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (up ? tracks[i].row > row : tracks[i].row < row) candidates.push_back(i);
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return tracks[a].row < tracks[b].row; });
  // Going down the nearest row is the highest one; reversing also reverses equal rows.
  if (!up) std::reverse(candidates.begin(), candidates.end());
  std::size_t chosen = candidates.front();
  for (std::size_t i : candidates) {
    if (spans(tracks, tracks[i], x)) {
      chosen = i;
      break;
    }
  }
  const auto target = nearest_in_x(tracks[chosen], x);
  if (!target) return std::nullopt;
  return PlaceIndex{chosen, *target};
}

std::optional<At> acting_on(std::span<const Places> tracks, std::size_t track, std::size_t place) {
  if (track >= tracks.size() || place >= tracks[track].places.size()) return std::nullopt;
  const Places& on = tracks[track];
  const Place& point = on.places[place];
  At at;
  if (place > 0) {
    if (const auto k = checkpoint_at_or_before(on, place - 1)) at.prior = on.places[*k].step;
  }
  at.checkpoint = point.checkpoint;

  if (const auto k = checkpoint_at_or_before(on, place)) {
    at.since = Since{on.places[*k].checkpoint, place - *k, on.places[*k].at};
  } else if (on.fork) {
    const std::size_t e = on.fork->place;
    // A fork reference that names no place is broken: `since` stays absent.
    if (on.fork->track < tracks.size() && e < tracks[on.fork->track].places.size()) {
      const Places& parent = tracks[on.fork->track];
      if (const auto j = checkpoint_at_or_before(parent, e)) {
        at.since = Since{parent.places[*j].checkpoint, e + place - *j + (point.real ? 1 : 0),
                         parent.places[*j].at};
      } else {
        at.since = Since{std::nullopt, place, point.at};
      }
    }
  } else {
    at.since = Since{std::nullopt, place, point.at};
  }

  if (!on.trunk) at.path = on.path;
  at.path_name = on.name;
  at.step = point.step;
  at.version = point.version;
  at.x = point.x;
  at.y = on.y;
  at.real = point.real;
  at.current = point.current;
  at.trunk = on.trunk;
  return at;
}

}  // namespace quenna_app::history_map::model
