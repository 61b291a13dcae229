/*
 * Computes a list's diff by replaying its inserts and deletes into a tracker, which places
 * concurrent elements, and turning the tracker's difference between two versions into a list
 * delta. A calculation starts tracking at the replay base, applies ops in causal order, then asks
 * for the diff; when the tracker fed this way cannot answer for both versions, one is built anew
 * from the change log. Inserted elements the tracker knows only by ID get their values from the
 * shallow root state or from the change log. Child containers found among inserted values are
 * announced on the way.
 */
#include "zorl-internal/diff_calc/list.hpp"

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include "zorl-common/die.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/history_cache.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/state/container_wrapper.hpp"

namespace zorl_internal::diff_calc {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::richtext::fugue_span::RichtextChunk;
using container::richtext::tracker::kUnknownPeer;
using op::SliceRange;
using op::SliceWithId;
using zorl_common::Counter;
using zorl_common::die;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

namespace {

using zorl_common::kUnreachable;

void announce_if_container(const ZorlValue& value, const OnNewContainer& on_new_container) {
  if (const auto* id = value.get_if<zorl_common::ContainerID>()) on_new_container(*id);
}

void announce_slots(const OpLog& oplog, SliceRange slots, const OnNewContainer& on_new_container) {
  for (std::uint32_t k = slots.start; k < slots.end; ++k) {
    // Placeholder ranges (values never stored) hold no container to announce.
    if (auto value = oplog.arena().get_value(k)) announce_if_container(*value, on_new_container);
  }
}

void push_insert(event::ListRawDelta& delta, SliceWithId item) {
  delta.push(event::ListRawDelta::Item::insert(std::move(item)));
}

configure::Configure shallow_root_configure() {
  configure::Configure conf;
  conf.text_style_config = std::make_shared<sync::RwLock<configure::StyleConfigMap>>(
      configure::StyleConfigMap::default_rich_text_config());
  return conf;
}

}  // namespace

ListDiffCalculator::ListDiffCalculator() : tracker_(Tracker::new_with_unknown()) {}

void ListDiffCalculator::start_tracking(const OpLog& /*oplog*/, const VersionVector& start_vv,
                                        DiffCalcMode /*mode*/) {
  rebuild_flag_ = false;
  // The kept tracker serves a start that is neither before its own start nor beyond what it has
  // applied. One started at {A: 5} with ops up to {A: 20} serves {A: 10}; for {A: 3} the ops 3 and
  // 4 are hidden in its unknown base, and for {A: 25} the ops from 20 on were not applied, so a
  // new tracker is started.
  if (start_vv >= start_version_ && tracker_.applied_vv() >= start_vv) {
    tracker_._checkout(start_vv, false);
    return;
  }
  tracker_ = Tracker::new_with_unknown();
  start_version_ = start_vv;
  tracker_._checkout(start_vv, false);
}

void ListDiffCalculator::apply_change(const OpLog& /*oplog*/, const op::RichOp& op,
                                      const VersionVector* vv) {
  // An op's position counts elements as its writer saw them, so the tracker must stand at the op's
  // causal version first. Without `vv` it has to be there already.
  if (vv != nullptr) tracker_._checkout(*vv, false);
  apply_op_to_tracker(tracker_, op);
}

void ListDiffCalculator::apply_op_to_tracker(Tracker& tracker, const op::RichOp& rich) {
  const op::Op op = rich.op();
  const auto* list = std::get_if<InnerListOp>(&op.content.v);
  if (list == nullptr) die(kUnreachable);
  if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
    // `op` is already cut, so its counter is the first one fed, while `lamport()` still belongs to
    // the uncut op: for an op at counter 10 and lamport 40 fed from offset 2, the ID is counter
    // 12, lamport 42.
    const IdFull id{rich.peer(), rich.lamport() + static_cast<Lamport>(rich.start()), op.counter};
    tracker.insert(id, static_cast<std::uint32_t>(insert->pos),
                   RichtextChunk::new_text(insert->slice.start, insert->slice.end));
    return;
  }
  if (const auto* del = std::get_if<InnerListOp::Delete>(&list->v)) {
    const std::int64_t n = del->span.span.signed_len;
    const std::int64_t p = del->span.span.pos;
    // A negative length deletes leftwards from `pos`: with pos 7 and length -3 the elements 5, 6
    // and 7 go, so the leftmost is 7 - 3 + 1 = 5. The tracker gets that position, the length 3 and
    // the direction.
    const std::int64_t leftmost = n > 0 ? p : p + n + 1;
    tracker.delete_range(ID{rich.peer(), op.counter}, del->span.id_start,
                         static_cast<std::uint32_t>(leftmost),
                         static_cast<std::uint32_t>(std::llabs(n)), n < 0);
    return;
  }
  die(kUnreachable);
}

