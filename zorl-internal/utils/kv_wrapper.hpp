#pragma once

// `KvWrapper`: a key-value store behind its own engine mutex, offering the store's operations
// one locked call at a time, plus the two set operations that build state overlays.
//
// Every call takes the wrapper's lock for its whole duration (scans included) and releases it
// before returning; a failure unwinding out of a call poisons the lock, and every later call
// then stops the program with "poisoned mutex". Copying a wrapper copies the store: the copy
// has its own store and mutex and shares only immutable bytes with the original.

#include <absl/container/btree_set.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-internal/kv_store.hpp"

namespace zorl_internal::utils::kv_wrapper {

using kv_store::KvStore;
using kv_store::SharedKvStore;
using zorl_common::Bytes;
using ByteView = std::span<const std::uint8_t>;

// Keys to keep in `retain_keys`; membership is exact byte equality.
using KeySet = absl::btree_set<Bytes>;

class KvWrapper {
 public:
  // Wraps `store`; the wrapper takes its lock for every call.
  explicit KvWrapper(SharedKvStore store) : store_(std::move(store)) {}
  // A wrapper around a new, empty store with the engine's settings.
  static KvWrapper new_mem() { return KvWrapper(kv_store::new_mem_store()); }

  // Deep copies: the copy's store is `clone_store` of this one, under a mutex of its own.
  KvWrapper(const KvWrapper& other);
  KvWrapper& operator=(const KvWrapper& other);
  KvWrapper(KvWrapper&&) noexcept = default;
  KvWrapper& operator=(KvWrapper&&) noexcept = default;
  ~KvWrapper() = default;

  // The live value of `key`, or nothing.
  std::optional<Bytes> get(ByteView key) const;
  // Stores `value` under `key`; an empty value deletes and an empty key is ignored.
  void insert(ByteView key, Bytes value) const;
  // The live value before removal; leaves a deletion marker.
  std::optional<Bytes> remove(ByteView key) const;
  // No live entry.
  bool is_empty() const;
  // The store's `holds_nothing`: nothing at all held, decided without reading a block.
  bool holds_nothing() const;

  // The store as one SSTable (empty bytes when nothing is live); the store then holds just it.
  Bytes export_all() const;
  // The table `export_all` would give with values swapped by `map` and the entries of `overlay`
  // (ascending by key, each key once) written over the store's, which stays as it is (see
  // `MemKvStore::export_overlaid`; `map` runs under the store's lock).
  Bytes export_overlaid(std::span<const std::pair<Bytes, Bytes>> overlay,
                        const kv_store::MemKvStore::ExportMap& map = {}) const;
  // Lays the table in `bytes` over the store, verifying block checksums. Empty bytes do
  // nothing; a failure leaves the store unchanged and gives the store's error text.
  std::expected<void, std::string> import_all(Bytes bytes) const;

  // Every live entry, ascending by key.
  std::vector<std::pair<Bytes, Bytes>> scan_all_entries() const;

  // Removes every live entry whose key is not in `keys`.
  void retain_keys(const KeySet& keys) const;

  // Removes every live entry of this store that `other` holds with the same bytes; every live
  // entry when both wrap one store. Takes the two locks in address order, so opposite calls on
  // two threads cannot deadlock.
  void remove_same(const KvWrapper& other) const;

  // The wrapped store (for holders that need the store itself).
  const SharedKvStore& store() const { return store_; }

 private:
  SharedKvStore store_;
};

}  // namespace zorl_internal::utils::kv_wrapper

namespace zorl_internal::utils {
using kv_wrapper::KvWrapper;
}  // namespace zorl_internal::utils
