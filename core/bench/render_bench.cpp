/*
 * Times the ways a generated book is turned into what is shown: building its RenderMap, finding a
 * cursor and listing blocks on a finished map, and the full render. The benchmarks share one book,
 * made at first use and then only read, so each can run alone or in any order.
 */
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/bench/book.hpp"
#include "core/cursor.hpp"
#include "core/render.hpp"

namespace {

using quenna::Ulid;
using quenna::cursor::RenderMap;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

using quenna::bench::Book;
using quenna::bench::make_book;

const Book& book() {
  static const Book b = make_book();
  return b;
}

void BM_RenderMapBuild(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(RenderMap::build(b.root, b.configuration));
  // Built once more, outside the timed loop, only to report the map's length.
  state.counters["len"] = static_cast<double>(RenderMap::build(b.root, b.configuration).len);
}
BENCHMARK(BM_RenderMapBuild)->Unit(benchmark::kMillisecond);

// A lookup near the end of the text, the worst case of the linear scan.
void BM_CursorAt(benchmark::State& state) {
  const Book& b = book();
  const RenderMap map = RenderMap::build(b.root, b.configuration);
  // The map must hold at least 100 positions, as the unsigned subtraction would wrap below that.
  const std::size_t p = map.len - 100;
  for (auto _ : state) benchmark::DoNotOptimize(map.cursor_at(p));
}
BENCHMARK(BM_CursorAt)->Unit(benchmark::kMicrosecond);

void BM_Blocks(benchmark::State& state) {
  const Book& b = book();
  const RenderMap map = RenderMap::build(b.root, b.configuration);
  for (auto _ : state) benchmark::DoNotOptimize(map.blocks());
}
BENCHMARK(BM_Blocks)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::render::render(b.root, b.configuration));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

}  // namespace
