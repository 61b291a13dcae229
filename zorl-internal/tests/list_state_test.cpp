/*
 * Drives a list's state through edits, diffs and snapshots and compares it with hand-worked values
 * or a plain-vector model. Edits go in as raw ops or direct calls, diffs go in with an arena that
 * holds value ranges and registers children, and entries().iter() shows the outcome with ids as
 * well as values. Snapshots are written by encode_snapshot and read back through a
 * ContainerWrapper, or hand-built by state_part and given to decode_snapshot_fast. Up to four
 * elements stay in a tiny form and a fifth makes a tree, so a test's list size decides which form
 * it covers.
 */
#include "zorl-internal/state/list_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"

namespace zorl_internal::state::list_state {
namespace {

using Buf = std::vector<std::uint8_t>;
using event::DiffApplyMode;
using zorl_common::PeerID;
using RawItem = event::ListRawDelta::Item;

using zorl_common::kUnreachable;

ContainerIdx list_idx(std::uint32_t slot = 0) {
  return ContainerIdx::from_type_and_slot(ContainerType::List, slot);
}

// Another kind of error becomes text that matches no expected message, so a comparison fails with
// the real message in view instead of reading through a null pointer.
std::string decode_error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

// The logged form of an op; the state reads only the raw op.
const op::Op kLogged{0, ContainerIdx(), {op::content::MapSet{}}};

// The id covers the first value alone. IdFull is written peer, lamport, counter, while the raw op
// takes peer and counter together and the lamport apart.
op::RawOp insert_op(std::uint32_t pos, std::vector<ZorlValue> values, IdFull id) {
  op::content::ListOp list{
      op::content::ListOp::Insert{op::content::RawValues{std::move(values)}, pos}};
  return op::RawOp{id.id(), id.lamport, list_idx(), {std::move(list)}};
}

// The sign of signed_len gives the direction and pos the element it starts from. The ids are
// fixed, since the tests using this look only at which elements and children go.
op::RawOp delete_op(std::int64_t pos, std::int64_t signed_len) {
  container::list::list_op::InnerListOp::Delete del{{{1, 0}, {pos, signed_len}}};
  return op::RawOp{{1, 50}, 50, list_idx(), {op::content::ListOp{del}}};
}

// Elements get ids of peer 1 with lamport and counter both counting up from 0.
ListState list_of(std::initializer_list<ZorlValue> values) {
  ListState list(list_idx());
  list.insert_batch(0, values, IdFull{1, 0, 0});
  return list;
}

// The sizes of the insert items of an event delta, and its retains and deletes in order.
std::vector<std::string> shape(const event::Diff& diff) {
  std::vector<std::string> out;
  // std::get throws if the diff is not a list diff, which fails the test at once.
  for (const auto& item : std::get<event::ListDiff>(diff.v).items()) {
    if (item.is_retain()) {
      out.push_back(fmt::format("retain {}", item.as_retain().len));
    } else {
      const auto& replace = item.as_replace();
      // One replace item can hold an insert and a delete together, so it gives up to two strings,
      // insert first. Empty halves are left out.
      if (replace.value.size() != 0) out.push_back(fmt::format("insert {}", replace.value.size()));
      if (replace.delete_len != 0) out.push_back(fmt::format("delete {}", replace.delete_len));
    }
  }
  return out;
}

// Names arena values by their range instead of carrying them. Validation needs just the bounds,
// but applying the slice needs the arena that allocated the range.
op::SliceWithId range_slice(op::SliceRange range, IdFull id) {
  return op::SliceWithId{range, std::nullopt, id};
}

// Built out of line: GCC 12 takes the variant inside an inlined insert item for uninitialised.
[[gnu::noinline]] RawItem insert_item(op::SliceWithId slice) {
  return RawItem::insert(std::move(slice));
}

// Element i takes the op's lamport and counter plus i: from lamport 10 and counter 7 the third
// value gets 12 and 9.
TEST(ListState, OneOpsValuesGetConsecutiveIds) {
  ListState list(list_idx());
  const PeerID p = 77;
  ASSERT_TRUE(list.apply_local_op(
      insert_op(0, {ZorlValue(1), ZorlValue(2), ZorlValue(3)}, IdFull{p, 10, 7}), kLogged));
  const std::vector<Elem> elems = list.entries().iter();
  ASSERT_EQ(elems.size(), 3u);
  EXPECT_EQ(elems[0].id, (IdFull{p, 10, 7}));
  EXPECT_EQ(elems[1].id, (IdFull{p, 11, 8}));
  EXPECT_EQ(elems[2].id, (IdFull{p, 12, 9}));
  // Lookup goes by peer and counter, so counter 8 finds the second element. 10 is the first
  // element's lamport but no element's counter, and so finds nothing.
  EXPECT_EQ(list.get_index_of_id({p, 8}), 1u);
  EXPECT_EQ(list.get_index_of_id({p, 10}), std::nullopt);
  EXPECT_EQ(list.get_index_of_id({p + 1, 8}), std::nullopt);
}

TEST(ListState, LocalDeletesRunForwardOrBackward) {
  // A negative length counts back from pos and includes it: pos 5 with -3 removes positions 3, 4
  // and 5. A positive one runs forward from pos: 5 with 2 removes 5 and 6. A length of 0 removes
  // nothing.
  const struct {
    std::int64_t pos;
    std::int64_t signed_len;
    std::vector<int> left;
  } cases[] = {
      {5, -3, {0, 1, 2, 6, 7}},
      {5, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {5, 2, {0, 1, 2, 3, 4, 7}},
      {0, -1, {1, 2, 3, 4, 5, 6, 7}},
      {2, 6, {0, 1}},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh list of eight, as the op changes it in place. Values equal their
    // positions, so what is left shows directly which positions went.
    ListState list = list_of({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(list.apply_local_op(delete_op(c.pos, c.signed_len), kLogged));
    std::vector<ZorlValue> want(c.left.begin(), c.left.end());
    EXPECT_EQ(list.to_vec(), want) << c.pos << " " << c.signed_len;
  }
}

TEST(ListState, LocalDeletesReportRemovedChildrenInListOrder) {
  const auto a = ContainerID::new_normal({1, 1}, ContainerType::Map);
  const auto b = ContainerID::new_normal({1, 2}, ContainerType::Text);
  for (int extra = 0; extra < 4; ++extra) {
    // Both forms: 3 elements stay tiny, 3 + extra more become a tree from the fifth on.
    ListState list = list_of({ZorlValue(a), ZorlValue(0), ZorlValue(b)});
    // Padding goes at the end, so the two children stay at positions 0 and 2 whatever the form.
    for (int i = 0; i < extra; ++i) list.insert(list.len(), ZorlValue(i), IdFull{2, 0, i});
    // Starts at position 2 and runs back to 0, meeting b before a; the report must still be in
    // list order, a then b.
    auto result = list.apply_local_op(delete_op(2, -3), kLogged);
    EXPECT_EQ(result->deleted_containers, (std::vector<ContainerID>{a, b})) << extra;
    EXPECT_EQ(list.get_child_container_index(a), std::nullopt);
    EXPECT_EQ(list.get_child_container_index(b), std::nullopt);
    // A deleted child may be put back: the insert reports no deletions and the lookup finds the
    // child at its new place.
    auto insert = list.apply_local_op(insert_op(0, {ZorlValue(a)}, IdFull{3, 0, 0}), kLogged);
    EXPECT_TRUE(insert->deleted_containers.empty());
    EXPECT_EQ(list.get_child_container_index(a), 0u);
  }
}

TEST(ListStateDeathTest, PositionsOutsideTheListStop) {
  ListState list = list_of({1, 2});
  // Inserting at the length itself is an append and is allowed, so 3 is the first bad position for
  // two elements.
  EXPECT_DEATH(list.insert(3, ZorlValue(0), IdFull{}),
               "insertion index \\(is 3\\) should be <= len \\(is 2\\)");
  // The end is exclusive, so the largest end allowed here is 2.
  EXPECT_DEATH(list.delete_range(1, 3), "outside the list");
  // A delete needs an existing element, so unlike an insert it may not name the position equal to
  // the length.
  EXPECT_DEATH(list.delete_(2), "deletion index");
  // An op or diff of another container's kind is a caller's mistake, not bad input: the state
  // stops the process instead of returning an error.
  const op::RawOp map_op{{}, 0, list_idx(), {op::content::MapSet{"k", ZorlValue(1)}}};
  EXPECT_DEATH((void)list.apply_local_op(map_op, kLogged), kUnreachable);
  EXPECT_DEATH((void)list.validate_diff(event::InternalDiff{2.0}), kUnreachable);
  // The context is checked before any item matters: with a default context even an empty delta
  // stops.
  EXPECT_DEATH(list.apply_diff(event::InternalDiff{event::ListRawDelta{}}, {}),
               "the document should be alive");
}

// A plain-vector model drives the list through both forms and back.
TEST(ListState, RandomInsertsAndDeletesMatchAVectorModel) {
  // A fixed seed makes each run take the same steps, and the trace prints seed and step, so a
  // failure can be replayed.
  const std::uint32_t seed = 12;
  std::mt19937 rng(seed);
  ListState list(list_idx());
  std::vector<Elem> model;
  // Every child id ever removed. Child ids are built from the step number and so are not used
  // twice, which means that nothing in here may be found again.
  std::vector<ContainerID> gone;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(fmt::format("seed {} step {}", seed, step));
    // Lean towards short lists so that the switch at the fifth element is crossed often.
    const bool grow = model.size() < 3 || rng() % 100 < (model.size() > 12 ? 35u : 55u);
    if (grow) {
      // The extra 1 lets the position equal the length, so appends are covered too.
      const std::size_t pos = rng() % (model.size() + 1);
      // The step serves as lamport and counter, so every element has its own id and a mix-up
      // between equal-looking elements would show.
      const IdFull id{rng() % 3, static_cast<zorl_common::Lamport>(step), step};
      ZorlValue value = rng() % 3 == 0
                            ? ZorlValue(ContainerID::new_normal({9, step}, ContainerType::Map))
                            : ZorlValue(step);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), Elem{value, id});
      list.insert(pos, value, id);
    } else {
      // Lists shorter than three always grow, so the model is not empty here and the modulus is
      // not zero.
      const std::size_t start = rng() % model.size();
      // Takes one to three elements without passing the end: with 8 elements and start 7, min(3,
      // 1) is 1, the random part is 0 and end is 8.
      const std::size_t end = start + 1 + rng() % std::min<std::size_t>(3, model.size() - start);
      // Gathered from the model before its elements are erased, in list order, which is the order
      // delete_range must report.
      std::vector<ContainerID> want_removed;
      for (std::size_t i = start; i < end; ++i) {
        if (const auto* child = model[i].v.get_if<ContainerID>()) want_removed.push_back(*child);
      }
      std::vector<ContainerID> removed;
      // Half of the single-element deletes go through delete_, which returns the value removed.
      if (end == start + 1 && rng() % 2 == 0) {
        EXPECT_EQ(list.delete_(start), model[start].v);
        // delete_ has no list of removed children to fill, so the expected one is copied to let
        // the shared comparison below pass.
        removed = want_removed;
      } else {
        list.delete_range(start, end, &removed);
      }
      EXPECT_EQ(removed, want_removed);
      gone.insert(gone.end(), want_removed.begin(), want_removed.end());
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(start),
                  model.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // Compared after every step, ids included, so the first wrong step is the one reported.
    ASSERT_EQ(list.entries().iter(), model);
    ASSERT_EQ(list.len(), model.size());
    // The form depends on the present size alone: shrinking back to four elements must bring the
    // tiny form back.
    ASSERT_EQ(list.entries().is_tiny(), model.size() <= 4);
    std::size_t children = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (const auto* child = model[i].v.get_if<ContainerID>()) {
        ++children;
        // Both lookups must follow the child as inserts and deletes before it shift its position.
        ASSERT_EQ(list.get_child_container_index(*child), i);
        ASSERT_EQ(list.get_child_index(*child), event::Index{i});
      }
    }
    if (!list.entries().is_tiny()) {
      // Just the tree form keeps this table. An equal count shows that no removed child was left
      // behind in it.
      ASSERT_EQ(list.entries().tree()->child_leaves.size(), children);
      ASSERT_EQ(list.entries().tree()->tree.check_invariants(), std::nullopt);
    }
    // gone keeps growing, so the whole of it is checked on every 200th step and not on each.
    if (step % 200 == 0) {
      for (const auto& child : gone) ASSERT_EQ(list.get_child_container_index(child), std::nullopt);
    }
  }
}

TEST(ListState, ValidateDiffChecksEveryItemAgainstTheLength) {
  // A slice holding a value in place counts as one element, whatever the value is.
  const auto one_value = [] {
    return insert_item(op::SliceWithId{ZorlValue(9), std::nullopt, IdFull{}});
  };
  // Added to a position of 1 this wraps to 0, which would pass a plain comparison with the length.
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  // Each item is checked at the position and length reached so far. For retain 2, insert 1, delete
  // 2 both stand at 3 after the insert, and 3 + 2 exceeds 3. A retain's message gives the position
  // reached, 2 + 1 = 3 in the fifth case. A range of 0 to 5 adds five elements, while the reversed
  // 5 to 0 adds none.
  const struct {
    std::vector<RawItem> items;
    std::string error;  // empty when the diff fits
  } cases[] = {
      {{RawItem::retain(3)}, "list diff retains 3 items but state only has 2"},
      {{RawItem::retain(1), one_value(), RawItem::del(1)}, ""},
      {{RawItem::retain(2), one_value(), RawItem::del(2)},
       "list diff deletes 2 at 3 but state only has 3"},
      {{RawItem::del(3)}, "list diff deletes 3 at 0 but state only has 2"},
      {{RawItem::retain(2), RawItem::retain(1), one_value()},
       "list diff retains 3 items but state only has 2"},
      {{RawItem::retain(1), insert_item(range_slice({0, 5}, {})), RawItem::retain(1)}, ""},
      {{insert_item(range_slice({5, 0}, {})), RawItem::retain(3)},
       "list diff retains 3 items but state only has 2"},
      // Counts that would wrap around are refused, not summed.
      {{RawItem::retain(1), RawItem::del(kHuge)},
       fmt::format("list diff deletes {} at 1 but state only has 2", kHuge)},
      {{RawItem::retain(1), RawItem::retain(kHuge)},
       fmt::format("list diff retains {} items but state only has 2", kHuge)},
  };
  for (const auto& c : cases) {
    const ListState list = list_of({1, 2});
    event::ListRawDelta delta;
    delta.vec = c.items;
    auto checked = list.validate_diff(event::InternalDiff{delta});
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.error;
    const auto* unknown = checked.error().get_if<ZorlError::Unknown>();
    ASSERT_NE(unknown, nullptr) << checked.error().message();
    // The text continues after " at " with a part that is not compared.
    EXPECT_TRUE(unknown->text.starts_with(c.error + " at ")) << unknown->text;
    EXPECT_EQ(list.len(), 2u);
  }
}

TEST(ListState, DiffsApplyAndReportGroupsOfEight) {
  arena::SharedArena arena;
  std::vector<ZorlValue> twenty;
  for (int i = 0; i < 20; ++i) twenty.emplace_back(i);
  // The arena owns the values; the diff below refers to them by this range, so the arena must
  // outlive both uses of the diff.
  const op::SliceRange range = arena.alloc_values(twenty);
  const ApplyContext ctx{{}, DiffApplyMode::Import, &arena};

  ListState list(list_idx());
  event::ListRawDelta delta;
  const op::SliceWithId inserted = range_slice(range, IdFull{4, 100, 30});
  delta.vec.push_back(insert_item(inserted));
  const event::Diff diff = list.apply_diff_and_convert(event::InternalDiff{delta}, ctx);
  // Twenty values are reported in pieces of at most eight: 8 + 8 + 4.
  EXPECT_EQ(shape(diff), (std::vector<std::string>{"insert 8", "insert 8", "insert 4"}));
  EXPECT_EQ(list.to_vec(), twenty);
  // The slice's id belongs to its first value, so element 19 has lamport 100 + 19 and counter 30 +
  // 19.
  EXPECT_EQ(list.entries().iter()[19].id, (IdFull{4, 119, 49}));

  // Retain, one child container, delete: the child comes out as a registered handler.
  const auto child = ContainerID::new_normal({4, 1}, ContainerType::Text);
  // Of the twenty elements, two are kept, the child goes in at position 2 and the next fifteen, 2
  // to 16, are deleted. That leaves 17, 18 and 19 behind the child, six elements in all.
  event::ListRawDelta second;
  second.vec.push_back(RawItem::retain(2));
  second.vec.push_back(insert_item(op::SliceWithId{ZorlValue(child), std::nullopt, {}}));
  second.vec.push_back(RawItem::del(15));
  const event::Diff reported = list.apply_diff_and_convert(event::InternalDiff{second}, ctx);
  EXPECT_EQ(shape(reported), (std::vector<std::string>{"retain 2", "insert 1", "delete 15"}));
  // A reference into reported, which has to stay alive while items and h are used. Item 0 is the
  // retain and item 1 holds the child.
  const auto& items = std::get<event::ListDiff>(reported.v).items();
  const handler::Handler* h = items[1].as_replace().value[0].as_handler();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id(), child);
  // Building the event registers the child in the arena, and the handler must carry the same index
  // that the arena gives for its id.
  EXPECT_EQ(arena.id_to_idx(child), h->attached()->idx);
  EXPECT_EQ(list.to_vec(), (std::vector<ZorlValue>{0, 1, ZorlValue(child), 17, 18, 19}));
  EXPECT_EQ(list.get_child_container_index(child), 2u);

