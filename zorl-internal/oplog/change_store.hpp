#pragma once

// The change store: a document's whole history, every change of every peer, in per-peer change
// blocks. The store is generic over its block codec (`Codec`, see `BasicChangeStore`); the
// engine's codec is the change block format of oplog/change_store/block_encode.hpp.
//
// Two layers:
//   - the block map (`inner_kv`): ID of a block's first change -> shared block record. Every
//     block made by appending lives here; stored blocks are cached here once a lookup needs
//     them, first as bytes, parsed into changes only when their changes are needed;
//   - the external store (`external_kv`): a sorted key-value store holding encoded blocks under
//     12-byte keys (block_key.hpp) and the bookkeeping entries "vv", "fr", "sv" and "sf". It is
//     filled by importing a stored history and by flushing (import_export.hpp); appending never
//     writes it.
//
// Block records and their change lists are shared: whatever changes a block first copies a
// record someone else still holds (a lookup result, an iterator, an import rollback record) and
// puts the copy in the map, so holders keep seeing what they got.
//
// Lookups report no errors: a stored block that cannot be decoded or parsed counts as absent,
// with a warning diagnostic (target "zorl_internal::oplog::change_store").
//
// Locks, each member behind its own, always taken in this order (any of them may be skipped):
//   `root_history_names`, then `inner`, then `external_kv`, then `external_vv`.
// `root_history_names` is taken alone or first; lookups, loaders and flushes that need both
// the block map and the external store take `inner` first; the other lookups call a loader
// first and release both before taking `inner` again.

#include <absl/container/btree_map.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/kv_store.hpp"
#include "zorl-internal/oplog/change_store/block_key.hpp"
#include "zorl-internal/oplog/change_store/lamport_search.hpp"
#include "zorl-internal/oplog/change_store/root_names.hpp"
#include "zorl-internal/oplog/change_store/split.hpp"
#include "zorl-internal/oplog/zorl_dag.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog::change_store {

using change::Change;
using kv_store::KeyBound;
using split::BLOCK_ESTIMATE_LIMIT;
using version::Frontiers;
using version::ImVersionVector;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::ZorlError;
using zorl_dag::AppDagNode;

// One end of a range of block IDs.
struct IdBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  ID id;

  static IdBound included(ID id) { return {Kind::Included, id}; }
  static IdBound excluded(ID id) { return {Kind::Excluded, id}; }
  static IdBound unbounded() { return {}; }
};

// What `import_all` read: the stored history's frontiers and version vector, and its start
// version ("sv", "sf") when the history was trimmed.
struct ImportedHistory {
  Frontiers frontiers;
  VersionVector vv;
  struct Start {
    VersionVector vv;
    Frontiers frontiers;
  };
  std::optional<Start> start;
};

namespace detail {
// Warning diagnostic naming a block by its first ID, with the codec's error.
void warn_block(std::string_view message, std::string_view id_field, ID id, const ZorlError& error);
}  // namespace detail

// The store over a block codec. `Codec` provides:
//   ChangesBlock          the block record: `peer`, `counter_range` {start, end},
//                         `lamport_range` {start, end}, `estimated_size`, `flushed` and
//                         `content`; `from_bytes(Bytes)` (held as bytes, header decoded,
//                         flushed), `to_bytes(arena)` (content becomes bytes only),
//                         `ensure_changes(arena)` (bytes parsed, kept beside the changes),
//                         `get_change_index_by_counter(c)` ({found, index or insertion point}),
//                         `get_change_index_by_lamport_lte(l)` (optional index);
//   ChangesBlockContent   `v`, a variant of Parsed {changes}, Encoded {bytes} and
//                         ParsedAndEncoded {changes, bytes}; `changes()` and `bytes()` give
//                         pointers to whichever the content holds; `Changes` is a shared
//                         pointer to a const change list;
//   ChangesBlockBytes     `bytes` and `ensure_header()`, the header of the bytes;
//   ChangesBlockHeader    `peer`, `n_changes`, `counters` (n + 1), `lamports`, `deps_groups`
//                         and the `cids` cell of its container table;
//   ChangeSearch          the result of a counter search;
//   decode_block_range(bytes)   the counter and lamport ranges from a block's first bytes;
//   decode_cids(bytes, header)  the header with its container table filled.
template <typename Codec>
class BasicChangeStore {
 public:
  using ChangesBlock = typename Codec::ChangesBlock;
  using Content = typename Codec::ChangesBlockContent;
  using Changes = typename Content::Changes;
  using Parsed = typename Content::Parsed;
  using Encoded = typename Content::Encoded;
  using ParsedAndEncoded = typename Content::ParsedAndEncoded;
  // A shared block record. Copy-on-write: see the top of this file.
  using BlockPtr = std::shared_ptr<ChangesBlock>;
  // First change's ID -> block, ordered by peer (unsigned), then counter (signed).
  using BlockMap = absl::btree_map<ID, BlockPtr>;

  // The block map and the version the stored history starts at (empty for a complete history).
  struct ChangeStoreInner {
    Frontiers start_frontiers;
    ImVersionVector start_vv;
    BlockMap inner_kv;
  };

