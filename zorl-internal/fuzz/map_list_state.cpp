// Feeds arbitrary bytes to the map and list state-part readers. The first byte picks the
// reader; the rest is a value part followed by a state part. Every input must give a state or
// an error, and a state that was read must encode to bytes that read back to the same state.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/state/list_state.hpp"
#include "zorl-internal/state/map_state.hpp"

namespace {

using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::container::idx::ContainerIdx;
using zorl_internal::state::list_state::ListState;
using zorl_internal::state::map_state::MapState;
using ByteView = std::span<const std::uint8_t>;

// A Map value read the way blobs store it: LEB128 count, then compact key and value pairs.
std::optional<std::pair<ZorlValue, ByteView>> read_map_value(ByteView bytes) {
  zorl_common::compact::Reader reader(bytes);
  auto count = reader.read_usize();
  if (!count || *count > reader.remaining_size()) return std::nullopt;
  zorl_common::ZorlMap map;
  for (std::size_t i = 0; i < *count; ++i) {
    auto key = reader.read_str();
    if (!key) return std::nullopt;
    auto value = ZorlValue::deserialize(reader);
    if (!value) return std::nullopt;
    map.insert_or_assign(std::string(*key), std::move(*value));
  }
  return std::pair{ZorlValue(std::move(map)), reader.remaining()};
}

// The value part and state part a state writes.
template <typename State>
std::vector<std::uint8_t> encoded(const State& state) {
  std::vector<std::uint8_t> out;
  state.encode_snapshot(out);
  return out;
}

void read_map(ByteView bytes, ContainerIdx idx) {
  auto value = read_map_value(bytes);
  if (!value) return;
  auto map = MapState::decode_snapshot_fast(idx, value->first, value->second);
  if (!map) return;
  const std::vector<std::uint8_t> out = encoded(*map);
  auto again_value = read_map_value(out);
  if (!again_value) zorl_common::die("re-encoded map value does not read");
  auto again = MapState::decode_snapshot_fast(idx, again_value->first, again_value->second);
  if (!again) zorl_common::die("re-encoded map state does not read");
  if (encoded(*again) != out) zorl_common::die("map changed through a round trip");
  if (again->get_value() != map->get_value()) zorl_common::die("map value changed");
}

void read_list(ByteView bytes, ContainerIdx idx) {
  auto value = ListState::decode_value(bytes);
  if (!value) return;
  auto list = ListState::decode_snapshot_fast(idx, value->first, value->second);
  if (!list) return;
  if (list->entries().is_tiny() != (list->len() <= 4)) zorl_common::die("list in the wrong form");
  const std::vector<std::uint8_t> out = encoded(*list);
  auto again_value = ListState::decode_value(out);
  if (!again_value) zorl_common::die("re-encoded list value does not read");
  auto again = ListState::decode_snapshot_fast(idx, again_value->first, again_value->second);
  if (!again) zorl_common::die("re-encoded list state does not read");
  if (again->entries().iter() != list->entries().iter()) zorl_common::die("list changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_map(bytes, ContainerIdx::from_type_and_slot(ContainerType::Map, 1));
  } else {
    read_list(bytes, ContainerIdx::from_type_and_slot(ContainerType::List, 1));
  }
  return 0;
}
