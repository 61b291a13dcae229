#include "zorl-internal/oplog/change_store/split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::oplog::change_store::split {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::list::list_op::SliceRange;
using op::Op;
using op::content::MapSet;
using utils::append_only_bytes::AppendOnlyBytes;
using version::Frontiers;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;

ContainerIdx text_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Text, 0); }
ContainerIdx map_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Map, 1); }
ContainerIdx list_idx() { return ContainerIdx::from_type_and_slot(ContainerType::List, 2); }

Op map_op(Counter counter) {
  return {counter, map_idx(), {MapSet{"k", zorl_common::ZorlValue(1)}}};
}

Op list_insert(Counter counter, ContainerIdx container, std::uint32_t values) {
  return {counter, container, {InnerListOp{InnerListOp::Insert{SliceRange{0, values}, 0}}}};
}

Op text_insert(AppendOnlyBytes& buffer, Counter counter, std::size_t len) {
  const std::size_t start = buffer.size();
  buffer.push_str(std::string(len, 'x'));
  const InnerListOp::InsertText insert{
      buffer.slice(start, buffer.size()), static_cast<std::uint32_t>(start),
      static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(start)};
  return {counter, text_idx(), {InnerListOp{insert}}};
}

Frontiers many_deps(std::size_t n) {
  std::vector<ID> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(ID{1000 + i, 0});
  return Frontiers(ids);
}

Change change_of(std::vector<Op> ops, Frontiers deps = {}) {
  Change change;
  change.id = ID{1, ops.empty() ? 0 : ops.front().counter};
  change.lamport = 50;
  change.deps = std::move(deps);
  change.timestamp = 7;
  for (Op& op : ops) change.ops.push(std::move(op));
  return change;
}

// The pieces, each checked to come with its own estimate.
std::vector<Change> pieces_of(const Change& change) {
  std::vector<Change> pieces;
  split_large_change(change, [&](Change piece, std::uint64_t estimate) {
    EXPECT_EQ(estimate, change_estimate(piece)) << "piece " << pieces.size();
    pieces.push_back(std::move(piece));
  });
  return pieces;
}

TEST(Split, Estimates) {
  AppendOnlyBytes buffer;
  EXPECT_EQ(deps_estimate({}), 4u);
  EXPECT_EQ(deps_estimate(Frontiers(ID{1, 0})), 4u);
  EXPECT_EQ(deps_estimate(many_deps(3)), 12u);
  // Text bytes, list values at 4 each, a map set at 3, plus the dependencies.
  EXPECT_EQ(
      change_estimate(change_of(
          {text_insert(buffer, 0, 10), list_insert(10, list_idx(), 5), map_op(15)}, many_deps(2))),
      10u + 20u + 3u + 8u);
  // Counting may stop past the cap, but is exact up to it.
  const Change small = change_of({text_insert(buffer, 0, 10), map_op(10)}, many_deps(2));
  struct Capped {
    std::uint64_t cap;
    bool exact;
  };
  for (const Capped c : {Capped{21, true}, Capped{1000, true}, Capped{20, false}, Capped{17, false},
                         Capped{0, false}}) {
    const std::uint64_t capped = change_estimate_capped(small, c.cap);
    if (c.exact) {
      EXPECT_EQ(capped, 21u) << c.cap;
    } else {
      EXPECT_GT(capped, c.cap) << c.cap;
    }
  }
}

// Each piece starts where the last ended, one lamport per atom later, on the previous piece's
// last op; the first keeps the change's dependencies.
void expect_chained(const Change& change, const std::vector<Change>& pieces) {
  Counter counter = change.id.counter;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Change& piece = pieces[i];
    EXPECT_EQ(piece.id, (ID{1, counter})) << i;
    EXPECT_EQ(piece.lamport, change.lamport + static_cast<Lamport>(counter - change.id.counter))
        << i;
    EXPECT_EQ(piece.timestamp, change.timestamp) << i;
    EXPECT_EQ(piece.deps, i == 0 ? change.deps : Frontiers(ID{1, counter - 1})) << i;
    counter += static_cast<Counter>(piece.atom_len());
  }
  EXPECT_EQ(counter, change.ctr_end());
}

// A change and the atom lengths of the pieces it must be cut into.
struct SplitLengthsCase {
  const char* name;
  Change change;
  std::vector<std::uint64_t> lengths;
};

