/*
 * Checks how list operations join into longer ones, are cut into slices, estimate their storage
 * and reveal the child containers they create. Small helpers build the operations, and results are
 * mostly compared as whole values, so a wrong position, counter or length fails the test. Joining
 * takes two steps: is_mergable decides, and merge then changes the left operand, relying on that
 * answer. The death tests cover what happens when a caller breaks this order or asks for atoms
 * that do not exist.
 */
#include "zorl-internal/container/list/list_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::container::list::list_op {

// Shared by the PrintTo overloads and the test of debug forms, so failure messages use the same
// text that the test pins down.
template <typename T>
std::string debug(const T& v) {
  return zorl_common::debug_format::debug_string(v);
}

// Readable failure messages (found by argument-dependent lookup, so outside the unnamed
// namespace).
void PrintTo(const InnerListOp& v, std::ostream* os) { *os << debug(v); }
void PrintTo(const DeleteSpanWithId& v, std::ostream* os) { *os << debug(v); }
void PrintTo(const DeleteSpan& v, std::ostream* os) { *os << debug(v); }

namespace {

using op::content::FutureInnerContent;
using op::content::InnerContent;
using op::content::MapSet;
using op::content::TreeOp;
using utils::append_only_bytes::AppendOnlyBytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::ZorlValue;

// A slice with unknown values always begins at this number and only its length carries meaning, so
// cutting or joining such slices never moves the start.
constexpr std::uint32_t kUnknown = SliceRange::kUnknownStart;

// The sign of `signed_len` is the direction, and `counter` is the lowest element counter in either
// direction. So del(7, 5, 2) deletes elements 7 and 8, both at position 5, while del(7, 5, -2)
// deletes element 8 at 5 and then element 7 at 4.
DeleteSpanWithId del(Counter counter, std::int64_t pos, std::int64_t signed_len,
                     zorl_common::PeerID peer = 1) {
  return {{peer, counter}, {pos, signed_len}};
}

InnerListOp del_op(Counter counter, std::int64_t pos, std::int64_t signed_len) {
  return {InnerListOp::Delete{del(counter, pos, signed_len)}};
}

// `start` and `end` bound the values, with `end` excluded, and `pos` is the place in the list.
InnerListOp insert_op(std::uint32_t start, std::uint32_t end, std::uint64_t pos) {
  return {InnerListOp::Insert{{start, end}, pos}};
}

// Text inserts over one buffer, each continuing the previous bytes and scalars.
class TextOps {
 public:
  // `scalars` must be the number of Unicode scalars in `text`, since it is not computed here: "é"
  // is one scalar but two bytes. `pos` is stored as given and has no effect on where the next
  // insert's bytes or scalars start.
  InnerListOp insert(std::uint32_t pos, std::string_view text, std::uint32_t scalars) {
    // Read before the push, because the new text begins where the old bytes end.
    const std::size_t start = bytes_.size();
    bytes_.push_str(text);
    InnerListOp op{
        InnerListOp::InsertText{bytes_.slice(start, bytes_.size()), unicode_, scalars, pos}};
    unicode_ += scalars;
    return op;
  }

