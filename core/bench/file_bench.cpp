#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/bench/book.hpp"
#include "core/file.hpp"

namespace {

using quenna::file::FileCheckpoint;
using quenna::file::FileHistory;
using quenna::file::QuennaFile;

QuennaFile book_file() {
  quenna::bench::Book book = quenna::bench::make_book();
  QuennaFile file;
  file.document.root = std::move(book.root);
  file.document.configuration = std::move(book.configuration);
  return file;
}

// The book with ten checkpoints in a chain, each one more paragraph shorter than the last, so
// that all but the first are stored as deltas.
QuennaFile book_with_history() {
  QuennaFile file = book_file();
  FileHistory history;
  quenna::document::Document state = file.document.clone();
  for (std::uint64_t i = 0; i < 10; ++i) {
    FileCheckpoint checkpoint;
    checkpoint.id = quenna::Ulid{7, i};
    if (i > 0) checkpoint.parent = quenna::Ulid{7, i - 1};
    state.root.mutable_children()->pop_back();
    checkpoint.state = state.clone();
    history.checkpoints.push_back(std::move(checkpoint));
  }
  file.history = std::move(history);
  return file;
}

// Saving a book of about a million characters as ".quenna.json".
void BM_FileWriteBook(benchmark::State& state) {
  const QuennaFile file = book_file();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::write(file).value());
}
BENCHMARK(BM_FileWriteBook)->Unit(benchmark::kMillisecond);

// Opening it again.
void BM_FileReadBook(benchmark::State& state) {
  const std::string text = quenna::file::write(book_file()).value();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::read(text));
}
BENCHMARK(BM_FileReadBook)->Unit(benchmark::kMillisecond);

// Both ways with ten whole-book checkpoints, nine of them deltas.
void BM_FileWriteBookHistory(benchmark::State& state) {
  const QuennaFile file = book_with_history();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::write(file).value());
}
BENCHMARK(BM_FileWriteBookHistory)->Unit(benchmark::kMillisecond);

void BM_FileReadBookHistory(benchmark::State& state) {
  const std::string text = quenna::file::write(book_with_history()).value();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::read(text));
}
BENCHMARK(BM_FileReadBookHistory)->Unit(benchmark::kMillisecond);

// A file of 1,000 runs sharing one id, each with 100 ranges of its own: every range is looked
// up among those the id already has, and the id's 100,000 ranges are written once.
std::string repeated_run_ids_file() {
  std::string text = R"({"format":"quenna","version":1,"structure":{"type":"seq","id":"s",)"
                     R"("children":[)";
  for (int run = 0; run < 1000; ++run) {
    if (run > 0) text += ",";
    text += R"({"type":"text","id":"t","content":"","comments":[)";
    for (int range = 0; range < 100; ++range) {
      if (range > 0) text += ",";
      text += fmt::format(R"({{"id":"c{}","start":{},"end":{}}})", range, run, run + 1);
    }
    text += "]}";
  }
  text += "]}}";
  return text;
}

void BM_FileReadRepeatedRunIds(benchmark::State& state) {
  const std::string text = repeated_run_ids_file();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::read(text));
}
BENCHMARK(BM_FileReadRepeatedRunIds)->Unit(benchmark::kMillisecond);

void BM_FileWriteRepeatedRunIds(benchmark::State& state) {
  const QuennaFile file = *quenna::file::read(repeated_run_ids_file());
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::write(file).value());
}
BENCHMARK(BM_FileWriteRepeatedRunIds)->Unit(benchmark::kMillisecond);

}  // namespace
