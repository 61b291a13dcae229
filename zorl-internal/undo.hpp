#pragma once

// `UndoManager`: a local undo and redo history for one engine document.
//
// Only changes of the document's own peer are undone. Each local commit becomes, or extends, an
// undo item naming a run of the peer's op counters (nothing else is stored: the inverse is
// computed when the item is undone, undo/apply.hpp). Remote changes (imports) are never undone;
// they are folded, one composed diff per container, into the remote batch of the newest group
// of each stack, and undoing an older item is rebased over them. A checkout empties both stacks
// and leaves the manager not ready until the next local commit; a peer-id change empties them
// and makes it ready again.
//
// Callers may open a group: every local commit until `group_end` collapses into one item. Each
// item carries caller data (`UndoItemMeta`) asked of the push callback when it is recorded and
// handed, with its cursors rebased, to the pop callback when it is undone or redone.
//
// Threads and locks: the manager's state sits in a `ReentrantCell` ("inner"); the thread that
// holds it may lock it again, so callbacks, which run under it, may read the manager. They must
// not change it or commit to its document: that stops the program. Each group's remote batch
// has its own mutex, taken inside the inner lock; the container remap has its own mutex, which
// an import takes inside the inner lock and an undo or redo takes around it. An undo or redo of
// a document must therefore not run on one thread while another thread imports into it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/undo/reentrant_cell.hpp"
#include "zorl-internal/utils/subscription.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::undo {

using handler::ContainerRemap;
using zorl_common::ContainerID;
using zorl_common::Counter;
using zorl_common::CounterSpan;
using zorl_common::PeerID;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;

// The text of the error an undo or redo returns for a step it dropped because it could no
// longer apply (a concurrent change made it impossible, such as a move that would now close a
// cycle); the application shows it as its notice.
inline constexpr std::string_view kStepDropped = "that change could not be undone";
// That error: `Unknown` carrying `kStepDropped`.
ZorlError step_dropped_error();
// Whether `error` is the one a dropped step returns.
bool is_step_dropped(const ZorlError& error);

// The kind of step a callback is told about.
enum class UndoOrRedo : std::uint8_t { Undo = 0, Redo = 1 };

// An absolute position in a container and the side it leans to.
struct CursorPos {
  std::size_t pos = 0;
  cursor::CursorSide side = cursor::CursorSide::Middle;
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

// A stable cursor and the position it stood at when its item was recorded. Lists and movable
// lists count elements, texts Unicode scalars.
struct CursorWithPos {
  cursor::Cursor cursor;
  CursorPos pos;
  friend bool operator==(const CursorWithPos&, const CursorWithPos&) = default;
};

// The caller's data of one item. Copies share the value's string, binary, list and map payloads.
struct UndoItemMeta {
  ZorlValue value;
  std::vector<CursorWithPos> cursors;
  friend bool operator==(const UndoItemMeta&, const UndoItemMeta&) = default;
};

// One undo or redo item: the peer's op counters start to end - 1 (start < end) and their data.
struct StackItem {
  UndoItemMeta meta;
  CounterSpan span;
};

// The accumulated change of several containers: at most one diff per container, and every
// container in the order it first entered the batch.
class DiffBatch {
 public:
  DiffBatch() = default;
  // The container diffs of the document diffs, in order. A container twice is a broken
  // invariant ("Duplicate container ID in diff events"); the engine's batches never hold one.
  static DiffBatch new_(std::span<const event::DocDiff> diffs);

  // Folds `other`, a later change, in: composed per container, new containers appended.
  void compose(const DiffBatch& other);
  // Rewrites every diff of a container `other` also changed so that it applies after `other`
  // (`self_first` breaks ties). Containers only in `other` are not added.
  void transform(const DiffBatch& other, bool self_first);
  // Folds one container's later diff in, as `compose` does.
  void compose_one(const ContainerID& id, const event::Diff& diff);
  void clear();

  bool empty() const { return diffs_.empty(); }
  const event::Diff* find(const ContainerID& id) const;
  event::Diff* find(const ContainerID& id);
  const std::vector<ContainerID>& order() const { return order_; }
  // Takes the diff of `id` out of the batch (the id stays in the order list); none when absent.
  std::optional<event::Diff> take(const ContainerID& id);
  // Sets the diff of `id`, replacing the one it had.
  void replace(const ContainerID& id, event::Diff diff);

