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

// The engine's store settings: 60 KB blocks compressed with Zstandard, deletion markers dropped
// from exports. Change blocks (about 5 KB each) and container states are text-like: packed a
// dozen to a block, they share one compression window and shrink a third more than separately
// as LZ4 frames. A checked import decodes every block once; a read after the block cache
// (4 MiB) let a block go decodes that whole block again, as does an export whose change falls
// into it.
inline MemKvStoreOptions engine_store_options() {
  MemKvStoreOptions options;
  options.block_size = 60 * 1024;
  options.compression_type = zorl_kv_store::CompressionType::Zstd;
  return options;
}

// An empty store with the engine's settings.
inline SharedKvStore new_mem_store() {
  return std::make_shared<sync::Mutex<KvStore>>(KvStore(engine_store_options()));
}

}  // namespace zorl_internal::kv_store