TEST(Split, CutsLargeOpsByTheRoomLeft) {
  AppendOnlyBytes buffer;
  std::vector<SplitLengthsCase> cases;
  cases.push_back(
      {"text of 10,000 bytes", change_of({text_insert(buffer, 0, 10000)}), {4092, 4092, 1816}});
  // Outside text, list values count 4 bytes each: the room of 4092 takes 1023 of them.
  cases.push_back(
      {"list of 2,000 values", change_of({list_insert(0, list_idx(), 2000)}), {1023, 977}});
  cases.push_back({"values in a text", change_of({list_insert(0, text_idx(), 5000)}), {4092, 908}});
  // An op that does not fit closes the piece before it.
  cases.push_back({"small op then large",
                   change_of({map_op(0), text_insert(buffer, 1, 4092), map_op(4093)}),
                   {1, 4092, 1}});
  for (const SplitLengthsCase& c : cases) {
    const std::vector<Change> pieces = pieces_of(c.change);
    std::vector<std::uint64_t> lengths;
    for (const Change& piece : pieces) lengths.push_back(piece.atom_len());
    EXPECT_EQ(lengths, c.lengths) << c.name;
    expect_chained(c.change, pieces);
  }
}

Op text_at(AppendOnlyBytes& buffer, Counter counter, std::uint32_t pos) {
  const std::size_t start = buffer.size();
  buffer.push_str("x");
  const InnerListOp::InsertText insert{buffer.slice(start, start + 1),
                                       static_cast<std::uint32_t>(start), 1, pos};
  return {counter, text_idx(), {InnerListOp{insert}}};
}

// The Delete key at position 0 of a list: each deletes the next element of peer 7.
Op delete_key(Counter counter) {
  const container::list::list_op::DeleteSpanWithId span{ID{7, counter}, {0, 1}};
  return {counter, list_idx(), {InnerListOp{InnerListOp::Delete{span}}}};
}

std::vector<std::uint64_t> lengths_of(const std::vector<Change>& pieces) {
  std::vector<std::uint64_t> lengths;
  for (const Change& piece : pieces) lengths.push_back(piece.atom_len());
  return lengths;
}

TEST(Split, WholeOpsGoIntoPiecesUnchangedAndInOrder) {
  AppendOnlyBytes buffer;
  std::vector<SplitLengthsCase> cases;
  // 3 bytes each: an op closes the piece once the room left is 3 or less.
  std::vector<Op> sets;
  for (Counter i = 0; i < 3000; ++i) sets.push_back(map_op(i));
  cases.push_back({"3,000 map sets", change_of(sets), {1363, 1363, 274}});
  // Text inserts that never continue each other, between map sets.
  std::vector<Op> mixed;
  for (Counter i = 0; i < 4000; ++i) {
    mixed.push_back(i % 2 == 0 ? text_at(buffer, i, 0) : map_op(i));
  }
  cases.push_back({"text inserts between map sets", change_of(mixed), {2045, 1955}});
  // The first op alone passes the limit: its rest starts the next piece, before whole ops.
  cases.push_back({"large first op",
                   change_of({text_insert(buffer, 0, 5000), map_op(5000), map_op(5001)}),
                   {4092, 910}});
  for (const SplitLengthsCase& c : cases) {
    const std::vector<Change> pieces = pieces_of(c.change);
    EXPECT_EQ(lengths_of(pieces), c.lengths) << c.name;
    expect_chained(c.change, pieces);
    if (c.change.ops.size() < 10) continue;
    std::vector<Op> ops;
    for (const Change& piece : pieces) ops.insert(ops.end(), piece.ops.begin(), piece.ops.end());
    EXPECT_TRUE(std::equal(ops.begin(), ops.end(), c.change.ops.begin(), c.change.ops.end()))
        << c.name;
  }
}

