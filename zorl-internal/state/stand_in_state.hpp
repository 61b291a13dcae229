#pragma once

// The shared body of the map, list, movable-list, text and tree states until each kind gets its
// full state: it keeps the container's value and its stored state part as they were read, so a
// decoded container reads and writes back unchanged. It takes no operation or diff.
//
// Stored form (after the blob header), by kind:
//   Map          value part: LEB128 count, then per key (ascending bytes) a compact string key
//                and a compact value; empty state part: 00 00
//   List, MovableList   value part: LEB128 count, then each compact value; empty state part: 00
//   Text         value part: the text as a compact string; empty state part: 00
//   Tree         no value part; empty state part: 00

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/compact.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::stand_in_state {

using ByteView = std::span<const std::uint8_t>;

class StandInState {
 public:
  // An empty state of the kind encoded in `idx`.
  explicit StandInState(ContainerIdx idx);
  // A state holding `value` and the stored state part `state_part`.
  StandInState(ContainerIdx idx, ZorlValue value, zorl_common::Bytes state_part);

  ContainerIdx idx() const { return idx_; }

  // Not supported yet: NotImplemented.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // Not supported yet: stops the program.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);

  ZorlValue get_value() const { return value_; }
  // A map key or list position whose value is the child's Container value.
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  // Holds the kind's empty value and its empty state part.
  bool is_state_empty() const;

  // Appends the value part and the state part.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;

  // The empty state part of a kind.
  static std::vector<std::uint8_t> empty_state_part(ContainerType kind);

 protected:
  ContainerIdx idx_;
  ZorlValue value_;
  zorl_common::Bytes state_part_;
};

// Reads a value part of LEB128 count and compact values; the list value and the bytes after it,
// or DecodeError "Decode list value failed".
std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_list_value(ByteView bytes);

}  // namespace zorl_internal::state::stand_in_state
