/*
 * Keeps the undo and redo history of one peer's local edits as spans of op counters, along with
 * the remote changes that came after them. A stack is a list of groups, and a group pairs its
 * items with one batch of the diffs imported since. Events drive the history: a local commit can
 * reach `record_checkpoint` and become or extend an undo item, an import is composed into the
 * newest batch of both stacks, and a checkout or change of peer empties them. The shared state is
 * locked, then borrowed in short scopes that must end before an exclusive borrow.
 */
#include "zorl-internal/undo.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "zorl-common/die.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::undo {

using event::EventTrigger;
using zorl_common::ContainerType;
using zorl_common::ID;

// ---- DiffBatch ----

DiffBatch DiffBatch::new_(std::span<const event::DocDiff> diffs) {
  DiffBatch out;
  for (const event::DocDiff& doc_diff : diffs) {
    for (const event::ContainerDiff& container_diff : doc_diff.diff) {
      // Ids must be distinct across all the document diffs passed in, not just within one: a
      // repeat stops the program instead of being composed.
      if (!out.diffs_.try_emplace(container_diff.id, container_diff.diff).second) {
        zorl_common::die("Duplicate container ID in diff events");
      }
      out.order_.push_back(container_diff.id);
    }
  }
  return out;
}

void DiffBatch::compose_one(const ContainerID& id, const event::Diff& diff) {
  if (event::Diff* existing = find(id)) {
    existing->compose_ref(diff);
    return;
  }
  diffs_.emplace(id, diff);
  order_.push_back(id);
}

void DiffBatch::compose(const DiffBatch& other) {
  for (const ContainerID& id : other.order_) {
    const event::Diff* diff = other.find(id);
    if (diff != nullptr) compose_one(id, *diff);
  }
  rereported_.insert(other.rereported_.begin(), other.rereported_.end());
}

void DiffBatch::replace(const ContainerID& id, event::Diff diff) {
  if (event::Diff* existing = find(id)) {
    *existing = std::move(diff);
    return;
  }
  diffs_.emplace(id, std::move(diff));
  // `take` removes a diff but leaves its id in `order_`, so the id may still be listed here;
  // adding it again would make a walk over `order_` visit the container twice.
  if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
}

void DiffBatch::transform(const DiffBatch& other, bool self_first) {
  if (empty() || other.empty()) return;
  for (auto& [id, diff] : diffs_) {
    if (const event::Diff* theirs = other.find(id)) diff.transform(*theirs, self_first);
  }
}

void DiffBatch::clear() {
  diffs_.clear();
  order_.clear();
  rereported_.clear();
}

const event::Diff* DiffBatch::find(const ContainerID& id) const {
  auto it = diffs_.find(id);
  return it == diffs_.end() ? nullptr : &it->second;
}

event::Diff* DiffBatch::find(const ContainerID& id) {
  auto it = diffs_.find(id);
  return it == diffs_.end() ? nullptr : &it->second;
}

std::optional<event::Diff> DiffBatch::take(const ContainerID& id) {
  auto it = diffs_.find(id);
  if (it == diffs_.end()) return std::nullopt;
  event::Diff out = std::move(it->second);
  diffs_.erase(it);
  return out;
}

// ---- Stack ----

SharedBatch Stack::fresh_batch() { return std::make_shared<sync::Mutex<DiffBatch>>(); }

// A stack keeps at least one group, even an empty one, because other methods use `groups_.back()`
// without a check; `clear` and `trim` put one back for the same reason.
Stack::Stack() { groups_.push_back(Group{{}, fresh_batch()}); }

void Stack::push_with_merge(CounterSpan span, UndoItemMeta meta, bool can_merge,
                            const UndoGroup* group) {
  Group& newest = groups_.back();
  bool new_group = false;
  {
    auto batch = newest.remote->lock();
    if (!batch->empty()) {
      // Without an undo group, any remote change closes the newest group, as its batch came after
      // the old items but before this one. With an undo group, only a remote diff to a container
      // it touched does so.
      if (group == nullptr) {
        new_group = true;
      } else {
        new_group =
            std::any_of(group->affected.begin(), group->affected.end(), [&](const ContainerID& id) {
              const event::Diff* diff = batch->find(id);
              return diff != nullptr && !diff->is_empty();
            });
      }
    }
  }
  if (new_group) {
    Group fresh{{}, fresh_batch()};
    fresh.items.push_back(StackItem{std::move(meta), span});
    groups_.push_back(std::move(fresh));
    ++size_;
    return;
  }
  // Only spans that touch are joined: after 0..5, a span 5..8 turns the item into 0..8, leaves
  // `size_` alone and drops the new `meta`. After a gap, say 6..8, a separate item is pushed even
  // though merging was allowed.
  if (can_merge && !newest.items.empty() && newest.items.back().span.end == span.start) {
    newest.items.back().span.end = span.end;
    return;
  }
  newest.items.push_back(StackItem{std::move(meta), span});
  ++size_;
}

