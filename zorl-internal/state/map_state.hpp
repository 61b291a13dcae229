#pragma once

// The map container state: text keys mapped to values or child containers, last writer wins
// per key. A deleted key stays as a tombstone carrying the stamp of the write that deleted it,
// so an older concurrent write can never bring it back. Stamps (lamport, peer) compare lamport
// first, then peer, both unsigned. Keys order by their UTF-8 bytes, a prefix before the longer
// key.
//
// Stored form (after the blob header):
//   value part   LEB128 number of live keys, then per live key its compact string and its
//                compact ZorlValue (written in ascending key order; readers assume no order)
//   deleted keys LEB128 count, then each deleted key as a compact string, ascending
//   peer table   LEB128 count n, then n peer ids, 8 bytes little-endian each, in order of first
//                appearance over all entries (live and deleted) in ascending key order
//   stamps       for every key, live and deleted, in ascending key order: LEB128 peer index,
//                LEB128 lamport; no count (it is live keys + deleted keys); nothing follows
// An empty map is the value part 00 and the state part 00 00.
//
// A reader refuses, as ZorlError::DecodeError: unreadable deleted keys ("Decode map
// keys_with_none_value failed"); then, after "Decode map state failed", the peer-table faults,
// ": duplicate key" (a key both live and deleted, or deleted twice), ": invalid integer",
// ": lamport overflow" (above 2^32 - 1), ": peer index out of range", and the bare context
// for bytes left after the last stamp.

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "zorl-common/compact.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/prefetch.hpp"
#include "zorl-internal/delta/map_delta.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::map_state {

using ByteView = std::span<const std::uint8_t>;
using delta::map_delta::MapValue;
using zorl_common::InternalString;

// Orders keys by their UTF-8 bytes; transparent so lookups take a string view.
struct KeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  bool operator()(const InternalString& a, const InternalString& b) const {
    return a.as_str() < b.as_str();
  }
  bool operator()(const InternalString& a, std::string_view b) const { return a.as_str() < b; }
  bool operator()(std::string_view a, const InternalString& b) const { return a < b.as_str(); }
};

// Every entry of a map, tombstones included, iterated in ascending key order. At most 4 entries
// live in a sorted vector held inline (a paragraph's metadata map holds its id, its kind and its
// text, a comment's record its author, time, body and replies: one allocation each saved across
// a long document, and a fourth entry would otherwise take room for six); from the fifth on, an
// ordered B-tree map.
class MapEntries {
 public:
  static constexpr std::size_t kSmallMax = 4;
  static constexpr std::size_t kSmallInline = kSmallMax;
  using Small = absl::InlinedVector<std::pair<InternalString, MapValue>, kSmallInline>;
  using Large = absl::btree_map<InternalString, MapValue, KeyLess>;

  // The raw entry under `key` (a tombstone too), or null.
  const MapValue* get(std::string_view key) const;
  // Writes the entry and returns the one it replaced.
  std::optional<MapValue> insert(InternalString key, MapValue entry);
  // Removes the key's entry and returns it.
  std::optional<MapValue> remove(std::string_view key);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool is_small() const { return std::holds_alternative<Small>(v_); }
  // Asks the processor to start fetching every line of a small map's entries (not a B-tree's):
  // a node's metadata map holds several, one line each, and a read of many maps that fetched
  // only the first would wait for the others. Changes nothing.
  void prefetch() const {
    if (const auto* small = std::get_if<Small>(&v_); small != nullptr && !small->empty()) {
      const auto* first = reinterpret_cast<const char*>(small->data());
      const std::size_t bytes = small->size() * sizeof(*small->data());
      // Stepping an offset, not a pointer, so no address past the end is ever formed.
      for (std::size_t at = 0; at < bytes; at += 64) zorl_common::prefetch(first + at);
      zorl_common::prefetch(first + bytes - 1);  // the last line, when entries straddle lines
    }
  }

  // Calls `f(const InternalString&, const MapValue&)` for every entry in ascending key order.
  template <typename F>
  void for_each(F&& f) const {
    if (const auto* small = std::get_if<Small>(&v_)) {
      for (const auto& [key, entry] : *small) f(key, entry);
    } else {
      for (const auto& [key, entry] : std::get<Large>(v_)) f(key, entry);
    }
  }

 private:
  std::variant<Small, Large> v_;
};

// The child index of a large map: each child container to the key that holds it. A small map
// keeps none and looks through its few entries instead: most maps are small (a paragraph's
// metadata, a comment's record), and an index each would cost them more than the look.
class ChildContainers {
 public:
  using Large = zorl_common::FxHashMap<ContainerID, InternalString>;

  // Whether the index is kept.
  bool held() const { return index_ != nullptr; }
  // Builds the index from `entries` (a child held by two keys goes to the later one in key
  // order); drops it when `entries` is small.
  void rebuild(const MapEntries& entries);
  // The key holding `id`, or null. Only while held.
  const InternalString* get(const ContainerID& id) const;
  // Maps `id` to `key`, replacing the key it had. Only while held.
  void insert(const ContainerID& id, InternalString key);
  // Drops the pair of `id`. Only while held.
  void remove(const ContainerID& id);
  // The pairs indexed; 0 while not held.
  std::size_t size() const { return index_ == nullptr ? 0 : index_->size(); }

 private:
  std::unique_ptr<Large> index_;
};

class MapState {
 public:
  explicit MapState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const MapEntries& entries() const { return entries_; }
  // The large map's child index (not held while the map is small).
  const ChildContainers& child_keys() const { return child_keys_; }
  // The number of keys with a value: the map's length.
  std::size_t len() const { return live_count_; }

  // The value under `key`; none for a deleted or absent key.
  std::optional<ZorlValue> get(std::string_view key) const;
  // Writes the entry without comparing stamps; returns the entry it replaced.
  std::optional<MapValue> insert(InternalString key, MapValue entry);
  // Removes the key's entry entirely (no tombstone is left).
  void remove(std::string_view key);

  // A map set; a set without a value leaves a tombstone. Reports the child container the
  // replaced entry held. Other content stops the program.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // As `apply_diff_and_convert`, dropping the event.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // Applies a map diff by the context's mode: Import and ImportGreaterUpdates keep the greater
  // stamp (an equal stamp applies), Checkout and Linear write every update; only Checkout may
  // remove a key. Reports the written updates; child containers (and a mergeable child's
  // marker) come out as handlers while the state keeps the raw value.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // Every entry, tombstones included, as an event diff.
  event::Diff to_diff(const ApplyContext& ctx) const;
  // The keys with a value; children as Container values, markers as stored.
  ZorlValue get_value() const;
  // The key holding `child`.
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  // No entry at all; a tombstone counts as one.
  bool is_state_empty() const { return entries_.empty(); }

  // Appends the value part and the state part.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;
  // Rebuilds a map from its value part's Map value and the state part after it.
  static std::expected<MapState, ZorlError> decode_snapshot_fast(ContainerIdx idx,
                                                                 const ZorlValue& value,
                                                                 ByteView state_part);

 private:
  // A written value as an event reports it.
  handler::ValueOrHandler resolve(const InternalString& key, const ZorlValue& value,
                                  const std::optional<ContainerID>& own_id,
                                  const ApplyContext& ctx) const;

  MapEntries entries_;
  ChildContainers child_keys_;
  std::size_t live_count_ = 0;
  ContainerIdx idx_;
};

}  // namespace zorl_internal::state::map_state
