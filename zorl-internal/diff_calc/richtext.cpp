/*
 * Turns a text container's insert, delete and style ops into a delta between two versions. A round
 * goes through start_tracking, apply_change for the ops, calculate_diff and finish_this_round; a
 * linear round writes straight into a delta, while the others feed a merge tracker whose diff
 * items are converted into chunks and anchors at the end. The marks vector is state shared with
 * the tracker: anchors in the tracker hold indexes into it, so the two must be replaced together.
 * A trimmed history adds a seeding step before the first op, which loads the shallow root's
 * content by ID.
 */
#include "zorl-internal/diff_calc/richtext.hpp"

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/state.hpp"

namespace zorl_internal::diff_calc {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::richtext::config::TextStyleInfoFlag;
using container::richtext::fugue_span::FugueSpan;
using container::richtext::fugue_span::RichtextChunk;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::RichtextStateChunk;
using container::richtext::text_chunk::TextChunk;
using container::richtext::tracker::kUnknownPeer;
using zorl_common::Counter;
using zorl_common::die;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::Lamport;
using zorl_common::PeerID;

namespace {

using zorl_common::kUnreachable;

// `start()` is the offset into the stored op at which this range begins, so adding it moves the
// lamport along with the counter: an op of lamport 40 taken from offset 3 gets lamport 43.
IdFull full_id_of(const op::RichOp& rich, const op::Op& op) {
  return IdFull{rich.peer(), rich.lamport() + static_cast<Lamport>(rich.start()), op.counter};
}

StyleOp style_of(const InnerListOp::StyleStart& start, IdFull id) {
  return StyleOp{id.lamport, id.peer,     id.counter,
                 start.key,  start.value, TextStyleInfoFlag(start.info)};
}

// Where an anchor of `style` sits in its mark's op IDs: the start op, or the end op after it.
Counter anchor_counter(const StyleOp& style, AnchorType type) {
  return type == AnchorType::Start ? style.cnt : style.cnt + 1;
}

// Converts an end anchor's own position to the stored form, which is one less; the code that
// places end anchors adds the one back. Position 0 stays 0, because the unsigned subtraction would
// wrap.
std::uint32_t end_before(std::uint32_t position) { return position > 0 ? position - 1 : 0; }

// The shallow root's state of a text container, element by element.
void for_each_shallow_root_element(ContainerIdx idx, const OpLog& oplog,
                                   const std::function<void(const RichtextStateChunk&)>& f) {
  detail::with_shallow_root_state(idx, oplog, [&](const state::State& st) {
    const auto* text = st.get_if<state::RichtextState>();
    // The caller asked for a text container, so a state of another kind breaks an invariant and
    // ends the program.
    if (text == nullptr) die(kUnreachable);
    text->for_each_element(f);
  });
}

// Sums of lengths over order numbers, for placing seeded pieces in the state's order.
class Fenwick {
 public:
  // Slot 0 is unused: the tree counts from 1, since the lowest set bit of 0 is 0 and the loops
  // would not advance.
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t i, std::uint64_t v) {
    // `i & (~i + 1)` isolates the lowest set bit. Order 2 becomes slot 3 and also updates slots 4,
    // 8 and so on, the slots whose ranges include it.
    for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
  }
  // The sum over order numbers below `i`.
  std::uint64_t prefix(std::size_t i) const {
    std::uint64_t s = 0;
    // Removing the lowest bit walks down over disjoint ranges: the sum below 6 is slot 6 (orders 4
    // and 5) plus slot 4 (orders 0 to 3).
    for (; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }

 private:
  std::vector<std::uint64_t> tree_;
};

// Whether the `len` active elements from position `pos` on are exactly the elements
// `target`, `target` + 1, ...
bool ids_match_position(const Tracker& tracker, std::uint32_t pos, ID target, std::uint32_t len) {
  if (len == 0) return true;
  const auto& rope = tracker.rope();
  // At a boundary between two elements the cursor should land on the one to the right, because the
  // run to compare starts there.
  auto cursor = rope.query_prefer_right(static_cast<std::int32_t>(pos));
  if (!cursor) return false;
  std::optional<zorl_common::generic_btree::LeafIndex> leaf = cursor->leaf;
  std::size_t offset = cursor->offset;
  std::uint32_t met = 0;
  while (met < len) {
    if (!leaf) return false;
    const FugueSpan& e = rope.elem(*leaf);
    // An inactive element in the way counts as a mismatch even if the wanted IDs follow it; the
    // caller then deletes by ID, which does not depend on the position.
    if (!e.is_activated() || offset >= e.rle_len()) return false;
    // An element that carries a `real_id` is compared by it, as in `delete_by_id`; both functions
    // must pick the identity the same way.
    const ID identity = e.real_id ? e.real_id->to_id() : e.id.id();
    // With target counter 10, a span starting at 8 and entered at offset 2 matches, since 8 + 2 =
    // 10 + 0. If it has length 4 it covers two elements, so the next span must start at 12.
    if (identity.peer != target.peer ||
        static_cast<std::int64_t>(identity.counter) + static_cast<std::int64_t>(offset) !=
            static_cast<std::int64_t>(target.counter) + met) {
      return false;
    }
    met += std::min<std::uint32_t>(static_cast<std::uint32_t>(e.rle_len() - offset), len - met);
    offset = 0;
    leaf = rope.tree().next_leaf(*leaf);
  }
  return true;
}

// Deletes the elements `target` .. + len wherever they now stand, by their IDs: each run of
// them still active is deleted as one piece. `op_counter` is the deletion's first op ID.
void delete_by_id(Tracker& tracker, PeerID peer, Counter op_counter, ID target, std::uint32_t len,
                  bool reversed) {
  struct Piece {
    Counter first;
    std::uint32_t pos;
    std::uint32_t len;
  };
  // The bounds are 64-bit so that adding the length to a counter near the top of its range cannot
  // overflow.
  const std::int64_t t_start = target.counter;
  const std::int64_t t_end = t_start + len;
  std::vector<Piece> pieces;
  std::uint32_t position = 0;
  tracker.rope().for_each([&](zorl_common::generic_btree::LeafIndex, const FugueSpan& e) {
    // Inactive elements take up no position and yield no piece, so what is already deleted is
    // neither counted nor deleted again.
    if (!e.is_activated()) return;
    const ID identity = e.real_id ? e.real_id->to_id() : e.id.id();
    const std::int64_t a = identity.counter;
    const std::int64_t k = e.rle_len();
    if (identity.peer == target.peer && a < t_end && a + k > t_start) {
      // The overlap of the span with the target range. For a span 8..14 at position 20 and a
      // target 10..12, the piece starts at counter 10 and position 22, with length 2.
      const std::int64_t x = std::max(a, t_start);
      const std::int64_t stop = std::min(a + k, t_end);
      pieces.push_back(Piece{static_cast<Counter>(x), position + static_cast<std::uint32_t>(x - a),
                             static_cast<std::uint32_t>(stop - x)});
    }
    position += static_cast<std::uint32_t>(k);
  });
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.pos < b.pos; });
  if (reversed) {
    // From the right, so that the positions of the pieces still to come stay valid.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      // A reversed deletion gives its first op ID to the highest target. For targets 10..15 split
      // into 10..13 and 13..15, the second piece has offset 15 - 13 - 2 = 0 and the first 15 - 10
      // - 3 = 2.
      const std::int64_t offset = t_end - it->first - it->len;
      tracker.delete_range(ID{peer, op_counter + static_cast<Counter>(offset)},
                           ID{target.peer, it->first}, it->pos, it->len, true);
    }
    return;
  }
  std::uint32_t deleted = 0;
  for (const Piece& piece : pieces) {
    // The op ID follows from the target's counter and not from the order of the loop, because
    // concurrent moves of position do not change which op deletes which element.
    const std::int64_t offset = piece.first - t_start;
    // The positions were taken before the first deletion, so the lengths removed so far come off:
    // pieces at 2 (length 3) and 9 (length 2) are deleted at 2 and then at 6.
    tracker.delete_range(ID{peer, op_counter + static_cast<Counter>(offset)},
                         ID{target.peer, piece.first}, piece.pos - deleted, piece.len, false);
    deleted += piece.len;
  }
}

}  // namespace

