#include "zorl-internal/state/container_store.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"

namespace zorl_internal::state::container_store {

namespace {
constexpr std::uint8_t kFrontiersKey[] = {'f', 'r'};

ContainerIdx slot_idx(const ContainerWrapper& wrapper, std::size_t slot) {
  return ContainerIdx::from_type_and_slot(wrapper.kind(), static_cast<std::uint32_t>(slot));
}
}  // namespace

InnerStore::InnerStore(arena::SharedArena arena, configure::Configure conf)
    : arena_(std::move(arena)), kv_(KvWrapper::new_mem()), conf_(std::move(conf)) {}

std::optional<ContainerWrapper>* InnerStore::slot_of(ContainerIdx idx) {
  const std::size_t slot = idx.to_index();
  return slot < slots_.size() ? &slots_[slot] : nullptr;
}

std::optional<ContainerWrapper> InnerStore::insert_entry(ContainerIdx idx,
                                                         ContainerWrapper wrapper) {
  const std::size_t slot = idx.to_index();
  if (slot >= slots_.size()) {
    // Room for a few at the first: the roots of a new document come one by one.
    if (slot >= slots_.capacity()) {
      slots_.reserve(std::max({slot + 1, slots_.size() * 2, std::size_t{8}}));
    }
    slots_.resize(slot + 1);
  }
  std::optional<ContainerWrapper> previous = std::move(slots_[slot]);
  slots_[slot] = std::move(wrapper);
  return previous;
}

ContainerWrapper* InnerStore::get_loaded(ContainerIdx idx) {
  auto* slot = slot_of(idx);
  if (slot == nullptr || !slot->has_value() || (*slot)->kind() != idx.get_type()) return nullptr;
  return &**slot;
}

const ContainerWrapper* InnerStore::get_loaded(ContainerIdx idx) const {
  return const_cast<InnerStore*>(this)->get_loaded(idx);
}

std::expected<std::optional<ContainerWrapper>, ZorlError> InnerStore::load_from_blob(
    ContainerIdx idx) const {
  // A document built in memory has no stored blobs: its new containers need no key bytes or
  // lookup each. Only a store that holds nothing is skipped: telling a store of deletion
  // markers alone from one with values reads its first and last blocks, and a block too large
  // for the table's cache (a long book's tree) would be decoded again for every new container.
  if (kv_.holds_nothing()) return std::nullopt;
  auto id = arena_.get_container_id(idx);
  if (!id) zorl_common::die("container index should be registered");
  auto blob = kv_.get(id->to_bytes());
  if (!blob) return std::nullopt;
  auto wrapper = ContainerWrapper::try_new_from_bytes(std::move(*blob));
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  // The blob names its own kind; one that disagrees with its key would be read as another kind.
  if (wrapper->kind() != idx.get_type()) {
    return std::unexpected(state_decode_error("container state of another kind than its id"));
  }
  return std::optional<ContainerWrapper>(std::move(*wrapper));
}

std::expected<ContainerWrapper*, ZorlError> InnerStore::get_mut(ContainerIdx idx) {
  if (auto* slot = slot_of(idx); slot != nullptr && slot->has_value()) return &**slot;
  auto loaded = load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return nullptr;
  insert_entry(idx, std::move(**loaded));
  return &*slots_[idx.to_index()];
}

void InnerStore::track_value_cache(ContainerIdx idx) {
  const auto qualifies = [](const std::optional<ContainerWrapper>* slot) {
    return slot != nullptr && slot->has_value() && (*slot)->is_lazy() && (*slot)->flushed() &&
           (*slot)->is_value_decoded();
  };
  auto* slot = slot_of(idx);
  if (!qualifies(slot)) return;
  ContainerWrapper& wrapper = **slot;
  if (!wrapper.in_cache()) {
    wrapper.set_in_cache(true);
    value_cache_.push_back(idx.to_u32());
  }
  wrapper.set_recently_used(true);

  while (value_cache_.size() > kValueCacheCapacity) {
    const auto entry = ContainerIdx::from_u32(value_cache_.front());
    value_cache_.pop_front();
    auto* candidate = slot_of(entry);
    if (!qualifies(candidate)) continue;
    ContainerWrapper& queued = **candidate;
    if (queued.recently_used()) {
      queued.set_recently_used(false);
      value_cache_.push_back(entry.to_u32());
    } else {
      queued.set_in_cache(false);
      candidate->reset();
      unloaded_ = true;
    }
  }
}

void InnerStore::flush() {
  std::vector<std::vector<std::uint8_t>> removals;
  // Every key goes into one buffer and every blob is encoded into one scratch buffer, one
  // after the other: a first flush after an import writes every container, and growing a
  // buffer apiece cost it more than the encoding. Each blob is then copied out at its size,
  // so a stored blob holds no other container's bytes: a blob kept in the store must not keep
  // alive the blobs written with it (a long book's tree, written again at every save).
  struct Written {
    // The key's first 16 bytes, big-endian and padded with zeros: two keys whose heads differ
    // order as their heads do, which the sort reads here rather than in the buffer.
    std::uint64_t head_high = 0;
    std::uint64_t head_low = 0;
    std::size_t key_at = 0;
    std::size_t key_end = 0;
    std::size_t blob_at = 0;
    std::size_t blob_end = 0;
  };
  std::vector<Written> writes;
  std::vector<std::uint8_t> keys;
  std::vector<std::uint8_t> blobs;
  {
    auto deleted_roots = conf_.deleted_root_containers->lock();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (!slots_[slot]) continue;
      ContainerWrapper& wrapper = *slots_[slot];
      const ContainerIdx idx = slot_idx(wrapper, slot);
      auto id = arena_.get_container_id(idx);
      if (!id) zorl_common::die("container index should be registered");
      if (id->is_root() && !deleted_roots->empty() && deleted_roots->contains(*id)) {
        auto value = wrapper.current_value_if_known();
        if (value && ContainerWrapper::is_deleted_root_value_cleared(wrapper.kind(), *value)) {
          removals.push_back(id->to_bytes());
          wrapper.set_flushed(true);
          continue;
        }
      }
      if (wrapper.flushed()) continue;
      Written& written = writes.emplace_back();
      written.key_at = keys.size();
      id->append_bytes(keys);
      written.key_end = keys.size();
      for (std::size_t i = 0; i < 16; ++i) {
        const std::uint64_t byte = written.key_at + i < keys.size() ? keys[written.key_at + i] : 0;
        (i < 8 ? written.head_high : written.head_low) |= byte << (8 * (7 - i % 8));
      }
      written.blob_at = blobs.size();
      wrapper.encode_into(blobs);
      written.blob_end = blobs.size();
      wrapper.set_flushed(true);
    }
  }
  for (const auto& key : removals) kv_.remove(key);
  if (writes.empty()) return;
  // The keys share their buffer: a key stays in the store as long as its container, and the
  // keys of one flush are a few bytes each.
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(keys));
  const std::uint8_t* base = owner->data();
  const auto key_of = [base](const Written& w) {
    return std::span<const std::uint8_t>(base + w.key_at, w.key_end - w.key_at);
  };
  // Slots follow creation and keys do not (their counters are little-endian): in key order,
  // the writes land in one walk along the store instead of a descent a key.
  std::sort(writes.begin(), writes.end(), [&](const Written& a, const Written& b) {
    if (a.head_high != b.head_high) return a.head_high < b.head_high;
    if (a.head_low != b.head_low) return a.head_low < b.head_low;
    return zorl_kv_store::mem_store::KeyLess{}(key_of(a), key_of(b));
  });
  std::vector<zorl_kv_store::mem_store::Entry> entries;
  entries.reserve(writes.size());
  for (const Written& w : writes) {
    entries.emplace_back(Bytes(owner, base + w.key_at, w.key_end - w.key_at),
                         Bytes::copy_from(std::span<const std::uint8_t>(blobs).subspan(
                             w.blob_at, w.blob_end - w.blob_at)));
  }
  auto store = kv_.store()->lock();
  store->set_ascending(std::move(entries));
}

