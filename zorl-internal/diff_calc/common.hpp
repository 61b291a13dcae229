#pragma once

// What every container diff calculator shares: the versions a calculation runs between, the
// callback through which a calculator announces the child containers its diff brings in, and
// the replay of one container's operations from the empty version, through which the list,
// text and movable-list calculators rebuild themselves.

#include <cstddef>
#include <functional>

#include "zorl-common/container_id.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::diff_calc {

using oplog::DiffCalcMode;
using oplog::OpLog;
using version::Frontiers;
using version::VersionVector;

// What a calculator is told about the calculation it answers, all borrowed from the caller.
struct DiffContext {
  const VersionVector& from_vv;     // the source version S
  const VersionVector& to_vv;       // the target version T
  const Frontiers& from_frontiers;  // S as frontiers
  const Frontiers& to_frontiers;    // T as frontiers
  const VersionVector& start_vv;    // the replay base B the calculators started from
  // The covering base of S and T (`covering_replay_base`) when the replay searched for it.
  const VersionVector* covering = nullptr;
};

// Called by a calculator for every container value its diff brings into its container.
using OnNewContainer = std::function<void(const zorl_common::ContainerID&)>;

// Receives the operations of one container in causal order.
class RebuildOpVisitor {
 public:
  virtual ~RebuildOpVisitor() = default;
  // `vv`: the causal version just before `op`.
  virtual void visit(const VersionVector& vv, const op::RichOp& op) = 0;
};

// Replays every operation of container `idx` from the empty version up to `vv`, in causal
// order, handing each (cut to the replayed range) to `visitor`.
void replay_container_ops_from_empty(container::idx::ContainerIdx idx, const OpLog& oplog,
                                     const VersionVector& vv, RebuildOpVisitor& visitor);

// The latest version inside both `a` and `b` (versions of `oplog`) that has been seen by every op
// either holds beyond it: each such op's causal version contains it. A tracker started there,
// with everything before it as its unknown base, takes those ops at their own positions, so a
// rebuild replays only the part of the history where the two versions part, not all of it.
VersionVector covering_replay_base(const OpLog& oplog, const VersionVector& a,
                                   const VersionVector& b);
// The covering base of the context's source and target: the replay's, or searched for now.
VersionVector covering_replay_base(const OpLog& oplog, const DiffContext& ctx);

// Replays the operations of container `idx` that `vv` holds beyond `base` (a version from
// `covering_replay_base` that `vv` contains), in causal order, as
// `replay_container_ops_from_empty` does from the empty version.
void replay_container_ops_from(container::idx::ContainerIdx idx, const OpLog& oplog,
                               const VersionVector& base, const VersionVector& vv,
                               RebuildOpVisitor& visitor);

// The list op an op of a list-like container carries; any other content is a broken invariant.
const container::list::list_op::InnerListOp& list_op_of(const op::Op& op);

namespace detail {

// Index of the first op of `change` whose last counter is at least `start` (the op count when
// there is none).
std::size_t first_op_reaching(const change::Change& change, zorl_common::Counter start);

// The op `op` of `change` as a rich op over the counters start .. end of it: borrowed whole when
// it lies inside, otherwise an owned slice. Its lamport is that of its first counter.
op::RichOp rich_op_in_range(const change::Change& change, const op::Op& op,
                            zorl_common::Counter start, zorl_common::Counter end);

}  // namespace detail

}  // namespace zorl_internal::diff_calc