// ---- Tracked and Direct entry points ----

RichtextDiffCalculator::RichtextDiffCalculator() : mode_(Tracked{}) {}

// Decides how much of the previous round's tracker survives. A kept tracker is left as it is, one
// that has applied enough is checked out to the new start, and otherwise tracker, marks and start
// version are all reset together.
void RichtextDiffCalculator::start_tracking(const OpLog& /*oplog*/, const VersionVector& start_vv,
                                            DiffCalcMode mode) {
  if (mode == DiffCalcMode::Linear) {
    mode_ = Direct{};
    return;
  }
  auto* tracked = std::get_if<Tracked>(&mode_);
  if (tracked == nullptr) die(kUnreachable);
  tracked->rebuild_flag = false;
  // Each op fed this round checks the tracker out to its own causal version first.
  if (tracked->kept && start_vv >= tracked->start_version) return;
  tracked->kept = false;
  // Both tests are needed: a start before `start_version` asks for ops hidden in the tracker's
  // base, and a start beyond `applied_vv` asks for ops it has not taken. Versions concurrent with
  // each other fail the comparison and lead to a new tracker.
  if (start_vv >= tracked->start_version && tracked->tracker.applied_vv() >= start_vv) {
    tracked->tracker._checkout(start_vv, false);
    return;
  }
  tracked->tracker = Tracker::new_with_unknown();
  tracked->marks.clear();
  tracked->start_version = start_vv;
  // Makes the next `apply_change` on a trimmed history load the shallow root into the new tracker.
  tracked->seeded = false;
  tracked->tracker._checkout(start_vv, false);
}