// A list appended without joining (as a slice or a test builds it) still has its neighbours
// joined inside each piece, and each piece's estimate counts its joined ops.
TEST(Split, JoinsNeighboursOfAListAppendedUnjoined) {
  // Texts join only within one block of the buffer: all of it is written first.
  AppendOnlyBytes buffer;
  buffer.push_str(std::string(10000, 'x'));
  Change typed = change_of({});
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::uint32_t start = i * 1000;
    const InnerListOp::InsertText insert{buffer.slice(start, start + 1000), start, 1000, start};
    typed.ops.push_unmerged({static_cast<Counter>(start), text_idx(), {InnerListOp{insert}}});
  }
  ASSERT_FALSE(typed.ops.neighbours_refused());
  std::vector<Change> pieces = pieces_of(typed);
  EXPECT_EQ(lengths_of(pieces), (std::vector<std::uint64_t>{4000, 4000, 2000}));
  for (const Change& piece : pieces) EXPECT_EQ(piece.ops.size(), 1u);
  expect_chained(typed, pieces);

  // 8 bytes per deletion, while the joined run counts 8 in all.
  Change deleted = change_of({});
  for (Counter i = 0; i < 1000; ++i) deleted.ops.push_unmerged(delete_key(i));
  pieces = pieces_of(deleted);
  EXPECT_EQ(lengths_of(pieces), (std::vector<std::uint64_t>{511, 489}));
  for (const Change& piece : pieces) EXPECT_EQ(piece.ops.size(), 1u);
  expect_chained(deleted, pieces);
}

TEST(Split, DependenciesFillingTheFirstPiece) {
  AppendOnlyBytes buffer;
  // 1024 dependencies leave no room: one atom goes into the first piece anyway.
  const Change text = change_of({text_insert(buffer, 0, 10)}, many_deps(1024));
  std::vector<Change> pieces = pieces_of(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].atom_len(), 1u);
  EXPECT_EQ(pieces[0].deps.size(), 1024u);
  EXPECT_EQ(pieces[1].atom_len(), 9u);
  expect_chained(text, pieces);

  const Change sets = change_of({map_op(0), map_op(1)}, many_deps(1024));
  pieces = pieces_of(sets);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].ops.size(), 1u);
  expect_chained(sets, pieces);

  // Past 1024 dependencies the room wraps around: the first op fits, and the next closes the
  // piece and starts the new one without counting itself.
  const Change wrapped = change_of({map_op(0), map_op(1), map_op(2)}, many_deps(1100));
  pieces = pieces_of(wrapped);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].atom_len(), 1u);
  EXPECT_EQ(pieces[1].atom_len(), 2u);
  expect_chained(wrapped, pieces);
}

TEST(Split, PlacementAgainstTheLimit) {
  AppendOnlyBytes buffer;
  Change last = change_of({map_op(0)});
  // Depends on another peer: never merges.
  const Change other = change_of({map_op(1)}, Frontiers(ID{2, 0}));
  EXPECT_EQ(choose_placement(&last, other, 4096, 0), Placement::Push);
  EXPECT_EQ(choose_placement(&last, other, 4097, 0), Placement::NewBlock);
  EXPECT_EQ(choose_placement(nullptr, other, 10, 0), Placement::Push);

  const Change follows = change_of({map_op(1)}, Frontiers(ID{1, 0}));
  EXPECT_EQ(choose_placement(&last, follows, 4096, 0), Placement::Merge);
  EXPECT_EQ(choose_placement(&last, follows, 4097, 0), Placement::NewBlock);
  Change later = follows;
  later.timestamp = last.timestamp + 1;
  EXPECT_EQ(choose_placement(&last, later, 100, 0), Placement::Push);
  EXPECT_EQ(choose_placement(&last, later, 100, 1000), Placement::Merge);
  Change earlier = follows;
  earlier.timestamp = last.timestamp - 5;
  EXPECT_EQ(choose_placement(&last, earlier, 100, 0), Placement::Merge);

  // One op continuing the last op merges past the limit, adding nothing.
  Change typed = change_of({text_insert(buffer, 0, 5)});
  Change more = change_of({text_insert(buffer, 5, 3)}, Frontiers(ID{1, 4}));
  EXPECT_EQ(choose_placement(&typed, more, 5000, 0), Placement::Merge);
  EXPECT_EQ(merge_into(typed, std::move(more)), 0u);
  ASSERT_EQ(typed.ops.size(), 1u);
  EXPECT_EQ(typed.atom_len(), 8u);
  // Two ops, or one that does not continue, do not.
  Change two = change_of({text_insert(buffer, 8, 1), map_op(9)}, Frontiers(ID{1, 7}));
  EXPECT_EQ(choose_placement(&typed, two, 5000, 0), Placement::NewBlock);
  EXPECT_EQ(merge_into(typed, std::move(two)), 3u);
  EXPECT_EQ(typed.ops.size(), 2u);
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::split
