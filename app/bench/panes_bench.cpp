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

// Five books in one: 100,000 paragraphs.
const Document& five_books_document() {
  static const Document d = [] {
    auto b = make_book(false, quenna::bench::kFiveBooks);
    return Document{std::move(b.root), std::move(b.configuration), {}};
  }();
  return d;
}

const std::string& book_text() {
  static const std::string text = *quenna::render::render(book().root, book().configuration);
  return text;
}

// The outline's rows of the whole book, as a reading that cannot be made in part reads them
// (goal: under 2 ms). Argument 1: five books in one.
void BM_OutlineRows(benchmark::State& state) {
  const Document& d = state.range(0) == 1 ? five_books_document() : book();
  std::size_t count = 0;
  for (auto _ : state) {
    auto rows = quenna_app::outline::rows::rows(d);
    count = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(count);
}
BENCHMARK(BM_OutlineRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The status bar tallies the words on every frame (goal: under 2 ms).
void BM_WordTally(benchmark::State& state) {
  const std::string& text = book_text();
  for (auto _ : state) benchmark::DoNotOptimize(quenna_app::words::tally(text, std::nullopt));
  state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WordTally)->Unit(benchmark::kMillisecond);

}  // namespace