  // A change found by a lookup: its parsed block, shared, and its index in the block's changes.
  struct ChangeInBlock {
    std::shared_ptr<const ChangesBlock> block;
    std::size_t index = 0;

    const Change& change() const { return (*parsed_changes(*block))[index]; }
  };

  // How a block appended to in place stood before an import first changed it: appends only add
  // changes after `changes` or merge into the last one, so cutting the list back and restoring
  // that last change (`last`, saved when a merge first touches it) undoes them.
  struct BlockTail {
    std::size_t changes = 0;
    Counter counter_end = 0;
    Lamport lamport_end = 0;
    std::size_t estimated_size = 0;
    bool flushed = false;
    std::optional<Change> last;
  };

  // What the store keeps for an import that may be rolled back: the per-peer counters the
  // store held before the import, and how each block the import changed was before its first
  // change (by key): the whole record when appending had to copy it anyway, else its tail.
  struct ImportRollbackBlocks {
    VersionVector change_store_vv;
    BlockMap saved_blocks;
    absl::btree_map<ID, BlockTail> saved_tails;
  };

  // An empty store on `arena`, reading the merge interval (seconds) from `merge_interval` each
  // time a change is appended; its external store is a new in-memory one.
  static BasicChangeStore new_mem(arena::SharedArena arena,
                                  std::shared_ptr<std::atomic<std::int64_t>> merge_interval);

  // Appends `change`, which must continue its peer's history (the peer's newest block, when it
  // has one, must be in the block map and end at the change's counter; else the program stops
  // with "counter should be continuous"). With `split_when_large`, a change estimated above
  // `BLOCK_ESTIMATE_LIMIT` is cut into pieces first. With `use_merge_interval`, a change may be
  // merged into the previous one up to the merge interval later (else only at an equal or
  // earlier timestamp). `rollback`, when given, receives the first record of every block of the
  // stored history (below its `change_store_vv`) this append changes. Gives the change's op
  // buffer, emptied, when the change was cut (its pieces hold ops of their own), else an empty
  // list.
  change::OpVec insert_change_inner(Change&& change, bool split_when_large, bool use_merge_interval,
                                    ImportRollbackBlocks* rollback = nullptr) const;

  // Undoes an import in the block map: removes every block whose key counter is at or above
  // `rollback.change_store_vv` for its peer (0 when absent), then puts every saved block back
  // under its key, in key order, and cuts every block appended to in place back to its saved
  // tail. The external store is not touched.
  void rollback_blocks(const ImportRollbackBlocks& rollback) const;

  // The change holding op `id`, loading and parsing its block when needed.
  std::optional<ChangeInBlock> get_change(ID id) const;

  // Moves the stored block that would hold `id` into the block map, as bytes.
  void ensure_id_lte(ID id) const;
  // Moves every stored block with a first ID within the bounds into the block map, as bytes,
  // and the block that may cover the range's start.
  void ensure_block_loaded_in_range(IdBound start, IdBound end) const;

  // The changes of `span`'s peer that overlap its counters, whole, in order. A reversed span
  // stops the program.
  std::vector<ChangeInBlock> iter_changes(IdSpan span) const;

  // Calls `visitor` with the record of every block of `span`'s peer that holds counters of the
  // span, in counter order, stored blocks loaded into the block map as bytes first (none is
  // parsed). The store stays locked during the calls: the visitor must not call back into it.
  void visit_blocks(IdSpan span, const std::function<void(const ChangesBlock&)>& visitor) const;

  // Inserts into `out` the part of every change of `peer` that lies inside [start, end),
  // without merging by time.
  void copy_range_into(const BasicChangeStore& out, PeerID peer, Counter start, Counter end) const;

  // Calls `visitor` with every change of the history, blocks in key order. The store stays
  // locked during the calls: the visitor must not call back into it.
  void visit_all_changes(const std::function<void(const Change&)>& visitor) const;

  // The DAG nodes of the block holding `id`; none when no block holds it.
  std::optional<std::vector<AppDagNode>> get_dag_nodes_that_contains(ID id) const;
  // The DAG nodes of the peer's newest block; none when the peer has no block.
  std::optional<std::vector<AppDagNode>> get_last_dag_nodes_for_peer(PeerID peer) const;

  // The peer's change holding lamport `target`, or its last change below it.
  std::optional<ChangeInBlock> get_change_by_lamport_lte(PeerID peer, Lamport target) const;

  // Loads a stored history (the export of an external store) into this store, whose external
  // store must be empty or hold only an empty flush (else the program stops with "kv store
  // should be empty when using decode_all"). Checks the history's blocks against its "vv" and
  // checks every change's dependencies (each points inside "vv", with no loop, and names no op
  // of its own peer but the one just before it), and parses
  // the blocks of its frontiers and each peer's newest block. Errors: DecodeError with the
  // key-value store's text, DecodeDataCorruptionError for anything else; a failed import leaves
  // the store as it was.
  std::expected<ImportedHistory, ZorlError> import_all(zorl_common::Bytes bytes) const;

