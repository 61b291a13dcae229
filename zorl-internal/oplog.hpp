#pragma once

// The op log: a document's history. It owns the history DAG (oplog/zorl_dag.hpp), the change
// store (oplog/change_store.hpp), the remote changes waiting for a dependency
// (oplog/pending_changes.hpp) and the record of an import that may still be undone.
//
// Local commits and imported changes enter through `insert_new_change`. An import that may fail
// while it is applied to the document state is bracketed by an import record: while it is open
// the DAG, the change store and the waiting lists keep the first value of whatever the import
// changes below the version it started from, and `rollback_import` puts everything back
// (entries the import created are removed wholesale by counter span).
//
// The op log is written over the change store's block codec (`Codec`, as the store is).
//
// The op log also owns the container history cache (history_cache.hpp), behind its own
// history-cache lock: once the cache has built an index, every inserted change is fed to it, and
// a rolled-back import discards its indexes.
//
// The document keeps the op log behind its op-log lock; its operations run one at a time. Inside,
// `insert_new_change` takes the DAG's locks, then the history-cache lock, then the arena's, then
// the change store's, releasing each group before the next.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/dag/iter.hpp"
#include "zorl-internal/history_cache.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/oplog/import_checks.hpp"
#include "zorl-internal/oplog/pending_changes.hpp"
#include "zorl-internal/oplog/zorl_dag.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog {

using change::Change;
using pending_changes::ImportedRanges;
using pending_changes::PendingChange;
using pending_changes::PendingChanges;
using pending_changes::PendingChangesRollback;
using pending_changes::PendingSlot;
using pending_changes::RemoteChangeState;
using version::Frontiers;
using version::ImVersionVector;
using version::VersionRange;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::PeerID;

// What a decoded batch would do, before it is applied.
struct ImportPreflight {
  bool has_ready_changes = false;         // some change is new and its deps' lamports are known
  bool deps_before_shallow_root = false;  // some new change depends on trimmed ops
  bool touches_list_or_tree = false;      // a ready or waiting change has a list or tree op
};

// How a replay's target relates to its source; the diff calculators pick their strategy by it.
enum class DiffCalcMode : std::uint8_t {
  Checkout = 0,              // the general case
  Import = 1,                // the target is strictly after the source
  ImportGreaterUpdates = 2,  // everything replayed lies after the whole source
  Linear = 3,                // the target extends the source along one line of history
};

namespace detail {
// Whether the change has an op on a list or a tree (type codes 1 and 3, top bit clear).
bool touches_list_or_tree(const Change& change);
// The DAG's op total minus the trimmed ops, each summed in wrapping 32-bit arithmetic.
std::int64_t visible_op_count(const VersionVector& vv, const ImVersionVector& trimmed);
// Widens `range`'s run of the span's (the change's) peer to cover the span (the change).
void merge_into(VersionRange& range, const zorl_common::IdSpan& span);
void merge_into(VersionRange& range, const Change& change);
}  // namespace detail

template <typename Codec>
class BasicOpLog;

// One step of a causal replay: the ops start .. end of the change `change` (start may lie
// inside the change, end beyond it), and the version the step's first op has seen. The version
// is one vector shared by every step: the walk empties and refills it at each step, and the
// consumer raises it op by op.
template <typename Codec>
struct ReplayStep {
  typename change_store::BasicChangeStore<Codec>::ChangeInBlock change;
  Counter start = 0;
  Counter end = 0;
  std::shared_ptr<VersionVector> version;
};

// The changes between a base version and a target, in causal order, as pieces of the stored
// changes (never copies). The op log must outlive the walk and stay unchanged while it runs.
template <typename Codec>
class ReplayWalk {
 public:
  std::optional<ReplayStep<Codec>> next();

 private:
  friend class BasicOpLog<Codec>;
  // `covering`: `base` is a covering base of `to` (`AppDag::covering_base`), so the steps'
  // versions are found above it.
  ReplayWalk(const BasicOpLog<Codec>& oplog, Frontiers from, dag::iter::Target target,
             VersionVector base, VersionVector to, bool covering)
      : oplog_(&oplog),
        iter_(oplog.dag(), std::move(from), std::move(target)),
        base_(std::move(base)),
        to_(std::move(to)) {
    if (covering) covered_.emplace(oplog.dag(), base_);
    in_hand_ = iter_.next();
  }

  const BasicOpLog<Codec>* oplog_;
  dag::DagCausalIter<AppDag> iter_;
  std::optional<typename dag::DagCausalIter<AppDag>::Item> in_hand_;
  Counter progress_ = 0;
  VersionVector base_;
  VersionVector to_;
  std::optional<zorl_dag::CoveredVersions> covered_;
  std::shared_ptr<VersionVector> version_ = std::make_shared<VersionVector>();
};