void RichtextDiffCalculator::apply_change(const OpLog& oplog, const op::RichOp& op,
                                          const VersionVector* vv) {
  if (auto* direct = std::get_if<Direct>(&mode_)) {
    apply_direct(*direct, oplog, op);
    return;
  }
  Tracked& tracked = std::get<Tracked>(mode_);
  // Seeding replaces the tracker and clears the marks, so it must come before the checkout and
  // before the first op is applied; the flag keeps a later op from wiping what earlier ones built.
  if (!tracked.seeded && detail::history_is_trimmed(oplog)) {
    seed_tracker_from_shallow_root(op.raw_op().container, oplog, tracked.tracker, tracked.marks,
                                   tracked.start_version);
    tracked.seeded = true;
  }
  if (vv != nullptr) tracked.tracker._checkout(*vv, false);
  apply_crdt_op_to_tracker(oplog, tracked.tracker, tracked.marks, op);
}

std::pair<event::InternalDiff, DiffCalcMode> RichtextDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& /*on_new_container*/) {
  if (auto* direct = std::get_if<Direct>(&mode_)) {
    event::RichtextRawDelta delta = std::move(direct->delta);
    // A moved-from delta has no guaranteed content, so it is set to an empty one explicitly.
    direct->delta = event::RichtextRawDelta();
    return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Linear};
  }
  // Three ways to a diff: replay from a covering base when moving forward on a complete history, a
  // full rebuild when going back or sideways or when the history is trimmed, and otherwise the
  // tracker as it stands.
  Tracked& tracked = std::get<Tracked>(mode_);
  event::RichtextRawDelta delta;
  const bool trimmed = detail::history_is_trimmed(oplog);
  if (!trimmed && detail::needs_rebuild(ctx, tracked.rebuild_flag) && ctx.from_vv <= ctx.to_vv) {
    // Going forward, nothing the source holds comes back, so content from before the versions
    // part never enters the diff: the tracker needs only the ops after that point, not the
    // whole history (which would make every concurrent import cost the history's length).
    VersionVector base = covering_replay_base(oplog, ctx);
    // A tracker started at that point this round already took every op after it, each at its
    // causal version: it is the tracker a rebuild would make. So is a kept one started before
    // it: the ops between its start and that point change nothing of the diff's positions,
    // which count the content of the source version either way.
    const bool holds_replay = tracked.start_version == ctx.start_vv ||
                              (tracked.kept && tracked.start_version <= ctx.start_vv);
    if (!(base == ctx.start_vv && holds_replay)) {
      tracked.kept = false;
      // The replay runs to the union of both versions because the tracker's diff compares the
      // source with the target and needs the ops of each. With a source of A:5 and a target of
      // A:3, B:2, that is A:5, B:2.
      auto [tracker, marks] =
          build_crdt_tracker_from(idx, oplog, base, detail::union_of(ctx.from_vv, ctx.to_vv));
      // Tracker, marks and start version change as one: anchors index into these marks, and
      // `start_tracking` judges the tracker by this start version in later rounds.
      tracked.tracker = std::move(tracker);
      tracked.marks = std::move(marks);
      tracked.start_version = std::move(base);
    }
    for (const TrackerDiffItem& item : tracked.tracker.diff(ctx.from_vv, ctx.to_vv)) {
      push_tracker_delta_item(delta, idx, oplog, tracked.marks, item);
    }
  } else if (detail::needs_rebuild(ctx, tracked.rebuild_flag) || trimmed) {
    auto [tracker, marks] =
        build_full_crdt_tracker(idx, oplog, detail::union_of(ctx.from_vv, ctx.to_vv));
    // The diff is read from the new tracker with its own marks; the old marks would resolve its
    // anchor indexes to other styles.
    for (const TrackerDiffItem& item : tracker.diff(ctx.from_vv, ctx.to_vv)) {
      push_tracker_delta_item(delta, idx, oplog, marks, item);
    }
    tracked.tracker = std::move(tracker);
    tracked.marks = std::move(marks);
  } else {
    for (const TrackerDiffItem& item : tracked.tracker.diff(ctx.from_vv, ctx.to_vv)) {
      push_tracker_delta_item(delta, idx, oplog, tracked.marks, item);
    }
  }
  return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Checkout};
}