  // The same diff without an event gives the same state.
  ListState quiet(list_idx());
  // Both diffs must run in the same order, since the second one's positions count from the list
  // that the first one leaves.
  ASSERT_TRUE(quiet.apply_diff(event::InternalDiff{delta}, ctx));
  ASSERT_TRUE(quiet.apply_diff(event::InternalDiff{second}, ctx));
  EXPECT_EQ(quiet.entries().iter(), list.entries().iter());

  // The whole list as a diff.
  EXPECT_EQ(shape(list.to_diff(ctx)), std::vector<std::string>{"insert 6"});
}

// The blob of a root list: header, then the state's own value and state parts.
Buf blob_of(const ListState& list) {
  Buf blob = {0x01, 0x01, 0x00};
  // encode_snapshot appends to the buffer and leaves the header bytes in place.
  list.encode_snapshot(blob);
  return blob;
}

TEST(ListSnapshot, IdTableIsOneFieldOfThreeDeltaColumns) {
  ListState list(list_idx());
  // The peer has two different low bytes, so the expected table shows that the lowest byte is
  // stored first: 02 01 and then six zeros.
  list.insert_batch(0, {ZorlValue(true), ZorlValue(false)}, IdFull{0x0102, 5, 3});
  Buf out;
  list.encode_snapshot(out);
  // The value part opens with the number of elements, and the values follow in list order.
  Buf want = {0x02};
  ZorlValue(true).serialize(want);
  ZorlValue(false).serialize(want);
  // One peer; peer index deltas 0,0 (a run of two), counters 3,4 (deltas 3,1), lamport -
  // counter 2,2 (deltas 2,0).
  want.insert(want.end(), {0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 0});
  // One field, then three columns, each led by its byte length. 04 00 is a run of two zero deltas.
  // 03 06 02 is two separate deltas, 3 and 1, and 03 04 00 is 2 and 0; counts and deltas are
  // zigzag coded, so 3 is written as 6 and a literal group of two as 03.
  want.insert(want.end(),
              {0x01, 0x03, 0x02, 0x04, 0x00, 0x03, 0x03, 0x06, 0x02, 0x03, 0x03, 0x04, 0x00});
  EXPECT_EQ(out, want);
}

TEST(ListSnapshot, AnEmptyListsBlobIsShortEnoughToReadAsEmpty) {
  const ListState empty(list_idx());
  Buf out;
  empty.encode_snapshot(out);
  // Value part: no elements. State part: no peers, then one field of three empty columns.
  EXPECT_EQ(out, (Buf{0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));

  // The store tells an empty state by its blob's length alone, without decoding it.
  using container_wrapper::ContainerWrapper;
  auto lazy = ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(blob_of(empty)));
  ASSERT_TRUE(lazy.has_value());
  EXPECT_TRUE(lazy->is_state_empty());
  auto one =
      ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(blob_of(list_of({ZorlValue(1)}))));
  ASSERT_TRUE(one.has_value());
  EXPECT_FALSE(one->is_state_empty());

