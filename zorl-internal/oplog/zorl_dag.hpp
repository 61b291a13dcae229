#pragma once

// The history DAG: the causal graph of a document's history.
//
// A vertex (`AppDagNode`) is a run of consecutive operations of one peer; its edges are the
// dependencies of its first operation. Within a node every operation after the first depends on
// nothing but the previous one, and lamports continue without gaps: the operation at counter c has
// lamport `lamport + (c - cnt)`.
//
// The DAG does not own the changes. It reads unloaded nodes from the change store, one block at
// a time and newest first, through `DagNodeSource`; after a snapshot import it knows only each
// peer's counter range (`unparsed_vv`) and loads nodes the first time an ID of their block is
// asked for. Every dependency on a loaded node points at that node's last operation: a
// dependency on the middle of a node cuts the node there (a break point), and one on a node that
// is not loaded yet waits in `unhandled_dep_points` until loading cuts the node.
//
// Nodes are shared handles changed copy-on-write, so holders of an old handle (an iterator, the
// rollback record, a caller of `get`) keep seeing the old content. A node's version vector is
// computed once, on first need, and kept.
//
// Every operation runs under the document's op-log lock. The reading ones take the DAG by const
// reference and fill its lazily loaded parts behind four internal mutexes, taken in this order:
// `node_map`, `unparsed_vv`, `unhandled_dep_points`, and `rollback` last.

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog::zorl_dag {

using version::Frontiers;
using version::ImVersionVector;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_common::PeerID;

// A version vector that is set at most once; safe to fill from several threads (a thread that
// finds it filled keeps the first value and drops its own).
class VvCell {
 public:
  VvCell() = default;
  VvCell(const VvCell& other);
  VvCell& operator=(const VvCell& other);

  bool is_filled() const { return filled_.load(std::memory_order_acquire); }
  // A copy of the value (one reference), or none while empty.
  std::optional<ImVersionVector> get() const;
  // Fills the cell unless it is filled already; answers whether this call filled it.
  bool set(ImVersionVector value) const;

 private:
  mutable std::mutex mutex_;  // guards value_; a leaf lock, nothing is taken while it is held
  mutable std::optional<ImVersionVector> value_;
  mutable std::atomic<bool> filled_{false};
};

// The fields of a history node.
struct AppDagNodeInner {
  PeerID peer = 0;
  Counter cnt = 0;      // counter of the node's first operation
  Lamport lamport = 0;  // lamport of the node's first operation
  Frontiers deps;       // dependencies of the node's first operation
  VvCell vv;            // version of `deps` (what the first operation has seen), own ops excluded
  bool has_successor = false;  // some dependency points at the last op: the node may not grow
  std::size_t len = 0;         // number of operations (counters)

  // One past the last counter, in 64 bits so that it never overflows.
  std::int64_t ctr_end() const { return dag::node_end(this); }
  ID id_start() const { return {peer, cnt}; }
  // The last operation (the counter saturating at the 32-bit limit).
  ID id_last() const;
  bool contains(ID id) const { return dag::node_contains(this, id); }
};

// A shared handle to a history node, or null. Copying is cheap; `make_mut` copies the record
// first when anyone else still holds it.
class AppDagNode {
 public:
  AppDagNode() = default;
  explicit AppDagNode(AppDagNodeInner inner)
      : inner_(std::make_shared<AppDagNodeInner>(std::move(inner))) {}

  explicit operator bool() const { return inner_ != nullptr; }
  const AppDagNodeInner* operator->() const { return inner_.get(); }
  const AppDagNodeInner& operator*() const { return *inner_; }

  // The record for writing, made exclusive first (copy-on-write).
  AppDagNodeInner& make_mut();

  // The operations [from, to) of this node as a node of their own: cnt and lamport advance by
  // `from`; deps become (peer, cnt + from - 1) when from > 0; a filled vector is copied with the
  // peer's entry set to the new cnt; `has_successor` is kept when to == len, else true.
  // Requires from < to <= len.
  AppDagNode slice(std::size_t from, std::size_t to) const;

  // Whether both handles share one record.
  bool same_record(const AppDagNode& other) const { return inner_ == other.inner_; }

 private:
  std::shared_ptr<AppDagNodeInner> inner_;
};

// Appends `node` to a list of one block's nodes, joining it onto the last node when the last
// has no successor, both are of one peer, `node` starts at the last's counter and lamport ends
// and its only dependency is the last's last operation. Answers whether it joined.
bool push_rle_element(std::vector<AppDagNode>& nodes, AppDagNode node);

// Where the DAG reads nodes it has not loaded yet (the change store). Both lookups answer a
// block's nodes in counter order, with empty vector cells, or none when no block matches.
class DagNodeSource {
 public:
  virtual ~DagNodeSource() = default;
  // The nodes of the block that holds `id`.
  virtual std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const = 0;
  // The nodes of the peer's newest block.
  virtual std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const = 0;
};

// A change to `unhandled_dep_points` during an import.
struct DepPointChange {
  enum class Kind : std::uint8_t { Added = 0, Removed = 1 };
  Kind kind = Kind::Added;
  ID id;
  friend bool operator==(const DepPointChange&, const DepPointChange&) = default;
};

// The DAG's part of an open import record: what it held when the import began, and the first
// value of every node-map entry the import changed below that version.
struct AppDagRollback {
  Frontiers frontiers;
  VersionVector vv;
  VersionVector unparsed_vv;
  Frontiers shallow_since_frontiers;
  Frontiers shallow_root_frontiers_deps;
  ImVersionVector shallow_since_vv;
  AppDagNode pending_txn_node;
  absl::btree_map<ID, AppDagNode> replaced_entries;  // null: the key was absent
  std::vector<DepPointChange> dep_point_log;
};

// `cmp_frontiers` could not place an ID of one of its versions.
struct FrontiersNotIncluded {};

class AppDag {
 public:
  // An empty DAG reading unloaded nodes from `change_store`.
  explicit AppDag(std::shared_ptr<const DagNodeSource> change_store);
  AppDag(const AppDag&) = delete;
  AppDag& operator=(const AppDag&) = delete;

  // The node holding `id`, loading the blocks it needs first; null when the DAG lacks it. The
  // open transaction's uncommitted node answers for its own ops.
  AppDagNode get(ID id) const;

  // The lamport of the operation `id`, or none when the DAG does not hold it.
  std::optional<Lamport> get_lamport(ID id) const;
  // Everything the operation `id` has seen, itself included; none when unknown.
  std::optional<ImVersionVector> get_vv(ID id) const;
  // Fills the node's vector cell (and those of its ancestors) when empty; answers a copy.
  // Walks with an explicit stack, so history depth does not touch the call stack. Stored
  // dependencies that loop back to a node stop the program.
  ImVersionVector ensure_vv_for(const AppDagNode& target) const;

  // The version vector of a frontiers value; none when an ID is unknown.
  std::optional<VersionVector> frontiers_to_vv(const Frontiers& frontiers) const;
  // The frontiers of a version vector; peers whose ops are all trimmed are left out.
  Frontiers vv_to_frontiers(const VersionVector& vv) const;
  // The latest version inside both `a` and `b` that has been seen by every op either holds
  // beyond it: each such op's causal version contains it. A replay from there meets only ops
  // made after it, so it needs nothing from before it but the content it stands for. Costs the
  // nodes the two versions do not share and a walk back to the base's heads, not the history
  // (but for a base of more than 64 heads). Complete histories only.
  VersionVector covering_base(const VersionVector& a, const VersionVector& b) const;
  // The partial order of two versions (none when concurrent), or a failure when an ID of
  // either is unknown.
  std::expected<std::optional<std::partial_ordering>, FrontiersNotIncluded> cmp_frontiers(
      const Frontiers& a, const Frontiers& b) const;

  // Whether the version lies before the start of a trimmed history (false on a complete one).
  bool is_before_shallow_root(const Frontiers& frontiers) const;
  // Whether an imported change with these deps depends on ops before the trimmed start.
  bool import_deps_before_shallow_root(const Frontiers& deps) const;

  // One past the greatest lamport of the deps (0 for none); none when one is unknown.
  std::optional<Lamport> get_change_lamport_from_deps(const Frontiers& deps) const;
  // Raises `lamport` to one past each dependency's lamport, in order; answers false at the
  // first unknown dependency (keeping what was raised so far). Never lowers it.
  bool calc_unknown_lamport_change(const Frontiers& deps, Lamport& lamport) const;

  // Adds a change (first op `id`, `atom_len` ops, its lamport and deps) to the DAG: joins it
  // onto its peer's last node when it continues it, else files a new node, then cuts the nodes
  // its deps point into. From a transaction, `vv` and `frontiers` already hold the change.
  void handle_new_change(ID id, Lamport lamport, const Frontiers& deps, std::size_t atom_len,
                         bool from_txn);

  // Adds the nodes of one block of `peer` (ascending counters) below `unparsed_vv`[peer].
  void lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const;

  // Keeps the entry at `key` (`old`, null when absent) for rollback: only while recording, only
  // below the saved version, only the first value per key.
  void record_map_entry_before_replacement(ID key, AppDagNode old) const;
  // Logs an addition to `unhandled_dep_points` for rollback while recording.
  void record_unhandled_dep_point_added(ID id) const;

  // Opens the DAG's import record (dropping an earlier one); recording starts when `vv` is not
  // empty (an empty DAG is rolled back by emptying it).
  void begin_rollback_record();
  // Closes the record and keeps the import.
  void commit_rollback_record();
  // Closes the record and puts the DAG back as it was when it was opened; nothing without one.
  void rollback_to_record();

  // Fills an empty DAG from a stored history: every peer entirely unloaded.
  void set_stored_history(const VersionVector& vv, const Frontiers& frontiers);
  // Marks the history as trimmed: it starts at `since_frontiers` (one ID), whose node depends
  // on `root_deps`, whose version is `since_vv`.
  void set_shallow_root(Frontiers since_frontiers, Frontiers root_deps, ImVersionVector since_vv);

  const VersionVector& vv() const { return vv_; }
  const Frontiers& frontiers() const { return frontiers_; }
  // The local transaction raises these op by op.
  VersionVector& vv_mut() { return vv_; }
  Frontiers& frontiers_mut() { return frontiers_; }
  const Frontiers& shallow_since_frontiers() const { return shallow_since_frontiers_; }
  const Frontiers& shallow_root_frontiers_deps() const { return shallow_root_frontiers_deps_; }
  const ImVersionVector& shallow_since_vv() const { return shallow_since_vv_; }
  // The open transaction's uncommitted node (null without one), kept by the transaction.
  const AppDagNode& pending_txn_node() const { return pending_txn_node_; }
  void set_pending_txn_node(AppDagNode node) { pending_txn_node_ = std::move(node); }
  // The same node, for the transaction to grow in place.
  AppDagNode& pending_txn_node_mut() { return pending_txn_node_; }

  // Copies of the lazily filled parts, for inspection: the loaded nodes in key order, the
  // unloaded ranges and the waiting dependency targets in ascending order.
  std::vector<AppDagNode> loaded_nodes() const;
  VersionVector unparsed_vv() const;
  std::vector<ID> unhandled_dep_points() const;
  bool is_recording() const { return rollback_recording_.load(std::memory_order_relaxed); }
  // A copy of the open import record, if any.
  std::optional<AppDagRollback> rollback_record() const;

 private:
  using NodeMap = absl::btree_map<ID, AppDagNode>;

  // Whether `id` is a trimmed op (below the trimmed start of its peer).
  bool is_trimmed(ID id) const;
  AppDagNode find_loaded(const NodeMap& map, ID id) const;
  // Cuts the node holding `dep` after it, or files `dep` as unhandled; `map` is locked.
  void handle_dep_break_point(NodeMap& map, ID dep) const;
  // Loads the peer's newest block when its last node is not loaded and it precedes `counter`.
  void load_last_node_of_peer(PeerID peer, Counter counter);

  std::shared_ptr<const DagNodeSource> change_store_;
  // Every loaded node, keyed by its first ID. Lock order: first.
  mutable sync::Mutex<NodeMap> node_map_;
  Frontiers frontiers_;
  VersionVector vv_;
  Frontiers shallow_since_frontiers_;
  Frontiers shallow_root_frontiers_deps_;
  ImVersionVector shallow_since_vv_;
  // Per peer, the end of its not yet loaded ops. Lock order: after `node_map_`.
  mutable sync::Mutex<VersionVector> unparsed_vv_;
  // Dependency targets whose node was not loaded when they were seen. Lock order: after
  // `unparsed_vv_`.
  mutable sync::Mutex<absl::btree_set<ID>> unhandled_dep_points_;
  AppDagNode pending_txn_node_;
  // The open import record. Lock order: last.
  mutable sync::Mutex<std::optional<AppDagRollback>> rollback_;
  std::atomic<bool> rollback_recording_{false};
};

// What the nodes of a replay from a covering base (`AppDag::covering_base`) have seen. Every op
// past such a base has seen all of it, so a node's version is the base joined with what it has
// seen past the base: found without the walk below the base that `ensure_vv_for` makes the
// first time. Only for nodes holding ops of the top that base was computed for.
class CoveredVersions {
 public:
  // `dag` must outlive this.
  CoveredVersions(const AppDag& dag, VersionVector base) : dag_(&dag), base_(std::move(base)) {}

  // What the first op of `node` has seen: the ops it follows (its deps and its peer's earlier
  // ops) and everything they have seen.
  VersionVector of(const AppDagNode& node);

 private:
  const AppDag* dag_;
  VersionVector base_;
  // The answers for nodes that start past the base, by first ID.
  zorl_common::FxHashMap<ID, VersionVector> seen_;
};

}  // namespace zorl_internal::oplog::zorl_dag

namespace zorl_internal::oplog {
using zorl_dag::AppDag;
using zorl_dag::AppDagNode;
using zorl_dag::AppDagNodeInner;
}  // namespace zorl_internal::oplog