  // Containers whose diff cannot be trusted: an event reported them anew with their whole
  // content (their tree node came back into the state), which says what they hold, not what
  // changed in them since the batch began. Kept through `compose`, dropped by `clear`.
  void mark_rereported(const ContainerID& id) { rereported_.insert(id); }
  bool rereported(const ContainerID& id) const { return rereported_.contains(id); }
  const zorl_common::FxHashSet<ContainerID>& rereported() const { return rereported_; }

 private:
  zorl_common::FxHashMap<ContainerID, event::Diff> diffs_;
  std::vector<ContainerID> order_;
  zorl_common::FxHashSet<ContainerID> rereported_;
};

// The open group: the next counter when it opened, and the containers its commits changed.
struct UndoGroup {
  Counter start_counter = 0;
  zorl_common::FxHashSet<ContainerID> affected;
};

// A group's remote batch: the remote changes received after the group's items were recorded.
// Lock ("remote batch"): taken inside the inner lock, or alone during an undo or redo.
using SharedBatch = std::shared_ptr<sync::Mutex<DiffBatch>>;

// A stack of items in groups, oldest first. It always holds at least one group; items are
// pushed to and popped from the newest group only; groups may be empty.
class Stack {
 public:
  struct Group {
    std::deque<StackItem> items;
    SharedBatch remote;
  };

  // One empty group with an empty batch; size 0.
  Stack();

  // The number of items over all groups.
  std::size_t size() const { return size_; }
  bool is_empty() const { return size_ == 0; }
  std::size_t group_count() const { return groups_.size(); }
  const std::deque<Group>& groups() const { return groups_; }

  // Pushes an item. It opens a new group when the newest group's batch holds remote changes,
  // unless `group` is given and none of its containers changed remotely. Otherwise, with
  // `can_merge`, it extends the newest item when that item ends where `span` starts (keeping
  // that item's meta), or else joins the newest group.
  void push_with_merge(CounterSpan span, UndoItemMeta meta, bool can_merge, const UndoGroup* group);
  // Removes and returns the newest item with its group's batch. Empty newest groups are dropped
  // first, their remote changes composed into the batch of the group below. None when no item
  // is left (the last group's batch is then cleared).
  std::optional<std::pair<StackItem, SharedBatch>> pop();
  // Puts back the item `pop` last returned, when nothing changed the stack since: on top of the
  // newest group, the one it came from, so it keeps that group's remote batch. For a failed step.
  void restore_popped(StackItem item);
  // Folds remote container diffs into the newest group's batch; nothing while the stack is
  // empty, since nothing could be undone over them. The containers of tree nodes the diffs
  // create are marked re-reported in the batch.
  void compose_remote_event(std::span<const event::ContainerDiff* const> diffs);
  // Rewrites the newest group's batch to apply after `diff` (ties: `diff` first); nothing while
  // the stack is empty.
  void transform_based_on_this_delta(const DiffBatch& diff);
  // Back to one empty group with a fresh batch.
  void clear();
  // Drops the oldest items, without callbacks, until at most `max` remain.
  void trim(std::uint64_t max);

 private:
  static SharedBatch fresh_batch();

  std::deque<Group> groups_;
  std::size_t size_ = 0;
};

// Asked for the data of each new item: the kind, the item's counters and, for a local commit,
// its event (null otherwise).
using OnPush = std::function<UndoItemMeta(UndoOrRedo, CounterSpan, const event::DiffEvent*)>;
// Told about each item an undo or redo popped and applied, with its cursors rebased.
using OnPop = std::function<void(UndoOrRedo, CounterSpan, UndoItemMeta)>;

struct UndoManagerInner {
  Stack undo_stack;
  Stack redo_stack;
  // The first counter of the peer not yet covered by an item; none while not ready.
  std::optional<Counter> next_counter;
  // Wall-clock milliseconds at which the latest new item was pushed by a checkpoint.
  std::int64_t last_undo_time = 0;
  // Checkpoints closer than this to the last new item merge into it.
  std::int64_t merge_interval_in_ms = 0;
  std::uint64_t max_undo_steps = std::numeric_limits<std::uint64_t>::max();
  // Local commits whose origin starts with one of these are not recorded.
  std::vector<std::string> exclude_origin_prefixes;
  OnPush on_push;
  OnPop on_pop;
  std::optional<UndoGroup> group;
  // Set while an undo or redo runs; local events are ignored meanwhile.
  bool processing_undo = false;
  // The rebased cursors of the item most recently popped by an undo or redo.
  std::optional<std::vector<CursorWithPos>> last_popped_selection;

