#include "zorl-internal/handler/movable_list.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/follow_remap.hpp"
#include "zorl-internal/handler/kind_support.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/state/movable_list_state.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {

using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using state::movable_list_state::MovableListState;
using state::movable_list_state::inner::IndexKind;
using state::movable_list_state::inner::InnerState;
using zorl_common::CompactIdLp;

// The method the `_with_txn` forms name when they refuse a detached handler.
constexpr std::string_view kStateMethod = "with_state";

// The movable-list state of `h`, loaded or created whole. The caller holds the state lock.
std::expected<MovableListState*, ZorlError> list_state(state::DocState& state,
                                                       const BasicHandler& h) {
  auto found = state.store.get_or_create_mut(h.idx);
  if (!found) return std::unexpected(std::move(found.error()));
  auto* list = (*found)->get_if<MovableListState>();
  if (list == nullptr) zorl_common::die("a movable list handler's state is a movable list state");
  return list;
}

// The slot showing the element visible at `pos` (below the visible length).
state::movable_list_state::inner::LeafIndex visible_leaf(const InnerState& inner, std::size_t pos) {
  auto leaf = inner.leaf_at(pos, IndexKind::Visible);
  if (!leaf) zorl_common::die("a movable list shows an element at every visible position");
  return *leaf;
}

// The op position of user position `pos` (0 to the visible length).
std::size_t op_pos_of(const InnerState& inner, std::size_t pos) {
  if (pos >= inner.visible_len()) return inner.op_len();
  return inner.get_index_of(visible_leaf(inner, pos), IndexKind::Op);
}

// The element shown at visible position `pos`.
CompactIdLp element_at(const InnerState& inner, std::size_t pos) {
  const auto& item = inner.list().elem(visible_leaf(inner, pos));
  if (!item.pointed_by) zorl_common::die("a visible slot holds an element");
  return *item.pointed_by;
}

// The visible position of element `elem`, when the list shows it.
std::optional<std::size_t> position_of(const InnerState& inner, CompactIdLp elem) {
  const auto* element = inner.element(elem);
  if (element == nullptr) return std::nullopt;
  auto leaf = inner.leaf_of(element->pos);
  if (!leaf || inner.list().elem(*leaf).pointed_by != elem) return std::nullopt;
  return inner.get_index_of(*leaf, IndexKind::Visible);
}

}  // namespace

MovableListHandler MovableListHandler::new_detached() {
  return MovableListHandler(MaybeDetached<DetachedList>::new_detached({}));
}

ContainerID MovableListHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::MovableList);
}

// ---- edits ----

std::expected<void, ZorlError> MovableListHandler::insert(std::size_t pos,
                                                          const ZorlValue& value) const {
  return edit(
      inner_, [&](txn::Transaction& txn) { return insert_with_txn(txn, pos, value); },
      [&](DetachedList& items) { return insert_item(items, pos, ValueOrHandler(value)); });
}

namespace {

// The op position of user position `pos` (0 to the visible length) in the attached list `a`.
std::expected<std::size_t, ZorlError> insertion_op_pos(const BasicHandler& a, std::size_t pos) {
  auto state = a.doc->state().lock();
  auto list = list_state(*state, a);
  if (!list) return std::unexpected(std::move(list.error()));
  return op_pos_of((*list)->inner(), pos);
}

}  // namespace

std::expected<void, ZorlError> MovableListHandler::insert_with_txn(txn::Transaction& txn,
                                                                   std::size_t pos,
                                                                   const ZorlValue& value) const {
  if (auto ok = check_insert_pos(*this, pos); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = ensure_no_regular_container_value(value); !ok) return ok;
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached(kStateMethod));
  auto op_pos = insertion_op_pos(*a, pos);
  if (!op_pos) return std::unexpected(std::move(op_pos.error()));
  return apply_list_insert(txn, *a, *op_pos, pos, value);
}

std::expected<Handler, ZorlError> MovableListHandler::insert_container(std::size_t pos,
                                                                       const Handler& child) const {
  return insert_list_child(*this, pos, child);
}

std::expected<Handler, ZorlError> MovableListHandler::insert_container_with_txn(
    txn::Transaction& txn, std::size_t pos, const Handler& child) const {
  if (auto ok = check_insert_pos(*this, pos); !ok) return std::unexpected(std::move(ok.error()));
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached(kStateMethod));
  auto op_pos = insertion_op_pos(*a, pos);
  if (!op_pos) return std::unexpected(std::move(op_pos.error()));
  return create_child(txn, *a, child, [&](ZorlValue id) {
    return apply_list_insert(txn, *a, *op_pos, pos, std::move(id));
  });
}