void RichtextDiffCalculator::finish_this_round() {
  // Tracked state stays in place, since `start_tracking` may reuse it in the next round.
  if (auto* direct = std::get_if<Direct>(&mode_)) {
    direct->delta = event::RichtextRawDelta();
    direct->pending_mark.reset();
  }
}

void RichtextDiffCalculator::mark_outside_source_future() {
  // The flag is handed to `needs_rebuild` by `calculate_diff` and cleared by the next
  // `start_tracking`. In Direct mode the call has no effect.
  if (auto* tracked = std::get_if<Tracked>(&mode_)) tracked->rebuild_flag = true;
}

// ---- Direct mode ----

void RichtextDiffCalculator::apply_direct(Direct& direct, const OpLog& oplog,
                                          const op::RichOp& rich) {
  // Ops arrive in linear order, so each position refers to the text as the ops before it left it,
  // and can be applied to the accumulated delta without a merge.
  const op::Op op = rich.op();
  const InnerListOp& list = list_op_of(op);
  const IdFull id = full_id_of(rich, op);
  if (const auto* insert = std::get_if<InnerListOp::InsertText>(&list.v)) {
    TextChunk chunk(oplog.arena().slice_by_unicode(insert->unicode_start,
                                                   insert->unicode_start + insert->unicode_len),
                    id);
    direct.delta.insert_value(insert->pos, RichtextStateChunk(std::move(chunk)));
    return;
  }
  if (const auto* del = std::get_if<InnerListOp::Delete>(&list.v)) {
    const std::int64_t n = del->span.span.signed_len;
    const std::int64_t p = del->span.span.pos;
    // A negative length runs leftward from `pos`: position 7 with length -3 covers 5, 6 and 7, so
    // the leftmost is 7 - 3 + 1 = 5. A positive length starts at `pos` itself.
    const std::int64_t leftmost = n > 0 ? p : p + n + 1;
    event::RichtextRawDelta deletion;
    deletion.push_retain(static_cast<std::size_t>(leftmost), {});
    deletion.push_delete(static_cast<std::size_t>(std::llabs(n)));
    // Composing lets the deletion cancel text inserted earlier in this delta and turn the rest
    // into deletions of source text.
    direct.delta.compose(deletion);
    return;
  }
  if (const auto* start = std::get_if<InnerListOp::StyleStart>(&list.v)) {
    auto style = std::make_shared<const StyleOp>(style_of(*start, id));
    direct.delta.insert_value(start->start,
                              RichtextStateChunk::new_style(style, AnchorType::Start));
    // The end op carries neither the style nor the position, so both wait here. Sharing the
    // pointer makes the two anchors refer to one style op.
    direct.pending_mark = std::pair{std::move(style), start->end};
    return;
  }
  if (std::holds_alternative<InnerListOp::StyleEnd>(list.v)) {
    std::optional<std::pair<SharedStyleOp, std::uint32_t>> mark = std::move(direct.pending_mark);
    // Moving from an optional leaves it engaged, so without the reset a used mark would still look
    // pending.
    direct.pending_mark.reset();
    // No start was applied in this round, so the mark is looked up in the op log or the shallow
    // root.
    if (!mark) {
      auto found = style_for_end_anchor(oplog, rich);
      if (!found) die("Unhandled checkout case");
      mark = std::pair{std::make_shared<const StyleOp>(std::move(found->first)), found->second};
    }
    if (mark->first->peer != rich.peer() || mark->first->cnt != op.counter - 1) {
      die("assertion failed: a mark's end follows its start from the same peer");
    }
    // The start anchor already takes up one position. For a mark with start 2 and end 5, the
    // anchor sits at 2, the marked text moves to 3..5, and the end anchor goes in at 6.
    direct.delta.insert_value(static_cast<std::size_t>(mark->second) + 1,
                              RichtextStateChunk::new_style(mark->first, AnchorType::End));
    return;
  }
  die(kUnreachable);
}

