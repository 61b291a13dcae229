#include "zorl-internal/handler/movable_list.hpp"

#include "zorl-internal/handler.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

namespace {

auto lock_detached(const MaybeDetached<DetachedList>& inner) { return (*inner.detached())->lock(); }

// Attached edits come with the movable list's editing.
ZorlError attached_unavailable() {
  return ZorlError::NotImplemented{"attached handlers need the document"};
}

}  // namespace

MovableListHandler MovableListHandler::new_detached() {
  return MovableListHandler(MaybeDetached<DetachedList>::new_detached({}));
}

ContainerID MovableListHandler::id() const {
  if (const BasicHandler* a = inner_.attached()) return a->id;
  return detached_id(ContainerType::MovableList);
}

std::expected<std::size_t, ZorlError> MovableListHandler::len() const {
  if (const BasicHandler* a = inner_.attached()) {
    return a->doc->state().lock()->get_list_len(a->idx);
  }
  return lock_detached(inner_)->value.size();
}

std::expected<std::optional<cursor::Cursor>, ZorlError> MovableListHandler::get_cursor(
    std::size_t /*pos*/, cursor::CursorSide /*side*/) const {
  if (!inner_.is_attached()) return std::nullopt;
  return std::unexpected(attached_unavailable());
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_value(*a);
  auto guard = lock_detached(inner_);
  zorl_common::ZorlList out;
  out.reserve(guard->value.size());
  for (const ValueOrHandler& item : guard->value) out.push_back(item.to_value());
  return ZorlValue(std::move(out));
}

std::expected<ZorlValue, ZorlError> MovableListHandler::get_deep_value() const {
  if (const BasicHandler* a = inner_.attached()) return basic_get_deep_value(*a);
  auto guard = lock_detached(inner_);
  zorl_common::ZorlList out;
  out.reserve(guard->value.size());
  for (const ValueOrHandler& item : guard->value) {
    auto value = item.to_deep_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return ZorlValue(std::move(out));
}

std::expected<Handler, ZorlError> MovableListHandler::attach(txn::Transaction& /*txn*/,
                                                             const BasicHandler& /*parent*/,
                                                             const ContainerID& /*new_id*/) const {
  return std::unexpected(attached_unavailable());
}

Handler MovableListHandler::to_handler() const { return *this; }

}  // namespace zorl_internal::handler
