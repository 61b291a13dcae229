/*
 * Checks that slices of Bytes share one buffer and keep it alive, and that equality, order and
 * hash follow the content.
 */
#include "zorl-common/bytes.hpp"

#include <gtest/gtest.h>

#include "zorl-common/fx_hash.hpp"

namespace zorl_common {
namespace {

TEST(Bytes, SlicesShareAndOutliveTheOriginal) {
  Bytes slice;
  const std::uint8_t* base = nullptr;
  {
    Bytes all = Bytes::copy_from(std::string_view("hello world"));
    base = all.data();
    slice = all.slice(6, 11);
  }
  // The block that held `all` has ended, so this read works only because the slice itself keeps
  // the buffer alive.
  EXPECT_EQ(slice.as_string_view(), "world");
  EXPECT_EQ(slice.data(), base + 6);  // no copy
  EXPECT_EQ(slice.slice(1, 3).as_string_view(), "or");
  EXPECT_EQ(slice.slice_from(5).size(), 0u);
  EXPECT_TRUE(Bytes().empty());
}

TEST(Bytes, ComparesByContent) {
  auto a = Bytes::copy_from(std::string_view("ab"));
  // Starts one byte into its own buffer, so b can match a only by content.
  auto b = Bytes::copy_from(std::string_view("xab")).slice_from(1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(fx_hash_of(a), fx_hash_of(b));
  EXPECT_LT(Bytes::copy_from(std::string_view("a")), a);  // prefix sorts first
  EXPECT_LT(a, Bytes::copy_from(std::string_view("b")));
  EXPECT_EQ(Bytes(), Bytes::copy_from(std::string_view("")));
}

TEST(BytesDeathTest, SliceOutOfRangeStops) {
  auto a = Bytes::copy_from(std::string_view("ab"));
  EXPECT_DEATH(a.slice(1, 3), "Bytes::slice out of range");
  // Both ends lie within the two bytes; the reversed order alone stops it.
  EXPECT_DEATH(a.slice(2, 1), "Bytes::slice out of range");
}

}  // namespace
}  // namespace zorl_common
