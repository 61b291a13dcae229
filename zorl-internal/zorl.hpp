#pragma once

// `ZorlDoc`: the engine document. Callers hold it through `std::shared_ptr<ZorlDoc>` (the
// handle); every copy of the pointer is the same document. Handlers and the document state keep
// weak references, so the document lives as long as a strong handle does.
//
// The document owns its change log, its state, the arena both register into, its settings and
// the transaction slot. Its four large parts sit behind document locks (lock.hpp), always taken
// in the order transaction slot, change log, state, diff calculator; no operation here holds two
// of them at once except where it says so. The peer id, the flags and the settings are atomics,
// read without any lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/lock.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/subscription.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/utils/subscription.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::diff_calc {
// Computes per-container diffs between versions; defined with the diff calculation.
class DiffCalculator;
// Text calculators one import leaves for the next; defined with the diff calculation.
struct KeptTexts;
}  // namespace zorl_internal::diff_calc

namespace zorl_internal::zorl {

using container::idx::ContainerIdx;
using lock::ZorlMutex;
using lock::ZorlMutexGuard;
using version::frontiers::Frontiers;
using zorl_common::ContainerID;
using zorl_common::PeerID;
using zorl_common::ZorlError;

// The reserved peer id (all bits set): detached handlers and deleted tree nodes use it, so no
// document ever takes it.
inline constexpr PeerID kInvalidPeer = ~PeerID{0};

// The transaction slot: the open transaction, if any.
using TxnSlot = std::optional<txn::Transaction>;

// Milliseconds since the Unix epoch; commits read it for their timestamps.
using Clock = std::function<std::int64_t()>;
// The system wall clock.
std::int64_t system_clock_ms();

using utils::subscription::Subscription;

// What `ZorlDoc::export_` writes.
struct ExportMode {
  // The whole document: history and the latest state (a blob of mode 3).
  struct Snapshot {};
  // Every change that `from` lacks (mode 4).
  struct Updates {
    version::VersionVector from;
  };
  // The changes inside the spans (mode 4).
  struct UpdatesInRange {
    std::vector<zorl_common::IdSpan> spans;
  };
  // History trimmed to start at (about) `frontiers`, with the state there (mode 3).
  struct ShallowSnapshot {
    Frontiers frontiers;
  };
  // The state at `frontiers` (the latest version when none) with next to no history (mode 3).
  struct StateOnly {
    std::optional<Frontiers> frontiers;
  };
  // The document as it was at `version`: its history up to there and its state there (mode 3).
  struct SnapshotAt {
    Frontiers version;
  };
  std::variant<Snapshot, Updates, UpdatesInRange, ShallowSnapshot, StateOnly, SnapshotAt> v;
};

class ZorlDoc {
  struct Private {};

 public:
  // An empty document: empty change log and state, a random peer id, no transaction,
  // auto-commit off, not detached. Stops the program when the system's entropy source fails.
  static std::shared_ptr<ZorlDoc> new_doc();
  explicit ZorlDoc(Private);
  // With auto-commit on, the open transaction is committed as a barrier commit (the first-commit
  // notice, events and local updates included); no new one is opened.
  ~ZorlDoc();
  ZorlDoc(const ZorlDoc&) = delete;
  ZorlDoc& operator=(const ZorlDoc&) = delete;

  // Whether the container exists: a plain root always does; a mergeable root or a normal id
  // when the state knows it.
  bool has_container(const ContainerID& id);
  // Gives a plain root a state in the container store; nothing for any other id.
  void ensure_root_container(const ContainerID& id);
  // An attached handler for an existing container, or none.
  std::optional<handler::Handler> get_handler(const ContainerID& id);
  // Handlers of a kind. The caller passes an existing container of that kind; anything else
  // stops the program with the kind's message.
  handler::Handler get_text(const ContainerID& id);
  handler::Handler get_list(const ContainerID& id);
  handler::Handler get_movable_list(const ContainerID& id);
  // None when the container is missing or of another kind.
  std::optional<handler::Handler> try_get_map(const ContainerID& id);
  std::optional<handler::Handler> try_get_tree(const ContainerID& id);

