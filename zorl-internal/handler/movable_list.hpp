#pragma once

// `MovableListHandler`: the handle on a movable list, a list whose elements can be moved without
// being deleted and re-inserted, so that concurrent moves and edits of one element merge.
//
// Detached, it holds a private vector of elements; attached, it edits the document's
// movable-list state (state/movable_list_state.hpp) through list ops.
//
// Every position a caller gives is a *user position*: an index among the visible elements, 0 to
// `len`. The ops carry *op positions*, which count every slot of the state's sequence, dead
// slots (left behind by moves) included: the op position of user position p is the slot index
// of the element visible at p, and at p = `len` the total number of slots. It is never below p.
//
// Out-of-bound errors carry "Position: file:line" naming the check that failed. The `_with_txn`
// forms refuse a detached handler with `MisuseDetachedContainer` naming the method
// "with_state"; the other edits run in the document's auto-commit transaction when attached.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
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
// Containers that replaced others while one diff is applied (also declared in handler.hpp).
using ContainerRemap = zorl_common::FxHashMap<ContainerID, ContainerID>;

class MovableListHandler {
 public:
  explicit MovableListHandler(MaybeDetached<DetachedList> inner) : inner_(std::move(inner)) {}
  // A new detached, empty movable list.
  static MovableListHandler new_detached();

  const MaybeDetached<DetachedList>& inner() const { return inner_; }
  bool is_attached() const { return inner_.is_attached(); }
  ContainerID id() const;

  // ---- edits ----

  // Inserts the plain `value` at `pos` (0 to len): `OutOfBound` beyond the length, `ArgErr` for
  // a value holding a container.
  std::expected<void, ZorlError> insert(std::size_t pos, const ZorlValue& value) const;
  std::expected<void, ZorlError> insert_with_txn(txn::Transaction& txn, std::size_t pos,
                                                 const ZorlValue& value) const;
  // Puts `child` at `pos`. Detached list: stores the child handler and returns it; `ArgErr` for
  // a child that is or holds this list. Attached list: creates the child container, named by the
  // inserting op, writes the child's content into it and returns its attached handler.
  std::expected<Handler, ZorlError> insert_container(std::size_t pos, const Handler& child) const;
  std::expected<Handler, ZorlError> insert_container_with_txn(txn::Transaction& txn,
                                                              std::size_t pos,
                                                              const Handler& child) const;
  // Moves the element at `from` so that it ends at `to` (both below the length; `from` is
  // checked first). Attached, `from` equal to `to` succeeds whatever the length; detached, the
  // bounds are checked even then.
  std::expected<void, ZorlError> mov(std::size_t from, std::size_t to) const;
  std::expected<void, ZorlError> move_with_txn(txn::Transaction& txn, std::size_t from,
                                               std::size_t to) const;
  // Deletes `count` elements from `pos`, one op per element, every op reported at `pos`.
  // `OutOfBound` with pos + count past the length (the largest value when the sum overflows).
  // Attached, a count of 0 succeeds wherever it points; detached, the range is checked even then.
  std::expected<void, ZorlError> delete_(std::size_t pos, std::size_t count) const;
  std::expected<void, ZorlError> delete_with_txn(txn::Transaction& txn, std::size_t pos,
                                                 std::size_t count) const;

  // ---- reads ----

  // The value at `index` (a child container as its Container value); none past the end. An
  // attached list whose state is not in memory is read from the document's stored state.
  std::expected<std::optional<ZorlValue>, ZorlError> get(std::size_t index) const;
  // The number of visible elements.
  std::expected<std::size_t, ZorlError> len() const;
  // A stable cursor at `pos`, anchored at the id of the slot that shows the element there: none
  // when detached; no anchor and side Right at or past the end; on an empty list no anchor,
  // position 0, and side Left in place of Middle.
  std::expected<std::optional<cursor::Cursor>, ZorlError> get_cursor(std::size_t pos,
                                                                     cursor::CursorSide side) const;

  std::expected<ZorlValue, ZorlError> get_value() const;
  std::expected<ZorlValue, ZorlError> get_deep_value() const;
  // Creates the movable list `new_id` (a child just inserted under `parent` through `txn`)
  // holding this list's elements in order; child containers are attached (or, for an attached
  // list, copied) in turn. A detached list records the new handler as the one it became, and
  // only once every element is written. An attached list is left as it was.
  std::expected<Handler, ZorlError> attach(txn::Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& new_id) const;
  Handler to_handler() const;

  // ---- diff application ----

  // Applies a list delta (`Delta` is `event::ListDiff`; a template only so that this header
  // needs no event types) to this attached list, as undo and redo replay recorded diffs, in the
  // auto-commit transaction. A child container the delta deletes in one place and inserts in
  // another is moved and keeps its id and content; one found nowhere is re-created under a new
  // id, recorded in `remap` (old id, after following `remap`, to new id); a from-move insert of
  // a container the list already shows changes nothing.
  // Errors: `OutOfBound` (info "apply_delta") when the delta reaches past the end, checked
  // before anything changes; later, the first failing edit's error, with the edits made before
  // it left in the transaction. A detached list stops the program.
  template <typename Delta>
  std::expected<void, ZorlError> apply_delta(const Delta& delta, ContainerRemap& remap) const;

 private:
  struct DeltaWalk;
  // Places one inserted container value of `apply_delta` at the walk's insertion point.
  std::expected<void, ZorlError> apply_insertion(bool from_move, DeltaWalk& walk,
                                                 const ContainerID& container) const;

  MaybeDetached<DetachedList> inner_;
};

}  // namespace zorl_internal::handler