 private:
  AppendOnlyBytes bytes_;
  std::uint32_t unicode_ = 0;
};

// Throws std::bad_variant_access for another kind of operation. The reference lives only as long
// as `op`, so a temporary may be passed within a single expression but not kept beyond it.
const InnerListOp::InsertText& text_of(const InnerListOp& op) {
  return std::get<InnerListOp::InsertText>(op.v);
}
const DeleteSpanWithId& span_of(const InnerListOp& op) {
  return std::get<InnerListOp::Delete>(op.v).span;
}

TEST(ListOpTest, DeleteKeyAndBackspacePairsBecomeRuns) {
  // Delete key twice at 5: elements 7 then 8.
  InnerListOp forward = del_op(7, 5, 1);
  ASSERT_TRUE(forward.is_mergable(del_op(8, 5, 1)));
  forward.merge(del_op(8, 5, 1));
  EXPECT_EQ(span_of(forward), del(7, 5, 2));

  // Backspace at 5 then 4: elements 8 then 7.
  InnerListOp backward = del_op(8, 5, 1);
  // The second delete lies one position lower and has a counter one lower, which continues a
  // backward run.
  ASSERT_TRUE(backward.is_mergable(del_op(7, 4, 1)));
  backward.merge(del_op(7, 4, 1));
  EXPECT_EQ(span_of(backward), del(7, 5, -2));
  // Atoms of a backward run are numbered in the order of deletion, so atom 0 has the highest
  // counter. In del(7, 5, -2), atom 0 is element 8 at position 5 and atom 1 is element 7 at
  // position 4.
  EXPECT_EQ(span_of(backward.slice(1, 2)), del(7, 4, -1));
  EXPECT_EQ(span_of(backward.slice(0, 1)), del(8, 5, -1));

  // Growing the runs further keeps the lowest element counter.
  ASSERT_TRUE(forward.is_mergable(del_op(9, 5, 1)));
  forward.merge(del_op(9, 5, 1));
  EXPECT_EQ(span_of(forward), del(7, 5, 3));
  ASSERT_TRUE(backward.is_mergable(del_op(6, 3, 1)));
  backward.merge(del_op(6, 3, 1));
  EXPECT_EQ(span_of(backward), del(6, 5, -3));
  // A forward slice advances the counter and keeps the position.
  EXPECT_EQ(span_of(forward.slice(1, 3)), del(8, 5, 2));
}

TEST(ListOpTest, DeleteSpanWithIdMergeabilityTable) {
  constexpr Counter kMax = std::numeric_limits<Counter>::max();
  // This is what kMax + 1 would become if it wrapped, so wrapping would make the last row look
  // contiguous.
  constexpr Counter kMin = std::numeric_limits<Counter>::min();
  struct Case {
    const char* name;
    DeleteSpanWithId a;
    DeleteSpanWithId b;
    bool mergable;
    DeleteSpan merged;  // when mergable
    Counter merged_counter;
  };
  // A length of 1 or -1 has no direction of its own, so positions and counters decide. In the row
  // whose counters run the wrong way, positions 5 then 4 ask for a backward run, which needs
  // counter 6 after 7, but the second span has 8. A forward run keeps its position: del(7, 5, 3)
  // covers counters 7 to 9 and is continued by counter 10 at position 5, not 6.
  const std::vector<Case> cases = {
      {"single, single forward", del(7, 5, 1), del(8, 5, -1), true, {5, 2}, 7},
      {"single, single backward", del(8, 5, -1), del(7, 4, 1), true, {5, -2}, 7},
      {"single, single: counters run the wrong way", del(7, 5, 1), del(8, 4, 1), false, {}, 0},
      {"single, single: other peer", del(7, 5, 1), del(8, 5, 1, 2), false, {}, 0},
      {"single, forward run", del(7, 5, 1), del(8, 5, 3), true, {5, 4}, 7},
      {"single, forward run: counter gap", del(7, 5, 1), del(9, 5, 3), false, {}, 0},
      {"single, backward run", del(10, 5, 1), del(7, 4, -3), true, {5, -4}, 7},
      {"single, backward run: counter off", del(10, 5, 1), del(8, 4, -3), false, {}, 0},
      {"forward run, single", del(7, 5, 3), del(10, 5, 1), true, {5, 4}, 7},
      {"forward run, single: moved on", del(7, 5, 3), del(10, 6, 1), false, {}, 0},
      {"backward run, single", del(8, 5, -3), del(7, 2, 1), true, {5, -4}, 7},
      {"forward runs", del(7, 5, 2), del(9, 5, 3), true, {5, 5}, 7},
      {"backward runs", del(10, 5, -2), del(7, 3, -3), true, {5, -5}, 7},
      {"forward then backward", del(7, 5, 2), del(9, 5, -2), false, {}, 0},
      {"backward then forward", del(10, 5, -2), del(7, 3, 3), false, {}, 0},
      // A run of zero counts as backward, so it never continues a forward run.
      {"forward run, empty run", del(7, 5, 2), del(9, 5, 0), false, {}, 0},
      {"empty run, single", del(8, 5, 0), del(7, 5, 1), true, {5, -1}, 7},
      // Counter sums saturate rather than wrap to the other end of the range.
      {"saturating counters", del(kMax, 5, 1), del(kMin, 5, 1), false, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.is_mergable(c.b), c.mergable) << c.name;
    // merge requires a pair that is_mergable accepts, so refused rows end here and their last two
    // fields are only fillers.
    if (!c.mergable) continue;
    DeleteSpanWithId merged = c.a;
    merged.merge(c.b);
    EXPECT_EQ(merged.span, c.merged) << c.name;
    EXPECT_EQ(merged.id_start.counter, c.merged_counter) << c.name;
  }
}

TEST(ListOpTest, InsertsMergeWhenPositionsAndSourcesContinue) {
  // Covers values 0 to 2 at positions 10 to 12, so only an insert of values from 3 on at position
  // 13 continues it.
  InnerListOp known = insert_op(0, 3, 10);
  EXPECT_FALSE(known.is_mergable(insert_op(3, 5, 12)));  // position gap
  EXPECT_FALSE(known.is_mergable(insert_op(4, 5, 13)));  // value gap
  ASSERT_TRUE(known.is_mergable(insert_op(3, 5, 13)));
  known.merge(insert_op(3, 5, 13));
  EXPECT_EQ(known, insert_op(0, 5, 10));

  // Unknown values join whenever the positions continue; the length is the sum.
  InnerListOp unknown = insert_op(kUnknown, kUnknown + 3, 0);
  ASSERT_TRUE(unknown.is_mergable(insert_op(kUnknown, kUnknown + 4, 3)));
  unknown.merge(insert_op(kUnknown, kUnknown + 4, 3));
  EXPECT_EQ(unknown, insert_op(kUnknown, kUnknown + 7, 0));
  EXPECT_EQ(unknown.atom_len(), 7u);

  TextOps text;
  InnerListOp typed = text.insert(0, "a", 1);
  for (std::uint32_t pos = 1; pos < 3; ++pos) {
    const InnerListOp next = text.insert(pos, "é", 1);
    ASSERT_TRUE(typed.is_mergable(next)) << pos;
    typed.merge(next);
  }
  EXPECT_EQ(text_of(typed).slice.as_str(), "aéé");
  EXPECT_EQ(text_of(typed).unicode_len, 3u);
  EXPECT_EQ(text_of(typed).pos, 0u);
  // Position 5 is the byte length of "aéé", but positions count scalars, so the run ends at 3 and
  // this insert leaves a gap.
  EXPECT_FALSE(typed.is_mergable(text.insert(5, "x", 1)));

  // Bytes from another buffer never join, even at the right position.
  TextOps other;
  // Puts the same text in the second buffer first, so that the next insert matches `typed` in byte
  // offset, scalar count and position, and only the buffer differs.
  other.insert(0, "aéé", 3);
  EXPECT_FALSE(typed.is_mergable(other.insert(3, "x", 1)));
}

TEST(ListOpTest, OnlyInsertsAndDeletesOfOneKindMerge) {
  const InnerListOp move{InnerListOp::Move{0, IdLp{1, 1}, 2}};
  const InnerListOp set{InnerListOp::Set{IdLp{1, 1}, ZorlValue(1)}};
  const InnerListOp style{InnerListOp::StyleStart{0, 1, "bold", ZorlValue(true), 0}};
  const InnerListOp style_end{InnerListOp::StyleEnd{}};
  const std::vector<InnerListOp> ops = {insert_op(0, 1, 0), del_op(7, 0, 1), move, set, style,
                                        style_end};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (std::size_t j = 0; j < ops.size(); ++j) {
      // Indices 0 and 1 are the insert and the delete, whose kinds can join with their own. The
      // other four must refuse even an identical partner.
      if (i == j && i < 2) continue;
      EXPECT_FALSE(ops[i].is_mergable(ops[j])) << i << ", " << j;
    }
  }
  EXPECT_FALSE(move.is_mergable(InnerListOp{InnerListOp::Move{0, IdLp{2, 1}, 2}}));
}

