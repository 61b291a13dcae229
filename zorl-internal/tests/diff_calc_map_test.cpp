#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zorl-internal/diff_calc/map.hpp"
#include "zorl-internal/tests/diff_calc_kinds_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using kinds_testing::KindsHistory;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::InternalString;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

// The diff's keys as "key=value@lamport/peer", "key=deleted@…" or "key=absent", sorted.
std::vector<std::string> describe_map_diff(const event::InternalDiff& diff) {
  std::vector<std::string> out;
  for (const auto& [key, entry] : std::get<MapDelta>(diff.v).updated) {
    if (!entry) {
      out.push_back(fmt::format("{}=absent", key.as_str()));
    } else if (!entry->value) {
      out.push_back(fmt::format("{}=deleted@{}/{}", key.as_str(), entry->lamp, entry->peer));
    } else {
      out.push_back(
          fmt::format("{}={:?}@{}/{}", key.as_str(), *entry->value, entry->lamp, entry->peer));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MapDiffCalculatorTest : public ::testing::Test {
 protected:
  MapDiffCalculatorTest() {
    h.commit(1, {}, map,
             {KindsHistory::map_set("a", ZorlValue(1)), KindsHistory::map_set("b", ZorlValue(1)),
              KindsHistory::map_set("c", ZorlValue("x"))});
    // Concurrent: the same value for "a" by another op, and a child map.
    h.commit(2, {}, map,
             {KindsHistory::map_set("a", ZorlValue(1)),
              KindsHistory::map_set("child", ZorlValue(child))});
    h.commit(1, Frontiers(ID{1, 2}), map, {KindsHistory::map_set("b", std::nullopt)});
  }

  KindsHistory h;
  ContainerIdx map = h.root("m", ContainerType::Map);
  ContainerID child = ContainerID::new_normal(ID{2, 1}, ContainerType::Map);
};

TEST_F(MapDiffCalculatorTest, CheckoutComparesTheLatestWritesAtBothVersions) {
  MapDiffCalculator calc;
  // Equal values written by different ops are no change; the child is announced.
  auto r = kinds_testing::run_calc(calc, h, map, h.at({{1, 3}}), h.at({{1, 3}, {2, 2}}));
  EXPECT_EQ(describe_map_diff(r.diff),
            (std::vector<std::string>{"child=Container(Normal(Map 1@2))@1/2"}));
  EXPECT_EQ(r.announced, (std::vector<ContainerID>{child}));
  EXPECT_EQ(r.mode, DiffCalcMode::Checkout);

  // A deletion after the source is a write without value.
  r = kinds_testing::run_calc(calc, h, map, h.at({{1, 3}}), h.at({{1, 4}}));
  EXPECT_EQ(describe_map_diff(r.diff), (std::vector<std::string>{"b=deleted@3/1"}));

  // Keys written only at the source have no write at the target.
  r = kinds_testing::run_calc(calc, h, map, h.at({{1, 4}}), h.at({{2, 2}}));
  EXPECT_EQ(
      describe_map_diff(r.diff),
      (std::vector<std::string>{"b=absent", "c=absent", "child=Container(Normal(Map 1@2))@1/2"}));
  EXPECT_TRUE(std::get<MapDelta>(
                  kinds_testing::run_calc(calc, h, map, h.at({{2, 2}}), h.at({{2, 2}})).diff.v)
                  .updated.empty());
}

TEST_F(MapDiffCalculatorTest, LinearKeepsTheGreatestFedWritePerKey) {
  h.commit(1, Frontiers(ID{1, 3}), map,
           {KindsHistory::map_set("k", ZorlValue(1)), KindsHistory::map_set("k", ZorlValue(2))});
  MapDiffCalculator calc;
  auto r = kinds_testing::run_calc(calc, h, map, h.at({{1, 4}}), h.at({{1, 6}}),
                                   /*reusable=*/false);
  EXPECT_EQ(r.mode, DiffCalcMode::Linear);
  EXPECT_EQ(describe_map_diff(r.diff), (std::vector<std::string>{"k=I64(2)@5/1"}));

  // Fed by hand: a smaller (lamport, peer) is dropped, an equal one replaces.
  const VersionVector none;
  const Frontiers no_heads;
  const DiffContext ctx{none, none, no_heads, no_heads, none};
  OnNewContainer ignore = [](const ContainerID&) {};
  calc.start_tracking(h.oplog, none, DiffCalcMode::Linear);
  auto feed = [&](zorl_common::Lamport lamport, zorl_common::PeerID peer, int value) {
    const op::Op op{0, map, KindsHistory::map_set("k", ZorlValue(value))};
    calc.apply_change(h.oplog, op::RichOp(op, peer, lamport, 0, 0, 1), nullptr);
  };
  feed(5, 2, 1);
  feed(5, 1, 2);
  feed(4, 9, 3);
  feed(5, 2, 4);
  auto [diff, mode] = calc.calculate_diff(map, h.oplog, ctx, ignore);
  EXPECT_EQ(mode, DiffCalcMode::Linear);
  EXPECT_EQ(describe_map_diff(diff), (std::vector<std::string>{"k=I64(4)@5/2"}));
  // The diff hands the writes over and the kept mode returns to Checkout, which ignores ops.
  feed(9, 9, 9);
  calc.finish_this_round();
  calc.start_tracking(h.oplog, none, DiffCalcMode::ImportGreaterUpdates);
  feed(1, 1, 5);
  std::tie(diff, mode) = calc.calculate_diff(map, h.oplog, ctx, ignore);
  EXPECT_EQ(mode, DiffCalcMode::ImportGreaterUpdates);
  EXPECT_EQ(describe_map_diff(diff), (std::vector<std::string>{"k=I64(5)@1/1"}));
}

}  // namespace
}  // namespace zorl_internal::diff_calc
