#pragma once

// The diff calculator of one list container. The list's insertions and deletions go, in causal
// order, into a merge tracker; the diff between two versions is the tracker's diff turned into a
// sequence delta whose inserted runs name their values by slot range in the value arena.
//
// Content the tracker knows only by ID (base content a deletion named, a movable list's move
// anchors) is read back by `handle_unknown`: from the shallow-root state for IDs before a
// trimmed history's start, from the change log for the rest.
//
// The movable-list calculator owns one of these as its list part and uses `apply_op_to_tracker`,
// `push_tracker_diff` and `handle_unknown`.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "zorl-common/id.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/richtext/tracker.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::diff_calc {

using container::richtext::tracker::Tracker;
using container::richtext::tracker::TrackerDiffItem;

class ListDiffCalculator {
 public:
  // An empty start version, a tracker holding only the unknown base, the rebuild flag clear.
  ListDiffCalculator();

  // Keeps the tracker when `start_vv` moves forward from the last start and the tracker has
  // applied everything up to it; otherwise starts a fresh tracker at `start_vv`. The mode is
  // not used: a list diff is the same whatever the replay.
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode);
  // Checks the tracker out to `vv` (the op's causal version) when given, then applies the op.
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // The diff from the context's source to its target version, rebuilding the tracker first when
  // it cannot answer: the source holds ops the target lacks, the replay base is not the source,
  // or an op arrived outside the source's future. Going forward in a complete history the
  // rebuild replays from where the two versions part; otherwise from the whole history. Inserted
  // container values are announced through `on_new_container`.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  void finish_this_round() {}
  // An op arrived whose causal version is not at or after the source version.
  void mark_outside_source_future() { rebuild_flag_ = true; }

  // Feeds one list insertion or deletion (the rich op's range) to `tracker`. Any other content
  // is a broken invariant.
  static void apply_op_to_tracker(Tracker& tracker, const op::RichOp& op);
  // A tracker holding the container's whole history up to `vv`.
  static Tracker build_full_tracker(container::idx::ContainerIdx idx, const OpLog& oplog,
                                    const VersionVector& vv);
  // A tracker holding the ops `vv` has beyond `base` (a covering replay base inside it) over
  // unknown content standing for everything before.
  static Tracker build_tracker_from(container::idx::ContainerIdx idx, const OpLog& oplog,
                                    const VersionVector& base, const VersionVector& vv);
  // Appends the tracker diff `items` to `delta`: retains and deletions as they are, known runs
  // as slot ranges (announcing container values), unknown runs and move anchors through
  // `handle_unknown`.
  static void push_tracker_diff(container::idx::ContainerIdx idx, const OpLog& oplog,
                                const std::vector<TrackerDiffItem>& items,
                                const OnNewContainer& on_new_container, event::ListRawDelta& delta);
  // Appends the inserted values of the op IDs (peer, counter .. counter + len): those before a
  // trimmed history's start from the shallow-root state, ordered by counter; the rest from the
  // change log (a move becomes a null value carrying its element's ID).
  static void handle_unknown(container::idx::ContainerIdx idx, zorl_common::PeerID peer,
                             zorl_common::Counter counter, const OpLog& oplog, std::uint32_t len,
                             const OnNewContainer& on_new_container, event::ListRawDelta& delta);

  const VersionVector& start_version() const { return start_version_; }
  Tracker& tracker() { return tracker_; }
  bool refused() const { return tracker_.refused(); }
  const Tracker& tracker() const { return tracker_; }
  void replace_tracker(Tracker tracker) { tracker_ = std::move(tracker); }
  bool rebuild_flag() const { return rebuild_flag_; }

 private:
  VersionVector start_version_;
  Tracker tracker_;
  bool rebuild_flag_ = false;
};

// Rebuilds a list tracker: checks it out to each op's causal version, then applies the op.
class ListRebuildVisitor : public RebuildOpVisitor {
 public:
  explicit ListRebuildVisitor(Tracker& tracker) : tracker_(&tracker) {}
  void visit(const VersionVector& vv, const op::RichOp& op) override;

 private:
  Tracker* tracker_;
};

namespace detail {

// Whether the source holds an op the target lacks, the replay did not start at the source, or
// the calculator saw an op outside the source's future: then the tracker must be rebuilt.
bool needs_rebuild(const DiffContext& ctx, bool rebuild_flag);
// The version a rebuilt tracker must reach: `from` with every peer raised to `to`'s counter.
VersionVector union_of(const VersionVector& from, const VersionVector& to);
// Whether the history was trimmed (it starts at a shallow root).
bool history_is_trimmed(const OpLog& oplog);
// The counter from which `peer`'s ops are in the kept history (0 for a complete history).
zorl_common::Counter shallow_since_counter(const OpLog& oplog, zorl_common::PeerID peer);

// Calls `read` with the container's state at the shallow root, decoded, under the history-cache
// lock and the shallow-root state's lock (released before this returns); does nothing when the
// history is complete or the shallow root holds no state for the container. The state comes
// from a trimmed snapshot whose containers were all decoded on import, so a failure here is a
// broken invariant.
void with_shallow_root_state(container::idx::ContainerIdx idx, const OpLog& oplog,
                             const std::function<void(const state::State&)>& read);

// Every op in the ID span (peer, from .. to), cut to the span, in counter order.
void for_each_op_in_span(const OpLog& oplog, zorl_common::PeerID peer, zorl_common::Counter from,
                         zorl_common::Counter to, const std::function<void(const op::RichOp&)>& f);

}  // namespace detail

}  // namespace zorl_internal::diff_calc