  // Writes every block changed since the last flush, then "vv" = `vv` and "fr" = `frontiers`,
  // which must be the version of the whole history the store holds.
  void flush_and_compact(const VersionVector& vv, const Frontiers& frontiers) const;
  // Flushes and answers the export of the external store: a snapshot's history.
  zorl_common::Bytes encode_all(const VersionVector& vv, const Frontiers& frontiers) const;
  // The history from `start_vv` to `latest_vv` in the same stored form, with "sv" and "sf".
  zorl_common::Bytes export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                                 const VersionVector& latest_vv,
                                 const Frontiers& latest_frontiers) const;

  // False only when no stored or appended op of the history acts on a root container with one
  // of `names`.
  bool old_history_may_touch_root_names(std::span<const zorl_common::InternalString> names) const;

  // The version the stored history starts at (both empty for a complete history).
  ImVersionVector start_vv() const;
  Frontiers start_frontiers() const;

  const arena::SharedArena& arena() const { return arena_; }
  // Number of blocks in the block map (test and diagnostics use).
  std::size_t block_count() const;
  // A copy of the block map's record for `id`, when it holds one (test use).
  std::optional<ChangesBlock> cached_block(ID id) const;
  // The external store itself (the exporters read it; tests inspect it).
  const kv_store::SharedKvStore& external_kv() const { return external_kv_; }

 private:
  template <typename C>
  friend void encode_blocks_in_store(BasicChangeStore<C> store, const arena::SharedArena& arena,
                                     std::vector<std::uint8_t>& out);
  // Takes its arena at once: a default one would be built only to be replaced.
  explicit BasicChangeStore(arena::SharedArena arena) : arena_(std::move(arena)) {}

  // The block's parsed changes; null for a block held only as bytes.
  static const std::vector<Change>* parsed_changes(const ChangesBlock& block);
  // A new block holding `change` alone, not flushed, estimated at `estimate`.
  static BlockPtr new_parsed_block(Change change, std::uint64_t estimate);
  // The record in `slot`, copied first when anyone else holds it.
  static ChangesBlock& make_mut(BlockPtr& slot);
  // Parses `slot`'s block when it is held only as bytes (copying a shared record first).
  static std::expected<void, ZorlError> ensure_parsed(BlockPtr& slot,
                                                      const arena::SharedArena& arena);
  static lamport_search::BlockRanges ranges_of(const ChangesBlock& block);
  // The change list of a block about to be appended to: parsed, its bytes dropped (they no
  // longer describe it), and not shared with any other record.
  static std::vector<Change>& changes_for_append(ChangesBlock& block,
                                                 const arena::SharedArena& arena);
  static std::optional<std::size_t> index_by_counter(const ChangesBlock& block, Counter counter);
  // Encodes the block in `slot`, keeping its changes beside the bytes when it had them.
  static zorl_common::Bytes encode_slot(BlockPtr& slot, const arena::SharedArena& arena);

  std::optional<ChangeInBlock> find_in_map(ChangeStoreInner& inner, ID id) const;
  std::optional<std::vector<AppDagNode>> dag_nodes_of(const BlockPtr& block) const;
  void append_locked(ChangeStoreInner& inner, Change&& change, std::uint64_t estimate,
                     bool use_merge_interval, ImportRollbackBlocks* rollback) const;
  // Notes in `rollback` how the block in `slot` (under `key`) stands, unless it is noted
  // already; the tail to complete when the block is appended to in place, else null.
  static BlockTail* save_for_rollback(ImportRollbackBlocks& rollback, ID key, const BlockPtr& slot);
  void record_root_names(const Change& change) const;
  std::expected<ImportedHistory, ZorlError> import_all_unchecked(zorl_common::Bytes bytes) const;
  std::expected<void, ZorlError> check_stored_history(const VersionVector& vv,
                                                      const VersionVector& start_vv) const;

  // Lock: the block map and start version. Taken before `external_kv` (see the top of this
  // file for the order).
  std::shared_ptr<sync::Mutex<ChangeStoreInner>> inner_;
  arena::SharedArena arena_;
  // Lock (inside the handle): the external store.
  kv_store::SharedKvStore external_kv_;
  // Lock: per peer, the counter up to which blocks were written to `external_kv`. Taken last.
  std::shared_ptr<sync::Mutex<VersionVector>> external_vv_;
  // The document's merge interval in seconds; read with a plain atomic load.
  std::shared_ptr<std::atomic<std::int64_t>> change_merge_interval_;
  // Lock: the root-name index; taken alone or first, never while holding another lock here.
  std::shared_ptr<sync::Mutex<root_names::RootHistoryNamesState>> root_history_names_;
};

// How the store works. Import, flushing, export and the root-name query are defined in
// import_export.hpp.

template <typename Codec>
auto BasicChangeStore<Codec>::parsed_changes(const ChangesBlock& block)
    -> const std::vector<Change>* {
  const Changes* changes = block.content.changes();
  return changes == nullptr ? nullptr : changes->get();
}

