/*
 * Tests a fixed-capacity vector: how it cuts long input into parts of at most eight, refuses or
 * aborts on what does not fit, and keeps element lifetimes balanced through copy, split and move.
 */
#include "zorl-delta/array_vec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zorl_delta::array_vec {
namespace {

TEST(ArrayVec, FromManyCutsIntoEights) {
  for (std::size_t n : {0u, 1u, 8u, 9u, 17u}) {
    std::vector<int> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
    auto parts = ArrayVec<int, 8>::from_many(values);
    // The count rounds up, so 9 values need (9 + 7) / 8 = 2 parts, and 0 values give no part at
    // all.
    EXPECT_EQ(parts.size(), (n + 7) / 8) << n;
    std::vector<int> joined;
    for (const auto& part : parts) {
      EXPECT_GE(part.size(), 1u);
      EXPECT_LE(part.size(), 8u);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, values) << n;
  }
}

TEST(ArrayVec, ValueBehaviour) {
  auto one = ArrayVec<std::string, 8>::from(std::array<std::string, 1>{"a"});
  EXPECT_EQ(one.rle_len(), 1u);
  ArrayVec<std::string, 8> many{"b", "c", "d", "e", "f", "g", "h"};
  EXPECT_TRUE(one.can_merge(many));
  ArrayVec<std::string, 8> full = one;
  full.merge_right(many);
  EXPECT_EQ(full.size(), 8u);
  EXPECT_FALSE(full.can_merge(one));
  EXPECT_FALSE(full.try_insert(0, one));
  ArrayVec<std::string, 8> tail = full.split(3);
  EXPECT_EQ(full, (ArrayVec<std::string, 8>{"a", "b", "c"}));
  EXPECT_EQ(tail.slice(1, 3), (ArrayVec<std::string, 8>{"e", "f"}));
  EXPECT_TRUE(full.try_insert(1, ArrayVec<std::string, 8>{"x", "y"}));
  EXPECT_EQ(full, (ArrayVec<std::string, 8>{"a", "x", "y", "b", "c"}));
  // Five elements plus one would still fit in eight, so only the position can be the reason for
  // this refusal.
  EXPECT_FALSE(full.try_insert(6, one));  // past the end
  tail.merge_left(one);
  EXPECT_EQ(tail[0], "a");
  EXPECT_DEATH(full.merge_right(many), "capacity");
}

TEST(ArrayVec, ReleasesElements) {
  auto shared = std::make_shared<int>(1);
  {
    ArrayVec<std::shared_ptr<int>, 8> v{shared, shared, shared};
    ArrayVec<std::shared_ptr<int>, 8> copy = v;
    ArrayVec<std::shared_ptr<int>, 8> tail = copy.split(1);
    ArrayVec<std::shared_ptr<int>, 8> moved = std::move(tail);
    // One for shared, three in v, one left in copy and two in moved make 7; the moved-from tail
    // must hold none.
    EXPECT_EQ(shared.use_count(), 7);
  }
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace zorl_delta::array_vec
