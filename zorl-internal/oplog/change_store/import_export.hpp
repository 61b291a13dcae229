#pragma once

// Moving history between the change store, stored snapshots and updates.
//
// The external store of a change store (what a snapshot's history section holds, exported in the
// sorted key-value store's table format) has these entries:
//   12-byte keys (block_key.hpp)   a block's bytes in the change block format
//   "vv"                           the stored history's version vector (version.hpp's form)
//   "fr"                           its frontiers (frontiers.hpp's form)
//   "sv", "sf"                     for a trimmed history only: the version vector and frontiers
//                                  the history starts at
// Every peer's blocks run without gap or overlap from its "sv" counter (0 when absent) up to
// its "vv" counter, and no block's lamports reach `import_checks::kLamportEnd`; an importer
// refuses a store that breaks this.
//
// An updates body is the blocks of a temporary store one after another, each as its byte length
// (ULEB128) followed by its bytes.
//
// The store's own operations (`import_all`, `flush_and_compact`, `encode_all`, `export_from`,
// `old_history_may_touch_root_names`) are declared with `BasicChangeStore` and defined here;
// this file adds what works on a store from outside and the rules that cut decoded changes
// against a receiving history.

#include <absl/container/btree_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/kv_store.hpp"
#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/oplog/import_checks.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::oplog::change_store {

// Appends every block of `store`, in key order, to `out` as its ULEB128 byte length and its
// bytes. `out` is not cleared; the store is used up.
template <typename Codec>
void encode_blocks_in_store(BasicChangeStore<Codec> store, const arena::SharedArena& arena,
                            std::vector<std::uint8_t>& out);

namespace import_export {

using change_store::encode_blocks_in_store;

// The rule for the changes of one received block when the receiving history already holds its
// peer's counters below `known` (0 when it holds none): changes ending at or before `known`, and
// changes without ops, are dropped; a change reaching past `known` from below keeps only its
// atoms from `known` on; later changes stay whole.
void trim_decoded_block_changes(std::vector<Change>& changes, Counter known);

// The rule for one change of a snapshot read as updates by a history at `vv`: appends to `out`
// what of `change` the history lacks (nothing, its part from the history's counter on, or a
// copy of it).
void collect_snapshot_change_for_updates(const Change& change, const VersionVector& vv,
                                         std::vector<Change>& out);

}  // namespace import_export

namespace detail {

inline constexpr std::string_view kVvKey = "vv";
inline constexpr std::string_view kFrKey = "fr";
inline constexpr std::string_view kSvKey = "sv";
inline constexpr std::string_view kSfKey = "sf";

// A bookkeeping key as the key-value store takes it.
std::span<const std::uint8_t> key_bytes(std::string_view key);
zorl_common::Bytes owned_bytes(std::vector<std::uint8_t> bytes);
ZorlError corruption();
// The bytes of a bookkeeping entry, read under the store's lock alone.
std::optional<zorl_common::Bytes> read_entry(const kv_store::SharedKvStore& kv,
                                             std::string_view key);
// The version-vector and frontiers forms; any failure is DecodeDataCorruptionError.
std::expected<VersionVector, ZorlError> decode_vv(const zorl_common::Bytes& bytes);
std::expected<Frontiers, ZorlError> decode_frontiers(const zorl_common::Bytes& bytes);

// One stored change, as its block's header describes it: change `index` of `header`.
template <typename Codec>
struct StoredChange {
  Counter start = 0;
  std::shared_ptr<const typename Codec::ChangesBlockHeader> header;
  std::size_t index = 0;

