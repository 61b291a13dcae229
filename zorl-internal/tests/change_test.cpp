/*
 * Checks the change type: its lengths and ids, the rules for merging changes and joining ops,
 * slicing, the metadata summary, the modifier for message and timestamp, and the iterator over a
 * window of counters. Helpers build map sets, deletions and text inserts with chosen counters.
 * Lengths, and so ids and lamports, all derive from the ops that were pushed, and slices are given
 * as offsets from the start of a change or op. The slice and window tests repeat these sums on
 * lists of mixed ops and on longer ones that are searched by halving.
 */
#include "zorl-internal/change.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::change {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using container::list::list_op::SliceRange;
using op::Op;
using op::content::InnerContent;
using op::content::MapSet;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::ContainerType;

// The text and the map sit in different slots, so ops made for one cannot join ops made for the
// other.
ContainerIdx text_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Text, 0); }
ContainerIdx map_idx() { return ContainerIdx::from_type_and_slot(ContainerType::Map, 1); }

Op map_op(Counter counter) {
  return {counter, map_idx(), {MapSet{"k", zorl_common::ZorlValue(1)}}};
}

// The sign of the length gives the direction of the deletion and its size the number of ops.
// `elem` is the counter of the first deleted element, in peer 9's ids.
Op delete_op(Counter counter, std::int64_t pos, std::int64_t signed_len, Counter elem = 0) {
  return {counter, text_idx(), {InnerListOp{InnerListOp::Delete{{{9, elem}, {pos, signed_len}}}}}};
}

// Text inserts over one buffer, each continuing the previous bytes.
class TextOps {
 public:
  // `scalars` is passed in because it can differ from the byte count: "héllo" has 5 scalars and 6
  // bytes.
  Op insert(Counter counter, std::uint32_t pos, std::string_view text, std::uint32_t scalars) {
    // The start has to be read before the append; afterwards the size is already the end of the
    // new slice.
    const std::size_t start = bytes_.size();
    bytes_.push_str(text);
    const InnerListOp::InsertText insert{bytes_.slice(start, bytes_.size()), unicode_, scalars,
                                         pos};
    // Moves on only after the op has taken its start, so the next insert continues in scalars as
    // well as in bytes. Joining text ops depends on that.
    unicode_ += scalars;
    return {counter, text_idx(), {InnerListOp{insert}}};
  }

 private:
  AppendOnlyBytes bytes_;
  std::uint32_t unicode_ = 0;
};

// A change of peer 1 whose ops are single map sets at `counter` .. `counter + n - 1`.
Change map_change(Counter counter, int n, Frontiers deps, std::int64_t timestamp = 0) {
  Change change;
  change.id = {1, counter};
  // The lamport is kept 100 above the counter, so mixing up the two shows in the expected values.
  change.lamport = static_cast<Lamport>(counter) + 100;
  change.deps = std::move(deps);
  change.timestamp = timestamp;
  for (int i = 0; i < n; ++i) change.ops.push(map_op(counter + i));
  return change;
}

TEST(ChangeTest, LengthsAndLastIdFollowTheOps) {
  TextOps text;
  Change change;
  change.id = {1, 10};
  change.lamport = 40;
  // push tells whether the op was joined to the last one; false means that it became an entry of
  // its own.
  EXPECT_FALSE(change.ops.push(text.insert(10, 0, "abc", 3)));
  EXPECT_FALSE(change.ops.push(delete_op(13, 1, 2)));
  // Three inserted characters and two deletions make 5, so the last op is 10 + 5 - 1 = 14 and the
  // last lamport 40 + 5 - 1 = 44. The end values are one higher.
  EXPECT_EQ(change.atom_len(), 5u);
  EXPECT_EQ(change.id_last(), (ID{1, 14}));
  EXPECT_EQ(change.id_end(), (ID{1, 15}));
  EXPECT_EQ(change.ctr_end(), 15);
  EXPECT_EQ(change.lamport_last(), 44u);
  EXPECT_EQ(change.lamport_end(), 45u);

  Change empty;
  empty.id = {1, 0};
  EXPECT_EQ(empty.atom_len(), 0u);
  // With no ops, the last id falls one before the start. At the smallest counter there is nothing
  // lower, so the value stays there instead of wrapping round.
  EXPECT_EQ(empty.id_last(), (ID{1, -1}));
  empty.id.counter = std::numeric_limits<Counter>::min();
  EXPECT_EQ(empty.id_last().counter, std::numeric_limits<Counter>::min());
}

