/*
 * Tests two steps of snapshot handling: turning a registered container into its key bytes, and
 * turning a list of optional encoded states into diffs. The diff tests build raw state blobs by
 * hand, wrap them and pass them to container_diffs, which decodes them. The arena is declared
 * before the context because the context keeps a pointer to it.
 */
#include "zorl-internal/encoding/snapshot_steps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace zorl_internal::encoding::snapshot_steps {
namespace {

using state::container_wrapper::ContainerWrapper;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using Buf = std::vector<std::uint8_t>;

ContainerWrapper lazy(Buf blob) {
  auto wrapper = ContainerWrapper::try_new_from_bytes(Bytes(std::move(blob)));
  if (!wrapper) ADD_FAILURE() << wrapper.error().message();
  return std::move(*wrapper);
}

// Three header bytes, then the double's bytes in host order. The first byte picks the container
// type: 0x05 yields a Counter here, and 0x09 below an unknown type. A value_bytes under 8 cuts the
// value short; it must not exceed 8, the size of raw.
Buf counter_blob(double value, std::size_t value_bytes = 8) {
  Buf blob = {0x05, 0x01, 0x00};
  Buf raw(8);
  std::memcpy(raw.data(), &value, 8);
  blob.insert(blob.end(), raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(value_bytes));
  return blob;
}

TEST(SnapshotStepsDeathTest, AliveContainersGiveTheirKeyBytes) {
  const zorl_internal::arena::SharedArena arena;
  const ContainerID root = ContainerID::new_root("doc", ContainerType::Text);
  const ContainerID normal = ContainerID::new_normal({7, 3}, ContainerType::Map);
  EXPECT_EQ(alive_container_key(arena, arena.register_container(root)), root.to_bytes());
  EXPECT_EQ(alive_container_key(arena, arena.register_container(normal)), normal.to_bytes());
  // Slot 40 was never registered in this arena, so the lookup must abort instead of returning a
  // key.
  EXPECT_DEATH(
      alive_container_key(arena, ContainerIdx::from_type_and_slot(ContainerType::List, 40)),
      "unwrap");
}

TEST(SnapshotSteps, PresentEntriesGiveDiffsNumberedByPosition) {
  const zorl_internal::arena::SharedArena arena;
  const state::ApplyContext ctx{{}, event::DiffApplyMode::Checkout, &arena};
  std::vector<std::optional<ContainerWrapper>> entries;
  entries.emplace_back(lazy(counter_blob(2.5)));
  // The gap yields no diff but still uses up its position, so the third entry gets slot 2, not 1.
  entries.emplace_back(std::nullopt);
  entries.emplace_back(lazy({0x09, 0x01, 0x00}));
  const auto diffs = container_diffs(entries, {}, 1, ctx);
  ASSERT_TRUE(diffs.has_value()) << diffs.error().message();
  ASSERT_EQ(diffs->size(), 2u);
  EXPECT_EQ((*diffs)[0].idx, ContainerIdx::from_type_and_slot(ContainerType::Counter, 0));
  ASSERT_EQ((*diffs)[0].diff.kind(), event::Diff::Kind::Counter);
  EXPECT_EQ(std::get<double>((*diffs)[0].diff.v), 2.5);
  EXPECT_EQ((*diffs)[1].idx, ContainerIdx::from_type_and_slot(ContainerType::unknown(9), 2));
  EXPECT_EQ((*diffs)[1].diff.kind(), event::Diff::Kind::Unknown);
}

TEST(SnapshotSteps, AStateThatDoesNotDecodeIsAnError) {
  const zorl_internal::arena::SharedArena arena;
  const state::ApplyContext ctx{{}, event::DiffApplyMode::Checkout, &arena};
  std::vector<std::optional<ContainerWrapper>> entries;
  entries.emplace_back(lazy(counter_blob(1.0)));
  // Only 3 of the 8 value bytes are present. Wrapping still succeeds; the error appears when
  // container_diffs decodes the value, and it fails the whole call although the first entry is
  // good.
  entries.emplace_back(lazy(counter_blob(1.0, 3)));
  const auto diffs = container_diffs(entries, {}, 1, ctx);
  ASSERT_FALSE(diffs.has_value());
  EXPECT_NE(diffs.error().message().find("Decode counter value failed"), std::string::npos)
      << diffs.error().message();
}

}  // namespace
}  // namespace zorl_internal::encoding::snapshot_steps