std::expected<std::optional<Frontiers>, ZorlError> InnerStore::decode(Bytes bytes) {
  if (!kv_.is_empty()) zorl_common::die("assertion failed: self.kv.is_empty()");
  if (auto imported = kv_.import_all(std::move(bytes)); !imported) {
    return std::unexpected(ZorlError(ZorlError::DecodeError{std::move(imported.error())}));
  }
  std::optional<Frontiers> frontiers;
  if (auto stored = kv_.remove(kFrontiersKey)) {
    auto decoded = Frontiers::decode(stored->span());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    frontiers = std::move(*decoded);
  }

  // Parents of containers that were never loaded come from their blobs' headers. The resolver
  // keeps its own handle on the state store and touches nothing else, since the arena calls it
  // under its table lock.
  auto kv = std::make_shared<const KvWrapper>(kv_.store());
  arena_.set_parent_resolver([kv](const ContainerID& id) -> std::optional<ContainerID> {
    auto blob = kv->get(id.to_bytes());
    if (!blob) return std::nullopt;
    auto header = ContainerWrapper::decode_header(blob->span());
    if (!header) return std::nullopt;
    return std::move(header->parent);
  });

  slots_.clear();
  value_cache_.clear();
  load_state_ = LoadState::NotLoaded;
  unloaded_ = false;
  return frontiers;
}