std::expected<void, ZorlError> MovableListHandler::mov(std::size_t from, std::size_t to) const {
  return edit(
      inner_, [&](txn::Transaction& txn) { return move_with_txn(txn, from, to); },
      [&](DetachedList& items) -> std::expected<void, ZorlError> {
        if (from >= items.size()) return std::unexpected(out_of_bound(from, items.size()));
        if (to >= items.size()) return std::unexpected(out_of_bound(to, items.size()));
        ValueOrHandler moved = std::move(items[from]);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        return {};
      });
}

std::expected<void, ZorlError> MovableListHandler::move_with_txn(txn::Transaction& txn,
                                                                 std::size_t from,
                                                                 std::size_t to) const {
  if (from == to) return {};
  auto length = len();
  if (!length) return std::unexpected(std::move(length.error()));
  if (from >= *length) return std::unexpected(out_of_bound(from, *length));
  if (to >= *length) return std::unexpected(out_of_bound(to, *length));
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached(kStateMethod));
  InnerListOp::Move move;
  ZorlValue value;
  {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    const InnerState& inner = (*list)->inner();
    const CompactIdLp elem = element_at(inner, from);
    const auto* element = inner.element(elem);
    if (element == nullptr) zorl_common::die("a visible slot's element is in the element table");
    value = element->value;
    move = InnerListOp::Move{static_cast<std::uint32_t>(op_pos_of(inner, from)), elem.to_id_lp(),
                             static_cast<std::uint32_t>(op_pos_of(inner, to))};
  }
  return apply_op(
      txn, *a, op::content::RawOpContent{op::content::ListOp{move}},
      txn::EventHint{txn::EventHint::ListMove{static_cast<std::uint32_t>(from),
                                              static_cast<std::uint32_t>(to), std::move(value)}});
}

std::expected<void, ZorlError> MovableListHandler::delete_(std::size_t pos,
                                                           std::size_t count) const {
  return edit(
      inner_, [&](txn::Transaction& txn) { return delete_with_txn(txn, pos, count); },
      [&](DetachedList& items) { return erase_items(items, pos, count); });
}

std::expected<void, ZorlError> MovableListHandler::delete_with_txn(txn::Transaction& txn,
                                                                   std::size_t pos,
                                                                   std::size_t count) const {
  if (count == 0) return {};
  if (auto end = list_range_end(*this, pos, count); !end) {
    return std::unexpected(std::move(end.error()));
  }
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::unexpected(misuse_detached(kStateMethod));

  // The slots are gathered under the state lock, which each op below takes again itself.
  struct Doomed {
    zorl_common::ID slot;
    std::size_t op_pos;
  };
  std::vector<Doomed> doomed;
  doomed.reserve(count);
  {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    const InnerState& inner = (*list)->inner();
    for (std::size_t k = 0; k < count; ++k) {
      const auto leaf = visible_leaf(inner, pos + k);
      const std::size_t op_pos = inner.get_index_of(leaf, IndexKind::Op);
      if (op_pos < pos + k) zorl_common::die("an op position is never below its user position");
      // The k slots deleted before this one all stand in front of it.
      doomed.push_back({inner.list().elem(leaf).id.id(), op_pos - k});
    }
  }
  for (const Doomed& d : doomed) {
    const DeleteSpan op_span{static_cast<std::int64_t>(d.op_pos), 1};
    op::content::ListOp del{InnerListOp::Delete{DeleteSpanWithId{d.slot, op_span}}};
    const DeleteSpan user_span{static_cast<std::int64_t>(pos), 1};
    auto ok = apply_op(txn, *a, op::content::RawOpContent{std::move(del)},
                       txn::EventHint{txn::EventHint::ListDelete{user_span}});
    if (!ok) return ok;
  }
  return {};
}

// ---- reads ----