std::optional<std::pair<StackItem, SharedBatch>> Stack::pop() {
  while (groups_.size() > 1 && groups_.back().items.empty()) {
    // The pointer is moved out first so that the batch, and the lock taken on it below, outlive
    // the group that `pop_back` destroys.
    SharedBatch removed = std::move(groups_.back().remote);
    groups_.pop_back();
    // The removed group's remote changes also happened after the older group's items.
    auto removed_batch = removed->lock();
    if (!removed_batch->empty()) groups_.back().remote->lock()->compose(*removed_batch);
  }
  Group& newest = groups_.back();
  if (newest.items.empty()) {
    newest.remote->lock()->clear();
    return std::nullopt;
  }
  --size_;
  StackItem item = std::move(newest.items.back());
  newest.items.pop_back();
  // The group stays at the back even when this took its last item, and the caller shares its
  // batch. `restore_popped` relies on that to return the item to the same batch, provided no group
  // was added or removed in between.
  return std::make_pair(std::move(item), newest.remote);
}

void Stack::restore_popped(StackItem item) {
  groups_.back().items.push_back(std::move(item));
  ++size_;
}

namespace {

// The nodes `diffs` create: they were not in the state before, and every container below them
// is reported with its whole content.
zorl_common::FxHashSet<zorl_common::TreeID> created_nodes(
    std::span<const event::ContainerDiff* const> diffs) {
  zorl_common::FxHashSet<zorl_common::TreeID> out;
  for (const event::ContainerDiff* diff : diffs) {
    const auto* tree = std::get_if<event::TreeDiff>(&diff->diff.v);
    if (tree == nullptr) continue;
    for (const auto& item : tree->diff) {
      if (std::holds_alternative<delta::tree::TreeExternalDiff::Create>(item.action.v)) {
        out.insert(item.target);
      }
    }
  }
  return out;
}

bool below_any(const event::Path& path, const zorl_common::FxHashSet<zorl_common::TreeID>& nodes) {
  for (const auto& [id, index] : path.steps()) {
    const auto* node = std::get_if<zorl_common::TreeID>(&index.v);
    if (node != nullptr && nodes.contains(*node)) return true;
  }
  return false;
}

}  // namespace

void Stack::compose_remote_event(std::span<const event::ContainerDiff* const> diffs) {
  if (size_ == 0) return;
  const auto created = created_nodes(diffs);
  auto batch = groups_.back().remote->lock();
  for (const event::ContainerDiff* diff : diffs) {
    batch->compose_one(diff->id, diff->diff);
    if (!created.empty() && below_any(diff->path, created)) batch->mark_rereported(diff->id);
  }
}

void Stack::transform_based_on_this_delta(const DiffBatch& diff) {
  if (size_ == 0) return;
  groups_.back().remote->lock()->transform(diff, false);
}

void Stack::clear() {
  groups_.clear();
  groups_.push_back(Group{{}, fresh_batch()});
  size_ = 0;
}

// `max` counts items over all groups, and the oldest go first. With groups of 1 and 3 items and a
// `max` of 2, the first group goes whole, then one item of the second. A dropped group's batch can
// go too: its changes came before the next group's items, which do not need them.
void Stack::trim(std::uint64_t max) {
  while (size_ > max) {
    while (!groups_.empty() && groups_.front().items.empty()) groups_.pop_front();
    if (groups_.empty()) break;
    groups_.front().items.pop_front();
    --size_;
    if (groups_.front().items.empty()) groups_.pop_front();
  }
  if (groups_.empty()) groups_.push_back(Group{{}, fresh_batch()});
}

// ---- recording ----

UndoManagerInner UndoManagerInner::new_(Counter counter) {
  UndoManagerInner inner;
  inner.next_counter = counter;
  return inner;
}

Counter get_counter_end(zorl::ZorlDoc& doc, PeerID peer) {
  return doc.oplog().lock()->dag().vv().get(peer).value_or(0);
}

