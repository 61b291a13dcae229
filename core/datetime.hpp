#pragma once

// UTC date-times with nanosecond precision, and their RFC 3339 text form. Comments,
// replies, history steps and the fixed clock carry them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenna {

// A proleptic Gregorian calendar date.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct DateTime {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z; negative before it
  std::uint32_t nanos = 0;   // 0..999'999'999 into that second

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend std::strong_ordering operator<=>(const DateTime&, const DateTime&) = default;

  // The UTC time of a proleptic Gregorian calendar date and time of day. Fields past their
  // range carry over (minute 60 is the next hour, nanos of 10^9 the next second); a month
  // or day of 0 reads as 1.
  static DateTime from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                             unsigned second, std::uint32_t nanos);

  // Whole days from 1970-01-01 to this time's date (negative before it).
  std::int64_t days_since_epoch() const;
  // Seconds since midnight of this time's date, 0..86'399.
  std::uint32_t seconds_of_day() const;
  // This time's UTC calendar date; defined for every value, the extremes included.
  CivilDate civil_date() const;

  // Midnight UTC at the start of a date, or nothing when that moment lies outside the range
  // of `seconds`. The month must be 1..12; a day past the month's end carries over.
  static std::optional<DateTime> midnight_of(std::int64_t year, unsigned month, unsigned day);
  // Days in a month (1..12) of a proleptic Gregorian year: 28 to 31.
  static unsigned days_in_month(std::int64_t year, unsigned month);

  // RFC 3339 in UTC with the "Z" designator: "2024-05-01T09:30:00Z", with a fraction of
  // 3, 6 or 9 digits (the shortest that is exact) only when the nanoseconds are not zero.
  // Years outside 0..9999 have no RFC 3339 form; they are written with a sign and at least
  // four digits ("+10000", "-0005").
  std::string to_rfc3339() const;

  // Reads RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, and
  // "Z" or an offset "+HH:MM" / "-HH:MM", converted to UTC. A year may also be a sign and
  // four to nine digits, as the writer gives years outside 0..9999. "T" and "Z" may be lower case.
  // A leap second (":60") reads as the first second of the next minute. Anything else,
  // including an impossible date, gives nothing.
  static std::optional<DateTime> parse_rfc3339(std::string_view text);
};

}  // namespace quenna
