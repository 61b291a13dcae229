/*
 * Keeps a counter's total as one double: local operations and incoming diffs both add their
 * increment to it, and a snapshot writes out the result.
 */
#include "zorl-internal/state/counter_state.hpp"

#include <bit>
#include <cstdint>

#include "zorl-common/die.hpp"

namespace zorl_internal::state::counter_state {
namespace {
using zorl_common::kUnreachable;
}

std::expected<ApplyLocalOpReturn, ZorlError> CounterState::apply_local_op(const op::RawOp& raw,
                                                                          const op::Op&) {
  const auto* increment = std::get_if<op::content::CounterIncrement>(&raw.content.v);
  if (increment == nullptr) zorl_common::die(kUnreachable);
  value_ += increment->value;
  return ApplyLocalOpReturn{};
}

// Both diff paths go through here. With a total of 5, a diff of 2 leaves 7 stored and returns 2,
// which `apply_diff_and_convert` passes on and `apply_diff` drops.
double CounterState::add_diff(const event::InternalDiff& diff) {
  const double* increment = diff.as_counter();
  if (increment == nullptr) zorl_common::die(kUnreachable);
  value_ += *increment;
  return *increment;
}

std::expected<void, ZorlError> CounterState::apply_diff(event::InternalDiff diff,
                                                        const ApplyContext&) {
  add_diff(diff);
  return {};
}

event::Diff CounterState::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext&) {
  return event::Diff{add_diff(diff)};
}

void CounterState::encode_snapshot(zorl_common::compact::Buffer& out) const {
  // The state part is empty and adds no bytes, so this one write completes both parts.
  zorl_common::compact::write_f64(out, value_);
}

}  // namespace zorl_internal::state::counter_state
