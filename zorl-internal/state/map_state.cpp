/*
 * Keeps a last-writer-wins map together with its child index and its count of keys that have a
 * value. Local ops, diffs and snapshot decoding all write through MapState::insert, which updates
 * all three in step and overwrites without looking at stamps; the comparison of stamps is made in
 * apply_diff_and_convert. MapEntries changes form when it crosses four entries, in both
 * directions, and the child index is held exactly while the B-tree form is in use. Encoding and
 * decoding depend on ascending key order, because the stamps are stored without their keys.
 */
#include "zorl-internal/state/map_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/state/container_wrapper.hpp"

namespace zorl_internal::state::map_state {

namespace compact = zorl_common::compact;
namespace leb128 = zorl_common::leb128;
using delta::map_delta::ResolvedMapDelta;
using delta::map_delta::ResolvedMapValue;
using zorl_common::PeerID;

namespace {

using zorl_common::kUnreachable;
constexpr std::string_view kStateContext = "Decode map state failed";

const ContainerID* container_of(const std::optional<ZorlValue>& value) {
  return value ? value->get_if<ContainerID>() : nullptr;
}

// An empty suffix gives the bare context, which is what the decoder reports for bytes left over
// after the last stamp.
std::unexpected<ZorlError> map_state_error(std::string_view suffix) {
  return std::unexpected(state_decode_error(fmt::format("{}{}", kStateContext, suffix)));
}

// The deleted keys: a LEB128 count, then compact strings.
std::expected<std::vector<std::string_view>, ZorlError> read_deleted_keys(ByteView& cursor) {
  const auto fail = [] {
    return std::unexpected(state_decode_error("Decode map keys_with_none_value failed"));
  };
  compact::Reader reader(cursor);
  auto count = reader.read_usize();
  if (!count) return fail();
  // Each key takes at least its length byte, so a larger count cannot be honest.
  if (*count > reader.remaining_size()) return fail();
  std::vector<std::string_view> keys;
  // The check above bounds this reservation by the bytes at hand, so a corrupt count cannot ask
  // for a huge allocation. The vector holds views, not copies, and is usable only while the bytes
  // behind them live.
  keys.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto key = reader.read_str();
    if (!key) return fail();
    keys.push_back(*key);
  }
  // The caller's cursor moves only on success, to the first byte after the keys, where the peer
  // table starts.
  cursor = reader.remaining();
  return keys;
}

}  // namespace

// ---- MapEntries ----

const MapValue* MapEntries::get(std::string_view key) const {
  if (const auto* small = std::get_if<Small>(&v_)) {
    auto it = std::ranges::lower_bound(*small, key, KeyLess{},
                                       [](const auto& pair) { return pair.first.as_str(); });
    // lower_bound yields the first key not less than `key`, which may be a greater one, so
    // equality still has to be checked.
    if (it == small->end() || it->first.as_str() != key) return nullptr;
    return &it->second;
  }
  const Large& large = std::get<Large>(v_);
  auto it = large.find(key);
  return it == large.end() ? nullptr : &it->second;
}

std::optional<MapValue> MapEntries::insert(InternalString key, MapValue entry) {
  if (auto* small = std::get_if<Small>(&v_)) {
    auto it = std::ranges::lower_bound(*small, key.as_str(), KeyLess{},
                                       [](const auto& pair) { return pair.first.as_str(); });
    // The match is tested before the size, so rewriting a key in a full small map stays in place
    // and does not turn it into a tree.
    if (it != small->end() && it->first == key) return std::exchange(it->second, std::move(entry));
    if (small->size() < kSmallMax) {
      small->insert(it, {std::move(key), std::move(entry)});
      return std::nullopt;
    }
    // A fifth distinct key arrives here: the four entries move into a tree and the new one joins
    // them. Assigning to `v_` destroys the vector, so `small` must not be used after that.
    Large large;
    for (auto& [k, v] : *small) large.emplace(std::move(k), std::move(v));
    large.emplace(std::move(key), std::move(entry));
    v_ = std::move(large);
    return std::nullopt;
  }
  Large& large = std::get<Large>(v_);
  // `entry` is passed as a copy, so it is still whole for the exchange below when the key already
  // exists.
  auto [it, inserted] = large.try_emplace(std::move(key), entry);
  if (inserted) return std::nullopt;
  return std::exchange(it->second, std::move(entry));
}

