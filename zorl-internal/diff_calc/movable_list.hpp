#pragma once

// The diff calculator of one movable-list container. Not built yet: it answers an empty diff.

#include <utility>

#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

class MovableListDiffCalculator {
 public:
  MovableListDiffCalculator() = default;

  void start_tracking(const OpLog&, const VersionVector&, DiffCalcMode mode) { mode_ = mode; }
  void apply_change(const OpLog&, const op::RichOp&, const VersionVector*) {}
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx,
                                                              const OpLog&, const DiffContext&,
                                                              OnNewContainer&) {
    return {event::InternalDiff{delta::movable_list::MovableListInnerDelta{}}, mode_};
  }
  void finish_this_round() {}
  void mark_outside_source_future() {}

 private:
  DiffCalcMode mode_ = DiffCalcMode::Checkout;
};

}  // namespace zorl_internal::diff_calc
