#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/history_map/layout.hpp"
#include "app/tests/history_map_fixture.hpp"
#include "core/kind.hpp"

namespace quenna_app::history_map::layout {
namespace {

using quenna::checkpoint::Path;
using quenna::checkpoint::Step;
using testing::map_id;
using testing::map_path;
using testing::map_step;
using testing::source_of;
using testing::utc;

constexpr Level kTimeLevels[] = {Level::Hour, Level::Day, Level::Week, Level::Month, Level::Year};
constexpr Level kAllMapLevels[] = {Level::Hour,  Level::Day,  Level::Week,
                                   Level::Month, Level::Year, Level::Overview};

// The present of every test: Saturday 12 December 2026, 12:00 UTC.
const DateTime kLayoutNow = utc(2026, 12, 12, 12);

std::int64_t secs(DateTime t) { return t.seconds; }

// A step at a moment, optionally flagged with a checkpoint (named or not).
Step laid_step(std::uint64_t id, std::optional<std::uint64_t> parent, std::uint64_t path,
               DateTime at, std::optional<std::optional<std::string>> checkpoint = std::nullopt) {
  Step out = map_step(id, parent, path, secs(at));
  out.at = at;
  if (checkpoint) out.checkpoint = quenna::checkpoint::Checkpoint{*checkpoint, false, {}};
  return out;
}

// A trunk (path 1) of `count` steps a minute apart from 10:00 on 12 December, the last
// current.
Source trunk_of(std::size_t count) {
  std::vector<Step> steps;
  for (std::size_t i = 1; i <= count; ++i) {
    steps.push_back(laid_step(i, i > 1 ? std::optional(i - 1) : std::nullopt, 1,
                              utc(2026, 12, 12, 10, static_cast<unsigned>(i - 1) % 60)));
  }
  Source out = source_of({map_path(1)}, steps, 1);
  out.current = out.steps_by_path[map_id(1)].back();
  return out;
}

std::vector<float> xs_of(const Places& track) {
  std::vector<float> out;
  for (const Place& place : track.places) out.push_back(place.x);
  return out;
}

TEST(HistoryMapLayout, NoStepsGivesTheEmptyMap) {
  const Source source = source_of({map_path(1), map_path(2, 5)}, {}, 1);
  const Map map = lay_out(source, Level::Day, kLayoutNow, View{500, 300, 1, 0}, std::nullopt);
  EXPECT_FALSE(map.marker);
  EXPECT_TRUE(map.lines.empty());
  EXPECT_TRUE(map.ticks.empty());
  EXPECT_TRUE(map.tracks->empty());
  EXPECT_FALSE(map.now_x);
  EXPECT_EQ(map.width, 0);
  EXPECT_EQ(map.top, 0);
  EXPECT_FALSE(map.fresh);
}

TEST(HistoryMapLayout, VerticalFrameByHeightAndChains) {
  struct Case {
    float height;
    std::size_t chains;
    Level level;
    float spacing;
    float y0;
    float top;
  };
  const Case cases[] = {
      // (200 − 36 − 60) ÷ 2 = 52; min(170, (36 + 200 + 104) ÷ 2 = 170).
      {200, 3, Level::Day, 52, 170, 36},
      // (400 − 36 − 130) ÷ 1 = 234, clamped to 72; min(316, 436 ÷ 2 = 218).
      {400, 1, Level::Day, 72, 218, 36},
      // Too little room: (220 − 36 − 130) ÷ 4 clamped up to 36; min(220 − 84, 200) = 136.
      {220, 5, Level::Day, 36, 136, 36},
      // The overview has no top margin: (201 − 60) ÷ 2 = 70.5; min(171, (201 + 141) ÷ 2 = 171).
      {201, 3, Level::Overview, 70.5F, 171, 0},
      // 231 ÷ 2 = 115.5 rounds half away from zero to 116, above 231 − 84 = 147.
      {231, 1, Level::Overview, 72, 116, 0},
      // (219 − 0 − 60) ÷ 3 = 53; (219 + 159) ÷ 2 = 189, min with 219 − 30 = 189.
      {219, 4, Level::Overview, 53, 189, 0},
      // (100 + 36 + 0) ÷ 2 = 68 for one chain in a short element.
      {100, 1, Level::Day, 36, 68, 36},
  };
  for (const auto& c : cases) {
    // A trunk and paths each forked from the trunk's first step, so there are `chains` rows.
    std::vector<Path> paths{map_path(1)};
    std::vector<Step> steps{laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 9))};
    for (std::size_t i = 1; i < c.chains; ++i) {
      paths.push_back(map_path(1 + i, 1));
      steps.push_back(laid_step(10 + i, 1, 1 + i, utc(2026, 12, 12, 9, static_cast<unsigned>(i))));
    }
    const Source source = source_of(paths, steps, 1);
    const Map map = lay_out(source, c.level, kLayoutNow, View{600, c.height, 1, 0}, std::nullopt);
    SCOPED_TRACE(::testing::Message() << "height " << c.height << " chains " << c.chains);
    EXPECT_EQ(map.spacing, c.spacing);
    EXPECT_EQ(map.top, c.top);
    ASSERT_EQ(map.lines.size(), c.chains);
    for (const Line& line : map.lines) {
      EXPECT_EQ(line.y, c.y0 - c.spacing * static_cast<float>(line.row));
      EXPECT_EQ((*map.tracks)[static_cast<std::size_t>(&line - map.lines.data())].y, line.y);
    }
  }
}

