#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/bench/book.hpp"
#include "core/bundle.hpp"
#include "core/collaboration.hpp"
#include "core/file.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

// A book of about a million characters held by an engine document, its snapshot, and the
// file read back from the book's text, as a save and an open see them.
struct SavedBook {
  quenna::file::QuennaFile file;
  std::vector<std::uint8_t> snapshot;
};

SavedBook saved_book() {
  quenna::bench::Book book = quenna::bench::make_book();
  quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
  auto peer = quenna::collaboration::Peer::from_document(11, document);
  if (!peer) return {};
  SavedBook out;
  auto snapshot = peer->doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  if (snapshot) out.snapshot = std::move(*snapshot);
  quenna::file::QuennaFile projected;
  projected.document = std::move(*peer->document());
  auto read = quenna::file::read(quenna::file::write(projected).value());
  if (read) out.file = std::move(*read);
  return out;
}

// Building the bundle's bytes for the book with its snapshot.
void BM_BundleWriteBook(benchmark::State& state) {
  const SavedBook book = saved_book();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quenna::bundle::write(
        book.file, std::span<const std::uint8_t>(book.snapshot), std::nullopt));
  }
}
BENCHMARK(BM_BundleWriteBook)->Unit(benchmark::kMillisecond);

// Opening it: reading the members, importing the snapshot and matching it with the text.
void BM_BundleOpenBook(benchmark::State& state) {
  const SavedBook book = saved_book();
  const auto bytes = quenna::bundle::write(
      book.file, std::span<const std::uint8_t>(book.snapshot), std::nullopt);
  if (!bytes) {
    state.SkipWithError("the bundle could not be written");
    return;
  }
  for (auto _ : state) {
    auto members = quenna::bundle::members(*bytes);
    if (!members) {
      state.SkipWithError("the bundle could not be read");
      return;
    }
    quenna::bundle::Resumed resumed = quenna::bundle::resume(std::move(*members));
    if (resumed.fallback) {
      state.SkipWithError("the snapshot did not resume");
      return;
    }
    benchmark::DoNotOptimize(resumed);
  }
}
BENCHMARK(BM_BundleOpenBook)->Unit(benchmark::kMillisecond);

}  // namespace