std::pair<event::InternalDiff, DiffCalcMode> ListDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& on_new_container) {
  if (detail::needs_rebuild(ctx, rebuild_flag_)) {
    // The tracker has to hold the ops of both versions to compare them, hence the union.
    const VersionVector vv = detail::union_of(ctx.from_vv, ctx.to_vv);
    if (!detail::history_is_trimmed(oplog) && ctx.from_vv <= ctx.to_vv) {
      // Going forward, elements from before the versions part are on both sides: only the ops
      // after that point shape the diff, so a concurrent import costs the concurrent part, not
      // the history. A tracker started at that point this round already holds them.
      VersionVector base = covering_replay_base(oplog, ctx);
      if (!(base == ctx.start_vv && start_version_ == ctx.start_vv)) {
        tracker_ = build_tracker_from(idx, oplog, base, vv);
        start_version_ = std::move(base);
      }
    } else {
      // Going back, or between concurrent versions, can bring back elements inserted before the
      // two part; a partial tracker would have them only as its unknown base, without op IDs. A
      // full replay gives them their IDs where the history is complete.
      tracker_ = build_full_tracker(idx, oplog, vv);
    }
  }
  const std::vector<TrackerDiffItem> items = tracker_.diff(ctx.from_vv, ctx.to_vv);
  event::ListRawDelta delta;
  push_tracker_diff(idx, oplog, items, on_new_container, delta);
  return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Checkout};
}

Tracker ListDiffCalculator::build_full_tracker(ContainerIdx idx, const OpLog& oplog,
                                               const VersionVector& vv) {
  Tracker tracker = Tracker::new_with_unknown();
  ListRebuildVisitor visitor(tracker);
  replay_container_ops_from_empty(idx, oplog, vv, visitor);
  return tracker;
}

Tracker ListDiffCalculator::build_tracker_from(ContainerIdx idx, const OpLog& oplog,
                                               const VersionVector& base, const VersionVector& vv) {
  Tracker tracker = Tracker::new_with_unknown();
  ListRebuildVisitor visitor(tracker);
  replay_container_ops_from(idx, oplog, base, vv, visitor);
  return tracker;
}

void ListRebuildVisitor::visit(const VersionVector& vv, const op::RichOp& op) {
  tracker_->_checkout(vv, false);
  ListDiffCalculator::apply_op_to_tracker(*tracker_, op);
}

void ListDiffCalculator::push_tracker_diff(ContainerIdx idx, const OpLog& oplog,
                                           const std::vector<TrackerDiffItem>& items,
                                           const OnNewContainer& on_new_container,
                                           event::ListRawDelta& delta) {
  using Item = event::ListRawDelta::Item;
  for (const TrackerDiffItem& item : items) {
    switch (item.kind) {
      case TrackerDiffItem::Kind::Retain:
        if (item.len > 0) delta.push(Item::retain(item.len));
        break;
      case TrackerDiffItem::Kind::Delete:
        if (item.len > 0) delta.push(Item::del(item.len));
        break;
      case TrackerDiffItem::Kind::Insert: {
        const RichtextChunk chunk = item.chunk;
        // A move anchor names no arena slots, so its element is looked up by ID like unknown
        // content, with length 1. The last branch alone can take its values straight from the
        // chunk.
        if (chunk.is_move_anchor()) {
          handle_unknown(idx, item.id.peer, item.id.counter, oplog, 1, on_new_container, delta);
        } else if (chunk.is_unknown()) {
          handle_unknown(idx, item.id.peer, item.id.counter, oplog, chunk.len(), on_new_container,
                         delta);
        } else if (chunk.is_style_anchor()) {
          die(kUnreachable);
        } else {
          const SliceRange slots{chunk.start, chunk.end};
          announce_slots(oplog, slots, on_new_container);
          if (!item.lamport) die("called `Option::unwrap()` on a `None` value");
          push_insert(delta, SliceWithId{slots, std::nullopt,
                                         IdFull{item.id.peer, *item.lamport, item.id.counter}});
        }
        break;
      }
    }
  }
}

