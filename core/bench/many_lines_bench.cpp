#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bench/book_file.hpp"
#include "core/bench/memory.hpp"
#include "core/bundle.hpp"
#include "core/checkpoint.hpp"
#include "core/file.hpp"
#include "core/import.hpp"
#include "core/session.hpp"
#include "zorl-internal/zorl.hpp"

// A plain text of 100,000 short lines (1.7 MB: a verse collection, a screenplay, a manuscript
// pasted one sentence a line) opened and saved as a window does: the text read into a document,
// the editing session made over it, then saved to a new bundle. Each line is a run of its own
// with a line break between: 200,000 nodes under the root. Counters give the resident set the
// session added (free memory handed back to the system before and after) and the process's peak.

namespace {

namespace fs = std::filesystem;
using quenna::session::Session;

constexpr std::size_t kLines = 100'000;

// About 17 bytes a line, numbered so that no two lines are alike.
const std::vector<std::uint8_t>& lines_text() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::string text;
    text.reserve(kLines * 18);
    for (std::size_t i = 0; i < kLines; ++i) text += "verse line " + std::to_string(i) + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }();
  return bytes;
}

quenna::document::Document imported() {
  auto blocks = quenna::import::read_text(lines_text());
  return blocks ? quenna::import::document_of(*blocks) : quenna::document::Document{};
}

// Reading the text into a document: what comes before the session.
void BM_LinesImport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(imported());
}
BENCHMARK(BM_LinesImport)->Unit(benchmark::kMillisecond);

// The session over the imported document, the document itself made untimed.
void BM_LinesSession(benchmark::State& state) {
  double added_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const quenna::document::Document document = imported();
    ::malloc_trim(0);
    const double before = quenna::bench::resident_mb();
    state.ResumeTiming();
    auto session = std::make_unique<Session>(document);
    state.PauseTiming();
    ::malloc_trim(0);
    added_mb = quenna::bench::resident_mb() - before;
    session.reset();
    state.ResumeTiming();
  }
  state.counters["session_mb"] = added_mb;
  state.counters["peak_mb"] = quenna::bench::peak_mb();
  state.counters["bytes_per_line"] = added_mb * 1024 * 1024 / static_cast<double>(kLines);
}
BENCHMARK(BM_LinesSession)->Unit(benchmark::kMillisecond)->Iterations(1);

// Select all, then Delete, as Ctrl+A and Delete in the window; undone untimed, so that the next
// run finds every line again.
void select_all(Session& session) {
  session.goto_biased(0, quenna::cursor::Bias::After);
  session.select_in(std::nullopt, 0, session.shown_map()->len, quenna::cursor::Bias::Before);
}

void BM_LinesDeleteAll(benchmark::State& state) {
  Session session(imported());
  for (auto _ : state) {
    state.PauseTiming();
    select_all(session);
    state.ResumeTiming();
    if (!session.delete_forward(1).value_or(false)) {
      state.SkipWithError("nothing was deleted");
      break;
    }
    state.PauseTiming();
    const bool undone = session.undo();
    state.ResumeTiming();
    if (!undone) {
      state.SkipWithError("the deletion could not be undone");
      break;
    }
  }
}
BENCHMARK(BM_LinesDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Undoing that deletion: every line comes back.
void BM_LinesUndoDeleteAll(benchmark::State& state) {
  Session session(imported());
  for (auto _ : state) {
    state.PauseTiming();
    select_all(session);
    const bool deleted = session.delete_forward(1).value_or(false);
    state.ResumeTiming();
    if (!deleted || !session.undo()) {
      state.SkipWithError("the deletion could not be undone");
      break;
    }
  }
}
BENCHMARK(BM_LinesUndoDeleteAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole text pasted over an emptied document, as plain text from the clipboard.
void BM_LinesPasteAll(benchmark::State& state) {
  const std::string text(lines_text().begin(), lines_text().end());
  for (auto _ : state) {
    state.PauseTiming();
    auto blocks = quenna::import::read_text(std::span<const std::uint8_t>());
    Session session(quenna::import::document_of(*blocks));
    state.ResumeTiming();
    if (!session.paste(text)) {
      state.SkipWithError("the text could not be pasted");
      break;
    }
    state.PauseTiming();
    { const Session gone = std::move(session); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinesPasteAll)->Unit(benchmark::kMillisecond)->Iterations(1);

// Saving the opened text to a new bundle as the window does: the document copied, the engine's
// snapshot exported, the file written atomically.
void BM_LinesSave(benchmark::State& state) {
  const Session session(imported());
  const quenna::checkpoint::History steps = quenna::checkpoint::History::make_default();
  int n = 0;
  for (auto _ : state) {
    quenna::file::QuennaFile file;
    file.document = session.document.clone();
    auto snapshot = session.peer.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    if (!snapshot) {
      state.SkipWithError("the snapshot could not be exported");
      return;
    }
    const fs::path target =
        quenna::bench::bench_folder() / ("lines-" + std::to_string(++n) + ".quenna");
    auto saved =
        quenna::bundle::write_path(target, file, std::span<const std::uint8_t>(*snapshot), steps);
    if (!saved) {
      state.SkipWithError("the bundle could not be saved");
      return;
    }
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinesSave)->Unit(benchmark::kMillisecond);

// The save's two halves apart, after a first save has written every container's state: the
// engine's snapshot, then the bundle written from it.
void BM_LinesSnapshotAgain(benchmark::State& state) {
  const Session session(imported());
  const auto mode = zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}};
  if (!session.peer.doc()->export_(mode)) {
    state.SkipWithError("the snapshot could not be exported");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto snapshot = session.peer.doc()->export_(mode);
    bytes = snapshot ? snapshot->size() : 0;
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["snapshot_kb"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_LinesSnapshotAgain)->Unit(benchmark::kMillisecond);

void BM_LinesBundleWrite(benchmark::State& state) {
  const Session session(imported());
  const quenna::checkpoint::History steps = quenna::checkpoint::History::make_default();
  auto snapshot = session.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  if (!snapshot) {
    state.SkipWithError("the snapshot could not be exported");
    return;
  }
  quenna::file::QuennaFile file;
  file.document = session.document.clone();
  const fs::path target = quenna::bench::bench_folder() / "lines-write.quenna";
  for (auto _ : state) {
    auto saved =
        quenna::bundle::write_path(target, file, std::span<const std::uint8_t>(*snapshot), steps);
    if (!saved) {
      state.SkipWithError("the bundle could not be saved");
      return;
    }
  }
  fs::remove(target);
}
BENCHMARK(BM_LinesBundleWrite)->Unit(benchmark::kMillisecond);

}  // namespace
