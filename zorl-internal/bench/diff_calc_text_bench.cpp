// Checking a text out across its history: one peer typed 100,000 ops (runs of typing, jumps and
// backspaces) in changes of 100 ops; the text diff calculator computes the diff from the empty
// version to the end (tracked and direct), and back from the end to the middle (a rebuild).
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/tests/diff_calc_history.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace diff_calc_text_bench {
namespace {

using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_internal::container::list::list_op::InnerListOp;
using zorl_internal::diff_calc::RichtextDiffCalculator;
using zorl_internal::diff_calc::testing::drive;
using zorl_internal::diff_calc::testing::History;
using zorl_internal::diff_calc::testing::Version;
using zorl_internal::version::VersionVector;

constexpr int kOps = 100000;
constexpr int kOpsPerChange = 100;

struct TypedText {
  History h;
  zorl_internal::container::idx::ContainerIdx text = h.root("text", ContainerType::Text);
  Version empty = h.now();
  Version middle;
  Version end;

  TypedText() {
    std::mt19937 rng(7);
    std::uint32_t len = 0;
    std::uint32_t cursor = 0;
    // The character just before the cursor, known while the writer keeps typing.
    std::optional<ID> before_cursor;
    Counter counter = 0;
    while (counter < kOps) {
      std::vector<InnerListOp> ops;
      for (int i = 0; i < kOpsPerChange; ++i, ++counter) {
        const std::uint32_t roll = rng() % 20;
        if (roll == 0) {
          cursor = static_cast<std::uint32_t>(rng() % (len + 1));
          before_cursor.reset();
        }
        if (roll == 1 && before_cursor) {
          --cursor;
          --len;
          ops.push_back(History::del(cursor, 1, *before_cursor));
          before_cursor.reset();
          continue;
        }
        ops.push_back(h.text(cursor, "a"));
        before_cursor = ID{1, counter};
        ++cursor;
        ++len;
      }
      h.commit_on_top(1, text, std::move(ops));
      if (counter == kOps / 2) middle = h.now();
    }
    end = h.now();
  }
};

const TypedText& typed() {
  static const TypedText t;
  return t;
}

void BM_TextCheckoutToTheEndTracked(benchmark::State& state) {
  const TypedText& t = typed();
  for (auto _ : state) {
    RichtextDiffCalculator calc;
    benchmark::DoNotOptimize(drive(calc, t.h, t.text, t.empty, t.end));
  }
}
BENCHMARK(BM_TextCheckoutToTheEndTracked)->Unit(benchmark::kMillisecond);

void BM_TextCheckoutToTheEndDirect(benchmark::State& state) {
  const TypedText& t = typed();
  for (auto _ : state) {
    RichtextDiffCalculator calc;
    benchmark::DoNotOptimize(drive(calc, t.h, t.text, t.empty, t.end, {}, /*reusable=*/false));
  }
}
BENCHMARK(BM_TextCheckoutToTheEndDirect)->Unit(benchmark::kMillisecond);

void BM_TextCheckoutBackToTheMiddle(benchmark::State& state) {
  const TypedText& t = typed();
  for (auto _ : state) {
    RichtextDiffCalculator calc;
    benchmark::DoNotOptimize(drive(calc, t.h, t.text, t.end, t.middle));
  }
}
BENCHMARK(BM_TextCheckoutBackToTheMiddle)->Unit(benchmark::kMillisecond);

// A kept calculator moving forward from the middle to the end: the tracker is reused, so only
// the second half is replayed.
void BM_TextCheckoutForwardWithKeptTracker(benchmark::State& state) {
  const TypedText& t = typed();
  for (auto _ : state) {
    state.PauseTiming();
    RichtextDiffCalculator calc;
    drive(calc, t.h, t.text, t.empty, t.middle);
    state.ResumeTiming();
    benchmark::DoNotOptimize(drive(calc, t.h, t.text, t.middle, t.end));
  }
}
BENCHMARK(BM_TextCheckoutForwardWithKeptTracker)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diff_calc_text_bench
