#pragma once

// Steps the handler kinds' implementation files share: the attached-or-detached split of an
// edit, the errors every kind reports the same way, recording an op, creating a child container,
// and what the two list kinds do alike with their detached elements. Included by the handlers'
// .cpp files only.

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/auto_commit.hpp"
#include "zorl-internal/handler/child_check.hpp"
#include "zorl-internal/handler/copy_depth.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

// Takes the lock of a detached handler's shared state ("mutex" of `SharedDetached`).
template <typename T>
auto lock_detached(const MaybeDetached<T>& inner) {
  return (*inner.detached())->lock();
}

// The error of a `_with_txn` edit through a detached handler; `method` is a literal naming the
// step that needs the attached state.
inline ZorlError misuse_detached(std::string_view method = "inner_state") {
  return ZorlError::MisuseDetachedContainer{method};
}

// `OutOfBound` for `pos` against `len`, its info naming the caller's check.
inline ZorlError out_of_bound(std::size_t pos, std::size_t len,
                              std::source_location location = std::source_location::current()) {
  return ZorlError::OutOfBound{pos, len, position_info(location)};
}

// The end of the `count` elements from `pos`, when it lies within `len`; otherwise
// `OutOfBound` at that end (at the largest value when the sum overflows).
inline std::expected<std::size_t, ZorlError> checked_range_end(
    std::size_t pos, std::size_t count, std::size_t len,
    std::source_location location = std::source_location::current()) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t end = count > kMax - pos ? kMax : pos + count;
  if (end > len) return std::unexpected(out_of_bound(end, len, location));
  return end;
}

// Reads the length of the list kind `list` and checks `pos` (0 to the length) for an insertion.
template <typename List>
std::expected<void, ZorlError> check_insert_pos(
    const List& list, std::size_t pos,
    std::source_location location = std::source_location::current()) {
  auto length = list.len();
  if (!length) return std::unexpected(std::move(length.error()));
  if (pos > *length) return std::unexpected(out_of_bound(pos, *length, location));
  return {};
}

// Reads the length of the list kind `list` and gives the end of the `count` elements from
// `pos`, as `checked_range_end`.
template <typename List>
std::expected<std::size_t, ZorlError> list_range_end(
    const List& list, std::size_t pos, std::size_t count,
    std::source_location location = std::source_location::current()) {
  auto length = list.len();
  if (!length) return std::unexpected(std::move(length.error()));
  return checked_range_end(pos, count, *length, location);
}

// Records one op on the attached container `h` in `txn`.
std::expected<void, ZorlError> apply_op(txn::Transaction& txn, const BasicHandler& h,
                                        op::content::RawOpContent content, txn::EventHint hint);

// The attached handler of `new_id`, a new child container of `kind`, in `doc`.
inline Handler new_child(const DocRef& doc, const ContainerID& new_id, ContainerType kind) {
  if (new_id.container_type() != kind) zorl_common::die("a child is attached as its own kind");
  return Handler::new_attached(new_id, doc);
}

// The step every edit not handed a transaction shares: an attached handler runs `with_txn`
// under the auto-commit edit rule; a detached one runs `on_detached` on its private value under
// its lock.
template <typename T, typename WithTxn, typename OnDetached>
auto edit(const MaybeDetached<T>& inner, WithTxn&& with_txn, OnDetached&& on_detached)
    -> std::invoke_result_t<WithTxn, txn::Transaction&> {
  if (const BasicHandler* a = inner.attached()) {
    return with_auto_commit(*a, std::forward<WithTxn>(with_txn));
  }
  auto guard = lock_detached(inner);
  return std::forward<OnDetached>(on_detached)(guard->value);
}

