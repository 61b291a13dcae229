/*
 * Checks a movable list state from three sides: local ops, diffs brought in from elsewhere, and
 * the snapshot bytes it saves and reads. `Local` builds and applies ops and hands out their ids,
 * so a test can name an element by the lamport and peer it must have received. Diffs go through
 * `apply_checked`, which replays the returned event on the old values and compares the result with
 * the state. Snapshot tests compare rows and exact bytes, run random edits through a round trip,
 * and feed hand-made or damaged blobs to the decoder. Two index spaces run through it all: op
 * indexes count dead items, visible indexes count alive ones.
 */
#include "zorl-internal/state/movable_list_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/arena.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/movable_list_state/snapshot.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"

namespace zorl_internal::state::movable_list_state {
namespace {

using delta::movable_list::ElementDelta;
using delta::movable_list::ListItemIds;
using delta::movable_list::MovableListInnerDelta;
using inner::IndexKind;
using inner::kNoneIdLp;
using zorl_common::CompactIdLp;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::PeerID;
using InnerListOp = container::list::list_op::InnerListOp;
using SeqItem = decltype(MovableListInnerDelta::list)::Item;

const ContainerIdx kIdx = ContainerIdx::from_type_and_slot(ContainerType::MovableList, 2);

// `Local::apply` hands over this same op whatever edit it makes, so the results checked here have
// to come from the `RawOp` beside it.
op::Op logged() {
  return op::Op{0,
                ContainerIdx(),
                {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{0.0}}}};
}

// Dereferences the list without a check, so it relies on `get_value` returning a list value, also
// for an empty state.
std::vector<ZorlValue> values_of(const MovableListState& s) {
  return s.get_value().get_if<zorl_common::ZorlListValue>()->get();
}

std::vector<ZorlValue> strs(std::initializer_list<const char*> texts) {
  std::vector<ZorlValue> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// Applies a list event to the values it was made against.
std::vector<ZorlValue> apply_event(const std::vector<ZorlValue>& old, const event::Diff& diff) {
  // The pointer is used right after this check, so a diff of another kind reports a failure and
  // then dereferences null; callers pass list events only.
  const auto* list = std::get_if<event::ListDiff>(&diff.v);
  EXPECT_NE(list, nullptr);
  std::vector<ZorlValue> out;
  // `at` is the cursor into the old values, moved by retains and deletes but not by inserts. With
  // old values a, b, c and the items delete 1, retain 2, insert a, the output is b, c, a.
  std::size_t at = 0;
  list->for_each([&](const auto& item) {
    if (item.is_retain()) {
      // `at()` throws when a retain runs past the old values, so an event that is too long fails
      // the test instead of reading out of bounds.
      for (std::size_t i = 0; i < item.as_retain().len; ++i) out.push_back(old.at(at++));
      return;
    }
    for (const auto& v : item.as_replace().value) out.push_back(v.to_value());
    // A delete copies nothing and only skips old values. What is left after the last item is
    // copied by the loop below, since an event need not end with a retain.
    at += item.as_replace().delete_len;
  });
  while (at < old.size()) out.push_back(old[at++]);
  return out;
}

// The from_move flags of every inserted value, in order.
std::vector<bool> move_flags(const event::Diff& diff) {
  // There is one flag per inserted value, not per item: a replace that inserts three values adds
  // three flags, and one that only deletes adds none. An empty result therefore means the event
  // inserted nothing.
  std::vector<bool> out;
  std::get<event::ListDiff>(diff.v).for_each([&](const auto& item) {
    if (!item.is_replace()) return;
    for (std::size_t i = 0; i < item.as_replace().value.size(); ++i) {
      out.push_back(item.as_replace().attr.from_move);
    }
  });
  return out;
}

// Drives a state the way the handlers do: visible indexes in, op indexes in the ops.
struct Local {
  // Tests set `peer`, `counter` and `lamport` directly to choose the ids of the next op. The
  // counter is shared by all peers a test switches between, so switching back to an earlier peer
  // does not reuse an id.
  MovableListState s{kIdx};
  PeerID peer = 1;
  Counter counter = 0;
  Lamport lamport = 0;

  // Stamps the op with the current counter and lamport and then moves both on by `atoms`, the
  // number of ids the op uses up. After inserting three values from zero, the next op gets counter
  // 3 and lamport 3.
  op::RawOp raw(op::content::ListOp list_op, Counter atoms = 1) {
    op::RawOp out{{peer, counter}, lamport, kIdx, {std::move(list_op)}};
    counter += atoms;
    lamport += static_cast<Lamport>(atoms);
    return out;
  }
  ApplyLocalOpReturn apply(op::content::ListOp list_op, Counter atoms = 1) {
    auto result = s.apply_local_op(raw(std::move(list_op), atoms), logged());
    // A failed op is recorded here, but the dereference below still runs, so tests must pass ops
    // that the state accepts.
    EXPECT_TRUE(result.has_value());
    return *result;
  }
  // An index equal to the visible length has no leaf and maps to the op length, which is after
  // trailing dead items too. With the items `. a . b c d .`, where a dot is dead, visible 2 is c
  // at op index 4 and visible 4 gives 7.
  std::size_t op_of_visible(std::size_t visible) const {
    if (visible == s.len()) return s.inner().op_len();
    return s.inner().get_index_of(*s.inner().leaf_at(visible, IndexKind::Visible), IndexKind::Op);
  }
  // Each value uses up one id, so the atom count is the number of values. It is taken before the
  // vector is moved into the op.
  ApplyLocalOpReturn insert_op(std::size_t op_pos, std::vector<ZorlValue> values) {
    const auto n = static_cast<Counter>(values.size());
    return apply({op::content::ListOp::Insert{op::content::RawValues{std::move(values)},
                                              static_cast<std::uint32_t>(op_pos)}},
                 n);
  }
  ApplyLocalOpReturn insert(std::size_t visible, std::vector<ZorlValue> values) {
    return insert_op(op_of_visible(visible), std::move(values));
  }
  // Needs `visible` below the visible length: past it there is no leaf, and both dereferences here
  // would be of empty optionals. The visible lookup finds alive items, so `pointed_by` is set.
  CompactIdLp elem_at(std::size_t visible) const {
    return *s.inner().list().elem(*s.inner().leaf_at(visible, IndexKind::Visible)).pointed_by;
  }
  // Both indexes are converted before the op is applied, while the moved item still stands at its
  // old place. The op also names the element, so the state gets both where it is and which one it
  // is.
  void move(std::size_t from, std::size_t to) {
    apply({InnerListOp::Move{static_cast<std::uint32_t>(op_of_visible(from)),
                             elem_at(from).to_id_lp(),
                             static_cast<std::uint32_t>(op_of_visible(to))}});
  }
  // `pos` is an op index and the sign of the length gives the direction: position 5 with length -2
  // takes 5 and then 4. The op uses as many ids as it deletes items, so the atom count is the
  // absolute length.
  ApplyLocalOpReturn remove_op(std::int64_t pos, std::int64_t signed_len) {
    const auto n = static_cast<Counter>(signed_len < 0 ? -signed_len : signed_len);
    return apply({InnerListOp::Delete{{{peer, counter}, {pos, signed_len}}}}, n);
  }
  // A set names the element and not an index, so only the lookup of the element depends on where
  // it currently sits.
  ApplyLocalOpReturn set(std::size_t visible, ZorlValue value) {
    return apply({InnerListOp::Set{elem_at(visible).to_id_lp(), std::move(value)}});
  }
};

// The ids of every item, dead or alive, in order, with their aliveness.
std::vector<std::pair<IdFull, bool>> items_of(const MovableListState& s) {
  std::vector<std::pair<IdFull, bool>> out;
  s.inner().list().for_each(
      [&](auto, const ListItem& item) { out.emplace_back(item.id, item.alive()); });
  return out;
}

// ---- local operations ----

TEST(MovableListLocal, InsertGivesEachValueItsOwnIdsAndAppendsAtTheOpLength) {
  // `IdFull` is written as peer, lamport, counter and `IdLp` as lamport, peer. The first value
  // here therefore gets {9, 20, 4}, and each following one is a step higher in both lamport and
  // counter.
  Local l;
  l.peer = 9;
  l.counter = 4;
  l.lamport = 20;
  l.insert_op(0, strs({"a", "b", "c"}));
  const std::vector<std::pair<IdFull, bool>> want = {
      {{9, 20, 4}, true}, {{9, 21, 5}, true}, {{9, 22, 6}, true}};
  EXPECT_EQ(items_of(l.s), want);
  for (const auto& [id, alive] : want) {
    // A freshly inserted element is named after the item that holds it, so its element id, value
    // id and position are all the same. A later move changes only the position and a later set
    // only the value id.
    const inner::Element* e = l.s.inner().element(CompactIdLp(id.idlp()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value_id, id.idlp());
    EXPECT_EQ(e->pos, id.idlp());
  }
  // Op index 3 equals the op length, which is valid and appends. The next insert at 1 goes before
  // b, giving a, x, b, c, d.
  l.insert_op(3, strs({"d"}));
  l.insert_op(1, strs({"x"}));
  EXPECT_EQ(values_of(l.s), strs({"a", "x", "b", "c", "d"}));
  EXPECT_EQ(l.s.inner().list().check_invariants(), std::nullopt);
}

TEST(MovableListLocal, MovesLandAtTheRequestedVisibleIndexAndLeaveNoDeadItem) {
  // `to` is the index the element has afterwards: moving 0 to 2 takes a out and gives b, c, a. The
  // last case passes 3, the length of the list, which lands at the end.
  const struct {
    std::size_t from, to;
    std::vector<ZorlValue> want;
  } cases[] = {
      {0, 2, strs({"b", "c", "a"})}, {2, 0, strs({"c", "a", "b"})}, {1, 1, strs({"a", "b", "c"})},
      {0, 1, strs({"b", "a", "c"})}, {1, 3, strs({"a", "c", "b"})},
  };
  for (const auto& c : cases) {
    // A new state per case keeps the lamports fixed: the insert takes 0 to 2 and the move gets 3,
    // which the position check below relies on.
    Local l;
    l.insert(0, strs({"a", "b", "c"}));
    const CompactIdLp moved = l.elem_at(c.from);
    l.move(c.from, c.to);
    EXPECT_EQ(values_of(l.s), c.want) << c.from << "->" << c.to;
    // A local move removes the old item outright, so the count with dead items stays at 3. A move
    // that arrives in a diff can leave the old item behind as a dead one.
    EXPECT_EQ(l.s.inner().list().root_cache().include_dead_len, 3);
    EXPECT_EQ(l.s.inner().item_leaves().size(), 3u);
    // The element now sits in the move's own item.
    const IdLp pos = l.s.inner().element(moved)->pos;
    // This holds for the move from 1 to 1 as well: the visible order does not change, yet the
    // element still passes to a new item with the move's id.
    EXPECT_EQ(pos, (IdLp{3, 1}));
    // The links must agree in both directions: the element names the item by id, and the item
    // found by that id points back at the element.
    EXPECT_EQ(l.s.inner().list().elem(*l.s.inner().leaf_of(pos)).pointed_by, moved);
  }
}

// Position 5 with length -2 deletes the values 5 and 4, while position 1 with length 2 deletes 1
// and 2. A length of 0 is accepted and changes nothing.
TEST(MovableListLocal, DeletesTakeForwardAndBackwardRangesInOpIndexes) {
  const struct {
    std::int64_t pos, len;
    std::vector<ZorlValue> want;
  } cases[] = {
      {5, -2, strs({"0", "1", "2", "3", "6"})},
      {1, 2, strs({"0", "3", "4", "5", "6"})},
      {0, 0, strs({"0", "1", "2", "3", "4", "5", "6"})},
      {6, 1, strs({"0", "1", "2", "3", "4", "5"})},
  };
  for (const auto& c : cases) {
    Local l;
    l.insert(0, strs({"0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_TRUE(l.remove_op(c.pos, c.len).deleted_containers.empty());
    EXPECT_EQ(values_of(l.s), c.want) << c.pos << "," << c.len;
    // A deleted item must also leave the id lookup and its element must leave the element table,
    // otherwise later lookups would find entries for items that are gone.
    EXPECT_EQ(l.s.inner().item_leaves().size(), c.want.size());
    EXPECT_EQ(l.s.inner().elements().size(), c.want.size());
  }
}

TEST(MovableListLocal, DeleteRemovesDeadItemsAndReportsOnlyAliveContainers) {
  // The items become a, a dead one, the text container and c. The container thus has op index 2
  // but visible index 1, and the child lookup must answer with the visible one.
  Local l;
  const ContainerID text = ContainerID::new_normal({5, 0}, ContainerType::Text);
  const ContainerID gone = ContainerID::new_normal({5, 1}, ContainerType::Map);
  l.insert(0, {ZorlValue("a"), ZorlValue(text), ZorlValue("c")});
  // A dead item between the first two, holding nothing.
  l.s.inner_mut().insert_list_item(1, IdFull{8, 50, 0});
  // A stale child entry for a container no alive item holds.
  l.s.inner_mut().update_value(CompactIdLp(IdLp{60, 8}), ZorlValue(gone), IdLp{60, 8});
  EXPECT_EQ(l.s.inner().op_len(), 4u);
  EXPECT_EQ(l.s.get_child_index(text), event::Index{std::size_t{1}});
  EXPECT_EQ(l.s.get_child_index(gone), std::nullopt);

  // Three op indexes cover a, the dead item and the text container. Counting visible items instead
  // would have deleted c as well.
  const auto result = l.remove_op(0, 3);
  // The dead item adds nothing to the report, and neither does `gone`, whose element sits in no
  // list item.
  EXPECT_EQ(result.deleted_containers, std::vector<ContainerID>{text});
  EXPECT_EQ(values_of(l.s), strs({"c"}));
  EXPECT_EQ(l.s.inner().op_len(), 1u);
  // The dead item inside the range is removed too, not just skipped, so its id no longer resolves
  // to a leaf.
  EXPECT_FALSE(l.s.inner().leaf_of(IdLp{50, 8}));
  EXPECT_EQ(l.s.get_child_index(text), std::nullopt);
}

TEST(MovableListLocal, SetReportsTheReplacedContainerAndKeepsAnEqualOne) {
  Local l;
  const ContainerID child = ContainerID::new_normal({5, 0}, ContainerType::Text);
  // The two values take lamports 0 and 1, so the set that follows has lamport 2 and its id becomes
  // the value id checked below.
  l.insert(0, {ZorlValue("a"), ZorlValue(child)});
  // The same container written again: reported, and still found as the child.
  EXPECT_EQ(l.set(1, ZorlValue(child)).deleted_containers, std::vector<ContainerID>{child});
  // The old child entry has to go before or without harming the new one: both are for the same
  // container, and losing it would leave an alive container that cannot be found.
  EXPECT_EQ(l.s.get_child_index(child), event::Index{std::size_t{1}});
  EXPECT_EQ(l.s.inner().element(l.elem_at(1))->value_id, (IdLp{2, 1}));

  // Here the container is replaced by a plain number, so it is reported once more and its child
  // entry disappears.
  EXPECT_EQ(l.set(1, ZorlValue(3.0)).deleted_containers, std::vector<ContainerID>{child});
  EXPECT_EQ(l.s.get_child_index(child), std::nullopt);
  EXPECT_TRUE(l.set(0, ZorlValue("z")).deleted_containers.empty());
  EXPECT_EQ(values_of(l.s), (std::vector<ZorlValue>{ZorlValue("z"), ZorlValue(3.0)}));
}

TEST(MovableListLocal, ReadsAndNoOpPositionUpdate) {
  Local l;
  EXPECT_TRUE(l.s.is_state_empty());
  EXPECT_EQ(l.s.get(0), std::nullopt);
  l.insert(0, strs({"a", "b"}));
  EXPECT_FALSE(l.s.is_state_empty());
  EXPECT_EQ(l.s.get(1), ZorlValue("b"));
  EXPECT_EQ(l.s.get(2), std::nullopt);
  EXPECT_EQ(l.s.len(), 2u);

  const CompactIdLp a = l.elem_at(0);
  // An element that was never moved has its own id as its position, so this asks for the place it
  // already holds. No leaf may be created, dropped or reused, and both lengths stay as they were.
  const auto change = l.s.inner_mut().update_pos(a, a.to_id_lp(), true);
  EXPECT_FALSE(change.new_leaf);
  EXPECT_FALSE(change.old_leaf);
  EXPECT_FALSE(change.took_empty_slot);
  EXPECT_EQ(values_of(l.s), strs({"a", "b"}));
  EXPECT_EQ(l.s.inner().op_len(), 2u);
}

TEST(MovableListLocal, IndexesCountAliveOrAllItems) {
  Local l;
  l.insert(0, strs({"a", "b", "c", "d"}));
  auto& in = l.s.inner_mut();
  // Dead items at the front, in the middle and at the end: . a . b c d .
  in.insert_list_item(0, IdFull{8, 90, 0});
  // Each index counts the dead items already added, hence 2 for the gap between a and b and 6 for
  // the end.
  in.insert_list_item(2, IdFull{8, 91, 1});
  in.insert_list_item(6, IdFull{8, 92, 2});
  EXPECT_EQ(in.op_len(), 7u);
  EXPECT_EQ(in.visible_len(), 4u);
  // Entry i is the number of alive items before op index i. Op index 3 is b with only a alive
  // before it, giving 1. There are eight entries for seven items because the index just past the
  // end is valid too.
  const std::size_t want_visible_of_op[] = {0, 0, 1, 1, 2, 3, 4, 4};
  for (std::size_t op = 0; op <= 7; ++op) {
    EXPECT_EQ(in.visible_index_of_op(op), want_visible_of_op[op]) << op;
  }
  EXPECT_EQ(in.get_index_of(*in.leaf_at(2, IndexKind::Visible), IndexKind::Op), 4u);
  // The index equal to the length has no leaf in either index space, although converting it to a
  // visible index works.
  EXPECT_FALSE(in.leaf_at(4, IndexKind::Visible));
  EXPECT_FALSE(in.leaf_at(7, IndexKind::Op));
}

TEST(MovableListLocal, DebugFormsNameTheirFields) {
  Local l;
  l.insert(0, strs({"a"}));
  const ListItem& item = l.s.inner().list().elem(*l.s.inner().list().first_leaf());
  // The ids are formatted separately and placed in the expected text, so this pins the field names
  // and layout of the item and leaves the form of the ids open.
  EXPECT_EQ(
      fmt::format("{:?}", item),
      fmt::format("ListItem {{ pointed_by: Some({:?}), id: {:?} }}", IdLp{0, 1}, IdFull{1, 0, 0}));
  EXPECT_EQ(fmt::format("{:?}", l.s.inner().list().root_cache()),
            "Cache { include_dead_len: 1, user_len: 1 }");
}

TEST(MovableListLocalDeathTest, BrokenInvariantsStop) {
  // `EXPECT_DEATH` runs its statement in a child process, so a failed call leaves `l` unchanged
  // here and each check starts again from one item.
  Local l;
  l.insert(0, strs({"a"}));
  EXPECT_DEATH(
      l.s.apply_local_op({{1, 9}, 9, kIdx, {op::content::CounterIncrement{1.0}}}, logged()),
      "internal error: entered unreachable code");
  Local big;
  // The two values would take lamports 4294967294 and 4294967295, so the end of the op's range is
  // 4294967296, which no longer fits in 32 bits.
  big.lamport = 4294967294u;
  EXPECT_DEATH(big.insert(0, strs({"a", "b"})), "lamport");
  // A backward delete reaching before op index 0 must not pass for a done delete.
  EXPECT_DEATH(l.remove_op(0, -2), "reaches before the start of the list");
  // An alive item whose element vanished.
  l.s.inner_mut().remove_element(l.elem_at(0));
  // Removing the element above happened in the test's own process, not in a child, so `l` stays
  // broken from then on and this check has to come last.
  EXPECT_DEATH(l.s.get_value(), "no entry found for key");
}

// ---- diffs ----

SeqItem retain(std::size_t n) { return SeqItem::retain(n); }
// Lengths in these list deltas count op indexes, dead items included, while the lengths in the
// returned event count visible values.
SeqItem del(std::size_t n) { return SeqItem::del(n); }
// One insert item can carry several ids. It brings list items only; which element sits in them is
// told by the element part of the diff.
SeqItem ins(std::vector<IdFull> ids) { return SeqItem::insert(ListItemIds{std::move(ids)}); }

// `list` replaces the whole list part, so it is called once, while `elem` adds one entry per call
// and overwrites an earlier one for the same element. Both return a reference, which may be to a
// temporary. That works here because `apply_checked` and the copies of `d` take their own copy
// within the same expression.
struct Diff {
  MovableListInnerDelta d;
  Diff& list(std::vector<SeqItem> items) {
    d.list = decltype(d.list)(std::move(items));
    return *this;
  }
  Diff& elem(IdLp id, ElementDelta e) {
    d.elements.insert_or_assign(CompactIdLp(id), std::move(e));
    return *this;
  }
};

// Carries a position and no value: the flag is false and the value id empty, so the state has to
// use the value it already holds for the element.
ElementDelta at_pos(IdLp pos) { return ElementDelta{pos, ZorlValue(), false, std::nullopt}; }
// The opposite of `at_pos`: with no position given, the element stays in its item and only the
// value and its id are offered.
ElementDelta with_value(ZorlValue v, IdLp id, bool updated = true) {
  return ElementDelta{std::nullopt, std::move(v), updated, id};
}

// Applies a diff and checks that its event turns the old values into the new ones.
event::Diff apply_checked(MovableListState& s, Diff diff, DiffApplyMode mode,
                          const arena::SharedArena* arena = nullptr) {
  // The old values must be read before the diff is applied, because the event describes a change
  // against them.
  const auto before = values_of(s);
  event::Diff e = s.apply_diff_and_convert(event::InternalDiff{std::move(diff.d)},
                                           ApplyContext{{}, mode, arena});
  // This compares the event with the state, not with the expected result. A diff applied wrongly
  // but reported faithfully passes here, so each test also checks the values itself.
  EXPECT_EQ(apply_event(before, e), values_of(s));
  EXPECT_EQ(s.inner().list().check_invariants(), std::nullopt);
  return e;
}

// [a, b, c] inserted by peer 1 at lamports 0, 1, 2.
Local abc() {
  // The elements are therefore {0, 1}, {1, 1} and {2, 1} in the diffs below, and the next local op
  // gets lamport 3.
  Local l;
  l.insert(0, strs({"a", "b", "c"}));
  return l;
}

TEST(MovableListDiff, RemoteMoveThatDeletesTheOldItemReinsertsAsAMove) {
  Local l = abc();
  const IdFull x{2, 10, 0};
  Diff d;
  // The list part deletes the item of a before the element part points a at the new item, and
  // `at_pos` carries no value. The state has to remember the value of a across the delete, or
  // there would be nothing to put back.
  d.list({del(1), retain(2), ins({x})}).elem(IdLp{0, 1}, at_pos(x.idlp()));
  const event::Diff e = apply_checked(l.s, std::move(d), DiffApplyMode::ImportGreaterUpdates);
  EXPECT_EQ(values_of(l.s), strs({"b", "c", "a"}));
  // The value did not change, so the insert counts as a move although the event holds a separate
  // delete and insert.
  EXPECT_EQ(move_flags(e), std::vector<bool>{true});
  // [delete 1] then [retain 2, insert a]: the composed delta keeps that shape.
  const auto items = std::get<event::ListDiff>(e.v).items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as_replace().delete_len, 1u);
  EXPECT_TRUE(items[0].as_replace().value.empty());
  EXPECT_EQ(items[1].as_retain().len, 2u);
  EXPECT_EQ(items[2].as_replace().value[0].to_value(), ZorlValue("a"));
  // The old item was deleted by the diff and not merely left behind, so no dead item remains: b, c
  // and the new item make three.
  EXPECT_EQ(l.s.inner().op_len(), 3u);
  // The element came back with the value and value id it had.
  EXPECT_EQ(l.s.inner().element(CompactIdLp(IdLp{0, 1}))->value_id, (IdLp{0, 1}));
}

TEST(MovableListDiff, ConcurrentMovesConvergeInBothImportOrders) {
  const IdFull by2{2, 5, 0};  // peer 2 moves a to the end
  const IdFull by3{3, 5, 0};  // peer 3 moves a after b: wins on the peer
  // Positions are compared by lamport first and then by peer. Both are at lamport 5, so peer 3
  // beats peer 2.
  const IdLp a{0, 1};

  Local first = abc();
  apply_checked(first.s, Diff().list({retain(3), ins({by2})}).elem(a, at_pos(by2.idlp())),
                DiffApplyMode::Import);
  EXPECT_EQ(values_of(first.s), strs({"b", "c", "a"}));
  // Items now: a' b c A2; the winner goes after b.
  apply_checked(first.s, Diff().list({retain(2), ins({by3})}).elem(a, at_pos(by3.idlp())),
                DiffApplyMode::Import);

  // The winner comes first this time, giving a dead a, b, the new a and c. The losing item is then
  // inserted at op index 4, behind all of these.
  Local second = abc();
  apply_checked(second.s, Diff().list({retain(2), ins({by3})}).elem(a, at_pos(by3.idlp())),
                DiffApplyMode::Import);
  const event::Diff late =
      apply_checked(second.s, Diff().list({retain(4), ins({by2})}).elem(a, at_pos(by2.idlp())),
                    DiffApplyMode::Import);
  // The late item loses, so it joins the list as a dead one. Nothing visible changes and the event
  // must be empty.
  EXPECT_TRUE(late.is_empty());

  for (const Local* l : {&first, &second}) {
    EXPECT_EQ(values_of(l->s), strs({"b", "a", "c"}));
    EXPECT_EQ(l->s.len(), 3u);
    EXPECT_EQ(l->s.inner().element(CompactIdLp(a))->pos, by3.idlp());
    // Dead items are part of what must converge, since op indexes count them: replicas that
    // differed here would place later ops differently.
    const std::vector<std::pair<IdFull, bool>> want = {
        {{1, 0, 0}, false}, {{1, 1, 1}, true}, {by3, true}, {{1, 2, 2}, true}, {by2, false}};
    EXPECT_EQ(items_of(l->s), want);
  }
}

TEST(MovableListDiff, ValuesApplyOnlyWhenGreaterInImportAndAlwaysOtherwise) {
  // The value id held by b is {1, 1}. Lamports are compared first, so {0, 9} is smaller despite
  // its larger peer, and {1, 2} is greater by its peer. `Import` is the one mode in the table that
  // makes this comparison.
  const IdLp b{1, 1};
  const struct {
    DiffApplyMode mode;
    IdLp value_id;
    bool applied;
  } cases[] = {
      {DiffApplyMode::Import, IdLp{1, 1}, false},  // equal to the held value id
      {DiffApplyMode::Import, IdLp{0, 9}, false},  // smaller lamport, larger peer
      {DiffApplyMode::Import, IdLp{1, 2}, true},   // same lamport, larger peer
      {DiffApplyMode::ImportGreaterUpdates, IdLp{0, 9}, true},
      {DiffApplyMode::Checkout, IdLp{0, 9}, true},
      {DiffApplyMode::Linear, IdLp{0, 9}, true},
  };
  for (const auto& c : cases) {
    Local l = abc();
    const event::Diff e =
        apply_checked(l.s, Diff().elem(b, with_value(ZorlValue("B"), c.value_id)), c.mode);
    EXPECT_EQ(values_of(l.s), c.applied ? strs({"a", "B", "c"}) : strs({"a", "b", "c"}));
    // A refused value must leave no trace in the event, and the value id must stay the old one, or
    // a later comparison would be made against an id that never took effect.
    EXPECT_EQ(e.is_empty(), !c.applied);
    EXPECT_EQ(l.s.inner().element(CompactIdLp(b))->value_id, c.applied ? c.value_id : b);
  }
}

TEST(MovableListDiff, EqualValueKeepsItsValueIdAndUnlistedElementsChangeSilently) {
  Local l = abc();
  const IdLp b{1, 1};
  // The mode takes any value id, so the refusal comes from the value being equal. The event is
  // empty and the id {9, 4} is not stored.
  const event::Diff same =
      apply_checked(l.s, Diff().elem(b, with_value(ZorlValue("b"), IdLp{9, 4})),
                    DiffApplyMode::ImportGreaterUpdates);
  EXPECT_TRUE(same.is_empty());
  EXPECT_EQ(l.s.inner().element(CompactIdLp(b))->value_id, b);

  // An element that sits in no list item: its value changes, no event.
  const CompactIdLp loose(IdLp{40, 4});
  // Creates an element with a value but no position, so there is no visible index an event could
  // name.
  l.s.inner_mut().update_value(loose, ZorlValue(1.0), IdLp{40, 4});
  const event::Diff silent =
      apply_checked(l.s, Diff().elem(IdLp{40, 4}, with_value(ZorlValue(2.0), IdLp{41, 4})),
                    DiffApplyMode::Checkout);
  EXPECT_TRUE(silent.is_empty());
  EXPECT_EQ(l.s.inner().element(loose)->value, ZorlValue(2.0));
}

TEST(MovableListDiff, PositionOutsideTheListDropsTheElementAndShowsItsDelete) {
  Local l = abc();
  // No list item has the id {70, 6}, so b has nowhere to go in this version of the list. The
  // element is dropped and its visible value goes with it.
  const event::Diff e =
      apply_checked(l.s, Diff().elem(IdLp{1, 1}, at_pos(IdLp{70, 6})), DiffApplyMode::Checkout);
  EXPECT_EQ(values_of(l.s), strs({"a", "c"}));
  EXPECT_EQ(l.s.inner().element(CompactIdLp(IdLp{1, 1})), nullptr);
  // The item that held b stays as a dead one, so there are still three op indexes but only two
  // visible values.
  EXPECT_EQ(l.s.inner().op_len(), 3u);
  EXPECT_FALSE(items_of(l.s)[1].second);
  EXPECT_TRUE(move_flags(e).empty());
}

TEST(MovableListDiff, SetAndMoveOfOneElementAndNewElements) {
  Local l = abc();
  const IdFull x{2, 10, 0};
  const IdFull fresh{2, 11, 1};
  const IdLp c{2, 1};
  Diff d;
  // Over a, b, c the list part gives a, x, b, c, fresh. Element c moves into x with a new value,
  // its old item goes dead, and the result reads a, C, b, n.
  d.list({retain(1), ins({x}), retain(2), ins({fresh})})
      .elem(c, ElementDelta{x.idlp(), ZorlValue("C"), true, IdLp{10, 2}})
      .elem(fresh.idlp(), ElementDelta{fresh.idlp(), ZorlValue("n"), true, fresh.idlp()});
  const event::Diff e = apply_checked(l.s, std::move(d), DiffApplyMode::ImportGreaterUpdates);
  EXPECT_EQ(values_of(l.s), strs({"a", "C", "b", "n"}));
  // The moved element changed its value too, so its insert is not a pure move.
  EXPECT_EQ(move_flags(e), (std::vector<bool>{false, false}));
  // Three old items and two new ones, with the old item of c still there as a dead one.
  EXPECT_EQ(l.s.inner().op_len(), 5u);

  // A move of an unchanged value within the same diff is reported as a move.
  const IdFull y{3, 20, 0};
  // The position y has lamport 20 and the value is not mentioned, so c keeps the value C it got
  // from the previous diff.
  const event::Diff back =
      apply_checked(l.s, Diff().list({ins({y})}).elem(c, at_pos(y.idlp())), DiffApplyMode::Linear);
  EXPECT_EQ(values_of(l.s), strs({"C", "a", "b", "n"}));
  EXPECT_EQ(move_flags(back), std::vector<bool>{true});
}

TEST(MovableListDiff, CheckoutRebuildsAnElementAfterADeleteFromTheDiffAlone) {
  Local l = abc();
  const IdFull x{2, 10, 0};
  Diff d;
  // The delete removes b together with its element, so the value and value id in the element part
  // are what it is rebuilt from. The false flag says the value is not new, which is why the insert
  // is still reported as a move.
  d.list({retain(1), del(1), retain(1), ins({x})})
      .elem(IdLp{1, 1}, ElementDelta{x.idlp(), ZorlValue("b"), false, IdLp{1, 1}});
  const event::Diff e = apply_checked(l.s, std::move(d), DiffApplyMode::Checkout);
  EXPECT_EQ(values_of(l.s), strs({"a", "c", "b"}));
  EXPECT_EQ(move_flags(e), std::vector<bool>{true});
}

TEST(MovableListDiff, ContainersInEventsBecomeHandlersOfTheArena) {
  const arena::SharedArena arena;
  Local l = abc();
  const ContainerID child = ContainerID::new_normal({2, 10}, ContainerType::Map);
  const IdFull x{2, 10, 0};
  const event::Diff e =
      apply_checked(l.s,
                    Diff()
                        .list({ins({x})})
                        .elem(x.idlp(), ElementDelta{x.idlp(), ZorlValue(child), true, x.idlp()}),
                    DiffApplyMode::Import, &arena);
  const auto items = std::get<event::ListDiff>(e.v).items();
  const handler::Handler* h = items.at(0).as_replace().value[0].as_handler();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id(), child);
  EXPECT_EQ(h->c_type(), ContainerType::Map);
  // The handler's index must be the one the arena has on record for this id, which shows that
  // converting the event registered the container there.
  EXPECT_EQ(arena.id_to_idx(child), h->attached()->idx);
  EXPECT_EQ(l.s.get_child_index(child), event::Index{std::size_t{0}});

  // Replaying against an empty list means the diff has to insert every value itself, the container
  // at the front included.
  const event::Diff whole = State(l.s).to_diff(ApplyContext{{}, DiffApplyMode::Checkout, &arena});
  EXPECT_EQ(apply_event({}, whole), values_of(l.s));
}

TEST(MovableListDiff, ToDiffCutsInsertsIntoEights) {
  Local l;
  std::vector<ZorlValue> values;
  // Seventeen is two full groups of eight and one left over, so both the cut at eight and a short
  // last group are covered.
  for (int i = 0; i < 17; ++i) values.emplace_back(static_cast<std::int64_t>(i));
  l.insert(0, values);
  const event::Diff e = l.s.to_diff({});
  std::vector<std::size_t> sizes;
  // Each item is read as a replace without checking, which holds because a diff of the whole state
  // has nothing to retain.
  std::get<event::ListDiff>(e.v).for_each(
      [&](const auto& item) { sizes.push_back(item.as_replace().value.size()); });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 1}));
  EXPECT_EQ(apply_event({}, e), values);
  // A state without values must give an empty diff and not one insert of zero length.
  EXPECT_TRUE(MovableListState(kIdx).to_diff({}).is_empty());
}

TEST(MovableListDiffDeathTest, DisagreementsWithTheStateStop) {
  // Each failing call dies in a child process, so the same three-item list serves all the checks.
  Local l = abc();
  EXPECT_DEATH(l.s.apply_diff_and_convert(event::InternalDiff{1.0}, {}),
               "internal error: entered unreachable code");
  // The list has three op indexes, so retaining four is already past the end before the delete is
  // looked at.
  EXPECT_DEATH(
      l.s.apply_diff_and_convert(event::InternalDiff{Diff().list({retain(4), del(1)}).d}, {}),
      "op index past the op length");
  // The element {50, 5} is unknown and the diff gives only a position, so there is no value to
  // create it with. A new element is accepted when its delta carries a value, as `fresh` does
  // above.
  EXPECT_DEATH(l.s.apply_diff_and_convert(
                   event::InternalDiff{Diff().elem(IdLp{50, 5}, at_pos(IdLp{1, 1})).d}, {}),
               "lacks its state");
}

// ---- snapshot ----

struct Blob {
  // Rows refer to peers by their index in this table, so the rows cannot be read without it.
  std::vector<PeerID> peers;
  snapshot::EncodedFastSnapshot rows;
};

Blob encoded(const MovableListState& s) {
  auto [peers, rows] = snapshot::to_encoded(s.inner());
  return {peers, rows};
}

TEST(MovableListSnapshot, RowsOfSmallLists) {
  using Item = snapshot::EncodedItemForFastSnapshot;
  MovableListState empty(kIdx);
  zorl_common::compact::Buffer out;
  empty.encode_snapshot_fast(out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0);  // no values
  EXPECT_EQ(out[1], 0);  // no peers
  // The two bytes checked above are the value part and the peer count, so the rows start at offset
  // 2.
  auto decoded = snapshot::EncodedFastSnapshot::decode(std::span(out).subspan(2));
  ASSERT_TRUE(decoded.has_value());
  // The first row is a sentinel with no element of its own. Each row counts the dead items after
  // its alive item, and the sentinel counts those before the first alive one, so it is written
  // even for an empty list.
  EXPECT_EQ(decoded->items, (std::vector<Item>{{0, true, true}}));
  EXPECT_TRUE(decoded->list_item_ids.empty());
  EXPECT_TRUE(decoded->element_ids.empty());
  EXPECT_TRUE(decoded->last_set_ids.empty());

  Local one;
  one.peer = 77;
  one.counter = 5;
  one.lamport = 12;
  one.insert(0, strs({"a"}));
  Blob b = encoded(one.s);
  EXPECT_EQ(b.peers, std::vector<PeerID>{77});
  EXPECT_EQ(b.rows.items, (std::vector<Item>{{0, true, true}, {0, true, true}}));
  // An item id is stored as peer index, counter, and lamport minus counter: 12 - 5 = 7.
  EXPECT_EQ(b.rows.list_item_ids, (std::vector<snapshot::EncodedIdFull>{{0, 5, 7}}));
  // Both flags in the row are true, meaning that the element id and the value id can be derived,
  // so neither table needs an entry.
  EXPECT_TRUE(b.rows.element_ids.empty());
  EXPECT_TRUE(b.rows.last_set_ids.empty());

  one.peer = 88;
  one.lamport = 30;
  one.set(0, ZorlValue("A"));
  b = encoded(one.s);
  EXPECT_EQ(b.peers, (std::vector<PeerID>{77, 88}));
  EXPECT_EQ(b.rows.items, (std::vector<Item>{{0, true, true}, {0, true, false}}));
  // The set gave the value an id of its own, lamport 30 by peer 88, so the second flag turns false
  // and the id is written out. Peer 88 was met second and has index 1.
  EXPECT_EQ(b.rows.last_set_ids, (std::vector<snapshot::EncodedId>{{1, 30}}));

  // Items are added around the alive one in this order: 88 at the front, 99 before it, then 77 at
  // the end. The list is then two dead items, A, and one dead item.
  one.s.inner_mut().insert_list_item(0, IdFull{88, 31, 1});
  one.s.inner_mut().insert_list_item(0, IdFull{99, 40, 3});
  one.s.inner_mut().insert_list_item(3, IdFull{77, 41, 6});
  b = encoded(one.s);
  // Peers are listed in the order they are first met while walking the list, so adding an item at
  // the front can renumber all the others.
  EXPECT_EQ(b.peers, (std::vector<PeerID>{99, 88, 77}));
  // Two dead items come before A and one after it, hence 2 in the sentinel and 1 in the row of A.
  EXPECT_EQ(b.rows.items, (std::vector<Item>{{2, true, true}, {1, true, false}}));
  // The last column is again lamport minus counter: 40 - 3 = 37, 31 - 1 = 30, 12 - 5 = 7 and 41 -
  // 6 = 35.
  EXPECT_EQ(b.rows.list_item_ids,
            (std::vector<snapshot::EncodedIdFull>{{0, 3, 37}, {1, 1, 30}, {2, 5, 7}, {2, 6, 35}}));

  // The encoded block reads back as the same rows.
  out.clear();
  b.rows.encode(out);
  EXPECT_EQ(snapshot::EncodedFastSnapshot::decode(out), b.rows);
}

TEST(MovableListSnapshot, StoredFormsOfSmallListsAreExact) {
  using Bytes = std::vector<std::uint8_t>;
  // Comparing whole byte strings pins the stored format. A change made to the writer and the
  // reader alike would pass the round trips but make saved data unreadable, and shows up here.
  const auto stored = [](const MovableListState& s) {
    zorl_common::compact::Buffer out;
    s.encode_snapshot_fast(out);
    return Bytes(out.begin(), out.end());
  };
  // Value part: no values. State part: no peers; 4 fields; items: the sentinel {0, true, true}
  // (delta RLE literal run of one 0; each flag column a run of 0 false then 1 true); three
  // tables with empty columns.
  EXPECT_EQ(stored(MovableListState(kIdx)),
            (Bytes{0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02, 0x00,
                   0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00}));

  Local one;
  one.peer = 77;
  one.counter = 5;
  one.lamport = 12;
  one.insert(0, strs({"a"}));
  // Value part: one String "a". Peer 77 as 8 bytes. Items: two rows of 0 (repeat run of two),
  // flags 0 false then 2 true. Item id: peer index 0, counter 5 (zigzag 0A), lamport - counter
  // 7 (zigzag 0E), each a literal run of one.
  EXPECT_EQ(stored(one.s), (Bytes{0x01, 0x04, 0x01, 0x61, 0x01, 0x4D, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x04, 0x00, 0x02, 0x00,
                                  0x02, 0x02, 0x00, 0x02, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01,
                                  0x0A, 0x02, 0x01, 0x0E, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00}));
}

TEST(MovableListSnapshotDeathTest, ItemIdsTheFormCannotHoldStop) {
  // The reader rebuilds an item's lamport as an i32; saving it would make a blob that cannot
  // be reopened.
  Local l;
  // 2147483648 is one more than an i32 can hold. The insert itself still works in the state, and
  // only saving it has to stop.
  l.lamport = 2147483648u;
  l.insert(0, strs({"a"}));
  zorl_common::compact::Buffer out;
  EXPECT_DEATH(l.s.encode_snapshot_fast(out), "cannot be stored");
}

TEST(MovableListSnapshot, MovedElementsWriteTheirElementIds) {
  Local l = abc();
  l.move(0, 2);
  const Blob b = encoded(l.s);
  // After the move, element {0, 1} sits in item {3, 1}, so its id can no longer be taken from the
  // item and is written as peer index 0, lamport 0.
  EXPECT_EQ(b.rows.element_ids, (std::vector<snapshot::EncodedId>{{0, 0}}));
  // The value flag stays true although the element moved: it compares the value id with the
  // element id, not with the item id, and the value was never set again.
  EXPECT_EQ(b.rows.items.back(), (snapshot::EncodedItemForFastSnapshot{0, false, true}));
}

// Everything a round trip must keep: items in order with aliveness, and per alive item its
// element id, value id and value.
struct Shape {
  IdFull id;
  std::optional<CompactIdLp> elem;
  IdLp value_id;
  ZorlValue value;
  friend bool operator==(const Shape&, const Shape&) = default;
};

std::vector<Shape> shape_of(const MovableListState& s) {
  std::vector<Shape> out;
  s.inner().list().for_each([&](auto, const ListItem& item) {
    // Dead items keep the none id and the default value, so two dead items compare by their item
    // id alone.
    Shape shape{item.id, item.pointed_by, kNoneIdLp, ZorlValue()};
    if (item.pointed_by) {
      const inner::Element* e = s.inner().element(*item.pointed_by);
      shape.value_id = e->value_id;
      shape.value = e->value;
      // Comparing two shapes would not reveal an element whose position names another item, so the
      // link back is checked separately on both states.
      EXPECT_EQ(e->pos, item.id.idlp());
    }
    out.push_back(std::move(shape));
  });
  return out;
}

MovableListState round_trip(const MovableListState& s) {
  zorl_common::compact::Buffer out;
  s.encode_snapshot_fast(out);
  // The blob is read in two steps: the value part yields the list of values and the bytes that
  // follow it, and both are then needed to rebuild the state.
  auto value = MovableListState::decode_value(out);
  EXPECT_TRUE(value.has_value());
  auto back = MovableListState::decode_snapshot_fast(kIdx, value->first, value->second);
  EXPECT_TRUE(back.has_value()) << (back ? "" : back.error().message());
  return std::move(*back);
}

TEST(MovableListSnapshot, SeededRoundTripsKeepItemsElementsAndValues) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // The trace names the seed in any failure below, so a single failing sequence can be run again
    // on its own.
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    Local l;
    // Local lamports stay at 120 or below, with 60 steps of at most two ids. Remote ones start at
    // 1000 and rise, so each remote position is greater than the one held and its move wins.
    Lamport remote = 1000;
    for (int step = 0; step < 60; ++step) {
      const std::size_t len = l.s.len();
      l.peer = 1 + rng() % 3;
      // An empty list allows only an insert, and choosing it here also keeps the `% len` in the
      // other cases from dividing by zero.
      switch (len == 0 ? 0 : rng() % 5) {
        case 0:
          l.insert(rng() % (len + 1), {ZorlValue(static_cast<std::int64_t>(rng() % 100)),
                                       ZorlValue(std::string(1, 'a' + rng() % 26))});
          break;
        case 1:
          l.move(rng() % len, rng() % len);
          break;
        case 2:
          // Remote moves leave dead items behind, so a visible index has to be converted before it
          // can be used as a delete position.
          l.remove_op(static_cast<std::int64_t>(l.op_of_visible(rng() % len)), 1);
          break;
        case 3:
          l.set(rng() % len, ZorlValue(static_cast<double>(rng() % 7)));
          break;
        default: {
          // A remote move: leaves the old item dead.
          const std::size_t from = rng() % len;
          // Braced arguments are evaluated left to right, so the counter is read after the
          // increment and is one more than the lamport: the first id has lamport 1000 and counter
          // 1001. The stored difference is then -1, which the round trip has to keep.
          const IdFull x{9, remote++, static_cast<Counter>(remote)};
          apply_checked(l.s,
                        Diff()
                            .list({retain(l.op_of_visible(rng() % (len + 1))), ins({x})})
                            .elem(l.elem_at(from).to_id_lp(), at_pos(x.idlp())),
                        DiffApplyMode::Import);
        }
      }
    }
    const MovableListState back = round_trip(l.s);
    EXPECT_EQ(shape_of(back), shape_of(l.s));
    EXPECT_EQ(values_of(back), values_of(l.s));
    // The lookup from item id to leaf is rebuilt on reading and is not part of the compared shape.
    // It must cover dead items as well, hence the op length.
    EXPECT_EQ(back.inner().item_leaves().size(), back.inner().op_len());
    EXPECT_EQ(back.inner().list().root_cache(), l.s.inner().list().root_cache());
  }
}

