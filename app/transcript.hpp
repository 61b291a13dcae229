#pragma once

// How a scripted run writes values into its transcript, the one place that does. Every
// "drive: " line, whether the kit's probes, the script or a pane's scripted read-back prints
// it, formats its values here, so that a text is quoted one way and a label padded one way
// everywhere.
//
// The forms:
// - a label: left-aligned, padded with blanks to six characters (Unicode scalar values, so
//   "⌘⌥→" takes three blanks); a longer label is never cut;
// - a text in debug form: in double quotes, with \\, \", \n, \r and \t escaped and every
//   other control character (U+0000–U+001F, U+007F–U+009F) as a lower-case \u{hex};
// - optional values as None or Some(value), outcomes as Ok(value) or Err(error), lists as
//   [a, b], pairs as (a, b), ranges as start..end, durations in their short form ("120ms");
// - a 32-bit float plain: the shortest decimal that reads back as the same float, without
//   exponent ("30", "86.5", "0.00000015"); in debug form the same with ".0" added to a whole
//   number ("1.0"); at fixed precision rounded half to even ("{:.0}" of 2.5 is "2");
// - a ULID in debug form: Ulid(N), N its 128-bit value in decimal.
// Zero prints without a sign ("0", "0.0", "+0"), whatever sign the float carries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ulid.hpp"

namespace quenna_app::transcript {

// What every line of a scripted run begins with.
inline constexpr std::string_view kPrefix = "drive: ";

// `text` padded with blanks on the right (`left`) or the left (`right`) to at least `width`
// characters, counted in Unicode scalar values; never cut.
std::string left(std::string_view text, std::size_t width);
std::string right(std::string_view text, std::size_t width);
// The label column: `left(text, 6)`.
std::string label(std::string_view text);
// "drive: " + the label column + " " + `observation` + a line feed.
std::string line(std::string_view label_text, std::string_view observation);

// Writes `lines` (each ended by its line feed) to standard output at once, where every
// transcript line goes.
void print(std::string_view lines);

// A text in debug form.
std::string quoted(std::string_view text);

// A 32-bit float in its plain and debug forms; NaN and the infinities read "NaN", "inf" and
// "-inf" in both.
std::string plain(float value);
std::string debug(float value);
// A float rounded half to even to `decimals` digits after the point ("{:.N}"); with `sign`,
// a plus sign before a value that is not negative ("{:+.N}").
std::string fixed(float value, int decimals, bool sign = false);

// A ULID's 128-bit value in decimal, and its debug form Ulid(N).
std::string decimal(const quenna::Ulid& id);
std::string debug(const quenna::Ulid& id);

// A duration in its short debug form: whole or fractional seconds ("1.5s"), milliseconds
// ("120ms"), microseconds ("250µs") or nanoseconds ("0ns"), trailing zeros dropped.
std::string debug(std::chrono::nanoseconds duration);

// A half-open range of positions, written start..end.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};
std::string debug(const Range& range);

// The debug forms of plain values: texts quoted, truth values as true or false, whole
// numbers in decimal.
std::string debug(std::string_view text);
inline std::string debug(const std::string& text) { return debug(std::string_view(text)); }
inline std::string debug(const char* text) { return debug(std::string_view(text)); }
inline std::string debug(bool value) { return value ? "true" : "false"; }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) std::string debug(T value) {
  return std::to_string(value);
}

// The debug forms of composite values, from those of their parts.
template <class T>
std::string debug(const std::optional<T>& value);
template <class T, class E>
std::string debug(const std::expected<T, E>& value);
template <class A, class B>
std::string debug(const std::pair<A, B>& value);
template <class T>
std::string debug(std::span<const T> values);
template <class T>
std::string debug(const std::vector<T>& values) {
  return debug(std::span<const T>(values));
}

template <class T>
std::string debug(const std::optional<T>& value) {
  return value ? "Some(" + debug(*value) + ")" : std::string("None");
}

template <class T, class E>
std::string debug(const std::expected<T, E>& value) {
  if (!value) return "Err(" + debug(value.error()) + ")";
  if constexpr (std::is_void_v<T>) {
    return "Ok(())";
  } else {
    return "Ok(" + debug(*value) + ")";
  }
}

template <class A, class B>
std::string debug(const std::pair<A, B>& value) {
  return "(" + debug(value.first) + ", " + debug(value.second) + ")";
}

template <class T>
std::string debug(std::span<const T> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug(values[i]);
  }
  return out + "]";
}

}  // namespace quenna_app::transcript
