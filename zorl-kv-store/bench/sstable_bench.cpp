/*
 * Times a single sorted table on its own: building it, importing its bytes, random lookups and a
 * full scan. The benchmarks share one key generator and one builder routine, so they all work on
 * tables of the same shape. Only the build benchmark constructs tables inside its timed loop; the
 * others prepare theirs first.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zorl-kv-store/sstable.hpp"

namespace zorl_kv_store::sstable {
namespace {

// Eight padded digits hold the largest number used, 99,999 * 7 = 699,993, so the keys are
// generated in ascending order, as blocks require of their entries.
std::vector<std::string> sorted_keys(std::size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  char buf[32];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "container/%08zu", i * 7);
    keys.emplace_back(buf);
  }
  return keys;
}

SsTable build_table(const std::vector<std::string>& keys) {
  SsTableBuilder builder(4096, CompressionType::LZ4, false);
  const std::string value(40, 'v');
  for (const auto& k : keys) builder.add(utils::as_view(k), utils::as_view(value));
  // build consumes the builder, hence the move; each call of this function starts a new one.
  return std::move(builder).build();
}

void BM_Build(benchmark::State& state) {
  const auto keys = sorted_keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(build_table(keys).data().size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Ten keys fill one block: what a small table costs to build beyond its entries.
BENCHMARK(BM_Build)->Arg(10)->Arg(100000);

void BM_ImportChecked(benchmark::State& state) {
  // The auto variable is a value of its own, so the bytes outlive the temporary table they come
  // from.
  const auto bytes = build_table(sorted_keys(static_cast<std::size_t>(state.range(0)))).data();
  for (auto _ : state) benchmark::DoNotOptimize(SsTable::import_all_with(bytes, true).has_value());
}
BENCHMARK(BM_ImportChecked)->Arg(100000);

void BM_GetRandom(benchmark::State& state) {
  const auto keys = sorted_keys(static_cast<std::size_t>(state.range(0)));
  const SsTable table = build_table(keys);
  // A fixed seed keeps the lookup order identical between runs.
  std::mt19937 rng(1);
  for (auto _ : state) {
    const auto& key = keys[rng() % keys.size()];
    benchmark::DoNotOptimize(table.get(utils::as_view(key)));
  }
}
BENCHMARK(BM_GetRandom)->Arg(100000);

void BM_ScanAll(benchmark::State& state) {
  const SsTable table = build_table(sorted_keys(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto it = SsTableIter::new_scan(table, KeyBound::unbounded(), KeyBound::unbounded());
    std::size_t n = 0;
    while (it.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanAll)->Arg(100000);

}  // namespace
}  // namespace zorl_kv_store::sstable
