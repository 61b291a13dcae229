/*
 * Exercises movable lists on their own, then inside an auto-committing document, and then through
 * list deltas. The detached tests build short lists of strings and look at moves, bounds and the
 * forms that take a transaction. The attached tests share a fixture whose next op counter and
 * event hints tell how much an edit recorded and what it reported. The delta tests chain a delta
 * together, apply it with a remap table and compare the list by element names. Two seeded random
 * tests mirror the work on a plain vector and require the same result.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/movable_list.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {
namespace {

using zorl_common::ZorlMap;

using tests::kMax;
using tests::list_of;

using tests::ok;

// A value that is not a list gives an empty vector, so a wrong kind shows up as a mismatch against
// a non-empty expectation.
std::vector<ZorlValue> items_of(const ZorlValue& list) {
  const auto* items = list.get_if<zorl_common::ZorlListValue>();
  if (items == nullptr) return {};
  return items->get();
}

// The out-of-bound error's pos and len, or none for any other result.
template <typename T>
std::optional<std::pair<std::uint64_t, std::uint64_t>> out_of_bound(
    const std::expected<T, ZorlError>& result) {
  if (result) return std::nullopt;
  // The template keyword is required because the type of result depends on T; without it the angle
  // bracket would parse as a less-than sign.
  const auto* oob = result.error().template get_if<ZorlError::OutOfBound>();
  if (oob == nullptr) return std::nullopt;
  return std::pair{oob->pos, oob->len};
}

// Index i equals the length at that moment, so each insert is an append and the strings keep their
// order.
MovableListHandler detached_of(const std::vector<std::string>& values) {
  const MovableListHandler list = MovableListHandler::new_detached();
  for (std::size_t i = 0; i < values.size(); ++i) ok(list.insert(i, ZorlValue(values[i])));
  return list;
}

ZorlValue strings(const std::vector<std::string>& values) {
  std::vector<ZorlValue> out;
  for (const std::string& v : values) out.emplace_back(v);
  return list_of(std::move(out));
}

TEST(DetachedMovableList, MovesAndBounds) {
  {
    const MovableListHandler list = detached_of({"a", "b", "c"});
    // The target is the index the element has afterwards: taking a out leaves b, c, and putting it
    // back at index 2 gives b, c, a.
    ok(list.mov(0, 2));
    EXPECT_EQ(ok(list.get_value()), strings({"b", "c", "a"}));
    // This first move restores a, b, c; the second takes c to the front and gives c, a, b.
    ok(list.mov(2, 0));
    ok(list.mov(2, 0));
    EXPECT_EQ(ok(list.get_value()), strings({"c", "a", "b"}));
    ok(list.mov(1, 1));
    EXPECT_EQ(ok(list.get_value()), strings({"c", "a", "b"}));
  }

  struct Case {
    const char* name;
    std::function<std::expected<void, ZorlError>(const MovableListHandler&)> edit;
    // The position the error must carry. For a delete that is the end of the range, not its start.
    std::uint64_t pos;
  };
  // The list has three elements in these rows. Insert may point at 3, the length, so 4 is its
  // first refused position, while both ends of a move must be below 3 even when they are equal. A
  // delete reports start plus count: 2 + 2 gives 4, and 1 + kMax, which does not fit in 64 bits,
  // is reported as kMax.
  const std::vector<Case> cases = {
      {"insert one beyond the end", [](auto& l) { return l.insert(4, ZorlValue("x")); }, 4},
      {"move from the length", [](auto& l) { return l.mov(3, 0); }, 3},
      {"move to the length", [](auto& l) { return l.mov(0, 3); }, 3},
      {"move in place past the end", [](auto& l) { return l.mov(3, 3); }, 3},
      {"zero-length delete past the end", [](auto& l) { return l.delete_(5, 0); }, 5},
      {"delete past the end", [](auto& l) { return l.delete_(2, 2); }, 4},
      {"delete whose end overflows", [](auto& l) { return l.delete_(1, kMax); }, kMax},
  };
  // A fresh list per row keeps an edit that was wrongly let through from disturbing the rows after
  // it.
  for (const Case& c : cases) {
    const MovableListHandler list = detached_of({"a", "b", "c"});
    const auto result = c.edit(list);
    EXPECT_EQ(out_of_bound(result), (std::pair<std::uint64_t, std::uint64_t>{c.pos, 3})) << c.name;
    EXPECT_EQ(ok(list.get_value()), strings({"a", "b", "c"})) << c.name;
  }
  // A list of one element shows that the text carries the real length. The comparison stops at the
  // colon, because what follows depends on where in the source the error was raised.
  const auto refused = detached_of({"a"}).insert(4, ZorlValue("x"));
  EXPECT_TRUE(refused.error().message().starts_with(
      "Index out of bound. The given pos is 4, but the length is 1. Position: movable_list.cpp:"))
      << refused.error().message();
}

TEST(DetachedMovableList, ReadsAndTransactionForms) {
  const MovableListHandler list = detached_of({"a"});
  const MapHandler child = MapHandler::new_detached();
  ok(list.insert_container(1, child));
  EXPECT_EQ(ok(list.get(0)), ZorlValue("a"));
  // The child reads as the placeholder id for its kind, which is the same for any detached map;
  // the content of the child is not part of this read.
  EXPECT_EQ(ok(list.get(1)), ZorlValue(detached_id(ContainerType::Map)));
  // Reading one past the end is an answer of nothing, not an out-of-bound error as it would be for
  // an edit.
  EXPECT_EQ(ok(list.get(2)), std::nullopt);
  EXPECT_EQ(ok(list.get_cursor(0, cursor::CursorSide::Middle)), std::nullopt);

  auto doc = tests::new_doc();
  // The guard has to stay alive as long as txn is used, since txn refers to the transaction held
  // behind this lock.
  auto slot = doc->txn().lock();
  txn::Transaction& txn = **slot;
  // The transaction belongs to a document the list is not part of, so there is no state in it that
  // the edit could work on.
  const auto misuse = list.insert_with_txn(txn, 0, ZorlValue(1));
  ASSERT_FALSE(misuse.has_value());
  EXPECT_EQ(misuse.error().message(),
            "The given method (with_state) is not allowed when the container is detached. You "
            "should insert the container to the doc first.");
  EXPECT_FALSE(list.insert_container_with_txn(txn, 0, MapHandler::new_detached()).has_value());
  EXPECT_FALSE(list.move_with_txn(txn, 0, 1).has_value());
  EXPECT_FALSE(list.delete_with_txn(txn, 0, 1).has_value());
  // Nothing to do is not a misuse.
  ok(list.move_with_txn(txn, 3, 3));
  ok(list.delete_with_txn(txn, 0, 0));
  // This form accepts equal positions whatever the length, so 3 to 3 passes even on an empty list,
  // whereas plain mov on a detached list reports it as out of bound.
  ok(MovableListHandler::new_detached().move_with_txn(txn, 3, 3));
}

// A document with auto-commit on and a movable list "l" under its root map "m".
struct ListDoc : tests::EditingDoc {
  // Members are initialised in the order they are declared: root comes from the base's doc, list
  // is created inside root, and the subscription starts last. Moving list above root would use
  // root before it exists.
  MapHandler root =
      *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
  // The insert returns a new attached handler, and that one is kept; the detached list passed in
  // does not turn into it. The handler is copied out before the temporary result goes away.
  MovableListHandler list = *ok(root.insert_container("l", MovableListHandler::new_detached()))
                                 .get_if<MovableListHandler>();
  // The tests read the hints, which are kept only while someone listens.
  zorl::Subscription listening = tests::listen_idly(*doc);

  // The open transaction's event hints of the list, merged as recorded.
  std::vector<txn::EventHint> hints() {
    // The hints are copied out under the lock, so the caller can look at them after the guard is
    // gone.
    auto slot = doc->txn().lock();
    std::vector<txn::EventHint> out;
    const auto& all = (*slot)->event_hints();
    // Hints are grouped by the container's index in the document. A list without an entry has no
    // recorded hints in this transaction and gives an empty vector.
    auto it = all.find(list.inner().attached()->idx);
    if (it == all.end()) return out;
    for (std::size_t i = 0; i < it->second.size(); ++i) out.push_back(it->second[i]);
    return out;
  }
  // Expects an empty list: value i then lands at index i, which lets the tests read values as
  // original positions.
  void fill(int n) {
    for (int i = 0; i < n; ++i) ok(list.insert(static_cast<std::size_t>(i), ZorlValue(i)));
  }
  std::vector<ZorlValue> values() { return items_of(ok(list.get_value())); }
};

std::vector<ZorlValue> ints(std::vector<int> values) {
  std::vector<ZorlValue> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

TEST(AttachedMovableList, InsertsAndRefusals) {
  ListDoc d;
  d.fill(5);
  ok(d.list.insert(5, ZorlValue(5)));
  EXPECT_EQ(d.values(), ints({0, 1, 2, 3, 4, 5}));
  // Taken after the successful inserts, so that any op recorded by the refused edits below would
  // move the counter away from it.
  const zorl_common::Counter start = d.next_counter();
  EXPECT_EQ(out_of_bound(d.list.insert(7, ZorlValue(9))),
            (std::pair<std::uint64_t, std::uint64_t>{7, 6}));
  // The container id is hidden one level down, inside an ordinary list value. It is refused as a
  // bad argument, since a child has to come in through insert_container.
  const auto hidden =
      d.list.insert(0, list_of({ZorlValue(ContainerID::Normal{1, 0, ContainerType::Map})}));
  EXPECT_TRUE(!hidden && hidden.error().is<ZorlError::ArgErr>());
  EXPECT_EQ(out_of_bound(d.list.mov(6, 0)), (std::pair<std::uint64_t, std::uint64_t>{6, 6}));
  EXPECT_EQ(out_of_bound(d.list.mov(0, 6)), (std::pair<std::uint64_t, std::uint64_t>{6, 6}));
  // The end of the range is what counts: 4 + 3 is 7, past the length of 6, although the start is a
  // valid index.
  EXPECT_EQ(out_of_bound(d.list.delete_(4, 3)), (std::pair<std::uint64_t, std::uint64_t>{7, 6}));
  EXPECT_EQ(out_of_bound(d.list.delete_(4, kMax)),
            (std::pair<std::uint64_t, std::uint64_t>{kMax, 6}));
  // Nothing to do succeeds wherever it points, and records nothing.
  ok(d.list.delete_(9, 0));
  // A detached list is stricter here: it refuses an in-place move and a zero-length delete that
  // point past its end.
  ok(d.list.mov(9, 9));
  // The counter was read before the refused edits too, so this also shows that none of them left
  // an op behind.
  EXPECT_EQ(d.next_counter(), start);
  EXPECT_EQ(d.values(), ints({0, 1, 2, 3, 4, 5}));

  // With no elements at all, an in-place move still succeeds, both in the plain form and in the
  // one that takes a transaction.
  ListDoc empty;
  ok(empty.list.mov(3, 3));
  auto slot = empty.doc->txn().lock();
  ok(empty.list.move_with_txn(**slot, 3, 3));
}

TEST(AttachedMovableList, DeletesAreOneOpPerElementAllReportedAtTheStart) {
  ListDoc d;
  d.fill(6);
  // Moving 3 away and back leaves dead slots inside the range deleted below.
  ok(d.list.mov(3, 0));
  // The first move gave 3, 0, 1, 2, 4, 5, and this one brings 3 back to index 3.
  ok(d.list.mov(0, 3));
  // The same round trip for 2: the order becomes 0, 1, 3, 4, 5, 2 and the next line undoes it.
  ok(d.list.mov(2, 5));
  ok(d.list.mov(5, 2));
  // The visible order is the original one again, so from here on the dead slots are the difference
  // from a freshly filled list.
  ASSERT_EQ(d.values(), ints({0, 1, 2, 3, 4, 5}));
  const zorl_common::Counter start = d.next_counter();
  ok(d.list.delete_(2, 3));
  // Dead slots in the range are skipped without an op: three visible elements go, and three
  // counters are used.
  EXPECT_EQ(d.next_counter(), start + 3);
  EXPECT_EQ(d.values(), ints({0, 1, 5}));
  const auto hints = d.hints();
  ASSERT_FALSE(hints.empty());
  // After each removal the next element slides into index 2, so the three deletes all report
  // position 2 and merge into a single hint of length 3.
  const auto* last = std::get_if<txn::EventHint::ListDelete>(&hints.back().v);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->span.pos, 2);
  EXPECT_EQ(last->span.signed_len, 3);
}

TEST(AttachedMovableList, MovesCarryTheirValueAndCursorsFollowTheSlot) {
  ListDoc d;
  using Side = cursor::CursorSide;
  // There is no element to hold on to, so the cursor carries no id. A request for Middle comes
  // back as Left, while Right below stays Right.
  EXPECT_EQ(ok(d.list.get_cursor(0, Side::Middle)),
            (cursor::Cursor{std::nullopt, d.list.id(), Side::Left, 0}));
  EXPECT_EQ(ok(d.list.get_cursor(0, Side::Right)),
            (cursor::Cursor{std::nullopt, d.list.id(), Side::Right, 0}));
  for (int i = 0; i < 3; ++i)
    ok(d.list.insert(static_cast<std::size_t>(i), ZorlValue(std::string(1, "abc"[i]))));
  // Taken while a still sits in the slot its insert made, to be compared with the slot it has
  // after the move.
  const auto before = ok(d.list.get_cursor(0, Side::Left));

  const zorl_common::PeerID peer = (*d.doc->txn().lock())->peer();
  // Read before the move, because the next free counter is the one the move's op is going to take.
  const zorl_common::ID move_id{peer, d.next_counter()};
  ok(d.list.mov(0, 2));
  EXPECT_EQ(d.values(), (std::vector<ZorlValue>{ZorlValue("b"), ZorlValue("c"), ZorlValue("a")}));
  const auto hints = d.hints();
  const auto* hint = std::get_if<txn::EventHint::ListMove>(&hints.back().v);
  ASSERT_NE(hint, nullptr);
  // The hint carries the moved value as well as the two indexes, so a listener does not have to
  // look it up.
  EXPECT_EQ(*hint, (txn::EventHint::ListMove{0, 2, ZorlValue("a")}));

  // The moved element now sits in the slot its move made.
  EXPECT_EQ(ok(d.list.get_cursor(2, Side::Middle)),
            (cursor::Cursor{move_id, d.list.id(), Side::Middle, 2}));
  ASSERT_TRUE(before && before->id);
  // The earlier cursor names the slot of the insert, not the one made by the move, so the two ids
  // must differ.
  EXPECT_NE(before->id, move_id);
  // Index 3 is the length, where no element stands. The cursor then has no id and its side becomes
  // Right, although Left was asked for.
  EXPECT_EQ(ok(d.list.get_cursor(3, Side::Left)),
            (cursor::Cursor{std::nullopt, d.list.id(), Side::Right, 3}));
}

// Random inserts, moves and deletes on an attached list end as on a plain vector: user
// positions are turned into op positions right however many dead slots the moves leave.
TEST(AttachedMovableList, RandomEditsMatchAPlainVector) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    ListDoc d;
    std::vector<int> expected;
    int next = 0;
    // Gives a number from 0 to n - 1. n must be at least 1, since 0 - 1 would wrap round to the
    // largest size.
    const auto below = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int step = 0; step < 300; ++step) {
      const std::size_t n = expected.size();
      // Below two elements the step is an insert, which also keeps the draws further down from
      // getting an empty range. Otherwise two of the six numbers insert, three move and one
      // deletes, so moves dominate and keep leaving dead slots.
      const std::size_t kind = n < 2 ? 0 : below(6);
      if (kind <= 1) {
        // Drawing from n + 1 numbers makes the length itself possible, which is an append.
        const std::size_t pos = below(n + 1);
        ok(d.list.insert(pos, ZorlValue(next)));
        // Each inserted number is new, so no two elements look alike and a misplaced one cannot
        // hide behind an equal one.
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(pos), next++);
      } else if (kind <= 4) {
        const std::size_t from = below(n);
        const std::size_t to = below(n);
        ok(d.list.mov(from, to));
        // Erasing first and then inserting at to gives the same meaning as mov, whose target index
        // is counted with the element already taken out.
        const int moved = expected[from];
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from));
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(to), moved);
      } else {
        const std::size_t pos = below(n);
        // At most three elements and never more than remain after pos: with n = 5 and pos = 4 the
        // count can only be 1.
        const std::size_t count = 1 + below(std::min<std::size_t>(3, n - pos));
        ok(d.list.delete_(pos, count));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(pos),
                       expected.begin() + static_cast<std::ptrdiff_t>(pos + count));
      }
      // Comparing after each step makes a failure name the first step that went wrong, and the
      // assertion ends the test there.
      ASSERT_EQ(d.values(), ints(expected)) << "step " << step;
    }
    // Reads the elements one at a time as well, so that the lookup by index is checked against the
    // dead slots and not just the whole-list read.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(ok(d.list.get(i)), ZorlValue(expected[i]));
    }
  }
}

TEST(AttachedMovableList, NeverLoadedListIsReadFromTheStore) {
  ListDoc d;
  d.fill(3);
  // Closes the transaction that holds the inserts and opens a new one, so the values are committed
  // before the state is emptied below.
  d.doc->commit_then_renew();
  {
    // The surrounding block gives the state lock back before the reads further down.
    auto state = d.doc->state().lock();
    // The flush must come before the reset: it writes the list to its stored form, and the reset
    // then drops the loaded one. In the other order the content would be lost.
    state->store.flush();
    state->store.inner().slots()[d.list.inner().attached()->idx.to_index()].reset();
    // Makes sure the list is really unloaded; otherwise the reads below would pass without
    // touching the stored form.
    ASSERT_FALSE(state->store.inner().holds(d.list.inner().attached()->idx));
  }
  EXPECT_EQ(ok(d.list.get(1)), ZorlValue(1));
  EXPECT_EQ(ok(d.list.get(3)), std::nullopt);

  // A list with nothing stored has no elements.
  const Handler unknown =
      Handler::new_attached(ContainerID::Normal{42, 7, ContainerType::MovableList}, d.doc);
  EXPECT_EQ(ok(unknown.get_if<MovableListHandler>()->get(0)), std::nullopt);
}

TEST(AttachedMovableList, AttachingWritesElementsInOrder) {
  ListDoc d;
  const MovableListHandler detached = MovableListHandler::new_detached();
  const MapHandler child = MapHandler::new_detached();
  ok(child.insert("k", ZorlValue("v")));
  ok(detached.insert(0, ZorlValue("x")));
  ok(detached.insert_container(1, child));
  ok(detached.insert(2, ZorlValue(3)));

  const Handler attached = ok(d.root.insert_container("attached", detached));
  const ZorlValue deep =
      list_of({ZorlValue("x"), ZorlValue(ZorlMap{{"k", ZorlValue("v")}}), ZorlValue(3)});
  EXPECT_EQ(ok(attached.get_deep_value()), deep);
  // The detached list is not turned into the attached one. It keeps its own state and notes there
  // which attached container was made from it.
  EXPECT_EQ((*detached.inner().detached())->lock()->attached->id, attached.id());

  // An attached list attached again is an independent copy.
  const Handler copy = ok(d.root.insert_container("copy", attached));
  EXPECT_NE(copy.id(), attached.id());
  EXPECT_EQ(ok(copy.get_deep_value()), deep);
  // Shortening the copy must leave the three elements of its source alone.
  ok(copy.get_if<MovableListHandler>()->delete_(0, 1));
  EXPECT_EQ(ok(attached.get_if<MovableListHandler>()->len()), 3u);

  // A list copied into itself stops at the nesting limit instead of running out of stack.
  const auto self = d.list.insert_container(0, Handler(d.list));
  ASSERT_FALSE(self.has_value());
  EXPECT_NE(self.error().message().find("nested deeper than 512 levels"), std::string::npos)
      << self.error().message();
}

// ---- list deltas ----

using EventValue = zorl_delta::ArrayVec<ValueOrHandler, 8>;

// Builds a list delta by chained calls, in the order the delta is read. retain and del walk over
// elements of the old list, insert adds at the place reached so far, and what lies beyond the last
// item is kept.
struct DeltaOf {
  event::ListDiff delta;
  DeltaOf& retain(std::size_t n) {
    delta.push_retain(n, {});
    return *this;
  }
  DeltaOf& del(std::size_t n) {
    delta.push_delete(n);
    return *this;
  }
  // One insert item holds at most eight values, the capacity of EventValue, so a caller with more
  // has to split them. from_move marks the insert as the arriving end of a move.
  DeltaOf& insert(std::vector<ValueOrHandler> values, bool from_move = false) {
    EventValue value;
    for (ValueOrHandler& v : values) value.push_back(std::move(v));
    delta.push_insert(std::move(value), event::ListDeltaMeta{from_move});
    return *this;
  }
};

// A list of named elements: a lower-case name is that string; an upper-case name is a child
// map holding {"name": name}, known by its container id.
struct NamedList {
  ListDoc d;
  // The ids the children got when the list was built. They serve to name a child in a delta and,
  // later, to tell whether it is still the same container.
  std::map<std::string, ContainerID> children;

  explicit NamedList(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::isupper(static_cast<unsigned char>(names[i][0])) == 0) {
        ok(d.list.insert(i, ZorlValue(names[i])));
        continue;
      }
      const Handler child = ok(d.list.insert_container(i, MapHandler::new_detached()));
      // The name is stored inside the child, so the content can be recognised even if it turns up
      // under another id.
      ok(child.get_if<MapHandler>()->insert("name", ZorlValue(names[i])));
      children.emplace(names[i], child.id());
    }
  }
  // Gives what a delta inserts for a name: the container id of a known child, or the plain string
  // for any other name, such as a new value.
  ValueOrHandler operator[](const std::string& name) const {
    if (auto it = children.find(name); it != children.end()) return ZorlValue(it->second);
    return ZorlValue(name);
  }
  // The list by names; a child by the name it holds, suffixed with "?" when its id changed.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const ZorlValue& v : d.values()) {
      const ContainerID* id = v.get_if<ContainerID>();
      if (id == nullptr) {
        out.emplace_back(v.get_if<zorl_common::ZorlStringValue>()->as_str());
        continue;
      }
      // Relies on the child holding a name, which the constructor gave to each one; a container
      // made afresh has none to read.
      const ZorlValue name =
          *ok(Handler::new_attached(*id, d.doc).get_if<MapHandler>()->get("name"));
      std::string text(name.get_if<zorl_common::ZorlStringValue>()->as_str());
      // A container with the right content under a different id was rebuilt and not moved, and the
      // suffix makes the comparison fail for it.
      if (children.at(text) != *id) text += "?";
      out.push_back(text);
    }
    return out;
  }
};

TEST(MovableListApplyDelta, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    // A function and not a ready delta, because the ids of the children exist only after the row's
    // list has been built.
    std::function<DeltaOf(const NamedList&)> delta;
    std::vector<std::string> expected;
  };
  // In the first row del(1) passes M, retain(2) keeps a and b, the insert puts M after them, and c
  // stays as the unmentioned rest: a, b, M, c. M has to arrive with its old id, so it must be
  // moved, although the delta speaks of a deletion and an insertion.
  const std::vector<Case> cases = {
      {"a deleted child inserted later is moved",
       {"M", "a", "b", "c"},
       [](auto& l) { return DeltaOf().del(1).retain(2).insert({l["M"]}); },
       {"a", "b", "M", "c"}},
      {"a deleted child inserted earlier is moved",
       {"a", "b", "M", "c"},
       [](auto& l) { return DeltaOf().insert({l["M"]}).retain(2).del(1); },
       {"M", "a", "b", "c"}},
      {"two values replace two elements in place",
       {"a", "b", "c", "d"},
       [](auto&) {
         // a is kept, b and c go, and x and y take their place at index 1, in front of d.
         return DeltaOf().retain(1).del(2).insert({ZorlValue("x"), ZorlValue("y")});
       },
       {"a", "x", "y", "d"}},
      {"a child standing at the insertion point stays and is not deleted",
       {"a", "M", "b"},
       [](auto& l) { return DeltaOf().del(1).insert({l["M"]}).del(2); },
       {"M"}},
      {"deletions after a child moved back are counted where they now stand",
       {"x", "y", "M", "a"},
       [](auto& l) { return DeltaOf().del(1).retain(1).del(1).retain(1).insert({l["M"]}); },
       {"y", "a", "M"}},
      {"a range a child was moved out of is still deleted whole",
       {"a", "b", "M", "c"},
       [](auto& l) { return DeltaOf().del(1).insert({l["M"]}).retain(1).del(2); },
       {"M", "b"}},
      {"two children swap with values around them",
       {"M", "N", "a"},
       [](auto& l) {
         // Both children are deleted before a and return after it in the opposite order, behind
         // the new value z. The two moves must not upset each other's positions.
         return DeltaOf().del(2).retain(1).insert({ZorlValue("z"), l["N"], l["M"]});
       },
       {"a", "z", "N", "M"}},
      {"a from-move insert of a child the list shows changes nothing",
       {"a", "M", "b"},
       [](auto& l) { return DeltaOf().retain(3).insert({l["M"]}, true); },
       {"a", "M", "b"}},
  };
  for (const Case& c : cases) {
    NamedList l(c.list);
    ContainerRemap remap;
    ok(l.d.list.apply_delta(c.delta(l).delta, remap));
    EXPECT_EQ(l.names(), c.expected) << c.name;
    // Moved children keep their ids, so there is no replacement to record.
    EXPECT_TRUE(remap.empty()) << c.name;
  }
}

TEST(MovableListApplyDelta, ReachingPastTheEndChangesNothing) {
  NamedList l({"a", "M", "b", "c"});
  const zorl_common::Counter start = l.d.next_counter();
  ContainerRemap remap;
  // The delta walks over 2 + 3 = 5 old elements, but the list has 4.
  const auto result =
      l.d.list.apply_delta(DeltaOf().retain(2).del(3).insert({ZorlValue("x")}).delta, remap);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ZorlError::OutOfBound{5, 4, "apply_delta"}));
  EXPECT_EQ(result.error().message(),
            "Index out of bound. The given pos is 5, but the length is 4. apply_delta");
  // The length is checked before the first edit, so the part of the delta that would have fitted
  // is not applied either.
  EXPECT_EQ(l.d.next_counter(), start);
  EXPECT_EQ(l.names(), (std::vector<std::string>{"a", "M", "b", "c"}));
}

TEST(MovableListApplyDelta, ContainersFoundNowhereAreRecreatedAndRemapped) {
  NamedList l({"a"});
  // An id from a peer that made nothing in this document, so there is no container to move.
  const ContainerID gone = ContainerID::Normal{77, 5, ContainerType::Map};
  ContainerRemap remap;
  ok(l.d.list.apply_delta(DeltaOf().retain(1).insert({ZorlValue(gone)}).delta, remap));
  ASSERT_EQ(remap.size(), 1u);
  // The table leads from the id named in the delta to the container made in its place.
  const ContainerID made = remap.at(gone);
  EXPECT_EQ(made.container_type(), ContainerType::Map);
  EXPECT_NE(made, gone);
  EXPECT_EQ(l.d.values(), (std::vector<ZorlValue>{ZorlValue("a"), ZorlValue(made)}));

  // A later delta naming the old id reaches the new child: a from-move insert finds it shown...
  const zorl_common::Counter start = l.d.next_counter();
  ok(l.d.list.apply_delta(DeltaOf().insert({ZorlValue(gone)}, true).delta, remap));
  // The old id was translated through the table to a child already in the list, so the from-move
  // insert recorded no op.
  EXPECT_EQ(l.d.next_counter(), start);
  // ...and a deleted one is moved, not made again.
  ok(l.d.list.apply_delta(DeltaOf().insert({ZorlValue(gone)}).retain(1).del(1).delta, remap));
  // The delta put the child in front, kept a and deleted the old place: made, a. The table still
  // has one entry because the container was reused.
  EXPECT_EQ(l.d.values(), (std::vector<ZorlValue>{ZorlValue(made), ZorlValue("a")}));
  EXPECT_EQ(remap.size(), 1u);

  // A container of an unknown kind cannot be made again: an error, not a stop.
  const auto unknown = l.d.list.apply_delta(
      DeltaOf().insert({ZorlValue(ContainerID::Normal{77, 6, ContainerType::unknown(9)})}).delta,
      remap);
  EXPECT_TRUE(!unknown && unknown.error().is<ZorlError::ArgErr>());
}

// Random deltas whose inserted children all come from its deleted ranges give what applying the
// delta to a plain vector gives, every child keeping its id and content.
TEST(MovableListApplyDelta, RandomDeltasMatchAPlainApplication) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 rng(seed);
    const auto below = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::vector<std::string> names;
    const std::size_t n = 1 + below(12);
    for (std::size_t i = 0; i < n; ++i) {
      // The first letter decides the kind, v for a string and C for a child map, and the index
      // keeps the names apart.
      names.push_back(below(2) == 0 ? fmt::format("v{}", i) : fmt::format("C{}", i));
    }
    NamedList l(names);

    // The delta's shape first: runs of retains and replaces over the old list.
    struct Run {
      bool retain;
      std::size_t len;
      // Names put in directly after this run, before the next one begins.
      std::vector<std::string> inserted;
    };
    std::vector<Run> runs;
    std::vector<std::string> deleted_children;
    for (std::size_t p = 0; p < n;) {
      // A run covers one to three old elements and stops at the end of the list, so together the
      // runs cover it exactly.
      const std::size_t len = 1 + below(std::min<std::size_t>(3, n - p));
      const bool retain = below(2) == 0;
      if (!retain) {
        for (std::size_t i = p; i < p + len; ++i) {
          // Deleted strings are simply gone; the children are remembered because they may be
          // inserted again.
          if (names[i][0] == 'C') deleted_children.push_back(names[i]);
        }
      }
      runs.push_back({retain, len, {}});
      p += len;
    }
    // A run over nothing at the end, whose inserted names come after the whole old list.
    runs.push_back({true, 0, {}});
    // Each deleted child is inserted again at a random run, or not at all; new values too.
    for (const std::string& child : deleted_children) {
      // About one child in four stays deleted. The others return once each, at any run, which may
      // lie before or after the place they came from.
      if (below(4) != 0) runs[below(runs.size())].inserted.push_back(child);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      runs[below(runs.size())].inserted.push_back(fmt::format("new{}", i));
    }

    DeltaOf delta;
    std::vector<std::string> expected;
    std::size_t p = 0;
    // Builds the delta and the expected list side by side: kept names are copied over, deleted
    // ones are left out, and inserted ones are appended where the run ends.
    for (Run& run : runs) {
      if (run.retain) {
        delta.retain(run.len);
        expected.insert(expected.end(), names.begin() + static_cast<std::ptrdiff_t>(p),
                        names.begin() + static_cast<std::ptrdiff_t>(p + run.len));
      } else {
        delta.del(run.len);
      }
      // Advances for deleted runs too, because p counts elements of the old list.
      p += run.len;
      std::shuffle(run.inserted.begin(), run.inserted.end(), rng);
      std::vector<ValueOrHandler> values;
      for (const std::string& name : run.inserted) {
        values.push_back(l[name]);
        expected.push_back(name);
      }
      // Inserts of one place are at most eight values an item.
      for (std::size_t i = 0; i < values.size(); i += 8) {
        // Eleven values, for example, become one item with the first eight and another with the
        // remaining three.
        const auto end = std::min(i + 8, values.size());
        delta.insert(
            std::vector<ValueOrHandler>(values.begin() + static_cast<std::ptrdiff_t>(i),
                                        values.begin() + static_cast<std::ptrdiff_t>(end)));
      }
    }

    ContainerRemap remap;
    ok(l.d.list.apply_delta(delta.delta, remap));
    EXPECT_EQ(l.names(), expected);
    // Children were inserted only if the same delta deleted them, so each one could be moved and
    // none had to be made again.
    EXPECT_TRUE(remap.empty());
  }
}

}  // namespace
}  // namespace zorl_internal::handler