// ---- the tracker ----

void RichtextDiffCalculator::apply_crdt_op_to_tracker(const OpLog& oplog, Tracker& tracker,
                                                      Marks& marks, const op::RichOp& rich) {
  const op::Op op = rich.op();
  const InnerListOp& list = list_op_of(op);
  const IdFull id = full_id_of(rich, op);
  // The length is signed; without the lower bound a negative value would become a huge unsigned
  // one and disable the clamps below.
  const auto active_len = static_cast<std::uint32_t>(std::max(tracker.rope().len(), 0));
  const bool trimmed = detail::history_is_trimmed(oplog);
  const auto clamp = [&](std::uint32_t p) { return trimmed ? std::min(p, active_len) : p; };

  if (const auto* insert = std::get_if<InnerListOp::InsertText>(&list.v)) {
    tracker.insert(id, clamp(insert->pos),
                   RichtextChunk::new_text(insert->unicode_start,
                                           insert->unicode_start + insert->unicode_len));
    return;
  }
  if (const auto* del = std::get_if<InnerListOp::Delete>(&list.v)) {
    const std::int64_t n = del->span.span.signed_len;
    const std::int64_t p = del->span.span.pos;
    const auto leftmost = static_cast<std::uint32_t>(n > 0 ? p : p + n + 1);
    const auto len = static_cast<std::uint32_t>(std::llabs(n));
    const ID target = del->span.id_start;
    // On a complete history positions are taken as they are. On a trimmed one the position is used
    // if the elements there carry the IDs the op names; an empty deletion skips that check.
    if (!trimmed || n == 0 || ids_match_position(tracker, leftmost, target, len)) {
      tracker.delete_range(ID{rich.peer(), op.counter}, target, leftmost, len, n < 0);
      return;
    }
    delete_by_id(tracker, rich.peer(), op.counter, target, len, n < 0);
    return;
  }
  if (const auto* start = std::get_if<InnerListOp::StyleStart>(&list.v)) {
    // The mark is stored first because the anchor refers to it by index. Entries are appended and
    // not removed while ops are fed, so the indexes held by the tracker stay valid.
    marks.emplace_back(style_of(*start, id), start->end);
    tracker.insert(id, clamp(start->start),
                   RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(marks.size() - 1),
                                                   AnchorType::Start));
    return;
  }
  if (std::holds_alternative<InnerListOp::StyleEnd>(list.v)) {
    std::optional<std::size_t> index;
    // The search goes backward because the start op has the counter just before this one, so its
    // mark is likely among the latest.
    for (std::size_t i = marks.size(); i-- > 0;) {
      if (marks[i].first.peer == rich.peer() && marks[i].first.cnt + 1 == op.counter) {
        index = i;
        break;
      }
    }
    // The start op lies before the tracker's base and was not fed to it, so the mark is fetched
    // and appended to get an index of its own.
    if (!index) {
      auto found = style_for_end_anchor(oplog, rich);
      if (!found) die("Unhandled checkout case");
      marks.push_back(std::move(*found));
      index = marks.size() - 1;
    }
    // The end is clamped on complete histories too: a stored end of 5 gives position 6, but with 4
    // active elements the anchor goes in at 4.
    const std::uint32_t end = std::min(marks[*index].second + 1, active_len);
    tracker.insert(
        id, end,
        RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(*index), AnchorType::End));
    return;
  }
  die(kUnreachable);
}

