#include "zorl-internal/state/map_state.hpp"

#include <string>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::state::map_state {

std::optional<ZorlValue> MapState::get(std::string_view key) const {
  const auto* map = value_.get_if<zorl_common::ZorlMapValue>();
  if (map == nullptr) return std::nullopt;
  auto it = map->get().find(std::string(key));
  if (it == map->get().end()) return std::nullopt;
  return it->second;
}

std::size_t MapState::len() const {
  const auto* map = value_.get_if<zorl_common::ZorlMapValue>();
  return map == nullptr ? 0 : map->size();
}

std::expected<MapState, ZorlError> MapState::decode_snapshot_fast(ContainerIdx idx, ZorlValue value,
                                                                  ByteView state_part) {
  return MapState(idx, std::move(value), zorl_common::Bytes::copy_from(state_part));
}

}  // namespace zorl_internal::state::map_state
