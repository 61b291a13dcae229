// Importing a snapshot of maps, each nested in the one before, with and without a root
// subscriber; and the same number of maps side by side, with one. A listening import decodes and
// reports every container, so it costs more than the plain one, which decodes nothing. Each event
// path is its parent's plus one step, so the nest costs what the maps side by side cost, not the
// square of its depth. Goal: the nest with a subscriber within 1.5 times the side-by-side import,
// in time and in the heap the delivered event holds ("event_heap_bytes"; "doc_heap_bytes" is the
// imported document's).
//
// The root map with 511 maps nested in it is the deepest nest a read takes (512 levels), and so
// the deepest an import takes; deeper ones (20,000) are refused before any event is made
// ("refused" 1). A subscriber that lists every step of every path it is given pays the square
// of the depth, so that bound is what keeps it short.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace event_path_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::handler::Handler;
using zorl_internal::handler::MapHandler;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
using Blob = std::vector<std::uint8_t>;

// A snapshot of the root map "m" holding `count` maps: each nested in the one before, or (not
// `nested`) all side by side in the root map.
Blob maps_snapshot(std::int64_t count, bool nested) {
  auto doc = ZorlDoc::new_doc();
  const auto root = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map));
  auto at = root;
  for (std::int64_t i = 0; i < count; ++i) {
    auto child = at.get_if<MapHandler>()->insert_container(
        nested ? "c" : "c" + std::to_string(i), Handler::new_unattached(ContainerType::Map));
    if (!child) return {};
    if (nested) at = std::move(*child);
  }
  doc->commit_then_renew();
  auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
  return blob ? std::move(*blob) : Blob{};
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// `walks_paths`: the subscriber lists every step of every path it is given.
void run_import(benchmark::State& state, bool nested, bool subscribed, bool walks_paths = false) {
  const Blob blob = maps_snapshot(state.range(0), nested);
  if (blob.empty()) return state.SkipWithError("nesting refused");
  state.counters["bytes"] = static_cast<double>(blob.size());
  std::size_t event_heap = 0;
  std::size_t doc_heap = 0;
  bool refused = false;
  std::size_t steps = 0;
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    const std::size_t before = heap_in_use();
    std::size_t containers = 0;
    steps = 0;
    zorl_internal::zorl::Subscription subscription;
    if (subscribed) {
      subscription = target->subscribe_root(
          std::make_shared<const std::function<void(const zorl_internal::event::DiffEvent&)>>(
              [&](const zorl_internal::event::DiffEvent& event) {
                containers += event.diffs.size();
                if (walks_paths) {
                  for (const auto* diff : event.diffs) steps += diff->path.steps().size();
                }
                event_heap = heap_in_use() - before;
              }));
    }
    refused = !target->import_(blob);
    if (!refused && subscribed && containers <= static_cast<std::size_t>(state.range(0))) {
      return state.SkipWithError("a container had no event path");
    }
    doc_heap = heap_in_use() - before;
    benchmark::DoNotOptimize(target);
  }
  state.counters["refused"] = refused ? 1 : 0;
  if (walks_paths) state.counters["path_steps"] = static_cast<double>(steps);
  state.counters["doc_heap_bytes"] = static_cast<double>(doc_heap);
  if (subscribed) state.counters["event_heap_bytes"] = static_cast<double>(event_heap);
}

void BM_NestedMapsImport(benchmark::State& state) { run_import(state, true, false); }
BENCHMARK(BM_NestedMapsImport)->Arg(511)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_NestedMapsImportWithSubscriber(benchmark::State& state) { run_import(state, true, true); }
BENCHMARK(BM_NestedMapsImportWithSubscriber)->Arg(511)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_NestedMapsImportWithPathWalker(benchmark::State& state) {
  run_import(state, true, true, true);
}
BENCHMARK(BM_NestedMapsImportWithPathWalker)->Arg(511)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same number of maps side by side: what reporting every container costs without nesting.
void BM_SideBySideMapsImportWithSubscriber(benchmark::State& state) {
  run_import(state, false, true);
}
BENCHMARK(BM_SideBySideMapsImportWithSubscriber)
    ->Arg(511)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace event_path_bench
