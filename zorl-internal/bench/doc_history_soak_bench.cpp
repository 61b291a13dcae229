// Soak run of the random document histories of tests/doc_history_run.hpp over many more seeds
// and longer histories than the unit test takes. Run by hand; a fault stops the run with its
// seed and step.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zorl-internal/tests/doc_history_run.hpp"

namespace doc_history_soak_bench {

void BM_DocHistorySoak(benchmark::State& state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  std::uint64_t seed = 1'000'000;
  for (auto _ : state) {
    const auto fault = zorl_internal::tests::doc_history::run(seed, steps);
    if (fault) {
      std::fprintf(stderr, "seed %llu, %s\n", static_cast<unsigned long long>(seed),
                   fault->c_str());
      state.SkipWithError("a random history failed");
      break;
    }
    ++seed;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(seed - 1'000'000));
}
BENCHMARK(BM_DocHistorySoak)->Arg(40)->Arg(150)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace doc_history_soak_bench