std::expected<void, ZorlError> InnerStore::load_all() {
  if (load_state_ == LoadState::AllLoaded && !unloaded_) return {};
  // Every entry is checked before any slot changes, so a bad blob leaves the store as it was.
  // Only the ids are kept meanwhile: a wrapper is large, and a list of them for a big document
  // cost as much again as the slots.
  std::vector<std::pair<Bytes, Bytes>> entries = kv_.scan_all_entries();
  std::vector<ContainerID> ids;
  ids.reserve(entries.size());
  for (const auto& [key, blob] : entries) {
    auto id = ContainerID::try_from_bytes(key.span());
    if (!id) return std::unexpected(std::move(id.error()));
    auto header = ContainerWrapper::decode_header(blob.span());
    if (!header) return std::unexpected(std::move(header.error()));
    if (header->kind != id->container_type()) {
      return std::unexpected(state_decode_error("container state of another kind than its id"));
    }
    ids.push_back(std::move(*id));
  }
  std::vector<ContainerIdx> indexes;
  indexes.reserve(ids.size());
  std::size_t slots = slots_.size();
  for (const ContainerID& id : ids) {
    indexes.push_back(arena_.register_container(id));
    slots = std::max<std::size_t>(slots, indexes.back().to_index() + 1);
  }
  // Room for every slot at once: a store grown by doubling moved each wrapper several times.
  slots_.reserve(slots);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A loaded, decoded or changed container is never replaced by its stored blob.
    if (holds(indexes[i])) continue;
    auto wrapper = ContainerWrapper::try_new_from_bytes(std::move(entries[i].second));
    if (!wrapper) zorl_common::die("a container header read once did not read again");
    insert_entry(indexes[i], std::move(*wrapper));
  }
  unloaded_ = false;
  load_state_ = LoadState::AllLoaded;
  return {};
}

ContainerStore::ContainerStore(arena::SharedArena arena, configure::Configure conf, SharedPeer peer)
    : inner_(arena, conf),
      arena_(std::move(arena)),
      conf_(std::move(conf)),
      peer_(std::move(peer)) {}

zorl_common::PeerID ContainerStore::peer() const {
  return peer_ ? peer_->load(std::memory_order_relaxed) : 0;
}