// `edit` for an insertion of `child`: a detached container first refuses a child that is or
// holds it, before its own lock is taken.
template <typename T, typename WithTxn, typename OnDetached>
std::expected<Handler, ZorlError> edit_inserting(const MaybeDetached<T>& inner,
                                                 const Handler& child, WithTxn&& with_txn,
                                                 OnDetached&& on_detached) {
  if (const SharedDetached<T>* detached = inner.detached()) {
    if (auto ok = ensure_child_not_holding(detached->get(), child); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return edit(inner, std::forward<WithTxn>(with_txn), std::forward<OnDetached>(on_detached));
}

// Creates `child` under `parent` in `txn`: `record(value)` writes the op that holds the child's
// Container value, whose id is that op's, then the child's content is written into it.
template <typename Record>
std::expected<Handler, ZorlError> create_child(txn::Transaction& txn, const BasicHandler& parent,
                                               const Handler& child, Record&& record) {
  const ContainerID child_id = ContainerID::new_normal(txn.next_id(), child.c_type());
  if (auto ok = std::forward<Record>(record)(ZorlValue(child_id)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return child.attach(txn, parent, child_id);
}

// Writes `item` under `key` of the attached `target` in `txn`: a child container through its
// `insert_container_with_txn`, a plain value through its `insert_with_txn`.
template <typename Target, typename Key>
std::expected<void, ZorlError> write_item(txn::Transaction& txn, const Target& target,
                                          const Key& key, const ValueOrHandler& item) {
  if (const Handler* child = item.as_handler()) {
    auto attached = target.insert_container_with_txn(txn, key, *child);
    if (!attached) return std::unexpected(std::move(attached.error()));
    return {};
  }
  return target.insert_with_txn(txn, key, *item.as_value());
}

// A stored element of an attached container as a detached one holds it: a Container value
// becomes the handler of that container in `doc`.
inline ValueOrHandler stored_item(const ZorlValue& value, const DocRef& doc) {
  if (const ContainerID* child = value.get_if<ContainerID>()) {
    return ValueOrHandler(Handler::new_attached(*child, doc));
  }
  return ValueOrHandler(value);
}

// ---- the two list kinds ----

// Records the insertion of one element `value` into the attached list kind `h`, at `op_pos`
// among the op positions and reported at `pos`.
inline std::expected<void, ZorlError> apply_list_insert(txn::Transaction& txn,
                                                        const BasicHandler& h, std::size_t op_pos,
                                                        std::size_t pos, ZorlValue value) {
  op::content::ListOp::Insert insert{
      op::content::RawValues{std::vector<ZorlValue>{std::move(value)}},
      static_cast<std::uint32_t>(op_pos)};
  return apply_op(txn, h, op::content::RawOpContent{op::content::ListOp{std::move(insert)}},
                  txn::EventHint{txn::EventHint::ListInsert{1, pos}});
}

// Inserts `item` at `pos` of detached elements: `OutOfBound` beyond their length, then `ArgErr`
// for a plain value holding a container.
inline std::expected<void, ZorlError> insert_item(
    DetachedList& items, std::size_t pos, ValueOrHandler item,
    std::source_location location = std::source_location::current()) {
  if (pos > items.size()) return std::unexpected(out_of_bound(pos, items.size(), location));
  if (const ZorlValue* value = item.as_value()) {
    if (auto ok = ensure_no_regular_container_value(*value); !ok) return ok;
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
  return {};
}

// `insert_container` of the list kind `list`: attached, through its `insert_container_with_txn`
// under the auto-commit edit rule; detached, the child handler itself is stored at `pos`.
template <typename List>
std::expected<Handler, ZorlError> insert_list_child(
    const List& list, std::size_t pos, const Handler& child,
    std::source_location location = std::source_location::current()) {
  return edit_inserting(
      list.inner(), child,
      [&](txn::Transaction& txn) { return list.insert_container_with_txn(txn, pos, child); },
      [&](DetachedList& items) -> std::expected<Handler, ZorlError> {
        if (auto ok = insert_item(items, pos, ValueOrHandler(child), location); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        return child;
      });
}

// Removes `count` detached elements from `pos`; the range is checked even for a count of 0.
inline std::expected<void, ZorlError> erase_items(
    DetachedList& items, std::size_t pos, std::size_t count,
    std::source_location location = std::source_location::current()) {
  auto end = checked_range_end(pos, count, items.size(), location);
  if (!end) return std::unexpected(std::move(end.error()));
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos),
              items.begin() + static_cast<std::ptrdiff_t>(*end));
  return {};
}

// The shallow value of detached elements (child containers as Container values).
inline ZorlValue items_value(const DetachedList& items) {
  zorl_common::ZorlList out;
  out.reserve(items.size());
  for (const ValueOrHandler& item : items) out.push_back(item.to_value());
  return ZorlValue(std::move(out));
}

// The deep value of detached elements; the first child's error stops it.
inline std::expected<ZorlValue, ZorlError> items_deep_value(const DetachedList& items) {
  zorl_common::ZorlList out;
  out.reserve(items.size());
  for (const ValueOrHandler& item : items) {
    auto value = item.to_deep_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return ZorlValue(std::move(out));
}

// The cursor rule of both list kinds, given the anchor at `pos` and the length: on an empty list
// no anchor, position 0 and Left in place of Middle; at or past the end no anchor and Right.
inline std::optional<cursor::Cursor> list_cursor(const ContainerID& container, std::size_t pos,
                                                 cursor::CursorSide side, std::size_t len,
                                                 std::optional<zorl_common::ID> anchor) {
  if (len == 0) {
    return cursor::Cursor{std::nullopt, container,
                          side == cursor::CursorSide::Middle ? cursor::CursorSide::Left : side, 0};
  }
  if (pos >= len) return cursor::Cursor{std::nullopt, container, cursor::CursorSide::Right, len};
  if (!anchor) return std::nullopt;
  return cursor::Cursor{anchor, container, side, pos};
}

// The attach of a list kind (`Target`, of container type `kind`): creates the list `new_id`
// holding `inner`'s elements in order, child containers attached (or, from an attached list,
// copied) in turn. A detached list records the handler it became once every element is written.
template <typename Target>
std::expected<Handler, ZorlError> attach_list(const MaybeDetached<DetachedList>& inner,
                                              ContainerType kind, txn::Transaction& txn,
                                              const BasicHandler& parent,
                                              const ContainerID& new_id) {
  if (const BasicHandler* self = inner.attached()) {
    const CopyDepthGuard depth;
    if (CopyDepthGuard::too_deep()) return std::unexpected(copy_too_deep());
    Handler created = new_child(self->doc, new_id, kind);
    const Target& target = *created.template get_if<Target>();
    auto value = basic_get_value(*self);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* items = value->template get_if<zorl_common::ZorlListValue>();
    if (items == nullptr) zorl_common::die("an attached list's value is a list");
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto ok = write_item(txn, target, i, stored_item(items->get()[i], self->doc));
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
    return created;
  }
  auto guard = lock_detached(inner);
  Handler created = new_child(parent.doc, new_id, kind);
  const Target& target = *created.template get_if<Target>();
  for (std::size_t i = 0; i < guard->value.size(); ++i) {
    if (auto ok = write_item(txn, target, i, guard->value[i]); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  guard->attached = *created.attached();
  return created;
}

}  // namespace zorl_internal::handler
