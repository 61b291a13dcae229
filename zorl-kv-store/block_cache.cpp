/*
 * Keeps decoded blocks in shards, each with its own lock, map, queue and weight, and the shard is
 * the index modulo the shard count. A hit needs the shared lock and only stamps the entry; an
 * insert takes the exclusive lock and evicts from the queue's front until the block fits. On a
 * miss, one caller decodes while others wait on a shared future. The stamps come from a clock
 * common to all shards.
 */
#include "zorl-kv-store/block_cache.hpp"

#include <algorithm>
#include <mutex>

namespace zorl_kv_store::block_cache {

// The shards grow as blocks come: most tables are read a block or two at a time, and every
// table (a document's import or export makes several) would otherwise build and sweep room
// for a thousand.
BlockCache::BlockCache() = default;

std::size_t BlockCache::weight_of(const block::Block& block) {
  return std::max<std::size_t>(1, block.data_len());
}

BlockPtr BlockCache::lookup_locked(const Shard& shard, std::size_t index) const {
  auto it = shard.entries.find(index);
  if (it == shard.entries.end()) return nullptr;
  // Relaxed order is enough: the stamp is only compared with queued_at, and the shard's lock
  // already orders hits against evictions.
  it->second->last_used.store(tick(), std::memory_order_relaxed);
  return it->second->block;
}

BlockPtr BlockCache::get(std::size_t index) const {
  Shard& shard = shard_of(index);
  std::shared_lock lock(shard.mutex);
  return lookup_locked(shard, index);
}

void BlockCache::insert_locked(Shard& shard, std::size_t index, BlockPtr block) {
  // The old entry leaves first, so its weight doesn't count against the new block; a replacement
  // too heavy for the shard therefore leaves the index uncached.
  if (auto it = shard.entries.find(index); it != shard.entries.end()) {
    shard.weight -= it->second->weight;
    shard.entries.erase(it);
    shard.queue.erase(std::find(shard.queue.begin(), shard.queue.end(), index));
  }
  const std::size_t weight = weight_of(*block);
  if (weight > SHARD_CAPACITY) return;
  // With 500,000 of the shard's 524,288 bytes in use, a block of 30,000 starts eviction, while one
  // of 24,288 still fits exactly.
  while (shard.weight + weight > SHARD_CAPACITY && !shard.queue.empty()) {
    const std::size_t victim = shard.queue.front();
    shard.queue.pop_front();
    Entry& entry = *shard.entries.at(victim);
    if (entry.last_used.load(std::memory_order_relaxed) > entry.queued_at) {
      // Used since it was queued: one more round. Terminates because the exclusive lock keeps
      // hits from stamping it again meanwhile.
      entry.queued_at = tick();
      entry.last_used.store(entry.queued_at, std::memory_order_relaxed);
      shard.queue.push_back(victim);
      continue;
    }
    shard.weight -= entry.weight;
    shard.entries.erase(victim);
  }
  auto entry = std::make_unique<Entry>();
  entry->block = std::move(block);
  entry->weight = weight;
  entry->queued_at = tick();
  entry->last_used.store(entry->queued_at, std::memory_order_relaxed);
  shard.entries.emplace(index, std::move(entry));
  shard.queue.push_back(index);
  shard.weight += weight;
}

void BlockCache::insert(std::size_t index, BlockPtr block) {
  Shard& shard = shard_of(index);
  std::unique_lock lock(shard.mutex);
  insert_locked(shard, index, std::move(block));
}

BlockPtr BlockCache::get_or_insert_with(std::size_t index,
                                        const std::function<BlockPtr()>& decode) {
  Shard& shard = shard_of(index);
  {
    std::shared_lock lock(shard.mutex);
    if (auto hit = lookup_locked(shard, index)) return hit;
  }
  std::promise<BlockPtr> promise;
  {
    std::unique_lock lock(shard.mutex);
    // Another caller may have finished this decode between the two locks, so look again before
    // starting one.
    if (auto hit = lookup_locked(shard, index)) return hit;
    if (auto it = shard.pending.find(index); it != shard.pending.end()) {
      std::shared_future<BlockPtr> waiting = it->second;
      // The decoding thread needs this lock to publish its result, so waiting with it held would
      // deadlock.
      lock.unlock();
      return waiting.get();
    }
    shard.pending.emplace(index, promise.get_future().share());
  }
  BlockPtr block;
  try {
    block = decode();
  } catch (...) {
    {
      std::unique_lock lock(shard.mutex);
      // Removed before the waiters wake, so a later call decodes afresh; those already waiting get
      // the same exception.
      shard.pending.erase(index);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    std::unique_lock lock(shard.mutex);
    shard.pending.erase(index);
    insert_locked(shard, index, block);
  }
  promise.set_value(block);
  return block;
}

// Shards are locked one after another, so under concurrent inserts the total may mix different
// moments.
std::size_t BlockCache::len() const {
  std::size_t total = 0;
  for (const auto& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    total += shard.entries.size();
  }
  return total;
}

std::size_t BlockCache::weight() const {
  std::size_t total = 0;
  for (const auto& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    total += shard.weight;
  }
  return total;
}

}  // namespace zorl_kv_store::block_cache