// A trunk of two steps at 10:00 and 10:01, and a path forked from the first whose first step
// was recorded the very second of its fork.
Source fork_at_ten() {
  return source_of(
      {map_path(1), map_path(2, 1)},
      {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 10)),
       laid_step(2, 1, 1, utc(2026, 12, 12, 10, 1)), laid_step(3, 1, 2, utc(2026, 12, 12, 10)),
       laid_step(4, 3, 2, utc(2026, 12, 12, 10, 0, 30))},
      1);
}

TEST(HistoryMapLayout, AForkStartsSixteenPixelsRightOfItsPointAtEveryTimeLevel) {
  for (Level level : kTimeLevels) {
    SCOPED_TRACE(static_cast<int>(level));
    // Scrolled so that the fork lies on screen.
    const float ten =
        (*lay_out(fork_at_ten(), level, kLayoutNow, View{800, 300, 1, 0}, std::nullopt).tracks)[0]
            .places[0]
            .x;
    const Map map =
        lay_out(fork_at_ten(), level, kLayoutNow, View{800, 300, 1, ten - 300}, std::nullopt);
    ASSERT_EQ(map.tracks->size(), 2U);
    const Places& trunk = (*map.tracks)[0];
    const Places& fork = (*map.tracks)[1];
    EXPECT_NEAR(fork.places[0].x - trunk.places[0].x, 16, 1e-3);
    // The whole path moves with its first step.
    const double gap = model::x_of(level, utc(2026, 12, 12, 10, 0, 30)) -
                       model::x_of(level, utc(2026, 12, 12, 10));
    EXPECT_NEAR(fork.places[1].x - fork.places[0].x, gap, 1e-3);
    ASSERT_EQ(fork.fork, (PlaceIndex{0, 0}));
    // The fork joint runs from the fork place on the trunk to the path's line start.
    ASSERT_EQ(map.joints.size(), 1U);
    const Joint& joint = map.joints[0];
    EXPECT_FALSE(joint.merge);
    EXPECT_EQ(joint.from_x, trunk.places[0].x);
    EXPECT_EQ(joint.from_y, trunk.y);
    EXPECT_EQ(joint.to_x, map.lines[1].x0);
    EXPECT_EQ(joint.to_y, fork.y);
    EXPECT_NEAR(joint.radius, 16, 1e-3);  // the horizontal run is the shortest
    EXPECT_NEAR(joint.rest, map.spacing - joint.radius, 1e-3);
  }
}

