/*
 * Checks how interned strings are stored, compared, counted and swept. Short texts live inside the
 * handle, and longer ones share a reference-counted record that a common set also references. The
 * tests follow that count through copy, assignment, move and destruction, then fill the set until
 * it sweeps. Because the set outlives a single test, the sweep test measures against the
 * statistics it reads at its start.
 */
#include "zorl-common/internal_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zorl_common {
namespace {

using internal_string_testing::intern_set_contains;
using internal_string_testing::intern_set_stats;

TEST(InternalString, InlineUpToSevenBytes) {
  struct Case {
    std::string_view text;
    bool is_inline;
  };
  const Case cases[] = {
      {"", true},
      {"abcdefg", true},
      {"abcdefgh", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9z", true},  // 7 bytes of multi-byte text
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    InternalString s(c.text);
    EXPECT_EQ(s.is_inline(), c.is_inline) << c.text;
    EXPECT_EQ(s.as_str(), c.text);
  }
  EXPECT_TRUE(InternalString().empty());
}

TEST(InternalString, EqualityAndHashGoByBytes) {
  InternalString a("abc");
  InternalString b(std::string("abc"));
  EXPECT_EQ(a, b);
  // A handle hashes like the plain text it holds, so a hash computed from a string_view matches
  // one computed from a handle.
  EXPECT_EQ(fx_hash_of(a), fx_hash_of(std::string_view("abc")));
  InternalString long1("a long shared key");
  InternalString long2("a long shared key");
  EXPECT_TRUE(long1.shares_record_with(long2));
  EXPECT_EQ(fx_hash_of(long1), fx_hash_of(long2));
  EXPECT_LT(InternalString("ab"), InternalString("abc"));
  EXPECT_NE(InternalString("abcdefgh"), InternalString("abcdefgi"));
}

TEST(InternalString, ReleaseLeavesTheSetAtStrongCountTwo) {
  const std::string_view text = "release-test-text";
  std::optional<InternalString> first(std::in_place, text);
  std::optional<InternalString> second(std::in_place, text);
  EXPECT_EQ(first->record_use_count(), 3);  // two handles and the set
  InternalString copy = *first;
  EXPECT_EQ(first->record_use_count(), 4);
  copy = InternalString("x");  // assignment releases the old record reference
  EXPECT_EQ(first->record_use_count(), 3);
  // With copy now holding "x", this drop takes the count from 3 to 2: the second handle and the
  // set. The record leaves the set when that last handle goes.
  first.reset();
  EXPECT_TRUE(intern_set_contains(text));
  EXPECT_EQ(second->record_use_count(), 2);
  second.reset();
  EXPECT_FALSE(intern_set_contains(text));

  InternalString moved_from("another-long-text");
  InternalString moved_to = std::move(moved_from);
  EXPECT_TRUE(moved_from.empty());  // NOLINT: a moved-from handle is the empty text
  EXPECT_EQ(moved_to.record_use_count(), 2);
}

TEST(InternalString, SweepsAtTheThresholdAndDoublesIt) {
  auto start = intern_set_stats();
  // Records held only by the set, as a release race leaves them: a raw reference taken and
  // dropped without a handle's release step.
  std::vector<std::string> orphans;
  for (int i = 0; i < 10; ++i) {
    orphans.push_back(fmt::format("orphan-record-{}", i));
    get_or_init_internalized_string(orphans.back()).reset();
    EXPECT_TRUE(intern_set_contains(orphans.back()));
  }
  std::vector<InternalString> held;
  std::string last;
  // The held handles keep the fillers alive, so the set grows until an insertion triggers a sweep.
  // Each filler has 13 + 8 = 21 bytes, well over the inline limit of 7, so it needs a record.
  for (int i = 0; intern_set_stats().sweeps == start.sweeps; ++i) {
    // Stops after 1,048,576 fillers, so a sweep that never comes fails the test instead of looping
    // forever.
    ASSERT_LT(i, 1 << 20) << "no sweep happened";
    EXPECT_LT(intern_set_stats().capacity, start.sweep_threshold);
    last = fmt::format("sweep-filler-{:08}", i);
    held.emplace_back(last);
  }
  auto after = intern_set_stats();
  EXPECT_EQ(after.sweep_threshold, start.sweep_threshold * 2);
  EXPECT_GE(after.capacity, start.sweep_threshold);
  for (const auto& text : orphans) EXPECT_FALSE(intern_set_contains(text)) << text;
  EXPECT_TRUE(intern_set_contains(last));
  // Not an exact match, since records from elsewhere in the process may also be in the set.
  EXPECT_GE(after.entries, held.size());
}

TEST(InternalString, TextForms) {
  EXPECT_EQ(fmt::format("{:<5}|", InternalString("abc")), "abc  |");
  EXPECT_EQ(fmt::format("{:?}", InternalString("a\"b")), R"(InternalString("a\"b"))");
  EXPECT_EQ(fmt::format("{}", InternalString("a long key text")), "a long key text");
}

}  // namespace
}  // namespace zorl_common
