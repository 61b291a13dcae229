#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/bench/book.hpp"
#include "core/bench/book_file.hpp"
#include "core/bundle.hpp"
#include "core/checkpoint.hpp"
#include "core/cursor.hpp"
#include "core/history.hpp"
#include "core/import.hpp"
#include "core/markdown.hpp"
#include "core/session.hpp"
#include "zorl-internal/zorl.hpp"

// The book of about a million characters opened and saved the way a window does it: imported
// from Markdown, edited in 2,000 steps, saved to a new bundle, and that bundle opened again.

namespace {

namespace fs = std::filesystem;
using quenna::session::Session;

constexpr int kSteps = 2000;

using quenna::bench::markdown_book;

const fs::path& folder() { return quenna::bench::bench_folder(); }

// The Markdown book imported, then edited in `kSteps` steps of one typed letter each at places
// spread over the book, every hundredth step flagged, as a writer's session leaves it.
struct EditedBook {
  Session session;
  quenna::checkpoint::History history = quenna::checkpoint::History::make_default();
};

EditedBook& edited_book() {
  static EditedBook* book = [] {
    auto imported = quenna::import::read(markdown_book());
    quenna::document::Document document =
        imported ? std::move(*imported) : quenna::document::Document{};
    auto* out = new EditedBook{Session(document)};
    out->session.record(out->history);
    const std::size_t length = out->session.render_map().len;
    for (int i = 0; i < kSteps; ++i) {
      out->session.goto_biased((static_cast<std::size_t>(i) * 7919) % length,
                               quenna::cursor::Bias::After);
      (void)out->session.insert("q");
      out->session.record(out->history);
      if (i % 100 == 99) (void)quenna::history::mark(out->session.peer, out->history);
    }
    return out;
  }();
  return *book;
}

std::vector<std::uint8_t> snapshot_of(const Session& session) {
  auto exported = session.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  return exported ? std::move(*exported) : std::vector<std::uint8_t>{};
}

// The edited book saved as a bundle, as the window saves it.
const fs::path& saved_bundle() {
  static const fs::path path = [] {
    EditedBook& book = edited_book();
    const std::vector<std::uint8_t> snapshot = snapshot_of(book.session);
    quenna::file::QuennaFile file;
    file.document = book.session.document.clone();
    fs::path out = folder() / "book.quenna";
    (void)quenna::bundle::write_path(out, file, std::span<const std::uint8_t>(snapshot),
                                     book.history);
    return out;
  }();
  return path;
}

// Opening the Markdown book: reading and importing it, and the editing session over it.
void BM_BookOpenMarkdown(benchmark::State& state) {
  const fs::path& path = markdown_book();
  for (auto _ : state) {
    auto imported = quenna::import::read(path);
    if (!imported) {
      state.SkipWithError("the book could not be imported");
      return;
    }
    Session session(*imported);
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_BookOpenMarkdown)->Unit(benchmark::kMillisecond);

// Opening the saved bundle: reading the file, its members, resuming the snapshot at the
// history's version and the session over the resumed peer.
void BM_BookOpenBundle(benchmark::State& state) {
  const fs::path& path = saved_bundle();
  for (auto _ : state) {
    auto bytes = quenna::import::read_whole_file(path.c_str());
    if (!bytes) {
      state.SkipWithError("the bundle could not be read");
      return;
    }
    auto members = quenna::bundle::members(*bytes);
    if (!members) {
      state.SkipWithError("the bundle could not be opened");
      return;
    }
    quenna::bundle::Resumed resumed = quenna::bundle::resume(std::move(*members));
    if (!resumed.peer) {
      state.SkipWithError("the snapshot did not resume");
      return;
    }
    Session session = Session::over(std::move(*resumed.peer), resumed.file.document.clone(),
                                    std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_BookOpenBundle)->Unit(benchmark::kMillisecond);

// The engine snapshot of the edited book, as every save exports it.
void BM_BookExportSnapshot(benchmark::State& state) {
  const EditedBook& book = edited_book();
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_of(book.session));
}
BENCHMARK(BM_BookExportSnapshot)->Unit(benchmark::kMillisecond);

// The bundle's bytes for the edited book: text, snapshot and 2,000 steps.
void BM_BookBundleBytes(benchmark::State& state) {
  const EditedBook& book = edited_book();
  const std::vector<std::uint8_t> snapshot = snapshot_of(book.session);
  quenna::file::QuennaFile file;
  file.document = book.session.document.clone();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quenna::bundle::write(file, std::span<const std::uint8_t>(snapshot), book.history));
  }
}
BENCHMARK(BM_BookBundleBytes)->Unit(benchmark::kMillisecond);

// Saving the edited book to a new bundle as the window does: the steps recorded and flagged,
// the document copied, the snapshot exported, the file written atomically.
void BM_BookSaveNewBundle(benchmark::State& state) {
  EditedBook& book = edited_book();
  int n = 0;
  for (auto _ : state) {
    book.session.record(book.history);
    (void)quenna::history::mark(book.session.peer, book.history);
    quenna::document::Document written = book.session.document.clone();
    const std::vector<std::uint8_t> snapshot = snapshot_of(book.session);
    const quenna::checkpoint::History steps = book.history.clone();
    quenna::file::QuennaFile file;
    file.document = std::move(written);
    const fs::path target = folder() / ("saved-" + std::to_string(++n) + ".quenna");
    auto saved =
        quenna::bundle::write_path(target, file, std::span<const std::uint8_t>(snapshot), steps);
    if (!saved) {
      state.SkipWithError("the bundle could not be saved");
      return;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BookSaveNewBundle)->Unit(benchmark::kMillisecond);

}  // namespace