TEST(ChangeTest, CanMergeRightTable) {
  const auto msg = [](const char* text) { return std::make_shared<const std::string>(text); };
  struct Case {
    const char* name;
    Change next;
    bool merges;
  };
  const Change last = map_change(0, 3, {}, 5000);
  // Starts from a change that does merge, then applies one edit, so each refused case points to
  // the one rule it breaks.
  auto with = [&](auto edit) {
    Change next = map_change(3, 2, Frontiers(ID{1, 2}), 5000);
    edit(next);
    return next;
  };
  // The last change has timestamp 5000 and the interval is 1000, so 6000 is the latest that
  // merges. For the smallest timestamp, subtracting 5000 would leave the 64-bit range, and the
  // answer must still be that it is earlier.
  const std::vector<Case> cases = {
      {"continues", with([](Change&) {}), true},
      {"1000 s later", with([](Change& c) { c.timestamp = 6000; }), true},
      {"1001 s later", with([](Change& c) { c.timestamp = 6001; }), false},
      {"earlier", with([](Change& c) { c.timestamp = 10; }), true},
      {"far earlier",
       with([](Change& c) { c.timestamp = std::numeric_limits<std::int64_t>::min(); }), true},
      {"other peer", with([](Change& c) { c.id.peer = 2; }), false},
      {"gap", with([](Change& c) { c.id.counter = 4; }), false},
      {"no deps", with([](Change& c) { c.deps = Frontiers(); }), false},
      {"two deps", with([](Change& c) {
         c.deps = Frontiers{ID{1, 2}, ID{2, 0}};
       }),
       false},
      {"dep of another peer", with([](Change& c) {
         // The counter 2 is that of the previous op; only the peer is wrong, so comparing counters
         // alone would not be enough.
         c.deps = Frontiers(ID{2, 2});
       }),
       false},
      {"message on one side", with([&](Change& c) { c.commit_msg = msg("m"); }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last.can_merge_right(c.next, 1000), c.merges) << c.name;
  }
  // Each call of msg makes a new string, so a merge here means that messages are compared by text
  // and not by pointer.
  Change with_message = last;
  with_message.commit_msg = msg("same");
  EXPECT_TRUE(
      with_message.can_merge_right(with([&](Change& c) { c.commit_msg = msg("same"); }), 0));
  EXPECT_FALSE(
      with_message.can_merge_right(with([&](Change& c) { c.commit_msg = msg("other"); }), 0));
  // An interval of 0 lets only equal or earlier timestamps through.
  EXPECT_FALSE(last.can_merge_right(with([](Change& c) { c.timestamp = 5001; }), 0));
}

TEST(ChangeTest, PushedOpsJoinOnlyWhenTheyContinue) {
  TextOps text;
  Change change;
  change.id = {1, 0};
  EXPECT_FALSE(change.ops.push(text.insert(0, 0, "a", 1)));
  // Counter, position, buffer bytes and container all run on from "a", so the op is absorbed and
  // the list stays at one entry.
  EXPECT_TRUE(change.ops.push(text.insert(1, 1, "b", 1)));
  EXPECT_TRUE(change.ops.push(text.insert(2, 2, "c", 1)));
  ASSERT_EQ(change.ops.size(), 1u);
  EXPECT_EQ(std::get<InnerListOp::InsertText>(std::get<InnerListOp>(change.ops[0].content.v).v)
                .slice.as_str(),
            "abc");
  // Typing elsewhere, a counter gap, another container or a map op each start a new op.
  EXPECT_FALSE(change.ops.push(text.insert(3, 5, "d", 1)));
  // Position 6 does follow "d", but "d" ends at counter 4 and this op has 5, so the counter alone
  // keeps them apart.
  EXPECT_FALSE(change.ops.push(text.insert(5, 6, "e", 1)));
  Op other_container = text.insert(6, 7, "f", 1);
  // Counter 6 and position 7 would both continue "e"; the changed container is the only
  // difference.
  other_container.container = ContainerIdx::from_type_and_slot(ContainerType::Text, 9);
  EXPECT_FALSE(change.ops.push(other_container));
  EXPECT_FALSE(change.ops.push(map_op(7)));
  EXPECT_FALSE(change.ops.push(map_op(8)));
  // The six are "abc", "d", "e", "f" and the two map sets.
  EXPECT_EQ(change.ops.size(), 6u);
  // Deletions continue one another as delete runs do.
  EXPECT_FALSE(change.ops.push(delete_op(9, 4, 1, 20)));
  // After a forward deletion at position 4 the next element moves into that position, so the run
  // continues at the same position with the element counter one higher.
  EXPECT_TRUE(change.ops.push(delete_op(10, 4, 1, 21)));
  EXPECT_EQ(change.ops.back(), delete_op(9, 4, 2, 20));
}

TEST(ChangeTest, SliceCutsOpsAndDeps) {
  // Counters 10 .. 20: a text insert of 4, two map sets, a delete run of 4.
  TextOps text;
  Change change;
  change.id = {1, 10};
  change.lamport = 50;
  change.deps = Frontiers{ID{2, 3}, ID{3, 4}};
  change.timestamp = 77;
  change.commit_msg = std::make_shared<const std::string>("msg");
  change.ops.push(text.insert(10, 0, "abcd", 4));
  change.ops.push(map_op(14));
  change.ops.push(map_op(15));
  // A negative length deletes backwards from position 9; the four elements have counters 30 to 33.
  change.ops.push(delete_op(16, 9, -4, 30));
  ASSERT_EQ(change.atom_len(), 10u);

  // Offsets count from the start of the change: 3 becomes counter 13 and lamport 53. The piece now
  // depends on the op before it, 12, because it no longer starts where the change did.
  const Change middle = change.slice(3, 5);
  EXPECT_EQ(middle.id, (ID{1, 13}));
  EXPECT_EQ(middle.lamport, 53u);
  EXPECT_EQ(middle.deps, Frontiers(ID{1, 12}));
  EXPECT_EQ(middle.timestamp, 77);
  EXPECT_EQ(middle.commit_msg, change.commit_msg);  // shared, not copied
  ASSERT_EQ(middle.ops.size(), 2u);
  // The insert covers offsets 0 to 3, so only its last character is inside the window, followed by
  // the first map set.
  EXPECT_EQ(middle.ops[0], change.ops[0].slice(3, 4));
  EXPECT_EQ(middle.ops[1], map_op(14));

  // A piece starting at offset 0 keeps the change's own dependencies.
  const Change head = change.slice(0, 5);
  EXPECT_EQ(head.deps, change.deps);
  EXPECT_EQ(head.atom_len(), 5u);

  const Change tail = change.slice(7, 10);
  ASSERT_EQ(tail.ops.size(), 1u);
  // The delete run starts at offset 6, so one deletion is cut off the front. Going backwards, that
  // moves the position from 9 to 8 and leaves three; the element counter stays 30, because the
  // element removed first was the highest.
  EXPECT_EQ(tail.ops[0], delete_op(17, 8, -3, 30));
  EXPECT_EQ(change.slice(0, 10), change);

  // Long op lists are searched by bisection; every window must come out the same as a walk.
  Change many;
  many.id = {1, 0};
  for (Counter c = 0; c < 20; ++c) many.ops.push(map_op(c));
  // All 210 windows of the 20 ops are tried, so a search that is off by one at either edge shows
  // up.
  for (std::uint64_t from = 0; from < 20; ++from) {
    for (std::uint64_t to = from + 1; to <= 20; ++to) {
      const Change piece = many.slice(from, to);
      ASSERT_EQ(piece.ops.size(), to - from) << from << ".." << to;
      EXPECT_EQ(piece.ops.front().counter, static_cast<Counter>(from));
    }
  }
}

TEST(ChangeDeathTest, SlicesOutsideTheChangeStop) {
  const Change change = map_change(0, 3, {});
  // An empty slice is refused, not returned as an empty change. The backslashes below are there
  // because the expected text is a regular expression.
  EXPECT_DEATH(change.slice(2, 2), "assertion failed: from < to");
  EXPECT_DEATH(change.slice(1, 4), "assertion failed: to <= self.atom_len\\(\\)");
  EXPECT_DEATH(change.ops[0].slice(0, 0), "0 should be greater than 0");
  // A single map set has length 1, so 2 is already past its end.
  EXPECT_DEATH(change.ops[0].slice(0, 2), "assertion failed: to <= self.atom_len\\(\\)");
}

TEST(ChangeTest, MetaSummarisesTheChange) {
  TextOps text;
  Change change = map_change(10, 1, Frontiers(ID{2, 4}), 99);
  change.ops.push(text.insert(11, 0, "héllo", 5));
  change.commit_msg = std::make_shared<const std::string>("m");
  const ChangeMeta meta = ChangeMeta::from_change(change);
  EXPECT_EQ(meta.lamport, change.lamport);
  EXPECT_EQ(meta.id, (ID{1, 10}));
  EXPECT_EQ(meta.timestamp, 99);
  EXPECT_EQ(meta.message, change.commit_msg);
  EXPECT_EQ(meta.deps, change.deps);
  // Length counts scalars: one map set plus the 5 characters of "héllo". Counting bytes would give
  // 7.
  EXPECT_EQ(meta.len, 6u);
  EXPECT_EQ(ChangeMeta::from_change(Change{}).len, 0u);
}

TEST(ChangeTest, ModifierKeepsTheLastValueOfEach) {
  // The modifier is const and yet has setters; the values live in a record it shares with its
  // clones, so a clone sees what was set here and the other way round.
  const ChangeModifier modifier;
  const ChangeModifier clone = modifier;
  EXPECT_EQ(modifier.message(), nullptr);
  EXPECT_EQ(modifier.timestamp(), std::nullopt);

  Change untouched = map_change(0, 1, {}, 5);
  // With neither value set, the change must keep its own timestamp and its missing message.
  modifier.modify_change(untouched);
  EXPECT_EQ(untouched.timestamp, 5);
  EXPECT_EQ(untouched.commit_msg, nullptr);

  modifier.set_message("first").set_message("second");
  clone.set_timestamp(1234);
  EXPECT_EQ(*modifier.message(), "second");
  EXPECT_EQ(modifier.timestamp(), 1234);
  clone.set_timestamp(1);
  EXPECT_EQ(*clone.message(), "second");  // a timestamp never touches the message

  Change change = map_change(0, 1, {}, 5);
  modifier.modify_change(change);
  EXPECT_EQ(change.message(), "second");
  EXPECT_EQ(change.timestamp, 1);

  // Callbacks on several threads share one record.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&clone, i] { clone.set_message(std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  // Which thread writes last is open, but each writes a single digit, so the surviving message has
  // length 1 in any order.
  EXPECT_EQ(modifier.message()->size(), 1u);
}

TEST(ChangeTest, RichOpGivesTheWholeOpOrItsSlice) {
  TextOps text;
  const Op op = text.insert(10, 0, "abcd", 4);
  const op::RichOp whole(op, 1, 40, 7, 0, 4);
  // The same address shows that this form refers to the op and does not copy it, so the op has to
  // outlive it.
  EXPECT_EQ(&whole.raw_op(), &op);
  EXPECT_EQ(whole.op(), op);
  const op::RichOp part(op, 1, 40, 7, 1, 3);
  EXPECT_EQ(part.op(), op.slice(1, 3));
  // The op given back is cut to the range: counter 10 plus start 1 makes 11. The lamport is
  // returned as it was passed in.
  EXPECT_EQ(part.op().counter, 11);
  EXPECT_EQ(part.lamport(), 40u);
  const op::RichOp owned = op::RichOp::owned(op, 1, 40, 7, 2, 4);
  EXPECT_EQ(owned.op(), op.slice(2, 4));
  EXPECT_EQ(op::RichOp::owned(op, 1, 40, 7, 0, 4).op(), op);
}

// What one yielded rich op says: its op's counter, its range, lamport, peer and timestamp.
struct SeenOp {
  // `start` and `end` are offsets inside the op. Counter and lamport are those of the whole op, so
  // clipping at the front does not move them.
  Counter counter;
  std::uint64_t start;
  std::uint64_t end;
  Lamport lamport;
  friend bool operator==(const SeenOp&, const SeenOp&) = default;
};

std::vector<SeenOp> walk(std::shared_ptr<const Change> change, std::int64_t start,
                         std::int64_t end) {
  std::vector<SeenOp> out;
  RichOpBlockIter iter(std::move(change), start, end);
  while (auto rich = iter.next()) {
    // The peer and timestamp are fixed here, so each change passed in must have peer 1 and
    // timestamp 77.
    EXPECT_EQ(rich->peer(), 1u);
    EXPECT_EQ(rich->timestamp(), 77);
    out.push_back({rich->raw_op().counter, rich->start(), rich->end(), rich->lamport()});
  }
  // Once finished, the iterator must go on giving nothing.
  EXPECT_FALSE(iter.next().has_value());
  return out;
}

TEST(ChangeTest, RichOpBlockIterClipsOpsToTheWindow) {
  // Counters 10..13 text insert, 14 map set, 15..16 deletion; lamports from 40.
  TextOps text;
  auto change = std::make_shared<Change>();
  change->id = {1, 10};
  change->lamport = 40;
  change->timestamp = 77;
  change->ops.push(text.insert(10, 0, "abcd", 4));
  change->ops.push(map_op(14));
  change->ops.push(delete_op(15, 3, 2));

  // The window 12..16 cuts two characters from the front of the insert (offsets 2..4) and one
  // deletion from the end (0..1). Windows wider than the change are trimmed to it, and empty or
  // reversed ones yield nothing.
  const struct {
    std::int64_t start, end;
    std::vector<SeenOp> seen;
  } cases[] = {
      {10, 17, {{10, 0, 4, 40}, {14, 0, 1, 44}, {15, 0, 2, 45}}},
      {0, 100, {{10, 0, 4, 40}, {14, 0, 1, 44}, {15, 0, 2, 45}}},
      {12, 16, {{10, 2, 4, 40}, {14, 0, 1, 44}, {15, 0, 1, 45}}},
      {14, 15, {{14, 0, 1, 44}}},
      {11, 12, {{10, 1, 2, 40}}},
      {0, 10, {}},
      {17, 30, {}},
      {12, 12, {}},
      {16, 12, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(walk(change, c.start, c.end), c.seen);
  }

  // The yielded op is cut to its range and stays valid after the change is gone.
  std::optional<op::RichOp> rich;
  {
    RichOpBlockIter iter(change, 12, 16);
    rich = iter.next();
  }
  // Worked out before the change is released, since it reads from it.
  const Op expected = change->ops[0].slice(2, 4);
  // The iterator is already gone, so this drops the last reference the test itself holds; what
  // remains valid below is due to the rich op alone.
  change.reset();
  ASSERT_TRUE(rich.has_value());
  EXPECT_EQ(rich->op(), expected);
  EXPECT_EQ(rich->op().counter, 12);
}

TEST(ChangeTest, RichOpBlockIterFindsTheWindowAmongManyOps) {
  // Twelve single map sets, enough for the search by halving.
  auto change = std::make_shared<Change>(map_change(100, 12, Frontiers()));
  change->timestamp = 77;
  // The change starts at counter 100 with lamport 200, so op 105 has lamport 205. The end 107 is
  // exclusive.
  EXPECT_EQ(walk(change, 105, 107), (std::vector<SeenOp>{{105, 0, 1, 205}, {106, 0, 1, 206}}));
  // The window begins at the very last op and ends far beyond the change, which tests the upper
  // edge of the search.
  EXPECT_EQ(walk(change, 111, 200), (std::vector<SeenOp>{{111, 0, 1, 211}}));
}

}  // namespace
}  // namespace zorl_internal::change
