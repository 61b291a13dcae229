/*
 * Turns the ops of one movable list into a position delta and a table of element changes. Each fed
 * op takes two paths: `apply_change` notes its effect on the element in `elements_`, then passes
 * it to the tracker, with moves also noted in `moves_`. `calculate_diff` rebuilds the tracker if
 * it cannot answer, reads the positions from it and uses `moves_` to name the element at each
 * inserted one. Tracker and move table describe the same replay, so a rebuild replaces both. The
 * element changes are the collected table in the forward modes and index lookups at both versions
 * otherwise.
 */
#include "zorl-internal/diff_calc/movable_list.hpp"

#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/value.hpp"

namespace zorl_internal::diff_calc {

using container::list::list_op::InnerListOp;
using container::richtext::tracker::Tracker;
using delta::movable_list::ListItemIds;
using zorl_common::CompactIdLp;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::ZorlValue;

namespace {

constexpr Lamport kAnyLamport = std::numeric_limits<Lamport>::max();

// Feeds a movable list's whole history to a fresh tracker, asking the history cache where each
// moved element was.
class MovableListRebuildVisitor : public RebuildOpVisitor {
 public:
  MovableListRebuildVisitor(const OpLog& oplog, Tracker& tracker, MoveTable& moves)
      : oplog_(&oplog), tracker_(&tracker), moves_(&moves) {}
  void visit(const VersionVector& vv, const op::RichOp& op) override {
    // The checkout comes first because the move's source position is looked up at the tracker's
    // current version, which must be the op's causal version.
    tracker_->_checkout(vv, false);
    MovableListDiffCalculator::apply_op_to_tracker(*tracker_, *moves_, *oplog_, op, true);
  }

