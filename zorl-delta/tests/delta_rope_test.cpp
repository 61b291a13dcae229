/*
 * Exercises the rope's own operations, from pushing at the end to splitting, chopping, searching
 * and inserting by position. Pushes try to merge with the last item, and many cases pin when that
 * happens: attributes must be equal and the value must have room, capacity or an adjoining slice.
 * Expected results are mostly printed forms, with soundness checks where the tree's cached lengths
 * matter.
 */
#include "zorl-delta/delta_rope.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zorl-delta/tests/test_values.hpp"

namespace zorl_delta::testing {
namespace {

TEST(DeltaRope, EmptyPushesChangeNothing) {
  TextRope rope;
  rope.push_retain(0, style("b", 1)).push_delete(0).push_insert(TestText(), {});
  EXPECT_TRUE(rope.empty());
  EXPECT_EQ(rope.len(), (Len{0, 0}));
  // The zero pushes follow a real item here, so they must neither merge into it nor append after
  // it.
  rope.push_retain(2, {}).push_retain(0, {}).push_insert(TestText::owned(""), {}).push_delete(0);
  EXPECT_EQ(describe(rope), "R2");
}

TEST(DeltaRope, TextPushTable) {
  struct Case {
    const char* name;
    void (*build)(TextRope&);
    const char* expected;
  };
  const Case cases[] = {
      {"delete after a styled insert grows its deletes",
       [](TextRope& r) { r.push_insert(TestText::owned("ab"), style("b", 1)).push_delete(2); },
       "I'ab' d2 {b=1}"},
      {"delete then short owned insert share one item",
       [](TextRope& r) { r.push_delete(3).push_insert(TestText::owned("abc"), {}); }, "I'abc' d3"},
      {"delete then shared slice stay two items",
       [](TextRope& r) { r.push_delete(3).push_insert(TestText::shared(kBuffer, 0, 3), {}); },
       "I'' d3, I'abc'"},
      {"insert with other attributes appends even when values could merge",
       [](TextRope& r) {
         // The two slices adjoin, so only the differing attributes keep them apart; the next case
         // shows them joining when the attributes agree.
         r.push_insert(TestText::shared(kBuffer, 0, 2), {});
         r.push_insert(TestText::shared(kBuffer, 2, 4), style("i", 1));
       },
       "I'ab', I'cd' {i=1}"},
      {"adjoining slices with equal attributes join",
       [](TextRope& r) {
         r.push_insert(TestText::shared(kBuffer, 0, 2), {});
         r.push_insert(TestText::shared(kBuffer, 2, 4), {});
       },
       "I'abcd'"},
      {"retain with other attributes appends",
       [](TextRope& r) { r.push_retain(2, style("b", 1)).push_retain(3, {}); }, "R2 {b=1}, R3"},
      {"retain with equal attributes extends",
       [](TextRope& r) { r.push_retain(2, style("b", 1)).push_retain(3, style("b", 1)); },
       "R5 {b=1}"},
      {"owned text without room does not take more",
       [](TextRope& r) {
         r.push_insert(TestText::owned("ab"), {}).push_insert(TestText::owned("c"), {});
       },
       "I'ab', I'c'"},
  };
  for (const Case& c : cases) {
    TextRope rope;
    c.build(rope);
    EXPECT_EQ(describe(rope), c.expected) << c.name;
    EXPECT_TRUE(rope_sound(rope)) << c.name;
  }
}

TEST(DeltaRope, ListPushesRespectCapacity) {
  ListRope rope;
  // Four and five would make 9, above the capacity of 8, so the inserts stay apart; four and four
  // below fill one item exactly.
  rope.push_insert({1, 2, 3, 4}, {}).push_insert({5, 6, 7, 8, 9}, {});
  EXPECT_EQ(describe(rope), "I[1,2,3,4], I[5,6,7,8,9]");
  ListRope full;
  full.push_insert({1, 2, 3, 4}, {}).push_insert({5, 6, 7, 8}, {});
  EXPECT_EQ(describe(full), "I[1,2,3,4,5,6,7,8]");
  EXPECT_EQ(full.len(), (Len{8, 8}));
}

TEST(DeltaRope, PushRemovesAnEmptyLastItem) {
  // A delete then an insert merge; composition may leave an empty last item, which a push
  // that does not merge into it removes before appending.
  TextRope rope;
  rope.push_retain(1, {});
  // push_item puts in the empty replace as it is, whereas push_insert would ignore an empty value.
  rope.push_item(TextRope::Item::replace(TestText::owned(""), style("b", 1), 0));
  EXPECT_EQ(describe(rope), "R1, I'' {b=1}");
  rope.push_retain(2, {});
  // With the empty item gone, R1 is last again and the new retain joins it: 1 + 2 = 3.
  EXPECT_EQ(describe(rope), "R3");
}

TEST(DeltaRope, SplitRuleB) {
  using Item = TextRope::Item;
  Item head = Item::replace(TestText::owned("abc"), style("b", 1), 4);
  // A split at 5 takes the 3 value units first and then 2 of the 4 deletes. What remains is a pure
  // delete, and it does not inherit the style.
  Item tail = head.split(5);
  EXPECT_EQ(head.as_replace().value.text(), "abc");
  EXPECT_EQ(head.as_replace().delete_len, 2u);
  EXPECT_EQ(head.attr(), style("b", 1));
  EXPECT_EQ(tail.as_replace().value.text(), "");
  EXPECT_EQ(tail.as_replace().delete_len, 2u);
  EXPECT_EQ(tail.attr(), TestMeta{});

  Item head2 = Item::replace(TestText::owned("abc"), style("b", 1), 4);
  // A split inside the value leaves the head without deletes: all 4 go with the tail, and both
  // parts keep the style.
  Item tail2 = head2.split(1);
  EXPECT_EQ(head2.as_replace().value.text(), "a");
  EXPECT_EQ(head2.as_replace().delete_len, 0u);
  EXPECT_EQ(tail2.as_replace().value.text(), "bc");
  EXPECT_EQ(tail2.as_replace().delete_len, 4u);
  EXPECT_EQ(tail2.attr(), style("b", 1));

  Item retain = Item::retain(5, style("i", 2));
  Item rest = retain.split(2);
  EXPECT_EQ(retain.as_retain().len, 2u);
  EXPECT_EQ(rest.as_retain().len, 3u);
  EXPECT_EQ(rest.attr(), style("i", 2));
}

TEST(DeltaRope, ChopTable) {
  struct Case {
    void (*build)(TextRope&);
    const char* expected;
  };
  const Case cases[] = {
      {[](TextRope& r) {
         // Chopping looks only at the end. The styled last retain stops it, so the plain R2
         // further in stays.
         r.push_insert(TestText::owned("a"), {}).push_retain(1, style("x", 1)).push_retain(2, {});
         r.push_retain(3, style("y", 1));
       },
       "I'a', R1 {x=1}, R2, R3 {y=1}"},
      {[](TextRope& r) {
         r.push_insert(TestText::owned("a"), {});
         // Only the final plain R2 goes. The plain R1 stays because the styled retain after it
         // still has an effect.
         r.push_item(TextRope::Item::retain(1));
         r.push_retain(2, style("x", 1)).push_retain(2, {});
       },
       "I'a', R1, R2 {x=1}"},
      {[](TextRope& r) { r.push_retain(2, style("b", std::nullopt)).push_retain(3, {}); },
       "R2 {b=null}"},
      {[](TextRope& r) {
         // The first retain must stay, since it places 'z' two units into the source.
         r.push_retain(2, {}).push_insert(TestText::owned("z"), {}).push_retain(4, {});
       },
       "R2, I'z'"},
      {[](TextRope& r) { r.push_retain(2, {}); }, ""},
      {[](TextRope&) {}, ""},
  };
  for (const Case& c : cases) {
    TextRope rope;
    c.build(rope);
    rope.chop();
    EXPECT_EQ(describe(rope), c.expected);
    EXPECT_TRUE(rope_sound(rope));
  }
  // Two plain retains in a row, as a deletion leaves them, are both chopped.
  TextRope two;
  two.push_insert(TestText::owned("a"), {}).push_retain(2, {});
  two.push_insert(TestText::owned("xy"), {}).push_retain(3, {});
  // Position 3 is where 'xy' begins, after 'a' and the retain of 2. Deleting it leaves both
  // retains side by side without joining them.
  std::size_t index = 3;
  two._compose_replace(TestText(), {}, 2, index);
  EXPECT_EQ(describe(two), "I'a', R2, R3");
  two.chop();
  EXPECT_EQ(describe(two), "I'a'");
}

TEST(DeltaRope, InsertValueReachesPastTheEnd) {
  DeltaRope<TestText, delta_trait::NoAttr> rope;
  rope.push_retain(10, {});
  // Three units past the end, so the last retain first grows from 10 to 13.
  rope.insert_value(13, TestText::shared(kBuffer, 0, 2));
  EXPECT_EQ(describe(rope), "R13, I'ab'");
  rope.insert_value(15, TestText::shared(kBuffer, 2, 3));  // continues the last slice
  EXPECT_EQ(describe(rope), "R13, I'abc'");
  // Cuts the retain of 13 into 4 and 9 around the new value.
  rope.insert_value(4, TestText::shared(kBuffer, 10, 11));
  EXPECT_EQ(describe(rope), "R4, I'k', R9, I'abc'");
  // Slice 9 to 10 ends where 'k' begins in the buffer, so it can be merged from the left instead
  // of becoming its own item.
  rope.insert_value(4, TestText::shared(kBuffer, 9, 10));  // joins in front of 'k'
  EXPECT_EQ(describe(rope), "R4, I'jk', R9, I'abc'");
  // 4 + 2 + 9 + 3 = 18, and with no deletes both lengths agree.
  EXPECT_EQ(rope.len(), (Len{18, 18}));
  EXPECT_TRUE(rope_sound(rope));
}

TEST(DeltaRope, FindPosBoundaryBelongsToTheLaterItem) {
  TextRope rope;
  rope.push_retain(2, {}).push_delete(3).push_retain(4, style("b", 1));
  // Three items touch position 2: the first retain ends there, the delete takes no room, and the
  // styled retain begins there.
  auto at = rope.find_pos(2);
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(rope.tree().elem(at->cursor.leaf).is_retain());  // not the pure delete
  // Offset 0 tells the later retain from the first one, where the same position would be offset 2.
  EXPECT_EQ(at->cursor.offset, 0u);
  EXPECT_TRUE(at->found);
  // The end of the rope has no later item, so the cursor rests at offset 4 of the last retain and
  // found is false.
  auto end = rope.find_pos(6);
  EXPECT_FALSE(end->found);
  EXPECT_EQ(end->cursor.offset, 4u);
  EXPECT_FALSE(TextRope().find_pos(0).has_value());
}

TEST(DeltaRope, ManyPushesStayBalanced) {
  ListRope rope;
  for (int i = 0; i < 2000; ++i) {
    rope.push_insert({i}, ListMeta{i % 2 == 0});
    // The retain between inserts keeps them from joining, so the rope really reaches 4000 items.
    rope.push_retain(1, {});
  }
  EXPECT_EQ(rope.len(), (Len{4000, 4000}));
  EXPECT_TRUE(rope_sound(rope));
  EXPECT_FALSE(rope.tree().check_invariants(zorl_common::generic_btree::kMinChildren));
  rope.chop();
  // Only the last retain of 1 is dropped; the insert before it ends the chopping.
  EXPECT_EQ(rope.len().data_len, 3999u);
}

TEST(DeltaRope, EqualityComparesItems) {
  ListRope a, b;
  a.push_retain(2, {}).push_insert({1}, {});
  b.push_retain(2, {}).push_insert({1}, {});
  EXPECT_EQ(a, b);
  // The delete goes into the last insert, so the ropes then differ in a delete count and not in
  // the number of items.
  b.push_delete(1);
  EXPECT_NE(a, b);
  ListRope c;
  c.push_retain(2, {}).push_insert({1}, ListMeta{true});
  EXPECT_NE(a, c);
}

TEST(DeltaRope, DebugRenderings) {
  using Item = DeltaItem<List, delta_trait::NoAttr>;
  EXPECT_EQ(fmt::format("{}", Item::retain(3)), "Retain { len: 3, attr: () }");
  EXPECT_EQ(fmt::format("{}", Item::replace({1, 2}, {}, 4)),
            "Replace { value: ArrayVec { vec: [1, 2] }, attr: (), delete: 4 }");
  EXPECT_EQ(fmt::format("{}", Len{2, 5}), "Len { data_len: 2, delta_len: 5 }");
}

}  // namespace
}  // namespace zorl_delta::testing