  const Frontiers& deps() const { return header->deps_groups[index]; }
};

// Whether the dependencies of a stored history (every peer's changes, in counter order, running
// without gaps from `start_vv` to `vv`) can form a history DAG: each points inside `vv`, names
// no op of its own peer but the one just before it, and no dependencies loop (a change also
// follows its peer's previous op when it does not name it). Dependencies below `start_vv` point
// into the trimmed part and are taken as they are. Walks iteratively: stored histories can be long.
template <typename Codec>
bool stored_deps_are_sound(const absl::btree_map<PeerID, std::vector<StoredChange<Codec>>>& changes,
                           const VersionVector& vv, const VersionVector& start_vv) {
  // Changes are numbered peer after peer, in the map's order.
  absl::btree_map<PeerID, std::size_t> first_index;
  std::vector<const StoredChange<Codec>*> by_index;
  std::vector<PeerID> peer_of;
  for (const auto& [peer, list] : changes) {
    first_index[peer] = by_index.size();
    for (const StoredChange<Codec>& change : list) {
      by_index.push_back(&change);
      peer_of.push_back(peer);
    }
  }
  const std::size_t total = by_index.size();
  // The number of the change holding (peer, counter), a stored counter.
  const auto change_of = [&](ID id) {
    const std::vector<StoredChange<Codec>>& list = changes.find(id.peer)->second;
    auto it = std::upper_bound(list.begin(), list.end(), id.counter,
                               [](Counter c, const StoredChange<Codec>& s) { return c < s.start; });
    return first_index[id.peer] + static_cast<std::size_t>(it - list.begin()) - 1;
  };

  for (std::size_t n = 0; n < total; ++n) {
    const PeerID peer = peer_of[n];
    const Counter start = by_index[n]->start;
    // Dependencies hold one counter per peer, so the own one must be exactly the previous op.
    // It may also go unnamed, as updates allow (a peer writing on top of what it merged names
    // only the merged heads): the history follows the peer's previous op either way.
    for (ID dep : by_index[n]->deps()) {
      if (dep.counter < 0 || dep.counter >= vv.get(dep.peer).value_or(0)) return false;
      if (dep.peer != peer) continue;
      if (dep.counter != start - 1) return false;
    }
  }

  // Depth-first over the dependency edges that stay inside the stored part; meeting a change
  // still on the walk's path is a loop.
  enum class Mark : std::uint8_t { Unseen, OnPath, Done };
  std::vector<Mark> marks(total, Mark::Unseen);
  // Each change leads to its dependencies and, last, to its peer's previous op.
  struct Frame {
    std::size_t change;
    Frontiers::const_iterator next_dep;
    bool previous_taken = false;
  };
  std::vector<Frame> path;
  const auto enter = [&](std::size_t n) {
    marks[n] = Mark::OnPath;
    path.push_back({n, by_index[n]->deps().begin()});
  };
  for (std::size_t root = 0; root < total; ++root) {
    if (marks[root] != Mark::Unseen) continue;
    enter(root);
    while (!path.empty()) {
      Frame& top = path.back();
      ID dep;
      if (top.next_dep != by_index[top.change]->deps().end()) {
        dep = *top.next_dep++;
      } else if (!top.previous_taken && by_index[top.change]->start > 0) {
        top.previous_taken = true;
        dep = ID{peer_of[top.change], by_index[top.change]->start - 1};
      } else {
        marks[top.change] = Mark::Done;
        path.pop_back();
        continue;
      }
      if (dep.counter < start_vv.get(dep.peer).value_or(0)) continue;
      const std::size_t next = change_of(dep);
      if (marks[next] == Mark::OnPath) return false;
      if (marks[next] == Mark::Unseen) enter(next);
    }
  }
  return true;
}

}  // namespace detail

// Encodes the block in `slot` and keeps its changes beside the bytes when it had them parsed.
template <typename Codec>
auto BasicChangeStore<Codec>::encode_slot(BlockPtr& slot, const arena::SharedArena& arena)
    -> zorl_common::Bytes {
  ChangesBlock& block = make_mut(slot);
  Changes changes;
  if (const Changes* held = block.content.changes()) changes = *held;
  typename Codec::ChangesBlockBytes bytes = block.to_bytes(arena);
  zorl_common::Bytes out = bytes.bytes;
  if (changes) {
    block.content.v.template emplace<ParsedAndEncoded>(
        ParsedAndEncoded{std::move(changes), std::move(bytes)});
  }
  return out;
}

