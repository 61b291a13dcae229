#pragma once

// `zorl::UndoManager`: the application's undo and redo of one engine document, a thin wrapper
// over the engine's manager (zorl-internal/undo.hpp, which tells how items are recorded,
// grouped and undone). It differs in two ways: a new manager keeps at most 100 undo steps, and
// the push callback receives the public form of a local commit's event (zorl/event.hpp), valid
// only during the call.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"
#include "zorl/event.hpp"

namespace zorl {

using zorl_common::CounterSpan;
using zorl_internal::undo::CursorPos;
using zorl_internal::undo::CursorWithPos;
using zorl_internal::undo::UndoItemMeta;
using zorl_internal::undo::UndoOrRedo;

// Asked for the data of each new item: the kind, the item's counters and, for a local commit,
// its public event (null otherwise).
using OnPush = std::function<UndoItemMeta(UndoOrRedo, CounterSpan, const event::DiffEvent*)>;
// Told about each item an undo or redo applied, with its cursors rebased.
using OnPop = zorl_internal::undo::OnPop;

class UndoManager {
 public:
  // A manager of the document's current peer, keeping at most 100 undo steps.
  explicit UndoManager(std::shared_ptr<zorl_internal::zorl::ZorlDoc> doc);

  // The most items the undo stack keeps; applied at the next recorded item.
  void set_max_undo_steps(std::uint64_t n) { inner_.set_max_undo_steps(n); }
  // Replace the callback (an empty function removes it).
  void set_on_push(OnPush callback);
  void set_on_pop(OnPop callback) { inner_.set_on_pop(std::move(callback)); }
  // Opens a group in which every local commit joins one item; fails while one is open or
  // after a checkout until the next local commit.
  std::expected<void, ZorlError> group_start() { return inner_.group_start(); }
  void group_end() { inner_.group_end(); }
  // True when a step changed the document.
  std::expected<bool, ZorlError> undo() { return inner_.undo(); }
  std::expected<bool, ZorlError> redo() { return inner_.redo(); }
  bool can_undo() { return inner_.can_undo(); }

 private:
  zorl_internal::undo::UndoManager inner_;
};

}  // namespace zorl
