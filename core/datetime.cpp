/*
 * Converts between calendar dates, counts of seconds since 1970 and RFC 3339 text, with no state
 * kept between calls. Both directions meet in a day count: building a time goes from year, month
 * and day to days and then seconds, while reading one back floors the seconds to days and splits
 * those into a date. The parser checks its fields, builds the time as if it were UTC and only then
 * takes off the offset. Its two reading helpers share a position that moves only when they
 * succeed, so a failed attempt can be followed by another form at the same place.
 */
#include "core/datetime.hpp"

#include <fmt/core.h>

namespace quenna {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Days from 1970-01-01 to a proleptic Gregorian date; eras of 400 years keep it exact for
// negative years too.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so a leap day falls at the end of its year and shifts no
  // later month.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years, which keeps the year within the era in 0..399: year -1 gives
  // era -1 and year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction yields the days before a month counted from March: April is 1, and (153 + 2) / 5
  // = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146'097 days, and 719'468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of `days_from_civil`, by the same March-based years and 400-year eras.
Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes out the leap days before dividing by 365. The era's last day, 146'096, becomes 145'999
  // and so year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1..12, as it indexes the table unchecked.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`, advancing it.
std::optional<unsigned> read_digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // Needs `pos` no greater than the text's size, or the unsigned subtraction wraps.
  if (text.size() - pos < count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char lower_or_exact, char upper = 0) {
  if (pos >= text.size()) return false;
  char c = text[pos];
  if (c != lower_or_exact && (upper == 0 || c != upper)) return false;
  ++pos;
  return true;
}

}  // namespace

DateTime DateTime::from_civil(int year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second, std::uint32_t nanos) {
  // Months past 12 carry into years so the day count stays defined.
  std::int64_t y = year + static_cast<std::int64_t>((month == 0 ? 0 : month - 1) / 12);
  // Month 14 becomes February, with one year carried above.
  unsigned m = month == 0 ? 1 : (month - 1) % 12 + 1;
  std::int64_t seconds = days_from_civil(y, m, 1) * kSecondsPerDay;
  seconds += static_cast<std::int64_t>(day == 0 ? 0 : day - 1) * kSecondsPerDay;
  seconds += static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 +
             static_cast<std::int64_t>(second) + nanos / kNanosPerSecond;
  return DateTime{seconds, nanos % kNanosPerSecond};
}

std::int64_t DateTime::days_since_epoch() const {
  std::int64_t days = seconds / kSecondsPerDay;
  // Division truncates toward zero, so a time before 1970 that is not at midnight needs one day
  // less: -1 second is day -1, not 0.
  if (seconds % kSecondsPerDay < 0) --days;
  return days;
}

CivilDate DateTime::civil_date() const {
  const Civil date = civil_from_days(days_since_epoch());
  return CivilDate{date.year, date.month, date.day};
}

std::optional<DateTime> DateTime::midnight_of(std::int64_t year, unsigned month, unsigned day) {
  // Beyond this many years the day count alone would pass 64 bits; the seconds do long before.
  constexpr std::int64_t kYearBound = 1'000'000'000'000;
  if (month < 1 || month > 12 || day < 1 || year > kYearBound || year < -kYearBound) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(year, month, 1) + (day - 1);
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(days, kSecondsPerDay, &seconds)) return std::nullopt;
  return DateTime{seconds, 0};
}

unsigned DateTime::days_in_month(std::int64_t year, unsigned month) {
  // The qualified name reaches the helper above; unqualified, it would find this member and
  // recurse forever.
  return quenna::days_in_month(year, month);
}

std::uint32_t DateTime::seconds_of_day() const {
  // From the remainder rather than days × 86'400, which passes 64 bits near the earliest time.
  const std::int64_t rest = seconds % kSecondsPerDay;
  return static_cast<std::uint32_t>(rest < 0 ? rest + kSecondsPerDay : rest);
}

std::string DateTime::to_rfc3339() const {
  const Civil date = civil_from_days(days_since_epoch());
  const std::uint32_t sod = seconds_of_day();
  // Years outside 0..9999 take a sign and at least four digits, so the reader can tell them.
  const bool plain_year = date.year >= 0 && date.year <= 9999;
  // The width of five includes the sign, so year -5 gives "-0005".
  std::string out = plain_year ? fmt::format("{:04}", date.year) : fmt::format("{:+05}", date.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day, sod / 3600,
                     sod / 60 % 60, sod % 60);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += 'Z';
  return out;
}

std::optional<DateTime> DateTime::parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  std::optional<std::int64_t> year;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    // A signed year: four to nine digits.
    std::size_t digits = 1;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    --digits;
    pos = 1;
    // Nine digits at most keep the value within `unsigned` here and within `int` when passed to
    // `from_civil`.
    if (digits < 4 || digits > 9) return std::nullopt;
    const auto magnitude = read_digits(text, pos, digits);
    if (!magnitude) return std::nullopt;
    year = text[0] == '-' ? -static_cast<std::int64_t>(*magnitude) : *magnitude;
  } else if (const auto four = read_digits(text, pos, 4)) {
    year = *four;
  }
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = read_digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = read_digits(text, pos, 2);
  if (!day || !expect(text, pos, 't', 'T')) return std::nullopt;
  auto hour = read_digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = read_digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  auto second = read_digits(text, pos, 2);
  if (!second) return std::nullopt;
  // The month is tested before `days_in_month` uses it. Second 60 passes and carries over in
  // `from_civil`.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }

  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500'000'000.
    for (; digits < 9; ++digits) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (expect(text, pos, 'z', 'Z')) {
    // UTC.
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    auto off_hour = read_digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ':')) return std::nullopt;
    auto off_minute = read_digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset_seconds = static_cast<std::int64_t>(*off_hour) * 3600 + *off_minute * 60;
    if (negative) offset_seconds = -offset_seconds;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole input invalid.
  if (pos != text.size()) return std::nullopt;

  DateTime local =
      from_civil(static_cast<int>(*year), *month, *day, *hour, *minute, *second, nanos);
  // Local time = UTC + offset.
  local.seconds -= offset_seconds;
  return local;
}

}  // namespace quenna