  // Copies of the change log's latest version and of the version the state stands at; they
  // differ only while the document is detached.
  Frontiers oplog_frontiers();
  Frontiers state_frontiers();
  // A copy of the change log's version vector (per peer, the counter after its last known
  // change), taken under the change log lock and released before returning, so that callers
  // need not hold that lock themselves next to calls that take it.
  version::VersionVector oplog_vv();
  // Whether the history is trimmed (loaded from a shallow snapshot), and where the kept history
  // starts (empty for a complete history). Versions before that start cannot be checked out.
  bool is_shallow();
  Frontiers shallow_since_frontiers();

  // ---- import, export and checkout (zorl/import.cpp, zorl/export.cpp, zorl/checkout.cpp) ----

  // Runs `operation` with every earlier local op committed and the transaction slot held, then
  // releases the slot and reopens the auto-commit transaction (carrying the committed
  // transaction's options when it held no ops), whatever the operation returned.
  template <typename Operation>
  auto with_barrier(Operation&& operation) {
    auto [options, slot] = barrier_commit();
    struct Reopen {
      ZorlDoc* doc;
      std::optional<txn::CommitOptions>* options;
      std::optional<ZorlMutexGuard<TxnSlot>>* slot;
      ~Reopen() {
        slot->reset();
        doc->renew_txn_if_auto_commit(std::move(*options));
      }
    } reopen{this, &options, &slot};
    return operation();
  }
  // The document as a blob; see `ExportMode`. Runs under a barrier, so the blob holds every
  // local edit made before the call. Errors: "snapshot length overflow" (internal).
  std::expected<std::vector<std::uint8_t>, zorl_common::ZorlEncodeError> export_(
      const ExportMode& mode);
  // Merges a blob (any mode) into the document with the empty origin, under a barrier.
  std::expected<encoding::ImportStatus, ZorlError> import_(std::span<const std::uint8_t> bytes);
  // Merges a blob into the document; events carry `origin`. The caller has committed and holds
  // the transaction slot. A refused blob leaves the document as it was (a refused snapshot into
  // an empty document leaves it empty). Events queued by the import are delivered before it
  // returns, except after a header refusal or `ImportWhenInTxn`.
  std::expected<encoding::ImportStatus, ZorlError> _import_with(zorl_common::Bytes bytes,
                                                                std::string_view origin);

  // Moves the state to `frontiers` (reduced to a minimal set first) and delivers the events
  // (trigger Checkout, origin "checkout"); the document is detached afterwards unless the state
  // already stood there at the latest version. Errors: FrontiersNotFound,
  // SwitchToVersionBeforeShallowRoot, NotFoundError, the state's own; the state then stays.
  std::expected<void, ZorlError> checkout(const Frontiers& frontiers);
  // Commits and, when detached, moves the state to the latest version and attaches it.
  void checkout_to_latest();
  // Allows or forbids edits while detached. Allowing it on a detached document gives it a new
  // peer id and opens a transaction.
  void set_detached_editing(bool enabled);
  // The checkout core: records the events of the move (not delivered). The caller holds the
  // transaction slot (else TransactionError); `to_commit_then_renew` changes nothing.
  std::expected<void, ZorlError> _checkout_without_emitting(const Frontiers& frontiers,
                                                            bool to_shrink_frontiers,
                                                            bool to_commit_then_renew);
  std::expected<void, ZorlError> _checkout_without_emitting_with_event(
      const Frontiers& frontiers, bool to_shrink_frontiers, zorl_common::InternalString origin,
      event::EventTrigger trigger);
  // Checks out the latest version, delivers the events, renews the peer id when detached
  // editing is on, then attaches the document. The caller holds the slot and has committed.
  std::expected<void, ZorlError> _checkout_to_latest_without_commit_with_event(
      zorl_common::InternalString origin, event::EventTrigger trigger);

  // Where `cursor` stands now (zorl/query_pos.cpp). A live anchor, or no anchor in a container
  // with a state, is answered from the state with no updated cursor and nothing committed. A
  // deleted anchor is answered under a barrier from the history (the element's last deletion,
  // by greatest lamport then peer), with a cursor made at the answer. IdNotFound: the container
  // is missing, has no positions (map, tree, counter, unknown), or the element or its deletion
  // cannot be found; HistoryCleared: the element is in the trimmed history; ContainerDeleted:
  // the state does not know the container.
  std::expected<cursor::PosQueryResult, cursor::CannotFindRelativePosition> query_pos(
      const cursor::Cursor& cursor);