  // Yields the decoded value and the bytes after it, which are the state part that
  // decode_snapshot_fast expects.
  auto value = ListState::decode_value(out);
  ASSERT_TRUE(value.has_value());
  auto back = ListState::decode_snapshot_fast(list_idx(), value->first, value->second);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->len(), 0u);
}

TEST(ListSnapshot, TheLargestStorableIdsReopen) {
  ListState list(list_idx());
  // These ids reach the ends of the stored range. Lamport minus counter is 2147483647 for the
  // first, 0 for the second and -2147483647 for the third, and each of them fits an i32.
  list.insert(0, ZorlValue(1), IdFull{7, 2147483647, 0});
  list.insert(1, ZorlValue(2), IdFull{7, 2147483647, 2147483647});
  list.insert(2, ZorlValue(3), IdFull{7, 0, 2147483647});
  const Buf blob = blob_of(list);
  auto lazy = container_wrapper::ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(blob));
  ASSERT_TRUE(lazy.has_value());
  ASSERT_TRUE(lazy->decode_state(list_idx(), {}, 0).has_value());
  EXPECT_EQ(lazy->state()->get_if<ListState>()->entries().iter(), list.entries().iter());
}

TEST(ListSnapshotDeathTest, IdsTheFormCannotHoldStop) {
  // The reader rebuilds a lamport as an i32; saving these would make a blob that cannot be
  // reopened.
  const IdFull unstorable[] = {{7, 2147483648u, 0}, {7, 4294967295u, 5}, {7, 3, -1}};
  for (const IdFull& id : unstorable) {
    ListState list(list_idx());
    // A storable element comes first, so a check that looked at the first id alone would miss the
    // bad one.
    list.insert(0, ZorlValue(1), IdFull{7, 1, 1});
    list.insert(1, ZorlValue(2), id);
    Buf out;
    EXPECT_DEATH(list.encode_snapshot(out), "cannot be stored") << id.lamport << " " << id.counter;
  }
}

