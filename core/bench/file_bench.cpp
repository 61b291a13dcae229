#include <benchmark/benchmark.h>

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
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::write(file));
}
BENCHMARK(BM_FileWriteBook)->Unit(benchmark::kMillisecond);

// Opening it again.
void BM_FileReadBook(benchmark::State& state) {
  const std::string text = quenna::file::write(book_file());
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::read(text));
}
BENCHMARK(BM_FileReadBook)->Unit(benchmark::kMillisecond);

// Both ways with ten whole-book checkpoints, nine of them deltas.
void BM_FileWriteBookHistory(benchmark::State& state) {
  const QuennaFile file = book_with_history();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::write(file));
}
BENCHMARK(BM_FileWriteBookHistory)->Unit(benchmark::kMillisecond);

void BM_FileReadBookHistory(benchmark::State& state) {
  const std::string text = quenna::file::write(book_with_history());
  for (auto _ : state) benchmark::DoNotOptimize(quenna::file::read(text));
}
BENCHMARK(BM_FileReadBookHistory)->Unit(benchmark::kMillisecond);

}  // namespace