// A blob's state part from rows written by hand.
zorl_common::compact::Buffer state_part(const std::vector<PeerID>& peers,
                                        const snapshot::EncodedFastSnapshot& rows) {
  // Lays out a peer count, eight bytes per peer and then the rows. There is no value part, because
  // the decoder takes the values as a separate argument.
  zorl_common::compact::Buffer out;
  zorl_common::compact::write_usize(out, peers.size());
  for (PeerID p : peers) {
    // The lowest byte goes first, whatever the byte order of the machine that runs the test.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
  }
  rows.encode(out);
  return out;
}

std::string decode_error_of(const ZorlValue& value, std::span<const std::uint8_t> bytes) {
  // Folds success, decode errors and other errors into one string, so that a table can expect "ok"
  // in the same column as a message.
  auto r = MovableListState::decode_snapshot_fast(kIdx, value, bytes);
  if (r) return "ok";
  const auto* e = r.error().get_if<ZorlError::DecodeError>();
  return e == nullptr ? "not a decode error" : e->text;
}

TEST(MovableListSnapshot, DecoderRefusesEachFaultWithItsMessage) {
  using Rows = snapshot::EncodedFastSnapshot;
  const std::string ctx = "Decode movable list state failed: ";
  const ZorlValue one = ZorlValue(zorl_common::ZorlList{ZorlValue("a")});
  const ZorlValue none = ZorlValue(zorl_common::ZorlList{});
  // A good blob: one alive item (peer 0, counter 0, lamport 0).
  const Rows good{{{0, true, true}, {0, true, true}}, {{0, 0, 0}}, {}, {}};
  // Each change is made to a fresh copy of the good rows, so a case differs from a readable blob
  // only in what it names.
  const auto with = [&](auto change) {
    Rows r = good;
    change(r);
    return r;
  };
  // The good rows with `8 * bytes + extra` dead items after the alive one, `bytes` being the
  // state part's length (which the count's own length changes, hence the settling loop).
  const auto dead_budget = [&](std::uint64_t extra) {
    Rows r = good;
    // `before` starts at the largest value so that the loop runs at least once. Raising the count
    // may lengthen its own encoding, which adds eight to the budget for each extra byte, so it is
    // computed again until it no longer changes.
    for (std::uint64_t before = ~std::uint64_t{0}; r.items[1].invisible_list_items != before;) {
      before = r.items[1].invisible_list_items;
      r.items[1].invisible_list_items = 8 * state_part({1}, r).size() + extra;
    }
    return r;
  };
  const struct {
    const char* name;
    std::vector<PeerID> peers;
    Rows rows;
    ZorlValue value;
    std::string want;
  } cases[] = {
      {"good", {1}, good, one, "ok"},
      {"value not a list", {1}, good, ZorlValue("a"), ctx + "value is not a list"},
      {"no sentinel", {1}, Rows{}, none, ctx + "missing sentinel item"},
      {"missing item id",
       {1},
       with([](Rows& r) { r.list_item_ids.clear(); }),
       one,
       ctx + "missing list item id"},
      {"missing dead item id",
       {1},
       with([](Rows& r) { r.items[1].invisible_list_items = 1; }),
       one,
       ctx + "missing invisible list item id"},
      {"peer index",
       {1},
       with([](Rows& r) { r.list_item_ids[0].peer_idx = 1; }),
       one,
       ctx + "peer index out of range"},
      {"negative counter",
       {1},
       with([](Rows& r) { r.list_item_ids[0].counter = -1; }),
       one,
       ctx + "negative counter"},
      {"negative lamport",
       {1},
       with([](Rows& r) { r.list_item_ids[0].lamport_sub_counter = -1; }),
       one,
       ctx + "negative lamport"},
      {"lamport overflow",
       {1},
       with([](Rows& r) {
         // Counter 2 plus the difference 2147483647 makes a lamport of 2147483649, although each
         // of the two numbers fits in an i32.
         r.list_item_ids[0] = {0, 2, 2147483647};
       }),
       one,
       ctx + "lamport overflow"},
      {"missing element id",
       {1},
       with([](Rows& r) { r.items[1].pos_is_elem = false; }),
       one,
       ctx + "missing element id"},
      {"element peer index",
       {1},
       with([](Rows& r) {
         // The flag has to be cleared first, because it is what makes the reader take an id from
         // this table. With the flag set, the entry would be reported as unused.
         r.items[1].pos_is_elem = false;
         // There is one peer, so 0 is the only valid index.
         r.element_ids = {{3, 1}};
       }),
       one,
       ctx + "peer index out of range"},
      {"missing last set id",
       {1},
       with([](Rows& r) { r.items[1].value_is_elem = false; }),
       one,
       ctx + "missing last set id"},
      {"missing value", {1}, good, none, ctx + "missing list value"},
      {"element lamport",
       {1},
       with([](Rows& r) {
         r.items[1].pos_is_elem = false;
         // The largest 32-bit lamport is refused in an element id, and the case after next shows
         // the same for a last set id.
         r.element_ids = {{0, 4294967295u}};
       }),
       one,
       ctx + "element id lamport out of range"},
      {"last set lamport",
       {1},
       with([](Rows& r) {
         r.items[1].value_is_elem = false;
         r.last_set_ids = {{0, 4294967295u}};
       }),
       one,
       ctx + "last set id lamport out of range"},
      {"unused element id",
       {1},
       with([](Rows& r) {
         // Both flags are still true, so no row asks for this id and it is left over at the end.
         r.element_ids = {{0, 1}};
       }),
       one,
       ctx + "unused element id"},
      {"unused item id",
       {1},
       with([](Rows& r) {
         r.list_item_ids.push_back({0, 1, 0});
       }),
       one,
       ctx + "unused list item id"},
      {"unused last set id",
       {1},
       with([](Rows& r) {
         r.last_set_ids = {{0, 1}};
       }),
       one,
       ctx + "unused last set id"},
      {"unused value",
       {1},
       Rows{{{0, true, true}}, {}, {}, {}},
       ZorlValue(zorl_common::ZorlList{ZorlValue("a")}),
       ctx + "unused list value"},
      {"leftovers in order",
       {1},
       with([](Rows& r) {
         // An item id, an element id, a last set id and a value are all left over here. The
         // expected message shows that the element ids are checked first.
         r.list_item_ids.push_back({0, 1, 0});
         r.element_ids = {{0, 1}};
         r.last_set_ids = {{0, 1}};
       }),
       ZorlValue(zorl_common::ZorlList{ZorlValue("a"), ZorlValue("b")}),
       ctx + "unused element id"},
      {"duplicate item id",
       {1},
       with([](Rows& r) {
         // The row now claims one dead item, whose id is the same as that of the alive item before
         // it.
         r.items[1].invisible_list_items = 1;
         r.list_item_ids.push_back({0, 0, 0});
       }),
       one,
       ctx + "duplicate list item id"},
      {"dead items past the i32 count",
       {1},
       with([](Rows& r) { r.items[1].invisible_list_items = 2147483647; }),
       one,
       ctx + "too many list items"},
      // The i32 count is not reached before the byte budget refuses.
      {"dead items up to the i32 count",
       {1},
       with([](Rows& r) { r.items[1].invisible_list_items = 2147483646; }),
       one,
       ctx + "too many list items"},
      // At the byte budget the count passes and the ids are read (here missing).
      {"dead items at the byte budget",
       {1},
       dead_budget(0),
       one,
       ctx + "missing invisible list item id"},
      {"dead items past the byte budget", {1}, dead_budget(1), one, ctx + "too many list items"},
      {"dead item count that wraps",
       {1},
       with([](Rows& r) { r.items[0].invisible_list_items = ~std::uint64_t{0}; }),
       one,
       ctx + "too many list items"},
      {"duplicate element id",
       {1},
       with([](Rows& r) {
         // The second alive item has its own item id but names element {0, 0}, which the first one
         // already stands for through its flag. Two items may not hold the same element.
         r.items.push_back({0, false, true});
         r.list_item_ids.push_back({0, 1, 0});
         r.element_ids = {{0, 0}};
       }),
       ZorlValue(zorl_common::ZorlList{ZorlValue("a"), ZorlValue("b")}),
       ctx + "duplicate element id"},
  };
  for (const auto& c : cases) {
    // The name is printed with a mismatch, since several cases expect the same message.
    const auto bytes = state_part(c.peers, c.rows);
    EXPECT_EQ(decode_error_of(c.value, bytes), c.want) << c.name;
  }
}

