/*
 * Builds transcript text from values; apart from `print`, which writes to standard output, the
 * functions return new strings and share no mutable state. `plain` sets NaN and the infinities
 * apart, then has `positional` remove fmt's exponent and `without_minus_on_zero` the sign of a
 * zero; the float `debug` builds on `plain`. The header's templates for lists, pairs and optionals
 * call the `debug` overloads for their parts, so a change to one here also shows inside those.
 */
#include "app/transcript.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "zorl-common/utf.hpp"

namespace quenna_app::transcript {
namespace {

// Counts scalar values, not bytes: "→" in a width of 6 takes five blanks although it is three
// bytes long. The comparison also keeps the unsigned subtraction from wrapping round.
std::string blanks_to(std::string_view text, std::size_t width) {
  const std::size_t count = zorl_common::utf::scalar_count(text);
  return count >= width ? std::string() : std::string(width - count, ' ');
}

// Whether every digit of a formatted number is 0: its sign then means nothing.
bool reads_as_zero(std::string_view number) {
  return std::ranges::none_of(number, [](char c) { return c >= '1' && c <= '9'; });
}

// For finite numbers only: "-inf" has no digit from 1 to 9 either and would lose its sign, so
// `plain` and `fixed` deal with such values first.
std::string without_minus_on_zero(std::string number) {
  if (number.starts_with('-') && reads_as_zero(number)) number.erase(0, 1);
  return number;
}

// fmt's shortest form of `value`, which may carry an exponent ("1e+20", "1.5e-07"), written
// out in positional notation.
std::string positional(float value) {
  std::string shortest = fmt::format("{}", value);
  const std::size_t e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  const int exponent = std::atoi(shortest.c_str() + e + 1);
  std::string mantissa = shortest.substr(0, e);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  std::size_t point = mantissa.size();  // digits before the point
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.') {
      point = i;
    } else {
      digits += mantissa[i];
    }
  }
  // Where the point lands, in digits from the left. For "1.5e-07" the digits are "15" and `point`
  // is 1, so this is -6 and six zeros go between "0." and "15". For "1e+20" it is 21, so twenty
  // zeros follow the "1".
  const long shifted = static_cast<long>(point) + exponent;
  std::string out;
  if (shifted <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-shifted), '0') + digits;
  } else if (static_cast<std::size_t>(shifted) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(shifted) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(shifted)) + "." +
          digits.substr(static_cast<std::size_t>(shifted));
  }
  return negative ? "-" + out : out;
}

std::string not_a_number(float value) {
  // Tested first because NaN compares false with 0 and would otherwise read "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// `count` units of `unit` nanoseconds written as a whole number and the decimals of the rest,
// trailing zeros dropped, then `suffix`.
std::string in_units(std::uint64_t count, std::uint64_t unit, std::string_view suffix) {
  std::string out = std::to_string(count / unit);
  std::uint64_t rest = count % unit;
  if (rest != 0) {
    std::string decimals;
    // `unit` must be a power of ten, so that each quotient is a single digit. 1'050'000 in units
    // of 1'000'000 leaves 50'000, which gives "050000" and, trimmed, "1.05". A rest other than 0
    // has a nonzero digit, so trimming cannot empty `decimals`.
    for (std::uint64_t place = unit / 10; place > 0; place /= 10) {
      decimals += static_cast<char>('0' + rest / place);
      rest %= place;
    }
    while (decimals.ends_with('0')) decimals.pop_back();
    out += "." + decimals;
  }
  return out + std::string(suffix);
}

}  // namespace

std::string left(std::string_view text, std::size_t width) {
  return std::string(text) + blanks_to(text, width);
}

std::string right(std::string_view text, std::size_t width) {
  return blanks_to(text, width) + std::string(text);
}

std::string label(std::string_view text) { return left(text, 6); }

std::string line(std::string_view label_text, std::string_view observation) {
  return fmt::format("{}{} {}\n", kPrefix, label(label_text), observation);
}

void print(std::string_view lines) {
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t at = 0;
  while (at < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast, hence below
    // 0x20, and UTF-8 text would be escaped as controls.
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
          // U+0080–U+009F, the C1 controls, are two bytes: C2 80 to C2 9F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[at + 1]));
          // Steps over the second byte, which the escape already covers. Other pairs starting with
          // C2, such as C2 A0, are copied byte by byte.
          ++at;
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out + "\"";
}

std::string plain(float value) {
  if (!std::isfinite(value)) return not_a_number(value);
  return without_minus_on_zero(positional(value));
}

std::string debug(float value) {
  std::string out = plain(value);
  if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string fixed(float value, int decimals, bool sign) {
  if (!std::isfinite(value))
    return sign && !std::signbit(value) ? "+" + not_a_number(value) : not_a_number(value);
  // fmt rounds the float's exact value half to even; no exponent at fixed precision.
  std::string out = without_minus_on_zero(fmt::format("{:.{}f}", value, std::max(decimals, 0)));
  // Runs after a zero has lost its minus, so -0.04 at one decimal goes from "-0.0" through "0.0"
  // to "+0.0".
  if (sign && !out.starts_with('-')) out.insert(0, "+");
  return out;
}

std::string decimal(const quenna::Ulid& id) {
  // Long division of the 128-bit value by ten, in 32-bit limbs, most significant first.
  std::uint32_t limbs[4] = {
      static_cast<std::uint32_t>(id.hi >> 32), static_cast<std::uint32_t>(id.hi),
      static_cast<std::uint32_t>(id.lo >> 32), static_cast<std::uint32_t>(id.lo)};
  std::string digits;
  // Each pass divides the whole number by ten and leaves its last digit in `remainder`: 123 gives
  // 3, 2, 1, reversed at the end. The remainder stays below 10, so each quotient fits its limb
  // again. For 0 the loop does not run, hence the "0" added afterwards.
  while (std::ranges::any_of(limbs, [](std::uint32_t limb) { return limb != 0; })) {
    std::uint64_t remainder = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t value = (remainder << 32) | limb;
      limb = static_cast<std::uint32_t>(value / 10);
      remainder = value % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  if (digits.empty()) digits = "0";
  std::ranges::reverse(digits);
  return digits;
}

std::string debug(const quenna::Ulid& id) { return "Ulid(" + decimal(id) + ")"; }

std::string debug(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  // The magnitude in unsigned arithmetic, so that the most negative count has one too.
  const std::uint64_t ns =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const std::string sign = count < 0 ? "-" : "";
  if (ns >= 1'000'000'000) return sign + in_units(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return sign + in_units(ns, 1'000'000, "ms");
  if (ns >= 1'000) return sign + in_units(ns, 1'000, "\u00b5s");
  return sign + std::to_string(ns) + "ns";
}

std::string debug(const Range& range) { return fmt::format("{}..{}", range.start, range.end); }

std::string debug(std::string_view text) { return quoted(text); }

}  // namespace quenna_app::transcript
