// Feeds arbitrary bytes through the UTF-8 validator, the sanitizer and the unit conversions.
#include "zorl-common/utf.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace utf = zorl_common::utf;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string clean = utf::sanitize_utf8(raw);
  if (!utf::is_valid_utf8(clean)) zorl_common::die("sanitized text is not valid UTF-8");
  std::size_t n = utf::scalar_count(clean);
  // Runs to n inclusive, so the end position is checked too, even for empty text.
  for (std::size_t i = 0; i <= n; ++i) {
    // A scalar above U+FFFF takes two UTF-16 units: if the first scalar is one, scalar 1 maps to
    // unit 2, which must map back to 1.
    std::size_t unit = utf::utf16_offset_of_scalar(clean, i);
    if (utf::scalar_offset_of_utf16(clean, unit) != i) zorl_common::die("unit round trip failed");
  }
  auto back = utf::from_utf16(utf::to_utf16(clean));
  if (!back || *back != clean) zorl_common::die("UTF-16 round trip failed");
  return 0;
}