template <typename Codec>
auto BasicChangeStore<Codec>::import_all(zorl_common::Bytes bytes) const
    -> std::expected<ImportedHistory, ZorlError> {
  // What a failed import must put back: the checks load blocks into the block map and the
  // bytes are already in the external store by then.
  std::optional<kv_store::KvStore> saved_kv;
  {
    auto kv = external_kv_->lock();
    // An empty store flushed once holds "vv" and "fr" only.
    if (kv->len() > 2) zorl_common::die("kv store should be empty when using decode_all");
    saved_kv = *kv;
  }
  BlockMap saved_blocks = inner_->lock()->inner_kv;
  VersionVector saved_external_vv = *external_vv_->lock();
  root_names::RootHistoryNamesState saved_names = *root_history_names_->lock();

  auto imported = import_all_unchecked(std::move(bytes));
  if (!imported) {
    *root_history_names_->lock() = std::move(saved_names);
    inner_->lock()->inner_kv = std::move(saved_blocks);
    *external_kv_->lock() = std::move(*saved_kv);
    *external_vv_->lock() = std::move(saved_external_vv);
  }
  return imported;
}

template <typename Codec>
auto BasicChangeStore<Codec>::import_all_unchecked(zorl_common::Bytes bytes) const
    -> std::expected<ImportedHistory, ZorlError> {
  {
    auto kv = external_kv_->lock();
    if (auto loaded = kv->import_all(std::move(bytes)); !loaded) {
      return std::unexpected(ZorlError::DecodeError{loaded.error()});
    }
  }
  *root_history_names_->lock() = root_names::Unscanned{};

  auto vv = detail::decode_vv(
      detail::read_entry(external_kv_, detail::kVvKey).value_or(zorl_common::Bytes()));
  if (!vv) return std::unexpected(vv.error());
  VersionVector start_vv;
  if (auto sv = detail::read_entry(external_kv_, detail::kSvKey)) {
    auto decoded = detail::decode_vv(*sv);
    if (!decoded) return std::unexpected(decoded.error());
    start_vv = std::move(*decoded);
  }
  *external_vv_->lock() = *vv;
  auto fr = detail::read_entry(external_kv_, detail::kFrKey);
  if (!fr) return std::unexpected(detail::corruption());
  auto frontiers = detail::decode_frontiers(*fr);
  if (!frontiers) return std::unexpected(frontiers.error());
  Frontiers start_frontiers;
  if (auto sf = detail::read_entry(external_kv_, detail::kSfKey)) {
    auto decoded = detail::decode_frontiers(*sf);
    if (!decoded) return std::unexpected(decoded.error());
    start_frontiers = std::move(*decoded);
  }

  if (auto checked = check_stored_history(*vv, start_vv); !checked) {
    return std::unexpected(checked.error());
  }
  for (ID id : *frontiers) {
    if (!get_change(id)) return std::unexpected(detail::corruption());
  }

  ImportedHistory out{std::move(*frontiers), std::move(*vv), std::nullopt};
  if (start_vv.empty()) return out;
  {
    auto inner = inner_->lock();
    inner->start_frontiers = start_frontiers;
    inner->start_vv = ImVersionVector::from_vv(start_vv);
  }
  out.start = ImportedHistory::Start{std::move(start_vv), std::move(start_frontiers)};
  return out;
}

