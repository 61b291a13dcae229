// Find runs over the whole flat text after every edit while it is open: on the generated book
// of about 1,000,000 characters it should take under 5 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "canvas/find.hpp"
#include "canvas/spans.hpp"
#include "core/bench/book.hpp"

namespace {

const std::string& book_text() {
  static const std::string text = [] {
    const quenna::bench::Book book = quenna::bench::make_book();
    return quenna_canvas::spans::render_with(book.root, book.configuration).text;
  }();
  return text;
}

void BM_FindWholeWordIgnoringCase(benchmark::State& state) {
  const std::string& text = book_text();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto matches = quenna_canvas::find::matches(text, "CHAPTER", false, true);
    found = matches.size();
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(found);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FindWholeWordIgnoringCase)->Unit(benchmark::kMillisecond);

// The same book in letters beyond ASCII, each lowered through the Unicode tables.
void BM_FindWholeWordIgnoringCaseAccented(benchmark::State& state) {
  static const std::string text = [] {
    std::string out;
    for (const char c : book_text()) {
      if (c == 'x') {
        out += "\u00e9";
      } else if (c == 'y') {
        out += "\u03a3";
      } else {
        out += c;
      }
    }
    return out;
  }();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto matches = quenna_canvas::find::matches(text, "CHAPTER", false, true);
    found = matches.size();
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindWholeWordIgnoringCaseAccented)->Unit(benchmark::kMillisecond);

}  // namespace