std::expected<ContainerWrapper, ZorlError> ContainerStore::load_or_create(ContainerIdx idx) const {
  auto loaded = inner_.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (*loaded) return std::move(**loaded);
  return ContainerWrapper(create_state_(idx, conf_, peer_), arena_);
}

std::expected<void, ZorlError> ContainerStore::ensure_container(const ContainerID& id) {
  return ensure_container_at(arena_.register_container(id));
}

std::expected<void, ZorlError> ContainerStore::ensure_container_at(ContainerIdx idx) {
  if (inner_.holds(idx)) return {};
  auto wrapper = load_or_create(idx);
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  inner_.insert_entry(idx, std::move(*wrapper));
  return {};
}

std::expected<State*, ZorlError> ContainerStore::decode_into_slot(
    ContainerIdx idx, std::optional<ContainerWrapper> fresh) {
  ContainerWrapper* wrapper = fresh ? &*fresh : inner_.get_loaded(idx);
  if (auto decoded = wrapper->decode_state(idx, conf_, peer()); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  if (fresh) {
    inner_.insert_entry(idx, std::move(*fresh));
    wrapper = inner_.get_loaded(idx);
  }
  wrapper->set_flushed(false);
  return &wrapper->get_state_mut();
}

std::expected<State*, ZorlError> ContainerStore::get_or_create_mut(ContainerIdx idx) {
  if (ContainerWrapper* held = inner_.get_loaded(idx)) {
    // Every edit comes here: a decoded state is handed out after this one slot lookup.
    if (State* decoded = held->state()) {
      held->set_flushed(false);
      return decoded;
    }
    return decode_into_slot(idx, std::nullopt);
  }
  auto wrapper = load_or_create(idx);
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  return decode_into_slot(idx, std::move(*wrapper));
}

std::expected<State*, ZorlError> ContainerStore::get_container_mut(ContainerIdx idx) {
  if (inner_.holds(idx)) return decode_into_slot(idx, std::nullopt);
  auto loaded = inner_.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return nullptr;
  return decode_into_slot(idx, std::move(*loaded));
}

bool ContainerStore::contains_id(const ContainerID& id) const {
  if (auto idx = arena_.id_to_idx(id); idx && inner_.holds(*idx)) return true;
  return inner_.kv().get(id.to_bytes()).has_value();
}

std::expected<std::optional<ZorlValue>, ZorlError> ContainerStore::map_get(ContainerIdx idx,
                                                                           std::string_view key) {
  if (ContainerWrapper* wrapper = inner_.get_loaded(idx)) {
    auto value = wrapper->map_get(idx, key);
    if (!value) return value;
    inner_.track_value_cache(idx);
    return value;
  }
  auto loaded = inner_.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::nullopt;
  auto value = (*loaded)->map_get(idx, key);
  if (!value) return value;
  inner_.insert_entry(idx, std::move(**loaded));
  inner_.track_value_cache(idx);
  return value;
}

std::expected<std::optional<ZorlValue>, ZorlError> ContainerStore::try_get_value_ephemeral(
    ContainerIdx idx) const {
  if (const ContainerWrapper* wrapper = inner_.get_loaded(idx)) {
    auto value = wrapper->try_get_value_ephemeral(idx, peer());
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<ZorlValue>(std::move(*value));
  }
  auto loaded = inner_.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::nullopt;
  auto value = (*loaded)->try_get_value(idx, peer());
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<ZorlValue>(std::move(*value));
}

Bytes ContainerStore::encode() {
  inner_.flush();
  return inner_.kv().export_all();
}

void ContainerStore::set_shallow_root_store(InnerStore store, std::optional<Bytes> bytes) {
  if (shallow_root_store_) zorl_common::die("assertion failed: self.shallow_root_store.is_none()");
  shallow_root_store_ = std::move(store);
  shallow_root_bytes_ = std::move(bytes);
}

}  // namespace zorl_internal::state::container_store
