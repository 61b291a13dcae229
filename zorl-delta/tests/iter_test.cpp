/*
 * Checks how an iterator steps through a rope of retains, inserts and deletes. Two builders make
 * small ropes, a table drives next_with over them, and the item left under the iterator is
 * compared as text. Further tests cover the empty rope, next after a partial step, and cuts
 * through shared text.
 */
#include "zorl-delta/iter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zorl-delta/tests/test_values.hpp"

namespace zorl_delta::testing {
namespace {

using TextIter = iter::Iter<TestText, TestMeta>;

// Wraps the current item in a one-item rope, because describe renders ropes and not single items;
// an exhausted iterator gives "none".
std::string current(const TextIter& it) {
  if (!it.current()) return "none";
  TextRope one;
  one.push_item(*it.current());
  return describe(one);
}

TextRope retain_then_insert() {
  TextRope rope;
  rope.push_retain(5, {}).push_insert(TestText::owned("ab"), {});
  return rope;
}

// Spans 7 steps: the 3 bytes of the value go first, then the 4 deletes, so a step of 5 leaves d2.
TextRope insert_with_deletes() {
  TextRope rope;
  rope.push_insert(TestText::owned("abc"), {}).push_delete(4);
  return rope;
}

TEST(DeltaIter, EmptyRope) {
  TextRope empty;
  TextIter it(empty);
  EXPECT_FALSE(it.current().has_value());
  EXPECT_TRUE(it.next_with(0).has_value());
  // With nothing to consume, the error carries the whole request back.
  EXPECT_EQ(it.next_with(3).error(), 3u);
  EXPECT_FALSE(it.next().has_value());
}

// Each case starts from a fresh iterator.
TEST(DeltaIter, NextWithTable) {
  struct Case {
    TextRope (*rope)();
    std::vector<std::size_t> steps;
    const char* expected;  // the current item after the steps
    std::optional<std::size_t> failure;
  };
  const Case cases[] = {
      {retain_then_insert, {2}, "R3", std::nullopt},
      {retain_then_insert, {5}, "I'ab'", std::nullopt},
      {retain_then_insert, {7}, "none", std::nullopt},
      {retain_then_insert, {8}, "none", 1},
      {retain_then_insert, {2, 3, 1}, "I'b'", std::nullopt},
      {insert_with_deletes, {2}, "I'c' d4", std::nullopt},
      {insert_with_deletes, {3}, "I'' d4", std::nullopt},
      {insert_with_deletes, {3, 2}, "I'' d2", std::nullopt},
      {insert_with_deletes, {7}, "none", std::nullopt},
      {insert_with_deletes, {5}, "I'' d2", std::nullopt},  // past the value: from the deletes
  };
  for (const Case& c : cases) {
    TextRope rope = c.rope();
    TextIter it(rope);
    std::expected<void, std::size_t> result;
    // Each step overwrites the result, so the check below sees the last one: 8 over a length of 7
    // leaves 1.
    for (std::size_t n : c.steps) result = it.next_with(n);
    EXPECT_EQ(current(it), c.expected) << describe(rope) << " steps " << c.steps.size();
    if (c.failure) {
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      EXPECT_TRUE(result.has_value());
    }
    EXPECT_EQ(describe(rope), describe(c.rope()));  // the rope is never changed
  }
}

TEST(DeltaIter, NextReturnsWhatNextWithLeft) {
  TextRope rope = retain_then_insert();
  TextIter it(rope);
  ASSERT_TRUE(it.next_with(2).has_value());
  auto first = it.next();
  ASSERT_TRUE(first.has_value());
  // The retain of 5 less the 2 already consumed.
  EXPECT_EQ(first->as_retain().len, 3u);
  EXPECT_EQ(current(it), "I'ab'");
  EXPECT_EQ(it.next()->as_replace().value.text(), "ab");
  EXPECT_FALSE(it.current().has_value());
  EXPECT_FALSE(it.next().has_value());
}

TEST(DeltaIter, CutsSharedSlicesWithoutCopying) {
  auto buffer = std::make_shared<const std::string>("hello");
  TextRope rope;
  rope.push_insert(TestText::shared(buffer, 0, 5), {});
  TextIter it(rope);
  ASSERT_TRUE(it.next_with(2).has_value());
  // A cut that copied the bytes into owned text would make this false.
  EXPECT_TRUE(it.current()->as_replace().value.is_shared());
  EXPECT_EQ(it.current()->as_replace().value.text(), "llo");
}

}  // namespace
}  // namespace zorl_delta::testing
