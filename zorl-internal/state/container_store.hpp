#pragma once

// `ContainerStore`: the state of every container of one document, each held lazily.
//
// A container stored and untouched since lives only as its state blob (container_wrapper.hpp)
// in the state store, an in-memory sorted key-value store keyed by the container's key bytes
// (`ContainerID::to_bytes`). On first use only the blob's header is parsed and the container
// gets a lazy wrapper in its slot; a value read decodes the value part only, a write the whole
// state. `flush` writes every changed container back, which is how a snapshot gets its state
// section; `decode` fills an empty store from such a section.
//
// The state store may also hold the key "fr": the frontiers of the state (written for trimmed
// and state-only snapshots). It never collides with a container key: a normal container's key is
// 13 bytes long and a root's starts with a byte of 0x80 or more. `decode` removes it.
//
// The store has no lock of its own; its owner reaches it under the document's state mutex. The
// state store's mutex is taken by each call into it; `flush` holds the deleted-root set's mutex
// over its walk of the slots and releases it before it touches the state store.
//
// A blob that fails to parse or decode never stops the program: the operation returns the
// blob's DecodeError and leaves the slot as it was.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state::container_store {

using container_wrapper::ContainerWrapper;
using utils::KvWrapper;
using version::Frontiers;
using zorl_common::Bytes;

// How far the store's slots reflect its state store. Only `AllLoaded` counts as loaded.
enum class LoadState : std::uint8_t {
  NotLoaded = 0,        // after decode
  RootsRegistered = 1,  // the stored roots are registered in the arena
  AllLoaded = 2,        // every stored blob has a wrapper in its slot
};

class InnerStore {
 public:
  // The most lazy wrappers that keep a decoded value at once.
  static constexpr std::size_t kValueCacheCapacity = 2048;

  // Empty slots, empty value cache, a new state store; all loaded.
  InnerStore(arena::SharedArena arena, configure::Configure conf);

  // Room for `count` slots in all, so that filling them moves no wrapper.
  void reserve_slots(std::size_t count) { slots_.reserve(count); }
  // Puts `wrapper` in idx's slot (extending the slots) and returns what was there.
  std::optional<ContainerWrapper> insert_entry(ContainerIdx idx, ContainerWrapper wrapper);
  // The wrapper in idx's slot; an empty slot is loaded lazily from the stored blob. Null when
  // there is no blob. The arena must know `idx`.
  std::expected<ContainerWrapper*, ZorlError> get_mut(ContainerIdx idx);
  // The wrapper in idx's slot when the store holds idx (slot filled, wrapper of idx's kind).
  ContainerWrapper* get_loaded(ContainerIdx idx);
  const ContainerWrapper* get_loaded(ContainerIdx idx) const;
  bool holds(ContainerIdx idx) const { return get_loaded(idx) != nullptr; }
  // A lazy wrapper for idx's stored blob, or none without a blob; the slot is not touched.
  std::expected<std::optional<ContainerWrapper>, ZorlError> load_from_blob(ContainerIdx idx) const;

  // Queues a lazy, flushed, value-decoded wrapper in the value cache (second-chance rule) and
  // evicts beyond `kValueCacheCapacity`.
  void track_value_cache(ContainerIdx idx);
  // Writes every changed container's blob; removes the blobs of cleared deleted roots.
  void flush();
  // Fills the empty store from a state section; returns the frontiers stored under "fr".
  std::expected<std::optional<Frontiers>, ZorlError> decode(Bytes bytes);
  // Gives every stored blob a wrapper; loaded wrappers stay as they are.
  std::expected<void, ZorlError> load_all();

  const KvWrapper& kv() const { return kv_; }
  const arena::SharedArena& arena() const { return arena_; }
  LoadState load_state() const { return load_state_; }
  void set_load_state(LoadState state) { load_state_ = state; }
  bool unloaded() const { return unloaded_; }
  std::size_t value_cache_len() const { return value_cache_.size(); }
  // The slots, by slot number (the low 27 bits of a container index).
  const std::vector<std::optional<ContainerWrapper>>& slots() const { return slots_; }
  std::vector<std::optional<ContainerWrapper>>& slots() { return slots_; }

