#include "core/collaboration/undo.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/collaboration/nodes.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/zorl.hpp"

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

// The run a caret in `container` stands in, read from the live node whose metadata map holds
// the text: none when `node` is deleted or does not hold `container`.
std::optional<Restored> restored_in(const TreeHandler& tree, TreeID node,
                                    const Carried::Popped& popped) {
  auto deleted = tree.is_node_deleted(node);
  if (!deleted || *deleted) return std::nullopt;
  auto meta = tree.get_meta(node);
  if (!meta) return std::nullopt;
  const std::optional<TextHandler> text = nodes::text_of(*meta);
  if (!text || text->id() != popped.container) return std::nullopt;
  const std::optional<Ulid> run = nodes::ulid(*meta);
  if (!run) return std::nullopt;
  std::size_t offset = popped.offset;
  if (auto length = text->len_unicode()) offset = std::min(offset, *length);
  return Restored{cursor::Cursor{*run, offset}, popped.bias};
}

// The tree node whose metadata map is the parent of text `container`: a run's text is created
// inside its node's map, and that map's id carries the node's id. None when the engine does not
// know the link or the parent is no map.
std::optional<TreeID> node_of_text(const EngineDoc& doc,
                                   const zorl_common::ContainerID& container) {
  const auto& arena = doc.arena();
  const auto idx = arena.id_to_idx(container);
  if (!idx) return std::nullopt;
  const auto parent = arena.try_get_parent(*idx);
  if (!parent || !*parent) return std::nullopt;
  const auto parent_id = arena.idx_to_id(**parent);
  if (!parent_id) return std::nullopt;
  const auto* normal = parent_id->as_normal();
  if (normal == nullptr || normal->container_type != zorl_common::ContainerType::Map) {
    return std::nullopt;
  }
  return TreeID{normal->peer, normal->counter};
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
  // Looked up through the text's parent rather than by reading every node: a book has
  // thousands. A text only its own node's map holds, so the reading below finds the same run.
  if (const std::optional<TreeID> node = node_of_text(*peer.doc(), popped->container)) {
    if (std::optional<Restored> found = restored_in(tree, *node, *popped)) return found;
  }
  for (const TreeID node : Peer::live(tree)) {
    if (std::optional<Restored> found = restored_in(tree, node, *popped)) return found;
  }
  return Restored{std::nullopt, popped->bias};
}

std::optional<Restored> Undo::take(const Peer& peer,
                                   const std::expected<bool, zorl_common::ZorlError>& step) {
  return take(peer, step.has_value() && *step);
}

}  // namespace quenna::collaboration::undo
