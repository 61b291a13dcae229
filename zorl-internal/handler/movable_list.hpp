#pragma once

// `MovableListHandler`: the handle on a movable list, a list whose elements can be moved without
// being deleted and re-inserted, so that concurrent moves and edits of one element merge.
//
// Detached, it holds a private vector of elements; attached, it edits the document's
// movable-list state.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "zorl-common/error.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler/basic.hpp"

namespace zorl_internal::txn {
class Transaction;
}  // namespace zorl_internal::txn

namespace zorl_internal::handler {

class Handler;
class ValueOrHandler;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;
// The private value of a detached list or movable list (also declared in handler.hpp).
using DetachedList = std::vector<ValueOrHandler>;

class MovableListHandler {
 public:
  explicit MovableListHandler(MaybeDetached<DetachedList> inner) : inner_(std::move(inner)) {}
  // A new detached, empty movable list.
  static MovableListHandler new_detached();

  const MaybeDetached<DetachedList>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // The number of visible elements.
  std::expected<std::size_t, ZorlError> len() const;
  // As `ListHandler::get_cursor`, anchored at the id recorded on the list item at `pos`.
  std::expected<std::optional<cursor::Cursor>, ZorlError> get_cursor(std::size_t pos,
                                                                     cursor::CursorSide side) const;

  std::expected<ZorlValue, ZorlError> get_value() const;
  std::expected<ZorlValue, ZorlError> get_deep_value() const;
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

 private:
  MaybeDetached<DetachedList> inner_;
};

}  // namespace zorl_internal::handler
