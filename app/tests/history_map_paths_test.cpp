#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "app/history_map/paths.hpp"
#include "app/tests/history_map_fixture.hpp"

namespace quenna_app::history_map::paths {
namespace {

using testing::map_id;
using testing::map_path;
using testing::map_step;
using testing::source_of;

// The chains as (path number, step numbers) for comparison.
struct Drawn {
  std::uint64_t path;
  std::vector<std::uint64_t> steps;

  friend bool operator==(const Drawn&, const Drawn&) = default;
};

std::vector<Drawn> drawn(const std::vector<Chain>& chains) {
  std::vector<Drawn> out;
  for (const Chain& chain : chains) {
    Drawn d{chain.path.lo, {}};
    for (const Step* step : chain.steps) d.steps.push_back(step->id.lo);
    out.push_back(d);
  }
  return out;
}

std::vector<unsigned> rows_of(const std::vector<Chain>& chains) {
  std::vector<unsigned> out;
  for (const Chain& chain : chains) out.push_back(chain.row);
  return out;
}

void PrintTo(const Drawn& d, std::ostream* os) {
  *os << "path " << d.path << ":";
  for (auto s : d.steps) *os << " " << s;
}

// A trunk (path 1) of steps 1..n at one-minute intervals.
std::vector<quenna::checkpoint::Step> trunk_steps(std::uint64_t n) {
  std::vector<quenna::checkpoint::Step> out;
  for (std::uint64_t i = 1; i <= n; ++i) {
    out.push_back(map_step(i, i == 1 ? std::nullopt : std::optional<std::uint64_t>(i - 1), 1,
                           static_cast<std::int64_t>(i) * 60));
  }
  return out;
}

TEST(HistoryMapChains, OrderStepsAndPaths) {
  struct Case {
    const char* what;
    quenna::history::tree::Source source;
    std::vector<Drawn> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"one trunk of five steps",
                   source_of({map_path(1)}, trunk_steps(5), 1),
                   {{1, {1, 2, 3, 4, 5}}}});
  {
    // Path 2's steps listed last to first; the first is the one whose parent is on the trunk.
    auto steps = trunk_steps(3);
    steps.push_back(map_step(23, 22, 2, 500));
    steps.push_back(map_step(22, 21, 2, 400));
    steps.push_back(map_step(21, 2, 2, 300));
    cases.push_back({"steps listed in reverse",
                     source_of({map_path(1), map_path(2, 2)}, steps, 1),
                     {{1, {1, 2, 3}}, {2, {21, 22, 23}}}});
  }
  {
    // Within one path, each step's whole line comes before its next sibling.
    std::vector<quenna::checkpoint::Step> steps = {
        map_step(1, std::nullopt, 1), map_step(2, 1, 1), map_step(3, 1, 1), map_step(4, 2, 1),
        map_step(5, 99, 1),  // a parent off the path makes a second root
    };
    cases.push_back(
        {"pre-order with two roots", source_of({map_path(1)}, steps, 1), {{1, {1, 2, 4, 3, 5}}}});
  }
  {
    // Steps in a parent cycle are never reached from a root and follow in list order.
    std::vector<quenna::checkpoint::Step> steps = {
        map_step(7, 8, 1), map_step(1, std::nullopt, 1), map_step(8, 7, 1), map_step(9, 9, 1),
        map_step(2, 1, 1),
    };
    cases.push_back({"parent cycle", source_of({map_path(1)}, steps, 1), {{1, {1, 2, 7, 8, 9}}}});
  }
  {
    // Paths forked from the trunk's steps 7 and 2 and twice from step 4, and a path forked
    // from path 5: children by fork position, then by id; each path's children right after
    // it; a path whose fork step is unknown at the end.
    auto steps = trunk_steps(8);
    steps.push_back(map_step(31, 7, 3));
    steps.push_back(map_step(41, 2, 4));
    steps.push_back(map_step(61, 4, 6));
    steps.push_back(map_step(51, 4, 5));
    steps.push_back(map_step(71, 51, 7));
    steps.push_back(map_step(81, 999, 8));
    cases.push_back({"fork order",
                     source_of({map_path(3, 7), map_path(8, 999), map_path(1), map_path(4, 2),
                                map_path(6, 4), map_path(5, 4), map_path(7, 51)},
                               steps, 1),
                     {{1, {1, 2, 3, 4, 5, 6, 7, 8}},
                      {4, {41}},
                      {5, {51}},
                      {7, {71}},
                      {6, {61}},
                      {3, {31}},
                      {8, {81}}}});
  }
  {
    // Empty paths: the trunk stays, the current path stays, any other goes.
    std::vector<quenna::checkpoint::Step> steps = {map_step(21, std::nullopt, 2)};
    cases.push_back(
        {"empty paths",
         source_of({map_path(1), map_path(2, 5), map_path(3, 21), map_path(4, 21)}, steps, 4),
         {{1, {}}, {2, {21}}, {4, {}}}});
  }
  cases.push_back({"no steps at all", source_of({map_path(1), map_path(2, 1)}, {}, 2), {}});
  cases.push_back({"no paths", source_of({}, {}, 1), {}});

