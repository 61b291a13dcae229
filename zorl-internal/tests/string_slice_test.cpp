/*
 * Checks the two forms of a text slice, owned text with a byte capacity and a shared range of an
 * append-only buffer, and then how text deltas behave when built from them. Positions passed to
 * the slice calls count Unicode scalars, while capacities and buffer ranges count bytes. Which
 * form a slice has decides whether it can take an insert, what it can merge with and what its
 * parts look like. The delta tests rest on those rules: an insert joins an earlier delete's item
 * only if that item's text can take it.
 */
#include "zorl-internal/utils/string_slice.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zorl-common/value.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::utils::string_slice {
namespace {

using append_only_bytes::AppendOnlyBytes;

TEST(StringSlice, TryInsertOnlyIntoOwnedTextWithRoom) {
  StringSlice tight = StringSlice::with_capacity("ab", 2);
  EXPECT_FALSE(tight.try_insert(1, StringSlice(std::string("x"))));
  EXPECT_EQ(tight.as_str(), "ab");

  StringSlice roomy = StringSlice::with_capacity("ab", 8);
  EXPECT_TRUE(roomy.try_insert(1, StringSlice(std::string("x"))));
  EXPECT_EQ(roomy.as_str(), "axb");
  // The capacity is a limit, not a hint: the text never grows past it.
  EXPECT_TRUE(roomy.try_insert(3, StringSlice(std::string("é"))));
  // The limit counts bytes: "axbé" already takes 5, and the four-byte character would make 9, over
  // the 8 allowed. The two bytes of "yz" still fit, making 7.
  EXPECT_FALSE(roomy.try_insert(0, StringSlice(std::string("\U0001F600"))));
  // Position 4 is the end counted in scalars; counted in bytes it would fall inside "é".
  EXPECT_TRUE(roomy.try_insert(4, StringSlice(std::string("yz"))));
  EXPECT_EQ(roomy.as_str(), "axbéyz");

  AppendOnlyBytes buffer;
  buffer.push_str("abc");
  StringSlice shared(buffer.slice(0, 3));
  // Shared text refuses an insert whatever its size.
  EXPECT_FALSE(shared.try_insert(1, StringSlice(std::string("x"))));
}

TEST(StringSlice, ACopyOfOwnedTextHasNoSpareRoom) {
  StringSlice roomy = StringSlice::with_capacity("ab", 8);
  StringSlice copy = roomy;
  // The copy's capacity is just its two bytes of text, so a further byte no longer fits, while the
  // source keeps its room.
  EXPECT_EQ(copy.capacity(), 2u);
  EXPECT_FALSE(copy.can_merge(StringSlice(std::string("c"))));
  EXPECT_TRUE(roomy.can_merge(StringSlice(std::string("c"))));
}

TEST(StringSlice, SharedSlicesJoinOnlyWhenAdjacentInOneBuffer) {
  AppendOnlyBytes buffer;
  buffer.push_str("héllo wörld");
  // Buffer ranges are in bytes: "é" takes two, so "hé" ends at 3 and "wörld" runs from 7 to 13.
  StringSlice a(buffer.slice(0, 3));   // "hé"
  StringSlice b(buffer.slice(3, 6));   // "llo"
  StringSlice c(buffer.slice(7, 13));  // "wörld"
  EXPECT_TRUE(a.can_merge(b));
  // The space at byte 6 lies between the two ranges, so they do not touch.
  EXPECT_FALSE(a.can_merge(c));
  EXPECT_FALSE(a.can_merge(StringSlice(std::string("llo"))));
  EXPECT_FALSE(StringSlice(std::string("hé")).can_merge(b));

  StringSlice joined = a;
  joined.merge_right(b);
  EXPECT_EQ(joined.as_str(), "héllo");
  EXPECT_EQ(joined.rle_len(), 5u);
  b.merge_left(a);
  EXPECT_EQ(b.as_str(), "héllo");
  // Joining neighbours yields a wider range of the same buffer, so the result is still shared.
  EXPECT_TRUE(b.is_shared());
}

TEST(StringSlice, SplitAndSliceCountScalars) {
  AppendOnlyBytes buffer;
  buffer.push_str("a\U0001F600bé");
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "owned");
    StringSlice text = shared ? StringSlice(buffer.slice(0, buffer.size()))
                              : StringSlice(std::string(buffer.as_str()));
    EXPECT_EQ(text.rle_len(), 4u);
    EXPECT_EQ(text._slice(1, 3).as_str(), "\U0001F600b");
    EXPECT_EQ(text._slice(2, 2).as_str(), "");
    EXPECT_EQ(text._slice(1, 3).is_shared(), shared);
    // split keeps the first two scalars in place and returns the rest; both halves keep the form
    // of the source.
    StringSlice tail = text.split(2);
    EXPECT_EQ(text.as_str(), "a\U0001F600");
    EXPECT_EQ(tail.as_str(), "bé");
    EXPECT_EQ(tail.is_shared(), shared);
  }
}