// Where a replay starts, how its target relates to its source, and the walk.
template <typename Codec>
struct Replay {
  VersionVector base;
  DiffCalcMode mode = DiffCalcMode::Checkout;
  ReplayWalk<Codec> walk;
  // The covering base of the source and the target (`AppDag::covering_base`), when the replay
  // searched for it: the calculators need not search again.
  std::optional<VersionVector> covering;
};

template <typename Codec>
class BasicOpLog {
 public:
  using ChangeStore = change_store::BasicChangeStore<Codec>;
  using ChangeInBlock = typename ChangeStore::ChangeInBlock;

  // An op found by ID: its change in its parsed block, and the op's index in the change.
  struct OpInBlock {
    ChangeInBlock change;
    std::size_t op_index = 0;
    const op::Op& op() const { return change.change().ops[op_index]; }
  };

  // The record of an open import. The DAG keeps its own share (AppDagRollback).
  struct ImportRollback {
    VersionVector dag_vv;  // the DAG's version when the record was opened
    typename ChangeStore::ImportRollbackBlocks store;  // `change_store_vv`, `saved_blocks`
    PendingChangesRollback pending;                    // waiting-list entries as they were
    arena::ArenaCheckpoint arena;  // the arena's sizes when the record was opened
  };

  // An empty history over `arena`; changes committed within `merge_interval` seconds of each
  // other may merge in the change store.
  BasicOpLog(arena::SharedArena arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval)
      : arena_(std::move(arena)),
        merge_interval_(std::move(merge_interval)),
        change_store_(ChangeStore::new_mem(arena_, merge_interval_)),
        dag_(new_dag(change_store_)),
        history_cache_(new_history_cache(change_store_)) {}
  BasicOpLog(const BasicOpLog&) = delete;
  BasicOpLog& operator=(const BasicOpLog&) = delete;

  AppDag& dag() { return *dag_; }
  const AppDag& dag() const { return *dag_; }
  const ChangeStore& change_store() const { return change_store_; }
  const arena::SharedArena& arena() const { return arena_; }
  // The container history cache behind its history-cache lock (taken after the DAG's locks and
  // before the arena's and the change store's). Calculators lock it through a const op log.
  sync::Mutex<history_cache::ContainerHistoryCache>& history_cache() const {
    return *history_cache_;
  }
  // Ops after the trimmed start, kept current after every insertion and rollback; readable
  // without the op-log lock.
  std::shared_ptr<const std::atomic<std::int64_t>> visible_op_count() const {
    return visible_op_count_;
  }
  PendingChanges& pending_changes() { return pending_changes_; }
  const PendingChanges& pending_changes() const { return pending_changes_; }
  // The open transaction added `n` ops to the DAG's version. Every writer of the count holds
  // the op-log lock, so a plain load and store do (no read-modify-write per keystroke).
  void add_local_visible_ops(std::int64_t n) {
    visible_op_count_->store(visible_op_count_->load(std::memory_order_relaxed) + n,
                             std::memory_order_relaxed);
  }
  // Where a commit keeps its change while it completes.
  std::optional<Change>& uncommitted_change() { return uncommitted_change_; }
  // An empty op list with the room a committed transaction's ops took, for the next transaction
  // to fill instead of growing a new one; an empty list without room when none is kept.
  change::OpVec take_spare_ops() { return std::exchange(spare_ops_, change::OpVec()); }
  // Keeps `ops`' room for `take_spare_ops`, unless it is beyond what is worth holding.
  void keep_spare_ops(change::OpVec&& ops);
  bool& import_state_flag() { return import_state_flag_; }
  const std::optional<ImportRollback>& import_rollback() const { return import_rollback_; }

  // Adds a change to the history: DAG, children registered in the arena, change store. From a
  // transaction (`from_txn`), the DAG's version already holds it and the merge interval applies.
  void insert_new_change(Change change, bool from_txn);

  // The op ID with lamport `idlp.lamport` of peer `idlp.peer`; none when the peer has no op
  // with that lamport.
  std::optional<ID> idlp_to_id(IdLp idlp) const;
  // The op holding `id`; none when the history lacks it.
  std::optional<OpInBlock> get_op_that_includes(ID id) const;
  // The greatest timestamp of the changes holding the IDs (0 for none).
  std::int64_t get_greatest_timestamp(const Frontiers& frontiers) const;
  // The DAG's op total minus the trimmed ops, summed in wrapping 32-bit arithmetic.
  std::int64_t calc_visible_op_count() const {
    return detail::visible_op_count(dag_->vv(), dag_->shallow_since_vv());
  }

