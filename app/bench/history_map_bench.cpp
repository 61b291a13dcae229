#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/history_map/layout.hpp"
#include "core/checkpoint.hpp"
#include "core/history/tree.hpp"

namespace {

using quenna::DateTime;
using quenna::Ulid;
using quenna::checkpoint::Path;
using quenna::checkpoint::Step;
using quenna::history::tree::Source;
using quenna_app::history_map::layout::lay_out;
using quenna_app::history_map::layout::View;
using quenna_app::history_map::model::Level;

constexpr std::uint64_t kBenchPaths = 200;
constexpr std::uint64_t kStepsPerPath = 250;  // 50,000 steps in all
constexpr std::int64_t kBenchStart = 1'765'000'000;

// A history of 200 paths of 250 steps a minute apart; each path but the trunk forks from a
// step of an earlier path, every tenth step carries a checkpoint.
const Source& big_history() {
  static const Source source = [] {
    Source out;
    std::uint64_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return seed >> 33;
    };
    std::int64_t clock = kBenchStart;
    for (std::uint64_t p = 0; p < kBenchPaths; ++p) {
      Path path;
      path.id = Ulid{2, p};
      if (p > 0) {
        const std::uint64_t parent = next() % p;
        path.forked_from = Ulid{1, parent * kStepsPerPath + next() % kStepsPerPath};
      }
      auto& steps = out.steps_by_path[path.id];
      for (std::uint64_t i = 0; i < kStepsPerPath; ++i) {
        Step& step = steps.emplace_back();
        step.id = Ulid{1, p * kStepsPerPath + i};
        step.path = path.id;
        if (i > 0) {
          step.parent = Ulid{1, p * kStepsPerPath + i - 1};
        } else if (path.forked_from) {
          step.parent = path.forked_from;
        }
        step.at = DateTime{clock, 0};
        clock += 60;
        if (i % 10 == 0) step.checkpoint = quenna::checkpoint::Checkpoint{};
      }
      out.paths.push_back(path);
    }
    out.on = out.paths.back().id;
    out.current = out.steps_by_path[out.on].back();
    return out;
  }();
  return source;
}

// The layout runs in every frame's prepaint (goal: under 2 ms), at a time level scrolled to
// the middle of the history and in the overview.
void BM_HistoryLayOut(benchmark::State& state) {
  const Source& source = big_history();
  const auto level = static_cast<Level>(state.range(0));
  const DateTime now{kBenchStart + static_cast<std::int64_t>(kBenchPaths * kStepsPerPath) * 60, 0};
  View view{1200, 600, 1, 0};
  if (level != Level::Overview) {
    // The middle of the map.
    view.scroll = lay_out(source, level, now, view, std::nullopt).width / 2;
  }
  for (auto _ : state) {
    auto map = lay_out(source, level, now, view, std::nullopt);
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_HistoryLayOut)
    ->Arg(static_cast<int>(Level::Day))
    ->Arg(static_cast<int>(Level::Overview))
    ->Unit(benchmark::kMillisecond);

}  // namespace
