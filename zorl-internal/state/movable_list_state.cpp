#include "zorl-internal/state/movable_list_state.hpp"

#include <string>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::state::movable_list_state {

std::optional<ZorlValue> MovableListState::get(std::size_t index) const {
  const auto* list = value_.get_if<zorl_common::ZorlListValue>();
  if (list == nullptr || index >= list->size()) return std::nullopt;
  return list->get()[index];
}

std::size_t MovableListState::len() const {
  const auto* list = value_.get_if<zorl_common::ZorlListValue>();
  return list == nullptr ? 0 : list->size();
}

std::expected<MovableListState, ZorlError> MovableListState::decode_snapshot_fast(
    ContainerIdx idx, ZorlValue value, ByteView state_part) {
  return MovableListState(idx, std::move(value), zorl_common::Bytes::copy_from(state_part));
}

}  // namespace zorl_internal::state::movable_list_state