TEST(ListOpTest, SlicesCoverTheAskedAtoms) {
  // Values and position advance together: values 10 + 2 to 10 + 5 and position 4 + 2.
  EXPECT_EQ(insert_op(10, 20, 4).slice(2, 5), insert_op(12, 15, 6));
  EXPECT_EQ(insert_op(kUnknown, kUnknown + 10, 4).slice(2, 5),
            insert_op(kUnknown, kUnknown + 3, 6));

  TextOps text;
  // Earlier text gives the next insert a scalar start of 2 instead of 0, so a slice that forgot to
  // add its own offset would show: atom 1 must start at scalar 3 and position 8.
  text.insert(0, "xy", 2);
  const InnerListOp aeb = text.insert(7, "aéb", 3);
  // Kept: `text_of` refers into its argument.
  const InnerListOp sliced = aeb.slice(1, 2);
  const auto& middle = text_of(sliced);
  EXPECT_EQ(middle.slice.as_str(), "é");
  EXPECT_EQ(middle.unicode_start, 3u);
  EXPECT_EQ(middle.unicode_len, 1u);
  EXPECT_EQ(middle.pos, 8u);
  // Slice bounds count scalars and have to be turned into byte offsets: atom 2 begins at byte 3,
  // because "é" takes two bytes.
  EXPECT_EQ(text_of(aeb.slice(2, 3)).slice.as_str(), "b");
  EXPECT_EQ(text_of(aeb.slice(0, 3)).slice.as_str(), "aéb");
  EXPECT_EQ(text_of(text.insert(0, "abcd", 4).slice(1, 3)).slice.as_str(), "bc");
  // The first scalar takes four UTF-8 bytes, so atom 1 begins at byte 4.
  EXPECT_EQ(text_of(text.insert(0, "\xF0\x9F\x98\x80z", 2).slice(1, 2)).slice.as_str(), "z");

  const InnerListOp move{InnerListOp::Move{0, IdLp{1, 1}, 2}};
  // A move is a single atom, so 0 to 1 is the only slice it allows.
  EXPECT_EQ(move.slice(0, 1), move);
}

