// Feeds arbitrary bytes to the compact value reader; whatever it accepts must write back to
// bytes that read as an equal value with the same hash.
#include "zorl-common/value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorl_common;
  compact::Reader in(std::span<const std::uint8_t>(data, size));
  auto value = ZorlValue::deserialize(in);
  if (!value) return 0;
  compact::Buffer out;
  value->serialize(out);
  compact::Reader again(out);
  auto back = ZorlValue::deserialize(again);
  if (!back || !again.empty()) die("a written value does not read back");
  if (!(*back == *value)) die("a value changed through its compact form");
  if (fx_hash_of(*back) != fx_hash_of(*value)) die("equal values hash differently");
  return 0;
}