TEST(HistoryMapLayout, OverviewSlotsAndScales) {
  // Five trunk steps take slots 0 to 4; a path forked from slot 2 starts at slot 3.
  std::vector<Step> steps;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    steps.push_back(laid_step(i, i > 1 ? std::optional(i - 1) : std::nullopt, 1,
                              utc(2026, 12, 12, 10, 0, 0)));  // all in the same second
  }
  steps.push_back(laid_step(10, 3, 2, utc(2026, 12, 12, 10, 5)));
  steps.push_back(laid_step(11, 10, 2, utc(2026, 12, 12, 10, 6)));
  const Source source = source_of({map_path(1), map_path(2, 3)}, steps, 1);
  // Largest slot 4: (528 − 128) ÷ 4 = 100.
  const Map map = lay_out(source, Level::Overview, kLayoutNow, View{528, 300, 1, 0}, std::nullopt);
  EXPECT_EQ(map.scale, 100);
  EXPECT_EQ(xs_of((*map.tracks)[0]), (std::vector<float>{56, 156, 256, 356, 456}));
  EXPECT_EQ(xs_of((*map.tracks)[1]), (std::vector<float>{356, 456}));
  EXPECT_EQ(map.width, 56 + 4 * 100 + 72);
  EXPECT_TRUE(map.ticks.empty());
  EXPECT_FALSE(map.pinned);
  EXPECT_FALSE(map.now_x);

  struct Case {
    std::size_t steps;
    float width;
    float zoom;
    float scale;
  };
  const Case cases[] = {
      {11, 528, 1, 40},    // (528 − 128) ÷ 10
      {201, 528, 1, 4},    // 2 clamped up to 4
      {3, 528, 1, 120},    // 200 clamped down to 120
      {11, 528, 2, 80},    // zoom multiplies
      {1, 528, 0.5F, 60},  // a single slot: zoom × 120
      {11, 0, 1, 4},       // no width: the smallest scale, never negative
  };
  for (const auto& c : cases) {
    const Map m = lay_out(trunk_of(c.steps), Level::Overview, kLayoutNow,
                          View{c.width, 300, c.zoom, 0}, std::nullopt);
    EXPECT_EQ(m.scale, c.scale) << c.steps << " steps, width " << c.width;
    EXPECT_FALSE(std::isnan(m.width));
  }
}

TEST(HistoryMapLayout, PlacesFarOffScreenAreCulledEndsIncluded) {
  // Eleven slots 40 px apart from x 56 − scroll.
  struct Case {
    float scroll;
    unsigned culled;
    std::size_t first_kept;
  };
  const Case cases[] = {
      {356, 0, 0},   // the first place at exactly −300 keeps its spot
      {357, 1, 1},   // at −301 it is culled
      {-372, 0, 0},  // the last at 56 + 400 + 372 = 828 = width + 300 is kept
      {-373, 1, 0},  // at 829 it is culled
  };
  for (const auto& c : cases) {
    const Map map = lay_out(trunk_of(11), Level::Overview, kLayoutNow, View{528, 300, 1, c.scroll},
                            std::nullopt);
    SCOPED_TRACE(c.scroll);
    EXPECT_EQ(map.culled, c.culled);
    ASSERT_EQ(map.lines.size(), 1U);
    EXPECT_EQ(map.lines[0].spots.size(), 11 - c.culled);
    EXPECT_EQ(map.lines[0].spots[0].x, (*map.tracks)[0].places[c.first_kept].x);
    // The tracks keep every place.
    EXPECT_EQ((*map.tracks)[0].places.size(), 11U);
  }
}