  // What applying `changes` would do (nothing is applied).
  ImportPreflight preflight_import_changes(std::span<const Change> changes) const;
  // Opens an import record (dropping an earlier one without applying it).
  void begin_import_rollback_with_arena(arena::ArenaCheckpoint checkpoint);
  // Closes the record and keeps the import.
  void commit_import_rollback();
  // Closes the record and puts the op log back as it was when the record was opened: blocks,
  // DAG, waiting lists, arena sizes. Nothing without a record.
  void rollback_import();
  // Empties the op log after a failed snapshot import: fresh store, DAG and waiting lists; the
  // arena goes back to `checkpoint`.
  void reset_to_empty_for_failed_snapshot_import(arena::ArenaCheckpoint checkpoint);

  // Fills an empty op log from a snapshot's change-log section: the stored blocks, the DAG's
  // version and, for a trimmed history, its start (one change, whose deps it records). Errors of
  // the store's import come back unchanged; a trimmed start of several IDs, or one that does not
  // begin a stored change, gives DecodeError. After an error the caller empties the op log.
  std::expected<void, zorl_common::ZorlError> decode_change_store(zorl_common::Bytes bytes);

  // Files `change` under the op (peer, counter) it waits for.
  void push_pending_change(PeerID peer, Counter counter, PendingChange change);
  // The part of `change` the DAG does not hold yet (starting at its peer's known end, depending
  // on the op before); none when it holds all of it.
  std::optional<Change> trim_the_known_part_of_change(Change change) const;
  // Raises the change's lamport past its dependencies, cuts its known part and inserts the rest,
  // merging its counters into `range`. Answers false, inserting nothing, for a change that cannot
  // continue its peer's history.
  bool apply_change_from_remote(PendingChange change, VersionRange& range);
  // Retries the changes waiting for ops up to each of `ids` (a stack: the last first, and the
  // last IDs of applied changes are pushed on it). A waiting change that turns out not to fit
  // the history (it cannot continue its peer's, or its ops fail the import checks) is dropped
  // with a warning diagnostic; its first and end counters go to `dropped`.
  void try_apply_pending(std::vector<ID> ids, VersionRange& range,
                         std::vector<zorl_common::IdSpan>& dropped);

  // The replay from the common ancestor of the source (`from_vv`, `from`) and the target
  // (`to_vv`, `to`) up to everything both hold; an ancestor before a trimmed history's start
  // starts at that start instead.
  Replay<Codec> iter_from_replay_base_causally(const VersionVector& from_vv, const Frontiers& from,
                                               const VersionVector& to_vv,
                                               const Frontiers& to) const;
  // The same replay, given what `import_covering_base` answers for the two versions.
  Replay<Codec> iter_from_replay_base_causally(const VersionVector& from_vv, const Frontiers& from,
                                               const VersionVector& to_vv, const Frontiers& to,
                                               std::optional<VersionVector> covering) const;
  // The covering base of the source and the target when the target is ahead of the source on a
  // complete history (an import), none otherwise. Unless it is the source itself, the replay
  // from the source to the target starts there.
  std::optional<VersionVector> import_covering_base(const VersionVector& from_vv,
                                                    const VersionVector& to_vv) const;
  // The replay of everything `to_vv` holds beyond `base` (a version it contains, with frontiers
  // `base_frontiers`), in causal order, with no ancestor search: for callers that chose the base
  // themselves. Its mode is Checkout. `covering`: `base` is a covering base of `to_vv`
  // (`AppDag::covering_base`), which spares the walk the history below it.
  Replay<Codec> iter_causally_from(const VersionVector& base, const Frontiers& base_frontiers,
                                   const VersionVector& to_vv, bool covering = false) const;

 private:
  // The replay from `base`, a covering base of `to_vv`, in `mode`.
  Replay<Codec> iter_causally_from_with_mode(VersionVector base, DiffCalcMode mode,
                                             VersionVector to_vv) const;
  // The change store as the DAG reads it.
  class StoreNodeSource : public zorl_dag::DagNodeSource {
   public:
    explicit StoreNodeSource(ChangeStore store) : store_(std::move(store)) {}
    std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const override {
      return store_.get_dag_nodes_that_contains(id);
    }
    std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const override {
      return store_.get_last_dag_nodes_for_peer(peer);
    }

