/*
 * Checks DateTime, a count of seconds from 1970 plus nanoseconds, against known dates. Tables pair
 * values with RFC 3339 text for writing and reading, and further tests cover malformed text, the
 * split into days and seconds, and conversion from calendar fields. The last test goes to the
 * limits of the 64-bit seconds, where some midnights cannot be represented.
 */
#include "core/datetime.hpp"

#include <gtest/gtest.h>

namespace quenna {
namespace {

// The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that lose
// nothing: 1'500'000 nanoseconds is .001500. Nanoseconds count forwards even before 1970. Each row
// is also read back, so writing and parsing have to agree.
TEST(DateTime, WritesRfc3339WithShortestExactFraction) {
  struct Case {
    DateTime at;
    std::string_view text;
  };
  const Case cases[] = {
      {DateTime{0, 0}, "1970-01-01T00:00:00Z"},
      {DateTime{0, 500'000'000}, "1970-01-01T00:00:00.500Z"},
      {DateTime{0, 1'500'000}, "1970-01-01T00:00:00.001500Z"},
      {DateTime{0, 1}, "1970-01-01T00:00:00.000000001Z"},
      {DateTime{0, 123'456'789}, "1970-01-01T00:00:00.123456789Z"},
      {DateTime{-1, 0}, "1969-12-31T23:59:59Z"},
      {DateTime{-86'400 * 365, 250'000'000}, "1969-01-01T00:00:00.250Z"},
      {DateTime{951'782'400, 0}, "2000-02-29T00:00:00Z"},
      {DateTime{1'714'555'800, 0}, "2024-05-01T09:30:00Z"},
      {DateTime{253'402'300'799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
      {DateTime{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
      {DateTime::from_civil(-1, 3, 1, 0, 0, 0, 1'000), "-0001-03-01T00:00:00.000001Z"},
      {DateTime::from_civil(-123'456, 12, 31, 23, 0, 0, 0), "-123456-12-31T23:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.at.to_rfc3339(), c.text);
    EXPECT_EQ(DateTime::parse_rfc3339(c.text), c.at) << c.text;
  }
}

// Without a sign a year has exactly four digits, so 10000 is refused although +10000 is what gets
// written. The plus sign is accepted on a four-digit year too, though the writer does not put it
// there.
TEST(DateTime, SignedYearsNeedFourToNineDigits) {
  for (const std::string_view text :
       {"+123-01-01T00:00:00Z", "10000-01-01T00:00:00Z", "+1234567890-01-01T00:00:00Z",
        "-+1234-01-01T00:00:00Z", "+-01-01T00:00:00Z"}) {
    EXPECT_FALSE(DateTime::parse_rfc3339(text)) << text;
  }
  EXPECT_EQ(DateTime::parse_rfc3339("+2024-05-01T09:30:00Z"),
            DateTime::from_civil(2024, 5, 1, 9, 30, 0, 0));
}

// The offset is subtracted to reach UTC: 04:00 at -05:30 is 09:30, and 00:30 on May 2 at +15:00 is
// 09:30 the day before. Fraction digits are scaled by their place, so .12 is 120'000'000
// nanoseconds.
TEST(DateTime, ReadsOffsetsAndFractionsOfAnyLength) {
  const DateTime base = DateTime::from_civil(2024, 5, 1, 9, 30, 0, 0);
  struct Case {
    std::string_view text;
    DateTime at;
  };
  const Case cases[] = {
      {"2024-05-01T09:30:00Z", base},
      {"2024-05-01t09:30:00z", base},
      {"2024-05-01T11:30:00+02:00", base},
      {"2024-05-01T04:00:00-05:30", base},
      {"2024-05-01T09:30:00+00:00", base},
      {"2024-05-01T09:30:00-00:00", base},
      {"2024-05-01T00:30:00-09:00", base},
      {"2024-05-02T00:30:00+15:00", base},
      {"2024-05-01T09:30:00.5Z", DateTime{base.seconds, 500'000'000}},
      {"2024-05-01T09:30:00.12Z", DateTime{base.seconds, 120'000'000}},
      {"2024-05-01T09:30:00.1234Z", DateTime{base.seconds, 123'400'000}},
      {"2024-05-01T09:30:00.000000007Z", DateTime{base.seconds, 7}},
      // A leap second reads as the next minute's first second.
      {"2016-12-31T23:59:60Z", DateTime::from_civil(2017, 1, 1, 0, 0, 0, 0)},
      // An offset can move the time across the epoch.
      {"1970-01-01T00:00:00+01:00", DateTime{-3600, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTime::parse_rfc3339(c.text), c.at) << c.text;
  }
}

// Each text breaks one rule near an accepted form. Second 60 is read as a leap second but 61 is
// not, and ten fraction digits are one too many. Days are checked against the month and year, so
// February 29 fails in 2023.
TEST(DateTime, RejectsMalformedText) {
  for (std::string_view bad : {
           "",
           "2024-05-01",
           "2024-05-01T09:30:00",
           "2024-05-01 09:30:00Z",
           "2024-05-01T09:30Z",
           "2024-5-01T09:30:00Z",
           "24-05-01T09:30:00Z",
           "2024-05-01T09:30:00.Z",
           "2024-05-01T09:30:00.1234567890Z",
           "2024-13-01T09:30:00Z",
           "2024-00-01T09:30:00Z",
           "2024-02-30T09:30:00Z",
           "2023-02-29T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-05-00T09:30:00Z",
           "2024-05-01T24:00:00Z",
           "2024-05-01T09:60:00Z",
           "2024-05-01T09:30:61Z",
           "2024-05-01T09:30:00+2:00",
           "2024-05-01T09:30:00+0200",
           "2024-05-01T09:30:00+24:00",
           "2024-05-01T09:30:00+02:60",
           "2024-05-01T09:30:00ZZ",
           "2024-05-01T09:30:00Z ",
           "+024-05-01T09:30:00Z",
           "2024-05-01T09:30:00.-1Z",
       }) {
    EXPECT_FALSE(DateTime::parse_rfc3339(bad)) << bad;
  }
  // A counterpart that must succeed: 2000 is a leap year because it divides by 400.
  EXPECT_TRUE(DateTime::parse_rfc3339("2000-02-29T00:00:00Z"));
}

// Days round down, not towards zero, so the second of the day never turns negative. One second
// before the epoch is day -1 at second 86'399, and -86'401 is already day -2.
TEST(DateTime, CivilFieldsAndDays) {
  struct Case {
    DateTime at;
    std::int64_t days;
    std::uint32_t seconds_of_day;
  };
  const Case cases[] = {
      {DateTime{0, 0}, 0, 0},        {DateTime{86'399, 999'999'999}, 0, 86'399},
      {DateTime{86'400, 0}, 1, 0},   {DateTime{-1, 0}, -1, 86'399},
      {DateTime{-86'400, 0}, -1, 0}, {DateTime{-86'401, 0}, -2, 86'399},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.at.days_since_epoch(), c.days) << c.at.seconds;
    EXPECT_EQ(c.at.seconds_of_day(), c.seconds_of_day) << c.at.seconds;
  }
  EXPECT_EQ(DateTime::from_civil(1970, 1, 1, 0, 0, 0, 1'500'000), (DateTime{0, 1'500'000}));
  EXPECT_EQ(DateTime::from_civil(1969, 12, 31, 23, 59, 59, 0), (DateTime{-1, 0}));
  EXPECT_EQ(DateTime::from_civil(1600, 3, 1, 0, 0, 0, 0).to_rfc3339(), "1600-03-01T00:00:00Z");
  // Out-of-range fields carry over.
  EXPECT_EQ(DateTime::from_civil(2023, 12, 31, 23, 59, 60, 0),
            DateTime::from_civil(2024, 1, 1, 0, 0, 0, 0));
  // Nanoseconds beyond a full second carry as well: 1'000'000'001 becomes one second and one
  // nanosecond.
  EXPECT_EQ(DateTime::from_civil(2024, 1, 1, 0, 0, 0, 1'000'000'001),
            (DateTime{DateTime::from_civil(2024, 1, 1, 0, 0, 1, 0).seconds, 1}));
}

TEST(DateTime, CalendarDatesAndMidnightsAtEveryRange) {
  EXPECT_EQ(DateTime::from_civil(2026, 12, 12, 23, 59, 0, 0).civil_date(),
            (CivilDate{2026, 12, 12}));
  EXPECT_EQ((DateTime{-1, 0}).civil_date(), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(DateTime::midnight_of(2026, 12, 1), DateTime::from_civil(2026, 12, 1, 0, 0, 0, 0));
  // A day past the month's end carries into the next month.
  EXPECT_EQ(DateTime::midnight_of(2025, 2, 29), DateTime::from_civil(2025, 3, 1, 0, 0, 0, 0));
  EXPECT_EQ(DateTime::days_in_month(2024, 2), 29u);
  // 1900 divides by 100 but not by 400, so its February has 28 days.
  EXPECT_EQ(DateTime::days_in_month(1900, 2), 28u);
  EXPECT_EQ(DateTime::days_in_month(2026, 12), 31u);

  // The extremes of the type still have a date, and a date past them has no midnight.
  constexpr DateTime kLatest{INT64_MAX, 999'999'999};
  constexpr DateTime kEarliest{INT64_MIN, 0};
  for (const DateTime& end : {kLatest, kEarliest}) {
    const CivilDate date = end.civil_date();
    const auto midnight = DateTime::midnight_of(date.year, date.month, date.day);
    // The earliest value falls partway through its day, so the midnight that began that day is
    // below the smallest number of seconds and has no result. The latest value's midnight does
    // fit.
    if (midnight) {
      EXPECT_LE(midnight->seconds, end.seconds);
    }
    // January 1 of the year beyond either end is out of range, so the sign of the seconds picks
    // the direction to step.
    EXPECT_EQ(DateTime::midnight_of(date.year + (end.seconds > 0 ? 1 : -1), 1, 1), std::nullopt);
  }
  // The year itself is beyond 32 bits here, so this fails if it is narrowed on the way.
  EXPECT_LT(kEarliest.civil_date().year, -292'000'000'000);
  EXPECT_EQ(DateTime::midnight_of(INT64_MAX, 1, 1), std::nullopt);
  // A day may carry into the next month, but a month outside 1 to 12 gives no result.
  EXPECT_EQ(DateTime::midnight_of(2026, 13, 1), std::nullopt);
}

}  // namespace
}  // namespace quenna