std::optional<std::pair<StyleOp, std::uint32_t>> RichtextDiffCalculator::style_for_end_anchor(
    const OpLog& oplog, const op::RichOp& rich) {
  const Counter end_counter = rich.op().counter;
  // A mark's two ops have consecutive counters from one peer, so the start is found by stepping
  // back one.
  const ID start{rich.peer(), end_counter > 0 ? end_counter - 1 : 0};
  if (auto found = oplog.get_op_that_includes(start)) {
    const op::Op& op = found->op();
    const auto* list = std::get_if<InnerListOp>(&op.content.v);
    if (list == nullptr) die("the op before a mark's end is not a text op");
    const auto* style_start = std::get_if<InnerListOp::StyleStart>(&list->v);
    if (style_start == nullptr) die(kUnreachable);
    const change::Change& c = found->change.change();
    // The change's lamport belongs to its first counter and the two rise together: a change
    // starting at counter 20 with lamport 50 gives its op at counter 23 lamport 53.
    const IdFull id{start.peer, c.lamport + static_cast<Lamport>(op.counter - c.id.counter),
                    start.counter};
    return std::pair{style_of(*style_start, id), style_start->end};
  }

  std::optional<std::pair<StyleOp, std::uint32_t>> result;
  std::uint32_t position = 0;
  for_each_shallow_root_element(rich.raw_op().container, oplog, [&](const RichtextStateChunk& e) {
    // The walk cannot be stopped from inside the callback, so the remaining elements are skipped
    // once the anchor is found.
    if (result) return;
    if (const auto* anchor = e.as_style()) {
      const StyleOp& style = *anchor->style;
      if (anchor->anchor_type == AnchorType::End && style.peer == start.peer &&
          style.cnt == start.counter) {
        // An end anchor found at position 7 is stored as 6, the same form an opening op gives, so
        // that the callers' + 1 leads back to 7.
        result = std::pair{style, end_before(position)};
      }
      position += 1;
      return;
    }
    position += static_cast<std::uint32_t>(e.as_text()->unicode_len());
  });
  return result;
}

std::pair<Tracker, Marks> RichtextDiffCalculator::build_full_crdt_tracker(ContainerIdx idx,
                                                                          const OpLog& oplog,
                                                                          const VersionVector& vv) {
  Tracker tracker = Tracker::new_with_unknown();
  Marks marks;
  if (detail::history_is_trimmed(oplog)) {
    // Has to precede the replay: seeding replaces the tracker and clears the marks, which would
    // discard ops already applied.
    seed_tracker_from_shallow_root(idx, oplog, tracker, marks, vv);
  }
  RichtextRebuildVisitor visitor(oplog, tracker, marks);
  replay_container_ops_from_empty(idx, oplog, vv, visitor);
  // The visitor holds pointers to these locals, so they are moved out after the replay has ended.
  return {std::move(tracker), std::move(marks)};
}

std::pair<Tracker, Marks> RichtextDiffCalculator::build_crdt_tracker_from(ContainerIdx idx,
                                                                          const OpLog& oplog,
                                                                          const VersionVector& base,
                                                                          const VersionVector& vv) {
  // No seeding takes place: content from before `base` is represented by the tracker's unknown
  // base, which is why this serves forward diffs that do not have to produce that content.
  Tracker tracker = Tracker::new_with_unknown();
  Marks marks;
  RichtextRebuildVisitor visitor(oplog, tracker, marks);
  replay_container_ops_from(idx, oplog, base, vv, visitor);
  return {std::move(tracker), std::move(marks)};
}

void RichtextRebuildVisitor::visit(const VersionVector& vv, const op::RichOp& op) {
  // The checkout comes first because the op's positions count the elements its causal version
  // shows; concurrent ops applied earlier would shift them.
  tracker_->_checkout(vv, false);
  RichtextDiffCalculator::apply_crdt_op_to_tracker(*oplog_, *tracker_, *marks_, op);
}