TEST(StringSlice, OwnedMergeLeftGrowsTheText) {
  StringSlice text = StringSlice::with_capacity("cd", 2);
  // Unlike try_insert, a merge may outgrow the capacity: four bytes end up in a slice made for
  // two.
  text.merge_left(StringSlice(std::string("ab")));
  EXPECT_EQ(text.as_str(), "abcd");
  EXPECT_GE(text.capacity(), 4u);
}

TEST(StringSlice, DebugForm) {
  EXPECT_EQ(fmt::format("{:?}", StringSlice(std::string("a\"b"))),
            "StringSlice { bytes: \"a\\\"b\" }");
  EXPECT_EQ(fmt::format("{}", StringSlice(std::string("ab"))), "ab");
}

TEST(StringSlice, DefaultIsOwnedEmptyTextWithRoom) {
  const StringSlice empty;
  EXPECT_FALSE(empty.is_shared());
  EXPECT_EQ(empty.as_str(), "");
  EXPECT_EQ(empty.capacity(), StringSlice::kDefaultCapacity);
  EXPECT_TRUE(empty.can_merge(StringSlice(std::string(32, 'a'))));
  EXPECT_FALSE(empty.can_merge(StringSlice(std::string(33, 'a'))));
  StringSlice filled;
  EXPECT_TRUE(filled.try_insert(0, StringSlice(std::string("abc"))));
  EXPECT_EQ(filled.as_str(), "abc");
  // A copy keeps no room, as every copy of owned text.
  EXPECT_EQ(StringSlice(empty).capacity(), 0u);
}

// ---- the text event delta over real slices ----

using TextDelta = event::TextDiff;

// A compact rendering of a text delta's items: "R5", "I'ab' d3", with " {styled}" when an item
// carries styles.
std::string describe_text_delta(const TextDelta& delta) {
  // A pure delete is a replace item with empty text, so it prints as "I'' d3"; an insert that
  // deletes nothing has no "d" part.
  std::string out;
  delta.for_each([&](const TextDelta::Item& item) {
    if (!out.empty()) out += ", ";
    if (item.is_retain()) {
      out += "R" + std::to_string(item.as_retain().len);
    } else {
      out += "I'" + std::string(item.as_replace().value.as_str()) + "'";
      if (item.as_replace().delete_len > 0) {
        out += " d" + std::to_string(item.as_replace().delete_len);
      }
    }
    if (!item.attr().map.empty()) out += " {styled}";
  });
  return out;
}

event::TextMeta bold_text() {
  event::TextMeta meta;
  meta.map.emplace("bold", zorl_common::ZorlValue(true));
  return meta;
}

StringSlice owned_text(std::string text) { return StringSlice(std::move(text)); }