TEST(ListSnapshot, RandomListsSurviveEncodeLazyReadsAndFullDecode) {
  const std::uint32_t seed = 31;
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
    ListState list(list_idx());
    // Zero to thirteen elements, which covers the empty list and both forms.
    const int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) {
      // Peers are multiples of 2^40, so the upper bytes of the peer table are used. The lamport
      // can be smaller than the counter, which makes the stored difference negative.
      const IdFull id{rng() % 4 * 0x10000000000ull, static_cast<zorl_common::Lamport>(rng() % 5000),
                      static_cast<zorl_common::Counter>(rng() % 4000)};
      ZorlValue value = rng() % 4 == 0
                            ? ZorlValue(ContainerID::new_normal({1, i}, ContainerType::List))
                            : ZorlValue(std::string(rng() % 3, 'v'));
      list.insert(rng() % (list.len() + 1), std::move(value), id);
    }
    const Buf blob = blob_of(list);
    auto lazy = container_wrapper::ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(blob));
    ASSERT_TRUE(lazy.has_value());
    EXPECT_EQ(lazy->list_len(list_idx(), 0).value(), list.len());
    // Goes one index past the end on purpose: there too the lazy read must answer as the state
    // does.
    for (std::size_t i = 0; i <= list.len(); ++i) {
      EXPECT_EQ(lazy->list_get(list_idx(), 0, i).value(), list.get(i));
    }
    // The lazy reads have to come before this call, because afterwards the wrapper holds a decoded
    // state.
    ASSERT_TRUE(lazy->decode_state(list_idx(), {}, 0).has_value());
    const ListState* back = lazy->state()->get_if<ListState>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->entries().iter(), list.entries().iter());
    EXPECT_EQ(back->entries().is_tiny(), list.len() <= 4);
    // Encoding after the decode must give back the very bytes it was opened from.
    EXPECT_EQ(lazy->encode().to_vector(), blob);
  }
}

