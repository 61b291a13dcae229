#pragma once

// Unsigned integers of any size: version numbers and version counts, which grow as the
// product of the take counts of a document's choice points and so outrun every machine word.
// Arithmetic is GMP's; this header keeps GMP's own headers out of the files that include it
// by holding GMP's integer record in opaque storage.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenna {

class Natural {
 public:
  // Zero.
  Natural();
  Natural(std::uint64_t value);  // NOLINT: machine words convert
  Natural(const Natural& other);
  Natural(Natural&& other) noexcept;
  Natural& operator=(const Natural& other);
  Natural& operator=(Natural&& other) noexcept;
  ~Natural();

  // Reads one or more hexadecimal digits, either case, leading zeros allowed; nothing else
  // (no sign, prefix or white space). None for an empty or ill-formed text.
  static std::optional<Natural> from_hex(std::string_view digits);

  // Lower-case hexadecimal without leading zeros; "0" for zero.
  std::string to_hex() const;
  // Decimal without leading zeros; "0" for zero.
  std::string to_decimal() const;

  bool is_zero() const;

  Natural& operator+=(const Natural& other);
  // Stops the program when `other` is larger: a difference below zero is a broken invariant.
  Natural& operator-=(const Natural& other);
  Natural& operator*=(const Natural& other);

  friend Natural operator+(Natural a, const Natural& b) {
    a += b;
    return a;
  }
  friend Natural operator-(Natural a, const Natural& b) {
    a -= b;
    return a;
  }
  friend Natural operator*(Natural a, const Natural& b) {
    a *= b;
    return a;
  }

  // Quotient and remainder of `dividend` by `divisor`; a zero divisor stops the program.
  struct DivMod;
  static DivMod div_mod(const Natural& dividend, const Natural& divisor);

  friend bool operator==(const Natural& a, const Natural& b);
  friend std::strong_ordering operator<=>(const Natural& a, const Natural& b);

 private:
  struct Rep;  // reaches the record in the .cpp
  // GMP's integer record (two ints and a limb pointer), built and freed by the .cpp.
  alignas(8) unsigned char rep_[16];
};

struct Natural::DivMod {
  Natural quotient;
  Natural remainder;
};

}  // namespace quenna
