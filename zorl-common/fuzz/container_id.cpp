// Feeds arbitrary bytes to the container id readers (binary key form and compact form) and to
// the mergeable name parser; accepted ids must round-trip.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/mergeable.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorl_common;
  std::span<const std::uint8_t> bytes(data, size);
  if (auto id = ContainerID::try_from_bytes(bytes)) {
    auto again = ContainerID::try_from_bytes(id->to_bytes());
    if (!again || !(*again == *id)) die("a container id key form does not round-trip");
    if (auto child = id->parse_mergeable()) {
      if (child->parent.container_type() != ContainerType::Map) die("mergeable parent not a map");
    }
  }
  compact::Reader in(bytes);
  if (auto id = ContainerID::decode_compact(in)) {
    compact::Buffer out;
    id->encode_compact(out);
    compact::Reader again(out);
    auto back = ContainerID::decode_compact(again);
    if (!back || !(*back == *id)) die("a container id compact form does not round-trip");
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)validate_mergeable_payload(text);
  (void)decode_mergeable_segment(text);
  (void)find_last_mergeable_separator(text);
  return 0;
}
