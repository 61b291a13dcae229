/*
 * Tests how container states are created from an index, how they take diffs and local operations,
 * and how they encode themselves, along with the register that numbers distinct values.
 * create_state_ picks the kind of state from the type bits of the index, and the State wrapper
 * then forwards calls to that kind. Counter and unknown states serve for most checks because their
 * behaviour is small enough to verify by hand. Input that does not belong to a kind ends the
 * process and is not reported as an error.
 */
#include "zorl-internal/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "zorl-internal/encoding/value_register.hpp"

namespace zorl_internal::state {
namespace {

// The peer sits in a shared atomic cell, so a state can hold the cell itself; the tree state's
// peer() is checked against its content below.
SharedPeer peer_cell(zorl_common::PeerID peer) {
  return std::make_shared<std::atomic<zorl_common::PeerID>>(peer);
}

ContainerIdx idx_of(ContainerType type, std::uint32_t slot = 3) {
  return ContainerIdx::from_type_and_slot(type, slot);
}

// The logged form of an op; the states here read only the raw op.
op::Op logged() {
  return op::Op{0,
                ContainerIdx(),
                {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{0.0}}}};
}

TEST(CreateState, BuildsTheEmptyStateOfEachKind) {
  const configure::Configure config;
  const auto peer = peer_cell(42);
  const struct {
    ContainerType type;
    State::Kind kind;
  } cases[] = {
      {ContainerType::Map, State::Kind::Map},
      {ContainerType::List, State::Kind::List},
      {ContainerType::Text, State::Kind::Richtext},
      {ContainerType::Tree, State::Kind::Tree},
      {ContainerType::MovableList, State::Kind::MovableList},
      {ContainerType::Counter, State::Kind::Counter},
  };
  for (const auto& c : cases) {
    const State state = create_state_(idx_of(c.type), config, peer);
    EXPECT_EQ(state.kind(), c.kind) << fmt::format("{}", c.type);
    EXPECT_EQ(state.idx(), idx_of(c.type));
    // This compares with whatever the type declares as its default, so the counter's concrete 0.0
    // is pinned separately after the loop.
    EXPECT_EQ(state.get_value(), c.type.default_value()) << fmt::format("{}", c.type);
  }
  EXPECT_EQ(create_state_(idx_of(ContainerType::Tree), config, peer).get_if<TreeState>()->peer(),
            42u);
  EXPECT_EQ(create_state_(idx_of(ContainerType::Counter), config, peer).get_value(),
            ZorlValue(0.0));
}

TEST(CreateState, UnknownCodesAndBit31GiveUnknownState) {
  const configure::Configure config;
  const auto peer = peer_cell(1);
  for (std::uint32_t code = 6; code <= 15; ++code) {
    // The type code occupies bits 27 to 30 and the slot lies below it: code 6 with slot 5 gives
    // 0x30000005. Codes up to 15 leave bit 31 clear.
    const auto idx = ContainerIdx::from_u32((code << 27) | 5);
    EXPECT_EQ(create_state_(idx, config, peer).kind(), State::Kind::Unknown) << code;
  }
  for (std::uint32_t code = 0; code <= 15; ++code) {
    // Bit 31 overrides the type code, so even codes 0 to 5, which the loop above leaves out, must
    // give an unknown state.
    const auto idx = ContainerIdx::from_u32(0x80000000u | (code << 27) | 5);
    const State state = create_state_(idx, config, peer);
    EXPECT_EQ(state.kind(), State::Kind::Unknown) << code;
    EXPECT_TRUE(state.get_value().is_null());
  }
}

// A new counter holds 0.0 and still counts as non-empty, so emptiness can't be inferred from a
// default value.
TEST(StateEmptiness, CounterAndUnknownAreNeverEmptyNewStatesOfOtherKindsAre) {
  const configure::Configure config;
  const auto peer = peer_cell(1);
  EXPECT_FALSE(create_state_(idx_of(ContainerType::Counter), config, peer).is_state_empty());
  EXPECT_FALSE(
      create_state_(ContainerIdx::from_u32(0x80000000u | 7), config, peer).is_state_empty());
  for (auto type : {ContainerType::Map, ContainerType::List, ContainerType::Text,
                    ContainerType::Tree, ContainerType::MovableList}) {
    EXPECT_TRUE(create_state_(idx_of(type), config, peer).is_state_empty())
        << fmt::format("{}", type);
  }
}

TEST(CounterState, AddsIncrementsAndReportsTheIncrementNotTheTotal) {
  const auto idx = idx_of(ContainerType::Counter);
  State state = CounterState(idx, 1.0);
  ASSERT_TRUE(state.apply_diff(event::InternalDiff{2.5}, ApplyContext{}).has_value());
  EXPECT_EQ(state.get_value(), ZorlValue(3.5));

  // The total goes from 3.5 to 6.0, but the returned diff carries just the 2.5 that was added.
  // to_diff, by contrast, describes the whole state and gives 6.0.
  const event::Diff converted = state.apply_diff_and_convert(event::InternalDiff{2.5}, {});
  ASSERT_NE(converted.as_counter(), nullptr);
  EXPECT_EQ(*converted.as_counter(), 2.5);
  EXPECT_EQ(state.get_value(), ZorlValue(6.0));
  EXPECT_EQ(*state.to_diff({}).as_counter(), 6.0);

  // Local operations take a separate path from diffs but add to the same total: 6.0 plus -1.0
  // leaves 5.0.
  op::RawOp raw{{7, 0}, 0, idx, {op::content::CounterIncrement{-1.0}}};
  auto result = state.apply_local_op(raw, logged());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->deleted_containers.empty());
  EXPECT_EQ(state.get_value(), ZorlValue(5.0));
}