template <typename Codec>
auto BasicChangeStore<Codec>::new_parsed_block(Change change, std::uint64_t estimate) -> BlockPtr {
  auto block = std::make_shared<ChangesBlock>();
  const auto len = static_cast<Counter>(change.atom_len());
  block->peer = change.id.peer;
  block->counter_range = {change.id.counter, change.id.counter + len};
  block->lamport_range = {change.lamport, change.lamport + static_cast<Lamport>(len)};
  block->estimated_size = static_cast<std::size_t>(estimate);
  block->flushed = false;
  auto changes = std::make_shared<std::vector<Change>>();
  changes->push_back(std::move(change));
  block->content.v.template emplace<Parsed>(Parsed{std::move(changes)});
  return block;
}

template <typename Codec>
auto BasicChangeStore<Codec>::make_mut(BlockPtr& slot) -> ChangesBlock& {
  if (slot.use_count() > 1) slot = std::make_shared<ChangesBlock>(*slot);
  return *slot;
}

template <typename Codec>
auto BasicChangeStore<Codec>::ensure_parsed(BlockPtr& slot, const arena::SharedArena& arena)
    -> std::expected<void, ZorlError> {
  if (parsed_changes(*slot) != nullptr) return {};
  return make_mut(slot).ensure_changes(arena);
}

template <typename Codec>
auto BasicChangeStore<Codec>::ranges_of(const ChangesBlock& block) -> lamport_search::BlockRanges {
  return {block.counter_range.start, block.counter_range.end, block.lamport_range.start,
          block.lamport_range.end};
}

// The change list of a block about to be appended to: parsed, its bytes dropped (they no longer
// describe it), and not shared with any other record.
template <typename Codec>
auto BasicChangeStore<Codec>::changes_for_append(ChangesBlock& block,
                                                 const arena::SharedArena& arena)
    -> std::vector<Change>& {
  if (parsed_changes(block) == nullptr) {
    // Import parses every peer's newest block, and appends only go to the newest.
    if (!block.ensure_changes(arena)) zorl_common::die("appending to an unparsable change block");
  }
  // A list this store made (a `Parsed` block's) and held by no one else is changed in place;
  // any other (parsed from bytes, or shared) is copied first.
  std::shared_ptr<std::vector<Change>> own;
  if (auto* parsed = std::get_if<Parsed>(&block.content.v);
      parsed != nullptr && parsed->changes.use_count() == 1) {
    own = std::const_pointer_cast<std::vector<Change>>(std::move(parsed->changes));
  } else {
    own = std::make_shared<std::vector<Change>>(*parsed_changes(block));
  }
  std::vector<Change>& list = *own;
  block.content.v.template emplace<Parsed>(Parsed{std::move(own)});
  return list;
}

template <typename Codec>
auto BasicChangeStore<Codec>::index_by_counter(const ChangesBlock& block, Counter counter)
    -> std::optional<std::size_t> {
  const typename Codec::ChangeSearch search = block.get_change_index_by_counter(counter);
  if (!search.found) return std::nullopt;
  return search.index;
}

template <typename Codec>
auto BasicChangeStore<Codec>::new_mem(arena::SharedArena arena,
                                      std::shared_ptr<std::atomic<std::int64_t>> merge_interval)
    -> BasicChangeStore {
  BasicChangeStore store(std::move(arena));
  store.inner_ = std::make_shared<sync::Mutex<ChangeStoreInner>>();
  store.external_kv_ = kv_store::new_mem_store();
  store.external_vv_ = std::make_shared<sync::Mutex<VersionVector>>();
  store.change_merge_interval_ = std::move(merge_interval);
  store.root_history_names_ = std::make_shared<sync::Mutex<root_names::RootHistoryNamesState>>();
  return store;
}

