/*
 * Implements an unsigned integer of any size over a GMP record built inside the object's own raw
 * bytes. Each constructor starts the record with placement new and a GMP initialisation, the
 * destructor clears it, and the other operations reach it through the `Rep::of` pair. GMP integers
 * are signed, so the rule that a value is never below zero is kept here: parsing takes bare digits
 * and subtraction checks its operands first.
 */
#include "core/natural.hpp"

#include <gmp.h>

#include <cstring>
#include <new>

#include "zorl-common/die.hpp"

namespace quenna {

namespace {

static_assert(sizeof(__mpz_struct) <= 16 && alignof(__mpz_struct) <= 8,
              "the storage of Natural holds GMP's integer record");
static_assert(sizeof(unsigned long) == sizeof(std::uint64_t),
              "GMP's unsigned long arguments carry 64-bit words");

bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// The record lives in `rep_`; every access goes through here.
struct Natural::Rep {
  // `rep_` is an array of bytes, so a cast alone does not give a pointer to the record living
  // there; std::launder does. Valid only once a constructor has placed the record.
  static __mpz_struct* of(Natural& n) {
    return std::launder(reinterpret_cast<__mpz_struct*>(n.rep_));
  }
  static const __mpz_struct* of(const Natural& n) {
    return std::launder(reinterpret_cast<const __mpz_struct*>(n.rep_));
  }
};

Natural::Natural() {
  ::new (static_cast<void*>(rep_)) __mpz_struct;
  mpz_init(Rep::of(*this));
}

Natural::Natural(std::uint64_t value) {
  ::new (static_cast<void*>(rep_)) __mpz_struct;
  mpz_init_set_ui(Rep::of(*this), value);
}

Natural::Natural(const Natural& other) {
  ::new (static_cast<void*>(rep_)) __mpz_struct;
  mpz_init_set(Rep::of(*this), Rep::of(other));
}

// GMP's initialisation does not allocate, so a move is an empty record swapped in.
Natural::Natural(Natural&& other) noexcept {
  ::new (static_cast<void*>(rep_)) __mpz_struct;
  mpz_init(Rep::of(*this));
  mpz_swap(Rep::of(*this), Rep::of(other));
}

Natural& Natural::operator=(const Natural& other) {
  if (this != &other) mpz_set(Rep::of(*this), Rep::of(other));
  return *this;
}

Natural& Natural::operator=(Natural&& other) noexcept {
  // The old value goes to `other`, which frees it when destroyed, so nothing is cleared here and
  // `other` stays a usable number.
  if (this != &other) mpz_swap(Rep::of(*this), Rep::of(other));
  return *this;
}

Natural::~Natural() { mpz_clear(Rep::of(*this)); }

std::optional<Natural> Natural::from_hex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_hex_digit(c)) return std::nullopt;
  }
  // GMP reads a NUL-terminated text and would skip white space inside it; the check above
  // leaves it only digits.
  std::string text(digits);
  Natural n;
  if (mpz_set_str(Rep::of(n), text.c_str(), 16) != 0) return std::nullopt;
  return n;
}

namespace {

std::string natural_in_base(const __mpz_struct* value, int base) {
  // The size GMP names may be one more than needed, plus the terminating NUL.
  std::string out(mpz_sizeinbase(value, base) + 2, '\0');
  // In base 16 the value 255 has size 2, so the buffer holds 4 characters, GMP writes "ff" and a
  // NUL, and the resize below cuts the text to 2.
  mpz_get_str(out.data(), base, value);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

std::string Natural::to_hex() const { return natural_in_base(Rep::of(*this), 16); }

std::string Natural::to_decimal() const { return natural_in_base(Rep::of(*this), 10); }

bool Natural::is_zero() const { return mpz_sgn(Rep::of(*this)) == 0; }

Natural& Natural::operator+=(const Natural& other) {
  // GMP lets the result be one of the operands, so `a += a` works too.
  mpz_add(Rep::of(*this), Rep::of(*this), Rep::of(other));
  return *this;
}

Natural& Natural::operator-=(const Natural& other) {
  // Tested first because mpz_sub would simply give a negative number. Equal operands pass and
  // leave zero.
  if (*this < other) zorl_common::die("a natural number is never below zero");
  mpz_sub(Rep::of(*this), Rep::of(*this), Rep::of(other));
  return *this;
}

Natural& Natural::operator*=(const Natural& other) {
  mpz_mul(Rep::of(*this), Rep::of(*this), Rep::of(other));
  return *this;
}

Natural::DivMod Natural::div_mod(const Natural& dividend, const Natural& divisor) {
  if (divisor.is_zero()) zorl_common::die("a natural number is never divided by zero");
  DivMod out;
  // Truncating division; with no negative operand the remainder lies from 0 to `divisor` - 1, so
  // 17 by 5 gives 3 and 2.
  mpz_tdiv_qr(Rep::of(out.quotient), Rep::of(out.remainder), Rep::of(dividend), Rep::of(divisor));
  return out;
}

bool operator==(const Natural& a, const Natural& b) {
  return mpz_cmp(Natural::Rep::of(a), Natural::Rep::of(b)) == 0;
}

std::strong_ordering operator<=>(const Natural& a, const Natural& b) {
  // Only the sign of mpz_cmp's result has a meaning, so it is mapped and not compared with 1 or
  // -1.
  const int c = mpz_cmp(Natural::Rep::of(a), Natural::Rep::of(b));
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace quenna
