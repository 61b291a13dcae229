#pragma once

// The block cache of one SSTable: decoded blocks keyed by block index, bounded by the total
// decoded weight.
//
// Capacity is 4 MiB of decoded data (a block weighs its entry data or large value length, at
// least 1), split evenly over 8 shards; a block heavier than one shard's share is handed back
// without being kept. Each shard evicts its least recently used blocks, promoting a block lazily
// (a hit only stamps it; eviction gives a stamped block one more round), so that hits need only
// the shard's shared lock.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <shared_mutex>

#include "zorl-kv-store/block.hpp"

namespace zorl_kv_store::block_cache {

using BlockPtr = std::shared_ptr<const block::Block>;

class BlockCache {
 public:
  static constexpr std::size_t CAPACITY = 4 * 1024 * 1024;
  static constexpr std::size_t SHARDS = 8;
  static constexpr std::size_t SHARD_CAPACITY = CAPACITY / SHARDS;

  BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The cached block `index`, or null.
  BlockPtr get(std::size_t index) const;

  // The cached block `index`; on a miss `decode` runs once and its block is kept (if it fits),
  // while other callers asking for the same index meanwhile wait for that one result. `decode`
  // runs without any lock held.
  BlockPtr get_or_insert_with(std::size_t index, const std::function<BlockPtr()>& decode);

  // Keeps `block` under `index`, replacing what was there (if it fits).
  void insert(std::size_t index, BlockPtr block);

  // Blocks kept and their total weight.
  std::size_t len() const;
  std::size_t weight() const;

  // Weight of a block: its decoded data length, at least 1.
  static std::size_t weight_of(const block::Block& block);

 private:
  struct Entry {
    BlockPtr block;
    std::size_t weight = 0;
    std::atomic<std::uint64_t> last_used{0};  // stamped by hits under the shared lock
    std::uint64_t queued_at = 0;              // stamp when it last joined the queue
  };
  struct Shard {
    // Guards everything below; a leaf lock (nothing else is taken while it is held). Hits take
    // it shared, inserts and evictions exclusive.
    mutable std::shared_mutex mutex;
    absl::flat_hash_map<std::size_t, std::unique_ptr<Entry>> entries;
    // Each kept index once, least recently queued first. A list, as an empty one allocates
    // nothing: a table makes eight shards, and most tables keep a block or two at most.
    std::list<std::size_t> queue;
    absl::flat_hash_map<std::size_t, std::shared_future<BlockPtr>> pending;
    std::size_t weight = 0;
  };

  Shard& shard_of(std::size_t index) const { return shards_[index % SHARDS]; }
  std::uint64_t tick() const { return clock_.fetch_add(1, std::memory_order_relaxed) + 1; }
  BlockPtr lookup_locked(const Shard& shard, std::size_t index) const;
  void insert_locked(Shard& shard, std::size_t index, BlockPtr block);

  mutable std::array<Shard, SHARDS> shards_;
  mutable std::atomic<std::uint64_t> clock_{0};
};

}  // namespace zorl_kv_store::block_cache

namespace zorl_kv_store {
using block_cache::BlockCache;
}  // namespace zorl_kv_store