// Resolves `len` elements known only by consecutive op IDs from `counter` on. With counter 5,
// length 10 and the peer's untrimmed ops starting at 8, counters 5 .. 8 are read from the shallow
// root state and 8 .. 15 from the change log, in that order, so the delta stays in counter order.
void ListDiffCalculator::handle_unknown(ContainerIdx idx, PeerID peer, Counter counter,
                                        const OpLog& oplog, std::uint32_t len,
                                        const OnNewContainer& on_new_container,
                                        event::ListRawDelta& delta) {
  if (peer == kUnknownPeer) die("assertion failed: content of the unknown base has no op IDs");
  const Counter since = detail::shallow_since_counter(oplog, peer);
  const std::int64_t end = static_cast<std::int64_t>(counter) + len;
  std::int64_t from = counter;

  if (counter < since) {
    const std::int64_t stop = std::min<std::int64_t>(end, since);
    const auto in_range = [&](const IdFull& id) {
      return id.peer == peer && id.counter >= counter && id.counter < stop;
    };
    std::vector<SliceWithId> gathered;
    // Matches are only gathered here, because the history-cache and store locks are held while the
    // state is read; announcing them waits until both are released. An element already gone from
    // that state yields nothing.
    detail::with_shallow_root_state(idx, oplog, [&](const state::State& st) {
      if (const auto* list = st.get_if<state::ListState>()) {
        list->entries().for_each([&](const state::list_state::Elem& elem) {
          if (in_range(elem.id)) gathered.push_back(SliceWithId{elem.v, std::nullopt, elem.id});
        });
        return;
      }
      if (const auto* movable = st.get_if<state::MovableListState>()) {
        const auto& inner = movable->inner();
        inner.list().for_each([&](zorl_common::generic_btree::LeafIndex,
                                  const state::movable_list_state::ListItem& item) {
          // A position no element points to has no value to give, so it is passed over.
          if (!item.pointed_by || !in_range(item.id)) return;
          const auto* element = inner.element(*item.pointed_by);
          if (element == nullptr) die("a movable-list position points at a missing element");
          gathered.push_back(SliceWithId{element->value, *item.pointed_by, item.id});
        });
        return;
      }
      die(kUnreachable);
    });
    // The state gives elements in list order; the delta needs them in ID order, as the span runs.
    std::stable_sort(
        gathered.begin(), gathered.end(),
        [](const SliceWithId& a, const SliceWithId& b) { return a.id.counter < b.id.counter; });
    for (SliceWithId& item : gathered) {
      const auto* value = std::get_if<ZorlValue>(&item.values);
      if (value == nullptr) die(kUnreachable);
      announce_if_container(*value, on_new_container);
      push_insert(delta, std::move(item));
    }
    from = since;
  }

  if (from >= end) return;
  detail::for_each_op_in_span(
      oplog, peer, static_cast<Counter>(from), static_cast<Counter>(end),
      [&](const op::RichOp& rich) {
        const op::Op op = rich.op();
        const auto* list = std::get_if<InnerListOp>(&op.content.v);
        if (list == nullptr) die(kUnreachable);
        const IdFull id{peer, rich.lamport() + static_cast<Lamport>(rich.start()), op.counter};
        if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
          announce_slots(oplog, insert->slice, on_new_container);
          push_insert(delta, SliceWithId{insert->slice, std::nullopt, id});
        } else if (const auto* move = std::get_if<InnerListOp::Move>(&list->v)) {
          // A move op names its element but carries no value, so a default value is pushed with
          // the element's ID. List ops other than inserts and moves add no item.
          push_insert(delta, SliceWithId{ZorlValue(), zorl_common::CompactIdLp(move->elem_id), id});
        }
      });
}