void RichtextDiffCalculator::seed_tracker_from_shallow_root(ContainerIdx idx, const OpLog& oplog,
                                                            Tracker& tracker, Marks& marks,
                                                            const VersionVector& vv) {
  if (!detail::history_is_trimmed(oplog)) return;
  // Starts without the unknown base, since the content before the log is about to be inserted
  // under its real IDs.
  tracker = Tracker::new_empty();
  marks.clear();

  const auto& dag = oplog.dag();
  VersionVector root =
      dag.frontiers_to_vv(dag.shallow_since_frontiers()).value_or(dag.shallow_since_vv().to_vv());
  // The earlier of the two versions limits the seed. If `vv` does not cover the root, elements
  // beyond `vv` are left out below.
  const VersionVector seed_vv = vv >= root ? std::move(root) : vv;
  const auto seen = [&](PeerID peer) { return seed_vv.get(peer); };

  std::vector<RichtextStateChunk> elements;
  for_each_shallow_root_element(idx, oplog,
                                [&](const RichtextStateChunk& e) { elements.push_back(e); });

  struct Piece {
    IdFull id;
    std::uint32_t order = 0;
    RichtextChunk chunk;
  };
  std::vector<Piece> pieces;
  std::map<std::pair<PeerID, Counter>, std::size_t> mark_index;
  std::uint32_t position = 0;
  for (const RichtextStateChunk& e : elements) {
    if (const TextChunk* text = e.as_text()) {
      const IdFull id = text->id();
      const std::int64_t k = text->unicode_len();
      const std::int64_t limit = std::max<Counter>(seen(id.peer).value_or(0), 0);
      if (id.counter < limit && k > 0) {
        // Cuts a chunk that is partly visible: counter 10 with length 8 under a limit of 14 keeps
        // 4 elements. An unknown peer has limit 0 and keeps none.
        const auto visible =
            static_cast<std::uint32_t>(std::min<std::int64_t>(id.counter + k, limit) - id.counter);
        // `order` records the place in the state's sequence, which the sort by ID below would
        // otherwise lose.
        pieces.push_back(
            {id, static_cast<std::uint32_t>(pieces.size()), RichtextChunk::new_unknown(visible)});
        position += visible;
      }
      continue;
    }
    const auto* anchor = e.as_style();
    if (anchor == nullptr) continue;
    const StyleOp& style = *anchor->style;
    const Counter at = anchor_counter(style, anchor->anchor_type);
    const auto limit = seen(style.peer);
    if (at < 0 || !limit || at >= *limit) continue;
    // Keyed by the start op's ID so that both anchors of a mark share one entry. The end stored on
    // first sight is provisional and is overwritten when the end anchor is met.
    auto [it, inserted] = mark_index.try_emplace(std::pair{style.peer, style.cnt}, marks.size());
    if (inserted) marks.emplace_back(style, position);
    if (anchor->anchor_type == AnchorType::End) marks[it->second].second = end_before(position);
    const IdFull id{style.peer, style.lamport + static_cast<Lamport>(at - style.cnt), at};
    pieces.push_back({id, static_cast<std::uint32_t>(pieces.size()),
                      RichtextChunk::new_style_anchor(static_cast<std::uint32_t>(it->second),
                                                      anchor->anchor_type)});
    position += 1;
  }

  // Sorting by peer and counter hands the tracker each peer's elements in ID order and lets one
  // running end per peer detect overlaps.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return std::pair(a.id.peer, a.id.counter) < std::pair(b.id.peer, b.id.counter);
  });
  // An ID can appear in the state only once; overlapping pieces keep the first claim.
  std::map<PeerID, std::int64_t> taken;
  Fenwick placed(pieces.size());
  for (Piece& piece : pieces) {
    const std::int64_t start = piece.id.counter;
    const std::int64_t stop = start + piece.chunk.len();
    auto [it, fresh] = taken.try_emplace(piece.id.peer, start);
    if (!fresh && stop <= it->second) continue;
    // With IDs claimed up to 12, a piece 10..15 loses its first 2 elements and continues as
    // 12..15; one ending at or before 12 was dropped above.
    if (!fresh && start < it->second) {
      const auto cut = static_cast<std::uint32_t>(it->second - start);
      piece.chunk = piece.chunk._slice(cut, piece.chunk.len());
      piece.id = piece.id.inc(static_cast<Counter>(cut));
    }
    it->second = stop;
    // The position counts just the pieces already placed that precede this one in the state. If
    // order 1 (length 2) goes in first and order 0 (length 3) next, both are inserted at 0, and
    // order 2 then lands at 5.
    const auto pos = static_cast<std::uint32_t>(placed.prefix(piece.order));
    tracker._insert_inner(pos, piece.chunk, piece.id, false);
    placed.add(piece.order, piece.chunk.len());
  }
  // The pieces were inserted directly and not as ops, so the tracker is told at the end which
  // version its content stands for.
  tracker.set_versions(seed_vv);
}