std::optional<MapValue> MapEntries::remove(std::string_view key) {
  if (auto* small = std::get_if<Small>(&v_)) {
    auto it = std::ranges::lower_bound(*small, key, KeyLess{},
                                       [](const auto& pair) { return pair.first.as_str(); });
    if (it == small->end() || it->first.as_str() != key) return std::nullopt;
    MapValue removed = std::move(it->second);
    small->erase(it);
    return removed;
  }
  Large& large = std::get<Large>(v_);
  auto it = large.find(key);
  if (it == large.end()) return std::nullopt;
  // The value is moved out before the erase, which would destroy it.
  MapValue removed = std::move(it->second);
  large.erase(it);
  // Going from five entries to four returns to the vector form, so a tree holds at least five
  // entries between calls. The keys are copied because a tree's keys are const.
  if (large.size() <= kSmallMax) {
    // The tree iterates in key order, so the vector comes out sorted.
    Small small;
    for (auto& [k, v] : large) small.emplace_back(k, std::move(v));
    v_ = std::move(small);
  }
  return removed;
}

std::size_t MapEntries::size() const {
  return std::visit([](const auto& form) { return form.size(); }, v_);
}

// ---- ChildContainers ----

void ChildContainers::rebuild(const MapEntries& entries) {
  if (entries.is_small()) {
    index_.reset();
    return;
  }
  // The new index is filled apart from the old one and swapped in at the end. This is a full pass
  // over the entries, so it runs when a map outgrows the small form, not on each write.
  auto index = std::make_unique<Large>();
  entries.for_each([&](const InternalString& key, const MapValue& entry) {
    if (const ContainerID* child = container_of(entry.value)) index->insert_or_assign(*child, key);
  });
  index_ = std::move(index);
}

const InternalString* ChildContainers::get(const ContainerID& id) const {
  auto it = index_->find(id);
  return it == index_->end() ? nullptr : &it->second;
}

void ChildContainers::insert(const ContainerID& id, InternalString key) {
  index_->insert_or_assign(id, std::move(key));
}

void ChildContainers::remove(const ContainerID& id) { index_->erase(id); }

// ---- MapState ----

std::optional<ZorlValue> MapState::get(std::string_view key) const {
  const MapValue* entry = entries_.get(key);
  if (entry == nullptr) return std::nullopt;
  return entry->value;
}

// The steps here depend on their order: whatever is needed from `entry` and `key` is taken before
// both are moved into the entries, and the old child is dealt with only once the replaced entry is
// known.
std::optional<MapValue> MapState::insert(InternalString key, MapValue entry) {
  const bool has_value = entry.value.has_value();
  // Copied instead of kept as a pointer, because `entry` is moved away before the comparison with
  // the old child.
  std::optional<ContainerID> new_child;
  if (const ContainerID* child = container_of(entry.value)) new_child = *child;
  const bool indexed = child_keys_.held();
  if (indexed && new_child) child_keys_.insert(*new_child, key);
  std::optional<MapValue> replaced = entries_.insert(std::move(key), std::move(entry));
  if (indexed && replaced) {
    const ContainerID* old_child = container_of(replaced->value);
    // The pair is dropped only when the child differs from the new one. Writing the same child
    // again under its key would otherwise erase the pair inserted just above.
    if (old_child != nullptr && *old_child != new_child) child_keys_.remove(*old_child);
  }
  // The map grew past small with this entry: its children get an index from here on.
  if (!indexed && !entries_.is_small()) child_keys_.rebuild(entries_);
  // Only a switch between having and lacking a value moves the count. A value over a tombstone or
  // an absent key adds one, a tombstone over a value takes one away, and value over value or a
  // tombstone under an absent key changes nothing.
  const bool had_value = replaced && replaced->value.has_value();
  if (has_value && !had_value) ++live_count_;
  if (!has_value && had_value) --live_count_;
  return replaced;
}

void MapState::remove(std::string_view key) {
  std::optional<MapValue> removed = entries_.remove(key);
  if (!removed) return;
  // Tested after the removal, so this also covers the map that has just shrunk from five entries
  // to four; rebuild then drops the index. A map that is still large loses just the one pair.
  if (entries_.is_small()) {
    if (child_keys_.held()) child_keys_.rebuild(entries_);
  } else if (const ContainerID* child = container_of(removed->value)) {
    child_keys_.remove(*child);
  }
  // A removed tombstone was not part of the count.
  if (removed->value) --live_count_;
}