// A state part: the peer table, then the id table from three columns of rows.
Buf state_part(std::vector<PeerID> peers, std::vector<std::uint64_t> peer_index,
               std::vector<std::int32_t> counters, std::vector<std::int32_t> deltas) {
  namespace columnar = zorl_common::columnar;
  // One byte is enough for the count as long as fewer than 128 peers are passed; larger counts
  // take more bytes.
  Buf out = {static_cast<std::uint8_t>(peers.size())};
  for (PeerID p : peers) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
  }
  columnar::DeltaRleEncoder<std::uint64_t> a;
  columnar::DeltaRleEncoder<std::int32_t> b;
  columnar::DeltaRleEncoder<std::int32_t> c;
  // The columns may differ in length and nothing here checks it, which is how the tests make rows
  // that do not match. The last column holds lamport minus counter.
  for (auto v : peer_index) a.append(v);
  for (auto v : counters) b.append(v);
  for (auto v : deltas) c.append(v);
  const std::vector<std::uint8_t> columns[] = {a.finish(), b.finish(), c.finish()};
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
  return out;
}

TEST(ListSnapshot, EveryDecodeFaultHasItsMessage) {
  const ZorlValue two(zorl_common::ZorlList{ZorlValue(1), ZorlValue(2)});
  const Buf peer = {0x01, 9, 0, 0, 0, 0, 0, 0, 0};
  // Each case keeps everything before its fault valid, so the decoder gets as far as the check
  // meant. The large peer count is 2^61, and at 8 bytes a peer that is 2^64. A lamport is counter
  // plus delta: 5 + 0x7FFFFFFF passes the i32 maximum, and 5 - 6 is -1.
  const struct {
    const char* name;
    Buf part;
    std::string message;
  } cases[] = {
      {"no peer count", {}, "Decode list state failed: invalid peer table length"},
      {"peer count too large",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       "Decode list state failed: peer table byte length overflow"},
      {"peers cut short", {0x01, 9}, "Decode list state failed: truncated peer table"},
      {"three rows for two values", state_part({9}, {0, 0, 0}, {0, 1, 2}, {0, 0, 0}),
       "Decode list state failed: id/value length mismatch"},
      {"one row for two values", state_part({9}, {0, 0}, {0}, {0, 0}),
       "Decode list state failed: id/value length mismatch"},
      {"peer index past the table", state_part({9}, {0, 1}, {0, 1}, {0, 0}),
       "Decode list state failed: peer index out of range"},
      {"negative counter", state_part({9}, {0, 0}, {0, -1}, {0, 0}),
       "Decode list state failed: negative counter"},
      {"lamport past 32 bits", state_part({9}, {0, 0}, {0, 5}, {0, 0x7FFFFFFF}),
       "Decode list state failed: lamport overflow"},
      {"negative lamport", state_part({9}, {0, 0}, {0, 5}, {0, -6}),
       "Decode list state failed: negative lamport"},
  };
  for (const auto& c : cases) {
    auto decoded = ListState::decode_snapshot_fast(list_idx(), two, c.part);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decode_error_text(decoded.error()), c.message) << c.name;
  }

  // The block's framing: no block, a field count of 0, fewer than 3 columns, a broken column.
  const Buf framing[] = {
      {},
      {0x00},
      {0x01, 0x02, 0x00, 0x00},
      {0x01, 0x03, 0x01, 0x00, 0x00, 0x00},
  };
  for (const Buf& block : framing) {
    Buf part = peer;
    // The peer table in front is whole, so the failure has to come from the block itself.
    part.insert(part.end(), block.begin(), block.end());
    auto decoded = ListState::decode_snapshot_fast(list_idx(), two, part);
    ASSERT_FALSE(decoded.has_value()) << ::testing::PrintToString(block);
    EXPECT_TRUE(decode_error_text(decoded.error())
                    .starts_with("Decode list state failed: invalid id table: "))
        << decode_error_text(decoded.error());
  }

  // Rows run to the shortest column; bytes after the block are not read.
  Buf longer = state_part({9}, {0, 0, 0}, {3, 4}, {1, 1, 1});
  longer.push_back(0xEE);
  auto fine = ListState::decode_snapshot_fast(list_idx(), two, longer);
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
  // The counter column has two rows, so the third rows of the others are dropped. Counters 3 and 4
  // with a delta of 1 give lamports 4 and 5.
  EXPECT_EQ(fine->entries().iter(),
            (std::vector<Elem>{{ZorlValue(1), IdFull{9, 4, 3}}, {ZorlValue(2), IdFull{9, 5, 4}}}));

  // A run claiming a billion rows is a mismatch, found without reading them all.
  Buf runaway = peer;
  const Buf run = {0x80, 0xA8, 0xD6, 0xB9, 0x07, 0x00};  // a run of 10^9 zero deltas
  zorl_common::columnar::write_field_count(runaway, 1);
  // All three columns need the long run, because the shortest column sets the number of rows.
  const std::vector<std::uint8_t> columns[] = {run, run, run};
  zorl_common::columnar::write_table(runaway, columns);
  auto huge = ListState::decode_snapshot_fast(list_idx(), two, runaway);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(decode_error_text(huge.error()), "Decode list state failed: id/value length mismatch");

  // The count promises two elements, but a single byte follows it.
  const Buf bad_value = {0x02, 0x03};
  auto value = ListState::decode_value(bad_value);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(decode_error_text(value.error()), "Decode list value failed");
}

TEST(ListSnapshot, DamagedBlobsGiveErrorsNotCrashes) {
  ListState list(list_idx());
  // Seven elements from two peers give the blob a tree-sized list and a peer table with more than
  // one entry.
  for (int i = 0; i < 7; ++i) {
    list.insert(static_cast<std::size_t>(i), ZorlValue(i),
                IdFull{static_cast<PeerID>(i % 2), 10, i});
  }
  const Buf blob = blob_of(list);
  const auto try_decode = [](const Buf& bytes) {
    auto w = container_wrapper::ContainerWrapper::try_new_from_bytes(zorl_common::Bytes(bytes));
    // Either step may refuse the bytes and the result is dropped: the test is that both return at
    // all.
    if (w) (void)w->decode_state(list_idx(), {}, 0);
  };
  tests::for_each_damaged(blob, try_decode);
}

}  // namespace
}  // namespace zorl_internal::state::list_state
