// Feeds arbitrary bytes to the readers of ULID and RFC 3339 text and of version codes in file
// names, and through the rope.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.hpp"
#include "core/rope.hpp"
#include "core/ulid.hpp"
#include "core/versions/code.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  if (auto id = quenna::Ulid::parse(raw)) {
    std::string upper(raw);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (id->to_string() != upper) zorl_common::die("ULID text did not round-trip");
  }

  if (auto at = quenna::DateTime::parse_rfc3339(raw)) {
    if (at->nanos >= 1'000'000'000) zorl_common::die("date-time nanoseconds out of range");
    // Offsets can carry a time out of the four-digit years that have a text form.
    static const auto kFirst = quenna::DateTime::from_civil(0, 1, 1, 0, 0, 0, 0);
    static const auto kEnd = quenna::DateTime::from_civil(10000, 1, 1, 0, 0, 0, 0);
    const bool writable = *at >= kFirst && *at < kEnd;
    if (writable && quenna::DateTime::parse_rfc3339(at->to_rfc3339()) != at) {
      zorl_common::die("date-time text did not round-trip");
    }
  }

  // A code found anywhere reads back from its own text form.
  if (auto code = quenna::versions::code::VersionCode::find(raw)) {
    if (quenna::versions::code::VersionCode::find(code->to_string()) != code) {
      zorl_common::die("version code text did not round-trip");
    }
  }

  const quenna::rope::Rope rope(raw);
  const std::string text = rope.to_string();
  if (zorl_common::utf::is_valid_utf8(raw) ? text != raw : !zorl_common::utf::is_valid_utf8(text)) {
    zorl_common::die("rope changed valid text or kept ill-formed bytes");
  }
  const std::size_t half = rope.char_count() / 2;
  if (rope.slice(0, half).concat(rope.slice(half, rope.char_count())) != rope) {
    zorl_common::die("rope split and join changed the text");
  }
  return 0;
}
