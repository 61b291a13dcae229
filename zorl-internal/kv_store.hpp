#pragma once

// The engine's sorted key-value store, as the engine's modules name it. `MemKvStore` is its only
// implementation, so the name refers to it directly; holders keep a store as
// `std::shared_ptr<sync::Mutex<KvStore>>` and hold that lock for each whole store operation.

#include <memory>

#include "zorl-internal/sync.hpp"
#include "zorl-kv-store/mem_store.hpp"

namespace zorl_internal::kv_store {

using KvStore = zorl_kv_store::MemKvStore;
using zorl_kv_store::KeyBound;
using zorl_kv_store::MemKvStore;
using zorl_kv_store::MemKvStoreOptions;
using zorl_kv_store::MemStoreIterator;

// A store shared between its holders, behind the engine mutex.
using SharedKvStore = std::shared_ptr<sync::Mutex<KvStore>>;

// An empty store with the engine's settings: 4096-byte blocks, LZ4, deletion markers dropped
// from exports.
inline SharedKvStore new_mem_store() { return std::make_shared<sync::Mutex<KvStore>>(); }

}  // namespace zorl_internal::kv_store
