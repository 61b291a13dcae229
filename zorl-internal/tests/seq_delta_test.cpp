/*
 * Checks the run-length sequence delta, a list of retain, insert and delete items, at three
 * levels. Pushing must keep the list in a normal form, the iterator must cut items at arbitrary
 * lengths, and composing must fold two deltas into one. The push and compose tests run tables
 * whose rows compare whole item lists, so a change in merging or ordering shows up as a different
 * list even when the edit means the same.
 */
#include <gtest/gtest.h>

#include "zorl-delta/delta_trait.hpp"
#include "zorl-internal/delta/seq.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::delta::seq {
namespace {

using op::SliceRange;
using op::SliceWithId;
using D = Delta<SliceWithId, zorl_delta::delta_trait::NoAttr>;
using Item = D::Item;
// Start of a range whose position is not known: in P to P + 10 only the length, ten, and the ids
// carry meaning.
constexpr std::uint32_t P = SliceRange::kUnknownStart;

// `end` is exclusive and `id` belongs to the first element; later elements count up from it, so
// 0..3 at counter 10 covers counters 10 to 12.
SliceWithId range(std::uint32_t start, std::uint32_t end, zorl_common::IdFull id) {
  return {SliceRange{start, end}, std::nullopt, id};
}
SliceWithId single(std::int64_t value, zorl_common::IdFull id) {
  return {zorl_common::ZorlValue(value), std::nullopt, id};
}

// Ranges join only if position, peer and counter all continue: 0..3 from counter 10 ends before
// 13, so 3..5 at 13 extends it to 0..5, while 3..5 at 14 stays separate.
TEST(SeqDeltaPush, MergesRunsAndPutsInsertsBeforeDeletes) {
  const struct {
    const char* name;
    std::vector<Item> pushes;
    std::vector<Item> expected;
    // What the final push returns. It does not say whether the list grew: an insert placed before
    // a sole delete gives true, yet the same insert before a delete that follows a retain gives
    // false.
    bool last_result;
  } cases[] = {
      {"consecutive ranges join",
       {Item::insert(range(0, 3, {1, 10, 10})), Item::insert(range(3, 5, {1, 13, 13}))},
       {Item::insert(range(0, 5, {1, 10, 10}))},
       true},
      {"a counter gap keeps them apart",
       {Item::insert(range(0, 3, {1, 10, 10})), Item::insert(range(3, 5, {1, 13, 14}))},
       {Item::insert(range(0, 3, {1, 10, 10})), Item::insert(range(3, 5, {1, 13, 14}))},
       false},
      {"another peer keeps them apart",
       {Item::insert(range(0, 3, {1, 10, 10})), Item::insert(range(3, 5, {2, 13, 13}))},
       {Item::insert(range(0, 3, {1, 10, 10})), Item::insert(range(3, 5, {2, 13, 13}))},
       false},
      {"single values never join",
       {Item::insert(single(1, {1, 0, 0})), Item::insert(single(2, {1, 1, 1}))},
       {Item::insert(single(1, {1, 0, 0})), Item::insert(single(2, {1, 1, 1}))},
       false},
      {"insert before a sole delete",
       {Item::del(2), Item::insert(single(1, {1, 0, 0}))},
       {Item::insert(single(1, {1, 0, 0})), Item::del(2)},
       true},
      {"insert before a trailing delete",
       {Item::retain(1), Item::del(2), Item::insert(single(1, {1, 0, 0}))},
       {Item::retain(1), Item::insert(single(1, {1, 0, 0})), Item::del(2)},
       false},
      {"insert joins the insert before a trailing delete",
       {Item::insert(range(0, 2, {1, 0, 0})), Item::del(2), Item::insert(range(2, 3, {1, 2, 2}))},
       {Item::insert(range(0, 3, {1, 0, 0})), Item::del(2)},
       true},
      {"retains join", {Item::retain(1), Item::retain(2)}, {Item::retain(3)}, true},
      {"deletes join", {Item::del(1), Item::del(1)}, {Item::del(2)}, true},
      {"insert after retain",
       {Item::retain(1), Item::insert(single(1, {1, 0, 0}))},
       {Item::retain(1), Item::insert(single(1, {1, 0, 0}))},
       false},
  };
  for (const auto& c : cases) {
    D delta;
    bool last = false;
    for (const auto& item : c.pushes) last = delta.push(item);
    EXPECT_EQ(delta.vec, c.expected) << c.name;
    EXPECT_EQ(last, c.last_result) << c.name;
  }
}

// The calls form one sequence, each starting from what the previous one left, so they cannot be
// reordered.
TEST(SeqDeltaIterator, SplitsItemsAndRunsOnForever) {
  auto it = D({Item::retain(5), Item::insert(range(P, P + 10, {1, 20, 20})), Item::del(3)})
                .into_op_iter();
  EXPECT_EQ(it.next_impl(2), Item::retain(2));
  // Measures what is left of the current item, 5 - 2 = 3, not its original length.
  EXPECT_EQ(it.peek_length(), 3u);
  EXPECT_EQ(it.next_impl(), Item::retain(3));
  EXPECT_TRUE(it.peek_is_insert());
  // A placeholder range keeps its start; the rest keeps the remaining length and later ids.
  EXPECT_EQ(it.next_impl(4), Item::insert(range(P, P + 4, {1, 20, 20})));
  // Without a length the whole remainder is taken: 10 - 4 = 6 elements, with ids moved on from 20
  // to 24.
  EXPECT_EQ(it.next_impl(), Item::insert(range(P, P + 6, {1, 24, 24})));
  EXPECT_EQ(it.next_impl(1), Item::del(1));
  EXPECT_EQ(it.next_impl(), Item::del(2));
  EXPECT_FALSE(it.has_next());
  // Past the end the iterator acts as an endless retain, so a loop must stop on has_next() rather
  // than wait for an empty item.
  EXPECT_EQ(it.peek_length(), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(it.next_impl(), Item::retain(std::numeric_limits<std::size_t>::max()));
}

TEST(SeqDeltaIteratorDeathTest, SplittingASingleValueIsNotImplemented) {
  auto it = D({Item::insert(SliceWithId{
                  zorl_common::ZorlValue(zorl_common::ZorlList{}), std::nullopt, {1, 0, 0}})})
                .into_op_iter();
  // Asking for zero elements forces a cut inside the value, which aborts; the text is matched
  // against the dying process's error output.
  EXPECT_DEATH(it.next_impl(0), "not implemented");
}

TEST(SeqDeltaCompose, LaterDeltaReadsTheEarliersResult) {
  const struct {
    const char* name;
    // `first` and `expected` count positions in the base sequence, `later` in the result of
    // `first`. So deleting 3 after "retain 1, insert 1" covers one retained element, the inserted
    // one, which cancels out, and one beyond the end of `first`, leaving a delete of 2.
    std::vector<Item> first, later, expected;
  } cases[] = {
      {"deleting the middle of an insert leaves two pieces",
       {Item::insert(range(0, 3, {1, 10, 10}))},
       {Item::retain(1), Item::del(1)},
       {Item::insert(range(0, 1, {1, 10, 10})), Item::insert(range(2, 3, {1, 12, 12}))}},
      {"trailing retains go",
       {Item::retain(5)},
       {Item::retain(2), Item::insert(single(7, {2, 0, 0}))},
       {Item::retain(2), Item::insert(single(7, {2, 0, 0}))}},
      {"an insert goes before an earlier delete",
       {Item::del(2)},
       {Item::insert(single(7, {2, 0, 0}))},
       {Item::insert(single(7, {2, 0, 0})), Item::del(2)}},
      {"leading inserts pass a covering retain",
       {Item::insert(range(0, 2, {1, 0, 0})), Item::retain(3)},
       {Item::retain(4), Item::del(1)},
       {Item::insert(range(0, 2, {1, 0, 0})), Item::retain(2), Item::del(1)}},
      {"a later delete of a retained run",
       {Item::retain(1), Item::insert(range(0, 1, {1, 0, 0}))},
       {Item::del(3)},
       {Item::del(2)}},
      {"the rest of the first delta follows unchanged",
       {Item::retain(2), Item::del(1), Item::retain(3), Item::insert(single(1, {1, 0, 0}))},
       {Item::retain(1)},
       {Item::retain(2), Item::del(1), Item::retain(3), Item::insert(single(1, {1, 0, 0}))}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D::compose(D(c.first), D(c.later)).vec, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zorl_internal::delta::seq