  // The peer id the next transaction will use.
  PeerID peer_id() const { return peer_->load(std::memory_order_relaxed); }
  // Gives the document a fresh random peer id (never the reserved one). With auto-commit on,
  // an open transaction is committed under the old id first and reopened; with it off, an open
  // transaction stops the program ("Cannot change peer id during transaction").
  void renew_peer_id();
  // Sets the peer id. The reserved id fails with InvalidPeerID. With auto-commit on, an open
  // transaction is committed under the old id first and reopened; with it off, an open
  // transaction fails with TransactionError "Cannot change peer id during transaction". When a
  // subscriber throws during that commit, the new id stays and is announced, then the exception
  // goes on.
  std::expected<void, ZorlError> set_peer_id(PeerID peer);
  // Replaces the whole table of mark rules (mark key -> expand rule) of every text.
  void config_text_style(configure::StyleConfigMap map) {
    config_.set_text_style_config(std::move(map));
  }

  // ---- transactions ----

  // Opens a transaction named `origin` without putting it into the slot. A detached document
  // without detached editing refuses with TransactionError (the read-only text); otherwise the
  // errors of `Transaction::new_with_origin`.
  std::expected<txn::Transaction, ZorlError> txn_with_origin(std::string_view origin);
  // Switches auto-commit on and, unless a transaction is open or the document is read-only
  // detached, opens one with the empty origin. Called with the slot free.
  void start_auto_commit();
  // With auto-commit on, the slot empty and the document writable: opens a transaction with the
  // empty origin carrying `options`. In every other case the options are discarded.
  void renew_txn_if_auto_commit(std::optional<txn::CommitOptions> options);
  // Applies the options to the open transaction; without one they are dropped.
  void set_next_commit_options(const txn::CommitOptions& options);
  // Commits the open transaction with `options` merged in. Returns the options of an empty
  // transaction when `keep_empty_options` is set, and the held slot when the caller is to keep
  // it: always without immediate renew, and whenever auto-commit is off. When a first-commit or
  // pre-commit subscriber throws, the change is committed all the same, the slot is released
  // with a transaction reopened (auto-commit being on), the events are delivered, and the first
  // exception thrown is rethrown (a later one from the event or update subscribers is dropped).
  std::pair<std::optional<txn::CommitOptions>, std::optional<ZorlMutexGuard<TxnSlot>>>
  commit_internal(const txn::CommitOptions& options, bool keep_empty_options);
  // Commits and opens the next transaction at once.
  void commit_then_renew();
  // The commit of a barrier: `commit_internal` without immediate renew, keeping the options of
  // an empty transaction. It opens nothing and hands back the slot, empty, for the caller to
  // release before reopening with `renew_txn_if_auto_commit` and the options.
  std::pair<std::optional<txn::CommitOptions>, std::optional<ZorlMutexGuard<TxnSlot>>>
  barrier_commit();

  // ---- events and subscriptions ----
  // Callbacks run on the thread that committed, imported or checked out, with no document lock
  // held, except pre-commit callbacks (the transaction slot is held: they must not edit or
  // commit). Dropping the returned `Subscription` unsubscribes. Registering from inside a
  // delivery to the same table stops the program.

  // Every document event. The first registration starts recording events; changes made before
  // it produce none.
  Subscription subscribe_root(subscription::Subscriber callback);
  // Events of the container `id` and of everything below it; also starts recording.
  Subscription subscribe(const ContainerID& id, subscription::Subscriber callback);
  // The updates blob (mode 4) of each local commit that has ops.
  Subscription subscribe_local_update(subscription::LocalUpdateCallback callback);
  // The summary of each change before it is inserted, with a modifier for its message and
  // timestamp.
  Subscription subscribe_pre_commit(subscription::PreCommitCallback callback);
  // (new peer, its next counter) after every change of the peer id.
  Subscription subscribe_peer_id_change(subscription::PeerIdUpdateCallback callback);
  // Delivers the events recorded so far (none unless recording) to the event subscribers, after
  // releasing the state lock. Imports and checkouts call it once their locks are released.
  void emit_events();
  // The events recorded and not yet delivered, taken without delivering them; empty when not
  // recording.
  std::vector<event::DocDiff> drop_pending_events();

