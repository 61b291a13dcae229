#pragma once

// The movable list container state. For now it is the shared stand-in body (stand_in_state.hpp),
// which keeps the value and the stored state part and takes no operation or diff.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "zorl-internal/state/stand_in_state.hpp"

namespace zorl_internal::state::movable_list_state {

using stand_in_state::ByteView;

class MovableListState : public stand_in_state::StandInState {
 public:
  using StandInState::StandInState;

  event::Diff to_diff(const DocHandle&) const { return event::Diff{event::ListDiff{}}; }
  // The element at user-visible position `index`, or none past the end.
  std::optional<ZorlValue> get(std::size_t index) const;
  // The user-visible length.
  std::size_t len() const;

  // Reads the value part: the list value and the bytes after it, or "Decode list value failed".
  static std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_value(ByteView bytes) {
    return stand_in_state::decode_list_value(bytes);
  }
  static std::expected<MovableListState, ZorlError> decode_snapshot_fast(ContainerIdx idx,
                                                                         ZorlValue value,
                                                                         ByteView state_part);
};

}  // namespace zorl_internal::state::movable_list_state