std::expected<ApplyLocalOpReturn, ZorlError> MapState::apply_local_op(const op::RawOp& raw,
                                                                      const op::Op&) {
  const auto* set = std::get_if<op::content::MapSet>(&raw.content.v);
  if (set == nullptr) zorl_common::die(kUnreachable);
  // The write replaces whatever is stored, with no stamp comparison. The op's lamport and peer
  // become the entry's stamp, which later imports are measured against.
  std::optional<MapValue> replaced =
      insert(set->key, MapValue{set->value.to_optional(), raw.lamport, raw.id.peer});
  ApplyLocalOpReturn result;
  if (replaced) {
    if (const ContainerID* child = container_of(replaced->value)) {
      result.deleted_containers.push_back(*child);
    }
  }
  return result;
}

// The result is always a success: content of the wrong kind, or a removal outside Checkout, stops
// the program inside the conversion.
std::expected<void, ZorlError> MapState::apply_diff(event::InternalDiff diff,
                                                    const ApplyContext& ctx) {
  apply_diff_and_convert(std::move(diff), ctx);
  return {};
}

// Translating a mergeable marker takes the map's own id and the key. Without an own id the value
// is converted as it stands.
handler::ValueOrHandler MapState::resolve(const InternalString& key, const ZorlValue& value,
                                          const std::optional<ContainerID>& own_id,
                                          const ApplyContext& ctx) const {
  if (!own_id) return to_event_value(value, ctx);
  return to_event_value(zorl_common::translate_mergeable_marker_value(*own_id, key.as_str(), value),
                        ctx);
}

event::Diff MapState::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx) {
  auto* delta = std::get_if<event::MapDelta>(&diff.v);
  if (delta == nullptr) zorl_common::die(kUnreachable);
  const std::optional<ContainerID> own_id = ctx.require_arena().idx_to_id(idx_);
  ResolvedMapDelta resolved;
  for (auto& [key, update] : delta->updated) {
    if (!update) {
      // Tested before anything is removed. In the other modes a deletion has to arrive as an
      // update without a value, so that its stamp is kept.
      if (ctx.mode != DiffApplyMode::Checkout) {
        zorl_common::die("assertion failed: ctx.mode == DiffApplyMode::Checkout");
      }
      remove(key.as_str());
      // No write stands behind a removal, so there is no stamp to report; the event carries the
      // greatest lamport with peer 0.
      resolved.updated.insert_or_assign(
          key,
          ResolvedMapValue{std::nullopt, {std::numeric_limits<zorl_common::Lamport>::max(), 0}});
      continue;
    }
    const bool checked =
        ctx.mode == DiffApplyMode::Import || ctx.mode == DiffApplyMode::ImportGreaterUpdates;
    if (checked) {
      // Tombstones take part in the comparison. With (7, peer 2) stored, an update stamped (7,
      // peer 1) loses on the peer and is skipped, and it is left out of the reported diff too.
      const MapValue* stored = entries_.get(key.as_str());
      // An equal stamp is the same write arriving again and applies.
      if (stored != nullptr && stored->idlp() > update->idlp()) continue;
    }
    // Built before the insert, which moves the update's value into the state.
    ResolvedMapValue reported{std::nullopt, update->idlp()};
    if (update->value) reported.value = resolve(key, *update->value, own_id, ctx);
    insert(key, std::move(*update));
    resolved.updated.insert_or_assign(key, std::move(reported));
  }
  return event::Diff{std::move(resolved)};
}

event::Diff MapState::to_diff(const ApplyContext& ctx) const {
  const std::optional<ContainerID> own_id = ctx.require_arena().idx_to_id(idx_);
  ResolvedMapDelta resolved;
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    ResolvedMapValue reported{std::nullopt, entry.idlp()};
    if (entry.value) reported.value = resolve(key, *entry.value, own_id, ctx);
    resolved.updated.insert_or_assign(key, std::move(reported));
  });
  return event::Diff{std::move(resolved)};
}

ZorlValue MapState::get_value() const {
  zorl_common::ZorlMap map;
  map.reserve(live_count_);
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    if (entry.value) map.insert_or_assign(key.to_string(), *entry.value);
  });
  return ZorlValue(std::move(map));
}