  // Replaces the clock commits read for their timestamps (the system clock by default).
  void set_clock(Clock clock);
  // Makes room for `more` containers to be created beyond those known, so that a document
  // written in whole grows its container tables once instead of by doubling. Changes nothing
  // a reader sees.
  void reserve_containers(std::size_t more);
  // The clock's present time. The caller holds the change log lock, which guards the clock.
  std::int64_t clock_ms() const { return clock_(); }

  bool auto_commit() const { return auto_commit_.load(std::memory_order_relaxed); }
  // Whether the state shows a version other than the change log's latest.
  bool is_detached() const { return detached_.load(std::memory_order_acquire); }
  // Writable while detached: detached editing is on, or the document is not detached.
  bool can_edit() const { return !is_detached() || config_.detached_editing_enabled(); }

  // ---- parts, for the engine's own modules ----

  ZorlMutex<oplog::OpLog>& oplog() { return *oplog_; }
  ZorlMutex<state::DocState>& state() { return *state_; }
  ZorlMutex<TxnSlot>& txn() { return *txn_; }
  ZorlMutex<std::shared_ptr<diff_calc::DiffCalculator>>& diff_calculator() { return *diff_calc_; }
  const arena::SharedArena& arena() const { return arena_; }
  const configure::Configure& config() const { return config_; }
  void set_detached(bool detached) { detached_.store(detached, std::memory_order_release); }
  const subscription::Observer& observer() const { return observer_; }
  subscription::PreCommitSubscribers& pre_commit_subscribers() { return pre_commit_subs_; }
  subscription::PeerIdUpdateSubscribers& peer_id_change_subscribers() { return peer_id_subs_; }
  subscription::FirstCommitSubscribers& first_commit_subscribers() { return first_commit_subs_; }
  subscription::LocalUpdateSubscribers& local_update_subscribers() { return local_update_subs_; }

 private:
  // The four import paths (zorl/import.cpp). The document can take a snapshot: attached, no
  // change, no arena data and an empty state.
  bool can_import_snapshot();
  std::expected<encoding::ImportStatus, ZorlError> import_legacy(const encoding::ParsedBlob& blob);
  std::expected<encoding::ImportStatus, ZorlError> import_snapshot(
      const encoding::ParsedBlob& blob, const zorl_common::InternalString& origin);
  std::expected<encoding::ImportStatus, ZorlError> import_changes(
      const encoding::ParsedBlob& blob, const zorl_common::InternalString& origin);

  // Stores `peer` and tells the transaction slot, as `set_peer_id` describes; `fatal_in_txn`
  // turns the auto-commit-off refusal into a stop.
  std::expected<void, ZorlError> change_peer_id(PeerID peer, bool fatal_in_txn);
  // The handler of an existing container (steps shared by every getter).
  handler::Handler make_handler(const ContainerID& id);

  // Lock 2, the change log.
  std::shared_ptr<ZorlMutex<oplog::OpLog>> oplog_;
  // Lock 3, the document state.
  std::shared_ptr<ZorlMutex<state::DocState>> state_;
  arena::SharedArena arena_;
  configure::Configure config_;
  // Lock 4, the diff calculator; the calculator itself is made by the diff calculation.
  std::shared_ptr<ZorlMutex<std::shared_ptr<diff_calc::DiffCalculator>>> diff_calc_;
  // Lock 1, the transaction slot.
  std::shared_ptr<ZorlMutex<TxnSlot>> txn_;
  // The peer-id cell, shared with the state and its container store.
  state::SharedPeer peer_;
  subscription::Observer observer_{arena_};
  subscription::LocalUpdateSubscribers local_update_subs_;
  subscription::PeerIdUpdateSubscribers peer_id_subs_;
  subscription::FirstCommitSubscribers first_commit_subs_;
  subscription::PreCommitSubscribers pre_commit_subs_;
  // Guarded by the change log lock (lock 2).
  Clock clock_ = system_clock_ms;
  // What the last import's diff calculation kept for the next one; guarded by the change log
  // lock (lock 2). Valid only while the change log stays at the version it names.
  std::unique_ptr<diff_calc::KeptTexts> kept_texts_;
  std::atomic<bool> auto_commit_{false};
  std::atomic<bool> detached_{false};
  std::weak_ptr<ZorlDoc> self_;
};

// 8 bytes from the system's entropy source as one native-endian integer, redrawn while it is
// the reserved id. Stops the program when the source fails.
PeerID random_peer_id();

}  // namespace zorl_internal::zorl
