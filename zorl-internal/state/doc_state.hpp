#pragma once

// `DocState`: the materialised current state of one document: the value of every container at
// the version the document shows, and the bookkeeping that turns its changes into events. It
// lives inside the document's state mutex; nothing here takes a document lock of its own.

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/state/event_recorder.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state {

// A container's way from its root: each container and its place in its parent, root first.
using Path = std::vector<std::pair<ContainerID, event::Index>>;

struct DocState {
  // Read when a tree state is created and by the store's decoders.
  SharedPeer peer;
  // The version the state shows; empty for a new document.
  version::Frontiers frontiers;
  container_store::ContainerStore store;
  arena::SharedArena arena;
  configure::Configure config;
  DocHandle doc;
  // A local transaction is open.
  bool in_txn = false;
  event_recorder::EventRecorder event_recorder;
  // Containers found deleted (flag set) by the transaction's deleted-container check.
  zorl_common::FxHashMap<ContainerIdx, bool> dead_containers_cache;

  // A new document's state: empty frontiers, an empty store, no transaction, recording off.
  DocState(arena::SharedArena arena_handle, configure::Configure configuration,
           SharedPeer peer_cell, DocHandle doc_handle = {})
      : peer(std::move(peer_cell)),
        store(arena_handle, configuration, peer),
        arena(std::move(arena_handle)),
        config(std::move(configuration)),
        doc(std::move(doc_handle)) {}

  bool is_in_txn() const { return in_txn; }

  // Applies one operation of the open transaction: registers the children it names (with the
  // op's container as parent), loads the children it creates, then hands it to the container's
  // state. A state's error is returned; nothing done before it is undone.
  std::expected<void, ZorlError> apply_local_op(const op::RawOp& raw, const op::Op& logged);

  // Switches recording on; the next batch starts at the current version.
  void start_recording();
  // Closes the pending batch when `origin` or `trigger` differ from it.
  void pre_txn(zorl_common::InternalString origin, event::EventTrigger trigger);
  // Adds a diff to the pending batch while recording. A trigger other than the pending batch's
  // stops the program ("should call pre_txn before record_diff").
  void record_diff(event::InternalDocDiff diff);
  // Turns the pending batch into one event in `ready_events`.
  void convert_current_batch_diff_into_event();
  // The event for a non-empty batch starting at `from`.
  event::DocDiff diffs_to_event(std::vector<event::InternalDocDiff> diffs, version::Frontiers from);
  // The path of a container from its root, or none when it hangs nowhere (deleted, an inactive
  // mergeable child, or missing from its parent).
  std::optional<Path> get_path(ContainerIdx idx);
  // A child's place in its parent, as the parent's state reports it.
  std::optional<event::Index> get_logical_child_index(ContainerIdx parent,
                                                      const ContainerID& child);
  // Whether a mergeable root is reachable from a live parent; stored ones are found by
  // `does_container_exist` first.
  bool get_reachable(const ContainerID& id);

  // A new, unused document: no transaction, an empty arena of values and text, no trimmed
  // history, an empty state store, and only empty states loaded.
  bool can_import_snapshot() const;
  bool does_container_exist(const ContainerID& id);
  // Back to the new-document condition, keeping recording (restarted at the empty version).
  void reset_to_empty_for_failed_snapshot_import();
};

}  // namespace zorl_internal::state
