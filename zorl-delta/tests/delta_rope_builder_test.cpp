/*
 * Checks that chained builder calls give a compact rope: neighbours with equal attributes join
 * while capacity or spare room allows, and a delete shares an item with the insert beside it. The
 * table compares printed list ropes, and the last test does the same for text, where joining
 * depends on the room left in the value.
 */
#include "zorl-delta/delta_rope_builder.hpp"

#include <gtest/gtest.h>

#include "zorl-delta/tests/test_values.hpp"

namespace zorl_delta::testing {
namespace {

using ListBuilder = DeltaRopeBuilder<List, ListMeta>;
using TextBuilder = DeltaRopeBuilder<TestText, TestMeta>;

TEST(DeltaRopeBuilder, Table) {
  struct Case {
    const char* name;
    ListRope (*build)();
    const char* expected;
  };
  const Case cases[] = {
      {"zero lengths and empty values build an empty rope",
       [] { return ListBuilder().retain(0, {}).del(0).insert({}, {}).build(); }, ""},
      {"delete then insert share one item",
       [] { return ListBuilder().del(3).insert({7}, {}).build(); }, "I[7] d3"},
      {"insert then delete share one item",
       [] { return ListBuilder().insert({7}, {}).del(3).build(); }, "I[7] d3"},
      {"retains with different attributes stay apart",
       [] { return ListBuilder().retain(2, {true}).retain(3, {}).build(); }, "R2 {move}, R3"},
      {"retains with equal attributes join",
       [] { return ListBuilder().retain(2, {}).retain(3, {}).build(); }, "R5"},
      {"inserts past the capacity stay apart",
       [] {
         // Five and four make nine, one more than a list item holds. The second insert therefore
         // starts its own item, and the first is not topped up from it.
         return ListBuilder().insert({1, 2, 3, 4, 5}, {}).insert({6, 7, 8, 9}, {}).build();
       },
       "I[1,2,3,4,5], I[6,7,8,9]"},
      {"inserts within the capacity join",
       [] {
         return ListBuilder().insert({1, 2}, {}).insert({3}, {}).del(1).build();
       },
       "I[1,2,3] d1"},
  };
  for (const Case& c : cases) {
    ListRope rope = c.build();
    EXPECT_EQ(describe(rope), c.expected) << c.name;
    EXPECT_TRUE(rope_sound(rope)) << c.name;
  }
}

TEST(DeltaRopeBuilder, BuildJoinsThroughThePush) {
  // Owned text with room takes the next insert inside the builder; the rope keeps the order.
  TextRope rope = TextBuilder()
                      .retain(2, {})
                      .insert(TestText::owned("ab", 8), style("b", 1))
                      .insert(TestText::owned("cd"), style("b", 1))
                      .del(1)
                      .retain(1, style("i", 1))
                      .build();
  EXPECT_EQ(describe(rope), "R2, I'abcd' d1 {b=1}, R1 {i=1}");
  // The data length is 2 + 4 + 1 = 7, counting retained and inserted units; the delta length adds
  // the one delete and gives 8.
  EXPECT_EQ(rope.len(), (Len{7, 8}));
}

}  // namespace
}  // namespace zorl_delta::testing
