// One undo or redo step of an `UndoManager`.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/undo.hpp"
#include "zorl-internal/undo/apply.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::undo {

ZorlError step_dropped_error() { return ZorlError::Unknown{std::string(kStepDropped)}; }

bool is_step_dropped(const ZorlError& error) { return error == step_dropped_error(); }

namespace {

UndoOrRedo opposite_of(UndoOrRedo kind) {
  return kind == UndoOrRedo::Undo ? UndoOrRedo::Redo : UndoOrRedo::Undo;
}

// The selection the previous step popped holds positions in the document as it stood then;
// remote edits imported since have moved its characters. Its cursors are read again from the
// document (one without an anchor stands at the start or the end), so that the item this step
// records carries positions of today.
void refresh_last_popped_selection(zorl::ZorlDoc& doc, InnerCell& cell) {
  std::optional<std::vector<CursorWithPos>> selection;
  {
    auto guard = cell.lock();
    selection = guard.borrow()->last_popped_selection;
  }
  if (!selection) return;
  for (CursorWithPos& cursor : *selection) {
    auto found = doc.query_pos(cursor.cursor);
    if (!found) continue;
    cursor.pos.pos = found->current.pos;
    if (found->update) cursor.cursor = std::move(*found->update);
  }
  auto guard = cell.lock();
  guard.borrow_mut()->last_popped_selection = std::move(selection);
}

}  // namespace

std::expected<bool, ZorlError> UndoManager::perform(UndoOrRedo kind) {
  if (auto recorded = record_new_checkpoint(); !recorded) return std::unexpected(recorded.error());
  refresh_last_popped_selection(*doc_, *inner_);
  const PeerID peer = this->peer();
  const Counter end = get_counter_end(*doc_, peer);
  const UndoOrRedo opposite = opposite_of(kind);

  std::optional<std::pair<StackItem, SharedBatch>> popped;
  {
    auto guard = inner_->lock();
    auto inner = guard.borrow_mut();
    inner->processing_undo = true;
    popped = inner->stack(kind).pop();
  }
  ProcessingUndoGuard processing(inner_);
  if (!popped) return false;

  // The step as it will be applied, before its rebase over the remote changes. The remote
  // changes kept for this stack's remaining items are rebased past it only once the step has
  // succeeded: a failed step leaves the stack exactly as it was.
  std::optional<DiffBatch> applied_step;
  const std::function<void(const DiffBatch&)> before_step = [&](const DiffBatch& step) {
    applied_step = step;
  };

  while (popped) {
    StackItem& item = popped->first;
    const SharedBatch& batch = popped->second;
    DiffBatch base = *batch->lock();
    applied_step.reset();
    std::expected<std::unique_ptr<txn::CommitWhenDrop>, ZorlError> step;
    std::optional<ZorlError> apply_failure;
    {
      auto remap = remap_->lock();
      step = undo_internal(doc_, zorl_common::IdSpan(peer, item.span), *remap, &base, before_step,
                           &apply_failure);
    }
    if (!step) {
      // Back on top of the group it came from, still rebased over that group's remote batch.
      auto guard = inner_->lock();
      guard.borrow_mut()->stack(kind).restore_popped(std::move(item));
      return std::unexpected(std::move(step.error()));
    }
    // The remaining items are rebased past this step only when all of it was applied.
    if (applied_step && !apply_failure) {
      auto guard = inner_->lock();
      guard.borrow_mut()->stack(kind).transform_based_on_this_delta(*applied_step);
    }
    // Commits the step now, with the origin "undo"; its event is ignored while processing.
    step->reset();
    if (apply_failure && get_counter_end(*doc_, peer) == end) {
      // Nothing of the step could be applied, and it never will be (a concurrent change made it
      // impossible): kept, it would refuse every later step too. It is dropped, and the caller
      // told, so that the next step goes on with the item before it. Its change stays in the
      // document: the items below are carried past it, as past a remote change before the
      // remote changes their batch already holds.
      if (auto forward = forward_diff(*doc_, zorl_common::IdSpan(peer, item.span))) {
        auto remote = batch->lock();
        forward->compose(*remote);
        *remote = std::move(*forward);
      }
      return std::unexpected(step_dropped_error());
    }

    std::optional<std::vector<CursorWithPos>> remembered;
    {
      // The remap before the inner state and the batch, as in the step above, so that two
      // threads undoing on one manager cannot wait on each other.
      std::optional<sync::MutexGuard<ContainerRemap>> remap(remap_->lock());
      auto guard = inner_->lock();
      bool told = false;
      {
        auto inner = guard.borrow();
        if (inner->on_pop) {
          for (CursorWithPos& cursor : item.meta.cursors) {
            auto remote = batch->lock();
            transform_cursor(cursor, *remote, *doc_, **remap);
          }
          remap.reset();
          inner->on_pop(kind, item.span, item.meta);
          told = true;
        }
      }
      if (told) {
        remembered = std::exchange(guard.borrow_mut()->last_popped_selection, item.meta.cursors);
      }
    }

    const Counter new_end = get_counter_end(*doc_, peer);
    if (new_end != end) {
      const CounterSpan span{end, new_end};
      UndoItemMeta meta;
      auto guard = inner_->lock();
      {
        auto inner = guard.borrow();
        if (inner->on_push) meta = inner->on_push(opposite, span, nullptr);
        // The opposite item restores the selection the step started from.
        const bool redo_has_items = !inner->redo_stack.is_empty();
        if (remembered && (kind == UndoOrRedo::Redo || redo_has_items)) {
          meta.cursors = std::move(*remembered);
        }
      }
      auto inner = guard.borrow_mut();
      inner->stack(opposite).push_with_merge(span, std::move(meta), false, nullptr);
      inner->next_counter = new_end;
      // Part of the step was applied: it can be taken back like any step, and the caller
      // learns that the rest could not be.
      if (apply_failure) return std::unexpected(step_dropped_error());
      return true;
    }

    // The inverse changed nothing (a remote peer already removed the item's changes): drop the
    // item and try the next older one.
    auto guard = inner_->lock();
    popped = guard.borrow_mut()->stack(kind).pop();
  }
  return false;
}

}  // namespace zorl_internal::undo
