#include "zorl-internal/zorl.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-internal/diff_calc.hpp"
#include "zorl-internal/encoding.hpp"

namespace zorl_internal::zorl {

using lock::LockGroup;
using lock::LockKind;
using subscription::FixedKey;
using zorl_common::die;
using zorl_common::ID;
using zorl_common::IdSpan;

namespace {

constexpr std::string_view kReadonlyDetached =
    "ZorlDoc is in readonly detached mode. To make it writable in detached mode, call "
    "`set_detached_editing(true)`.";

// Opens the auto-commit transaction; the caller holds the slot and has checked it is empty.
void open_auto_commit_txn(ZorlDoc& doc, TxnSlot& slot,
                          const std::optional<txn::CommitOptions>& options,
                          std::string_view failure) {
  auto opened = doc.txn_with_origin("");
  if (!opened) die(failure);
  if (options) opened->set_options(*options);
  slot.emplace(std::move(*opened));
}

// Takes the events the state has recorded, closing the pending batch; none when not recording.
std::vector<event::DocDiff> take_recorded_events(ZorlMutex<state::DocState>& state_lock) {
  auto state = state_lock.lock();
  if (!state->event_recorder.recording) return {};
  state->convert_current_batch_diff_into_event();
  return std::exchange(state->event_recorder.ready_events, {});
}

// The callback every transaction carries to its commit: delivers the recorded events, then the
// committed span as an updates blob to the local-update subscribers. It holds the observer but
// only a weak reference to the update subscribers, and builds the blob only when one exists.
txn::OnCommitFn make_on_commit(subscription::Observer observer,
                               subscription::LocalUpdateSubscribers::Weak updates) {
  return [observer = std::move(observer), updates = std::move(updates)](
             ZorlDoc& doc, const IdSpan& span) mutable {
    for (event::DocDiff& diff : take_recorded_events(doc.state())) observer.emit(std::move(diff));
    if (span.is_empty()) return;
    auto subscribers = updates.upgrade();
    if (!subscribers || subscribers->is_empty()) return;
    std::vector<std::uint8_t> bytes;
    {
      auto oplog = doc.oplog().lock();
      bytes = encoding::export_updates_in_range(*oplog, std::span(&span, 1));
    }
    subscribers->emit(FixedKey{}, std::move(bytes));
  };
}

}  // namespace

std::int64_t system_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

PeerID random_peer_id() {
  while (true) {
    std::uint8_t bytes[sizeof(PeerID)];
    if (getentropy(bytes, sizeof bytes) != 0) die("the system entropy source failed");
    PeerID peer = 0;
    std::memcpy(&peer, bytes, sizeof peer);
    if (peer != kInvalidPeer) return peer;
  }
}

std::shared_ptr<ZorlDoc> ZorlDoc::new_doc() {
  auto doc = std::make_shared<ZorlDoc>(Private{});
  doc->self_ = doc;
  doc->state_->lock()->doc = doc;
  return doc;
}

ZorlDoc::ZorlDoc(Private) {
  auto group = std::make_shared<LockGroup>();
  peer_ = std::make_shared<std::atomic<PeerID>>(random_peer_id());
  oplog_ = std::make_shared<ZorlMutex<oplog::OpLog>>(LockKind::OpLog, group, arena_,
                                                     config_.merge_interval_in_s);
  state_ = std::make_shared<ZorlMutex<state::DocState>>(LockKind::DocState, group, arena_, config_,
                                                        peer_);
  diff_calc_ = std::make_shared<ZorlMutex<std::shared_ptr<diff_calc::DiffCalculator>>>(
      LockKind::DiffCalculator, group);
  txn_ = std::make_shared<ZorlMutex<TxnSlot>>(LockKind::Txn, group);
}

ZorlDoc::~ZorlDoc() {
  // The last handle is gone, so nobody can edit again: commit what is pending and open nothing.
  try {
    auto [options, slot] = barrier_commit();
    if (!slot) die("dropping a document should hand back the transaction slot");
  } catch (...) {
    // A subscriber threw; the pending ops are committed all the same, and a destructor has
    // nobody to pass the exception to.
  }
}

// ---- containers ----

bool ZorlDoc::has_container(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  return state_->lock()->does_container_exist(id);
}

void ZorlDoc::ensure_root_container(const ContainerID& id) {
  if (!id.is_root() || id.is_mergeable()) return;
  // A stored state that cannot be read is left unloaded; the reads and edits that need it
  // report its error.
  (void)state_->lock()->store.ensure_container(id);
}

handler::Handler ZorlDoc::make_handler(const ContainerID& id) {
  ensure_root_container(id);
  const ContainerIdx idx = arena_.register_container(id);
  return handler::Handler::from_attached(handler::BasicHandler{id, self_.lock(), idx});
}

std::optional<handler::Handler> ZorlDoc::get_handler(const ContainerID& id) {
  if (!has_container(id)) return std::nullopt;
  return make_handler(id);
}

namespace {

std::string missing_message(std::string_view kind) {
  return fmt::format(
      "The container does not exist in the document. Use `try_get_{}` or `get_container` to "
      "check for existence.",
      kind);
}

}  // namespace

handler::Handler ZorlDoc::get_text(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::Text) {
    die(missing_message("text"));
  }
  return make_handler(id);
}

