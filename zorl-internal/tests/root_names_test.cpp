/*
 * Tests a record of root container names that is capped by total bytes, and the question asked of
 * it: could a history touch one of these names? The tests feed ids to record_root_name, which
 * fills a Known, then wrap that Known, or an Unscanned or Unbounded marker, in a
 * RootHistoryNamesState and pass it to may_touch. Each test builds its own Known, so they can run
 * in any order.
 */
#include "zorl-internal/oplog/change_store/root_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorl-common/id.hpp"

namespace zorl_internal::oplog::change_store::root_names {
namespace {

using zorl_common::ContainerType;

ContainerID root(const std::string& name) {
  return ContainerID::new_root(name, ContainerType::Map);
}

TEST(RootNames, ByteLimitIsInclusive) {
  // Two names totalling exactly the limit are kept; one byte more is refused with no change.
  Known known;
  ASSERT_TRUE(record_root_name(known, root(std::string(200000, 'a'))));
  // A different letter keeps this name distinct from the first; a repeat would add nothing to the
  // total. The subtraction needs a limit of at least 200000, or it would wrap around.
  ASSERT_TRUE(record_root_name(known, root(std::string(ROOT_NAMES_BYTE_LIMIT - 200000, 'b'))));
  EXPECT_EQ(known.total, ROOT_NAMES_BYTE_LIMIT);
  EXPECT_EQ(known.names.size(), 2u);
  // A name already held costs nothing, even at the limit.
  EXPECT_TRUE(record_root_name(known, root(std::string(200000, 'a'))));
  EXPECT_FALSE(record_root_name(known, root("c")));
  EXPECT_EQ(known.total, ROOT_NAMES_BYTE_LIMIT);
  EXPECT_EQ(known.names.size(), 2u);

  Known one_over;
  EXPECT_FALSE(record_root_name(one_over, root(std::string(ROOT_NAMES_BYTE_LIMIT + 1, 'a'))));
  EXPECT_EQ(one_over.total, 0u);
  EXPECT_TRUE(one_over.names.empty());
}

TEST(RootNames, RecordsOnlyPlainRootNames) {
  const std::string handshake = "\xF0\x9F\xA4\x9D:";
  struct Case {
    ContainerID id;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {root("text"), true},
      {ContainerID::new_normal(zorl_common::ID{1, 2}, ContainerType::Text), false},
      // A mergeable child's name: its parent's ops decide.
      {root(handshake + "$m>a"), false},
      {root(handshake + "@1:0>key"), false},
      // Begins like one but is not: an ordinary name.
      {root(handshake + "no-separator"), true},
      {root(handshake), true},
      {root(""), true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Known known;
    // True means the limit still holds, not that a name was added, so skipped ids return it too.
    EXPECT_TRUE(record_root_name(known, cases[i].id));
    EXPECT_EQ(known.names.size(), cases[i].recorded ? 1u : 0u) << "case " << i;
  }
}

TEST(RootNames, AnswersFromScannedStates) {
  Known known;
  record_root_name(known, root("a"));
  const std::vector<InternalString> hit = {"z", "a"};
  const std::vector<InternalString> miss = {"z"};
  EXPECT_TRUE(may_touch(RootHistoryNamesState(known), hit));
  EXPECT_FALSE(may_touch(RootHistoryNamesState(known), miss));
  // Unbounded has no names to compare, so it must answer true even for "z", which the scanned
  // state rules out.
  EXPECT_TRUE(may_touch(RootHistoryNamesState(Unbounded{}), miss));
  EXPECT_DEATH(may_touch(RootHistoryNamesState(Unscanned{}), miss), "scanned");
}

TEST(RootNames, NoNamesAreNeverTouched) {
  Known known;
  record_root_name(known, root("a"));
  for (const RootHistoryNamesState& state :
       {RootHistoryNamesState(Unscanned{}), RootHistoryNamesState(known),
        RootHistoryNamesState(Unbounded{})}) {
    // An empty query is false even for Unscanned, which dies on a non-empty one, so emptiness has
    // to be decided before the state is examined.
    EXPECT_FALSE(may_touch(state, {})) << "state " << state.index();
  }
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::root_names