TEST(HistoryMapLayout, LoadStepsArePlacedOnlyWhenMarkedOrCurrent) {
  const auto load_source = [](bool flagged, std::uint64_t current) {
    Step load = laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 9));
    load.kind = quenna::kind::Kind::Load{};
    if (flagged) load.checkpoint = quenna::checkpoint::Checkpoint{};
    Source out = source_of({map_path(1)}, {load, laid_step(2, 1, 1, utc(2026, 12, 12, 9, 5))}, 1);
    out.current = out.steps_by_path[map_id(1)][current - 1];
    return out;
  };
  // Scrolled so that 09:00 lies at 420.
  const View view{600, 300, 1, 800};
  {
    // Not current, not flagged: no place, and the earliest time still counts it.
    const Map map = lay_out(load_source(false, 2), Level::Day, kLayoutNow, view, std::nullopt);
    ASSERT_EQ((*map.tracks)[0].places.size(), 1U);
    EXPECT_EQ((*map.tracks)[0].places[0].step, map_id(2));
    EXPECT_FALSE(map.fresh);
    ASSERT_TRUE(map.start);
    EXPECT_EQ(map.start->x, (*map.tracks)[0].places[0].x - 18);
  }
  {
    // Flagged: placed as a checkpoint.
    const Map map = lay_out(load_source(true, 2), Level::Day, kLayoutNow, view, std::nullopt);
    ASSERT_EQ((*map.tracks)[0].places.size(), 2U);
    EXPECT_TRUE((*map.tracks)[0].places[0].checkpoint);
    ASSERT_EQ(map.lines[0].spots.size(), 2U);
    EXPECT_TRUE(std::holds_alternative<spot::Checkpoint>(map.lines[0].spots[0].kind));
    EXPECT_FALSE(map.fresh);
  }
  {
    // Current and unflagged: the fresh map, whose trunk starts right at the load step.
    const Map map = lay_out(load_source(false, 1), Level::Day, kLayoutNow, view, std::nullopt);
    ASSERT_EQ((*map.tracks)[0].places.size(), 2U);
    EXPECT_TRUE(map.fresh);
    ASSERT_EQ(map.lines[0].spots.size(), 2U);
    const auto* current = std::get_if<spot::Current>(&map.lines[0].spots[0].kind);
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->live);
    ASSERT_TRUE(map.start);
    EXPECT_EQ(map.start->x, (*map.tracks)[0].places[0].x);
    ASSERT_TRUE(map.marker);
    EXPECT_EQ(map.marker->index, 0U);
  }
}

TEST(HistoryMapLayout, OneStepMapAndMarkerFallback) {
  Source source = trunk_of(1);
  const View view{600, 300, 1, 0};
  // Scrolled so that 10:00 lies at 316.
  const Map map =
      lay_out(source, Level::Day, kLayoutNow, View{600, 300, 1, 1000}, PlaceIndex{0, 5});
  ASSERT_EQ(map.tracks->size(), 1U);
  const Places& track = (*map.tracks)[0];
  ASSERT_EQ(track.places.size(), 1U);
  EXPECT_TRUE(track.trunk);
  // The trunk line begins 18 px before the place; x0 takes it in.
  ASSERT_TRUE(map.start);
  EXPECT_EQ(map.start->x, track.places[0].x - 18);
  EXPECT_EQ(map.start->y, track.y);
  EXPECT_EQ(map.lines[0].x0, track.places[0].x - 18);
  // The requested place is beyond the track: the marker falls back to the current place.
  ASSERT_TRUE(map.marker);
  EXPECT_EQ(map.marker->track, 0U);
  EXPECT_EQ(map.marker->index, 0U);
  EXPECT_EQ(map.marker->x, track.places[0].x);
  EXPECT_EQ(map.marker->y, track.y);
  EXPECT_TRUE(map.marker->trunk);
  EXPECT_TRUE(map.marker->place.current);
  ASSERT_EQ(map.lines[0].spots.size(), 1U);
  const auto* current = std::get_if<spot::Current>(&map.lines[0].spots[0].kind);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->live);

  // Without a current step and without a valid request there is no marker; a valid request
  // is kept.
  source.current.reset();
  EXPECT_FALSE(lay_out(source, Level::Day, kLayoutNow, view, PlaceIndex{1, 0}).marker);
  const Map kept = lay_out(trunk_of(3), Level::Day, kLayoutNow, view, PlaceIndex{0, 1});
  ASSERT_TRUE(kept.marker);
  EXPECT_EQ(kept.marker->index, 1U);
}

TEST(HistoryMapLayout, StepsInOneSecondShareAnX) {
  const Source source =
      source_of({map_path(1)},
                {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 10, 0, 7)),
                 laid_step(2, 1, 1, DateTime{utc(2026, 12, 12, 10, 0, 7).seconds, 400})},
                1);
  for (Level level : kAllMapLevels) {
    const Map map = lay_out(source, level, kLayoutNow, View{600, 300, 1, 0}, std::nullopt);
    const auto xs = xs_of((*map.tracks)[0]);
    ASSERT_EQ(xs.size(), 2U);
    if (level == Level::Overview) {
      EXPECT_EQ(xs[1] - xs[0], map.scale);  // consecutive slots
    } else {
      EXPECT_EQ(xs[0], xs[1]) << static_cast<int>(level);
    }
  }
}