handler::Handler ZorlDoc::get_list(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::List) {
    die(missing_message("list"));
  }
  return make_handler(id);
}

handler::Handler ZorlDoc::get_movable_list(const ContainerID& id) {
  if (!has_container(id) || id.container_type() != zorl_common::ContainerType::MovableList) {
    die(missing_message("movable_list"));
  }
  return make_handler(id);
}

std::optional<handler::Handler> ZorlDoc::try_get_map(const ContainerID& id) {
  if (id.container_type() != zorl_common::ContainerType::Map) return std::nullopt;
  return get_handler(id);
}

std::optional<handler::Handler> ZorlDoc::try_get_tree(const ContainerID& id) {
  if (id.container_type() != zorl_common::ContainerType::Tree) return std::nullopt;
  return get_handler(id);
}

Frontiers ZorlDoc::oplog_frontiers() { return oplog_->lock()->dag().frontiers(); }

Frontiers ZorlDoc::state_frontiers() { return state_->lock()->frontiers; }

version::VersionVector ZorlDoc::oplog_vv() { return oplog_->lock()->dag().vv(); }

bool ZorlDoc::is_shallow() { return !oplog_->lock()->dag().shallow_since_vv().empty(); }

Frontiers ZorlDoc::shallow_since_frontiers() {
  return oplog_->lock()->dag().shallow_since_frontiers();
}

// ---- peer id ----

void ZorlDoc::renew_peer_id() { (void)change_peer_id(random_peer_id(), true); }

std::expected<void, ZorlError> ZorlDoc::set_peer_id(PeerID peer) {
  if (peer == kInvalidPeer) return std::unexpected(ZorlError::InvalidPeerID{});
  return change_peer_id(peer, false);
}

std::expected<void, ZorlError> ZorlDoc::change_peer_id(PeerID peer, bool fatal_in_txn) {
  ID announced{peer, 0};
  std::exception_ptr failed;
  {
    auto oplog = oplog_->lock();
    announced.counter = oplog->dag().vv().get(peer).value_or(0);
  }
  if (auto_commit()) {
    bool in_txn = false;
    {
      auto state = state_->lock();
      state->peer->store(peer, std::memory_order_relaxed);
      in_txn = state->is_in_txn();
    }
    if (in_txn) {
      // The open transaction keeps the peer it opened with; committing it first gives its ops
      // the old id and the next transaction the new one.
      try {
        auto [options, slot] = barrier_commit();
        slot.reset();
        renew_txn_if_auto_commit(std::move(options));
      } catch (...) {
        // A subscriber threw after the commit went in, and the commit reopened the transaction
        // under the new id: that id is in use, so its subscribers still hear of it first.
        failed = std::current_exception();
      }
    }
  } else {
    auto state = state_->lock();
    if (state->is_in_txn()) {
      ZorlError error = ZorlError::TransactionError{"Cannot change peer id during transaction"};
      if (fatal_in_txn) die(error.message());
      return std::unexpected(std::move(error));
    }
    state->peer->store(peer, std::memory_order_relaxed);
  }
  // Told with no document lock held, so a subscriber may read the document.
  try {
    peer_id_subs_.emit(FixedKey{}, announced);
  } catch (...) {
    // The commit's exception came first; the caller gets that one.
    if (!failed) throw;
  }
  if (failed) std::rethrow_exception(failed);
  return {};
}