TEST(MovableListSnapshot, DecoderReportsFramingAndColumnFaults) {
  const std::string ctx = "Decode movable list state failed: ";
  const ZorlValue none = ZorlValue(zorl_common::ZorlList{});
  const auto raw = [](std::vector<std::uint8_t> block) {
    block.insert(block.begin(), 0);  // no peers
    return block;
  };
  const auto raw_one_peer = [](std::vector<std::uint8_t> block) {
    // One peer with the number 5, as a count followed by its eight bytes. Cases that must get past
    // reading an item id need it, because peer index 0 has to exist.
    const std::uint8_t peers[] = {1, 5, 0, 0, 0, 0, 0, 0, 0};
    block.insert(block.begin(), std::begin(peers), std::end(peers));
    return block;
  };
  // An RLE count of 0 in a column.
  const std::vector<std::uint8_t> bad_column{0x00};
  // Builds a table from raw columns so that a case can hold bytes the real encoder would not
  // write. The column count and the lengths are one byte each, which is enough for the short
  // columns used here.
  const auto table = [](std::vector<std::vector<std::uint8_t>> columns) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(columns.size())};
    for (const auto& c : columns) {
      out.push_back(static_cast<std::uint8_t>(c.size()));
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  };
  const auto block = [&](std::vector<std::vector<std::uint8_t>> groups) {
    // The leading 4 is the number of fields, in the order items, item ids, element ids, last set
    // ids.
    std::vector<std::uint8_t> out{4};
    for (const auto& g : groups) out.insert(out.end(), g.begin(), g.end());
    return out;
  };
  const auto empty3 = table({{}, {}, {}});
  const auto empty2 = table({{}, {}});
  // The sentinel {0, true, true}.
  const auto sentinel = table({{0x01, 0x00}, {0x00, 0x01}, {0x00, 0x01}});
  // The sentinel and one alive item with the given flags.
  const auto two_rows = [&](bool pos_is_elem, bool value_is_elem) {
    // Flag runs alternate and start with false: none false and two true, or none false, one true
    // and one false. The sentinel's flag thus stays true and only that of the alive item varies.
    const auto flags = [](bool second) {
      return second ? std::vector<std::uint8_t>{0x00, 0x02}
                    : std::vector<std::uint8_t>{0x00, 0x01, 0x01};
    };
    return table({{0x04, 0x00}, flags(pos_is_elem), flags(value_is_elem)});
  };
  // One list item id (peer 0, counter 0, lamport 0).
  const auto one_id = table({{0x01, 0x00}, {0x01, 0x00}, {0x01, 0x00}});
  // Writes seven bits at a time, lowest first, and sets the top bit while more follow: 300 becomes
  // AC 02. The loop tests at its end so that 0 still gives one byte.
  const auto uleb = [](std::uint64_t v) {
    std::vector<std::uint8_t> out;
    do {
      out.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v != 0);
    return out;
  };
  // Repeat runs of `value` (zigzag) covering `rows` rows, each at most 10^9 long.
  const auto runs = [&](std::uint64_t rows, std::uint8_t zigzag_value) {
    std::vector<std::uint8_t> out;
    for (; rows > 0;) {
      // 2147483648 rows become runs of 1000000000, 1000000000 and 147483648.
      const std::uint64_t n = std::min<std::uint64_t>(rows, 1'000'000'000);
      // The run length is itself stored in zigzag form, where a positive number n is written as
      // 2n.
      const auto count = uleb(n * 2);
      out.insert(out.end(), count.begin(), count.end());
      out.push_back(zigzag_value);
      rows -= n;
    }
    return out;
  };
  // Under a hundred bytes declaring `dead` dead items over 2^31 distinct ids (counters 0, 1,
  // ...): 2^31, or 2^31 - 1 which the item tree could count, is refused from the declared count
  // before any item is built; a small count reads only the ids it needs and finds the rest
  // unused.
  const auto many = [&](std::uint64_t dead) {
    // The dead count goes in the sentinel's row, the only row here, so the items it declares would
    // all come before any alive one.
    std::vector<std::uint8_t> invisible{0x01};  // a literal run of one
    const auto count = uleb(dead * 2);
    invisible.insert(invisible.end(), count.begin(), count.end());
    // A 0 followed by 2147483647 steps of one gives the counters 0 to 2147483647, which makes 2^31
    // distinct ids.
    std::vector<std::uint8_t> counters{0x01, 0x00};  // 0, then steps of +1
    const auto steps = runs(2147483647, 0x02);
    counters.insert(counters.end(), steps.begin(), steps.end());
    return raw_one_peer(
        block({table({invisible, {0x00, 0x01}, {0x00, 0x01}}),
               table({runs(2147483648, 0x00), counters, runs(2147483648, 0x00)}), empty2, empty2}));
  };
  // Guards the point of these cases: the blob must stay tiny while it declares billions of items,
  // so its size gives no hint of the memory it asks for.
  EXPECT_LT(many(2147483648).size(), 100u);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  } cases[] = {
      {"2^31 dead items", many(2147483648), ctx + "too many list items"},
      {"2^31 - 1 dead items", many(2147483647), ctx + "too many list items"},
      {"3 dead items", many(3), ctx + "unused list item id"},
      {"no peer table", {}, ctx + "invalid peer table length"},
      {"truncated peer table", {2, 1, 2, 3}, ctx + "truncated peer table"},
      {"three fields", raw({3}), ctx + "invalid metadata: "},
      {"two item columns", raw(block({table({{}, {}}), empty3, empty2, empty2})),
       ctx + "invalid metadata: "},
      {"column past the end", raw({4, 3, 9}), ctx + "invalid metadata: "},
      {"bad item column", raw(block({table({bad_column, {}, {}}), empty3, empty2, empty2})),
       ctx + "invalid item: `Invalid count` during rle decoding"},
      {"bad extra element id", raw(block({sentinel, empty3, table({bad_column, {}}), empty2})),
       ctx + "invalid extra element id: `Invalid count` during rle decoding"},
      {"bad extra item id", raw(block({sentinel, table({bad_column, {}, {}}), empty2, empty2})),
       ctx + "invalid extra list item id: `Invalid count` during rle decoding"},
      {"bad extra last set id", raw(block({sentinel, empty3, empty2, table({bad_column, {}})})),
       ctx + "invalid extra last set id: `Invalid count` during rle decoding"},
      {"peer table too long",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20},
       ctx + "peer table byte length overflow"},
      {"bad item id",
       raw(block({two_rows(true, true), table({bad_column, {}, {}}), empty2, empty2})),
       ctx + "invalid list item id: `Invalid count` during rle decoding"},
      {"bad element id",
       raw_one_peer(block({two_rows(false, true), one_id, table({bad_column, {}}), empty2})),
       ctx + "invalid element id: `Invalid count` during rle decoding"},
      {"bad last set id",
       raw_one_peer(block({two_rows(true, false), one_id, empty2, table({bad_column, {}})})),
       ctx + "invalid last set id: `Invalid count` during rle decoding"},
      {"bad dead item id",
       raw(block({table({{0x01, 0x02}, {0x00, 0x01}, {0x00, 0x01}}), table({bad_column, {}, {}}),
                  empty2, empty2})),
       ctx + "invalid invisible list item id: `Invalid count` during rle decoding"},
  };
  for (const auto& c : cases) {
    // The value list is empty in every case. The cases with an alive item therefore also lack its
    // value, and the column fault has to be the one reported.
    const std::string got = decode_error_of(none, c.bytes);
    // Only the start is compared, because the metadata messages go on with details that the table
    // leaves out. The full message is printed on a mismatch.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
  }
  EXPECT_EQ(MovableListState::decode_value(std::vector<std::uint8_t>{2, 0}).error(),
            ZorlError(ZorlError::DecodeError{"Decode list value failed"}));
}

TEST(MovableListSnapshot, DamagedBlobsGiveErrorsNeverCrashes) {
  Local l = abc();
  // Together these edits fill every table: a moved element needs an element id, the inserted item
  // is dead, and the set value needs a last set id. Damage can then hit each kind of row.
  l.move(0, 2);
  l.s.inner_mut().insert_list_item(1, IdFull{8, 50, 0});
  l.set(1, ZorlValue("x"));
  zorl_common::compact::Buffer blob;
  l.s.encode_snapshot_fast(blob);
  const auto read = [](std::span<const std::uint8_t> bytes) {
    auto value = MovableListState::decode_value(bytes);
    // An error is a valid outcome for a damaged blob, and so is a state, as some damage still
    // decodes. Nothing is asserted, and the test fails only if a call crashes or throws.
    if (!value) return;
    auto state = MovableListState::decode_snapshot_fast(kIdx, value->first, value->second);
    // Reading the values walks the list and looks up the element of each alive item, so a state
    // that decoded with broken links would fail here.
    if (state) (void)state->get_value();
  };
  tests::for_each_damaged(blob, read);
}

}  // namespace
}  // namespace zorl_internal::state::movable_list_state