   private:
    ChangeStore store_;
  };
  static std::unique_ptr<AppDag> new_dag(const ChangeStore& store) {
    return std::make_unique<AppDag>(std::make_shared<StoreNodeSource>(store));
  }
  static std::unique_ptr<sync::Mutex<history_cache::ContainerHistoryCache>> new_history_cache(
      ChangeStore store) {
    return std::make_unique<sync::Mutex<history_cache::ContainerHistoryCache>>(
        history_cache::ContainerHistoryCache(
            [store = std::move(store)](const std::function<void(const Change&)>& visit) {
              store.visit_all_changes(visit);
            }));
  }
  void refresh_visible_op_count() {
    visible_op_count_->store(calc_visible_op_count(), std::memory_order_relaxed);
  }

  arena::SharedArena arena_;
  std::shared_ptr<std::atomic<std::int64_t>> merge_interval_;
  ChangeStore change_store_;
  std::unique_ptr<AppDag> dag_;
  // Lock: the history-cache lock (see the top of this file for its place in the lock order).
  std::unique_ptr<sync::Mutex<history_cache::ContainerHistoryCache>> history_cache_;
  // Written only by this op log's members, under the op-log lock; read anywhere.
  std::shared_ptr<std::atomic<std::int64_t>> visible_op_count_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  PendingChanges pending_changes_;
  std::optional<Change> uncommitted_change_;
  // Empty; its room is what `take_spare_ops` hands out.
  change::OpVec spare_ops_;
  std::optional<ImportRollback> import_rollback_;
  bool import_state_flag_ = false;
};

// Hands one decoded batch of changes to the op log: known ones are skipped, ones depending on
// ops before a trimmed history's start are set aside, ready ones are inserted, the rest wait;
// then waiting changes that the batch completes are retried. A change that cannot continue its
// peer's history ends the import with DecodeDataCorruptionError; the changes inserted before it
// stay.
template <typename Codec>
std::expected<ImportedRanges, zorl_common::ZorlError> apply_decoded_changes_to_oplog(
    BasicOpLog<Codec>& oplog, std::vector<Change> changes);

// ---- how it works ----

template <typename Codec>
void BasicOpLog<Codec>::insert_new_change(Change change, bool from_txn) {
  dag_->handle_new_change(change.id, change.lamport, change.deps,
                          static_cast<std::size_t>(change.atom_len()), from_txn);
  history_cache_->lock()->insert_by_new_change(change);
  // A transaction registered and linked each child its ops create as it applied them to the
  // state: only a change from elsewhere brings unknown children.
  if (!from_txn) {
    for (const op::Op& op : change.ops) {
      op::content::visit_created_children(
          op.content, arena_,
          [&](const zorl_common::ContainerID& id) { arena_.register_child(id, op.container); });
    }
  }
  change::OpVec emptied = change_store_.insert_change_inner(
      std::move(change), true, from_txn, import_rollback_ ? &import_rollback_->store : nullptr);
  if (from_txn) keep_spare_ops(std::move(emptied));
  refresh_visible_op_count();
}

template <typename Codec>
void BasicOpLog<Codec>::keep_spare_ops(change::OpVec&& ops) {
  // A loaded document commits a few thousand ops at a time; one giant transaction's buffer is
  // not worth holding for the rest of the session.
  constexpr std::size_t kMaxSpareOps = std::size_t{1} << 14;
  if (ops.capacity() > kMaxSpareOps || ops.capacity() <= spare_ops_.capacity()) return;
  ops.clear_keeping_room();
  spare_ops_ = std::move(ops);
}

template <typename Codec>
std::optional<ID> BasicOpLog<Codec>::idlp_to_id(IdLp idlp) const {
  auto found = change_store_.get_change_by_lamport_lte(idlp.peer, idlp.lamport);
  if (!found) return std::nullopt;
  const Change& c = found->change();
  if (idlp.lamport < c.lamport) return std::nullopt;
  const std::uint64_t offset = static_cast<std::uint64_t>(idlp.lamport) - c.lamport;
  if (offset >= c.atom_len()) return std::nullopt;
  return ID{c.id.peer, static_cast<Counter>(c.id.counter + static_cast<Counter>(offset))};
}

template <typename Codec>
auto BasicOpLog<Codec>::get_op_that_includes(ID id) const -> std::optional<OpInBlock> {
  auto found = change_store_.get_change(id);
  if (!found) return std::nullopt;
  const Change& c = found->change();
  if (id.counter >= c.ctr_end() || c.ops.empty()) return std::nullopt;
  std::size_t lo = 0;
  std::size_t hi = c.ops.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const Counter at = c.ops[mid].counter;
    if (at > id.counter) {
      hi = mid;
    } else if (at == id.counter) {
      lo = mid;
      break;
    } else {
      lo = mid + 1;
    }
  }
  const std::size_t index = c.ops[lo].counter <= id.counter ? lo : lo - 1;
  return OpInBlock{std::move(*found), index};
}