TEST(HistoryMapLayout, AStepAfterNowWidensTheMap) {
  // A clock set back: a step on 14 December while now is 12 December, 12:00.
  const Source source = source_of({map_path(1)},
                                  {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 10)),
                                   laid_step(2, 1, 1, utc(2026, 12, 14, 9))},
                                  1);
  const View view{600, 300, 1, 0};
  const Map map = lay_out(source, Level::Day, kLayoutNow, view, std::nullopt);
  // From midnight of the 12th to midnight after the 14th: 3 days at 0.32/12 px per second.
  const float content = 3 * 86'400 * 0.32F / 12;
  EXPECT_NEAR(map.width, 300 + 56 + content + 300 + 72, 1e-2);
  ASSERT_TRUE(map.now_x);
  EXPECT_LT(*map.now_x, (*map.tracks)[0].places[1].x);
  EXPECT_NEAR(*map.now_x, 356 + 12 * 3600 * 0.32F / 12, 1e-3);

  // The other levels round the end up to theirs.
  struct Case {
    Level level;
    double content;
  };
  const Case cases[] = {
      // Midnight of the 12th to 10:00 on the 14th.
      {Level::Hour, (2 * 86'400 + 10 * 3600) * 0.32},
      {Level::Week, 3 * 86'400 * 7.0 / 3600},
      // December 1 to January 1.
      {Level::Month, 31 * 86'400 * 40.0 / 86'400},
      {Level::Year, 120},
  };
  for (const auto& c : cases) {
    const Map m = lay_out(source, c.level, kLayoutNow, view, std::nullopt);
    EXPECT_NEAR(m.width, 300 + 56 + c.content + 300 + 72, 1e-2) << static_cast<int>(c.level);
  }
}

class HistoryMapLayoutElsewhere : public testing::ElsewhereTest {};

TEST_F(HistoryMapLayoutElsewhere, DaysAndTicksAreThoseOfUtc) {
  // The earliest step at 23:30 UTC of 11 December: the axis starts at midnight UTC of the
  // 11th whatever the local zone says the date is.
  const Source source = source_of({map_path(1)},
                                  {laid_step(1, std::nullopt, 1, utc(2026, 12, 11, 23, 30)),
                                   laid_step(2, 1, 1, utc(2026, 12, 12, 0, 30))},
                                  1);
  const View view{600, 300, 1, 2000};
  const Map map = lay_out(source, Level::Day, kLayoutNow, view, std::nullopt);
  const float per_hour = 96;
  EXPECT_NEAR((*map.tracks)[0].places[0].x, 356 + 23.5F * per_hour - 2000, 1e-3);
  // The tick at midnight of the 12th is major with its UTC day heading.
  bool found = false;
  for (const Tick& tick : map.ticks) {
    if (std::abs(tick.x - (356 + 24 * per_hour - 2000)) < 1e-3) {
      found = true;
      EXPECT_TRUE(tick.major);
      EXPECT_EQ(tick.label, "00:00");
    }
  }
  EXPECT_TRUE(found);
}

TEST(HistoryMapLayout, LeftOutStepsElideTheStartButKeepTheEnd) {
  Source source = source_of(
      {map_path(1)},
      {laid_step(1, std::nullopt, 1, utc(2026, 12, 9, 10)),
       laid_step(2, 1, 1, utc(2026, 12, 11, 10)), laid_step(3, 2, 1, utc(2026, 12, 11, 11))},
      1);
  source.trimmed = {map_id(1)};
  const Map map = lay_out(source, Level::Day, kLayoutNow, View{600, 300, 1, 0}, std::nullopt);
  const Places& trunk = (*map.tracks)[0];
  ASSERT_EQ(trunk.places.size(), 2U);
  // The axis starts at the 11th, the first step kept.
  EXPECT_NEAR(trunk.places[0].x, 356 + 10 * 96, 1e-3);
  ASSERT_TRUE(map.elision);
  EXPECT_EQ(map.elision->x, map.lines[0].x0 - 30);
  EXPECT_EQ(map.elision->y, map.lines[0].y);
  // Without left-out steps there is no elision.
  source.trimmed.clear();
  EXPECT_FALSE(lay_out(source, Level::Day, kLayoutNow, View{600, 300, 1, 0}, std::nullopt).elision);
}

TEST(HistoryMapLayout, PathNamesAndMergeJoints) {
  std::vector<Path> paths{map_path(1), map_path(2, 1), map_path(3, 1)};
  paths[0].name = "Trunk";
  paths[1].name = "merged one";
  paths[1].merged_into = map_id(5);
  paths[2].name = "open one";
  const Source source = source_of(
      paths,
      {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 8)),
       laid_step(4, 1, 1, utc(2026, 12, 12, 9)), laid_step(5, 4, 1, utc(2026, 12, 12, 11)),
       laid_step(20, 1, 2, utc(2026, 12, 12, 8, 30)), laid_step(21, 20, 2, utc(2026, 12, 12, 10)),
       laid_step(30, 1, 3, utc(2026, 12, 12, 8, 40)), laid_step(31, 30, 3, utc(2026, 12, 12, 9))},
      1);
  const Map map = lay_out(source, Level::Day, kLayoutNow, View{2000, 400, 1, 0}, std::nullopt);
  ASSERT_EQ(map.lines.size(), 3U);
  EXPECT_FALSE(map.lines[0].label);  // the trunk's name is not written by the layout
  const Line& merged = map.lines[1];
  ASSERT_TRUE(merged.label);
  EXPECT_TRUE(merged.label->centred);
  EXPECT_EQ(merged.label->x, (merged.x0 + merged.x1) / 2);
  EXPECT_EQ(merged.label->y, merged.y);
  EXPECT_EQ(merged.label->text, "merged one");
  const Line& open = map.lines[2];
  ASSERT_TRUE(open.label);
  EXPECT_FALSE(open.label->centred);
  EXPECT_EQ(open.label->x, open.spots.back().x + 12);
  // One fork joint each, and the merge joint from the merged line's end down to step 5.
  ASSERT_EQ(map.joints.size(), 3U);
  const Joint& merge = map.joints[1];
  EXPECT_TRUE(merge.merge);
  EXPECT_EQ(merge.from_x, merged.x1);
  EXPECT_EQ(merge.from_y, merged.y);
  EXPECT_EQ(merge.to_x, (*map.tracks)[0].places[2].x);
  EXPECT_EQ(merge.to_y, map.lines[0].y);
  EXPECT_EQ(merge.radius, std::min(merge.to_x - merge.from_x, map.spacing));
  // Rows: the path forked from the same step and begun first sits nearest the trunk.
  EXPECT_EQ(merged.row, 1U);
  EXPECT_EQ(open.row, 2U);
}

