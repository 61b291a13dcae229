/*
 * Pins the bytes of the compact form and the errors its Reader gives. One test writes a row of
 * items and reads them back in the same order, since the bytes carry no item types; the other
 * checks that a failed read consumes nothing.
 */
#include "zorl-common/compact.hpp"

#include <gtest/gtest.h>

#include "zorl-common/tests/test_bytes.hpp"

namespace zorl_common::compact {
namespace {

using zorl_common::testing::hex;

TEST(Compact, WritesEachItem) {
  Buffer out;
  write_u8(out, 7);
  write_bool(out, true);
  write_u32(out, 300);
  write_i32(out, -1);
  write_f64(out, 1.0);
  write_str(out, "ab");
  write_bytes(out, hex("FF"));
  // 300 is AC 02 (0x2C + 2 * 128), and -1 is zigzag coded to 01. The double is little-endian, and
  // strings and byte strings begin with their length.
  EXPECT_EQ(out, hex("07 01 AC02 01 000000000000F03F 02 6162 01 FF"));

  Reader in(out);
  EXPECT_EQ(in.read_u8(), 7);
  EXPECT_EQ(in.read_bool(), true);
  EXPECT_EQ(in.read_u32(), 300u);
  EXPECT_EQ(in.read_i32(), -1);
  EXPECT_EQ(in.read_f64(), 1.0);
  EXPECT_EQ(in.read_str(), "ab");
  auto bytes = in.read_bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 1u);
  EXPECT_TRUE(in.empty());
}

TEST(Compact, RefusalsLeaveTheInputAtTheFailedItem) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    int item;  // 0 bool, 1 option, 2 str, 3 f64, 4 u32
    CompactError error;
  };
  // In the last row, four bytes give 28 bits and 1F five more: 33, too many for u32.
  const Case cases[] = {
      {hex("02"), 0, CompactError::InvalidBool},
      {hex(""), 0, CompactError::UnexpectedEnd},
      {hex("02"), 1, CompactError::InvalidOption},
      {hex("05 61"), 2, CompactError::LengthPastEnd},
      {hex("02 C3 28"), 2, CompactError::InvalidUtf8},
      {hex("80"), 2, CompactError::UnexpectedEnd},
      {hex("00 00 00"), 3, CompactError::UnexpectedEnd},
      {hex("FF FF FF FF 1F"), 4, CompactError::VarintOverflow},
  };
  for (const auto& c : cases) {
    Reader in(c.bytes);
    CompactError got{};
    switch (c.item) {
      case 0:
        // Calling error() needs a failed result, so each row must be refused.
        got = in.read_bool().error();
        break;
      case 1:
        got = in.read_option_tag().error();
        break;
      case 2:
        got = in.read_str().error();
        break;
      case 3:
        got = in.read_f64().error();
        break;
      default:
        got = in.read_u32().error();
    }
    EXPECT_EQ(got, c.error) << message(c.error);
    // Even a length that was read correctly is given back.
    EXPECT_EQ(in.remaining_size(), c.bytes.size());
  }
}

}  // namespace
}  // namespace zorl_common::compact