void record_checkpoint(InnerCell& cell, Counter latest, const event::DiffEvent* event) {
  auto guard = cell.lock();
  {
    std::optional<Counter> next;
    {
      auto inner = guard.borrow();
      next = inner->next_counter;
    }
    // Nothing new since the last checkpoint: leaving here also keeps the redo stack, which the end
    // of this function clears.
    if (next == latest) return;
    if (!next) {
      // Changes made while the manager was not ready are not undoable.
      guard.borrow_mut()->next_counter = latest;
      return;
    }
  }
  {
    auto inner = guard.borrow_mut();
    if (inner->group && event != nullptr) {
      for (const event::ContainerDiff* diff : event->diffs) inner->group->affected.insert(diff->id);
    }
  }
  // Before 1970 this is negative; the arithmetic below still orders checkpoints.
  const std::int64_t now = zorl::system_clock_ms();
  CounterSpan span;
  UndoItemMeta meta;
  {
    auto inner = guard.borrow();
    span = CounterSpan{*inner->next_counter, latest};
    // The hook also runs for a span that is then merged into the previous item, in which case its
    // result is dropped.
    if (inner->on_push) meta = inner->on_push(UndoOrRedo::Undo, span, event);
  }
  auto inner = guard.borrow_mut();
  // `last_undo_time` moves only on the branch that does not merge, so the interval runs from the
  // start of an item, not from its latest edit. With an interval of 1000, checkpoints at 0, 600
  // and 1200 ms give two items: 600 joins the first, while 1200 - 0 is no longer below 1000.
  const std::int64_t elapsed = now - inner->last_undo_time;
  const bool within_interval = elapsed < inner->merge_interval_in_ms;
  bool merge = false;
  if (!inner->group) {
    merge = within_interval && !inner->undo_stack.is_empty();
  } else {
    // The group's first checkpoint still has `next_counter` at `start_counter`, so it may merge
    // only within the interval; later ones may whatever the time. For a group started at 10,
    // checkpoint 10..12 can open an item and 12..15 then extends it.
    merge = !inner->undo_stack.is_empty() &&
            (within_interval || inner->next_counter != inner->group->start_counter);
  }
  if (merge) {
    const UndoGroup* group = inner->group ? &*inner->group : nullptr;
    inner->undo_stack.push_with_merge(span, std::move(meta), true, group);
  } else {
    inner->last_undo_time = now;
    inner->undo_stack.push_with_merge(span, std::move(meta), false, nullptr);
  }
  inner->next_counter = latest;
  // A fresh edit makes the undone steps obsolete. Commits of an undo or redo do not get here
  // through their event, as `on_local_event` leaves early for them; otherwise they would wipe the
  // redo stack.
  inner->redo_stack.clear();
  inner->undo_stack.trim(inner->max_undo_steps);
}

ProcessingUndoGuard::~ProcessingUndoGuard() {
  auto guard = inner_->lock();
  // Runs on every way out of the guard's scope, exceptions included; a flag left set would make
  // `on_local_event` ignore later edits.
  guard.borrow_mut()->processing_undo = false;
}

// ---- events ----

namespace {

bool has_excluded_origin(const UndoManagerInner& inner, std::string_view origin) {
  return std::any_of(inner.exclude_origin_prefixes.begin(), inner.exclude_origin_prefixes.end(),
                     [&](const std::string& prefix) { return origin.starts_with(prefix); });
}

void on_local_event(InnerCell& cell, PeerID peer, const event::DiffEvent& event) {
  std::optional<Counter> latest;
  {
    auto guard = cell.lock();
    auto inner = guard.borrow();
    // The commits of an undo or redo record their own opposite item.
    if (inner->processing_undo) return;
    if (has_excluded_origin(*inner, event.doc_diff.origin.as_str())) return;
    for (const ID id : event.doc_diff.to) {
      // A head names the last op, while checkpoints use the end after it: counter 9 gives 10.
      // Without a head of this peer, nothing is recorded.
      if (id.peer == peer) latest = id.counter + 1;
    }
  }
  if (latest) record_checkpoint(cell, *latest, &event);
}

void on_import_event(InnerCell& cell, sync::Mutex<ContainerRemap>& remap,
                     const event::DiffEvent& event) {
  // Before the manager's state is locked: an undo step takes the remap first, then the state.
  for (const event::ContainerDiff* diff : event.diffs) {
    const auto* tree = std::get_if<event::TreeDiff>(&diff->diff.v);
    if (tree == nullptr) continue;
    for (const auto& item : tree->diff) {
      if (!std::holds_alternative<delta::tree::TreeExternalDiff::Create>(item.action.v)) continue;
      // A node a remote peer brought back must no longer be redirected to its replacement.
      remap.lock()->erase(
          ContainerID::Normal{item.target.peer, item.target.counter, ContainerType::Map});
    }
  }
  auto guard = cell.lock();
  auto inner = guard.borrow_mut();
  bool disrupted = false;
  if (inner->group && !inner->group->affected.empty() && !event.diffs.empty()) {
    disrupted =
        std::any_of(event.diffs.begin(), event.diffs.end(), [&](const event::ContainerDiff* diff) {
          return inner->group->affected.contains(diff->id);
        });
  }
  const std::span<const event::ContainerDiff* const> diffs(event.diffs.data(), event.diffs.size());
  inner->undo_stack.compose_remote_event(diffs);
  inner->redo_stack.compose_remote_event(diffs);
  // An import that touches a container the group edited ends the group, so later edits merge only
  // by the interval again. A later `group_end` then finds nothing to end.
  if (disrupted) inner->group.reset();
}

void on_checkout_event(InnerCell& cell) {
  auto guard = cell.lock();
  auto inner = guard.borrow_mut();
  inner->undo_stack.clear();
  inner->redo_stack.clear();
  // With no counter, the next local commit to reach `record_checkpoint` only sets the starting
  // point and is not undoable itself; until then `group_start` fails.
  inner->next_counter.reset();
}

}  // namespace

