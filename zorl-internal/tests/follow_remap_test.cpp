/*
 * Checks that follow_remap walks a table of container IDs link by link until an ID has no entry or
 * an optional predicate accepts it, and that a looping table still yields a result.
 */
#include "zorl-internal/handler/follow_remap.hpp"

#include <gtest/gtest.h>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"

namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::handler::follow_remap;
using Remap = zorl_common::FxHashMap<ContainerID, ContainerID>;

ContainerID map_id(int counter) {
  return ContainerID(ContainerID::Normal{1, counter, ContainerType::Map});
}

TEST(FollowRemap, FollowsChainToItsEnd) {
  Remap remap{{map_id(1), map_id(2)}, {map_id(2), map_id(3)}, {map_id(7), map_id(8)}};
  EXPECT_EQ(follow_remap(remap, map_id(1)), map_id(3));
  EXPECT_EQ(follow_remap(remap, map_id(3)), map_id(3));
  EXPECT_EQ(follow_remap(remap, map_id(5)), map_id(5));
  EXPECT_EQ(follow_remap(Remap{}, map_id(1)), map_id(1));
}

TEST(FollowRemap, StopsAtFirstAcceptedId) {
  Remap remap{{map_id(1), map_id(2)}, {map_id(2), map_id(3)}};
  // The walk starts at 1 and stops at 2 although the table goes on to 3, so the predicate wins
  // over a remaining link.
  EXPECT_EQ(follow_remap(remap, map_id(1), [](const ContainerID& id) { return id == map_id(2); }),
            map_id(2));
}

TEST(FollowRemap, LoopingTableEnds) {
  // A table that loops must not hang the walk.
  Remap remap{{map_id(1), map_id(2)}, {map_id(2), map_id(1)}};
  const ContainerID end = follow_remap(remap, map_id(1));
  // Either member of the loop passes, so the test does not fix how many steps the walk takes
  // before giving up.
  EXPECT_TRUE(end == map_id(1) || end == map_id(2));
  Remap self{{map_id(4), map_id(4)}};
  EXPECT_EQ(follow_remap(self, map_id(4)), map_id(4));
}

}  // namespace
