#include "zorl-internal/container/richtext/tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/tracker_support.hpp"

namespace zorl_internal::container::richtext::tracker {
namespace {

using fugue_span::CompactId;

using tests::visible;

// Every element's (ID, status, diff status), one entry per element, in document order.
struct AtomState {
  ID id;
  Status status;
  std::optional<Status> diff_status;
  friend bool operator==(const AtomState&, const AtomState&) = default;
};
std::vector<AtomState> states(const Tracker& t) {
  std::vector<AtomState> out;
  t.rope().for_each([&](LeafIndex, const FugueSpan& e) {
    if (e.id.peer == kUnknownPeer) return;
    for (std::uint32_t k = 0; k < e.rle_len(); ++k) {
      out.push_back({e.id.id().inc(k), e.status, e.diff_status});
    }
  });
  return out;
}

const FugueSpan& element_of(const Tracker& t, ID id) {
  auto leaf = t.id_to_cursor().get_insert(id);
  if (!leaf) ADD_FAILURE() << "no element for " << id.peer << ":" << id.counter;
  return t.rope().elem(*leaf);
}

RichtextChunk text(std::uint32_t start, std::uint32_t len) {
  return RichtextChunk::new_text(start, start + len);
}

TEST(TrackerOrder, SameOriginsPutTheSmallerPeerFirstInEitherOrder) {
  const PeerID big = 0x8000000000000001ull;  // negative if compared as signed
  for (bool small_first : {true, false}) {
    Tracker t = Tracker::new_with_unknown();
    auto apply_small = [&] {
      t._checkout({}, false);
      t.insert(IdFull{7, 0, 0}, 0, text(0, 1));
    };
    auto apply_big = [&] {
      t._checkout({}, false);
      t.insert(IdFull{big, 0, 0}, 0, text(1, 1));
    };
    if (small_first) {
      apply_small();
      apply_big();
    } else {
      apply_big();
      apply_small();
    }
    t._checkout({{7, 1}, {big, 1}}, false);
    EXPECT_EQ(visible(t), (std::vector<ID>{{7, 0}, {big, 0}})) << small_first;
    // An insertion at 0 has no left origin.
    EXPECT_EQ(element_of(t, ID{7, 0}).origin_left, std::nullopt);
  }
}

TEST(TrackerOrder, AConcurrentRunStaysTogether) {
  // Peer 2 types "ab" at the start as two ops while peer 1 and peer 3 each insert one element
  // there; a single element goes before or after the run, never inside it.
  for (int order = 0; order < 3; ++order) {
    Tracker t = Tracker::new_with_unknown();
    auto run = [&] {
      t._checkout({}, false);
      t.insert(IdFull{2, 0, 0}, 0, text(0, 1));
      t.insert(IdFull{2, 1, 1}, 1, text(1, 1));
    };
    auto one = [&] {
      t._checkout({}, false);
      t.insert(IdFull{1, 0, 0}, 0, text(5, 1));
    };
    auto three = [&] {
      t._checkout({}, false);
      t.insert(IdFull{3, 0, 0}, 0, text(6, 1));
    };
    if (order == 0) run(), one(), three();
    if (order == 1) one(), three(), run();
    if (order == 2) three(), run(), one();
    t._checkout({{1, 1}, {2, 2}, {3, 1}}, false);
    EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {2, 0}, {2, 1}, {3, 0}})) << order;
  }
}

TEST(TrackerOrder, ADeletedElementThatIsNotInTheFutureIsTheRightOrigin) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 3));         // a b c
  t.delete_range(ID{1, 3}, ID{1, 1}, 1, 1, false);  // b deleted
  t.insert(IdFull{1, 4, 4}, 1, text(3, 1));         // x after a
  const FugueSpan& x = element_of(t, ID{1, 4});
  EXPECT_EQ(x.origin_left, CompactId::try_from(ID{1, 0}));
  EXPECT_EQ(x.origin_right, CompactId::try_from(ID{1, 1}));
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 4}, {1, 2}}));
}

