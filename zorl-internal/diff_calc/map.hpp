#pragma once

// The diff calculator of one map container.
//
// In the modes `ImportGreaterUpdates` and `Linear` every write it is fed lies after the source
// version, so the diff is the winning write per key among them (greater (lamport, peer) wins,
// an equal one replaces). In `Checkout` and `Import` it ignores the fed writes and compares the
// latest write per key at the two versions, as the history cache's checkout index answers them.

#include <utility>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/delta/map_delta.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

using delta::map_delta::MapDelta;
using delta::map_delta::MapValue;

class MapDiffCalculator {
 public:
  MapDiffCalculator() = default;

  // Clears the collected writes and keeps `mode` for this calculation.
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode);
  // Outside `Checkout`, keeps the op's write for its key unless the key already holds a greater
  // one. Anything but a map set is a broken invariant.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // The keys whose write differs between the source and the target version: a key with no
  // write at the target maps to none, a deleted key to a `MapValue` without value. Container
  // values the diff brings in (checkout strategy) are announced.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  // Drops the collected writes and returns the kept mode to `Checkout`.
  void finish_this_round();
  void mark_outside_source_future() {}

 private:
  // The winning fed write of each key in this calculation.
  zorl_common::FxHashMap<zorl_common::InternalString, MapValue> changed_;
  DiffCalcMode mode_ = DiffCalcMode::Checkout;
};

}  // namespace zorl_internal::diff_calc
