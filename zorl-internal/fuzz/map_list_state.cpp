// Feeds arbitrary bytes to the map and list readers through the container wrapper. The first
// byte picks the kind; the rest is a value part followed by a state part, behind a root header.
// Every input must give a state or an error; the lazy reads must agree with the decoded state,
// and a state that was read must encode to bytes that read back to the same state.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/list_state.hpp"
#include "zorl-internal/state/map_state.hpp"

namespace {

using zorl_common::ContainerType;
using zorl_internal::container::idx::ContainerIdx;
using zorl_internal::state::container_wrapper::ContainerWrapper;
using zorl_internal::state::list_state::ListState;
using zorl_internal::state::map_state::MapState;
using ByteView = std::span<const std::uint8_t>;

// A root container's blob: kind byte, depth 1, no parent, then the parts.
zorl_common::Bytes blob(ContainerType kind, ByteView parts) {
  std::vector<std::uint8_t> out = {kind.to_u8(), 0x01, 0x00};
  out.insert(out.end(), parts.begin(), parts.end());
  return zorl_common::Bytes(std::move(out));
}

// The decoded state of a blob, or none when it does not decode.
std::optional<ContainerWrapper> decoded(ContainerType kind, ByteView parts, ContainerIdx idx) {
  auto wrapper = ContainerWrapper::try_new_from_bytes(blob(kind, parts));
  if (!wrapper) zorl_common::die("a root header does not read");
  if (!wrapper->decode_state(idx, {}, 7)) return std::nullopt;
  return std::move(*wrapper);
}

template <typename State>
std::vector<std::uint8_t> encoded(const State& state) {
  std::vector<std::uint8_t> out;
  state.encode_snapshot(out);
  return out;
}

void read_map(ByteView parts, ContainerIdx idx) {
  auto lazy = ContainerWrapper::try_new_from_bytes(blob(ContainerType::Map, parts));
  if (!lazy) zorl_common::die("a root header does not read");
  const auto lazy_len = lazy->map_len(idx);
  const auto lazy_a = lazy->map_get(idx, "a");
  auto wrapper = decoded(ContainerType::Map, parts, idx);
  if (!wrapper) return;
  const MapState& map = *wrapper->state()->get_if<MapState>();
  if (!lazy_len || *lazy_len != map.len()) zorl_common::die("lazy map length differs");
  if (!lazy_a || *lazy_a != map.get("a")) zorl_common::die("lazy map entry differs");
  const std::vector<std::uint8_t> out = encoded(map);
  auto again = decoded(ContainerType::Map, out, idx);
  if (!again) zorl_common::die("re-encoded map does not read");
  const MapState& map2 = *again->state()->get_if<MapState>();
  if (encoded(map2) != out) zorl_common::die("map changed through a round trip");
  if (map2.get_value() != map.get_value()) zorl_common::die("map value changed");
}

void read_list(ByteView parts, ContainerIdx idx) {
  auto lazy = ContainerWrapper::try_new_from_bytes(blob(ContainerType::List, parts));
  if (!lazy) zorl_common::die("a root header does not read");
  const auto lazy_len = lazy->list_len(idx, 7);
  const auto lazy_first = lazy->list_get(idx, 7, 0);
  auto wrapper = decoded(ContainerType::List, parts, idx);
  if (!wrapper) return;
  const ListState& list = *wrapper->state()->get_if<ListState>();
  if (!lazy_len || *lazy_len != list.len()) zorl_common::die("lazy list length differs");
  if (!lazy_first || *lazy_first != list.get(0)) zorl_common::die("lazy list element differs");
  if (list.entries().is_tiny() != (list.len() <= 4)) zorl_common::die("list in the wrong form");
  const std::vector<std::uint8_t> out = encoded(list);
  auto again = decoded(ContainerType::List, out, idx);
  if (!again) zorl_common::die("re-encoded list does not read");
  const ListState& list2 = *again->state()->get_if<ListState>();
  if (list2.entries().iter() != list.entries().iter()) zorl_common::die("list changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView parts(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_map(parts, ContainerIdx::from_type_and_slot(ContainerType::Map, 1));
  } else {
    read_list(parts, ContainerIdx::from_type_and_slot(ContainerType::List, 1));
  }
  return 0;
}
