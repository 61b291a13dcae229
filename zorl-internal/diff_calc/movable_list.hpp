#pragma once

// The diff calculator of one movable-list container. It has two parts:
//   - a list part (list.hpp): the merge tracker of the list's positions, fed insertions,
//     deletions and moves in causal order; its diff between two versions gives the position
//     delta;
//   - the element part: what the fed ops did to each element (position, value), and the move
//     table from each move op to the element it moved, through which the position delta finds
//     the element placed at each new position.
// In `ImportGreaterUpdates` and `Linear` every fed op lies after the source, so the collected
// element table is the element diff. In `Checkout` and `Import` the elements' positions and
// values at the two versions come from the history cache's checkout index and are compared.

#include <utility>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/richtext/tracker.hpp"
#include "zorl-internal/delta/movable_list.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

using delta::movable_list::ElementDelta;
using delta::movable_list::MovableListInnerDelta;

// Move op ID → the element it moved.
using MoveTable = zorl_common::FxHashMap<zorl_common::ID, zorl_common::IdLp>;

// The deleted ID handed to the tracker for a move when the history cache is not asked.
inline constexpr zorl_common::ID kMoveWithoutSource{18446744073709551613ull, 0};

class MovableListDiffCalculator {
 public:
  MovableListDiffCalculator() = default;

  // Starts the list part at `start_vv` (keeping its tracker when it can) and keeps `mode`. The
  // element and move tables carry over.
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode);
  // Records what the op does to its elements, then checks the tracker out to `vv` when given
  // and feeds the op to it. Content other than an insertion, deletion, move or set is a broken
  // invariant.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // The position delta from the source to the target version and the elements whose position
  // or value the state must update, reported with the kept mode.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  void finish_this_round() {}
  bool refused() const { return list_.tracker().refused(); }
  void mark_outside_source_future() { list_.mark_outside_source_future(); }

  // Feeds one op to `tracker`: insertions and deletions as the list does; a set is no position
  // change and is passed over; a move is recorded in
  // `moves` and, unless the tracker already holds it, moved in the tracker from the element's
  // position at the tracker's version (asked of the history cache when `use_history_cache`,
  // else the placeholder kMoveWithoutSource).
  static void apply_op_to_tracker(container::richtext::tracker::Tracker& tracker, MoveTable& moves,
                                  const OpLog& oplog, const op::RichOp& op, bool use_history_cache);
  // Replaces the tracker and the move table by ones built from the container's whole history
  // up to `vv`.
  void rebuild_full_tracker(container::idx::ContainerIdx idx, const OpLog& oplog,
                            const VersionVector& vv);
  // The same from the ops `vv` has beyond `base` (a covering replay base inside it), over
  // unknown content standing for everything before.
  void rebuild_tracker_from(container::idx::ContainerIdx idx, const OpLog& oplog,
                            const VersionVector& base, const VersionVector& vv);

  const ListDiffCalculator& list() const { return list_; }

 private:
  ListDiffCalculator list_;
  // What the fed ops did to each element; emptied only by a diff in `ImportGreaterUpdates` or
  // `Linear`.
  zorl_common::FxHashMap<zorl_common::CompactIdLp, ElementDelta> elements_;
  MoveTable moves_;
  DiffCalcMode mode_ = DiffCalcMode::Checkout;
};

}  // namespace zorl_internal::diff_calc