TEST(HistoryMapLayout, AnEmptyCurrentPathShowsThePlaceholder) {
  Source source = source_of({map_path(1), map_path(2, 2)},
                            {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 9)),
                             laid_step(2, 1, 1, utc(2026, 12, 12, 10))},
                            2);
  source.current = source.steps_by_path[map_id(1)][1];
  const Map map = lay_out(source, Level::Day, kLayoutNow, View{800, 300, 1, 0}, std::nullopt);
  ASSERT_EQ(map.tracks->size(), 2U);
  const Places& empty = (*map.tracks)[1];
  ASSERT_EQ(empty.places.size(), 1U);
  EXPECT_FALSE(empty.places[0].real);
  EXPECT_TRUE(empty.places[0].current);
  EXPECT_EQ(empty.places[0].step, map_id(2));
  // Sixteen pixels right of the step it stands for.
  EXPECT_NEAR(empty.places[0].x, (*map.tracks)[0].places[1].x + 16, 1e-3);
  // The trunk's step 2 is not current: the current path is the empty one.
  EXPECT_FALSE((*map.tracks)[0].places[1].current);
  ASSERT_TRUE(map.marker);
  EXPECT_EQ(map.marker->track, 1U);
}

namespace reuse {

void expect_same_tracks(const std::vector<Places>& got, const std::vector<Places>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t t = 0; t < want.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(got[t].path, want[t].path);
    EXPECT_EQ(got[t].fork, want[t].fork);
    EXPECT_EQ(got[t].name, want[t].name);
    EXPECT_EQ(got[t].row, want[t].row);
    EXPECT_EQ(got[t].y, want[t].y);
    EXPECT_EQ(got[t].x0, want[t].x0);
    EXPECT_EQ(got[t].x1, want[t].x1);
    EXPECT_EQ(got[t].trunk, want[t].trunk);
    ASSERT_EQ(got[t].places.size(), want[t].places.size());
    for (std::size_t i = 0; i < want[t].places.size(); ++i) {
      const Place& a = got[t].places[i];
      const Place& b = want[t].places[i];
      EXPECT_EQ(a.checkpoint, b.checkpoint) << i;
      EXPECT_EQ(a.step, b.step) << i;
      EXPECT_TRUE(a.version == b.version) << i;
      EXPECT_EQ(a.at, b.at) << i;
      EXPECT_EQ(a.x, b.x) << i;
      EXPECT_EQ(a.real, b.real) << i;
      EXPECT_EQ(a.current, b.current) << i;
    }
  }
}

