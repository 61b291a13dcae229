#pragma once

// The map container state. For now it is the shared stand-in body (stand_in_state.hpp), which
// keeps the value and the stored state part and takes no operation or diff.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "zorl-internal/state/stand_in_state.hpp"

namespace zorl_internal::state::map_state {

using stand_in_state::ByteView;

class MapState : public stand_in_state::StandInState {
 public:
  using StandInState::StandInState;

  // The diff that builds this map from an empty one.
  event::Diff to_diff(const DocHandle&) const { return event::Diff{event::ResolvedMapDelta{}}; }
  // The value under `key`; none for a deleted or absent key.
  std::optional<ZorlValue> get(std::string_view key) const;
  // The number of keys with a value.
  std::size_t len() const;

  // Rebuilds the state from its decoded value (a Map) and the stored state part.
  static std::expected<MapState, ZorlError> decode_snapshot_fast(ContainerIdx idx, ZorlValue value,
                                                                 ByteView state_part);
};

}  // namespace zorl_internal::state::map_state
