#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/history_map/labels.hpp"
#include "app/tests/history_map_fixture.hpp"

namespace quenna_app::history_map::labels {
namespace {

using testing::utc;

// Every test here runs with the process in a time zone fourteen hours east of UTC and, where
// the system has one, a non-English locale: neither may change a label.
class HistoryMapLabels : public testing::ElsewhereTest {};

// A frame whose range (300 px beyond the left edge) begins at `left` and whose time axis
// starts at `origin`; `width` wide.
Frame frame_from(Level level, DateTime origin, DateTime left, double width) {
  Frame frame;
  frame.origin_x = model::x_of(level, origin);
  frame.offset = 0;
  frame.scroll = model::x_of(level, left) - frame.origin_x + 300;
  frame.width = width;
  return frame;
}

TEST_F(HistoryMapLabels, CoarseNamesAndWhenWords) {
  const DateTime late = utc(2026, 12, 12, 23, 59);
  EXPECT_EQ(coarse_day(late), "SAT 12 DEC");
  EXPECT_EQ(coarse_hour(late), "SAT 12 DEC 23:00");
  EXPECT_EQ(coarse_month(late), "DEC 2026");
  EXPECT_EQ(coarse_day(utc(2027, 1, 4, 9)), "MON 4 JAN");
  EXPECT_EQ(coarse_hour(utc(2027, 1, 4, 9)), "MON 4 JAN 09:00");

  struct Case {
    DateTime t;
    DateTime now;
    const char* words;
  };
  const DateTime half_past = utc(2026, 12, 12, 0, 30);
  const Case cases[] = {
      {half_past, late, "today 00:30"},
      {half_past, utc(2026, 12, 13, 0, 0), "yesterday 00:30"},
      {half_past, utc(2026, 12, 14, 10, 0), "Sat 12 Dec 00:30"},
      {utc(2026, 12, 5, 9, 7), late, "Sat 5 Dec 09:07"},    // no leading zero on the day
      {utc(2026, 12, 13, 0, 1), late, "Sun 13 Dec 00:01"},  // a later date takes the date form
      {utc(2026, 12, 11, 23, 30), utc(2026, 12, 12, 0, 10), "yesterday 23:30"},
      {utc(1969, 12, 31, 23, 59), utc(1970, 1, 1, 0, 0), "yesterday 23:59"},
      {utc(1969, 12, 31, 23, 59), utc(1970, 1, 2, 0, 0), "Wed 31 Dec 23:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(when_words(c.t, c.now), c.words) << c.t.to_rfc3339() << " " << c.now.to_rfc3339();
  }
}

TEST_F(HistoryMapLabels, NamesAtTheEndsOfTheTimeRange) {
  // Dates far outside four-digit years still have names, and words between them.
  EXPECT_EQ(when_words(model::kLatest, model::kLatest).substr(0, 6), "today ");
  EXPECT_NE(when_words(model::kEarliest, model::kLatest), "");
  EXPECT_NE(coarse_hour(model::kEarliest), "");
  EXPECT_EQ(coarse_month(model::kLatest), "DEC 292277026596");
}

TEST_F(HistoryMapLabels, HourTicksFromAQuarterPast) {
  const DateTime left = utc(2026, 12, 12, 14, 7, 30);
  const auto ticks =
      labels::ticks(Level::Hour, frame_from(Level::Hour, utc(2026, 12, 12), left, 1000));
  ASSERT_GE(ticks.size(), 13u);
  EXPECT_EQ(ticks[0].label, "14:05");
  EXPECT_EQ(ticks[0].heading, std::nullopt);
  EXPECT_FALSE(ticks[0].major);
  // 150 s before the range's left end, which lies 300 px left of the edge.
  EXPECT_NEAR(ticks[0].x, -300 - 150 * 0.32, 1e-3);
  EXPECT_EQ(ticks[1].label, "14:10");
  EXPECT_NEAR(ticks[1].x - ticks[0].x, 96, 1e-3);
  EXPECT_EQ(ticks[11].label, "15:00");
  EXPECT_EQ(ticks[11].heading, "SAT 12 DEC 15:00");
  EXPECT_TRUE(ticks[11].major);
}

TEST_F(HistoryMapLabels, TicksOfEachLevel) {
  struct Case {
    Level level;
    DateTime left;
    std::vector<Tick> first;  // the first ticks, x not compared
  };
  const Case cases[] = {
      {Level::Day,
       utc(2026, 12, 12, 22, 40),
       {{"22:00", std::nullopt, 0, false},
        {"23:00", std::nullopt, 0, false},
        {"00:00", "SUN 13 DEC", 0, true},
        {"01:00", std::nullopt, 0, false}}},
      {Level::Week,
       utc(2026, 11, 30, 12),
       {{"Mon 30", std::nullopt, 0, false},
        {"Tue 1", "DEC 2026", 0, true},
        {"Wed 2", std::nullopt, 0, false}}},
      {Level::Year,
       utc(2026, 11, 20),
       {{"Nov", std::nullopt, 0, false},
        {"Dec", std::nullopt, 0, false},
        {"Jan", "2027", 0, true},
        {"Feb", std::nullopt, 0, false}}},
      {Level::Overview, utc(2026, 11, 20), {}},
  };
  for (const auto& c : cases) {
    auto ticks = labels::ticks(c.level, frame_from(c.level, utc(2026, 1, 1), c.left, 2000));
    ASSERT_GE(ticks.size(), c.first.size()) << static_cast<int>(c.level);
    for (auto& tick : ticks) tick.x = 0;
    ticks.resize(c.first.size());
    EXPECT_EQ(ticks, c.first) << static_cast<int>(c.level);
  }
}

TEST_F(HistoryMapLabels, MonthTicksOnlyOnFirstsAndMondays) {
  // December 2026 begins on a Tuesday. The range runs from noon on the 1st to noon on the 31st.
  const DateTime origin = utc(2026, 12, 1);
  const Frame frame = frame_from(Level::Month, origin, utc(2026, 12, 1, 12), 600);
  const auto ticks = labels::ticks(Level::Month, frame);
  std::vector<std::string> labels;
  for (const auto& tick : ticks) labels.push_back(tick.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "7", "14", "21", "28"}));
  ASSERT_EQ(ticks.size(), 5u);
  EXPECT_EQ(ticks[0].heading, "DEC 2026");
  EXPECT_TRUE(ticks[0].major);
  EXPECT_NEAR(ticks[0].x, -320, 1e-3);  // half a day (20 px) left of the range's start
  EXPECT_NEAR(ticks[1].x - ticks[0].x, 6 * 40, 1e-3);
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].heading, std::nullopt);
    EXPECT_FALSE(ticks[i].major);
  }
}

