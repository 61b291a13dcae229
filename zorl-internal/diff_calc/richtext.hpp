#pragma once

// The diff calculator of one text container. Its diff is a delta rope of text chunks and style
// anchors in entity positions (text scalars plus one per anchor), without attributes: the text
// state turns the anchors into style ranges.
//
// Two modes:
//   Tracked  the text's ops go, in causal order, into a merge tracker that places concurrent
//            insertions and remembers every element; the diff is the tracker's diff turned
//            into chunks and anchors. The tracker and its marks live on between calculations
//            while the replay base moves forward.
//   Direct   for a linear replay: each op is applied to a delta rope in turn, and that rope is
//            the diff. Lives for one calculation.
//
// In the tracker a style anchor is a chunk naming an entry of `Marks` (the mark's op and the
// end position its opening op gave); text is a Unicode range of the text arena.
//
// On a trimmed history the tracker is seeded with the shallow root's visible content as runs
// of known IDs; positions of ops clamp to the seeded length, a deletion whose position no longer
// matches the IDs it names deletes by ID, and every diff rebuilds the tracker.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/container/richtext/tracker.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::diff_calc {

using container::richtext::config::SharedStyleOp;
using container::richtext::config::StyleOp;
using container::richtext::tracker::Tracker;
using container::richtext::tracker::TrackerDiffItem;

// The marks a text tracker has met, in meeting order: each mark's op and the entity position
// its opening op gave for its end.
using Marks = std::vector<std::pair<StyleOp, std::uint32_t>>;

class RichtextDiffCalculator {
 public:
  struct Tracked {
    Tracker tracker = Tracker::new_with_unknown();
    Marks marks;
    VersionVector start_version;  // the replay base the tracker was started from
    bool rebuild_flag = false;    // an op arrived outside the source version's future
    bool seeded = false;          // the tracker holds the shallow root's content
    // Kept between imports (`KeptTexts`): the tracker holds every op of its container from
    // `start_version` on, so a calculation whose replay base is at or after that version needs
    // only the ops it does not hold yet.
    bool kept = false;
  };
  struct Direct {
    event::RichtextRawDelta delta;
    // The mark whose start was applied and whose end has not come yet, with its end position.
    std::optional<std::pair<SharedStyleOp, std::uint32_t>> pending_mark;
  };

  // Tracked, with a tracker holding the unknown base and nothing else.
  RichtextDiffCalculator();

  // A linear replay switches to Direct; any other mode keeps Tracked, reusing the tracker when
  // `start_vv` moves forward from the last start and the tracker has applied up to it. A
  // calculator that took a linear replay is not used for another kind (a broken invariant).
  void start_tracking(const OpLog& oplog, const VersionVector& start_vv, DiffCalcMode mode);
  // Tracked: seeds the tracker on a trimmed history first, checks it out to `vv` when given,
  // then applies the op. Direct: applies the op to the delta (`vv` is not needed).
  void apply_change(const OpLog& oplog, const op::RichOp& op, const VersionVector* vv);
  // Direct: hands out the delta, mode Linear. Tracked: the tracker's diff from the source to the
  // target version (rebuilt from the whole history when it cannot answer), mode Checkout.
  // Texts hold no containers: nothing is announced.
  std::pair<event::InternalDiff, DiffCalcMode> calculate_diff(container::idx::ContainerIdx idx,
                                                              const OpLog& oplog,
                                                              const DiffContext& ctx,
                                                              OnNewContainer& on_new_container);
  // Direct: drops the delta and the pending mark.
  void finish_this_round();
  // Tracked only: an op arrived whose causal version is not at or after the source version.
  void mark_outside_source_future();

  // Feeds one text op (the rich op's range) to the tracker, recording marks in `marks`.
  static void apply_crdt_op_to_tracker(const OpLog& oplog, Tracker& tracker, Marks& marks,
                                       const op::RichOp& op);
  // The mark closed by the mark-end op `op`, found by its start op (peer, counter - 1) in the
  // op log or, before a trimmed history's start, in the shallow-root state; none when neither
  // holds it.
  static std::optional<std::pair<StyleOp, std::uint32_t>> style_for_end_anchor(
      const OpLog& oplog, const op::RichOp& op);
  // A tracker (and its marks) holding the container's whole history up to `vv`, seeded from
  // the shallow root on a trimmed history.
  static std::pair<Tracker, Marks> build_full_crdt_tracker(container::idx::ContainerIdx idx,
                                                           const OpLog& oplog,
                                                           const VersionVector& vv);
  // A tracker (and its marks) holding the container's ops that `vv` holds beyond `base` (from
  // `covering_replay_base`), over the unknown base standing for the content at `base`. Complete
  // histories only.
  static std::pair<Tracker, Marks> build_crdt_tracker_from(container::idx::ContainerIdx idx,
                                                           const OpLog& oplog,
                                                           const VersionVector& base,
                                                           const VersionVector& vv);
  // On a trimmed history: replaces `tracker` by one holding the shallow root's content visible
  // at `vv` (or at the shallow root when `vv` is after it) as runs of known IDs, in the state's
  // order, and `marks` by the marks of its anchors. Nothing on a complete history.
  static void seed_tracker_from_shallow_root(container::idx::ContainerIdx idx, const OpLog& oplog,
                                             Tracker& tracker, Marks& marks,
                                             const VersionVector& vv);
  // Appends one tracker diff item to `delta`: text read from the arena, anchors from `marks`,
  // content known only by ID from the shallow-root state or the change log.
  static void push_tracker_delta_item(event::RichtextRawDelta& delta,
                                      container::idx::ContainerIdx idx, const OpLog& oplog,
                                      const Marks& marks, const TrackerDiffItem& item);

  bool is_direct() const { return std::holds_alternative<Direct>(mode_); }
  // Null in the other mode.
  const Tracked* tracked() const { return std::get_if<Tracked>(&mode_); }
  const Direct* direct() const { return std::get_if<Direct>(&mode_); }
  bool refused() const { return tracked() != nullptr && tracked()->tracker.refused(); }
  // Null in Direct mode.
  Tracked* tracked_mut() { return std::get_if<Tracked>(&mode_); }

 private:
  void apply_direct(Direct& direct, const OpLog& oplog, const op::RichOp& op);

  std::variant<Tracked, Direct> mode_;
};

// Rebuilds a text tracker: checks it out to each op's causal version, then applies the op.
class RichtextRebuildVisitor : public RebuildOpVisitor {
 public:
  RichtextRebuildVisitor(const OpLog& oplog, Tracker& tracker, Marks& marks)
      : oplog_(&oplog), tracker_(&tracker), marks_(&marks) {}
  void visit(const VersionVector& vv, const op::RichOp& op) override;

 private:
  const OpLog* oplog_;
  Tracker* tracker_;
  Marks* marks_;
};

}  // namespace zorl_internal::diff_calc
