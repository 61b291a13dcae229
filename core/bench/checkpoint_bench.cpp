// Lookups over a history of 100,000 steps, the size of a long-lived book's history. Every
// lookup is a linear scan, so these are their worst cases.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/checkpoint.hpp"
#include "core/checkpoint/stored.hpp"

namespace quenna::checkpoint::checkpoint_bench {

constexpr std::size_t kSteps = 100'000;
constexpr std::uint64_t kStartMillis = 1'714'555'800'000;

// One long trunk of typing steps, a two-step branch forked every 1,000 steps, a flag every 100.
// Ids and times advance by 10 ms a step; versions by one operation of the trunk's peer.
const History& long_history() {
  static const History history = [] {
    History h;
    const PathId trunk = Ulid::from_parts(kStartMillis, 1, 0);
    h.on = trunk;
    h.paths.push_back(Path{trunk, "main", std::nullopt, std::nullopt, std::nullopt});
    std::optional<StepId> parent;
    std::uint64_t n = 0;
    const auto add = [&](PathId path, std::optional<StepId> after, zorl_common::ID op) {
      const std::uint64_t millis = kStartMillis + 10 * n;
      Step step;
      step.id = Ulid::from_parts(millis, 0, ++n);
      step.parent = after;
      step.path = path;
      step.version = Version{zorl_internal::version::Frontiers(op)};
      step.at = DateTime{static_cast<std::int64_t>(millis / 1000),
                         static_cast<std::uint32_t>(millis % 1000) * 1'000'000};
      step.kind = Kind::Typing{};
      if (n % 100 == 0) step.flag(std::nullopt);
      h.times.add(h.steps.size(), step.id);
      h.steps.push_back(step);
      return step.id;
    };
    while (h.steps.size() < kSteps) {
      parent = add(trunk, parent, {7, static_cast<zorl_common::Counter>(n)});
      if (n % 1000 == 0 && h.steps.size() + 2 <= kSteps) {
        const PathId branch = Ulid::from_parts(kStartMillis + 10 * n, 2, n);
        h.paths.push_back(Path{branch, std::nullopt, parent, std::nullopt, std::nullopt});
        const StepId first = add(branch, parent, {8, static_cast<zorl_common::Counter>(n)});
        add(branch, first, {8, static_cast<zorl_common::Counter>(n + 1)});
      }
    }
    return h;
  }();
  return history;
}

void BM_Current(benchmark::State& state) {
  const History& h = long_history();
  for (auto _ : state) benchmark::DoNotOptimize(h.current());
}
BENCHMARK(BM_Current)->Unit(benchmark::kMillisecond);

void BM_HeadIndexOnABranch(benchmark::State& state) {
  const History& h = long_history();
  const PathId branch = h.paths[1].id;
  for (auto _ : state) benchmark::DoNotOptimize(h.head_index_on(branch));
}
BENCHMARK(BM_HeadIndexOnABranch)->Unit(benchmark::kMillisecond);

// The first step's version: the scan from the end goes all the way.
void BM_AtVersionOfTheFirstStep(benchmark::State& state) {
  const History& h = long_history();
  const Version first = h.steps.front().version;
  for (auto _ : state) benchmark::DoNotOptimize(h.at_version(first));
}
BENCHMARK(BM_AtVersionOfTheFirstStep)->Unit(benchmark::kMillisecond);

void BM_StepsAtTime(benchmark::State& state) {
  const History& h = long_history();
  const std::uint64_t millis = h.steps[kSteps / 2].id.timestamp_ms();
  for (auto _ : state) benchmark::DoNotOptimize(h.steps_at_time(millis));
}
BENCHMARK(BM_StepsAtTime)->Unit(benchmark::kMicrosecond);

void BM_Checkpoints(benchmark::State& state) {
  const History& h = long_history();
  for (auto _ : state) benchmark::DoNotOptimize(h.checkpoints());
}
BENCHMARK(BM_Checkpoints)->Unit(benchmark::kMillisecond);

// Two windows exchanging the same history: every step is known.
void BM_AbsorbACopy(benchmark::State& state) {
  const History& h = long_history();
  for (auto _ : state) {
    state.PauseTiming();
    History mine = h.clone();
    state.ResumeTiming();
    mine.absorb(h);
    benchmark::DoNotOptimize(mine);
  }
}
BENCHMARK(BM_AbsorbACopy)->Unit(benchmark::kMillisecond);

void BM_WriteFile(benchmark::State& state) {
  const History& h = long_history();
  for (auto _ : state) benchmark::DoNotOptimize(stored::write(h));
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state) {
  const std::string text = stored::write(long_history());
  for (auto _ : state) benchmark::DoNotOptimize(stored::read(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

}  // namespace quenna::checkpoint::checkpoint_bench
