#pragma once

// The state of a container of a kind this build does not know (made by a newer peer). It holds
// only its index; its value is null and it takes no operation or diff.

#include <expected>
#include <optional>

#include "zorl-common/compact.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::unknown_state {

class UnknownState {
 public:
  explicit UnknownState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }

  // Operations and diffs never reach an unknown kind; each stops the program.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  event::Diff to_diff() const { return event::Diff{event::UnknownDiff{}}; }
  ZorlValue get_value() const { return ZorlValue(); }
  std::optional<event::Index> get_child_index(const ContainerID&) const { return std::nullopt; }
  bool is_state_empty() const { return false; }

  // Both parts are empty.
  void encode_snapshot(zorl_common::compact::Buffer&) const {}

 private:
  ContainerIdx idx_;
};

}  // namespace zorl_internal::state::unknown_state
