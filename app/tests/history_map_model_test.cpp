#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "app/history_map/model.hpp"
#include "app/tests/history_map_fixture.hpp"

namespace quenna_app::history_map::model {
namespace {

using testing::place_at;
using testing::track_of;
using testing::utc;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Level kEveryLevel[] = {Level::Hour,  Level::Day,  Level::Week,
                                 Level::Month, Level::Year, Level::Overview};

TEST(HistoryMapLevel, XOfScalesEachLevel) {
  struct Case {
    Level level;
    DateTime t;
    double x;
  };
  const Case cases[] = {
      {Level::Hour, DateTime{1, 0}, 0.32},
      {Level::Hour, DateTime{-1, 0}, -0.32},
      {Level::Day, DateTime{3600, 0}, 96},      // one grid step: an hour
      {Level::Week, DateTime{86'400, 0}, 168},  // a day
      {Level::Month, DateTime{86'400, 0}, 40},  // a day
      {Level::Hour, DateTime{300, 0}, 96},      // five minutes
      {Level::Year, utc(1970, 1, 1), 0},
      {Level::Year, utc(2026, 12, 1), 81'960},      // (12 × 2026 + 12 − 23641) × 120
      {Level::Overview, utc(2026, 12, 1), 81'960},  // the overview acts as Year
      // Halfway through February by its own length, though it is shorter than January.
      {Level::Year, utc(2025, 2, 15), (661 + 0.5) * 120},
      {Level::Year, utc(1969, 12, 1), -120},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(x_of(c.level, c.t), c.x, 1e-9)
        << static_cast<int>(c.level) << " " << c.t.to_rfc3339();
  }
}

TEST(HistoryMapLevel, XOfCountsWholeMilliseconds) {
  const DateTime t = utc(2026, 12, 12, 14, 7, 30);
  const DateTime same_ms_a{t.seconds, 1'000'000};
  const DateTime same_ms_b{t.seconds, 1'999'999};
  const DateTime next_ms{t.seconds, 2'000'000};
  for (Level level : kEveryLevel) {
    EXPECT_EQ(x_of(level, same_ms_a), x_of(level, same_ms_b)) << static_cast<int>(level);
  }
  EXPECT_LT(x_of(Level::Hour, same_ms_b), x_of(Level::Hour, next_ms));
  // Nanoseconds are ignored at Year even across a millisecond.
  EXPECT_EQ(x_of(Level::Year, DateTime{t.seconds, 0}), x_of(Level::Year, next_ms));
  EXPECT_NEAR(x_of(Level::Hour, DateTime{t.seconds + 1, 0}) - x_of(Level::Hour, t), 0.32, 1e-6);
}

TEST(HistoryMapLevel, AtXInvertsXOf) {
  struct Case {
    Level level;
    double x;
    DateTime t;
  };
  const Case cases[] = {
      {Level::Year, 81'960, utc(2026, 12, 1)},
      {Level::Overview, 81'960, utc(2026, 12, 1)},
      {Level::Year, (661 + 0.5) * 120, utc(2025, 2, 15)},
      {Level::Year, -120, utc(1969, 12, 1)},
      {Level::Year, -60, utc(1969, 12, 16, 12)},
      {Level::Hour, -0.32, DateTime{-1, 0}},  // before 1970
      {Level::Hour, -0.16, DateTime{-1, 500'000'000}},
      {Level::Day, 96, DateTime{3600, 0}},
      {Level::Week, 168, DateTime{86'400, 0}},
      {Level::Month, 40, DateTime{86'400, 0}},
  };
  for (const auto& c : cases) {
    const DateTime got = at_x(c.level, c.x);
    // Float scales may land a nanosecond short; nothing more.
    EXPECT_LE(std::abs((got.seconds - c.t.seconds) * 1'000'000'000LL +
                       (static_cast<long long>(got.nanos) - c.t.nanos)),
              1)
        << static_cast<int>(c.level) << " " << c.x << " gave " << got.to_rfc3339();
  }
  EXPECT_EQ(at_x(Level::Year, 81'960), utc(2026, 12, 1));
}

TEST(HistoryMapLevel, ExtremeInputsGiveValuesAtEveryLevel) {
  // The ends of the time type, and x far outside any map, never stop the program.
  for (Level level : kEveryLevel) {
    for (DateTime t : {kEarliest, kLatest, DateTime{}, DateTime{-1, 999'999'999}}) {
      const double x = x_of(level, t);
      EXPECT_TRUE(std::isfinite(x)) << static_cast<int>(level) << " " << t.seconds;
      (void)at_x(level, x);
    }
    for (double x : {1e300, -1e300, kInf, -kInf, kNaN, 0.0, -0.0, 1e18, -1e18}) {
      const DateTime t = at_x(level, x);
      EXPECT_LT(t.nanos, 1'000'000'000u);
    }
  }
  // Beyond 2^63 nanoseconds the time levels stop at the integer's ends; NaN is the epoch.
  const DateTime latest_ns{9'223'372'036, 854'775'807};
  const DateTime earliest_ns{-9'223'372'037, 145'224'192};
  EXPECT_EQ(at_x(Level::Hour, kInf), latest_ns);
  EXPECT_EQ(at_x(Level::Day, 1e300), latest_ns);
  EXPECT_EQ(at_x(Level::Month, -kInf), earliest_ns);
  EXPECT_EQ(at_x(Level::Week, kNaN), DateTime{});
  // At Year a month that no DateTime can hold starts at 1970-01-01.
  EXPECT_EQ(at_x(Level::Year, 1e300), DateTime{});
  EXPECT_EQ(at_x(Level::Year, -kInf), DateTime{});
  EXPECT_EQ(at_x(Level::Year, kNaN), DateTime{});
}

TEST(HistoryMapLevel, CalendarStepsStopAtTheEndsOfTheRange) {
  const DateTime t = utc(2026, 12, 12, 14, 7, 30, 5);
  EXPECT_EQ(hour_start(t), utc(2026, 12, 12, 14));
  EXPECT_EQ(day_start(t), utc(2026, 12, 12));
  EXPECT_EQ(month_start(t), utc(2026, 12, 1));
  EXPECT_EQ(month_start(DateTime{-1, 5}), utc(1969, 12, 1));
  EXPECT_EQ(plus_months(t, 1), utc(2027, 1, 12, 14, 7, 30, 5));
  EXPECT_EQ(plus_months(utc(2026, 1, 31, 9), 1), utc(2026, 2, 28, 9));
  EXPECT_EQ(plus_months(utc(2024, 3, 31), -1), utc(2024, 2, 29));
  EXPECT_EQ(plus_seconds(t, -3600), utc(2026, 12, 12, 13, 7, 30, 5));
  EXPECT_EQ(plus_nanos(DateTime{0, 999'999'999}, 1), (DateTime{1, 0}));
  EXPECT_EQ(plus_nanos(DateTime{0, 0}, -1), (DateTime{-1, 999'999'999}));

  // Starts that cannot be formed give the moment back; steps past an end give that end.
  EXPECT_EQ(month_start(kEarliest), kEarliest);
  EXPECT_EQ(day_start(kEarliest), kEarliest);
  EXPECT_EQ(hour_start(kEarliest), kEarliest);
  EXPECT_LE(month_start(kLatest), kLatest);
  EXPECT_EQ(plus_seconds(kLatest, 3600), kLatest);
  EXPECT_EQ(plus_seconds(kEarliest, -1), kEarliest);
  EXPECT_EQ(plus_nanos(kLatest, 1), kLatest);
  EXPECT_EQ(plus_nanos(kEarliest, -1), kEarliest);
  EXPECT_EQ(plus_months(kLatest, 1), kLatest);
  EXPECT_EQ(plus_months(month_start(kLatest), 1), kLatest);
  EXPECT_EQ(plus_months(kEarliest, -1), kEarliest);
  EXPECT_EQ(plus_months(t, INT64_MAX), kLatest);
  EXPECT_EQ(plus_months(t, INT64_MIN), kEarliest);
}

TEST(HistoryMapLevel, FloatsClampIntoSixtyFourBits) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {kNaN, 0},
      {kInf, INT64_MAX},
      {-kInf, INT64_MIN},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {9.3e18, INT64_MAX},
      {-9.3e18, INT64_MIN},
      {-1.9, -1},
      {1.9, 1},
      {-0.0, 0},
      {9.2e18, 9'200'000'000'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_int64(c.value), c.expected) << c.value;
}

// Tracks for the hit tests: the trunk at y 100 (places at 50, 100, 150) and a path forked
// from its middle place at y 40 (places at 120, 200), so its span begins at the fork place.
std::vector<Places> hit_tracks() {
  return {
      track_of(1, 100, 0, {place_at(1, 50), place_at(2, 100), place_at(3, 150)}),
      track_of(2, 40, 1, {place_at(4, 120), place_at(5, 200)}, PlaceIndex{0, 1}),
  };
}

TEST(HistoryMapQueries, NearestHitsWithinEighteenPixels) {
  const std::vector<Places> tracks = hit_tracks();
  struct Case {
    float x;
    float y;
    std::optional<PlaceIndex> hit;
  };
  const Case cases[] = {
      {100, 100, PlaceIndex{0, 1}}, {100, 82, PlaceIndex{0, 1}},   // 18 px above
      {100, 81.99f, std::nullopt},                                 // 18.01 px above
      {100, 118, PlaceIndex{0, 1}},                                // 18 px below
      {32, 100, PlaceIndex{0, 0}},                                 // 18 px left of the first place
      {31.9f, 100, std::nullopt},   {168, 100, PlaceIndex{0, 2}},  // 18 px right of the last place
      {168.1f, 100, std::nullopt},  {75, 100, PlaceIndex{0, 0}},   // halfway: the first of equals
      {82, 40, PlaceIndex{1, 0}},  // the fork place counts as part of the track
      {81.9f, 40, std::nullopt},    {std::numeric_limits<float>::quiet_NaN(), 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest(tracks, c.x, c.y), c.hit) << c.x << "," << c.y;
  }
  EXPECT_EQ(nearest({}, 0, 0), std::nullopt);
}

TEST(HistoryMapQueries, NearestPrefersAStrictlyCloserLaterTrack) {
  std::vector<Places> tracks = hit_tracks();
  tracks.push_back(track_of(3, 70, 2, {place_at(6, 60)}));
  tracks.push_back(track_of(4, 300, 3, {}));  // no places
  // Track 0 and track 2 lie 15 px away: the first stays.
  EXPECT_EQ(nearest(tracks, 60, 85), (PlaceIndex{0, 0}));
  // 14 px from track 2 against 16 from track 0.
  EXPECT_EQ(nearest(tracks, 60, 84), (PlaceIndex{2, 0}));
  // A chosen track without places gives none; its span is 0 ± 18.
  EXPECT_EQ(nearest(tracks, 0, 300), std::nullopt);
  // A fork reference that names no place leaves the span at the track's own places.
  tracks[1].fork = PlaceIndex{0, 9};
  EXPECT_EQ(nearest(tracks, 90, 40), std::nullopt);
  tracks[1].fork = PlaceIndex{7, 0};
  EXPECT_EQ(nearest(tracks, 90, 40), std::nullopt);
}

TEST(HistoryMapQueries, ATrackMovesToTheNearestRowHoldingX) {
  // Trunk on row 0; a short path on row 1 spanning 82..168 from its fork at 100; a path on
  // row 2 spanning 182..318 from its fork at 200.
  const std::vector<Places> tracks = {
      track_of(1, 200, 0, {place_at(1, 0), place_at(2, 100), place_at(3, 200), place_at(4, 300)}),
      track_of(2, 128, 2, {place_at(5, 250), place_at(6, 300)}, PlaceIndex{0, 2}),
      track_of(3, 164, 1, {place_at(7, 100), place_at(8, 150)}, PlaceIndex{0, 1}),
  };
  struct Case {
    std::size_t track;
    std::size_t place;
    bool up;
    std::optional<PlaceIndex> to;
  };
  const Case cases[] = {
      {0, 3, true, PlaceIndex{1, 1}},   // row 1 does not reach 300; row 2 does
      {0, 1, true, PlaceIndex{2, 0}},   // the nearest row holds 100
      {0, 0, true, PlaceIndex{2, 0}},   // no row reaches 0: the nearest row, nearest place
      {1, 0, true, std::nullopt},       // from the top track
      {1, 0, false, PlaceIndex{0, 2}},  // row 1 misses 250; the trunk's 200 and 300 tie
      {2, 1, false, PlaceIndex{0, 1}},  // down from 150: 100 and 200 tie, the first wins
      {0, 0, false, std::nullopt},      // nothing below row 0
      {3, 0, true, std::nullopt},       // out of range
      {0, 4, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a_track(tracks, c.track, c.place, c.up), c.to)
        << c.track << "/" << c.place << (c.up ? " up" : " down");
  }
}

TEST(HistoryMapQueries, ATrackTakesEqualRowsInTrackOrderUpAndReversedDown) {
  const std::vector<Places> tracks = {
      track_of(1, 200, 0, {place_at(1, 100)}),
      track_of(2, 160, 1, {place_at(2, 100)}, PlaceIndex{0, 0}),
      track_of(3, 160, 1, {place_at(3, 100)}, PlaceIndex{0, 0}),
      track_of(4, 120, 2, {place_at(4, 100)}, PlaceIndex{0, 0}),
      track_of(5, 80, 3, {}, PlaceIndex{0, 0}),
  };
  EXPECT_EQ(a_track(tracks, 0, 0, true), (PlaceIndex{1, 0}));
  EXPECT_EQ(a_track(tracks, 3, 0, false), (PlaceIndex{2, 0}));
  // The row above holds no places.
  EXPECT_EQ(a_track(tracks, 3, 0, true), std::nullopt);
}

// The trunk: six places with a checkpoint named "one" on place 1; a path forked from place 4
// with two places.
std::vector<Places> acting_tracks() {
  std::vector<Places> tracks;
  std::vector<Place> trunk;
  for (std::uint64_t i = 0; i < 6; ++i) {
    trunk.push_back(
        place_at(i, static_cast<float>(i * 10),
                 i == 1 ? std::optional<std::optional<std::string>>{"one"} : std::nullopt,
                 DateTime{static_cast<std::int64_t>(i) * 60, 0}));
  }
  tracks.push_back(track_of(100, 200, 0, trunk));
  tracks[0].name = "main";
  tracks.push_back(track_of(101, 160, 1,
                            {place_at(10, 60, std::nullopt, DateTime{600, 0}),
                             place_at(11, 70, std::nullopt, DateTime{660, 0})},
                            PlaceIndex{0, 4}));
  tracks[1].name = "draft";
  return tracks;
}

TEST(HistoryMapQueries, ActingOnCountsStepsSinceTheLastCheckpoint) {
  const std::vector<Places> tracks = acting_tracks();
  const auto one = CheckpointMark{testing::map_id(1), "one"};

  // On the trunk, at and after the checkpoint.
  auto at = acting_on(tracks, 0, 1);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->checkpoint, one);
  EXPECT_EQ(at->prior, std::nullopt);
  EXPECT_EQ(at->since->checkpoint, one);
  EXPECT_EQ(at->since->steps, 0u);
  EXPECT_EQ(at->path, std::nullopt);
  EXPECT_EQ(at->path_name, "main");
  EXPECT_TRUE(at->trunk);

  at = acting_on(tracks, 0, 3);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->prior, testing::map_id(1));
  EXPECT_EQ(at->checkpoint, std::nullopt);
  EXPECT_EQ(at->since->steps, 2u);
  EXPECT_EQ(at->since->at, (DateTime{60, 0}));

  // Before any checkpoint: none, the place's index and its own time.
  at = acting_on(tracks, 0, 0);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->since->checkpoint, std::nullopt);
  EXPECT_EQ(at->since->steps, 0u);
  EXPECT_EQ(at->since->at, (DateTime{0, 0}));

  // Across the fork: three places before the fork place, plus the place itself: 3 + 0 + 1.
  at = acting_on(tracks, 1, 0);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->since->checkpoint, one);
  EXPECT_EQ(at->since->steps, 4u);
  EXPECT_EQ(at->since->at, (DateTime{60, 0}));
  EXPECT_EQ(at->path, testing::map_id(101));
  EXPECT_EQ(at->path_name, "draft");
  EXPECT_EQ(at->prior, std::nullopt);  // only the point's own track counts for `prior`
  EXPECT_EQ(at->step, testing::map_id(10));
  EXPECT_EQ(at->x, 60);
  EXPECT_EQ(at->y, 160);
  EXPECT_FALSE(at->trunk);
  EXPECT_EQ(acting_on(tracks, 1, 1)->since->steps, 5u);
}

TEST(HistoryMapQueries, ActingOnAPlaceholderAndBrokenForks) {
  std::vector<Places> tracks = acting_tracks();
  // The placeholder of an empty current path does not count itself.
  tracks[1].places.resize(1);
  tracks[1].places[0].real = false;
  tracks[1].places[0].current = true;
  auto at = acting_on(tracks, 1, 0);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->since->steps, 3u);
  EXPECT_FALSE(at->real);
  EXPECT_TRUE(at->current);

  // No checkpoint on the parent up to the fork place: the place's own index and time.
  tracks[1].fork = PlaceIndex{0, 0};
  at = acting_on(tracks, 1, 0);
  ASSERT_TRUE(at && at->since);
  EXPECT_EQ(at->since->checkpoint, std::nullopt);
  EXPECT_EQ(at->since->steps, 0u);
  EXPECT_EQ(at->since->at, (DateTime{600, 0}));

  // A fork reference naming no track or no place: `since` is absent, the rest is there.
  for (PlaceIndex broken : {PlaceIndex{5, 0}, PlaceIndex{0, 6}}) {
    tracks[1].fork = broken;
    at = acting_on(tracks, 1, 0);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->since, std::nullopt);
    EXPECT_EQ(at->path, testing::map_id(101));
  }

  EXPECT_EQ(acting_on(tracks, 2, 0), std::nullopt);
  EXPECT_EQ(acting_on(tracks, 0, 6), std::nullopt);
}

}  // namespace
}  // namespace quenna_app::history_map::model