  for (auto& c : cases) {
    EXPECT_EQ(drawn(chains(c.source)), c.expected) << c.what;
  }
}

TEST(HistoryMapChains, CopyPathFieldsAndPositions) {
  auto source = source_of({map_path(1), map_path(2, 2)}, trunk_steps(3), 2);
  source.paths[0].name = "main";
  source.paths[1].merged_into = map_id(3);
  const auto out = chains(source);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].trunk);
  EXPECT_EQ(out[0].name, "main");
  EXPECT_EQ(out[0].row, 0u);
  EXPECT_FALSE(out[1].trunk);
  EXPECT_EQ(out[1].forked_from, map_id(2));
  EXPECT_EQ(out[1].merged_into, map_id(3));
  EXPECT_EQ(out[1].row, 1u);
  EXPECT_TRUE(out[1].steps.empty());
}

TEST(HistoryMapRows, ForkedPathsGoDirectlyAboveTheirParents) {
  struct Case {
    const char* what;
    quenna::history::tree::Source source;
    std::vector<std::optional<double>> fork_x;  // by chain
    std::vector<unsigned> rows;                 // by chain
  };
  std::vector<Case> cases;
  {
    // Forks from steps 2 and 7: the one further right sits nearest the trunk.
    auto steps = trunk_steps(8);
    steps.push_back(map_step(21, 2, 2, 2000));
    steps.push_back(map_step(31, 7, 3, 1000));
    cases.push_back({"forks from steps 2 and 7",
                     source_of({map_path(1), map_path(2, 2), map_path(3, 7)}, steps, 1),
                     {std::nullopt, 20.0, 70.0},
                     {0, 2, 1}});
  }
  {
    // Two paths from one step: the one begun first sits nearest; a path without steps counts
    // as begun last.
    auto steps = trunk_steps(3);
    steps.push_back(map_step(21, 2, 2, 900));
    steps.push_back(map_step(31, 2, 3, 800));
    cases.push_back(
        {"same fork step",
         source_of({map_path(1), map_path(2, 2), map_path(3, 2), map_path(4, 2)}, steps, 4),
         {std::nullopt, 20.0, 20.0, 20.0},
         {0, 2, 1, 3}});
  }
  {
    // A fork step with no place on the map puts its path on top; a nested path goes above the
    // path it leaves.
    auto steps = trunk_steps(4);
    steps.push_back(map_step(21, 2, 2, 700));
    steps.push_back(map_step(22, 21, 2, 710));
    steps.push_back(map_step(31, 22, 3, 720));
    steps.push_back(map_step(41, 3, 4, 730));
    cases.push_back(
        {"nested and unplaced",
         source_of({map_path(1), map_path(2, 2), map_path(3, 22), map_path(4, 3)}, steps, 1),
         {std::nullopt, 20.0, 50.0, std::nullopt},
         {0, 1, 2, 3}});
  }
  {
    // Fork x in total order: -0 before +0, NaN after everything.
    auto steps = trunk_steps(2);
    steps.push_back(map_step(21, 1, 2));
    steps.push_back(map_step(31, 1, 3));
    steps.push_back(map_step(41, 1, 4));
    cases.push_back(
        {"total order",
         source_of({map_path(1), map_path(2, 1), map_path(3, 1), map_path(4, 1)}, steps, 1),
         {std::nullopt, std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0},
         {0, 1, 2, 3}});
  }
  {
    // A second trunk is left out of the rows: row 0.
    std::vector<quenna::checkpoint::Step> steps = {map_step(1, std::nullopt, 1),
                                                   map_step(2, std::nullopt, 2), map_step(3, 1, 3)};
    cases.push_back({"second trunk",
                     source_of({map_path(1), map_path(2), map_path(3, 1)}, steps, 1),
                     {std::nullopt, 10.0, std::nullopt},
                     {0, 1, 0}});
  }

  for (auto& c : cases) {
    auto out = chains(c.source);
    rows(out, c.fork_x);
    EXPECT_EQ(rows_of(out), c.rows) << c.what;
  }
}

TEST(HistoryMapRows, MissingForkXCountsAsNone) {
  auto steps = trunk_steps(3);
  steps.push_back(map_step(21, 2, 2));
  auto source = source_of({map_path(1), map_path(2, 2)}, steps, 1);
  auto out = chains(source);
  rows(out, {});
  EXPECT_EQ(rows_of(out), (std::vector<unsigned>{0, 1}));
}

}  // namespace
}  // namespace quenna_app::history_map::paths