// EXPECT_DEATH runs its statement in a child process and matches the error output against a
// regular expression. That is why parentheses in the messages are escaped, and why changes made by
// the statement are not seen by later lines.
TEST(ListOpDeathTest, BrokenJoinsAndSlicesStop) {
  const InnerListOp move{InnerListOp::Move{0, IdLp{1, 1}, 2}};
  EXPECT_DEATH(move.slice(0, 2), "assertion failed: from == 0 && to == 1");
  EXPECT_DEATH(insert_op(0, 1, 0).merge(del_op(1, 0, 1)), "entered unreachable code");
  const InnerListOp style_end{InnerListOp::StyleEnd{}};
  EXPECT_DEATH(InnerListOp(style_end).merge(style_end), "entered unreachable code");
  TextOps text;
  // The text has three bytes but two scalars, so an end of 3 would be valid as a byte offset and
  // is past the end as a scalar index.
  EXPECT_DEATH(text.insert(0, "aé", 2).slice(0, 3), "unicode index should be valid");

  const InnerContent ten_values{insert_op(0, 10, 0)};
  EXPECT_DEATH(ten_values.estimate_storage_size(ContainerType::Map), "entered unreachable code");

  // Takes the spans by value so that braced pairs can be passed and merge has a copy it may
  // change.
  const auto merge = [](DeleteSpan a, DeleteSpan b) { a.merge(b); };
  // The four pairs break different rules. Singles at 5 and 7 are neither at the same position nor
  // one step back; a single before a run is checked against the run's previous position; a forward
  // run at 5 expects its successor at 5, not 7; and the last two runs have opposite signs.
  EXPECT_DEATH(merge({5, 1}, {7, 1}), "entered unreachable code");
  EXPECT_DEATH(merge({5, 1}, {7, 3}), "assertion failed: self.pos == other.prev_pos\\(\\)");
  EXPECT_DEATH(merge({5, 3}, {7, 1}), "assertion failed: self.next_pos\\(\\) == other.pos");
  EXPECT_DEATH(merge({5, 3}, {5, -3}), "self.direction\\(\\) == other.direction\\(\\)");
}

