/*
 * Checks that the block cache counts weight by decoded length, applies its limit shard by shard,
 * evicts by recency and lets concurrent callers share one decode. Blocks go in through insert, or
 * through get_or_insert_with, which calls its decoder on a miss. Each test makes its own cache, so
 * no state passes between tests.
 */
#include "zorl-kv-store/block_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace zorl_kv_store::block_cache {
namespace {

// A large block whose value is `weight` bytes (weight 0 still weighs 1).
BlockPtr block_of(std::size_t weight) {
  return std::make_shared<const block::Block>(
      block::LargeBlock{zorl_common::Bytes::copy_from(std::string_view("k")),
                        zorl_common::Bytes(std::vector<std::uint8_t>(weight, 'v')), std::nullopt});
}

TEST(BlockCache, WeighsBlocksByDecodedLength) {
  BlockCache cache;
  cache.insert(0, block_of(0));
  cache.insert(1, block_of(1000));
  EXPECT_EQ(cache.len(), 2u);
  EXPECT_EQ(cache.weight(), 1001u);
  cache.insert(1, block_of(10));  // replacing reweighs
  // The empty block counts 1 and the new block 10; keeping the replaced block's weight too would
  // give 1011.
  EXPECT_EQ(cache.weight(), 11u);
}

TEST(BlockCache, BlockOverAShardsShareIsNotKept) {
  BlockCache cache;
  int decodes = 0;
  auto heavy = [&] {
    ++decodes;
    return block_of(BlockCache::SHARD_CAPACITY + 1);
  };
  // The caller still gets its block although the cache does not keep it, so the second call must
  // decode again.
  EXPECT_NE(cache.get_or_insert_with(3, heavy), nullptr);
  EXPECT_NE(cache.get_or_insert_with(3, heavy), nullptr);
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(cache.len(), 0u);
  cache.insert(4, block_of(BlockCache::SHARD_CAPACITY));  // exactly the share fits
  EXPECT_EQ(cache.len(), 1u);
}

TEST(BlockCache, EvictsTheLeastRecentlyUsedWithinAShard) {
  BlockCache cache;
  const std::size_t weight = BlockCache::SHARD_CAPACITY / 4;
  // Indices 0, 8, 16, 24 share one shard and fill it.
  for (std::size_t i = 0; i < 4; ++i) cache.insert(i * BlockCache::SHARDS, block_of(weight));
  ASSERT_NE(cache.get(0), nullptr);  // 0 is now more recent than 8
  // A fifth quarter-share block exceeds the shard, and the lookup above leaves index 8, not 0, as
  // the oldest.
  cache.insert(4 * BlockCache::SHARDS, block_of(weight));
  EXPECT_NE(cache.get(0), nullptr);
  EXPECT_EQ(cache.get(BlockCache::SHARDS), nullptr);
  EXPECT_NE(cache.get(2 * BlockCache::SHARDS), nullptr);
  EXPECT_EQ(cache.weight(), 4 * weight);
}

TEST(BlockCache, TotalWeightStaysWithinCapacity) {
  BlockCache cache;
  for (std::size_t i = 0; i < 500; ++i) {
    cache.insert(i, block_of(30000 + i % 7 * 1000));
    if (i % 3 == 0) cache.get(i / 2);
  }
  EXPECT_LE(cache.weight(), BlockCache::CAPACITY);
  // A cache that met the limit by throwing nearly everything away would fail here.
  EXPECT_GT(cache.weight(), BlockCache::CAPACITY / 2);
}

TEST(BlockCache, WaitersShareOneDecode) {
  BlockCache cache;
  std::atomic<int> decodes{0};
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<BlockPtr> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Releases all threads together, so the calls overlap while the first decode sleeps.
      start.arrive_and_wait();
      // Each thread writes only its own slot, and the slots are read after the joins, so they need
      // no lock.
      seen[i] = cache.get_or_insert_with(5, [&] {
        ++decodes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // hold the others waiting
        return block_of(100);
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(decodes.load(), 1);
  for (const auto& b : seen) EXPECT_EQ(b, seen[0]);
}

}  // namespace
}  // namespace zorl_kv_store::block_cache
