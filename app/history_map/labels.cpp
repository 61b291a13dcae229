#include "app/history_map/labels.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

namespace quenna_app::history_map::labels {
namespace {

using quenna::CivilDate;

constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86'400;

// 0 for Monday to 6 for Sunday; 1970-01-01 was a Thursday.
std::size_t weekday_index(DateTime t) {
  const std::int64_t rest = (t.days_since_epoch() + 3) % 7;
  return static_cast<std::size_t>(rest < 0 ? rest + 7 : rest);
}

std::string_view weekday_name(DateTime t) { return kWeekdays[weekday_index(t)]; }

std::string_view month_name(const CivilDate& date) { return kMonths[date.month - 1]; }

// Every name written here is ASCII, so this is the full case mapping of the text.
std::string in_capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "HH:MM" of the moment's UTC time of day.
std::string hours_minutes(DateTime t) {
  const std::uint32_t sod = t.seconds_of_day();
  return fmt::format("{:02}:{:02}", sod / 3600, sod / 60 % 60);
}

double screen_x(Level level, const Frame& frame, DateTime t) {
  return frame.offset + (model::x_of(level, t) - frame.origin_x) - frame.scroll;
}

// The first tick at or before the left end of the range.
DateTime first_tick(Level level, DateTime left) {
  switch (level) {
    case Level::Hour: {
      // Back to a whole multiple of five minutes; left itself where that cannot be formed.
      std::int64_t seconds = 0;
      if (__builtin_sub_overflow(left.seconds, left.seconds_of_day() % 300, &seconds)) return left;
      return DateTime{seconds, 0};
    }
    case Level::Day:
      return model::hour_start(left);
    case Level::Week:
    case Level::Month:
      return model::day_start(left);
    default:
      return model::month_start(left);
  }
}

DateTime next_tick(Level level, DateTime t) {
  switch (level) {
    case Level::Hour:
      return model::plus_seconds(t, 300);
    case Level::Day:
      return model::plus_seconds(t, 3600);
    case Level::Week:
    case Level::Month:
      return model::plus_seconds(t, kSecondsPerDay);
    default:
      return model::plus_months(t, 1);
  }
}

// The tick a moment makes at a level, without its x; none for the days of `Month` that are
// neither the first of a month nor a Monday.
std::optional<Tick> tick_at(Level level, DateTime t) {
  const CivilDate date = t.civil_date();
  const std::uint32_t sod = t.seconds_of_day();
  Tick tick;
  switch (level) {
    case Level::Hour:
      tick.label = hours_minutes(t);
      if (sod / 60 % 60 == 0) tick.heading = coarse_hour(t);
      break;
    case Level::Day:
      tick.label = fmt::format("{:02}:00", sod / 3600);
      if (sod / 3600 == 0) tick.heading = coarse_day(t);
      break;
    case Level::Week:
      tick.label = fmt::format("{} {}", weekday_name(t), date.day);
      if (date.day == 1) tick.heading = coarse_month(t);
      break;
    case Level::Month:
      if (date.day != 1 && weekday_index(t) != 0) return std::nullopt;
      tick.label = fmt::format("{}", date.day);
      if (date.day == 1) tick.heading = coarse_month(t);
      break;
    default:
      tick.label = std::string(month_name(date));
      if (date.month == 1) tick.heading = fmt::format("{}", date.year);
      break;
  }
  tick.major = tick.heading.has_value();
  return tick;
}

// The pinned heading's text and the period it covers, for the moment at the left edge.
struct Period {
  std::string text;
  DateTime start;
  DateTime end;
};

Period period_at(Level level, DateTime t) {
  const CivilDate date = t.civil_date();
  switch (level) {
    case Level::Hour: {
      const DateTime start = model::hour_start(t);
      return {coarse_hour(t), start, model::plus_seconds(start, 3600)};
    }
    case Level::Day: {
      // The next midnight counts from the date, so it holds where the day's start does not.
      const DateTime end =
          model::plus_seconds(DateTime{t.seconds, 0}, kSecondsPerDay - t.seconds_of_day());
      return {coarse_day(t), model::day_start(t), end};
    }
    case Level::Week:
    case Level::Month: {
      const DateTime start = model::month_start(t);
      return {coarse_month(t), start, model::plus_months(start, 1)};
    }
    default:
      return {fmt::format("{}", date.year), DateTime::midnight_of(date.year, 1, 1).value_or(t),
              DateTime::midnight_of(date.year + 1, 1, 1).value_or(t)};
  }
}

}  // namespace

std::string coarse_day(DateTime t) {
  const CivilDate date = t.civil_date();
  return in_capitals(fmt::format("{} {} {}", weekday_name(t), date.day, month_name(date)));
}

std::string coarse_hour(DateTime t) {
  return fmt::format("{} {:02}:00", coarse_day(t), t.seconds_of_day() / 3600);
}

std::string coarse_month(DateTime t) {
  const CivilDate date = t.civil_date();
  return in_capitals(fmt::format("{} {}", month_name(date), date.year));
}

std::string day_and_time(DateTime t) {
  const CivilDate date = t.civil_date();
  return fmt::format("{} {} {}, {}", weekday_name(t), date.day, month_name(date), hours_minutes(t));
}

std::string when_words(DateTime t, DateTime now) {
  // Days lie within ±2^47 of the epoch, so the difference cannot overflow.
  const std::int64_t days = now.days_since_epoch() - t.days_since_epoch();
  if (days == 0) return "today " + hours_minutes(t);
  if (days == 1) return "yesterday " + hours_minutes(t);
  const CivilDate date = t.civil_date();
  return fmt::format("{} {} {} {}", weekday_name(t), date.day, month_name(date), hours_minutes(t));
}

std::vector<Tick> ticks(Level level, const Frame& frame) {
  std::vector<Tick> out;
  if (level == Level::Overview) return out;
  const double edge = frame.origin_x + frame.scroll - frame.offset;
  const DateTime left = model::at_x(level, edge - 300);
  const DateTime right = model::at_x(level, edge + frame.width + 300);
  DateTime t = first_tick(level, left);
  // Days without a tick count as steps too; a moment held at the end of the range stops here.
  for (int step = 0; step < kMaxTickSteps && t <= right; ++step) {
    if (auto tick = tick_at(level, t)) {
      tick->x = static_cast<float>(screen_x(level, frame, t));
      out.push_back(std::move(*tick));
    }
    t = next_tick(level, t);
  }
  return out;
}

std::optional<std::string> pinned(Level level, const Frame& frame, std::vector<Tick>& ticks) {
  if (level == Level::Overview) return std::nullopt;
  const DateTime t = model::at_x(level, frame.origin_x + frame.scroll - frame.offset);
  Period period = period_at(level, t);
  const double xs = screen_x(level, frame, period.start);
  const double xe = screen_x(level, frame, period.end);
  // The heading's width, estimated from its length.
  const double width = static_cast<double>(period.text.size()) * 7.5 + 24;
  if (xs + 6 >= 0 || xe < width) return std::nullopt;
  for (Tick& tick : ticks) {
    if (tick.x < width) tick.heading.reset();
  }
  return std::move(period.text);
}

}  // namespace quenna_app::history_map::labels