// EXPECT_DEATH runs its statement in a child process, so the states here stay unchanged in the
// parent and can be reused for the next check.
TEST(StateDeathTest, DiffsAndOpsThatCannotReachAKindStop) {
  const auto unreachable = "internal error: entered unreachable code";
  State unknown = UnknownState(ContainerIdx::from_u32(0x80000000u | 1));
  EXPECT_DEATH(unknown.apply_diff(event::InternalDiff{1.0}, {}), unreachable);
  EXPECT_DEATH(unknown.apply_diff_and_convert(event::InternalDiff{1.0}, {}), unreachable);
  op::RawOp raw{{1, 0}, 0, unknown.idx(), {op::content::CounterIncrement{1.0}}};
  EXPECT_DEATH(unknown.apply_local_op(raw, logged()), unreachable);

  // A counter accepts only counter input: a map delta and a map set must each stop it, even though
  // other kinds of state take them.
  State counter = CounterState(idx_of(ContainerType::Counter));
  EXPECT_DEATH(counter.apply_diff(event::InternalDiff{event::MapDelta{}}, {}), unreachable);
  op::RawOp map_set{{1, 0}, 0, counter.idx(), {op::content::MapSet{"k", ZorlValue(1)}}};
  EXPECT_DEATH(counter.apply_local_op(map_set, logged()), unreachable);
}

TEST(StateEncoding, CounterWritesEightLittleEndianBytesUnknownNothing) {
  zorl_common::compact::Buffer out;
  State(CounterState(idx_of(ContainerType::Counter), 1.0)).encode_snapshot(out);
  // As a double, 1.0 has the bit pattern 0x3FF0000000000000, so in little-endian order the six
  // zero bytes come first and F0 3F last.
  EXPECT_EQ(out, (zorl_common::compact::Buffer{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // The buffer is reused, and the counter's eight bytes would otherwise make the emptiness check
  // below fail.
  out.clear();
  State(UnknownState(ContainerIdx::from_u32(0x80000000u))).encode_snapshot(out);
  EXPECT_TRUE(out.empty());
}

// Registering 9, 4, 9, 7 gives indexes 0, 1, 0, 2: a repeated value returns its first index and
// uses up no new one. index_of only looks up, so asking for the absent 5 adds nothing to values().
TEST(ValueRegister, IndexesFollowFirstRegistration) {
  encoding::value_register::ValueRegister<std::uint64_t> peers;
  EXPECT_EQ(peers.register_value(9), 0u);
  EXPECT_EQ(peers.register_value(4), 1u);
  EXPECT_EQ(peers.register_value(9), 0u);
  EXPECT_EQ(peers.register_value(7), 2u);
  EXPECT_EQ(peers.index_of(4), 1u);
  EXPECT_EQ(peers.index_of(5), std::nullopt);
  EXPECT_EQ(peers.values(), (std::vector<std::uint64_t>{9, 4, 7}));

  encoding::value_register::ValueRegister<zorl_common::InternalString> keys;
  EXPECT_EQ(keys.register_value("a much longer interned key"), 0u);
  EXPECT_EQ(keys.register_value("b"), 1u);
  // A separately built string with the same text must find the first entry, so keys match by
  // content.
  EXPECT_EQ(keys.register_value(std::string("a much longer interned key")), 0u);
  // unwrap_vec is called on an rvalue, so keys should not be used after this.
  EXPECT_EQ(std::move(keys).unwrap_vec().size(), 2u);
}

}  // namespace
}  // namespace zorl_internal::state
