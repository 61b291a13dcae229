#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "zorl-delta/delta_rope/compose.hpp"
#include "zorl-delta/tests/test_values.hpp"

namespace zorl_delta::testing {
namespace {

// A typing batch: one-character deltas composed in sequence, each typed after the previous.
void BM_ComposeTypingBatch(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto buffer = std::make_shared<const std::string>(n, 'a');
  for (auto _ : state) {
    TextRope composed;
    for (std::size_t i = 0; i < n; ++i) {
      TextRope typed;
      typed.push_retain(i, {}).push_insert(TestText::shared(buffer, i, i + 1), {});
      composed.compose(typed);
    }
    benchmark::DoNotOptimize(composed.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComposeTypingBatch)->Arg(1000)->Arg(10000);

// Typing at scattered places: every delta cuts into the composed rope somewhere.
void BM_ComposeScatteredTyping(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    TextRope composed;
    for (std::size_t i = 0; i < n; ++i) {
      TextRope typed;
      typed.push_retain((i * 7919) % (i + 1), {}).push_insert(TestText::owned("x"), {});
      composed.compose(typed);
    }
    benchmark::DoNotOptimize(composed.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComposeScatteredTyping)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace zorl_delta::testing
