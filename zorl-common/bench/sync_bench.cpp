// The engine's exclusive lock against std::mutex: one thread taking and releasing it (the
// typing path), and several threads fighting over it, with no work or some work between their
// turns. Run with as many cores as threads to see the contended cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "zorl-common/sync.hpp"

namespace zorl_common::sync {
namespace {

template <typename Lock>
struct LockBenchShared {
  static inline Lock lock;
  static inline std::uint64_t counter = 0;
};

// Arg: iterations of private work between two turns at the lock.
template <typename Lock>
void BM_LockIncrementUnlock(benchmark::State& state) {
  const auto work = state.range(0);
  for (auto _ : state) {
    LockBenchShared<Lock>::lock.lock();
    ++LockBenchShared<Lock>::counter;
    LockBenchShared<Lock>::lock.unlock();
    for (std::int64_t i = 0; i < work; ++i) benchmark::DoNotOptimize(i);
  }
}

BENCHMARK_TEMPLATE(BM_LockIncrementUnlock, RawMutex)
    ->ArgName("work")
    ->Arg(0)
    ->Arg(200)
    ->ThreadRange(1, 4)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_LockIncrementUnlock, std::mutex)
    ->ArgName("work")
    ->Arg(0)
    ->Arg(200)
    ->ThreadRange(1, 4)
    ->UseRealTime();

}  // namespace
}  // namespace zorl_common::sync