template <typename Codec>
std::int64_t BasicOpLog<Codec>::get_greatest_timestamp(const Frontiers& frontiers) const {
  std::int64_t greatest = 0;
  for (ID id : frontiers) {
    auto found = change_store_.get_change(id);
    if (!found) zorl_common::die("the change store lacks the change of a head");
    greatest = std::max(greatest, found->change().timestamp);
  }
  return greatest;
}

template <typename Codec>
ImportPreflight BasicOpLog<Codec>::preflight_import_changes(std::span<const Change> changes) const {
  ImportPreflight out;
  for (const Change& c : changes) {
    if (dag_->vv().get(c.id.peer).value_or(0) >= c.ctr_end()) continue;
    if (dag_->import_deps_before_shallow_root(c.deps)) {
      out.deps_before_shallow_root = true;
      continue;
    }
    if (!dag_->get_change_lamport_from_deps(c.deps)) continue;
    out.has_ready_changes = true;
    if (detail::touches_list_or_tree(c)) out.touches_list_or_tree = true;
  }
  if (!out.has_ready_changes || out.touches_list_or_tree) return out;
  for (const auto& [peer, entries] : pending_changes_) {
    for (const auto& [counter, waiting] : entries) {
      for (const PendingChange& pc : waiting) {
        if (detail::touches_list_or_tree(pc.change)) {
          out.touches_list_or_tree = true;
          return out;
        }
      }
    }
  }
  return out;
}

template <typename Codec>
void BasicOpLog<Codec>::begin_import_rollback_with_arena(arena::ArenaCheckpoint checkpoint) {
  VersionVector vv = dag_->vv();
  dag_->begin_rollback_record();
  ImportRollback record;
  record.dag_vv = vv;
  record.store.change_store_vv = std::move(vv);
  record.arena = std::move(checkpoint);
  import_rollback_ = std::move(record);
}

template <typename Codec>
void BasicOpLog<Codec>::commit_import_rollback() {
  dag_->commit_rollback_record();
  import_rollback_.reset();
}

template <typename Codec>
void BasicOpLog<Codec>::rollback_import() {
  if (!import_rollback_) return;
  ImportRollback record = std::move(*import_rollback_);
  import_rollback_.reset();
  change_store_.rollback_blocks(record.store);
  dag_->rollback_to_record();
  pending_changes::restore_pending_changes(pending_changes_, record.pending);
  // Undoing the indexes entry by entry would cost more than rebuilding them on the next need.
  history_cache_->lock()->discard_indexes();
  arena_.rollback(record.arena);
  refresh_visible_op_count();
}

template <typename Codec>
void BasicOpLog<Codec>::reset_to_empty_for_failed_snapshot_import(
    arena::ArenaCheckpoint checkpoint) {
  arena_.rollback(checkpoint);
  ChangeStore store = ChangeStore::new_mem(arena_, merge_interval_);
  history_cache_ = new_history_cache(store);
  dag_ = new_dag(store);
  change_store_ = std::move(store);
  pending_changes_.clear();
  import_state_flag_ = false;
  uncommitted_change_.reset();
  import_rollback_.reset();
  visible_op_count_->store(0, std::memory_order_relaxed);
}

template <typename Codec>
std::expected<void, zorl_common::ZorlError> BasicOpLog<Codec>::decode_change_store(
    zorl_common::Bytes bytes) {
  auto imported = change_store_.import_all(std::move(bytes));
  if (!imported) return std::unexpected(std::move(imported.error()));
  if (!dag_->vv().empty()) zorl_common::die("decode_change_store needs an empty op log");
  // Indexes built over the empty history would miss every stored change.
  history_cache_->lock()->discard_indexes();
  Frontiers root_deps;
  if (imported->start) {
    const auto start = imported->start->frontiers.as_single();
    if (!start) {
      return std::unexpected(zorl_common::ZorlError::DecodeError{
          "decode_snapshot: a trimmed history must start at one change"});
    }
    auto nodes = change_store_.get_dag_nodes_that_contains(*start);
    const AppDagNode* found = nullptr;
    if (nodes) {
      for (const AppDagNode& node : *nodes) {
        if (node->contains(*start)) found = &node;
      }
    }
    if (found == nullptr || (*found)->cnt != start->counter) {
      return std::unexpected(zorl_common::ZorlError::DecodeError{
          "decode_snapshot: the trimmed history's start is not a stored change"});
    }
    root_deps = (*found)->deps;
  }
  dag_->set_stored_history(imported->vv, imported->frontiers);
  if (imported->start) {
    dag_->set_shallow_root(imported->start->frontiers, std::move(root_deps),
                           ImVersionVector::from_vv(imported->start->vv));
  }
  refresh_visible_op_count();
  return {};
}

