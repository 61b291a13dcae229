/*
 * Turns counter ops into a diff by summing stored increments: each op is filed under its ID, and a
 * diff reads the ID ranges where the two versions differ, so replay order does not matter. The ops
 * in those ranges must have been fed before the diff is asked for.
 */
#include "zorl-internal/diff_calc/counter.hpp"

#include <variant>

#include "zorl-common/die.hpp"

namespace zorl_internal::diff_calc {

using zorl_common::Counter;
using zorl_common::ID;

void CounterDiffCalculator::apply_change(const OpLog& /*oplog*/, const op::RichOp& op,
                                         const VersionVector* /*vv*/) {
  const op::Op& raw = op.raw_op();
  const auto* future = std::get_if<op::content::FutureInnerContent>(&raw.content.v);
  const auto* counter =
      future ? std::get_if<op::content::FutureInnerContent::Counter>(&future->v) : nullptr;
  if (counter == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
  // A kept calculator can be fed the same op again; assigning instead of adding keeps it counted
  // once.
  increments_.insert_or_assign(ID{op.peer(), raw.counter + static_cast<Counter>(op.start())},
                               counter->value);
}

std::pair<event::InternalDiff, DiffCalcMode> CounterDiffCalculator::calculate_diff(
    container::idx::ContainerIdx /*idx*/, const OpLog& /*oplog*/, const DiffContext& ctx,
    OnNewContainer& /*on_new_container*/) {
  double sum = 0;
  // Adds `sign` times every increment of the peers where `more` exceeds `less`, in the counters
  // between the two.
  auto add_exceeding = [&](const VersionVector& more, const VersionVector& less, double sign) {
    for (const auto& [peer, end] : more) {
      const Counter start = less.get(peer).value_or(0);
      if (end <= start) continue;
      // Going from {A: 3} to {A: 1, B: 2} subtracts A's counters 1 and 2 and adds B's 0 and 1;
      // both bounds are lower bounds, so the end stays out.
      auto it = increments_.lower_bound(ID{peer, start});
      const auto last = increments_.lower_bound(ID{peer, end});
      for (; it != last; ++it) sum += sign * it->second;
    }
  };
  add_exceeding(ctx.from_vv, ctx.to_vv, -1);
  add_exceeding(ctx.to_vv, ctx.from_vv, 1);
  return {event::InternalDiff{sum}, DiffCalcMode::Linear};
}

}  // namespace zorl_internal::diff_calc
