/*
 * Checks the text forms, arithmetic and ordering of Natural, with values on both sides of the
 * 64-bit limit. Numbers are compared with fixed hex and decimal text and with each other, and the
 * included printer shows failing values in decimal.
 */
#include "core/natural.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tests/natural_printer.hpp"

namespace quenna {
namespace {

TEST(Natural, TextForms) {
  struct Case {
    Natural value;
    const char* hex;
    const char* decimal;
  };
  // Two to the 64th is one more than the largest 64-bit value, so it is reached by doubling 1
  // sixty-four times.
  Natural two_to_the_64(1);
  for (int i = 0; i < 64; ++i) two_to_the_64 *= 2;
  const Case cases[] = {
      {Natural(), "0", "0"},
      {Natural(49), "31", "49"},
      {Natural(0xffff'ffff'ffff'ffffull), "ffffffffffffffff", "18446744073709551615"},
      {two_to_the_64, "10000000000000000", "18446744073709551616"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.to_hex(), c.hex);
    EXPECT_EQ(c.value.to_decimal(), c.decimal);
    EXPECT_EQ(Natural::from_hex(c.hex), c.value) << c.hex;
  }
}

TEST(Natural, FromHexReadsDigitsOnly) {
  EXPECT_EQ(Natural::from_hex("00Ff"), Natural(255));
  EXPECT_EQ(Natural::from_hex("0"), Natural(0));
  // GMP itself would skip the blank and read a sign; those are not digits here.
  for (const char* bad : {"", " 1", "1 2", "-1", "+1", "0x1", "g", "1\n"}) {
    EXPECT_EQ(Natural::from_hex(bad), std::nullopt) << bad;
  }
}

TEST(Natural, ArithmeticAndOrder) {
  const Natural big = *Natural::from_hex("123456789abcdef0123456789");
  const Natural seven(7);
  auto [quotient, remainder] = Natural::div_mod(big, seven);
  // A remainder below seven and the identity on the next line together admit just one quotient and
  // remainder.
  EXPECT_LT(remainder, seven);
  EXPECT_EQ(quotient * seven + remainder, big);
  EXPECT_EQ(big - big, Natural(0));
  EXPECT_TRUE((big - big).is_zero());
  EXPECT_FALSE(big.is_zero());
  EXPECT_GT(big, Natural(0xffff'ffff'ffff'ffffull));
  EXPECT_EQ(Natural(3) + Natural(4), seven);

  // Copies and moves keep their own values.
  Natural copy = big;
  // If the copy shared storage with big, this would change both, and copy - 1 would no longer
  // equal big.
  copy += 1;
  EXPECT_EQ(copy - 1, big);
  Natural moved = std::move(copy);
  EXPECT_EQ(moved, big + 1);
  copy = seven;  // a moved-from number can be assigned again
  EXPECT_EQ(copy, seven);
}

}  // namespace
}  // namespace quenna