template <typename Codec>
void BasicOpLog<Codec>::push_pending_change(PeerID peer, Counter counter, PendingChange change) {
  auto& entries = pending_changes_[peer];
  if (import_rollback_) {
    auto existing = entries.find(counter);
    PendingSlot slot;
    if (existing != entries.end()) {
      slot.v = PendingSlot::Prefix{existing->second.size()};
    } else {
      slot.v = PendingSlot::Absent{};
    }
    import_rollback_->pending.try_emplace(ID{peer, counter}, std::move(slot));
  }
  entries[counter].push_back(std::move(change));
}

template <typename Codec>
std::optional<Change> BasicOpLog<Codec>::trim_the_known_part_of_change(Change change) const {
  auto known = dag_->vv().get(change.id.peer);
  if (!known || *known <= change.id.counter) return change;
  if (*known >= change.ctr_end()) return std::nullopt;
  const auto offset = static_cast<std::uint64_t>(*known - change.id.counter);
  return change.slice(offset, change.atom_len());
}

template <typename Codec>
bool BasicOpLog<Codec>::apply_change_from_remote(PendingChange pc, VersionRange& range) {
  Change& change = pc.change;
  if (!dag_->calc_unknown_lamport_change(change.deps, change.lamport)) return false;
  auto trimmed = trim_the_known_part_of_change(std::move(change));
  if (!trimmed) return true;
  if (!pending_changes::continues_history(*dag_, *trimmed)) return false;
  if (!import_checks::ops_fit_history(*this, *trimmed)) return false;
  detail::merge_into(range, *trimmed);
  insert_new_change(std::move(*trimmed), false);
  return true;
}

template <typename Codec>
void BasicOpLog<Codec>::try_apply_pending(std::vector<ID> ids, VersionRange& range,
                                          std::vector<zorl_common::IdSpan>& dropped) {
  while (!ids.empty()) {
    const ID id = ids.back();
    ids.pop_back();
    auto peer_it = pending_changes_.find(id.peer);
    if (peer_it == pending_changes_.end()) continue;
    // Nothing waits for an op before counter 0 (the last ID of a change without ops).
    if (id.counter < 0) continue;
    auto& entries = peer_it->second;
    auto first = entries.begin();
    auto last = entries.upper_bound(id.counter);
    std::vector<std::pair<Counter, std::vector<PendingChange>>> taken;
    for (auto it = first; it != last; ++it) {
      if (import_rollback_) {
        const ID key{id.peer, it->first};
        auto& slots = import_rollback_->pending;
        auto slot = slots.find(key);
        if (slot == slots.end()) {
          slots.emplace(key, PendingSlot{PendingSlot::Saved{it->second}});
        } else if (auto* prefix = std::get_if<PendingSlot::Prefix>(&slot->second.v)) {
          if (prefix->length > it->second.size()) {
            zorl_common::die("a waiting-list entry is shorter than its recorded prefix");
          }
          std::vector<PendingChange> old(
              it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(prefix->length));
          slot->second.v = PendingSlot::Saved{std::move(old)};
        }
      }
      taken.emplace_back(it->first, std::move(it->second));
    }
    entries.erase(first, last);
    if (entries.empty()) pending_changes_.erase(peer_it);

    for (auto& [counter, changes] : taken) {
      for (PendingChange& pc : changes) {
        const RemoteChangeState state =
            pending_changes::remote_change_apply_state(dag_->vv(), pc.change);
        switch (state.kind) {
          case RemoteChangeState::Kind::Known:
            break;
          case RemoteChangeState::Kind::Ready: {
            const zorl_common::IdSpan span{pc.change.id.peer, pc.change.id.counter,
                                           static_cast<Counter>(pc.change.ctr_end())};
            ids.push_back(pc.change.id_last());
            // It came with an earlier import that was accepted while it waited; refusing the
            // import that completed its dependencies would punish the wrong sender.
            if (!apply_change_from_remote(std::move(pc), range)) {
              pending_changes::warn_dropped(span);
              dropped.push_back(span);
            }
            break;
          }
          case RemoteChangeState::Kind::Waiting:
            push_pending_change(state.waiting_for.peer, state.waiting_for.counter, std::move(pc));
            break;
        }
      }
    }
  }
}