TEST(ListOpTest, StorageEstimates) {
  TextOps text;
  // Text is measured in bytes, not scalars: "héllo" has five scalars and counts as 6.
  const std::vector<std::pair<InnerContent, std::uint64_t>> list_cases = {
      {{text.insert(0, "héllo", 5)}, 6},
      {{del_op(1, 0, -4)}, 8},
      {{InnerListOp{InnerListOp::Move{0, IdLp{1, 1}, 2}}}, 8},
      {{InnerListOp{InnerListOp::Set{IdLp{1, 1}, ZorlValue(1)}}}, 7},
      {{InnerListOp{InnerListOp::StyleStart{0, 1, "bold", ZorlValue(true), 0}}}, 10},
      {{InnerListOp{InnerListOp::StyleEnd{}}}, 1},
      {{MapSet{"k", std::nullopt}}, 3},
      {{std::make_shared<const TreeOp>()}, 8},
      {{FutureInnerContent{FutureInnerContent::Counter{1.5}}}, 4},
      {{FutureInnerContent{FutureInnerContent::Unknown{3, nullptr}}}, 6},
  };
  for (const auto& [content, size] : list_cases) {
    EXPECT_EQ(content.estimate_storage_size(ContainerType::Text), size);
  }
  // The estimate for inserted values depends on the container: ten values count 4 each in a list
  // or movable list, but 1 each in a text. A map cannot hold such an insert, and asking for its
  // estimate stops the program.
  const InnerContent ten_values{insert_op(0, 10, 0)};
  EXPECT_EQ(ten_values.estimate_storage_size(ContainerType::List), 40u);
  EXPECT_EQ(ten_values.estimate_storage_size(ContainerType::MovableList), 40u);
  EXPECT_EQ(ten_values.estimate_storage_size(ContainerType::Text), 10u);
}

TEST(ListOpTest, CreatedChildrenAreVisitedInOrder) {
  const arena::SharedArena arena;
  const ContainerID first = ContainerID::new_normal({1, 0}, ContainerType::Text);
  const ContainerID second = ContainerID::new_normal({1, 1}, ContainerType::Map);
  // The insert below carries only this range, so the visitor has to look the values up in the same
  // arena. The plain 3 between the two containers must be skipped without disturbing their order.
  const SliceRange values =
      arena.alloc_values(std::vector<ZorlValue>{ZorlValue(first), ZorlValue(3), ZorlValue(second)});
  const auto visit = [&](const InnerContent& content) {
    std::vector<ContainerID> out;
    op::content::visit_created_children(content, arena,
                                        [&](const ContainerID& id) { out.push_back(id); });
    return out;
  };
  EXPECT_EQ(visit({InnerListOp{InnerListOp::Insert{values, 0}}}),
            (std::vector<ContainerID>{first, second}));
  EXPECT_EQ(visit({InnerListOp{InnerListOp::Set{IdLp{1, 1}, ZorlValue(second)}}}),
            std::vector<ContainerID>{second});
  EXPECT_EQ(visit({MapSet{"k", ZorlValue(first)}}), std::vector<ContainerID>{first});
  EXPECT_TRUE(visit({MapSet{"k", std::nullopt}}).empty());
  // Unknown values refer to nothing in the arena, so there are no children to report.
  EXPECT_TRUE(visit({insert_op(kUnknown, kUnknown + 3, 0)}).empty());

  // Creating a tree node also creates a map container whose id is built from the node's id {7, 3}.
  // Moving or deleting the node creates nothing.
  auto tree = [](TreeOp::Kind kind) {
    return InnerContent{std::make_shared<const TreeOp>(TreeOp{kind, {7, 3}, std::nullopt, {}})};
  };
  EXPECT_EQ(visit(tree(TreeOp::Kind::Create)),
            std::vector<ContainerID>{ContainerID::new_normal({7, 3}, ContainerType::Map)});
  EXPECT_TRUE(visit(tree(TreeOp::Kind::Move)).empty());
  EXPECT_TRUE(visit(tree(TreeOp::Kind::Delete)).empty());
}

TEST(ListOpTest, DebugFormsNameVariantsAndFields) {
  TextOps text;
  EXPECT_EQ(debug(insert_op(0, 3, 2)), "Insert { slice: SliceRange(0..3), pos: 2 }");
  EXPECT_EQ(debug(text.insert(4, "ab", 2)),
            "InsertText { slice: \"ab\", unicode_start: 0, unicode_len: 2, pos: 4 }");
  // The id prints as counter@peer, so 7@1 is counter 7 of the helper's default peer 1.
  EXPECT_EQ(debug(del_op(7, 5, -2)),
            "Delete(DeleteSpanWithId { id_start: 7@1, span: DeleteSpan { pos: 5, signed_len: -2 } "
            "})");
  EXPECT_EQ(debug(InnerListOp{InnerListOp::StyleEnd{}}), "StyleEnd");
}

}  // namespace
}  // namespace zorl_internal::container::list::list_op