std::optional<event::Index> MapState::get_child_index(const ContainerID& child) const {
  if (child_keys_.held()) {
    const InternalString* key = child_keys_.get(child);
    if (key == nullptr) return std::nullopt;
    return event::Index{*key};
  }
  std::optional<event::Index> found;
  // The scan does not stop at the first match, so a child held by two keys yields the later key,
  // as a rebuilt index does.
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    const ContainerID* held = container_of(entry.value);
    if (held != nullptr && *held == child) found = event::Index{key};
  });
  return found;
}

// Each pass walks the entries in the same ascending order, which is what lets the reader match
// stamps to keys by position.
void MapState::encode_snapshot(compact::Buffer& out) const {
  compact::write_usize(out, live_count_);
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    if (!entry.value) return;
    compact::write_str(out, key.as_str());
    entry.value->serialize(out);
  });

  // The tombstone count is derived, so a wrong `live_count_` would make both counts disagree with
  // the keys written after them.
  compact::write_usize(out, entries_.size() - live_count_);
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    if (!entry.value) compact::write_str(out, key.as_str());
  });

  // The peers need a pass of their own because their table precedes the stamps that refer to it.
  // Entries by peers A, B, A give the table A, B and the indexes 0, 1, 0.
  encoding::value_register::ValueRegister<PeerID> peers;
  std::vector<std::size_t> peer_index;
  peer_index.reserve(entries_.size());
  entries_.for_each([&](const InternalString&, const MapValue& entry) {
    peer_index.push_back(peers.register_value(entry.peer));
  });
  encode_peer_table(out, peers.values());

  std::size_t row = 0;
  entries_.for_each([&](const InternalString&, const MapValue& entry) {
    leb128::write_unsigned(out, peer_index[row++]);
    leb128::write_unsigned(out, entry.lamp);
  });
}

std::expected<MapState, ZorlError> MapState::decode_snapshot_fast(ContainerIdx idx,
                                                                  const ZorlValue& value,
                                                                  ByteView state_part) {
  const auto* live = value.get_if<zorl_common::ZorlMapValue>();
  if (live == nullptr) zorl_common::die(kUnreachable);

  ByteView cursor = state_part;
  auto deleted = read_deleted_keys(cursor);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  auto peers = decode_peer_table(cursor, kStateContext);
  if (!peers) return std::unexpected(std::move(peers.error()));

  // (key, is deleted), in ascending key order.
  std::vector<std::pair<std::string_view, bool>> keys;
  keys.reserve(live->size() + deleted->size());
  for (const auto& [key, _] : live->get()) keys.emplace_back(key, false);
  for (const std::string_view key : *deleted) keys.emplace_back(key, true);
  // Sorting live and deleted keys together restores the order in which the stamps were written.
  // With live keys a and c and deleted key b, the three stamps go to a, b and c in turn.
  std::ranges::sort(keys, KeyLess{}, [](const auto& k) { return k.first; });
  // A key stored twice would be written twice, the later write silently replacing the first.
  if (std::ranges::adjacent_find(keys, {}, [](const auto& k) { return k.first; }) != keys.end()) {
    return map_state_error(": duplicate key");
  }

  MapState state(idx);
  for (const auto& [key, is_deleted] : keys) {
    auto peer_index = read_state_leb_u64(cursor);
    if (!peer_index) return std::unexpected(std::move(peer_index.error()));
    auto lamport = read_state_leb_u64(cursor);
    if (!lamport) return std::unexpected(std::move(lamport.error()));
    // The lamport is read as 64 bits and checked before the cast, which would otherwise silently
    // cut it down.
    if (*lamport > std::numeric_limits<zorl_common::Lamport>::max()) {
      return map_state_error(": lamport overflow");
    }
    if (*peer_index >= peers->size()) return map_state_error(": peer index out of range");
    MapValue entry{std::nullopt, static_cast<zorl_common::Lamport>(*lamport),
                   (*peers)[*peer_index]};
    // The lookup cannot miss: a key not marked deleted was taken from this same map.
    if (!is_deleted) entry.value = live->get().find(std::string(key))->second;
    // Going through insert also builds the live count and, from the fifth entry on, the child
    // index.
    state.insert(InternalString(key), std::move(entry));
  }
  if (!cursor.empty()) return map_state_error("");
  return state;
}

}  // namespace zorl_internal::state::map_state
