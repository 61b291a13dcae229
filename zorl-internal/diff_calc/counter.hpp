#pragma once

// The diff calculator of one counter container: it keeps the increment of every counter op it
// is fed, by op ID, and a diff between two versions is the sum of the increments one version
// holds and the other lacks (subtracted when going back, added when going forward).

#include <absl/container/btree_map.h>

#include <utility>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

class CounterDiffCalculator {
 public:
  CounterDiffCalculator() = default;

  void start_tracking(const OpLog&, const VersionVector&, DiffCalcMode) {}
  // Records the op's increment under its ID (replacing one already there). Anything but a
  // counter increment is a broken invariant.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // The change of the counter's value from the source to the target version, reported as
  // `Linear`: per peer, minus the increments in [target, source), plus those in [source, target).
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  void finish_this_round() {}
  void mark_outside_source_future() {}

 private:
  // Every increment seen, by op ID (peer, then counter); never dropped.
  absl::btree_map<zorl_common::ID, double> increments_;
};

}  // namespace zorl_internal::diff_calc
