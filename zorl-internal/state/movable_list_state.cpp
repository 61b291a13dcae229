/*
 * Applies local ops and diffs to a movable list, where items hold places and elements hold values
 * and point at the item they occupy. Op indexes count every item, while visible indexes, used in
 * events, count only items that an element occupies. A diff is applied in three phases: drain
 * deleted items, insert new unoccupied ones, then let elements take their values and places. Each
 * visible change is composed onto one running event at the moment the state changes, so the two
 * must advance together. Snapshot coding and the item and element bookkeeping are delegated to the
 * inner state and its helpers.
 */
#include "zorl-internal/state/movable_list_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-delta/array_vec.hpp"
#include "zorl-delta/delta_rope_builder.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/list_walk.hpp"
#include "zorl-internal/state/movable_list_state/snapshot.hpp"

namespace zorl_internal::state::movable_list_state {
namespace {

using zorl_common::kUnreachable;

using inner::IndexKind;
using inner::kNoneIdLp;
using inner::PositionChange;
using zorl_common::CompactIdLp;
using zorl_common::IdFull;
using zorl_common::IdLp;
using EventValue = zorl_delta::ArrayVec<handler::ValueOrHandler, 8>;
using Builder = zorl_delta::DeltaRopeBuilder<EventValue, event::ListDeltaMeta>;

const ContainerID* container_of(const ZorlValue& value) { return value.get_if<ContainerID>(); }

// Where a position change shows in visible indexes, both taken after the change.
struct EventPos {
  std::optional<std::size_t> insert_pos;
  std::optional<std::size_t> delete_pos;
  bool took_empty_slot = false;
};

// Both indexes are read from the state after the move, then adjusted so that the caller can
// compose the insert first and the delete second.
EventPos convert_update_to_event_pos(const inner::InnerState& state, const PositionChange& c) {
  EventPos out;
  out.took_empty_slot = c.took_empty_slot;
  const auto visible = [&](inner::LeafIndex leaf) {
    return state.get_index_of(leaf, IndexKind::Visible);
  };
  if (c.took_empty_slot) {
    if (!c.new_leaf) zorl_common::die("movable list: an empty slot was taken without a leaf");
    const std::size_t n = visible(*c.new_leaf);
    if (!c.old_leaf) {
      out.insert_pos = n;
      return out;
    }
    const std::size_t o = visible(*c.old_leaf);
    // The insert is composed before the delete, while the element still counts at its old
    // place; moving right therefore lands one further.
    out.insert_pos = n > o ? n + 1 : n;
    out.delete_pos = o;
    return out;
  }
  // No slot was taken, so the element can only disappear from its old place. If it had none,
  // nothing visible changed and both positions stay empty.
  if (c.old_leaf) out.delete_pos = visible(*c.old_leaf);
  return out;
}

// Small step deltas composed onto the running event.
class EventBuilder {
 public:
  // As with the other steps here, `retain` counts in the list as the event so far leaves it, not
  // in the list before the diff. Calls made out of order would hit the wrong places.
  void retain_delete(std::size_t retain, std::size_t del) {
    if (del == 0) return;
    Builder b;
    b.retain(retain, {});
    b.del(del);
    compose(b);
  }
  void retain_insert(std::size_t retain, handler::ValueOrHandler value, bool from_move) {
    Builder b;
    b.retain(retain, {});
    b.insert(EventValue{std::move(value)}, event::ListDeltaMeta{from_move});
    compose(b);
  }
  void retain_replace(std::size_t retain, handler::ValueOrHandler value) {
    Builder b;
    b.retain(retain, {});
    b.del(1);
    b.insert(EventValue{std::move(value)}, event::ListDeltaMeta{false});
    compose(b);
  }
  event::ListDiff take() { return std::move(event_); }