template <typename Codec>
auto BasicChangeStore<Codec>::record_root_names(const Change& change) const -> void {
  auto state = root_history_names_->lock();
  auto* known = std::get_if<root_names::Known>(&*state);
  if (known == nullptr) return;
  for (const op::Op& op : change.ops) {
    std::optional<zorl_common::ContainerID> id = arena_.idx_to_id(op.container);
    if (!id || !root_names::record_root_name(*known, *id)) {
      *state = root_names::Unbounded{};
      return;
    }
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::insert_change_inner(Change&& change, bool split_when_large,
                                                  bool use_merge_interval,
                                                  ImportRollbackBlocks* rollback) const
    -> change::OpVec {
  record_root_names(change);
  // A change past the limit is cut, and its pieces are counted as they are cut: counting the
  // whole can stop at the limit.
  const std::uint64_t estimate = split_when_large
                                     ? split::change_estimate_capped(change, BLOCK_ESTIMATE_LIMIT)
                                     : split::change_estimate(change);
  if (split_when_large && estimate > BLOCK_ESTIMATE_LIMIT) {
    // The pieces' root names were recorded with the whole change.
    split::split_large_change_in_place(change, [&](Change piece, std::uint64_t piece_estimate) {
      auto inner = inner_->lock();
      append_locked(*inner, std::move(piece), piece_estimate, false, rollback);
    });
    change.ops.clear_keeping_room();
    return std::move(change.ops);
  }
  auto inner = inner_->lock();
  append_locked(*inner, std::move(change), estimate, use_merge_interval, rollback);
  return {};
}

template <typename Codec>
auto BasicChangeStore<Codec>::append_locked(ChangeStoreInner& inner, Change&& change,
                                            std::uint64_t estimate, bool use_merge_interval,
                                            ImportRollbackBlocks* rollback) const -> void {
  const PeerID peer = change.id.peer;
  auto it = inner.inner_kv.lower_bound(change.id);
  if (it != inner.inner_kv.begin()) {
    --it;
    if (it->second->peer == peer) {
      if (it->second->counter_range.end != change.id.counter) {
        zorl_common::die("counter should be continuous");
      }
      BlockTail* tail = nullptr;
      if (rollback != nullptr &&
          it->second->counter_range.start < rollback->change_store_vv.get(peer).value_or(0)) {
        tail = save_for_rollback(*rollback, it->first, it->second);
      }
      ChangesBlock& block = make_mut(it->second);
      std::vector<Change>& list = changes_for_append(block, arena_);
      const std::int64_t interval =
          use_merge_interval ? change_merge_interval_->load(std::memory_order_relaxed) : 0;
      const std::uint64_t total = block.estimated_size + estimate;
      const auto len = static_cast<Counter>(change.atom_len());
      const Lamport lamport_end = change.lamport + static_cast<Lamport>(len);
      const split::Placement placement =
          split::choose_placement(list.empty() ? nullptr : &list.back(), change, total, interval);
      if (placement != split::Placement::NewBlock) {
        if (placement == split::Placement::Merge) {
          // The block's last change from before the import is about to grow.
          if (tail != nullptr && !tail->last && list.size() == tail->changes) {
            tail->last = list.back();
          }
          block.estimated_size += split::merge_into(list.back(), std::move(change));
        } else {
          list.push_back(std::move(change));
          block.estimated_size += estimate;
        }
        block.flushed = false;
        block.counter_range.end += len;
        block.lamport_range.end = lamport_end;
        return;
      }
    }
  }
  const ID id = change.id;
  inner.inner_kv.insert_or_assign(id, new_parsed_block(std::move(change), estimate));
}

template <typename Codec>
auto BasicChangeStore<Codec>::save_for_rollback(ImportRollbackBlocks& rollback, ID key,
                                                const BlockPtr& slot) -> BlockTail* {
  if (rollback.saved_blocks.contains(key)) return nullptr;
  if (auto found = rollback.saved_tails.find(key); found != rollback.saved_tails.end()) {
    return &found->second;
  }
  // A parsed block no one else holds is appended to in place: keeping the whole record would
  // share it and make every append of an import copy the block's change list.
  const auto* parsed = std::get_if<Parsed>(&slot->content.v);
  if (slot.use_count() > 1 || parsed == nullptr || parsed->changes.use_count() > 1) {
    rollback.saved_blocks.emplace(key, slot);
    return nullptr;
  }
  BlockTail tail;
  tail.changes = parsed->changes->size();
  tail.counter_end = slot->counter_range.end;
  tail.lamport_end = slot->lamport_range.end;
  tail.estimated_size = slot->estimated_size;
  tail.flushed = slot->flushed;
  return &rollback.saved_tails.emplace(key, std::move(tail)).first->second;
}

template <typename Codec>
auto BasicChangeStore<Codec>::get_change(ID id) const -> std::optional<ChangeInBlock> {
  auto inner = inner_->lock();
  auto it = inner->inner_kv.upper_bound(id);
  if (it != inner->inner_kv.begin()) {
    --it;
    if (it->second->peer == id.peer && id.counter < it->second->counter_range.end) {
      if (auto parsed = ensure_parsed(it->second, arena_); !parsed) {
        detail::warn_block("failed to parse cached change block", "block_id", it->first,
                           parsed.error());
        return std::nullopt;
      }
      return find_in_map(*inner, id);
    }
  }
  {
    auto kv = external_kv_->lock();
    const BlockKey key = block_key(id);
    auto scan = kv->scan(KeyBound::unbounded(), KeyBound::included(key));
    while (auto entry = scan.next_back()) {
      std::optional<ID> block_id = id_from_block_key(entry->first);
      if (!block_id) continue;
      auto decoded = ChangesBlock::from_bytes(entry->second);
      if (!decoded) {
        detail::warn_block("failed to decode external change block", "block_id", *block_id,
                           decoded.error());
        return std::nullopt;
      }
      if (decoded->peer != id.peer || decoded->counter_range.start > id.counter ||
          decoded->counter_range.end <= id.counter) {
        return std::nullopt;
      }
      BlockPtr block = std::make_shared<ChangesBlock>(std::move(*decoded));
      if (auto parsed = block->ensure_changes(arena_); !parsed) {
        detail::warn_block("failed to parse external change block", "block_id", *block_id,
                           parsed.error());
        return std::nullopt;
      }
      inner->inner_kv.insert_or_assign(*block_id, std::move(block));
      break;
    }
  }
  return find_in_map(*inner, id);
}

template <typename Codec>
auto BasicChangeStore<Codec>::find_in_map(ChangeStoreInner& inner, ID id) const
    -> std::optional<ChangeInBlock> {
  auto it = inner.inner_kv.upper_bound(id);
  if (it == inner.inner_kv.begin()) return std::nullopt;
  --it;
  const ChangesBlock& block = *it->second;
  if (block.peer != id.peer || id.counter >= block.counter_range.end ||
      parsed_changes(block) == nullptr) {
    return std::nullopt;
  }
  std::optional<std::size_t> index = index_by_counter(block, id.counter);
  if (!index) zorl_common::die("change block holds the id but has no change for it");
  return ChangeInBlock{it->second, *index};
}

template <typename Codec>
auto BasicChangeStore<Codec>::ensure_id_lte(ID id) const -> void {
  auto inner = inner_->lock();
  auto kv = external_kv_->lock();
  const BlockKey key = block_key(id);
  auto scan = kv->scan(KeyBound::unbounded(), KeyBound::included(key));
  while (auto entry = scan.next_back()) {
    std::optional<ID> block_id = id_from_block_key(entry->first);
    if (!block_id) continue;
    if (block_id->peer != id.peer || inner->inner_kv.contains(*block_id)) return;
    auto decoded = ChangesBlock::from_bytes(entry->second);
    if (!decoded) {
      detail::warn_block("failed to decode external change block", "next_back_id", *block_id,
                         decoded.error());
      return;
    }
    inner->inner_kv.insert_or_assign(*block_id,
                                     std::make_shared<ChangesBlock>(std::move(*decoded)));
    return;
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::ensure_block_loaded_in_range(IdBound start, IdBound end) const
    -> void {
  std::optional<ID> first_id;
  if (start.kind == IdBound::Kind::Included) {
    first_id = start.id;
  } else if (start.kind == IdBound::Kind::Excluded) {
    const Counter max = std::numeric_limits<Counter>::max();
    first_id = ID{start.id.peer, start.id.counter == max ? max : start.id.counter + 1};
  }
  const BlockKey start_key = block_key(start.id);
  const BlockKey end_key = block_key(end.id);
  const auto bound = [](const IdBound& b, const BlockKey& key) {
    switch (b.kind) {
      case IdBound::Kind::Included:
        return KeyBound::included(key);
      case IdBound::Kind::Excluded:
        return KeyBound::excluded(key);
      case IdBound::Kind::Unbounded:
        break;
    }
    return KeyBound::unbounded();
  };
  bool first_walked = false;
  {
    auto inner = inner_->lock();
    auto kv = external_kv_->lock();
    auto scan = kv->scan(bound(start, start_key), bound(end, end_key));
    while (auto entry = scan.next()) {
      std::optional<ID> block_id = id_from_block_key(entry->first);
      if (!block_id) continue;
      if (block_id == first_id) first_walked = true;
      if (inner->inner_kv.contains(*block_id)) continue;
      auto decoded = ChangesBlock::from_bytes(entry->second);
      if (!decoded) {
        detail::warn_block("failed to decode external change block", "id", *block_id,
                           decoded.error());
        continue;
      }
      inner->inner_kv.insert_or_assign(*block_id,
                                       std::make_shared<ChangesBlock>(std::move(*decoded)));
    }
  }
  // The block starting before the range may cover its start.
  if (first_id && !first_walked) ensure_id_lte(*first_id);
}

template <typename Codec>
auto BasicChangeStore<Codec>::iter_changes(IdSpan span) const -> std::vector<ChangeInBlock> {
  std::vector<ChangeInBlock> out;
  if (span.counter.end == span.counter.start) return out;
  if (span.counter.end < span.counter.start) {
    zorl_common::die("assertion failed: id_span.counter.start < id_span.counter.end");
  }
  const PeerID peer = span.peer;
  const Counter start = span.counter.start;
  const Counter end = span.counter.end;
  ensure_block_loaded_in_range(IdBound::included(ID{peer, start}),
                               IdBound::excluded(ID{peer, end}));
  auto inner = inner_->lock();
  BlockMap& map = inner->inner_kv;
  auto it = map.upper_bound(ID{peer, start});
  if (it == map.begin()) return out;
  --it;
  if (it->first.peer != peer) return out;
  const auto stop = map.lower_bound(ID{peer, end});
  for (; it != stop; ++it) {
    if (start > it->second->counter_range.end) continue;
    if (auto parsed = ensure_parsed(it->second, arena_); !parsed) {
      detail::warn_block("failed to parse change block", "block_id", it->first, parsed.error());
      continue;
    }
    const ChangesBlock& block = *it->second;
    const std::vector<Change>& changes = *parsed_changes(block);
    std::size_t from = 0;
    std::size_t to = changes.size();
    if (start > block.counter_range.start || end < block.counter_range.end) {
      from = block.get_change_index_by_counter(start).index;
      const typename Codec::ChangeSearch last = block.get_change_index_by_counter(end - 1);
      if (last.found) {
        to = last.index + 1;
      } else {
        if (last.index == 0) continue;
        to = last.index;
      }
    }
    for (std::size_t i = from; i < to; ++i) out.push_back(ChangeInBlock{it->second, i});
  }
  return out;
}

template <typename Codec>
auto BasicChangeStore<Codec>::visit_blocks(
    IdSpan span, const std::function<void(const ChangesBlock&)>& visitor) const -> void {
  if (span.counter.end <= span.counter.start) return;
  const PeerID peer = span.peer;
  ensure_block_loaded_in_range(IdBound::included(ID{peer, span.counter.start}),
                               IdBound::excluded(ID{peer, span.counter.end}));
  auto inner = inner_->lock();
  const BlockMap& map = inner->inner_kv;
  auto it = map.upper_bound(ID{peer, span.counter.start});
  if (it != map.begin()) --it;
  const auto stop = map.lower_bound(ID{peer, span.counter.end});
  for (; it != stop; ++it) {
    if (it->first.peer != peer || it->second->counter_range.end <= span.counter.start) continue;
    visitor(*it->second);
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::visit_all_changes(
    const std::function<void(const Change&)>& visitor) const -> void {
  ensure_block_loaded_in_range(IdBound::unbounded(), IdBound::unbounded());
  auto inner = inner_->lock();
  for (auto& [id, slot] : inner->inner_kv) {
    if (auto parsed = ensure_parsed(slot, arena_); !parsed) {
      detail::warn_block("failed to parse change block", "block_id", id, parsed.error());
      continue;
    }
    for (const Change& change : *parsed_changes(*slot)) visitor(change);
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::dag_nodes_of(const BlockPtr& block) const
    -> std::optional<std::vector<AppDagNode>> {
  std::vector<AppDagNode> nodes;
  const auto push = [&](PeerID peer, Counter cnt, Lamport lamport, const Frontiers& deps,
                        std::size_t len) {
    zorl_dag::AppDagNodeInner inner;
    inner.peer = peer;
    inner.cnt = cnt;
    inner.lamport = lamport;
    inner.deps = deps;
    inner.len = len;
    zorl_dag::push_rle_element(nodes, AppDagNode(std::move(inner)));
  };
  if (const std::vector<Change>* changes = parsed_changes(*block)) {
    for (const Change& change : *changes) {
      push(change.id.peer, change.id.counter, change.lamport, change.deps,
           static_cast<std::size_t>(change.atom_len()));
    }
    return nodes;
  }
  auto header = block->content.bytes()->ensure_header();
  // Loading decoded the header already; a block held as bytes always has one.
  if (!header) zorl_common::die("change block held as bytes has no header");
  const typename Codec::ChangesBlockHeader& h = **header;
  for (std::size_t i = 0; i < h.n_changes; ++i) {
    push(h.peer, h.counters[i], h.lamports[i], h.deps_groups[i],
         static_cast<std::size_t>(h.counters[i + 1] - h.counters[i]));
  }
  return nodes;
}

template <typename Codec>
auto BasicChangeStore<Codec>::get_dag_nodes_that_contains(ID id) const
    -> std::optional<std::vector<AppDagNode>> {
  ensure_block_loaded_in_range(IdBound::included(id), IdBound::included(id));
  BlockPtr block;
  {
    auto inner = inner_->lock();
    auto it = inner->inner_kv.upper_bound(id);
    if (it == inner->inner_kv.begin()) return std::nullopt;
    --it;
    const ChangesBlock& b = *it->second;
    if (b.peer != id.peer || id.counter < b.counter_range.start ||
        id.counter >= b.counter_range.end) {
      return std::nullopt;
    }
    block = it->second;
  }
  return dag_nodes_of(block);
}

template <typename Codec>
auto BasicChangeStore<Codec>::get_last_dag_nodes_for_peer(PeerID peer) const
    -> std::optional<std::vector<AppDagNode>> {
  const ID last{peer, std::numeric_limits<Counter>::max()};
  ensure_id_lte(last);
  BlockPtr block;
  {
    auto inner = inner_->lock();
    auto it = inner->inner_kv.upper_bound(last);
    if (it == inner->inner_kv.begin()) return std::nullopt;
    --it;
    if (it->second->peer != peer) return std::nullopt;
    block = it->second;
  }
  return dag_nodes_of(block);
}

template <typename Codec>
auto BasicChangeStore<Codec>::get_change_by_lamport_lte(PeerID peer, Lamport target) const
    -> std::optional<ChangeInBlock> {
  auto inner = inner_->lock();
  BlockMap& map = inner->inner_kv;
  const auto ranges = [](const ChangesBlock& b) { return ranges_of(b); };
  auto outcome = lamport_search::search_block_map(map, peer, target, ranges);
  const auto answer = [&](BlockMap::iterator it,
                          std::string_view failure) -> std::optional<ChangeInBlock> {
    if (auto parsed = ensure_parsed(it->second, arena_); !parsed) {
      detail::warn_block(failure, "block_id", it->first, parsed.error());
      return std::nullopt;
    }
    std::optional<std::size_t> index = it->second->get_change_index_by_lamport_lte(target);
    if (!index) return std::nullopt;
    return ChangeInBlock{it->second, *index};
  };
  if (outcome.found)
    return answer(map.find((*outcome.found)->first), "failed to parse change block");

  const Counter hi = outcome.hi;
  auto in_map = lamport_search::last_block_at_or_below(map, peer, hi, target, ranges);
  std::optional<std::pair<ID, zorl_common::Bytes>> external;
  {
    auto kv = external_kv_->lock();
    const BlockKey low = block_key(ID{peer, 0});
    const BlockKey high = block_key(ID{peer, hi});
    auto scan = kv->scan(KeyBound::included(low), KeyBound::excluded(high));
    while (auto entry = scan.next_back()) {
      std::optional<ID> block_id = id_from_block_key(entry->first);
      if (!block_id) continue;
      auto range = Codec::decode_block_range(entry->second);
      if (!range) {
        detail::warn_block("failed to decode external change block range", "block_id", *block_id,
                           range.error());
        continue;
      }
      if (range->lamport_start <= target) {
        if (!in_map || range->counter_start > (*in_map)->second->counter_range.start) {
          external.emplace(*block_id, entry->second);
        }
        break;
      }
    }
  }
  if (external) {
    auto decoded = ChangesBlock::from_bytes(external->second);
    if (!decoded) {
      detail::warn_block("failed to decode external change block", "block_id", external->first,
                         decoded.error());
      return std::nullopt;
    }
    BlockPtr block = std::make_shared<ChangesBlock>(std::move(*decoded));
    if (auto parsed = block->ensure_changes(arena_); !parsed) {
      detail::warn_block("failed to parse external change block", "block_id", external->first,
                         parsed.error());
      return std::nullopt;
    }
    auto [it, inserted] = map.insert_or_assign(external->first, std::move(block));
    (void)inserted;
    return answer(it, "failed to parse external change block");
  }
  if (in_map) return answer(map.find((*in_map)->first), "failed to parse change block");
  return std::nullopt;
}

template <typename Codec>
void BasicChangeStore<Codec>::rollback_blocks(const ImportRollbackBlocks& rollback) const {
  auto inner = inner_->lock();
  BlockMap& map = inner->inner_kv;
  for (auto it = map.begin(); it != map.end();) {
    if (it->first.counter >= rollback.change_store_vv.get(it->first.peer).value_or(0)) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, block] : rollback.saved_blocks) map.insert_or_assign(key, block);
  for (const auto& [key, tail] : rollback.saved_tails) {
    auto it = map.find(key);
    if (it == map.end()) zorl_common::die("an import rollback lost a block it appended to");
    ChangesBlock& block = make_mut(it->second);
    std::vector<Change>& list = changes_for_append(block, arena_);
    if (list.size() < tail.changes) zorl_common::die("an import rollback found a block cut short");
    list.resize(tail.changes);
    if (tail.last) list.back() = *tail.last;
    block.counter_range.end = tail.counter_end;
    block.lamport_range.end = tail.lamport_end;
    block.estimated_size = tail.estimated_size;
    block.flushed = tail.flushed;
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::start_vv() const -> ImVersionVector {
  return inner_->lock()->start_vv;
}

template <typename Codec>
auto BasicChangeStore<Codec>::start_frontiers() const -> Frontiers {
  return inner_->lock()->start_frontiers;
}

template <typename Codec>
auto BasicChangeStore<Codec>::block_count() const -> std::size_t {
  return inner_->lock()->inner_kv.size();
}

template <typename Codec>
auto BasicChangeStore<Codec>::cached_block(ID id) const -> std::optional<ChangesBlock> {
  auto inner = inner_->lock();
  auto it = inner->inner_kv.find(id);
  if (it == inner->inner_kv.end()) return std::nullopt;
  return *it->second;
}

}  // namespace zorl_internal::oplog::change_store

#include "zorl-internal/oplog/change_store/block_encode.hpp"
#include "zorl-internal/oplog/change_store/import_export.hpp"

namespace zorl_internal::oplog::change_store {

// The engine's block codec: the change block format of block_encode.hpp.
struct ChangesBlockCodec {
  using ChangesBlock = block_encode::ChangesBlock;
  using ChangesBlockContent = block_encode::ChangesBlockContent;
  using ChangesBlockBytes = block_encode::ChangesBlockBytes;
  using ChangesBlockHeader = block_encode::ChangesBlockHeader;
  using ChangeSearch = block_encode::ChangeSearch;

  static std::expected<block_encode::BlockRange, ZorlError> decode_block_range(
      std::span<const std::uint8_t> bytes) {
    return block_encode::decode_block_range(bytes);
  }
  static std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> decode_cids(
      std::span<const std::uint8_t> bytes, std::shared_ptr<const ChangesBlockHeader> header) {
    return block_encode::decode_cids(bytes, std::move(header));
  }
};

// Compiled once, in change_store.cpp.
extern template class BasicChangeStore<ChangesBlockCodec>;
using ChangeStore = BasicChangeStore<ChangesBlockCodec>;

}  // namespace zorl_internal::oplog::change_store