TEST_F(HistoryMapLabels, TheTickLoopStopsAfterTwoThousandSteps) {
  const DateTime start = utc(2026, 12, 12, 14, 7, 30);
  // Far more than 2000 five-minute steps.
  const auto hours = labels::ticks(Level::Hour, frame_from(Level::Hour, start, start, 1e7));
  ASSERT_EQ(hours.size(), 2000u);
  EXPECT_EQ(hours.back().label, "12:40");  // 14:05 + 1999 × 5 minutes, six days on
  // At Month the days that make no tick still count.
  const auto days = labels::ticks(Level::Month, frame_from(Level::Month, start, start, 1e7));
  const DateTime last_counted = model::plus_seconds(model::day_start(start), 1999 * 86'400);
  std::size_t expected = 0;
  for (DateTime t = model::day_start(start); t <= last_counted;
       t = model::plus_seconds(t, 86'400)) {
    const auto weekday = (t.days_since_epoch() + 3) % 7;  // 0: Monday
    if (t.civil_date().day == 1 || weekday == 0) ++expected;
  }
  EXPECT_EQ(days.size(), expected);
}

TEST_F(HistoryMapLabels, ExtremeFramesNeverStop) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double values[] = {
      0, 1e300, -1e300, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 1e15, -1e15};
  for (Level level :
       {Level::Hour, Level::Day, Level::Week, Level::Month, Level::Year, Level::Overview}) {
    for (double origin : values) {
      for (double scroll : values) {
        const Frame frame{origin, 560, scroll, 800};
        auto ticks = labels::ticks(level, frame);
        EXPECT_LE(ticks.size(), static_cast<std::size_t>(kMaxTickSteps));
        (void)pinned(level, frame, ticks);
      }
    }
    // A range held at the latest moment ends at the bound.
    const double end = model::x_of(level, model::kLatest);
    const auto held = labels::ticks(level, Frame{0, 0, end, 1e6});
    EXPECT_LE(held.size(), static_cast<std::size_t>(kMaxTickSteps));
  }
}

TEST_F(HistoryMapLabels, PinnedHeadingNeedsRoomForItsText) {
  // At Day, 12 December spans map x 0 to 2304 from the origin; "SAT 12 DEC" is 10 characters,
  // so it needs 10 × 7.5 + 24 = 99 px of its day on screen.
  const DateTime origin = utc(2026, 12, 12);
  struct Case {
    double scroll;
    std::optional<std::string> pinned;
  };
  const Case cases[] = {
      {2204.999, "SAT 12 DEC"},  // the day ends 99.001 px from the left edge
      {2205.001, std::nullopt},  // 98.999 px
      {6, std::nullopt},         // the day's own heading stands at x −6
      {6.5, "SAT 12 DEC"},      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    const Frame frame{model::x_of(Level::Day, origin), 0, c.scroll, 800};
    std::vector<Tick> ticks;
    EXPECT_EQ(pinned(Level::Day, frame, ticks), c.pinned) << c.scroll;
  }

  // While it shows, ticks left of 99 px lose their headings and stay major.
  const Frame frame{model::x_of(Level::Day, origin), 0, 2204.999, 800};
  std::vector<Tick> ticks = {{"23:00", "A", 98, true}, {"00:00", "B", 99, true}};
  EXPECT_EQ(pinned(Level::Day, frame, ticks), "SAT 12 DEC");
  EXPECT_EQ(ticks[0].heading, std::nullopt);
  EXPECT_TRUE(ticks[0].major);
  EXPECT_EQ(ticks[1].heading, "B");

  // The same through real ticks: the next day's heading, just right of 99 px, stays.
  ticks = labels::ticks(Level::Day, frame);
  EXPECT_EQ(pinned(Level::Day, frame, ticks), "SAT 12 DEC");
  bool saw_next_day = false;
  for (const auto& tick : ticks) {
    if (tick.x < 99) {
      EXPECT_EQ(tick.heading, std::nullopt) << tick.label;
    }
    if (tick.heading == "SUN 13 DEC") saw_next_day = true;
  }
  EXPECT_TRUE(saw_next_day);
}

TEST_F(HistoryMapLabels, PinnedHeadingAtEachLevel) {
  struct Case {
    Level level;
    DateTime at;  // the moment at the left edge
    const char* text;
  };
  const Case cases[] = {
      {Level::Hour, utc(2026, 12, 12, 14, 20), "SAT 12 DEC 14:00"},
      {Level::Week, utc(2026, 12, 12), "DEC 2026"},
      {Level::Month, utc(2026, 12, 12), "DEC 2026"},
      {Level::Year, utc(2026, 5, 12), "2026"},
  };
  for (const auto& c : cases) {
    const double origin = model::x_of(c.level, utc(2020, 1, 1));
    const Frame frame{origin, 0, model::x_of(c.level, c.at) - origin, 800};
    std::vector<Tick> ticks;
    EXPECT_EQ(pinned(c.level, frame, ticks), c.text) << static_cast<int>(c.level);
  }
  std::vector<Tick> none;
  EXPECT_EQ(pinned(Level::Overview, Frame{0, 0, 5000, 800}, none), std::nullopt);
}

}  // namespace
}  // namespace quenna_app::history_map::labels