 private:
  void compose(Builder& b) { event_.compose(b.build()); }
  event::ListDiff event_;
};

}  // namespace

std::expected<ApplyLocalOpReturn, ZorlError> MovableListState::apply_local_op(const op::RawOp& raw,
                                                                              const op::Op&) {
  const auto* list_op = std::get_if<op::content::ListOp>(&raw.content.v);
  if (list_op == nullptr) zorl_common::die(kUnreachable);
  const zorl_common::PeerID peer = raw.id.peer;
  const zorl_common::Counter counter = raw.id.counter;
  const zorl_common::Lamport lamport = raw.lamport;
  using Inner = container::list::list_op::InnerListOp;
  ApplyLocalOpReturn result;

  if (const auto* insert = std::get_if<op::content::ListOp::Insert>(&list_op->v)) {
    const auto* values = std::get_if<op::content::RawValues>(&insert->slice);
    if (values == nullptr) zorl_common::die(kUnreachable);
    const auto items = values->values();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Every inserted item gets a lamport of its own, counted up from the op's. The sum is taken
      // in 64 bits so that it cannot wrap, and the greatest 32-bit value itself is refused as
      // well.
      const std::uint64_t elem_lamport = std::uint64_t{lamport} + i;
      if (elem_lamport >= std::numeric_limits<zorl_common::Lamport>::max()) {
        zorl_common::die("movable list: element id lamport out of range");
      }
      const IdFull id{peer, static_cast<zorl_common::Lamport>(elem_lamport),
                      counter + static_cast<zorl_common::Counter>(i)};
      const CompactIdLp elem(id.idlp());
      // The item goes in first, so that update_pos finds it when it points the new element at it.
      // The element's id, value stamp and position are all the item's own lamport and peer.
      inner_.insert_list_item(insert->pos + i, id);
      inner_.update_value(elem, items[i], id.idlp());
      inner_.update_pos(elem, id.idlp(), false);
    }
    return result;
  }

