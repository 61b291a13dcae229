#include <benchmark/benchmark.h>

#include <string>

#include "app/outline/rows.hpp"
#include "app/words.hpp"
#include "core/bench/book.hpp"
#include "core/document.hpp"
#include "core/render.hpp"

namespace {

using quenna::bench::make_book;
using quenna::document::Document;

const Document& book() {
  static const Document d = [] {
    auto b = make_book();
    return Document{std::move(b.root), std::move(b.configuration), {}};
  }();
  return d;
}

const std::string& book_text() {
  static const std::string text = *quenna::render::render(book().root, book().configuration);
  return text;
}

// The outline rebuilds its rows after every edit (goal: under 2 ms).
void BM_OutlineRows(benchmark::State& state) {
  const Document& d = book();
  std::size_t count = 0;
  for (auto _ : state) {
    auto rows = quenna_app::outline::rows::rows(d);
    count = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_OutlineRows)->Unit(benchmark::kMillisecond);

// The status bar tallies the words on every frame (goal: under 2 ms).
void BM_WordTally(benchmark::State& state) {
  const std::string& text = book_text();
  for (auto _ : state) benchmark::DoNotOptimize(quenna_app::words::tally(text, std::nullopt));
  state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WordTally)->Unit(benchmark::kMillisecond);

}  // namespace