TEST(TrackerOrder, ALeftOriginNeitherOursNorVisitedEndsTheScan) {
  // z, then a (peer 1) and O (peer 3) concurrently after z: z a O. Peer 2 saw z and a only
  // and inserts N after a. O hangs from z, not from a or anything visited: N stops before it.
  const IdFull z{1, 0, 0}, a{1, 1, 1}, o{3, 1, 0}, n{2, 2, 0};
  const VersionVector after_z{{1, 1}}, after_a{{1, 2}};
  for (bool o_first : {true, false}) {
    Tracker t = Tracker::new_with_unknown();
    t.insert(z, 0, text(0, 1));
    t.insert(a, 1, text(1, 1));
    auto apply_o = [&] {
      t._checkout(after_z, false);
      t.insert(o, 1, text(2, 1));
    };
    auto apply_n = [&] {
      t._checkout(after_a, false);
      t.insert(n, 2, text(3, 1));
    };
    if (o_first) {
      apply_o();
      apply_n();
    } else {
      apply_n();
      apply_o();
    }
    t._checkout({{1, 2}, {2, 1}, {3, 1}}, false);
    EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {2, 0}, {3, 0}})) << o_first;
  }
}

TEST(Tracker, AnOpAlreadyAppliedOnlyMovesTheCurrentVersion) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 4));
  t.delete_range(ID{1, 4}, ID{1, 1}, 1, 2, false);
  const std::size_t leaves = t.rope().tree().leaf_count();
  t._checkout({}, false);
  EXPECT_TRUE(visible(t).empty());
  t.insert(IdFull{1, 0, 0}, 0, text(0, 4));
  EXPECT_EQ(t.current_vv(), (VersionVector{{1, 4}}));
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  t.delete_range(ID{1, 4}, ID{1, 1}, 1, 2, false);
  EXPECT_EQ(t.current_vv(), (VersionVector{{1, 6}}));
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 3}}));
  EXPECT_EQ(t.rope().tree().leaf_count(), leaves);
  EXPECT_EQ(t.applied_vv(), (VersionVector{{1, 6}}));
}

TEST(Tracker, AnOpWhoseFirstIdsAreAppliedInsertsOnlyTheRest) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 10, 0}, 0, text(0, 3));
  t.insert(IdFull{1, 10, 0}, 0, text(20, 5));  // ids 0..2 known: 23..25 goes in at 3
  const FugueSpan& rest = element_of(t, ID{1, 3});
  EXPECT_EQ(rest.id, (IdFull{1, 13, 3}));
  EXPECT_EQ(rest.content, text(23, 2));
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(t.applied_vv(), (VersionVector{{1, 5}}));

  // The same for a deletion: its first 2 IDs are known, the last deletes the next element.
  t.delete_range(ID{1, 5}, ID{1, 0}, 0, 2, false);
  t.delete_range(ID{1, 5}, ID{1, 0}, 0, 3, false);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 3}, {1, 4}}));
  // A reversed one skips its rightmost elements.
  t.delete_range(ID{1, 8}, ID{1, 4}, 1, 1, true);  // its first ID deletes the rightmost, 4@1
  t.delete_range(ID{1, 8}, ID{1, 3}, 0, 2, true);
  EXPECT_TRUE(visible(t).empty());
  EXPECT_EQ(t.applied_vv(), (VersionVector{{1, 10}}));
}

TEST(TrackerDiff, EqualVersionsGiveNothing) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 3));
  t.delete_range(ID{1, 3}, ID{1, 0}, 0, 1, false);
  VersionVector v{{1, 4}};
  EXPECT_TRUE(t.diff(v, v).empty());
  EXPECT_TRUE(t.diff({}, {}).empty());
}

