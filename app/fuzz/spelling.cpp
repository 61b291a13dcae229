// Feeds arbitrary texts and UTF-16 ranges through the byte-range adapter of the spell checker.
// The input is the range count (one byte), then pairs of 16-bit little-endian ends, then text.
#include "app/platform/spelling.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenna_app::platform::spelling::Utf16Range;
  if (size == 0) return 0;
  const std::size_t count = data[0];
  std::size_t at = 1;
  std::vector<Utf16Range> ranges;
  auto read16 = [&] {
    const std::size_t value = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
    at += 2;
    return value;
  };
  for (std::size_t i = 0; i < count && at + 4 <= size; ++i) {
    const std::size_t start = read16();
    ranges.push_back({start, read16()});
  }
  const std::string_view text(reinterpret_cast<const char*>(data + at), size - at);
  const auto kept = quenna_app::platform::spelling::byte_ranges(text, ranges);
  if (kept.size() > ranges.size()) zorl_common::die("more byte ranges than UTF-16 ranges");
  for (const auto& range : kept) {
    if (range.start > range.end || range.end > text.size()) {
      zorl_common::die("a byte range leaves the text");
    }
    // Both ends fall on character boundaries.
    const auto prefix = text.substr(0, range.start);
    const auto word = text.substr(range.start, range.end - range.start);
    if (!zorl_common::utf::is_valid_utf8(prefix) || !zorl_common::utf::is_valid_utf8(word)) {
      zorl_common::die("a byte range cuts a character");
    }
  }
  return 0;
}
