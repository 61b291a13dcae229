#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/spans.hpp"
#include "core/bench/book.hpp"

namespace {

using quenna::Ulid;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using quenna_canvas::blocks::Column;
using quenna_canvas::geometry::Estimate;
using quenna_canvas::geometry::TextGeometry;
using quenna_canvas::spans::render_with;
using quenna_canvas::spans::Rendered;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

using quenna::bench::Book;
using quenna::bench::make_book;

const Book& book() {
  static const Book b = make_book();
  return b;
}

const Rendered& rendered() {
  static const Rendered r = render_with(book().root, book().configuration);
  return r;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration: the result's tables alone are some 16 MiB of fresh memory, and
// where first touches are dear (a virtual machine) they, not the work, set the time.
void count_faults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - before),
                                                benchmark::Counter::kAvgIterations);
}

// Every edit re-renders the page, so this must stay well under a frame (goal: 10 ms).
void BM_RenderWith(benchmark::State& state) {
  const Book& b = book();
  const long before = minor_faults();
  for (auto _ : state) benchmark::DoNotOptimize(render_with(b.root, b.configuration));
  count_faults(state, before);
  state.counters["bytes"] = static_cast<double>(rendered().text.size());
}
BENCHMARK(BM_RenderWith)->Unit(benchmark::kMillisecond);

// As the view does it: the page shown stays alive until its successor is rendered.
void BM_RenderWithReplacing(benchmark::State& state) {
  const Book& b = book();
  Rendered shown = render_with(b.root, b.configuration);
  const long before = minor_faults();
  for (auto _ : state) {
    Rendered next = render_with(b.root, b.configuration);
    shown = std::move(next);
    benchmark::DoNotOptimize(shown.text.data());
  }
  count_faults(state, before);
}
BENCHMARK(BM_RenderWithReplacing)->Unit(benchmark::kMillisecond);

// Inks of every block of the book, as shaping all of it would ask.
void BM_InksAllBlocks(benchmark::State& state) {
  const Rendered& r = rendered();
  for (auto _ : state) {
    for (const auto& block : r.blocks)
      benchmark::DoNotOptimize(quenna_canvas::spans::inks(block.start, block.end, r.spans, {}));
  }
}
BENCHMARK(BM_InksAllBlocks)->Unit(benchmark::kMillisecond);

void BM_ColumnStack(benchmark::State& state) {
  const Rendered& r = rendered();
  std::vector<TextGeometry> geometries;
  for (const auto& block : r.blocks) {
    geometries.push_back(TextGeometry::make(
        std::make_shared<Estimate>(Estimate::make(block.end - block.start, 700, 10.8f)), 28));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TextGeometry> copy = geometries;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Column::stack(r.blocks, std::move(copy), {}));
  }
}
BENCHMARK(BM_ColumnStack)->Unit(benchmark::kMicrosecond);

}  // namespace
