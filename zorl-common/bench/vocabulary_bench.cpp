// Costs the engine leans on: interning long keys, copying values, hashing maps and the
// compact round trip of a small document value.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"

namespace zorl_common {
namespace {

void BM_InternExistingLongKey(benchmark::State& state) {
  InternalString held("paragraph-style-key");
  for (auto _ : state) {
    InternalString s("paragraph-style-key");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_InternExistingLongKey);

// Interning many distinct long keys that stay held, as writing a record for each of many
// comments does: each is new to the set, which grows as they arrive.
void BM_InternNewLongKeys(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(fmt::format("comment:{:026}", i));
  for (auto _ : state) {
    std::vector<InternalString> held;
    held.reserve(count);
    for (const std::string& text : texts) held.emplace_back(text);
    benchmark::DoNotOptimize(held.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_InternNewLongKeys)->Arg(100000)->Unit(benchmark::kMillisecond);

ZorlValue sample_map(int entries) {
  ZorlMap map;
  for (int i = 0; i < entries; ++i) {
    map[fmt::format("key{}", i)] = ZorlValue(ZorlList{ZorlValue(i), ZorlValue("text")});
  }
  return ZorlValue(std::move(map));
}

void BM_CopyValue(benchmark::State& state) {
  ZorlValue v = sample_map(64);
  for (auto _ : state) {
    ZorlValue copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyValue);

void BM_HashMapValue(benchmark::State& state) {
  ZorlValue v = sample_map(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fx_hash_of(v));
}
BENCHMARK(BM_HashMapValue)->Arg(8)->Arg(256);

void BM_CompactRoundTrip(benchmark::State& state) {
  ZorlValue v = sample_map(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    compact::Buffer out;
    v.serialize(out);
    compact::Reader in(out);
    benchmark::DoNotOptimize(ZorlValue::deserialize(in));
  }
}
BENCHMARK(BM_CompactRoundTrip)->Arg(8)->Arg(256);

}  // namespace
}  // namespace zorl_common