// ---- the manager ----

UndoManager::UndoManager(std::shared_ptr<zorl::ZorlDoc> doc) : doc_(std::move(doc)) {
  const PeerID peer = doc_->peer_id();
  peer_ = std::make_shared<std::atomic<PeerID>>(peer);
  remap_ = std::make_shared<sync::Mutex<ContainerRemap>>();
  // Counting starts at the peer's present end, so ops made before the manager existed are not
  // undoable.
  inner_ = std::make_shared<InnerCell>(UndoManagerInner::new_(get_counter_end(*doc_, peer)));

  // The callbacks hold the manager's parts, never the document: the document keeps them.
  auto on_event = [peer = peer_, remap = remap_, inner = inner_](const event::DiffEvent& event) {
    switch (event.doc_diff.by) {
      case EventTrigger::Local:
        on_local_event(*inner, peer->load(std::memory_order_relaxed), event);
        break;
      case EventTrigger::Import:
        on_import_event(*inner, *remap, event);
        break;
      case EventTrigger::Checkout:
        on_checkout_event(*inner);
        break;
    }
  };
  event_subscription_ = doc_->subscribe_root(
      std::make_shared<const std::function<void(const event::DiffEvent&)>>(std::move(on_event)));
  peer_subscription_ = doc_->subscribe_peer_id_change([peer = peer_, inner = inner_](const ID& id) {
    auto guard = inner->lock();
    auto state = guard.borrow_mut();
    // Items hold counters without a peer, so the former peer's spans would be read as ops of the
    // new one.
    state->undo_stack.clear();
    state->redo_stack.clear();
    state->next_counter = id.counter;
    peer->store(id.peer, std::memory_order_relaxed);
    return true;
  });
}

void UndoManager::set_max_undo_steps(std::uint64_t n) {
  auto guard = inner_->lock();
  // Nothing is dropped here: the undo stack is cut to the new limit at the next recorded
  // checkpoint.
  guard.borrow_mut()->max_undo_steps = n;
}

void UndoManager::set_on_push(OnPush callback) {
  auto guard = inner_->lock();
  // The old callback is destroyed after the borrow ends: its captures may read the manager.
  guard.borrow_mut()->on_push.swap(callback);
}

void UndoManager::set_on_pop(OnPop callback) {
  auto guard = inner_->lock();
  guard.borrow_mut()->on_pop.swap(callback);
}

std::expected<void, ZorlError> UndoManager::group_start() {
  auto guard = inner_->lock();
  auto inner = guard.borrow_mut();
  if (inner->group) return std::unexpected(ZorlError::UndoGroupAlreadyStarted{});
  if (!inner->next_counter) return std::unexpected(ZorlError::Unknown{"UndoManager is not ready"});
  inner->group = UndoGroup{*inner->next_counter, {}};
  return {};
}

void UndoManager::group_end() {
  auto guard = inner_->lock();
  guard.borrow_mut()->group.reset();
}

std::expected<void, ZorlError> UndoManager::record_new_checkpoint() {
  doc_->with_barrier([] {});
  const Counter counter = get_counter_end(*doc_, peer());
  record_checkpoint(*inner_, counter, nullptr);
  return {};
}

bool UndoManager::can_undo() {
  auto guard = inner_->lock();
  // Looks at recorded items only: an edit still waiting in the open transaction does not count.
  return !guard.borrow()->undo_stack.is_empty();
}

bool UndoManager::can_redo() {
  auto guard = inner_->lock();
  return !guard.borrow()->redo_stack.is_empty();
}

std::expected<bool, ZorlError> UndoManager::undo() { return perform(UndoOrRedo::Undo); }

std::expected<bool, ZorlError> UndoManager::redo() { return perform(UndoOrRedo::Redo); }

}  // namespace zorl_internal::undo
