// Values as deep as a deep tree's (one level per node): comparing, hashing, writing and printing
// them should cost time linear in the depth. Compare the times at 10,000 and 100,000 levels.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/value.hpp"

namespace zorl_common {
namespace {

// `depth` maps, each holding the next under "children" beside a small entry, as a tree's
// nested value does.
ZorlValue deep_value(std::size_t depth) {
  ZorlValue value(ZorlList{});
  for (std::size_t i = 0; i < depth; ++i) {
    ZorlMap map;
    map.emplace("id", ZorlValue(fmt::format("{}@1", i)));
    map.emplace("children", ZorlValue(ZorlList{std::move(value)}));
    value = ZorlValue(std::move(map));
  }
  return value;
}

void BM_DeepValueEquality(benchmark::State& state) {
  const ZorlValue a = deep_value(static_cast<std::size_t>(state.range(0)));
  const ZorlValue b = deep_value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepValueEquality)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

void BM_DeepValueHash(benchmark::State& state) {
  const ZorlValue a = deep_value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fx_hash_of(a));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepValueHash)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

void BM_DeepValueWrite(benchmark::State& state) {
  const ZorlValue a = deep_value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    compact::Buffer out;
    a.serialize(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepValueWrite)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

void BM_DeepValueDebugForm(benchmark::State& state) {
  const ZorlValue a = deep_value(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fmt::format("{:?}", a));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepValueDebugForm)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace zorl_common
