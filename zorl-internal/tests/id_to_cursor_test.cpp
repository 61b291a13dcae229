/*
 * Checks the per-peer index that tells, for an op counter, which leaf an insertion or move landed
 * in or which elements a deletion removed. Tests record cursors in rising counter order, then
 * inspect how they were joined into fragments, look up single ids, iterate over ranges and
 * re-point parts of insertions to other leaves. The last test drives InsertSet by itself against a
 * plain table.
 */
#include "zorl-internal/container/richtext/tracker/id_to_cursor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zorl_internal::container::richtext::tracker::id_to_cursor {
namespace {

// Leaves differ only in their slot; the second field is fixed so that equality depends on the slot
// alone.
LeafIndex leaf(std::uint32_t slot) { return LeafIndex{slot, 1}; }

std::vector<std::uint32_t> fragment_lengths(const IdToCursor& index, PeerID peer) {
  std::vector<std::uint32_t> out;
  for (const Fragment& f : index.fragments(peer)) out.push_back(f.len());
  return out;
}

TEST(IdToCursor, LongInsertionsAreCutInto256IdFragments) {
  IdToCursor index;
  index.insert(1, 0, InsertSet(leaf(4), 600));
  EXPECT_EQ(fragment_lengths(index, 1), (std::vector<std::uint32_t>{256, 256, 88}));
  // The probes sit on both sides of the first cut and at the last id; 600 is one past the end.
  for (Counter c : {0, 255, 256, 599}) EXPECT_EQ(index.get_insert(ID{1, c}), leaf(4)) << c;
  EXPECT_EQ(index.get_insert(ID{1, 600}), std::nullopt);
}

TEST(IdToCursor, TypingJoinsFragmentsWhileTheyStayBelow256) {
  IdToCursor index;
  for (Counter c = 0; c < 300; ++c) index.insert(1, c, InsertSet(leaf(2), 1));
  // Joining stops before a fragment reaches 256, so single ids fill it to 255, although one long
  // insertion is cut into full pieces of 256.
  EXPECT_EQ(fragment_lengths(index, 1), (std::vector<std::uint32_t>{255, 45}));
  // A different leaf starts a new fragment.
  index.insert(1, 300, InsertSet(leaf(3), 1));
  EXPECT_EQ(fragment_lengths(index, 1), (std::vector<std::uint32_t>{255, 45, 1}));
}

TEST(IdToCursor, DeleteSpansJoinInEitherDirection) {
  struct Case {
    std::vector<IdSpan> recorded;
    std::vector<IdSpan> fragments;
  };
  // Span ends are exclusive in both directions: IdSpan(5, 9, 6) covers 9, 8 and 7. A span of one
  // element has no direction of its own, so it can join a run either way.
  const Case cases[] = {
      // Backspacing: 9, 8, 7 become one backward span.
      {{IdSpan(5, 9, 10), IdSpan(5, 8, 9), IdSpan(5, 7, 8)}, {IdSpan(5, 9, 6)}},
      // Delete key: 3, 4, 5 forward.
      {{IdSpan(5, 3, 4), IdSpan(5, 4, 5), IdSpan(5, 5, 6)}, {IdSpan(5, 3, 6)}},
      // A single deletion before a longer forward run, and a longer run after a single one.
      {{IdSpan(5, 2, 3), IdSpan(5, 3, 6)}, {IdSpan(5, 2, 6)}},
      {{IdSpan(5, 4, 6), IdSpan(5, 6, 7)}, {IdSpan(5, 4, 7)}},
      // Backward runs join backward runs; opposite directions do not.
      {{IdSpan(5, 9, 7), IdSpan(5, 7, 5)}, {IdSpan(5, 9, 5)}},
      {{IdSpan(5, 3, 5), IdSpan(5, 5, 3)}, {IdSpan(5, 3, 5), IdSpan(5, 5, 3)}},
      // Another peer's elements, or a gap, start a new fragment.
      {{IdSpan(5, 3, 4), IdSpan(6, 4, 5)}, {IdSpan(5, 3, 4), IdSpan(6, 4, 5)}},
      {{IdSpan(5, 3, 4), IdSpan(5, 7, 8)}, {IdSpan(5, 3, 4), IdSpan(5, 7, 8)}},
  };
  for (const Case& c : cases) {
    IdToCursor index;
    Counter op = 0;
    for (const IdSpan& s : c.recorded) {
      index.insert(1, op, s);
      // The op counters stay contiguous in every case, so whether two spans join depends only on
      // their targets.
      op += static_cast<Counter>(s.atom_len());
    }
    std::vector<IdSpan> got;
    for (const Fragment& f : index.fragments(1)) got.push_back(std::get<IdSpan>(f.cursor));
    EXPECT_EQ(got, c.fragments) << "case with " << c.recorded.size() << " spans, first "
                                << c.recorded[0].counter.start;
  }
}

TEST(IdToCursor, IterClipsDeletesAndInsertsToTheAskedRange) {
  IdToCursor index;
  index.insert(1, 0, InsertSet(leaf(1), 4));     // ops 0..4 inserted into leaf 1
  index.insert(1, 10, IdSpan(2, 9, 5));          // ops 10..14 deleted 9, 8, 7, 6 of peer 2
  index.insert(1, 14, Move{leaf(7), ID{2, 3}});  // op 14 moved 3@2
  EXPECT_EQ(index.get_insert(ID{1, 5}), std::nullopt) << "a gap gives nothing";
  EXPECT_EQ(index.get_insert(ID{1, 14}), leaf(7));
  EXPECT_EQ(index.get_insert(ID{9, 0}), std::nullopt);

  auto items = index.iter(IdSpan(1, 2, 13));
  ASSERT_EQ(items.size(), 2u);
  // This refers into items, so it is valid only until items is assigned again below.
  auto& ins = std::get<InsertItem>(items[0]);
  EXPECT_EQ(ins.ids, IdSpan(1, 2, 4));
  EXPECT_EQ(ins.leaf, leaf(1));
  // Ops 10, 11 and 12 fall in the range and deleted 9, 8 and 7. Clipping the end of the ops
  // therefore cuts the far end of the backward target.
  EXPECT_EQ(std::get<DeleteItem>(items[1]).target, IdSpan(2, 9, 6));

  // A backward asked span covers the same counters as its forward form.
  items = index.iter(IdSpan(1, 14, 10));
  ASSERT_EQ(items.size(), 2u);
  // The asked span covers 14 down to 11. Leaving out op 10 drops its element 9, so 8, 7 and 6
  // remain, followed by the move at 14.
  EXPECT_EQ(std::get<DeleteItem>(items[0]).target, IdSpan(2, 8, 5));
  auto& mv = std::get<MoveItem>(items[1]);
  EXPECT_EQ(mv.from, (ID{2, 3}));
  EXPECT_EQ(mv.to, leaf(7));
  EXPECT_EQ(mv.op_counter, 14);
  EXPECT_TRUE(index.iter(IdSpan(1, 5, 10)).empty());
}

TEST(IdToCursor, UpdateInsertRepointsPartOfAnInsertion) {
  IdToCursor index;
  index.insert(1, 0, InsertSet(leaf(1), 10));
  index.update_insert(IdSpan(1, 3, 10), leaf(2));
  const auto& set = std::get<InsertSet>(index.fragments(1)[0].cursor);
  // The ten ids split at offset 3 into pieces of 3 and 7, and the fragment itself stays whole.
  EXPECT_EQ(set.all_pieces(), (std::vector<Insert>{{leaf(1), 3}, {leaf(2), 7}}));
  EXPECT_EQ(index.get_insert(ID{1, 2}), leaf(1));
  EXPECT_EQ(index.get_insert(ID{1, 3}), leaf(2));

  // Across fragments.
  IdToCursor typed;
  for (Counter c = 0; c < 300; ++c) typed.insert(1, c, InsertSet(leaf(1), 1));
  // The fragments are 0..255 and 255..300, so this range crosses the seam. The probes below cover
  // that seam and both edges of the range.
  typed.update_insert(IdSpan(1, 250, 260), leaf(5));
  for (Counter c : {249, 250, 254, 255, 259, 260}) {
    EXPECT_EQ(typed.get_insert(ID{1, c}), (c >= 250 && c < 260) ? leaf(5) : leaf(1)) << c;
  }

  IdToCursor with_move;
  with_move.insert(1, 0, Move{leaf(3), ID{2, 0}});
  EXPECT_DEATH(with_move.update_insert(IdSpan(1, 0, 1), leaf(4)), "update_insert on Move");
  // Only ids 0..10 were inserted, so a range ending at 12 cannot be fully covered. Death test
  // statements run in a child process, which leaves index unchanged here.
  EXPECT_DEATH(index.update_insert(IdSpan(1, 5, 12), leaf(4)), "u == span.end");
}

// Random re-pointing against a plain per-ID table: the set switches to a tree at 32 pieces and
// must keep answering the same.
TEST(IdToCursor, InsertSetsMatchAPlainTableThroughTheSwitchToATree) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::uint32_t n = 200;
    InsertSet set(leaf(0), n);
    std::vector<std::uint32_t> table(n, 0);
    for (int step = 0; step < 80; ++step) {
      // The start may equal n and the length may be 0, so empty updates are exercised too and must
      // change nothing.
      std::uint32_t a = rng() % (n + 1);
      std::uint32_t b = std::min(n, a + static_cast<std::uint32_t>(rng() % 12));
      // Slots start at 1, which keeps 0 for ids that were never re-pointed.
      std::uint32_t slot = 1 + rng() % 50;
      set.update(a, b, leaf(slot));
      for (std::uint32_t i = a; i < b; ++i) table[i] = slot;
    }
    // Confirms that the updates really led to the tree form; otherwise the comparison would cover
    // just the small one.
    EXPECT_TRUE(set.is_large());
    ASSERT_EQ(set.len(), n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(set.leaf_at(i), leaf(table[i])) << i;
    // iter_range yields the same leaves, clipped.
    std::vector<InsertSet::Piece> pieces;
    // The set is placed at counter 100, so counters 150..260 are its offsets 50..160. The pieces
    // must follow one another without gap or overlap and end exactly at 260.
    set.iter_range(7, 100, 150, 260, pieces);
    Counter next = 150;
    for (const auto& p : pieces) {
      ASSERT_EQ(p.ids.counter.start, next);
      for (Counter c = p.ids.counter.start; c < p.ids.counter.end; ++c) {
        ASSERT_EQ(p.leaf, leaf(table[static_cast<std::uint32_t>(c - 100)]));
      }
      next = p.ids.counter.end;
    }
    EXPECT_EQ(next, 260);
  }
}

}  // namespace
}  // namespace zorl_internal::container::richtext::tracker::id_to_cursor