// ---- transactions ----

std::expected<txn::Transaction, ZorlError> ZorlDoc::txn_with_origin(std::string_view origin) {
  if (!can_edit()) {
    return std::unexpected(ZorlError::TransactionError{std::string(kReadonlyDetached)});
  }
  std::shared_ptr<ZorlDoc> self = self_.lock();
  if (!self) die("a transaction needs a live document handle");
  auto opened = txn::Transaction::new_with_origin(self, zorl_common::InternalString(origin));
  if (opened) opened->set_on_commit(make_on_commit(observer_, local_update_subs_.downgrade()));
  return opened;
}

void ZorlDoc::start_auto_commit() {
  auto_commit_.store(true, std::memory_order_relaxed);
  auto slot = txn_->lock();
  if (slot->has_value() || !can_edit()) return;
  open_auto_commit_txn(*this, *slot, std::nullopt,
                       "auto-commit should be able to create a transaction");
}

void ZorlDoc::renew_txn_if_auto_commit(std::optional<txn::CommitOptions> options) {
  if (!auto_commit() || !can_edit()) return;
  auto slot = txn_->lock();
  if (slot->has_value()) return;
  open_auto_commit_txn(*this, *slot, options, "auto-commit should be able to renew a transaction");
}

void ZorlDoc::set_next_commit_options(const txn::CommitOptions& options) {
  auto slot = txn_->lock();
  if (slot->has_value()) (*slot)->set_options(options);
}

std::pair<std::optional<txn::CommitOptions>, std::optional<ZorlMutexGuard<TxnSlot>>>
ZorlDoc::commit_internal(const txn::CommitOptions& options, bool keep_empty_options) {
  if (!auto_commit()) return {std::nullopt, txn_->lock()};
  // The first exception a subscriber throws. The commit goes on regardless (pending ops must
  // not be lost, least of all while the last handle is dropped) and it is rethrown at the end.
  std::exception_ptr failed;
  // The caller gets the exception instead of the slot, so leave the document as an edit
  // expects it: the slot free and, unless the document is going away, a transaction open.
  // Later exceptions are dropped so that the caller sees the first.
  const auto rethrow_failed = [&](std::optional<ZorlMutexGuard<TxnSlot>>& slot,
                                  const std::optional<txn::CommitOptions>& handed_back,
                                  std::optional<txn::OnCommitFn>& callback, const IdSpan& span) {
    if (!(*slot)->has_value() && can_edit() && !self_.expired()) {
      open_auto_commit_txn(*this, **slot, handed_back,
                           "auto-commit should be able to renew a transaction");
    }
    slot.reset();
    if (callback) {
      try {
        (*callback)(*this, span);
      } catch (...) {
      }
    }
    std::rethrow_exception(failed);
  };
  for (;;) {
    bool first_commit = false;
    {
      auto slot = txn_->lock();
      if (!slot->has_value()) return {std::nullopt, std::move(slot)};
      first_commit = (*slot)->is_peer_first_update();
      if (first_commit) (*slot)->clear_peer_first_update();
    }
    if (first_commit) {
      const PeerID peer = state_->lock()->peer->load(std::memory_order_relaxed);
      try {
        first_commit_subs_.emit(FixedKey{}, peer);
      } catch (...) {
        failed = std::current_exception();
      }
    }

    std::optional<ZorlMutexGuard<TxnSlot>> slot(txn_->lock());
    if (!(*slot)->has_value()) {
      if (!failed) return {std::nullopt, std::move(slot)};
      std::optional<txn::OnCommitFn> none;
      rethrow_failed(slot, std::nullopt, none, IdSpan());
    }
    txn::Transaction open = std::move(***slot);
    (*slot)->reset();
    std::optional<txn::OnCommitFn> callback = open.take_on_commit();
    if (options.origin) open.origin_ = *options.origin;
    if (options.timestamp) open.timestamp_ = options.timestamp;
    if (options.commit_msg) open.msg_ = options.commit_msg;
    const IdSpan span(open.peer(), open.start_counter(), open.next_counter());

    // Committed on this document directly: while the last handle is being dropped, the
    // transaction's own reference to it no longer resolves.
    std::expected<std::optional<txn::CommitOptions>, ZorlError> committed = std::nullopt;
    try {
      committed = open.commit_to(*this);
    } catch (...) {
      // Only a pre-commit subscriber throws, and the change went in regardless.
      if (!failed) failed = std::current_exception();
    }
    if (!committed) die(fmt::format("commit failed: {}", committed.error().message()));
    std::optional<txn::CommitOptions> handed_back = std::move(*committed);
    if (handed_back && options.origin) handed_back->origin.reset();
    if (!keep_empty_options) handed_back.reset();

    if (failed) rethrow_failed(slot, handed_back, callback, span);

    if (options.immediate_renew && can_edit()) {
      open_auto_commit_txn(*this, **slot, handed_back,
                           "auto-commit should be able to renew a transaction");
    }
    if (!callback) {
      if (options.immediate_renew) return {std::move(handed_back), std::nullopt};
      return {std::move(handed_back), std::move(slot)};
    }
    // Events and update subscribers may use the document: nothing of it is locked now.
    slot.reset();
    (*callback)(*this, span);
    slot.emplace(txn_->lock());
    if (options.immediate_renew) return {std::move(handed_back), std::nullopt};
    if (!(*slot)->has_value()) return {std::move(handed_back), std::move(slot)};
    // A callback opened a transaction: commit that one too, so that a caller keeping the slot
    // never holds it over an open transaction.
  }
}

