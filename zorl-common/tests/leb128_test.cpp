/*
 * Checks the variable-length integer codecs against fixed byte tables, malformed input and random
 * values. A writer appends to a buffer, and a reader takes a span by reference and moves it past
 * the bytes it used, so several values can be read back in a row. A failed read reports an error
 * and leaves the span as it was. The limits tested follow from seven payload bits per byte.
 */
#include "zorl-common/leb128.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace zorl_common::leb128 {
namespace {

using Buf = std::vector<std::uint8_t>;

TEST(Leb128, UnsignedForms) {
  struct Case {
    std::uint64_t value;
    Buf bytes;
  };
  // Low groups come first, and the high bit marks that more follow. For 300 the low seven bits are
  // 0x2C, written as 0xAC, and 300 >> 7 leaves 0x02.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::numeric_limits<std::uint64_t>::max(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Buf out;
    write_unsigned(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(unsigned_size(c.value), c.bytes.size());
    std::span<const std::uint8_t> in(c.bytes);
    EXPECT_EQ(read_u64(in), c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(Leb128, ZigzagForms) {
  struct Case {
    std::int64_t value;
    Buf bytes;
  };
  // Signs alternate so that small magnitudes stay short: n >= 0 becomes 2n and n < 0 becomes -2n -
  // 1, which turns -3 into 5.
  const Case cases[] = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {-2, {0x03}},
      {-3, {0x05}},
      {std::numeric_limits<std::int64_t>::min(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Buf out;
    write_zigzag64(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    std::span<const std::uint8_t> in(c.bytes);
    EXPECT_EQ(read_zigzag64(in), c.value);
  }
  EXPECT_EQ(zigzag_encode32(std::numeric_limits<std::int32_t>::min()), 0xFFFFFFFFu);
  EXPECT_EQ(zigzag_decode32(0xFFFFFFFFu), std::numeric_limits<std::int32_t>::min());
}

TEST(Leb128, RejectsMalformedAndLeavesInputAlone) {
  struct Case {
    Buf bytes;
    int bits;
    Leb128Error error;
  };
  // The last byte that fits has few usable bits. Four bytes carry 28 bits, leaving 4 for the fifth
  // (at most 0x0F); nine carry 63, leaving 1 for the tenth (at most 0x01).
  const Case cases[] = {
      {{}, 32, Leb128Error::UnexpectedEnd},
      {{0x80}, 64, Leb128Error::UnexpectedEnd},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 32, Leb128Error::Overflow},  // fifth byte above 15
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 32, Leb128Error::Overflow},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 64, Leb128Error::Overflow},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       64,
       Leb128Error::Overflow},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> in(c.bytes);
    if (c.bits == 32) {
      EXPECT_EQ(read_u32(in).error(), c.error);
    } else {
      EXPECT_EQ(read_u64(in).error(), c.error);
    }
    EXPECT_EQ(in.size(), c.bytes.size());
  }
  // Redundant continuation bytes inside the width are accepted.
  Buf padded = {0x81, 0x80, 0x00};
  std::span<const std::uint8_t> in(padded);
  EXPECT_EQ(read_u32(in), 1u);
}

TEST(Leb128, SignedForms) {
  struct Case {
    std::int64_t value;
    Buf bytes;
  };
  // Bit 6 of the final byte is the sign. 64 therefore needs a second byte, because 0x40 alone
  // reads as -64.
  const Case cases[] = {
      {0, {0x00}},
      {63, {0x3F}},
      {64, {0xC0, 0x00}},
      {-1, {0x7F}},
      {-64, {0x40}},
      {-65, {0xBF, 0x7F}},
      {std::numeric_limits<std::int64_t>::min(),
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}},
      {std::numeric_limits<std::int64_t>::max(),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    Buf out;
    write_signed(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    std::span<const std::uint8_t> in(c.bytes);
    EXPECT_EQ(read_signed(in), c.value);
    EXPECT_TRUE(in.empty());
  }
  // The tenth byte supplies bit 63, and its other payload bits must repeat that sign. That admits
  // 0x00 and 0x7F but not 0x01.
  Buf bad = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  std::span<const std::uint8_t> in(bad);
  EXPECT_EQ(read_signed(in).error(), Leb128Error::Overflow);
}

TEST(Leb128, RandomRoundTrips) {
  const unsigned seed = 20261213;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 spreads values over all encoded lengths; unshifted 64-bit values
    // would nearly all take nine or ten bytes.
    auto v = rng() >> (rng() % 64);
    auto s = static_cast<std::int64_t>(rng()) >> (rng() % 64);
    __int128 w = (static_cast<__int128>(s) << 64) | rng();
    // All four encodings share one buffer, so a reader that consumes a byte too many or too few
    // breaks the reads after it.
    Buf out;
    write_unsigned(out, v);
    write_zigzag64(out, s);
    write_signed(out, s);
    write_zigzag128(out, w);
    std::span<const std::uint8_t> in(out);
    ASSERT_EQ(read_u64(in), v) << "seed " << seed;
    ASSERT_EQ(read_zigzag64(in), s) << "seed " << seed;
    ASSERT_EQ(read_signed(in), s) << "seed " << seed;
    auto back = read_zigzag128(in);
    ASSERT_TRUE(back.has_value() && *back == w) << "seed " << seed;
    ASSERT_TRUE(in.empty());
  }
}

TEST(Leb128, OneHundredTwentyEightBitLimits) {
  Buf out;
  write_unsigned128(out, ~static_cast<unsigned __int128>(0));
  ASSERT_EQ(out.size(), 19u);
  // Eighteen bytes carry 126 bits, so the nineteenth holds the last two and peaks at 0x03. Setting
  // 0x04 would mean bit 128.
  EXPECT_EQ(out.back(), 0x03);
  out.back() = 0x04;
  std::span<const std::uint8_t> in(out);
  EXPECT_EQ(read_u128(in).error(), Leb128Error::Overflow);
}

}  // namespace
}  // namespace zorl_common::leb128
