#include "zorl-common/utf.hpp"

#include <gtest/gtest.h>

namespace zorl_common::utf {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes, a surrogate pair in UTF-16).
constexpr std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(Utf, CountsInEachUnit) {
  EXPECT_EQ(scalar_count(kMixed), 4u);
  EXPECT_EQ(utf16_count(kMixed), 5u);
  EXPECT_EQ(scalar_count(""), 0u);
}

TEST(Utf, OffsetConversions) {
  struct Case {
    std::size_t scalar, byte, unit;
  };
  for (auto c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 3, 2}, Case{3, 6, 3}, Case{4, 10, 5}}) {
    EXPECT_EQ(byte_offset_of_scalar(kMixed, c.scalar), c.byte) << c.scalar;
    EXPECT_EQ(scalar_offset_of_byte(kMixed, c.byte), c.scalar) << c.scalar;
    EXPECT_EQ(utf16_offset_of_scalar(kMixed, c.scalar), c.unit) << c.scalar;
    EXPECT_EQ(scalar_offset_of_utf16(kMixed, c.unit), c.scalar) << c.scalar;
    EXPECT_EQ(byte_offset_of_utf16(kMixed, c.unit), c.byte) << c.scalar;
  }
  // Inside a surrogate pair rounds down to the scalar's start; past the end clamps.
  EXPECT_EQ(scalar_offset_of_utf16(kMixed, 4), 3u);
  EXPECT_EQ(byte_offset_of_scalar(kMixed, 99), kMixed.size());
  // A byte offset inside a scalar has not reached it.
  EXPECT_EQ(scalar_offset_of_byte(kMixed, 2), 1u);
}

TEST(Utf, SliceAndRoundTrip) {
  EXPECT_EQ(scalar_slice(kMixed, 1, 3), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(scalar_slice(kMixed, 3, 1), "");
  auto u16 = to_utf16(kMixed);
  EXPECT_EQ(u16.size(), 5u);
  EXPECT_EQ(from_utf16(u16), std::string(kMixed));
  EXPECT_EQ(from_utf16(u"\xD800"), std::nullopt);
}

TEST(Utf, Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (auto c : {Case{kMixed, true}, Case{"\xC0\x80", false}, Case{"\xED\xA0\x80", false},
                 Case{"\xF4\x90\x80\x80", false}, Case{"\xE2\x82", false}, Case{"\x80", false}}) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
  EXPECT_EQ(sanitize_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace zorl_common::utf