void ZorlDoc::commit_then_renew() { (void)commit_internal(txn::CommitOptions{}, false); }

std::pair<std::optional<txn::CommitOptions>, std::optional<ZorlMutexGuard<TxnSlot>>>
ZorlDoc::barrier_commit() {
  txn::CommitOptions barrier;
  barrier.immediate_renew = false;
  return commit_internal(barrier, true);
}

// ---- events and subscriptions ----

Subscription ZorlDoc::subscribe_root(subscription::Subscriber callback) {
  // State before subscriber table: recording starts exactly where the subscriber starts.
  auto state = state_->lock();
  if (!state->event_recorder.recording) state->start_recording();
  return observer_.subscribe_root(std::move(callback));
}

Subscription ZorlDoc::subscribe(const ContainerID& id, subscription::Subscriber callback) {
  const ContainerIdx idx = arena_.register_container(id);
  auto state = state_->lock();
  if (!state->event_recorder.recording) state->start_recording();
  return observer_.subscribe(idx, std::move(callback));
}

Subscription ZorlDoc::subscribe_local_update(subscription::LocalUpdateCallback callback) {
  return local_update_subs_.insert(FixedKey{}, std::move(callback));
}

Subscription ZorlDoc::subscribe_pre_commit(subscription::PreCommitCallback callback) {
  return pre_commit_subs_.insert(FixedKey{}, std::move(callback));
}

Subscription ZorlDoc::subscribe_peer_id_change(subscription::PeerIdUpdateCallback callback) {
  return peer_id_subs_.insert(FixedKey{}, std::move(callback));
}

void ZorlDoc::emit_events() {
  for (event::DocDiff& diff : take_recorded_events(*state_)) observer_.emit(std::move(diff));
}

std::vector<event::DocDiff> ZorlDoc::drop_pending_events() { return take_recorded_events(*state_); }

void ZorlDoc::reserve_containers(std::size_t more) {
  const std::size_t total = arena_.container_count() + more;
  arena_.reserve_containers(more);
  state_->lock()->store.inner().reserve_slots(total);
}

void ZorlDoc::set_clock(Clock clock) {
  auto oplog = oplog_->lock();
  clock_ = std::move(clock);
}

}  // namespace zorl_internal::zorl
