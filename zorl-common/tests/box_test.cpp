#include "zorl-common/box.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorl_common {

namespace {

// Ops holding boxes are copied, sliced and compared as values: equality looks at the values,
// not at where they lie, and giving a copy a new value leaves the original as it was.
TEST(Box, ReadsAndComparesAsItsValue) {
  Box<std::string> a = std::string("bold");
  Box<std::string> b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Box<std::string>(std::string("bold")));
  b = std::string("italic");
  EXPECT_EQ(*a, "bold");
  EXPECT_EQ(b, std::string("italic"));
  EXPECT_EQ(b->size(), 6u);
  const std::string& read = a;
  EXPECT_EQ(read, "bold");

  // An empty box, and one moved from, read as the empty value.
  EXPECT_EQ(*Box<std::string>(), "");
  Box<std::string> taken = std::move(a);
  EXPECT_EQ(*taken, "bold");
  EXPECT_EQ(*a, "");
}

TEST(OptionalBox, ReadsAsAnOptional) {
  OptionalBox<std::string> none = std::nullopt;
  OptionalBox<std::string> some = std::string("x");
  EXPECT_FALSE(none);
  EXPECT_TRUE(some.has_value());
  EXPECT_EQ(none, OptionalBox<std::string>());
  EXPECT_NE(none, some);
  EXPECT_NE(some, OptionalBox<std::string>(std::string("y")));
  EXPECT_EQ(some, OptionalBox<std::string>(std::optional<std::string>("x")));
  EXPECT_EQ(none.to_optional(), std::nullopt);
  EXPECT_EQ(some.to_optional(), std::optional<std::string>("x"));

  OptionalBox<std::string> copy = some;
  copy = std::string("z");
  EXPECT_EQ(*some, "x");
  copy = none;
  EXPECT_FALSE(copy);
}

// Parsed change blocks are read from several threads; the last box to go frees the value once.
TEST(Box, CopiesDroppedOnManyThreadsFreeTheValueOnce) {
  const Box<std::vector<int>> original = std::vector<int>(64, 7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 10'000; ++i) {
        Box<std::vector<int>> copy = original;
        if (copy->size() != 64) std::abort();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(original->at(63), 7);
}

}  // namespace
}  // namespace zorl_common
