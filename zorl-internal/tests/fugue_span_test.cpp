/*
 * Tests RichtextChunk, which packs text ranges, unknown lengths and anchors into a start and end
 * pair, and FugueSpan, a run of consecutive elements carrying such a chunk. Merging and splitting
 * are treated as inverses: can_merge must hold before merge_right, and the right part from split
 * must satisfy it again. Most span tests start from run_a and run_b, a pair that merges, and alter
 * one property at a time.
 */
#include "zorl-internal/container/richtext/fugue_span.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::container::richtext::fugue_span {
namespace {

// The result of try_from is dereferenced without a check, so pass only IDs that CompactId can
// represent.
CompactId cid(PeerID peer, Counter counter) { return *CompactId::try_from(ID{peer, counter}); }

// A run of 3 elements of peer 1 from counter 10, and the element that continues it.
FugueSpan run_a() {
  FugueSpan a;
  a.id = IdFull{1, 100, 10};
  a.real_id = cid(1, 10);
  a.origin_left = cid(2, 5);
  a.origin_right = cid(3, 0);
  a.content = RichtextChunk::new_text(0, 3);
  return a;
}
// Each value follows from run_a and its length 3: lamport 100 + 3, counter 10 + 3, and text
// starting at 3. The left origin is counter 12, the last element of run_a. Changing run_a's length
// means updating all of these.
FugueSpan run_b() {
  FugueSpan b = run_a();
  b.id = IdFull{1, 103, 13};
  b.real_id = cid(1, 13);
  b.origin_left = cid(1, 12);
  b.content = RichtextChunk::new_text(3, 5);
  return b;
}

TEST(RichtextChunk, KindsLengthsMergingAndSlicing) {
  RichtextChunk text = RichtextChunk::new_text(4, 9);
  RichtextChunk unknown = RichtextChunk::new_unknown(7);
  RichtextChunk open = RichtextChunk::new_style_anchor(3, AnchorType::Start);
  RichtextChunk close = RichtextChunk::new_style_anchor(3, AnchorType::End);
  RichtextChunk move = RichtextChunk::new_move_anchor();
  // Anchors are marked by reserved values near the top of the 32-bit range in start, and a style
  // anchor keeps its id in end. Their length is therefore fixed at 1 and can't be taken as end
  // minus start, as it is for text.
  EXPECT_EQ(open.start, 0xFFFFFFFEu);
  EXPECT_EQ(open.end, 3u);
  EXPECT_EQ(close.start, 0xFFFFFFFDu);
  EXPECT_EQ(move.start, 0xFFFFFFFCu);
  EXPECT_EQ(move.end, 0xFFFFFFFCu);
  EXPECT_EQ(text.len(), 5u);
  EXPECT_EQ(unknown.len(), 7u);
  EXPECT_EQ(open.len(), 1u);
  EXPECT_EQ(move.len(), 1u);

  EXPECT_TRUE(RichtextChunk::can_merge(text, RichtextChunk::new_text(9, 12)));
  EXPECT_FALSE(RichtextChunk::can_merge(text, RichtextChunk::new_text(10, 12)));
  EXPECT_TRUE(RichtextChunk::can_merge(unknown, RichtextChunk::new_unknown(2)));
  EXPECT_FALSE(RichtextChunk::can_merge(text, unknown));
  EXPECT_FALSE(RichtextChunk::can_merge(open, open));
  EXPECT_FALSE(RichtextChunk::can_merge(move, move));
  RichtextChunk u = unknown;
  u.merge_right(RichtextChunk::new_unknown(2));
  EXPECT_EQ(u.len(), 9u);

  EXPECT_EQ(text._slice(1, 3), RichtextChunk::new_text(5, 7));
  // An unknown chunk has no position, so a slice keeps only its length: 7 - 2 = 5.
  EXPECT_EQ(unknown._slice(2, 7), RichtextChunk::new_unknown(5));
  EXPECT_EQ(close._slice(0, 1), close);
  EXPECT_DEATH(text._slice(0, 6), "range.len\\(\\) <= self.len\\(\\)");
  EXPECT_DEATH(unknown._slice(0, 8), "range.len\\(\\) <= self.len\\(\\)");
  // An empty slice of an anchor must abort as well. The empty pattern accepts whatever message is
  // printed.
  EXPECT_DEATH(open._slice(0, 0), "");
}

TEST(RichtextChunk, DebugForms) {
  using zorl_common::debug_format::debug_string;
  EXPECT_EQ(debug_string(RichtextChunk::new_text(1, 4)), "Text(1..4)");
  EXPECT_EQ(debug_string(RichtextChunk::new_unknown(9)), "Unknown(9)");
  EXPECT_EQ(debug_string(RichtextChunk::new_style_anchor(2, AnchorType::End)),
            "StyleAnchor { id: 2, anchor_type: End }");
  EXPECT_EQ(debug_string(RichtextChunk::new_move_anchor()), "MoveAnchor");
  EXPECT_EQ(debug_string(Status{2, true}), "Status { future: true, delete_times: 2 }");
}

TEST(FugueSpan, MergesOnlyWhenAllSevenConditionsHold) {
  ASSERT_TRUE(FugueSpan::can_merge(run_a(), run_b()));
  struct Case {
    const char* broken;
    std::function<void(FugueSpan&)> change_b;
  };
  // Each row breaks one property of a b that would otherwise merge, so a failing row names the
  // check that was lost. The diff status row also shows that an unset value differs from a default
  // Status.
  const Case cases[] = {
      {"peer", [](FugueSpan& b) { b.id.peer = 9; }},
      {"status", [](FugueSpan& b) { b.status.delete_times = 1; }},
      {"diff status", [](FugueSpan& b) { b.diff_status = Status{}; }},
      {"counter", [](FugueSpan& b) { b.id.counter = 14; }},
      {"lamport", [](FugueSpan& b) { b.id.lamport = 104; }},
      {"left origin absent", [](FugueSpan& b) { b.origin_left.reset(); }},
      {"left origin elsewhere", [](FugueSpan& b) { b.origin_left = cid(1, 11); }},
      {"right origin", [](FugueSpan& b) { b.origin_right = cid(3, 1); }},
      {"right origin absent", [](FugueSpan& b) { b.origin_right.reset(); }},
      {"content", [](FugueSpan& b) { b.content = RichtextChunk::new_text(4, 6); }},
      {"real id", [](FugueSpan& b) { b.real_id = cid(1, 14); }},
      {"real id absent", [](FugueSpan& b) { b.real_id.reset(); }},
  };
  for (const Case& c : cases) {
    FugueSpan b = run_b();
    c.change_b(b);
    EXPECT_FALSE(FugueSpan::can_merge(run_a(), b)) << c.broken;
  }
  // Anchors never merge even when the IDs continue.
  FugueSpan a = run_a(), b = run_b();
  a.content = RichtextChunk::new_move_anchor();
  // A move anchor has length 1, so b continues at counter 11 with counter 10 as its left origin.
  // With the IDs lined up, only the content can refuse the merge.
  b.id = a.id.inc(1);
  b.real_id = cid(1, 11);
  b.origin_left = cid(1, 10);
  b.content = RichtextChunk::new_move_anchor();
  EXPECT_FALSE(FugueSpan::can_merge(a, b));
  // Base content without real ids merges.
  a = run_a();
  b = run_b();
  // The real ids must be absent on both sides; the table above shows that a missing one on b alone
  // prevents merging.
  a.real_id.reset();
  b.real_id.reset();
  a.content = RichtextChunk::new_unknown(3);
  b.content = RichtextChunk::new_unknown(2);
  ASSERT_TRUE(FugueSpan::can_merge(a, b));
  a.merge_right(b);
  EXPECT_EQ(a.content, RichtextChunk::new_unknown(5));
}

TEST(FugueSpan, SplitGivesTheRightPartItsOwnOriginsAndKeepsTheRest) {
  FugueSpan a = run_a();
  a.status = Status{1, false};
  a.diff_status = Status{0, true};
  // The cut after two elements moves the right part to lamport 102 and counter 12, with the left
  // part's last element, counter 11, as its left origin. The right origin and both statuses are
  // carried over unchanged.
  FugueSpan right = a.split(2);
  EXPECT_EQ(a.content, RichtextChunk::new_text(0, 2));
  EXPECT_EQ(a.origin_left, cid(2, 5));
  EXPECT_EQ(right.id, (IdFull{1, 102, 12}));
  EXPECT_EQ(right.real_id, cid(1, 12));
  EXPECT_EQ(right.origin_left, cid(1, 11));
  EXPECT_EQ(right.origin_right, cid(3, 0));
  EXPECT_EQ(right.status, (Status{1, false}));
  EXPECT_EQ(right.diff_status, (Status{0, true}));
  EXPECT_EQ(right.content, RichtextChunk::new_text(2, 3));
  // The two parts join back into the original.
  ASSERT_TRUE(FugueSpan::can_merge(a, right));
  a.merge_right(right);
  FugueSpan whole = run_a();
  whole.status = Status{1, false};
  whole.diff_status = Status{0, true};
  EXPECT_EQ(a, whole);

  FugueSpan edge = run_a();
  // Splitting at 2 would need counter 2147483645 + 2 = 2147483647, which aborts instead of
  // producing an id.
  edge.real_id = cid(1, 2147483645);
  EXPECT_DEATH(edge.split(2), "counter overflow");
  FugueSpan joined = run_a();
  // Here can_merge itself aborts instead of returning false, because it advances the left real id
  // by the run length: 2147483644 + 3 reaches the same limit.
  joined.real_id = cid(1, 2147483644);
  EXPECT_DEATH(FugueSpan::can_merge(joined, run_b()), "counter overflow");
}

}  // namespace
}  // namespace zorl_internal::container::richtext::fugue_span