template <typename Codec>
auto BasicChangeStore<Codec>::check_stored_history(const VersionVector& vv,
                                                   const VersionVector& start_vv) const
    -> std::expected<void, ZorlError> {
  // Per peer, the counter end of its blocks so far.
  absl::btree_map<PeerID, Counter> ends;
  // Per peer, its stored changes in counter order, for the dependency checks.
  absl::btree_map<PeerID, std::vector<detail::StoredChange<Codec>>> changes;
  {
    auto kv = external_kv_->lock();
    auto scan = kv->scan(KeyBound::unbounded(), KeyBound::unbounded());
    while (auto entry = scan.next()) {
      std::optional<ID> id = id_from_block_key(entry->first);
      if (!id) continue;
      auto block = ChangesBlock::from_bytes(entry->second);
      if (!block || block->peer != id->peer || block->counter_range.start != id->counter) {
        return std::unexpected(detail::corruption());
      }
      // A lamport the states cannot store would stop the next export of this history.
      if (block->lamport_range.end > import_checks::kLamportEnd) {
        return std::unexpected(detail::corruption());
      }
      auto [it, first] = ends.try_emplace(id->peer, start_vv.get(id->peer).value_or(0));
      if (block->counter_range.start != it->second) return std::unexpected(detail::corruption());
      it->second = block->counter_range.end;
      auto header = block->content.bytes()->ensure_header();
      if (!header) return std::unexpected(detail::corruption());
      std::vector<detail::StoredChange<Codec>>& peer_changes = changes[id->peer];
      for (std::size_t i = 0; i + 1 < (*header)->counters.size(); ++i) {
        peer_changes.push_back({(*header)->counters[i], *header, i});
      }
    }
  }
  const auto end_of = [&](PeerID peer) {
    auto it = ends.find(peer);
    return it != ends.end() ? it->second : start_vv.get(peer).value_or(0);
  };
  for (const auto& [peer, end] : vv) {
    if (end_of(peer) != end) return std::unexpected(detail::corruption());
  }
  for (const auto& [peer, start] : start_vv) {
    if (end_of(peer) != vv.get(peer).value_or(0)) return std::unexpected(detail::corruption());
  }
  for (const auto& [peer, end] : ends) {
    if (end != vv.get(peer).value_or(0)) return std::unexpected(detail::corruption());
  }
  if (!detail::stored_deps_are_sound<Codec>(changes, vv, start_vv)) {
    return std::unexpected(detail::corruption());
  }
  for (const auto& [peer, end] : ends) {
    // Appending goes to each peer's newest block, so it must parse.
    if (!get_change(ID{peer, end - 1})) return std::unexpected(detail::corruption());
  }
  return {};
}

template <typename Codec>
auto BasicChangeStore<Codec>::flush_and_compact(const VersionVector& vv,
                                                const Frontiers& frontiers) const -> void {
  auto inner = inner_->lock();
  auto kv = external_kv_->lock();
  auto external_vv = external_vv_->lock();
  for (auto& [id, slot] : inner->inner_kv) {
    if (slot->flushed) continue;
    const BlockKey key = block_key(id);
    const PeerID peer = slot->peer;
    const Counter written = external_vv->get(peer).value_or(0);
    if (slot->counter_range.end <= written) {
      zorl_common::die(fmt::format("Peer={} Block Counter Range={}..{}, counter_start={}", peer,
                                   slot->counter_range.start, slot->counter_range.end, written));
    }
    if (slot->counter_range.start < written && !kv->contains_key(key)) {
      zorl_common::die("assertion failed: store.get(&id_bytes).is_some()");
    }
    external_vv->set(peer, slot->counter_range.end);
    kv->set(key, encode_slot(slot, arena_));
    make_mut(slot).flushed = true;
  }
  if (inner->start_vv.empty() && !(*external_vv == vv)) {
    zorl_common::die("flushed blocks do not match the version vector of the history");
  }
  kv->set(detail::key_bytes(detail::kVvKey), detail::owned_bytes(vv.encode()));
  kv->set(detail::key_bytes(detail::kFrKey), detail::owned_bytes(frontiers.encode()));
}

template <typename Codec>
auto BasicChangeStore<Codec>::encode_all(const VersionVector& vv, const Frontiers& frontiers) const
    -> zorl_common::Bytes {
  flush_and_compact(vv, frontiers);
  return external_kv_->lock()->export_all();
}

template <typename Codec>
void BasicChangeStore<Codec>::copy_range_into(const BasicChangeStore& out, PeerID peer,
                                              Counter start, Counter end) const {
  if (start >= end) return;
  for (const ChangeInBlock& found : iter_changes(IdSpan(peer, start, end))) {
    const Change& change = found.change();
    const auto len = static_cast<std::int64_t>(change.atom_len());
    const auto clamp = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, len); };
    const std::int64_t from = clamp(static_cast<std::int64_t>(start) - change.id.counter);
    const std::int64_t to = clamp(static_cast<std::int64_t>(end) - change.id.counter);
    if (from >= to) continue;
    Change cut = from == 0 && to == len ? change
                                        : change.slice(static_cast<std::uint64_t>(from),
                                                       static_cast<std::uint64_t>(to));
    out.insert_change_inner(std::move(cut), false, false, nullptr);
  }
}