 private:
  std::optional<ContainerWrapper>* slot_of(ContainerIdx idx);

  std::vector<std::optional<ContainerWrapper>> slots_;
  // First-in first-out queue of container index words.
  std::deque<std::uint32_t> value_cache_;
  arena::SharedArena arena_;
  KvWrapper kv_;
  configure::Configure conf_;
  // The value cache dropped a wrapper from its slot.
  bool unloaded_ = false;
  LoadState load_state_ = LoadState::AllLoaded;
};

class ContainerStore {
 public:
  ContainerStore(arena::SharedArena arena, configure::Configure conf, SharedPeer peer);

  // Registers `id` and loads its container into its slot unless the store holds it: lazily from
  // its blob, or as a new empty state (which the next flush writes). Nothing is decoded.
  std::expected<void, ZorlError> ensure_container(const ContainerID& id);
  // As `ensure_container`, for the index of an id already registered.
  std::expected<void, ZorlError> ensure_container_at(ContainerIdx idx);
  // The container's state, loaded or created and decoded whole; marks it changed. `idx` must be
  // registered. Never null on success.
  std::expected<State*, ZorlError> get_or_create_mut(ContainerIdx idx);
  // As `get_or_create_mut`, but null (and the slot left empty) when the container is neither
  // held nor stored.
  std::expected<State*, ZorlError> get_container_mut(ContainerIdx idx);
  // The arena knows `id` and the store holds it, or the state store has its key.
  bool contains_id(const ContainerID& id) const;
  // A key of a map container, read without decoding a lazy map's state; feeds the value cache.
  std::expected<std::optional<ZorlValue>, ZorlError> map_get(ContainerIdx idx,
                                                             std::string_view key);
  // The container's whole value without changing the store; none with neither wrapper nor blob.
  std::expected<std::optional<ZorlValue>, ZorlError> try_get_value_ephemeral(
      ContainerIdx idx) const;

  void flush() { inner_.flush(); }
  std::expected<std::optional<Frontiers>, ZorlError> decode(Bytes bytes) {
    return inner_.decode(std::move(bytes));
  }
  std::expected<void, ZorlError> load_all() { return inner_.load_all(); }
  // Flushes and returns the state store's export: a snapshot's state section.
  Bytes encode();

  InnerStore& inner() { return inner_; }
  const InnerStore& inner() const { return inner_; }
  // The state at the start of a trimmed history; filled once by the snapshot decoder.
  const std::optional<InnerStore>& shallow_root_store() const { return shallow_root_store_; }
  std::optional<InnerStore>& shallow_root_store() { return shallow_root_store_; }
  // `bytes`: the trimmed-root section it was read from (with "fr" naming the trimmed start),
  // which a later shallow export may write again unchanged.
  void set_shallow_root_store(InnerStore store, std::optional<Bytes> bytes = std::nullopt);
  const std::optional<Bytes>& shallow_root_bytes() const { return shallow_root_bytes_; }

  const arena::SharedArena& arena() const { return arena_; }
  const configure::Configure& config() const { return conf_; }
  zorl_common::PeerID peer() const;

  // Whether every text's characters are known to be the ones the change log inserted where its
  // runs say: true unless a snapshot brought texts written out whole, which nothing has checked
  // against the history yet (encoding/texts_by_reference.hpp).
  bool texts_follow_history() const { return texts_follow_history_; }
  void set_texts_follow_history(bool value) { texts_follow_history_ = value; }

 private:
  // Loads or creates the container's wrapper without inserting it.
  std::expected<ContainerWrapper, ZorlError> load_or_create(ContainerIdx idx) const;
  std::expected<State*, ZorlError> decode_into_slot(ContainerIdx idx,
                                                    std::optional<ContainerWrapper> fresh);

  InnerStore inner_;
  arena::SharedArena arena_;
  configure::Configure conf_;
  SharedPeer peer_;
  std::optional<InnerStore> shallow_root_store_;
  std::optional<Bytes> shallow_root_bytes_;
  bool texts_follow_history_ = true;
};

}  // namespace zorl_internal::state::container_store