template <typename Codec>
std::optional<ReplayStep<Codec>> ReplayWalk<Codec>::next() {
  if (!in_hand_) return std::nullopt;
  const AppDagNode node = in_hand_->node;
  const PeerID peer = node->peer;
  VersionVector& version = *version_;
  if (covered_) {
    version = covered_->of(node);
  } else {
    version = VersionVector();
    for (const auto& [p, end] : oplog_->dag().ensure_vv_for(node)) {
      if (end > 0) version.raise(p, end);
    }
  }
  const std::int64_t piece_start = node->cnt + static_cast<std::int64_t>(in_hand_->from);
  const std::int64_t piece_end = node->cnt + static_cast<std::int64_t>(in_hand_->end);
  const auto start = static_cast<Counter>(
      std::max<std::int64_t>({piece_start, progress_, base_.get(peer).value_or(0)}));
  const auto end =
      static_cast<Counter>(std::min<std::int64_t>(to_.get(peer).value_or(0), piece_end));

  auto found = oplog_->change_store().get_change(ID{peer, start});
  if (!found) zorl_common::die("the change store lacks a change the replay walks");
  const Change& c = found->change();
  if (c.ctr_end() < end) {
    progress_ = static_cast<Counter>(c.ctr_end());
  } else {
    in_hand_ = iter_.next();
    progress_ = 0;
  }
  // What the change's first op has seen: the node's version and its own peer's earlier ops.
  if (c.id.counter > 0) version.raise(peer, c.id.counter);
  return ReplayStep<Codec>{std::move(*found), start, end, version_};
}

template <typename Codec>
std::optional<VersionVector> BasicOpLog<Codec>::import_covering_base(
    const VersionVector& from_vv, const VersionVector& to_vv) const {
  if (!dag_->shallow_since_vv().empty()) return std::nullopt;
  if (to_vv.partial_cmp(from_vv) != std::partial_ordering::greater) return std::nullopt;
  return dag_->covering_base(from_vv, to_vv);
}

template <typename Codec>
Replay<Codec> BasicOpLog<Codec>::iter_from_replay_base_causally(const VersionVector& from_vv,
                                                                const Frontiers& from,
                                                                const VersionVector& to_vv,
                                                                const Frontiers& to) const {
  return iter_from_replay_base_causally(from_vv, from, to_vv, to,
                                        import_covering_base(from_vv, to_vv));
}

template <typename Codec>
Replay<Codec> BasicOpLog<Codec>::iter_from_replay_base_causally(
    const VersionVector& from_vv, const Frontiers& from, const VersionVector& to_vv,
    const Frontiers& to, std::optional<VersionVector> covering) const {
  VersionVector merged = from_vv;
  merged.extend_to_include_vv(to_vv);
  const bool ahead = to_vv.partial_cmp(from_vv) == std::partial_ordering::greater;
  if (covering && !(*covering == from_vv)) {
    // New changes that have not all seen the source (a concurrent import) give no shortcut
    // below: the ancestor search would fall back to a single-head version that may lie far
    // back in a busy shared history, and the replay from there would cost the history. Start
    // instead where every op to replay has seen the base.
    Replay<Codec> replay =
        iter_causally_from_with_mode(*covering, DiffCalcMode::Import, std::move(merged));
    replay.covering = std::move(covering);
    return replay;
  }

  Frontiers ancestor;
  DiffCalcMode mode = ahead ? DiffCalcMode::Import : DiffCalcMode::Checkout;
  if (!to.empty()) {
    auto [found, relation] = dag::_find_common_ancestor_new(*dag_, from, to);
    ancestor = std::move(found);
    if (relation == dag::AncestorMode::Linear) mode = DiffCalcMode::Linear;
    if (relation == dag::AncestorMode::AfterAll) mode = DiffCalcMode::ImportGreaterUpdates;
  }

  auto base = dag_->frontiers_to_vv(ancestor);
  if (!base) zorl_common::die("the version vector of the common ancestor should be in the dag");
  const std::partial_ordering against_start = base->partial_cmp(dag_->shallow_since_vv().to_vv());
  if (against_start == std::partial_ordering::less ||
      against_start == std::partial_ordering::unordered) {
    ancestor = dag_->shallow_since_frontiers();
    auto start = dag_->frontiers_to_vv(ancestor);
    base = start ? std::move(*start) : dag_->shallow_since_vv().to_vv();
  }

  dag::iter::Target target;
  for (const zorl_common::IdSpan& span : merged.exceeding_spans(*base)) {
    target.emplace(span.peer, span.counter);
  }
  VersionVector base_copy = *base;
  return Replay<Codec>{std::move(*base), mode,
                       ReplayWalk<Codec>(*this, std::move(ancestor), std::move(target),
                                         std::move(base_copy), std::move(merged), false),
                       std::move(covering)};
}

