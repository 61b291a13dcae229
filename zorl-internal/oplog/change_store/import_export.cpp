/*
 * Reads and decodes the store's bookkeeping entries, folding decoding failures into one corruption
 * error, and cuts changes against the counter a receiving history has reached. Both cutting rules
 * test a change's start first, then its end, and slice just those that straddle that counter.
 */
#include "zorl-internal/oplog/change_store/import_export.hpp"

namespace zorl_internal::oplog::change_store {

namespace detail {

std::span<const std::uint8_t> key_bytes(std::string_view key) {
  // The span borrows the key's characters, so they must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

zorl_common::Bytes owned_bytes(std::vector<std::uint8_t> bytes) {
  return zorl_common::Bytes(std::move(bytes));
}

ZorlError corruption() { return ZorlError::DecodeDataCorruptionError{}; }

std::optional<zorl_common::Bytes> read_entry(const kv_store::SharedKvStore& kv,
                                             std::string_view key) {
  // The temporary lock lasts until this statement ends, so callers may lock the store again
  // afterwards.
  return kv->lock()->get(key_bytes(key));
}

std::expected<VersionVector, ZorlError> decode_vv(const zorl_common::Bytes& bytes) {
  std::span<const std::uint8_t> in = bytes.span();
  auto vv = VersionVector::decode(in);
  if (!vv) return std::unexpected(corruption());
  return std::move(*vv);
}

std::expected<Frontiers, ZorlError> decode_frontiers(const zorl_common::Bytes& bytes) {
  auto frontiers = Frontiers::decode(bytes.span());
  if (!frontiers) return std::unexpected(corruption());
  return std::move(*frontiers);
}

}  // namespace detail

namespace import_export {

void trim_decoded_block_changes(std::vector<Change>& changes, Counter known) {
  std::vector<Change> kept;
  kept.reserve(changes.size());
  for (Change& change : changes) {
    if (change.id.counter >= known) {
      kept.push_back(std::move(change));
      continue;
    }
    if (change.ops.empty()) continue;
    if (change.ctr_end() <= known) continue;
    // Slice bounds are offsets within the change, not counters: with counters 10..15 (end
    // exclusive) and `known` 12, slice(2, 5) keeps 12..15.
    kept.push_back(
        change.slice(static_cast<std::uint64_t>(known - change.id.counter), change.atom_len()));
  }
  changes = std::move(kept);
}

void collect_snapshot_change_for_updates(const Change& change, const VersionVector& vv,
                                         std::vector<Change>& out) {
  // A peer missing from `vv` counts as 0, so its changes are copied whole.
  const Counter known = vv.get(change.id.peer).value_or(0);
  if (change.id.counter >= known) {
    out.push_back(change);
    return;
  }
  if (change.ops.empty() || change.ctr_end() <= known) return;
  out.push_back(
      change.slice(static_cast<std::uint64_t>(known - change.id.counter), change.atom_len()));
}

}  // namespace import_export

}  // namespace zorl_internal::oplog::change_store
