/*
 * Times export, import, random reads and full scans of the key-value store at 100,000 and
 * 1,000,000 entries. memory_store fills a store through set, and table_store exports such a store
 * and imports the bytes into an empty one, so the same entries can be measured in either layer.
 * The base data is built before the timed loop; what an iteration changes is made afresh inside
 * it.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zorl-kv-store/mem_store.hpp"

namespace zorl_kv_store::mem_store {
namespace {

// Zero padding makes string order match numeric order: the largest number used, 999,999 * 7 =
// 6,999,993, fits the nine digits, so the keys ascend without duplicates.
std::vector<std::string> make_keys(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  char buf[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "state/%09zu", i * 7);
    keys.emplace_back(buf);
  }
  return keys;
}

// A store of `n` entries in its memory layer, with 40-byte values.
MemKvStore memory_store(const std::vector<std::string>& keys) {
  MemKvStore store;
  const Bytes value = Bytes::copy_from(std::string(40, 'v'));
  for (const auto& k : keys) store.set(utils::as_view(k), value);
  return store;
}

// The same entries as one imported table.
MemKvStore table_store(const std::vector<std::string>& keys) {
  MemKvStore source = memory_store(keys);
  MemKvStore store;
  // Stops the run on a failed import, since the benchmarks would otherwise time a store without
  // the expected entries.
  if (!store.import_all(source.export_all())) std::abort();
  return store;
}

void BM_StoreExportMemory(benchmark::State& state) {
  const auto keys = make_keys(static_cast<std::size_t>(state.range(0)));
  const MemKvStore store = memory_store(keys);
  for (auto _ : state) {
    // Each iteration exports its own copy, so one export cannot affect the next. The copy is made
    // inside the timed region and counts in the result.
    MemKvStore copy = store;
    benchmark::DoNotOptimize(copy.export_all().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreExportMemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One table with a write every 6000 keys (about one block in a hundred): the block merge.
void BM_StoreExportBlockMerge(benchmark::State& state) {
  const auto keys = make_keys(static_cast<std::size_t>(state.range(0)));
  const MemKvStore base = table_store(keys);
  for (auto _ : state) {
    state.PauseTiming();
    MemKvStore store = base;
    // These keys are already in the table, so the writes replace values and add no keys: 17 writes
    // for 100,000 keys, 167 for 1,000,000.
    for (std::size_t i = 0; i < keys.size(); i += 6000) {
      store.set(utils::as_view(keys[i]), Bytes::copy_from(std::string("changed")));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.export_all().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreExportBlockMerge)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StoreImport(benchmark::State& state) {
  const auto keys = make_keys(static_cast<std::size_t>(state.range(0)));
  MemKvStore source = memory_store(keys);
  const Bytes bytes = source.export_all();
  for (auto _ : state) {
    // Creating and destroying this store is part of the measured time.
    MemKvStore store;
    benchmark::DoNotOptimize(store.import_all(bytes).has_value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_StoreImport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StoreGet(benchmark::State& state) {
  const auto keys = make_keys(static_cast<std::size_t>(state.range(0)));
  const MemKvStore store = state.range(1) ? table_store(keys) : memory_store(keys);
  // The fixed seed repeats the same key sequence, so both layers are compared on equal lookups.
  std::mt19937 rng(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.get(utils::as_view(keys[rng() % keys.size()])));
  }
}
// Second argument: 0 memory layer, 1 one table.
BENCHMARK(BM_StoreGet)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1});

void BM_StoreScanAll(benchmark::State& state) {
  const auto keys = make_keys(static_cast<std::size_t>(state.range(0)));
  MemKvStore store = table_store(keys);
  // A memory entry every 100 keys, so both layers are merged.
  for (std::size_t i = 0; i < keys.size(); i += 100) {
    // Overwrites existing keys, so the number of distinct keys still equals the item count
    // reported below.
    store.set(utils::as_view(keys[i]), Bytes::copy_from(std::string("m")));
  }
  for (auto _ : state) {
    std::size_t count = 0;
    auto it = store.scan(KeyBound::unbounded(), KeyBound::unbounded());
    while (it.next()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreScanAll)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorl_kv_store::mem_store