  if (const auto* del = std::get_if<Inner::Delete>(&list_op->v)) {
    const std::int64_t pos = del->span.span.pos;
    const std::int64_t n = del->span.span.signed_len;
    // A negative length deletes backwards and includes `pos`: position 5 with length -3 covers 3
    // to 5, so start is 3 and end is 6. A positive length covers `pos` up to, but not including,
    // `pos + n`.
    const std::int64_t start = n > 0 ? pos : pos + n + 1;
    const std::int64_t end = n > 0 ? pos + n : pos + 1;
    if (n == 0) return result;
    // Handlers never send such a delete; going on would report success having deleted nothing.
    if (start < 0) {
      zorl_common::die(fmt::format(
          "movable list: a delete of {} at op index {} reaches before the start of the list", n,
          pos));
    }
    for (const ListItem& item :
         inner_.drain_by_query(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) {
      inner_.forget_item(item.id.idlp());
      // An item no element points at, such as one whose element has moved elsewhere, has no value
      // to report or remove.
      if (!item.pointed_by) continue;
      const inner::Element* elem = inner_.element(*item.pointed_by);
      if (elem == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
      // The child is read before remove_element, since `elem` points at the entry about to go.
      if (const ContainerID* child = container_of(elem->value)) {
        result.deleted_containers.push_back(*child);
      }
      inner_.remove_element(*item.pointed_by);
    }
    return result;
  }

  if (const auto* move = std::get_if<Inner::Move>(&list_op->v)) {
    const CompactIdLp elem(move->elem_id);
    const IdFull id{peer, lamport, counter};
    // The element's old item is still in the list when the new one is inserted, so a target to its
    // right lies one further. Moving from 1 to 3 inserts at 4; moving from 3 to 1 inserts at 1.
    inner_.insert_list_item(move->to > move->from ? std::size_t{move->to} + 1 : move->to, id);
    inner_.update_pos(elem, id.idlp(), true);
    return result;
  }

  if (const auto* set = std::get_if<Inner::Set>(&list_op->v)) {
    const CompactIdLp elem(set->elem_id);
    // Only the value and its stamp change; the element keeps its place. IdLp takes the lamport
    // first, whereas IdFull above takes the peer first.
    auto previous = inner_.update_value(elem, set->value, IdLp{lamport, peer});
    if (previous) {
      if (const ContainerID* child = container_of(*previous)) {
        result.deleted_containers.push_back(*child);
      }
    }
    return result;
  }

  zorl_common::die(kUnreachable);
}

// Checks the list part alone, against the current op length, counting an insert as its number of
// ids. It changes nothing and does not look at the element updates.
std::expected<void, ZorlError> MovableListState::validate_diff(
    const event::InternalDiff& diff) const {
  const auto* delta = std::get_if<event::MovableListInnerDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(kUnreachable);
  return list_walk::check_walk(delta->list.vec, inner_.op_len(),
                               [](const auto& insert) { return insert.ids.size(); });
}

// The order of the phases matters: elements can only take items that exist, and a value lost with
// a deleted item must be remembered before its element may be inserted again.
event::Diff MovableListState::apply_diff_and_convert(event::InternalDiff diff,
                                                     const ApplyContext& ctx) {
  auto* delta = std::get_if<event::MovableListInnerDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(kUnreachable);
  EventBuilder event;
  // Elements phase 1 took out, with the value each had.
  zorl_common::FxHashMap<CompactIdLp, ZorlValue> removed;

  // Phase 1: deletions. The cursor does not move over a delete: its items are gone.
  std::size_t cursor = 0;
  for (const auto& item : delta->list.vec) {
    if (item.is_retain()) {
      cursor += item.as_retain().retain;
      continue;
    }
    // Inserts are not in the list yet, so they do not move the cursor either. Retain 2, insert 3,
    // delete 1 deletes at op index 2 here, and phase 2 then inserts at 2.
    if (item.is_insert()) continue;
    const std::size_t n = item.as_delete().delete_len;
    // Measured before the drain, while the items are still counted. If three items are drained and
    // the middle one is unoccupied, the visible range is two long and the event deletes two.
    const std::size_t u0 = inner_.visible_index_of_op(cursor);
    const std::size_t u1 = inner_.visible_index_of_op(cursor + n);
    event.retain_delete(u0, u1 - u0);
    std::size_t alive = 0;
    for (const ListItem& drained : inner_.drain_by_query(cursor, cursor + n)) {
      inner_.forget_item(drained.id.idlp());
      if (!drained.pointed_by) continue;
      ++alive;
      const CompactIdLp elem_id = *drained.pointed_by;
      const inner::Element* elem = inner_.element(elem_id);
      if (elem == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
      removed.insert_or_assign(elem_id, elem->value);
      // Outside Checkout the diff may bring only a new value or only a new position for an element
      // whose item is drained here. Removing the element would lose the other half, so it is
      // copied into the diff first; phase 3 stops the program if a new element lacks either.
      if (ctx.mode != DiffApplyMode::Checkout) {
        if (auto it = delta->elements.find(elem_id); it != delta->elements.end()) {
          auto& d = it->second;
          if (!d.value_id) {
            d.value_id = elem->value_id;
            d.value = elem->value;
            // The value was only carried over, which lets phase 3 count a reinsertion as a move.
            d.value_updated = false;
          }
          if (!d.pos) d.pos = elem->pos;
        }
      }
      inner_.remove_element(elem_id);
    }
    // Cross-checks the visible indexes against the pointers in the drained items; a mismatch means
    // the event just composed would be wrong.
    if (alive != u1 - u0) zorl_common::die("movable list: drained alive items differ in number");
  }

  // Phase 2: insertions, as dead items until an element takes them.
  cursor = 0;
  for (const auto& item : delta->list.vec) {
    if (item.is_retain()) {
      cursor += item.as_retain().retain;
    } else if (item.is_insert()) {
      const auto& ids = item.as_insert().insert.ids;
      for (std::size_t j = 0; j < ids.size(); ++j) inner_.insert_list_item(cursor + j, ids[j]);
      cursor += ids.size();
    }
  }

  // Phase 3: elements, in ascending element id so that events come out the same every time.
  std::vector<CompactIdLp> order;
  order.reserve(delta->elements.size());
  for (const auto& entry : delta->elements) order.push_back(entry.first);
  std::sort(order.begin(), order.end());

  for (const CompactIdLp elem_id : order) {
    const auto& d = delta->elements.at(elem_id);
    const inner::Element* held = inner_.element(elem_id);

    if (held == nullptr) {
      if (!d.pos || !d.value_id) zorl_common::die("movable list: a new element lacks its state");
      // The value is stored before the position, so the element is complete when it becomes
      // visible.
      inner_.update_value(elem_id, d.value, *d.value_id);
      const EventPos ev =
          convert_update_to_event_pos(inner_, inner_.update_pos(elem_id, *d.pos, false));
      if (ev.insert_pos) {
        bool from_move = false;
        if (auto it = removed.find(elem_id); it != removed.end()) {
          // Deleted in phase 1 and back with an equal value, the element has merely moved. With a
          // different value it counts as a new insert, unless the test below finds an old place
          // and an unchanged value.
          from_move = it->second == d.value;
          removed.erase(it);
        }
        from_move = from_move || (ev.delete_pos && !d.value_updated);
        event.retain_insert(*ev.insert_pos, to_event_value(d.value, ctx), from_move);
      }
      // Composed after the insert, because `insert_pos` was worked out with the old place still
      // counted.
      if (ev.delete_pos) event.retain_delete(*ev.delete_pos, 1);
      // Without a slot the element has no place in the list, so it is not kept.
      if (!ev.took_empty_slot) inner_.remove_element(elem_id);
      continue;
    }

    // Copied out because the updates below change the element. Both later tests must compare with
    // the stamps it had before this diff.
    const IdLp value_id = held->value_id;
    const IdLp pos = held->pos;
    const bool value_differs = !(held->value == d.value);
    bool value_event = false;
    // In Import mode an incoming value must have the strictly greater stamp: one at lamport 4 does
    // not replace one at lamport 5. The other modes write regardless, as a checkout may go back to
    // an older value.
    if (d.value_id && value_differs &&
        (ctx.mode != DiffApplyMode::Import || value_id < *d.value_id)) {
      inner_.update_value(elem_id, d.value, *d.value_id);
      // The value is stored either way, but it shows in the event only if the element's item is in
      // the list.
      if (auto leaf = inner_.leaf_of(pos)) {
        event.retain_replace(inner_.get_index_of(*leaf, IndexKind::Visible),
                             to_event_value(d.value, ctx));
        value_event = true;
      }
    }
    if (d.pos && *d.pos != pos && (ctx.mode != DiffApplyMode::Import || pos < *d.pos)) {
      const EventPos ev =
          convert_update_to_event_pos(inner_, inner_.update_pos(elem_id, *d.pos, false));
      if (ev.insert_pos) {
        // Looked up again so that the insert carries the value as it is now, including one written
        // just above.
        const inner::Element* now = inner_.element(elem_id);
        if (now == nullptr) zorl_common::die("no entry found for key");
        // With no value event the change is purely a move. After one, it is marked as a move only
        // if an old place is deleted and the diff does not flag the value as updated.
        const bool from_move = !value_event || (ev.delete_pos && !d.value_updated);
        event.retain_insert(*ev.insert_pos, to_event_value(now->value, ctx), from_move);
      }
      if (ev.delete_pos) event.retain_delete(*ev.delete_pos, 1);
      if (!ev.took_empty_slot) inner_.remove_element(elem_id);
    }
  }
  return event::Diff{event.take()};
}

event::Diff MovableListState::to_diff(const ApplyContext& ctx) const {
  std::vector<handler::ValueOrHandler> values;
  values.reserve(len());
  for (const ZorlValue& value : inner_.get_value_inner()) {
    values.push_back(to_event_value(value, ctx));
  }
  Builder b;
  // One EventValue holds at most 8 values, so a longer list goes into the diff as several
  // consecutive inserts.
  for (EventValue& chunk : EventValue::from_many(std::move(values))) b.insert(std::move(chunk), {});
  return event::Diff{b.build()};
}

ZorlValue MovableListState::get_value() const {
  return ZorlValue(zorl_common::ZorlList(inner_.get_value_inner()));
}

std::optional<event::Index> MovableListState::get_child_index(const ContainerID& child) const {
  auto index = inner_.get_child_index(child);
  if (!index) return std::nullopt;
  return event::Index{*index};
}

void MovableListState::encode_snapshot_fast(zorl_common::compact::Buffer& out) const {
  snapshot::encode_snapshot_fast(inner_, out);
}

std::expected<std::pair<ZorlValue, ByteView>, ZorlError> MovableListState::decode_value(
    ByteView bytes) {
  return decode_list_value(bytes);
}

std::expected<MovableListState, ZorlError> MovableListState::decode_snapshot_fast(
    ContainerIdx idx, ZorlValue value, ByteView state_part) {
  // A decoding error is passed on unchanged, and the state is constructed only from a fully
  // decoded inner state.
  auto inner = snapshot::decode_snapshot_fast(std::move(value), state_part);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return MovableListState(idx, std::move(*inner));
}

}  // namespace zorl_internal::state::movable_list_state