 private:
  const OpLog* oplog_;
  Tracker* tracker_;
  MoveTable* moves_;
};

}  // namespace

void MovableListDiffCalculator::start_tracking(const OpLog& oplog, const VersionVector& start_vv,
                                               DiffCalcMode mode) {
  list_.start_tracking(oplog, start_vv, mode);
  mode_ = mode;
}

void MovableListDiffCalculator::apply_change(const OpLog& oplog, const op::RichOp& rich,
                                             const VersionVector* vv) {
  const op::Op op = rich.op();
  // The rich op's lamport belongs to its uncut start, so the offset of the fed range is added.
  // With lamport 20 and start 3, the first inserted element below gets lamport 23 and the next 24.
  const Lamport lamport = rich.lamport() + static_cast<Lamport>(rich.start());
  const InnerListOp& list = list_op_of(op);
  if (const auto* insert = std::get_if<InnerListOp::Insert>(&list.v)) {
    // An inserted element is named by its own (lamport, peer), which also serves as its first
    // position ID and value ID.
    for (std::uint32_t i = 0; i < insert->slice.len(); ++i) {
      const CompactIdLp element(IdLp{lamport + i, rich.peer()});
      std::optional<ZorlValue> value = oplog.arena().get_value(insert->slice.start + i);
      if (!value) zorl_common::die("called `Option::unwrap()` on a `None` value");
      elements_.insert_or_assign(
          element, ElementDelta{element.to_id_lp(), std::move(*value), true, element.to_id_lp()});
    }
  } else if (std::holds_alternative<InnerListOp::Delete>(list.v)) {
    // Deletions change positions only; the tracker has them.
  } else if (const auto* move = std::get_if<InnerListOp::Move>(&list.v)) {
    const IdLp by{lamport, rich.peer()};
    // An element first met through a move gets a null value marked as not updated, since the move
    // says nothing about its value.
    auto [it, inserted] = elements_.try_emplace(CompactIdLp(move->elem_id),
                                                ElementDelta{by, ZorlValue(), false, std::nullopt});
    // The greater ID wins whatever the feeding order: a held position by lamport 9 yields to a
    // move at 12 but not to one at 8. An entry without a position takes the move's.
    if (!inserted && !(it->second.pos && *it->second.pos > by)) it->second.pos = by;
  } else if (const auto* set = std::get_if<InnerListOp::Set>(&list.v)) {
    const IdLp by{lamport, rich.peer()};
    auto [it, inserted] = elements_.try_emplace(CompactIdLp(set->elem_id),
                                                ElementDelta{std::nullopt, set->value, true, by});
    if (!inserted && !(it->second.value_id && *it->second.value_id > by)) {
      it->second.value_id = by;
      it->second.value = set->value;
    }
  } else {
    zorl_common::die("internal error: entered unreachable code");
  }

  if (vv != nullptr) list_.tracker()._checkout(*vv, false);
  // Only `Checkout` looks up where a moved element was; the other modes give the tracker the
  // placeholder.
  apply_op_to_tracker(list_.tracker(), moves_, oplog, rich, mode_ == DiffCalcMode::Checkout);
}

void MovableListDiffCalculator::apply_op_to_tracker(Tracker& tracker, MoveTable& moves,
                                                    const OpLog& oplog, const op::RichOp& rich,
                                                    bool use_history_cache) {
  const InnerListOp& list = list_op_of(rich.raw_op());
  if (std::holds_alternative<InnerListOp::Insert>(list.v) ||
      std::holds_alternative<InnerListOp::Delete>(list.v)) {
    ListDiffCalculator::apply_op_to_tracker(tracker, rich);
    return;
  }
  // A set changes a value, never a position: the tracker has nothing to learn from it.
  if (std::holds_alternative<InnerListOp::Set>(list.v)) return;
  const auto* move = std::get_if<InnerListOp::Move>(&list.v);
  if (move == nullptr) zorl_common::die("internal error: entered unreachable code");
  const auto start = static_cast<Counter>(rich.start());
  const ID id{rich.peer(), rich.raw_op().counter + start};
  const Lamport lamport = rich.lamport() + static_cast<Lamport>(start);
  // Recorded before the check below, so that a move already held by a kept tracker can still be
  // traced to its element when `calculate_diff` meets its position.
  moves.insert_or_assign(id, move->elem_id);
  if (tracker.current_vv().includes_id(id)) return;

  ID deleted = kMoveWithoutSource;
  if (use_history_cache) {
    auto cache = oplog.history_cache().lock();
    // The tracker does not include this move yet, so the answer is the position the element had
    // before it. That position's ID is the item the tracker has to delete.
    std::optional<IdFull> source = cache->checkout_index().movable_list.last_pos(
        move->elem_id, tracker.current_vv(), kAnyLamport, oplog);
    if (!source) zorl_common::die("moved element should have a visible source position");
    deleted = source->id();
  }
  tracker.move_item(IdFull{id.peer, lamport, id.counter}, deleted, move->from, move->to);
}

void MovableListDiffCalculator::rebuild_full_tracker(container::idx::ContainerIdx idx,
                                                     const OpLog& oplog, const VersionVector& vv) {
  // Tracker and table are built as locals and installed together after the replay, so the old pair
  // stays in place until the new one is complete.
  Tracker tracker = Tracker::new_with_unknown();
  MoveTable moves;
  MovableListRebuildVisitor visitor(oplog, tracker, moves);
  replay_container_ops_from_empty(idx, oplog, vv, visitor);
  list_.replace_tracker(std::move(tracker));
  moves_ = std::move(moves);
}

void MovableListDiffCalculator::rebuild_tracker_from(container::idx::ContainerIdx idx,
                                                     const OpLog& oplog, const VersionVector& base,
                                                     const VersionVector& vv) {
  Tracker tracker = Tracker::new_with_unknown();
  // This table holds only moves replayed after `base`. Earlier ones are resolved through the
  // element ID that `handle_unknown` attaches to their positions.
  MoveTable moves;
  MovableListRebuildVisitor visitor(oplog, tracker, moves);
  replay_container_ops_from(idx, oplog, base, vv, visitor);
  list_.replace_tracker(std::move(tracker));
  moves_ = std::move(moves);
}

std::pair<event::InternalDiff, DiffCalcMode> MovableListDiffCalculator::calculate_diff(
    container::idx::ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& on_new_container) {
  if (detail::needs_rebuild(ctx, list_.rebuild_flag())) {
    // The tracker needs the ops of both sides to compare them: from {A:5, B:2} to {A:3, B:4} it is
    // built up to {A:5, B:4}.
    const VersionVector vv = detail::union_of(ctx.from_vv, ctx.to_vv);
    // Versions are only partly ordered, so this fails for concurrent versions as well as for going
    // back, and both take the full replay.
    if (!detail::history_is_trimmed(oplog) && ctx.from_vv <= ctx.to_vv) {
      // Going forward, positions from before the versions part are on both sides, so only the
      // ops after that point shape the diff. Always rebuilt: the tracker fed this round took
      // moves without asking where their elements were.
      rebuild_tracker_from(idx, oplog, covering_replay_base(oplog, ctx), vv);
    } else {
      rebuild_full_tracker(idx, oplog, vv);
    }
  }

  // Container values among the positions' values are announced below, once per new element.
  event::ListRawDelta positions;
  const OnNewContainer ignore = [](const zorl_common::ContainerID&) {};
  ListDiffCalculator::push_tracker_diff(idx, oplog, list_.tracker().diff(ctx.from_vv, ctx.to_vv),
                                        ignore, positions);

  MovableListInnerDelta out;
  std::vector<CompactIdLp> placed;
  for (auto& item : positions.vec) {
    if (item.is_retain()) {
      out.list.push(decltype(out.list)::Item::retain(item.as_retain().retain));
      continue;
    }
    if (item.is_delete()) {
      out.list.push(decltype(out.list)::Item::del(item.as_delete().delete_len));
      continue;
    }
    const op::SliceWithId& run = item.as_insert().insert;
    ListItemIds ids;
    // A run is split into one ID per position: three items starting at counter 10 give 10, 11 and
    // 12. `placed` gathers the element at each, for the index lookups further down.
    for (std::size_t i = 0; i < run.rle_len(); ++i) {
      const IdFull at = run.id.inc(static_cast<Counter>(i));
      ids.ids.push_back(at);
      // A position made by a move must be traced to the element moved, first by the table, then by
      // the ID the run carries. If neither knows it, the position comes from an insertion and its
      // own (lamport, peer) is the element.
      if (auto moved = moves_.find(at.id()); moved != moves_.end()) {
        placed.emplace_back(moved->second);
      } else if (run.elem_id) {
        placed.push_back(*run.elem_id);
      } else {
        placed.emplace_back(at.idlp());
      }
    }
    out.list.push(decltype(out.list)::Item::insert(std::move(ids)));
  }

  if (mode_ == DiffCalcMode::ImportGreaterUpdates || mode_ == DiffCalcMode::Linear) {
    out.elements = std::move(elements_);
    // Moving from the table leaves its content unspecified, so it is cleared explicitly before the
    // next round adds to it.
    elements_.clear();
    return {event::InternalDiff{std::move(out)}, mode_};
  }

  // A copy, since the collected entries stay for later calculations. Here they only tell which
  // elements to look up; each entry is overwritten or erased below.
  out.elements = elements_;
  // Adds elements that gained a position without any fed op touching them, such as a deleted one
  // that comes back when going to an older version.
  for (const CompactIdLp& element : placed) out.elements.try_emplace(element);
  {
    auto cache = oplog.history_cache().lock();
    const auto& index = cache->checkout_index().movable_list;
    for (auto it = out.elements.begin(); it != out.elements.end();) {
      const IdLp element = it->first.to_id_lp();
      const std::optional<IdFull> pos = index.last_pos(element, ctx.to_vv, kAnyLamport, oplog);
      if (!pos) {
        // An element with no position at the target has nothing to update. The post-increment
        // moves the iterator on before its entry is erased.
        out.elements.erase(it++);
        continue;
      }
      auto value = index.last_value(element, ctx.to_vv, kAnyLamport, oplog);
      if (!value) zorl_common::die("called `Option::unwrap()` on a `None` value");
      const std::optional<IdFull> old_pos =
          index.last_pos(element, ctx.from_vv, kAnyLamport, oplog);
      auto old_value = index.last_value(element, ctx.from_vv, kAnyLamport, oplog);
      bool updated = true;
      if (old_pos || old_value) {
        if (!old_value) zorl_common::die("called `Option::unwrap()` on a `None` value");
        // Values are compared, not their writers: a set that writes an equal value leaves this
        // false, though the entry still reports the newer value ID. An element that only moved
        // also gets false.
        updated = !(value->first == old_value->first);
      } else if (const auto* child = value->first.get_if<zorl_common::ContainerID>()) {
        on_new_container(*child);
      }
      // The value is moved out last, because the comparison and `child` above still refer to it.
      it->second = ElementDelta{pos->idlp(), std::move(value->first), updated, value->second};
      ++it;
    }
  }
  return {event::InternalDiff{std::move(out)}, mode_};
}

}  // namespace zorl_internal::diff_calc