TEST(TrackerDiff, RetainsInsertsAndDeletesInOlderPositions) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 5, 0}, 0, text(40, 5));
  EXPECT_EQ(t.diff({}, {{1, 5}}),
            (std::vector<TrackerDiffItem>{TrackerDiffItem::insert(text(40, 5), ID{1, 0}, 5)}));

  // On the base content: one element after the first 10, then the base elements at 20 and 21
  // of the older version deleted (positions 21 and 22 once the insertion is in).
  Tracker base = Tracker::new_with_unknown();
  base.insert(IdFull{1, 0, 0}, 10, text(0, 1));
  base.delete_range(ID{1, 1}, ID{7, 20}, 21, 2, false);
  EXPECT_EQ(base.diff({}, {{1, 3}}),
            (std::vector<TrackerDiffItem>{
                TrackerDiffItem::retain(10), TrackerDiffItem::insert(text(0, 1), ID{1, 0}, 0),
                TrackerDiffItem::retain(10), TrackerDiffItem::remove(2)}));
  // The deleted base part now answers to the deletion's target.
  auto deleted = base.id_to_cursor().iter(IdSpan(1, 1, 3));
  ASSERT_EQ(deleted.size(), 1u);
  auto target = std::get<id_to_cursor::DeleteItem>(deleted[0]).target;
  const FugueSpan& part = element_of(base, target.norm_id_start());
  EXPECT_EQ(part.real_id, CompactId::try_from(ID{7, 20}));
  // And back: the base elements return as insertions without a lamport.
  EXPECT_EQ(
      base.diff({{1, 3}}, {}),
      (std::vector<TrackerDiffItem>{
          TrackerDiffItem::retain(10), TrackerDiffItem::remove(1), TrackerDiffItem::retain(10),
          TrackerDiffItem::insert(RichtextChunk::new_unknown(2), ID{7, 20}, std::nullopt)}));
}

TEST(TrackerCheckout, BackAndForthRestoresEveryStatus) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 6));
  t.delete_range(ID{1, 6}, ID{1, 2}, 2, 2, false);
  VersionVector middle = t.current_vv();
  t.insert(IdFull{2, 8, 0}, 3, text(10, 2));
  t.delete_range(ID{1, 8}, ID{1, 0}, 0, 1, true);
  t.delete_range(ID{2, 2}, ID{2, 0}, 2, 2, false);
  VersionVector last = t.current_vv();
  auto at_last = states(t);
  auto seen_last = visible(t);

  t._checkout(middle, false);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 4}, {1, 5}}));
  for (const AtomState& s : states(t)) {
    if (s.id.peer == 2) {
      EXPECT_TRUE(s.status.future);
    }
  }
  t._checkout({}, false);
  EXPECT_TRUE(visible(t).empty());
  t._checkout(last, false);
  EXPECT_EQ(states(t), at_last);
  EXPECT_EQ(visible(t), seen_last);
  EXPECT_EQ(t.current_vv(), last);
}

TEST(TrackerCheckout, ConcurrentDeletionsCountTwiceAndRetreatOneAtATime) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 3));
  VersionVector base{{1, 3}};
  t.delete_range(ID{2, 0}, ID{1, 1}, 1, 1, false);
  t._checkout(base, false);
  t.delete_range(ID{3, 0}, ID{1, 1}, 1, 1, false);
  t._checkout({{1, 3}, {2, 1}, {3, 1}}, false);
  EXPECT_EQ(element_of(t, ID{1, 1}).status.delete_times, 2);
  t._checkout({{1, 3}, {2, 1}}, false);
  EXPECT_EQ(element_of(t, ID{1, 1}).status.delete_times, 1);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 2}}));
  t._checkout(base, false);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 2}}));
}