// Three named paths with named checkpoints, forks and a current step.
Source wide_history() {
  std::vector<Path> paths{map_path(1), map_path(2, 2), map_path(3, 21)};
  paths[0].name = "Trunk";
  paths[1].name = "second";
  paths[2].name = "third";
  Source out = source_of(
      paths,
      {laid_step(1, std::nullopt, 1, utc(2026, 12, 12, 8), "start"),
       laid_step(2, 1, 1, utc(2026, 12, 12, 9)), laid_step(3, 2, 1, utc(2026, 12, 12, 10), "mid"),
       laid_step(4, 3, 1, utc(2026, 12, 12, 11)),
       laid_step(20, 2, 2, utc(2026, 12, 12, 9, 30), std::optional<std::string>{}),
       laid_step(21, 20, 2, utc(2026, 12, 12, 10, 30)),
       laid_step(30, 21, 3, utc(2026, 12, 12, 10, 45), "far")},
      3);
  out.current = out.steps_by_path[map_id(3)].back();
  return out;
}

// One unnamed path whose checkpoints sit where the wide history's plain steps do.
Source narrow_history() {
  Source out = source_of({map_path(7)},
                         {laid_step(70, std::nullopt, 7, utc(2026, 12, 11, 8)),
                          laid_step(71, 70, 7, utc(2026, 12, 11, 9), "only"),
                          laid_step(72, 71, 7, utc(2026, 12, 11, 10))},
                         7);
  out.current = out.steps_by_path[map_id(7)][1];
  return out;
}

}  // namespace reuse

// A track list left by an earlier map is refilled in place; what it held before must not show.
TEST(HistoryMapLayout, ARefilledTrackListEqualsAFreshOne) {
  const Source sources[] = {reuse::wide_history(), reuse::narrow_history()};
  for (const Level level : kAllMapLevels) {
    for (std::size_t first = 0; first < 2; ++first) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(level) << " first " << first);
      const Source& before = sources[first];
      const Source& after = sources[1 - first];
      const View view{900, 300, 1, 0};
      std::vector<const void*> earlier;
      std::optional<Map> fresh;
      {
        // Two maps kept alive hold every list kept for reuse, so the next one is new.
        const Map one = lay_out(before, level, kLayoutNow, view, std::nullopt);
        const Map two = lay_out(before, level, kLayoutNow, view, std::nullopt);
        earlier = {one.tracks.get(), two.tracks.get()};
        fresh = lay_out(after, level, kLayoutNow, view, std::nullopt);
      }
      const Map refilled = lay_out(after, level, kLayoutNow, view, std::nullopt);
      EXPECT_TRUE(refilled.tracks.get() == earlier[0] || refilled.tracks.get() == earlier[1]);
      reuse::expect_same_tracks(*refilled.tracks, *fresh->tracks);
      ASSERT_EQ(refilled.marker.has_value(), fresh->marker.has_value());
      if (fresh->marker) {
        EXPECT_EQ(refilled.marker->track, fresh->marker->track);
        EXPECT_EQ(refilled.marker->index, fresh->marker->index);
        EXPECT_EQ(refilled.marker->place.checkpoint, fresh->marker->place.checkpoint);
      }
    }
  }
}

}  // namespace
}  // namespace quenna_app::history_map::layout
