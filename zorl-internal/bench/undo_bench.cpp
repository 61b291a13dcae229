// Cost of undo and redo over long histories: one step computes its inverse by checking the
// state out at past versions, so it grows with the distance between the undone change and the
// present. Measured: undoing and redoing the newest of `range(0)` one-character commits, and
// undoing the oldest of them (every later item undone first, outside the timing), each with
// a remote peer's change kept in the item's remote batch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace undo_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::handler::TextHandler;
using zorl_internal::undo::UndoManager;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;

using zorl_internal::bench::kUnicode;

TextHandler text_of(ZorlDoc& doc) {
  return *doc.get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
}

std::shared_ptr<ZorlDoc> new_doc(zorl_common::PeerID peer) {
  auto doc = ZorlDoc::new_doc();
  (void)doc->set_peer_id(peer);
  doc->start_auto_commit();
  return doc;
}

// A document of `n` one-character commits recorded by `manager`, then a remote peer's
// insertion at the start imported on top.
struct History {
  std::shared_ptr<ZorlDoc> doc = new_doc(1);
  UndoManager manager{doc};

  explicit History(std::size_t n) {
    const TextHandler text = text_of(*doc);
    for (std::size_t i = 0; i < n; ++i) {
      (void)text.insert(i, "x", kUnicode);
      doc->commit_then_renew();
    }
    auto remote = new_doc(2);
    (void)text_of(*remote).insert(0, "remote", kUnicode);
    remote->commit_then_renew();
    auto blob = remote->export_(ExportMode{ExportMode::Snapshot{}});
    if (blob) (void)doc->import_(*blob);
  }
};

void BM_UndoRedoNewest(benchmark::State& state) {
  History history(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(history.manager.undo());
    benchmark::DoNotOptimize(history.manager.redo());
  }
}
BENCHMARK(BM_UndoRedoNewest)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);

void BM_UndoOldest(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Built and torn down with the timer paused: only the one undo is measured.
  std::optional<History> history;
  for (auto _ : state) {
    state.PauseTiming();
    history.reset();
    history.emplace(n);
    for (std::size_t i = 1; i < n; ++i) (void)history->manager.undo();
    state.ResumeTiming();
    benchmark::DoNotOptimize(history->manager.undo());
  }
}
BENCHMARK(BM_UndoOldest)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace undo_bench