TEST(TrackerCheckout, AMoveAndItsRetreat) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 3));  // a b c
  VersionVector before{{1, 3}};
  t.move_item(IdFull{1, 3, 3}, ID{1, 0}, 0, 2);  // a goes after c
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(element_of(t, ID{1, 0}).status.delete_times, 1);
  EXPECT_TRUE(element_of(t, ID{1, 3}).is_activated());
  EXPECT_TRUE(element_of(t, ID{1, 3}).content.is_move_anchor());

  t._checkout(before, false);
  EXPECT_EQ(element_of(t, ID{1, 0}).status.delete_times, 0);
  EXPECT_TRUE(element_of(t, ID{1, 3}).status.future);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 2}}));

  // Moving the anchor again deletes the anchor, not the original element.
  t._checkout({{1, 4}}, false);
  t.move_item(IdFull{1, 4, 4}, ID{1, 3}, 2, 0);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 4}, {1, 1}, {1, 2}}));
  EXPECT_EQ(element_of(t, ID{1, 3}).status.delete_times, 1);
  t._checkout({{1, 4}}, false);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 1}, {1, 2}, {1, 3}}));
  EXPECT_EQ(t.diff({{1, 4}}, {{1, 5}}),
            (std::vector<TrackerDiffItem>{
                TrackerDiffItem::insert(RichtextChunk::new_move_anchor(), ID{1, 4}, 4),
                TrackerDiffItem::retain(2), TrackerDiffItem::remove(1)}));
}

TEST(TrackerDiff, LatestIndexOfAnElementInTheNewerVersion) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 5));
  t.delete_range(ID{1, 5}, ID{1, 1}, 1, 2, false);
  t.diff({{1, 5}}, {{1, 7}});
  EXPECT_EQ(t.get_target_id_latest_index_at_new_version(ID{1, 0}), (LatestIndex{0, 0}));
  EXPECT_EQ(t.get_target_id_latest_index_at_new_version(ID{1, 2}), (LatestIndex{1, -1}));
  EXPECT_EQ(t.get_target_id_latest_index_at_new_version(ID{1, 4}), (LatestIndex{2, 0}));
  EXPECT_EQ(t.get_target_id_latest_index_at_new_version(ID{9, 0}), std::nullopt);
}

TEST(TrackerDelete, AReversedDeletionReportsRightToLeft) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 5));
  t.delete_range(ID{2, 0}, ID{1, 1}, 1, 3, true);
  EXPECT_EQ(visible(t), (std::vector<ID>{{1, 0}, {1, 4}}));
  // Op 2:0 deleted 3@1, 2:1 deleted 2@1, 2:2 deleted 1@1: one backward span.
  auto items = t.id_to_cursor().iter(IdSpan(2, 0, 3));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<id_to_cursor::DeleteItem>(items[0]).target, IdSpan(1, 3, 0));
  auto first = t.id_to_cursor().iter(IdSpan(2, 0, 1));
  EXPECT_EQ(std::get<id_to_cursor::DeleteItem>(first[0]).target, IdSpan(1, 3, 2));
  // A later deletion over the range skips what is already deleted.
  t.delete_range(ID{2, 3}, ID{1, 0}, 0, 2, false);
  items = t.id_to_cursor().iter(IdSpan(2, 3, 5));
  ASSERT_EQ(items.size(), 2u);
  // 0@1 continues the backward run 3, 2, 1 of the earlier op, so its fragment joined it.
  EXPECT_EQ(std::get<id_to_cursor::DeleteItem>(items[0]).target, IdSpan(1, 0, -1));
  EXPECT_EQ(std::get<id_to_cursor::DeleteItem>(items[1]).target, IdSpan(1, 4, 5));
}

TEST(TrackerDelete, BackspacingKeepsOneDeletedElement) {
  Tracker t = Tracker::new_with_unknown();
  t.insert(IdFull{1, 0, 0}, 0, text(0, 10));
  for (Counter k = 0; k < 6; ++k) {
    std::uint32_t pos = static_cast<std::uint32_t>(9 - k);
    t.delete_range(ID{1, 10 + k}, ID{1, 9 - k}, pos, 1, false);
  }
  EXPECT_EQ(visible(t).size(), 4u);
  // The active head, the deleted tail and the base content.
  EXPECT_EQ(t.rope().tree().leaf_count(), 3u);
  t._checkout({{1, 10}}, false);
  EXPECT_EQ(visible(t).size(), 10u);
}

}  // namespace
}  // namespace zorl_internal::container::richtext::tracker
