#include "core/collaboration/undo.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"

namespace quenna::collaboration::undo {

namespace {

using zorl::CursorPos;
using zorl::CursorWithPos;
using zorl::UndoItemMeta;
using zorl_internal::cursor::CursorSide;
using CarriedLock = zorl_common::sync::Mutex<Carried>;

zorl_common::sync::MutexGuard<Carried> lock(CarriedLock& carried) {
  return zorl_common::sync::expect_not_poisoned(carried.acquire(), "carried caret");
}

UndoItemMeta meta_of(CarriedLock& carried) {
  UndoItemMeta meta;
  auto guard = lock(carried);
  if (!guard->held.cursor) return meta;
  const zorl_internal::cursor::Cursor& held = *guard->held.cursor;
  meta.cursors.push_back(CursorWithPos{held, CursorPos{held.origin_pos, held.side}});
  meta.value = zorl_common::ZorlValue(!guard->held.bias);
  return meta;
}

std::optional<Carried::Popped> popped_of(const UndoItemMeta& meta) {
  if (meta.cursors.empty()) return std::nullopt;
  const CursorWithPos& first = meta.cursors.front();
  const bool* negated = meta.value.get_if<bool>();
  return Carried::Popped{
      first.cursor.container,
      first.pos.pos + (first.pos.side == CursorSide::Right ? 1 : 0),
      !(negated != nullptr && *negated),
  };
}

}  // namespace

Undo::Undo(std::shared_ptr<EngineDoc> doc)
    : manager_(std::make_unique<zorl::UndoManager>(std::move(doc))),
      carried_(std::make_shared<CarriedLock>()) {
  manager_->set_max_undo_steps(std::numeric_limits<std::uint64_t>::max());
  manager_->set_on_push(
      [carried = carried_](zorl::UndoOrRedo, zorl::CounterSpan, const zorl::event::DiffEvent*) {
        return meta_of(*carried);
      });
  manager_->set_on_pop(
      [carried = carried_](zorl::UndoOrRedo, zorl::CounterSpan, const UndoItemMeta& meta) {
        std::optional<Carried::Popped> popped = popped_of(meta);
        lock(*carried)->popped = std::move(popped);
      });
}

void Undo::hold(const std::optional<text::TextAnchor>& anchor, bool bias) {
  std::optional<zorl_internal::cursor::Cursor> cursor;
  if (anchor) cursor = anchor->cursor;
  auto guard = lock(*carried_);
  guard->held = Carried::Held{std::move(cursor), bias};
}

std::optional<Restored> Undo::take(const Peer& peer, bool performed) {
  std::optional<Carried::Popped> popped = std::exchange(lock(*carried_)->popped, std::nullopt);
  if (!performed) return std::nullopt;
  if (!popped) return Restored{std::nullopt, true};

  const TreeHandler tree = peer.tree();
  for (const TreeID node : Peer::live(tree)) {
    auto meta = tree.get_meta(node);
    if (!meta) continue;
    const std::optional<TextHandler> text = nodes::text_of(*meta);
    if (!text || text->id() != popped->container) continue;
    const std::optional<Ulid> run = nodes::ulid(*meta);
    if (!run) continue;
    std::size_t offset = popped->offset;
    if (auto length = text->len_unicode()) offset = std::min(offset, *length);
    return Restored{cursor::Cursor{*run, offset}, popped->bias};
  }
  return Restored{std::nullopt, popped->bias};
}

std::optional<Restored> Undo::take(const Peer& peer,
                                   const std::expected<bool, zorl_common::ZorlError>& step) {
  return take(peer, step.has_value() && *step);
}

}  // namespace quenna::collaboration::undo
