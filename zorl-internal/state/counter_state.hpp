#pragma once

// The state of a counter container: its running total.
//
// Stored form (after the blob header): the total as 8 bytes of an IEEE-754 double,
// little-endian; a reader takes an empty value part as 0.0. The state part is empty.

#include <expected>
#include <optional>

#include "zorl-common/compact.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::counter_state {

class CounterState {
 public:
  explicit CounterState(ContainerIdx idx, double value = 0.0) : idx_(idx), value_(value) {}

  ContainerIdx idx() const { return idx_; }
  double value() const { return value_; }

  // Adds a counter increment; any other content stops the program.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Adds a counter diff's increment; any other diff stops the program.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // As `apply_diff`, reporting the increment (not the total).
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // The diff that turns an empty counter into this one: the total.
  event::Diff to_diff() const { return event::Diff{value_}; }
  ZorlValue get_value() const { return ZorlValue(value_); }
  std::optional<event::Index> get_child_index(const ContainerID&) const { return std::nullopt; }
  // A counter is never empty, so a document holding one never counts as empty.
  bool is_state_empty() const { return false; }

  // Appends the value part (8 bytes) and the empty state part.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;

 private:
  double add_diff(const event::InternalDiff& diff);

  ContainerIdx idx_;
  double value_ = 0.0;
};

}  // namespace zorl_internal::state::counter_state
