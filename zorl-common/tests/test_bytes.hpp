/*
 * Turns readable test text into byte vectors, either by parsing hex digits or by copying
 * characters unchanged.
 */
#pragma once

// Helpers for byte-form tables in tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorl_common::testing {

// "02 01 00" -> {0x02, 0x01, 0x00}.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // Other characters are skipped without resetting the pair, so "5A4D" and "5A 4D" give the same
    // two bytes. A lone digit at the end yields no byte.
    if (d < 0) continue;
    value = value * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<std::uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace zorl_common::testing