// A delete's item starts with empty owned text that has 32 bytes of room. A following insert moves
// into it if it is owned, fits the room and has the same styles; otherwise it becomes an item of
// its own. So 30 + 2 bytes still share one item, while 33 bytes do not.
TEST(StringSliceTextDelta, DeletesTakeLaterShortOwnedInsertsIntoTheirItem) {
  AppendOnlyBytes buffer;
  buffer.push_str("abc");
  const StringSlice shared(buffer.slice(0, 3));
  struct Case {
    const char* name;
    std::function<void(TextDelta&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"delete then a short owned insert",
       [](TextDelta& d) { d.push_delete(3).push_insert(owned_text("abc"), {}); }, "I'abc' d3"},
      {"delete then owned inserts filling the room",
       [](TextDelta& d) {
         d.push_delete(2).push_insert(owned_text(std::string(30, 'a')), {});
         d.push_insert(owned_text("bc"), {});
       },
       "I'" + std::string(30, 'a') + "bc' d2"},
      {"delete then an owned insert larger than the room",
       [](TextDelta& d) { d.push_delete(2).push_insert(owned_text(std::string(33, 'a')), {}); },
       "I'' d2, I'" + std::string(33, 'a') + "'"},
      {"delete then a shared slice",
       [&](TextDelta& d) { d.push_delete(3).push_insert(shared, {}); }, "I'' d3, I'abc'"},
      {"delete then a styled insert",
       [](TextDelta& d) { d.push_delete(3).push_insert(owned_text("abc"), bold_text()); },
       "I'' d3, I'abc' {styled}"},
      {"a composed pure delete takes a later insert",
       [](TextDelta& d) {
         d.push_insert(owned_text("ab"), {});
         std::size_t index = 0;
         // Deleting 5 from the front first uses up the 2 inserted characters, which leaves an
         // empty text with a delete of 3 for "xyz" to join.
         d._compose_replace(StringSlice(), {}, 5, index);
         d.push_insert(owned_text("xyz"), {});
       },
       "I'xyz' d3"},
  };
  for (const Case& c : cases) {
    TextDelta delta;
    c.build(delta);
    EXPECT_EQ(describe_text_delta(delta), c.expected) << c.name;
  }
}

TEST(StringSliceTextDelta, ComposingADeleteThenAnInsertMatchesPushingThem) {
  // "abcdef": delete "cd", then type "xy" where they stood.
  TextDelta deleted;
  deleted.push_retain(2, {}).push_delete(2);
  TextDelta typed;
  typed.push_retain(2, {}).push_insert(owned_text("xy"), {});
  // The second delta's positions refer to the text after the deletion, "abef", so its insert at 2
  // lands right on the delete.
  deleted.compose(typed);
  TextDelta pushed;
  pushed.push_retain(2, {}).push_delete(2).push_insert(owned_text("xy"), {});
  EXPECT_EQ(describe_text_delta(pushed), "R2, I'xy' d2");
  EXPECT_EQ(describe_text_delta(deleted), describe_text_delta(pushed));
}

TEST(StringSliceDeathTest, OffsetsBeyondTheTextStop) {
  StringSlice text(std::string("ab"));
  // The text has two scalars, so offset 3 has no character boundary to stand on.
  EXPECT_DEATH(text.split(3), "is_char_boundary");
  EXPECT_DEATH((void)text._slice(1, 5), "is_char_boundary");
  AppendOnlyBytes buffer;
  buffer.push_str("ab\xff");
  // The byte 0xff cannot occur in UTF-8, so making a slice over it stops the program.
  EXPECT_DEATH(StringSlice(buffer.slice(0, 3)), "unwrap");
  // These two ranges leave out the bad byte, so both can be made; the merge then fails because one
  // ends at 1 and the other starts at 2.
  StringSlice left(buffer.slice(0, 1));
  StringSlice right(buffer.slice(2, 2));
  EXPECT_DEATH(right.merge_left(left), "unwrap");
}

}  // namespace
}  // namespace zorl_internal::utils::string_slice