  // Both stacks fresh, ready at `counter`, no callbacks, no group.
  static UndoManagerInner new_(Counter counter);

  Stack& stack(UndoOrRedo kind) { return kind == UndoOrRedo::Undo ? undo_stack : redo_stack; }
};

using InnerCell = ReentrantCell<UndoManagerInner>;

// Records everything the peer committed up to `latest` (exclusive) as an undo item, merging it
// into the newest item inside a group; `event` is the local commit's event, if any. A manager
// that is not ready only becomes ready at `latest`.
void record_checkpoint(InnerCell& cell, Counter latest, const event::DiffEvent* event);

// The end of the peer's counters in the document's change log; 0 when it has none.
Counter get_counter_end(zorl::ZorlDoc& doc, PeerID peer);

// Clears the processing flag when dropped, on every exit of an undo or redo.
class ProcessingUndoGuard {
 public:
  explicit ProcessingUndoGuard(std::shared_ptr<InnerCell> inner) : inner_(std::move(inner)) {}
  ProcessingUndoGuard(const ProcessingUndoGuard&) = delete;
  ProcessingUndoGuard& operator=(const ProcessingUndoGuard&) = delete;
  ~ProcessingUndoGuard();

 private:
  std::shared_ptr<InnerCell> inner_;
};

class UndoManager {
 public:
  // A manager of `doc`'s current peer, ready at the peer's counter end, listening to the
  // document's events and peer-id changes until it is dropped.
  explicit UndoManager(std::shared_ptr<zorl::ZorlDoc> doc);
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // The most items the undo stack keeps; applied at the next recorded item.
  void set_max_undo_steps(std::uint64_t n);
  // Replace the callback (an empty function removes it).
  void set_on_push(OnPush callback);
  void set_on_pop(OnPop callback);

  // Opens a group. `UndoGroupAlreadyStarted` while one is open; `Unknown` "UndoManager is not
  // ready" after a checkout until the next local commit. Nothing changes on error.
  std::expected<void, ZorlError> group_start();
  // Closes the open group, if any; records nothing by itself.
  void group_end();
  // Commits the document's pending edits and records what the peer committed since the last
  // checkpoint as an item. Never fails.
  std::expected<void, ZorlError> record_new_checkpoint();

  bool can_undo();
  bool can_redo();
  // One step (undo/perform.cpp): true when the document changed; false when there was nothing
  // to undo (or redo) or every candidate changed nothing. A step whose inverse cannot be
  // applied (wholly or in part) is taken off its stack and `step_dropped_error()` returned: the
  // next call goes on with the item before it. What part of it was applied is committed and
  // recorded for the opposite stack. Other failures (a detached document, a failed checkout) leave
  // the item on its stack.
  std::expected<bool, ZorlError> undo();
  std::expected<bool, ZorlError> redo();
  std::expected<bool, ZorlError> perform(UndoOrRedo kind);

  // ---- for tests and the engine ----
  PeerID peer() const { return peer_->load(std::memory_order_relaxed); }
  const std::shared_ptr<InnerCell>& inner() const { return inner_; }
  const std::shared_ptr<sync::Mutex<ContainerRemap>>& container_remap() const { return remap_; }

 private:
  std::shared_ptr<zorl::ZorlDoc> doc_;
  // The document's current peer id; read and written relaxed.
  std::shared_ptr<std::atomic<PeerID>> peer_;
  // Containers an undo or redo re-created: old id to new id. Lock ("container remap"): see the
  // top of this file.
  std::shared_ptr<sync::Mutex<ContainerRemap>> remap_;
  std::shared_ptr<InnerCell> inner_;
  // Declared last: dropped first, so no delivery reaches a half-dropped manager.
  utils::subscription::Subscription event_subscription_;
  utils::subscription::Subscription peer_subscription_;
};

}  // namespace zorl_internal::undo
