/*
 * Runs the list diff calculator over small hand-built histories and checks the deltas it returns.
 * Most tests commit ops, pick two versions of the history and let `drive` calculate the diff
 * between them. That delta, applied to a plain vector holding the source's values, must give the
 * target's values. The remaining tests pass tracker items or unknown runs straight to the
 * calculator's static helpers, including input that must abort the process. `now` has to be called
 * between commits, since it captures the history as it stands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/tests/diff_calc_history.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using container::richtext::fugue_span::RichtextChunk;
using op::SliceRange;
using op::SliceWithId;
using testing::drive;
using testing::History;
using testing::Version;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::ZorlValue;

// The list's values after applying `delta` to `values`.
std::vector<ZorlValue> apply_list(std::vector<ZorlValue> values, const event::ListRawDelta& delta,
                                  const arena::SharedArena& arena) {
  std::vector<ZorlValue> out;
  // Cursor into the old values: a retain copies and advances it, a delete only advances it, an
  // insert leaves it alone. What lies behind the last item is kept, so a delta needs no closing
  // retain.
  std::size_t at = 0;
  for (const auto& item : delta.vec) {
    if (item.is_retain()) {
      // `at()` throws if a retain runs past the old values, so an overlong delta fails the test
      // instead of reading out of range.
      for (std::size_t i = 0; i < item.as_retain().retain; ++i) out.push_back(values.at(at++));
    } else if (item.is_delete()) {
      at += item.as_delete().delete_len;
    } else if (const auto* range = std::get_if<SliceRange>(&item.as_insert().insert.values)) {
      for (const ZorlValue& v : arena.get_values(*range)) out.push_back(v);
    } else {
      // An insert that is not an arena range carries a single value itself.
      out.push_back(std::get<ZorlValue>(item.as_insert().insert.values));
    }
  }
  while (at < values.size()) out.push_back(values[at++]);
  return out;
}

// The reference points into `diff`, so a temporary result may only be used within the same full
// expression. `std::get` throws if the diff is of another kind.
const event::ListRawDelta& list_delta(const event::InternalDiff& diff) {
  return std::get<event::ListRawDelta>(diff.v);
}

class ListDiffCalcTest : public ::testing::Test {
 protected:
  History h;
  // Must stay below `h`, whose `root` call initializes it.
  ContainerIdx list = h.root("list", ContainerType::List);
};

TEST_F(ListDiffCalcTest, ForwardCheckoutReusesTheTrackerAndBackwardRebuildsIt) {
  const Version empty = h.now();
  h.commit_on_top(1, list, {h.values(0, {1, 2, 3})});
  const Version v1 = h.now();
  // From {1, 2, 3}, inserting 4 at index 1 gives {1, 4, 2, 3}, and deleting index 0 then leaves
  // {4, 2, 3}. The first commit used counters and lamports 0 to 2, so the insertion gets 3 for
  // both.
  const ID second = h.commit_on_top(1, list, {h.values(1, {4}), History::del(0, 1, ID{1, 0})});
  const Version v2 = h.now();

  ListDiffCalculator calc;
  auto [d1, mode] = drive(calc, h, list, empty, v1);
  EXPECT_EQ(mode, DiffCalcMode::Checkout);
  const std::vector<ZorlValue> at_v1 = apply_list({}, list_delta(d1), h.arena);
  EXPECT_EQ(at_v1, (std::vector<ZorlValue>{1, 2, 3}));

  // The replay base moves forward: the tracker started at the empty version is kept.
  auto [d2, mode2] = drive(calc, h, list, v1, v2);
  EXPECT_EQ(calc.start_version(), empty.vv);
  const std::vector<ZorlValue> at_v2 = apply_list(at_v1, list_delta(d2), h.arena);
  EXPECT_EQ(at_v2, (std::vector<ZorlValue>{4, 2, 3}));
  // The inserted run carries its op's ID; the deletion comes after the insertion.
  const auto& items = list_delta(d2).vec;
  // Just the insertion and the deletion: the untouched 2 and 3 get no trailing retain.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].as_insert().insert.id, (IdFull{1, 3, second.counter}));
  EXPECT_TRUE(items[1].is_delete());

  // Back to v1: the source holds ops the target lacks, so the tracker is rebuilt and the newer
  // element goes while the deleted one comes back.
  auto [back, mode3] = drive(calc, h, list, v2, v1);
  EXPECT_EQ(apply_list(at_v2, list_delta(back), h.arena), at_v1);
  // A fresh calculator answers the same.
  ListDiffCalculator fresh;
  EXPECT_EQ(list_delta(drive(fresh, h, list, v2, v1).first).vec, list_delta(back).vec);
}

TEST_F(ListDiffCalcTest, ConcurrentInsertionsMergeWhicheverSideTheDiffStartsFrom) {
  const ID base = h.commit_on_top(1, list, {h.values(0, {"a", "b"})});
  const Version v0 = h.now();
  h.commit(2, Frontiers(ID{1, 1}), list, {h.values(1, {"x"})});
  // Version vectors hold op counts per peer: both ops of peer 1 and the one of peer 2. Both later
  // commits depend on ID{1, 1}, the end of the base, which makes them concurrent.
  const Version left = h.at(VersionVector{{1, 2}, {2, 1}});
  h.commit(3, Frontiers(ID{1, 1}), list, {h.values(1, {"y"}), History::del(0, 1, base)});
  const Version right = h.at(VersionVector{{1, 2}, {3, 2}});
  const Version both = h.now();

  ListDiffCalculator once;
  const auto merged =
      apply_list({"a", "b"}, list_delta(drive(once, h, list, v0, both).first), h.arena);
  // "a" is deleted, leaving "x", "y" and "b". Which of the two concurrent insertions comes first
  // is left open; only "b" has a fixed place.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.back(), ZorlValue("b"));

  // From either concurrent side to the merge, and across from one side to the other.
  for (const auto& [from, from_values] : {std::pair{left, std::vector<ZorlValue>{"a", "x", "b"}},
                                          std::pair{right, std::vector<ZorlValue>{"y", "b"}}}) {
    // A new calculator for each side, so no tracker from the previous pass can affect the result.
    ListDiffCalculator calc;
    EXPECT_EQ(apply_list(from_values, list_delta(drive(calc, h, list, from, both).first), h.arena),
              merged);
  }
  // Neither version contains the other: the diff must take back "x" and also bring in "y" and the
  // deletion of "a".
  ListDiffCalculator across;
  EXPECT_EQ(
      apply_list({"a", "x", "b"}, list_delta(drive(across, h, list, left, right).first), h.arena),
      (std::vector<ZorlValue>{"y", "b"}));
}

TEST_F(ListDiffCalcTest, InsertedContainerValuesAreAnnounced) {
  const ContainerID child = ContainerID::new_normal(ID{1, 0}, ContainerType::Map);
  const Version empty = h.now();
  h.commit_on_top(1, list, {h.values(0, {ZorlValue(child), 5, ZorlValue(child)})});
  std::vector<ContainerID> announced;
  ListDiffCalculator calc;
  drive(calc, h, list, empty, h.now(), [&](const ContainerID& id) { announced.push_back(id); });
  // The child is announced once per occurrence, without deduplication, and the plain 5 is not
  // announced.
  EXPECT_EQ(announced, (std::vector<ContainerID>{child, child}));
}

TEST_F(ListDiffCalcTest, UnknownContentIsReadFromTheChangeLog) {
  const ContainerIdx movable = h.root("movable", ContainerType::MovableList);
  const ID inserted = h.commit_on_top(7, movable, {h.values(0, {"p", "q", "r"})});
  const ID moved = h.commit_on_top(7, movable, {History::move(0, IdLp{0, 7}, 3)});

  event::ListRawDelta delta;
  std::vector<ContainerID> announced;
  // Counters 1 to 3 of peer 7 are requested: "q" and "r" from the middle of the insertion, then
  // the move at counter 3.
  const OnNewContainer announce = [&](const ContainerID& id) { announced.push_back(id); };
  // Part of an insertion, then a move: the move becomes a null value naming its element.
  ListDiffCalculator::handle_unknown(movable, 7, inserted.counter + 1, h.oplog, 3, announce, delta);
  ASSERT_EQ(delta.vec.size(), 2u);
  const SliceWithId& run = delta.vec[0].as_insert().insert;
  // Peer, lamport, counter: the run starts one element into the insertion, so lamport and counter
  // both shift from 0 to 1.
  EXPECT_EQ(run.id, (IdFull{7, 1, 1}));
  EXPECT_EQ(h.arena.get_values(std::get<SliceRange>(run.values)),
            (std::vector<ZorlValue>{"q", "r"}));
  EXPECT_EQ(delta.vec[1].as_insert().insert,
            (SliceWithId{ZorlValue(), zorl_common::CompactIdLp(IdLp{0, 7}),
                         IdFull{7, 3, moved.counter}}));
  EXPECT_TRUE(announced.empty());
}

TEST_F(ListDiffCalcTest, TrackerItemsBecomeDeltaItems) {
  h.commit_on_top(4, list, {h.values(0, {1, 2})});
  using Item = TrackerDiffItem;
  // The first two items have length zero. The last insert has neither content nor a lamport, so
  // both must come from the log, where ID{4, 1} is the value 2.
  const std::vector<Item> items = {
      Item::retain(0),
      Item::remove(0),
      Item::retain(2),
      Item::remove(1),
      Item::insert(RichtextChunk::new_text(0, 1), ID{4, 0}, 0),
      Item::insert(RichtextChunk::new_unknown(1), ID{4, 1}, std::nullopt)};
  event::ListRawDelta delta;
  ListDiffCalculator::push_tracker_diff(
      list, h.oplog, items, [](const ContainerID&) {}, delta);
  // Zero-length items vanish; inserts go before the trailing deletion.
  ASSERT_EQ(delta.vec.size(), 3u);
  EXPECT_EQ(delta.vec[0].as_retain().retain, 2u);
  EXPECT_EQ(delta.vec[1].as_insert().insert.id, (IdFull{4, 0, 0}));
  EXPECT_EQ(delta.vec[1].as_insert().insert.rle_len(), 2u);  // the known run and the unknown one
  EXPECT_EQ(delta.vec[2].as_delete().delete_len, 1u);
}

TEST_F(ListDiffCalcTest, BrokenInvariantsStop) {
  event::ListRawDelta delta;
  const OnNewContainer ignore = [](const ContainerID&) {};
  // Style anchors belong to rich text, so one reaching a list is a broken invariant. The death
  // test runs the call in a child process and matches the message against its stderr.
  EXPECT_DEATH(
      ListDiffCalculator::push_tracker_diff(
          list, h.oplog,
          {TrackerDiffItem::insert(RichtextChunk::new_style_anchor(
                                       0, container::richtext::fugue_span::AnchorType::Start),
                                   ID{1, 0}, 0)},
          ignore, delta),
      "entered unreachable code");
  // `kUnknownPeer` is a placeholder rather than a peer with logged ops, so there is no content to
  // look up and the call must stop.
  EXPECT_DEATH(ListDiffCalculator::handle_unknown(list, container::richtext::tracker::kUnknownPeer,
                                                  0, h.oplog, 1, ignore, delta),
               "unknown base");
}

}  // namespace
}  // namespace zorl_internal::diff_calc