template <typename Codec>
auto BasicChangeStore<Codec>::export_from(const VersionVector& start_vv,
                                          const Frontiers& start_frontiers,
                                          const VersionVector& latest_vv,
                                          const Frontiers& latest_frontiers) const
    -> zorl_common::Bytes {
  BasicChangeStore out = new_mem(arena_, change_merge_interval_);
  for (const auto& [peer, end] : latest_vv) {
    const Counter start = start_vv.get(peer).value_or(0);
    if (start >= end) continue;
    copy_range_into(out, peer, start, end);
  }
  {
    auto kv = out.external_kv_->lock();
    kv->set(detail::key_bytes(detail::kSvKey), detail::owned_bytes(start_vv.encode()));
    kv->set(detail::key_bytes(detail::kSfKey), detail::owned_bytes(start_frontiers.encode()));
  }
  {
    auto inner = out.inner_->lock();
    inner->start_frontiers = start_frontiers;
    inner->start_vv = ImVersionVector::from_vv(start_vv);
  }
  out.flush_and_compact(latest_vv, latest_frontiers);
  return out.external_kv_->lock()->export_all();
}

template <typename Codec>
auto BasicChangeStore<Codec>::old_history_may_touch_root_names(
    std::span<const zorl_common::InternalString> names) const -> bool {
  if (names.empty()) return false;
  auto state = root_history_names_->lock();
  if (std::holds_alternative<root_names::Unscanned>(*state)) {
    root_names::Known known;
    bool bounded = true;
    const auto record_block_bytes =
        [&](std::span<const std::uint8_t> bytes,
            std::shared_ptr<const typename Codec::ChangesBlockHeader> header) {
          auto with_cids = Codec::decode_cids(bytes, std::move(header));
          if (!with_cids) return false;
          const auto* cids = (*with_cids)->cids.get();
          if (cids == nullptr) return false;
          for (const zorl_common::ContainerID& id : *cids) {
            if (!root_names::record_root_name(known, id)) return false;
          }
          return true;
        };
    {
      auto kv = external_kv_->lock();
      auto scan = kv->scan(KeyBound::unbounded(), KeyBound::unbounded());
      while (bounded) {
        auto entry = scan.next();
        if (!entry) break;
        if (!id_from_block_key(entry->first)) continue;
        bounded = record_block_bytes(entry->second.span(), nullptr);
      }
    }
    if (bounded) {
      auto inner = inner_->lock();
      for (const auto& [id, block] : inner->inner_kv) {
        if (const std::vector<Change>* changes = parsed_changes(*block)) {
          for (const Change& change : *changes) {
            for (const op::Op& op : change.ops) {
              auto cid = arena_.idx_to_id(op.container);
              if (!cid || !root_names::record_root_name(known, *cid)) bounded = false;
              if (!bounded) break;
            }
            if (!bounded) break;
          }
        } else {
          const typename Codec::ChangesBlockBytes& bytes = *block->content.bytes();
          auto header = bytes.ensure_header();
          bounded = header && record_block_bytes(bytes.bytes.span(), *header);
        }
        if (!bounded) break;
      }
    }
    if (bounded) {
      *state = std::move(known);
    } else {
      *state = root_names::Unbounded{};
    }
  }
  return root_names::may_touch(*state, names);
}

template <typename Codec>
void encode_blocks_in_store(BasicChangeStore<Codec> store, const arena::SharedArena& arena,
                            std::vector<std::uint8_t>& out) {
  auto inner = store.inner_->lock();
  for (auto& [id, slot] : inner->inner_kv) {
    const zorl_common::Bytes bytes = BasicChangeStore<Codec>::make_mut(slot).to_bytes(arena).bytes;
    zorl_common::leb128::write_unsigned(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
}

}  // namespace zorl_internal::oplog::change_store