std::expected<std::optional<ZorlValue>, ZorlError> MovableListHandler::get(
    std::size_t index) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) {
    auto guard = lock_detached(inner_);
    if (index >= guard->value.size()) return std::nullopt;
    return guard->value[index].to_value();
  }
  auto state = a->doc->state().lock();
  auto& store = state->store.inner();
  const zorl_common::PeerID peer = state->store.peer();
  if (auto* wrapper = store.get_loaded(a->idx)) {
    auto value = wrapper->list_get(a->idx, peer, index);
    if (value) store.track_value_cache(a->idx);
    return value;
  }
  auto loaded = store.load_from_blob(a->idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::nullopt;
  auto value = (*loaded)->list_get(a->idx, peer, index);
  if (!value) return value;
  // Kept only when the read decoded something, so the value cache bounds what stays loaded.
  if (!(*loaded)->is_lazy() || (*loaded)->is_value_decoded()) {
    store.insert_entry(a->idx, std::move(**loaded));
    store.track_value_cache(a->idx);
  }
  return value;
}

std::expected<std::size_t, ZorlError> MovableListHandler::len() const {
  if (const BasicHandler* a = inner_.attached()) {
    return a->doc->state().lock()->get_list_len(a->idx);
  }
  return lock_detached(inner_)->value.size();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> MovableListHandler::get_cursor(
    std::size_t pos, cursor::CursorSide side) const {
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) return std::nullopt;
  std::size_t length = 0;
  std::optional<zorl_common::ID> anchor;
  {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    const InnerState& inner = (*list)->inner();
    length = inner.visible_len();
    if (pos < length) anchor = inner.list().elem(visible_leaf(inner, pos)).id.id();
  }
  return list_cursor(a->id, pos, side, length, anchor);
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  return items_value(lock_detached(inner_)->value);
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_deep_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_deep_value(*a);
  return items_deep_value(lock_detached(inner_)->value);
}

std::expected<Handler, ZorlError> MovableListHandler::attach(txn::Transaction& txn,
                                                             const BasicHandler& parent,
                                                             const ContainerID& new_id) const {
  return attach_list<MovableListHandler>(inner_, ContainerType::MovableList, txn, parent, new_id);
}

Handler MovableListHandler::to_handler() const { return *this; }

// ---- diff application ----
//
// The delta is read against the list as it stood (the *old list*, length N). Its deletions
// are put off to the end so that a container the delta deletes in one place and inserts in
// another can be moved instead; until then every element of the old list is still shown. The
// walk's point is an old-list position k: values inserted there go in front of the first
// old element at or after k that has not been moved away ("taken"). Every value placed so far
// stands in front of that element, every taken element left from in front of it or from
// later, so its position now is k' + placed - (taken positions below k'). Deleted elements
// are remembered by element id, and their positions are looked up when they are moved or
// deleted.

struct MovableListHandler::DeltaWalk {
  // The walk's point, an old-list position.
  std::size_t point = 0;
  // Values inserted or moved in so far.
  std::size_t placed = 0;
  // Old positions of the deleted elements that were moved instead, sorted.
  std::vector<std::size_t> taken{};
  // Child containers in deleted ranges, by id: their old position and their element.
  zorl_common::FxHashMap<ContainerID, std::pair<std::size_t, CompactIdLp>> pending{};
  ContainerRemap& remap;

  bool is_taken(std::size_t old_pos) const {
    return std::binary_search(taken.begin(), taken.end(), old_pos);
  }
  void take(std::size_t old_pos) {
    taken.insert(std::upper_bound(taken.begin(), taken.end(), old_pos), old_pos);
  }
  // Where a value inserted at the point goes now.
  std::size_t insertion_index() const {
    std::size_t anchor = point;
    while (is_taken(anchor)) ++anchor;
    const auto below = static_cast<std::size_t>(
        std::lower_bound(taken.begin(), taken.end(), anchor) - taken.begin());
    return anchor + placed - below;
  }
};