void RichtextDiffCalculator::push_tracker_delta_item(event::RichtextRawDelta& delta,
                                                     ContainerIdx idx, const OpLog& oplog,
                                                     const Marks& marks,
                                                     const TrackerDiffItem& item) {
  switch (item.kind) {
    case TrackerDiffItem::Kind::Retain:
      delta.push_retain(item.len, {});
      return;
    case TrackerDiffItem::Kind::Delete:
      delta.push_delete(item.len);
      return;
    case TrackerDiffItem::Kind::Insert:
      break;
  }
  const RichtextChunk chunk = item.chunk;
  if (chunk.is_style_anchor()) {
    // In a style anchor `end` holds the index into `marks` and `start` tells which side it is, so
    // neither is a text range here.
    const std::uint32_t index = chunk.end;
    if (index >= marks.size()) die("index out of bounds: a style anchor names no known mark");
    const AnchorType type =
        chunk.start == RichtextChunk::kStartStyleAnchor ? AnchorType::Start : AnchorType::End;
    delta.push_insert(
        RichtextStateChunk::new_style(std::make_shared<const StyleOp>(marks[index].first), type),
        {});
    return;
  }
  if (chunk.is_move_anchor()) die(kUnreachable);
  if (chunk.is_text()) {
    if (!item.lamport) die("called `Option::unwrap()` on a `None` value");
    TextChunk text(oplog.arena().slice_by_unicode(chunk.start, chunk.end),
                   IdFull{item.id.peer, *item.lamport, item.id.counter});
    delta.push_insert(RichtextStateChunk(std::move(text)), {});
    return;
  }

  // Content known only by its IDs.
  const PeerID peer = item.id.peer;
  if (peer == kUnknownPeer) die("assertion failed: content of the unknown base has no op IDs");
  const Counter counter = item.id.counter;
  const std::int64_t end = static_cast<std::int64_t>(counter) + chunk.len();
  // Splits the item where the log begins for this peer: for counters 5..15 and a log starting at
  // 8, 5..8 come from the shallow root and 8..15 from the log.
  const Counter since = detail::shallow_since_counter(oplog, peer);
  std::int64_t from = counter;
  if (counter < since) {
    const std::int64_t stop = std::min<std::int64_t>(end, since);
    std::vector<std::pair<std::int64_t, RichtextStateChunk>> gathered;
    for_each_shallow_root_element(idx, oplog, [&](const RichtextStateChunk& e) {
      if (const TextChunk* text = e.as_text()) {
        const IdFull id = text->id();
        const std::int64_t a = id.counter;
        const std::int64_t b = a + text->unicode_len();
        if (id.peer != peer || b <= counter || a >= stop) return;
        // Clips the chunk to the wanted range, as offsets from its own start: chunk 3..9 against
        // 5..8 gives the slice 2..5.
        const std::int64_t s = std::max<std::int64_t>(a, counter);
        const std::int64_t t = std::min(b, stop);
        gathered.emplace_back(s, RichtextStateChunk(text->_slice(static_cast<std::size_t>(s - a),
                                                                 static_cast<std::size_t>(t - a))));
        return;
      }
      const auto* anchor = e.as_style();
      if (anchor == nullptr) return;
      const Counter at = anchor_counter(*anchor->style, anchor->anchor_type);
      if (anchor->style->peer == peer && at >= counter && at < stop) gathered.emplace_back(at, e);
    });
    // Sorted through indexes: moving the elements themselves trips a false warning in GCC 12.
    std::vector<std::size_t> order(gathered.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return gathered[a].first < gathered[b].first;
    });
    std::int64_t reached = counter;
    for (std::size_t i : order) {
      const std::int64_t at = gathered[i].first;
      RichtextStateChunk& e = gathered[i].second;
      const std::int64_t len = static_cast<std::int64_t>(e.rle_len());
      // Drops or trims what an earlier part already covered, so that an ID enters the delta once:
      // with 9 reached, a part 7..12 is cut by 2 and supplies 9..12.
      if (at + len <= reached) continue;
      if (at < reached) e = e._slice(static_cast<std::size_t>(reached - at), e.rle_len());
      reached = std::max(reached, at + len);
      delta.push_insert(std::move(e), {});
    }
    from = since;
  }
  // Nothing is left for the log when the whole item lies before its start.
  if (from >= end) return;
  detail::for_each_op_in_span(oplog, peer, static_cast<Counter>(from), static_cast<Counter>(end),
                              [&](const op::RichOp& rich) {
                                const op::Op op = rich.op();
                                const InnerListOp& list = list_op_of(op);
                                const auto* insert = std::get_if<InnerListOp::InsertText>(&list.v);
                                // Anchors in the logged range reach the tracker as anchor chunks
                                // and were handled above, so an op other than a text insertion
                                // here breaks an invariant.
                                if (insert == nullptr) {
                                  std::string text;
                                  container::list::list_op::fmt_debug(text, list, false);
                                  die(std::string(kUnreachable) + ": " + text);
                                }
                                TextChunk chunk(insert->slice, full_id_of(rich, op));
                                delta.push_insert(RichtextStateChunk(std::move(chunk)), {});
                              });
}

}  // namespace zorl_internal::diff_calc
