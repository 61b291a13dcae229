#pragma once

// The diff calculator of one movable-tree container.
//
// In `Checkout` and `Import` it ignores the ops it is fed and moves the container's tree diff
// cache (tree_cache.hpp, held by the history cache) from the source version to the target,
// undoing every move from the first op the two versions do not share and redoing the target's,
// in (lamport, peer) order, and reports every change of a node's effective parent or position. In
// `Linear` and `ImportGreaterUpdates` every fed op lies after the source, so the fed ops themselves
// are the diff: in fed order for `Linear`, sorted by (lamport, peer) for `ImportGreaterUpdates`,
// without cycle checks.

#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/diff_calc/tree_cache.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"

namespace zorl_internal::diff_calc {

class TreeDiffCalculator {
 public:
  // With the checkout record.
  TreeDiffCalculator() = default;

  // Chooses the record for `mode`: fed ops in fed order (`Linear`), fed ops to sort
  // (`ImportGreaterUpdates`), or the checkout record (`Checkout`, `Import`).
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode);
  // With a list record, appends the op as an item; anything but a tree op is a broken
  // invariant. The checkout record ignores it.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // The tree diff from the context's source to its target version. The metadata map of every
  // node the checkout strategy creates is announced.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  // Back to the checkout record.
  void finish_this_round() {
    record_ = CheckoutRecord{};
    refused_ = false;
  }
  // Whether this round's history did not fit the tree (its diff is empty and not to be used).
  bool refused() const { return refused_; }
  void mark_outside_source_future() {}

  // The checkout strategy: the tree diff cache of container `idx` moved from the context's
  // source to its target, with the items that move reports (none from a version to itself).
  // A history that does not fit the tree gives nothing, drops the history cache's indexes and
  // sets `*refused` when given.
  static delta::tree::TreeDelta diff(container::idx::ContainerIdx idx, const OpLog& oplog,
                                     const DiffContext& ctx, bool* refused = nullptr);
  // The least lamport of the changes holding the heads (0 for none, or when one is missing).
  static zorl_common::Lamport get_min_lamport_by_frontiers(const Frontiers& frontiers,
                                                           const OpLog& oplog);
  // The greatest lamport of the first atom of the last op of the changes holding the heads
  // (4294967295 for none, or when one is missing).
  static zorl_common::Lamport get_max_lamport_by_frontiers(const Frontiers& frontiers,
                                                           const OpLog& oplog);

 private:
  struct CheckoutRecord {};
  struct FedInOrder {
    std::vector<delta::tree::TreeDeltaItem> items;
  };
  struct FedToSort {
    std::vector<delta::tree::TreeDeltaItem> items;
  };
  std::variant<CheckoutRecord, FedInOrder, FedToSort> record_;
  bool refused_ = false;
};

}  // namespace zorl_internal::diff_calc