std::expected<void, ZorlError> MovableListHandler::apply_insertion(
    bool from_move, DeltaWalk& walk, const ContainerID& container) const {
  // A container re-created earlier in this application answers to its replacement's id.
  const ContainerID id = follow_remap(walk.remap, container, [&](const ContainerID& candidate) {
    return walk.pending.contains(candidate);
  });
  auto found = walk.pending.find(id);

  const std::size_t target = walk.insertion_index();
  if (found != walk.pending.end()) {
    const auto [old_pos, elem] = found->second;
    walk.pending.erase(found);
    std::optional<std::size_t> current;
    {
      auto state = inner_.attached()->doc->state().lock();
      auto list = list_state(*state, *inner_.attached());
      if (!list) return std::unexpected(std::move(list.error()));
      current = position_of((*list)->inner(), elem);
    }
    if (!current) zorl_common::die("a deleted range's element stays until the deletions");
    // Taken out from in front of the target, it ends one place lower.
    if (*current != target) {
      auto moved = mov(*current, *current < target ? target - 1 : target);
      if (!moved) return moved;
    }
    walk.take(old_pos);
    ++walk.placed;
    return {};
  }

  const BasicHandler* a = inner_.attached();
  if (from_move) {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    if ((*list)->get_child_index(id)) return {};
  }
  // A container of a kind this engine does not know cannot be made again.
  if (id.container_type().is_unknown()) {
    return std::unexpected(
        ZorlError::ArgErr{"Cannot re-create a container of an unknown kind in a movable list"});
  }
  auto created = insert_container(target, Handler::new_unattached(id.container_type()));
  if (!created) return std::unexpected(std::move(created.error()));
  record_remap(walk.remap, id, created->id());
  ++walk.placed;
  return {};
}

template <typename Delta>
std::expected<void, ZorlError> MovableListHandler::apply_delta(const Delta& delta,
                                                               ContainerRemap& remap) const {
  const auto items = delta.items();
  auto length = len();
  if (!length) return std::unexpected(std::move(length.error()));
  std::size_t reach = 0;
  for (const auto& item : items) {
    reach += item.is_retain() ? item.as_retain().len : item.as_replace().delete_len;
    if (reach > *length)
      return std::unexpected(ZorlError::OutOfBound{reach, *length, "apply_delta"});
  }
  const BasicHandler* a = inner_.attached();
  if (a == nullptr) zorl_common::die("a list delta is applied to an attached movable list");

  DeltaWalk walk{.remap = remap};
  // The elements of the deleted ranges, by element id, with their old positions.
  std::vector<std::pair<CompactIdLp, std::size_t>> deleted;
  {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    const InnerState& inner = (*list)->inner();
    std::size_t p = 0;
    for (const auto& item : items) {
      if (item.is_retain()) {
        p += item.as_retain().len;
        continue;
      }
      for (std::size_t end = p + item.as_replace().delete_len; p < end; ++p) {
        const CompactIdLp elem = element_at(inner, p);
        deleted.emplace_back(elem, p);
        const auto* element = inner.element(elem);
        if (element == nullptr)
          zorl_common::die("a visible slot's element is in the element table");
        if (const ContainerID* child = element->value.template get_if<ContainerID>()) {
          walk.pending.insert_or_assign(*child, std::pair{p, elem});
        }
      }
    }
  }

  for (const auto& item : items) {
    if (item.is_retain()) {
      walk.point += item.as_retain().len;
      continue;
    }
    const auto& replace = item.as_replace();
    walk.point += replace.delete_len;
    for (const ValueOrHandler& value : replace.value) {
      std::optional<ContainerID> child;
      if (const Handler* h = value.as_handler()) {
        child = h->id();
      } else if (const ContainerID* id = value.as_value()->template get_if<ContainerID>()) {
        child = *id;
      }
      if (child) {
        auto placed = apply_insertion(replace.attr.from_move, walk, *child);
        if (!placed) return placed;
        continue;
      }
      auto inserted = insert(walk.insertion_index(), *value.as_value());
      if (!inserted) return inserted;
      ++walk.placed;
    }
  }

  // What is left of the deleted ranges goes, in runs of neighbours, from the front.
  std::vector<std::size_t> doomed;
  {
    auto state = a->doc->state().lock();
    auto list = list_state(*state, *a);
    if (!list) return std::unexpected(std::move(list.error()));
    for (const auto& [elem, old_pos] : deleted) {
      if (walk.is_taken(old_pos)) continue;
      if (auto at = position_of((*list)->inner(), elem)) doomed.push_back(*at);
    }
  }
  std::sort(doomed.begin(), doomed.end());
  std::size_t gone = 0;
  for (std::size_t i = 0; i < doomed.size();) {
    std::size_t run = 1;
    while (i + run < doomed.size() && doomed[i + run] == doomed[i] + run) ++run;
    auto removed = delete_(doomed[i] - gone, run);
    if (!removed) return removed;
    gone += run;
    i += run;
  }
  return {};
}

template std::expected<void, ZorlError> MovableListHandler::apply_delta<event::ListDiff>(
    const event::ListDiff& delta, ContainerRemap& remap) const;

}  // namespace zorl_internal::handler