namespace detail {

// The replayed tracker suffices only when the replay began at the source and the target holds all
// of the source. Going from {A: 5} to {A: 8} with the start at {A: 5} needs no rebuild; with the
// start at {A: 2}, or going to {A: 3}, it does.
bool needs_rebuild(const DiffContext& ctx, bool rebuild_flag) {
  return rebuild_flag || !(ctx.start_vv == ctx.from_vv) ||
         !ctx.from_vv.exceeding_spans(ctx.to_vv).empty();
}

VersionVector union_of(const VersionVector& from, const VersionVector& to) {
  VersionVector out = from;
  out.extend_to_include_vv(to);
  return out;
}

bool history_is_trimmed(const OpLog& oplog) { return !oplog.dag().shallow_since_vv().empty(); }

// Counters below the result are trimmed; 0, for a peer with nothing trimmed or a negative entry,
// sends every lookup to the change log.
Counter shallow_since_counter(const OpLog& oplog, PeerID peer) {
  return std::max<Counter>(oplog.dag().shallow_since_vv().get(peer).value_or(0), 0);
}

// Runs `read` with the history-cache and store locks held, so `read` must not take either again.
// It is not called when there is no shallow root or the container is absent from it.
void with_shallow_root_state(ContainerIdx idx, const OpLog& oplog,
                             const std::function<void(const state::State&)>& read) {
  auto cache = oplog.history_cache().lock();
  const auto& store = cache->shallow_root_store();
  if (!store) return;
  auto inner = store->lock();
  auto wrapper = inner->get_mut(idx);
  if (!wrapper) die("called `Result::unwrap()` on an `Err` value");
  if (*wrapper == nullptr) return;
  if (!(*wrapper)->decode_state(idx, shallow_root_configure(), 0)) {
    die("called `Result::unwrap()` on an `Err` value");
  }
  const state::State* st = (*wrapper)->state();
  if (st == nullptr) {
    die("internal error: entered unreachable code: ContainerWrapper state should be decoded");
  }
  read(*st);
}

void for_each_op_in_span(const OpLog& oplog, PeerID peer, Counter from, Counter to,
                         const std::function<void(const op::RichOp&)>& f) {
  const auto changes = oplog.change_store().iter_changes(zorl_common::IdSpan(peer, from, to));
  for (const auto& in_block : changes) {
    const change::Change& c = in_block.change();
    const auto& ops = c.ops;
    // The first op that reaches `from`.
    std::size_t lo = 0;
    std::size_t hi = ops.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (ops[mid].ctr_end() <= from) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (std::size_t i = lo; i < ops.size() && ops[i].counter < to; ++i) {
      const op::Op& op = ops[i];
      // The op is lent uncut with offsets, and its lamport stays that of its first counter. For an
      // op at counter 10 of length 6 and the span 12 .. 14, the offsets are 2 and 4; callers add
      // the offset to the lamport.
      const std::int64_t start = std::max<std::int64_t>(from - op.counter, 0);
      const std::int64_t stop =
          std::min<std::int64_t>(static_cast<std::int64_t>(to) - op.counter, op.atom_len());
      if (start >= stop) continue;
      const Lamport lamport = c.lamport + static_cast<Lamport>(op.counter - c.id.counter);
      f(op::RichOp(op, c.id.peer, lamport, c.timestamp, static_cast<std::uint64_t>(start),
                   static_cast<std::uint64_t>(stop)));
    }
  }
}

}  // namespace detail

}  // namespace zorl_internal::diff_calc
