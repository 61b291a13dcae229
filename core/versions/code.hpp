#pragma once

// Version codes: what ends an exported file's name so that the file can be traced back to
// the version it shows. A code is a step's time and a version number, written as
//
//   <time: exactly 12 lower-case hexadecimal digits, leading zeros kept> '-'
//   <number: lower-case hexadecimal, no leading zeros, "0" for zero>
//
// e.g. "0199c3a4e7f2-31" (number 0x31 = 49). Reading one back from a name or path is lenient
// about case, text before the code and extensions after it (see `VersionCode::find`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/natural.hpp"

namespace quenna::versions::code {

struct VersionCode {
  std::uint64_t time = 0;  // milliseconds: the time part of a step's ULID
  Natural number;          // the version number (core/versions/shape.hpp)

  // The code at the end of a file name or path `text`, or none. White space around the text
  // is ignored, as is everything up to its last '/' or '\\'; then the name's extensions are
  // dropped one at a time from the right until what is left ends in a code: a '-' at byte
  // 12 or later followed by the longest run of hexadecimal digits ending the text, with
  // exactly 12 hexadecimal digits before the '-' (a 13th just before them spoils it). Either
  // case is read.
  static std::optional<VersionCode> find(std::string_view text);

  // The text form, "0199c3a4e7f2-31".
  std::string to_string() const;

  friend bool operator==(const VersionCode&, const VersionCode&) = default;
};

}  // namespace quenna::versions::code