template <typename Codec>
Replay<Codec> BasicOpLog<Codec>::iter_causally_from(const VersionVector& base,
                                                    const Frontiers& base_frontiers,
                                                    const VersionVector& to_vv,
                                                    bool covering) const {
  dag::iter::Target target;
  for (const zorl_common::IdSpan& span : to_vv.exceeding_spans(base)) {
    target.emplace(span.peer, span.counter);
  }
  return Replay<Codec>{
      base, DiffCalcMode::Checkout,
      ReplayWalk<Codec>(*this, base_frontiers, std::move(target), base, to_vv, covering),
      std::nullopt};
}

template <typename Codec>
Replay<Codec> BasicOpLog<Codec>::iter_causally_from_with_mode(VersionVector base, DiffCalcMode mode,
                                                              VersionVector to_vv) const {
  Frontiers base_frontiers = dag_->vv_to_frontiers(base);
  Replay<Codec> replay = iter_causally_from(base, base_frontiers, to_vv, true);
  replay.mode = mode;
  return replay;
}

template <typename Codec>
std::expected<ImportedRanges, zorl_common::ZorlError> apply_decoded_changes_to_oplog(
    BasicOpLog<Codec>& oplog, std::vector<Change> changes) {
  ImportedRanges out;
  std::vector<ID> first_ids;
  std::vector<Change> deferred;
  for (Change& change : changes) {
    AppDag& dag = oplog.dag();
    if (dag.vv().get(change.id.peer).value_or(0) >= change.ctr_end()) continue;
    if (dag.import_deps_before_shallow_root(change.deps)) continue;
    first_ids.push_back(change.id_last());
    auto lamport = dag.get_change_lamport_from_deps(change.deps);
    if (!lamport) {
      deferred.push_back(std::move(change));
      continue;
    }
    change.lamport = *lamport;
    auto trimmed = oplog.trim_the_known_part_of_change(std::move(change));
    if (!trimmed) continue;
    if (!pending_changes::continues_history(dag, *trimmed) ||
        !import_checks::ops_fit_history(oplog, *trimmed)) {
      return std::unexpected(zorl_common::ZorlError::DecodeDataCorruptionError{});
    }
    detail::merge_into(out.applied, *trimmed);
    oplog.insert_new_change(std::move(*trimmed), false);
  }
  std::vector<zorl_common::IdSpan> dropped;
  oplog.try_apply_pending(std::move(first_ids), out.applied, dropped);

  std::vector<ID> second_ids;
  // The changes of this batch parked below, by first ID: one of them dropped on the retry is
  // this batch's own fault.
  zorl_common::FxHashSet<ID> parked;
  for (Change& change : deferred) {
    const RemoteChangeState state =
        pending_changes::remote_change_apply_state(oplog.dag().vv(), change);
    switch (state.kind) {
      case RemoteChangeState::Kind::Known:
        break;
      case RemoteChangeState::Kind::Ready:
        second_ids.push_back(change.id_last());
        if (!oplog.apply_change_from_remote(PendingChange{std::move(change)}, out.applied)) {
          return std::unexpected(zorl_common::ZorlError::DecodeDataCorruptionError{});
        }
        break;
      case RemoteChangeState::Kind::Waiting:
        detail::merge_into(out.pending, change);
        parked.insert(change.id);
        oplog.push_pending_change(state.waiting_for.peer, state.waiting_for.counter,
                                  PendingChange{std::move(change)});
        break;
    }
  }
  const std::size_t earlier_drops = dropped.size();
  if (!second_ids.empty()) oplog.try_apply_pending(std::move(second_ids), out.applied, dropped);
  for (std::size_t i = earlier_drops; i < dropped.size(); ++i) {
    if (parked.contains(ID{dropped[i].peer, dropped[i].counter.start})) {
      return std::unexpected(zorl_common::ZorlError::DecodeDataCorruptionError{});
    }
  }
  // What was dropped is still missing from the document: it is reported with what waits.
  for (const zorl_common::IdSpan& span : dropped) detail::merge_into(out.pending, span);
  return out;
}

}  // namespace zorl_internal::oplog

namespace zorl_internal::oplog {

// The engine's op log, over the change block format. Compiled once, in oplog.cpp.
extern template class BasicOpLog<change_store::ChangesBlockCodec>;
extern template class ReplayWalk<change_store::ChangesBlockCodec>;
using OpLog = BasicOpLog<change_store::ChangesBlockCodec>;

}  // namespace zorl_internal::oplog
