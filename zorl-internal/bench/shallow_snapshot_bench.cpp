// Shallow snapshot export of a long text: the start state found by checking the document out
// (a short kept history), by replaying the start's history in a fresh document (a long kept
// history), and taken from a trimmed document's stored start; and loading the result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace shallow_snapshot_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::handler::TextHandler;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::version::Frontiers;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;

// 200 commits of 500 characters each, typed in the middle; `start` is after the first 100, and
// `kept` more characters follow the last commit.
struct LongText {
  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  Frontiers start;
  bool ok = true;

  explicit LongText(std::size_t kept) {
    doc->start_auto_commit();
    const auto text =
        *doc->get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
    std::size_t len = 0;
    for (int commit = 0; commit < 200; ++commit) {
      ok = ok && text.insert(len / 2, std::string(500, 'a' + commit % 26),
                             TextPositionKind::UnicodeChars);
      doc->commit_then_renew();
      len += 500;
      if (commit == 99) start = doc->oplog_frontiers();
    }
    ok = ok && text.insert(0, std::string(kept, 'k'), TextPositionKind::UnicodeChars);
    doc->commit_then_renew();
  }
};

void export_shallow(benchmark::State& state, std::size_t kept) {
  LongText source(kept);
  if (!source.ok) return state.SkipWithError("edit refused");
  for (auto _ : state) {
    auto blob = source.doc->export_(ExportMode{ExportMode::ShallowSnapshot{source.start}});
    if (!blob) return state.SkipWithError("export refused");
    benchmark::DoNotOptimize(blob);
  }
}

// Start state by checkout: the document moves to the start and back.
void BM_ShallowExportByCheckout(benchmark::State& state) { export_shallow(state, 1000); }
BENCHMARK(BM_ShallowExportByCheckout)->Unit(benchmark::kMillisecond);

// Start state by a fresh document replaying the 50,000 ops of the start.
void BM_ShallowExportByReplay(benchmark::State& state) { export_shallow(state, 100000); }
BENCHMARK(BM_ShallowExportByReplay)->Unit(benchmark::kMillisecond);

// A trimmed document's own full snapshot: its stored start is written again.
void BM_TrimmedDocumentSnapshot(benchmark::State& state) {
  LongText source(1000);
  if (!source.ok) return state.SkipWithError("edit refused");
  auto blob = source.doc->export_(ExportMode{ExportMode::ShallowSnapshot{source.start}});
  if (!blob) return state.SkipWithError("export refused");
  auto trimmed = ZorlDoc::new_doc();
  if (!trimmed->import_(*blob)) return state.SkipWithError("import refused");
  for (auto _ : state) {
    auto again = trimmed->export_(ExportMode{ExportMode::Snapshot{}});
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_TrimmedDocumentSnapshot)->Unit(benchmark::kMillisecond);

void BM_ShallowImport(benchmark::State& state) {
  LongText source(1000);
  if (!source.ok) return state.SkipWithError("edit refused");
  auto blob = source.doc->export_(ExportMode{ExportMode::ShallowSnapshot{source.start}});
  if (!blob) return state.SkipWithError("export refused");
  for (auto _ : state) {
    auto doc = ZorlDoc::new_doc();
    auto status = doc->import_(*blob);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ShallowImport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace shallow_snapshot_bench
