// Costs of storing typed text in the text arena and of finding text by Unicode position.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "zorl-internal/arena.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace arena_bench {
namespace {

using zorl_internal::arena::SharedArena;

// Typing: many short appends, each taking the text mutex.
void BM_AllocShortTexts(benchmark::State& state) {
  for (auto _ : state) {
    SharedArena arena;
    for (int i = 0; i < 10000; ++i) benchmark::DoNotOptimize(arena.alloc_str_with_slice("wörd "));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AllocShortTexts);

// Slices at random positions of a 1 MB text of mixed-width characters: a binary search and a
// scan of at most one chunk each.
void BM_SliceByUnicode(benchmark::State& state) {
  SharedArena arena;
  std::string piece = "abc \u00e9\u4e2d\U0001F600 ";
  std::uint32_t total = 0;
  for (int i = 0; i < 70000; ++i) total = arena.alloc_str_with_slice(piece).unicode_end;
  std::mt19937 rng(7);
  for (auto _ : state) {
    std::uint32_t a = rng() % total;
    std::uint32_t b = a + rng() % (total - a);
    benchmark::DoNotOptimize(arena.slice_by_unicode(a, b));
  }
}
BENCHMARK(BM_SliceByUnicode);

}  // namespace
}  // namespace arena_bench
