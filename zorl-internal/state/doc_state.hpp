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
#include "zorl-common/id.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/alive_containers.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/state/event_recorder.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state {

// A container's way from its root: each container and its place in its parent, root first.
using Path = event::Path;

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
  // The last alive-container set; stale once `frontiers` or the stored roots change.
  std::optional<AliveContainersCache> alive_containers_cache;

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
  // state. A state's error is returned; nothing done before it is undone. `target` is the
  // container's state when the caller found it through `store.get_or_create_mut` while holding
  // this state's lock (typing reads the text before placing its op); it is looked up otherwise.
  std::expected<void, ZorlError> apply_local_op(const op::RawOp& raw, const op::Op& logged,
                                                State* target = nullptr);
  // `apply_local_op` for typed text: `insert` goes into the text `container` under the op id
  // `id`, with no op built for it. A container that is not a text stops the program.
  std::expected<void, ZorlError> apply_local_text_insert(
      ContainerIdx container, const container::list::list_op::InnerListOp::InsertText& insert,
      zorl_common::IdFull id, State* target = nullptr);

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
  // mergeable child, missing from its parent, or with a parent nobody can tell).
  std::optional<Path> get_path(ContainerIdx idx);
  // A child's place in its parent, as the parent's state reports it.
  std::optional<event::Index> get_logical_child_index(ContainerIdx parent,
                                                      const ContainerID& child);
  // A new, unused document: no transaction, an empty arena of values and text, no trimmed
  // history, an empty state store, and only empty states loaded.
  bool can_import_snapshot() const;
  bool does_container_exist(const ContainerID& id);
  // ---- applying diff batches (state/apply_diff.cpp) ----

  // Moves the state to the batch's new version. Every internal diff is checked first (stored
  // states decoded, list diffs validated); the first fault returns with nothing changed. After
  // that an error returns at once, leaving the containers handled before it changed. While
  // recording, each entry becomes its event diff, and containers new in the batch (with their
  // descendants) are reported whole, parents before children.
  std::expected<void, ZorlError> apply_diff(event::InternalDocDiff diff, DiffApplyMode mode);
  // The check `apply_diff` runs before it changes anything.
  std::expected<void, ZorlError> validate_diffs(
      const std::vector<event::InternalContainerDiff>& diffs);

  // ---- alive containers (state/alive_containers.cpp) ----

  // The containers the current value reaches from the stored roots, each with a checked parent
  // and a place in the store. Cached while `frontiers` and the roots stay the same.
  std::expected<std::shared_ptr<const AliveSet>, ZorlError> ensure_all_alive_containers();
  // Checks a container reached from `expected` against the parent its wrapper or blob records
  // (`encoded`: absent when it has neither; inner none for a root) and against the arena's
  // recorded parent, which is set to `expected` when there is none.
  std::expected<void, ZorlError> validate_alive_parent_with_encoded(
      ContainerIdx idx, std::optional<ContainerIdx> expected,
      const std::optional<std::optional<ContainerID>>& encoded);
  bool contains_logical_child(ContainerIdx parent, const ContainerID& child) {
    return get_logical_child_index(parent, child).has_value();
  }
  // The mergeable children a map value holds markers for: (key, child id), in map order.
  static std::vector<std::pair<zorl_common::InternalString, ContainerID>>
  mergeable_children_from_value(const ContainerID& parent, const ZorlValue& value);

  // ---- queries (state/queries.cpp) ----
  // Lengths read a container's stored value part when it is not loaded; a damaged blob gives
  // its DecodeError and leaves the store unchanged.

  using TextPositionKind = container::richtext::text_chunk::TextPositionKind;
  // Elements of a list, visible elements of a movable list; 0 for other kinds or nothing stored.
  std::expected<std::size_t, ZorlError> get_list_len(ContainerIdx idx);
  // A text's length in `kind`'s unit (any byte above 4 counts as the entity index); 0 when
  // nothing is stored.
  std::expected<std::size_t, ZorlError> get_text_len(ContainerIdx idx, std::uint8_t kind);
  std::expected<std::size_t, ZorlError> get_text_len(ContainerIdx idx, TextPositionKind kind) {
    return get_text_len(idx, static_cast<std::uint8_t>(kind));
  }
  std::expected<std::size_t, ZorlError> get_text_unicode_len(ContainerIdx idx);
  // The value with every child container (and mergeable child) replaced by its own deep value;
  // the kind's default when nothing is stored. Containers nested more than 512 levels deep (a
  // ring of stored containers among them) give a DecodeError.
  std::expected<ZorlValue, ZorlError> get_container_deep_value(ContainerIdx idx);
  // The container exists and its chain of parents, each still holding its child, ends at a
  // plain root. A plain root is always reachable; a normal id the document does not have is
  // not, and stays unregistered. Any other id is registered in the arena.
  bool get_reachable(const ContainerID& id);
  // Where the element a cursor names stands now, as an index (Unicode scalars for a text, the
  // flag changing nothing; visible elements for a movable list). Without an element: 0 on the
  // left side, else the container's length. None when the container has nothing stored, the
  // element is gone, or the container has no positions (a map, tree, counter or unknown kind,
  // since cursor bytes come from outside). A damaged blob gives its DecodeError.
  std::expected<std::optional<std::size_t>, ZorlError> get_relative_position(
      const cursor::Cursor& cursor, bool use_event_index);
  // The root containers the store holds, in the arena's root order. After a snapshot decode
  // the stored roots are registered first (once); a stored key that is no container id gives
  // a DecodeError and registers nothing.
  std::expected<std::vector<ContainerIdx>, ZorlError> existing_retention_roots();

  // Back to the new-document condition, keeping recording (restarted at the empty version).
  void reset_to_empty_for_failed_snapshot_import();
};

}  // namespace zorl_internal::state
