// Cost of deleting a long range through the movable list handler, which records one delete op
// per element: the slots are gathered under one state lock, then each op is applied and merged
// into the transaction's last hint. The list is built with moves first, so the range crosses
// dead slots as it does after real editing.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace movable_list_handler_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::handler::MapHandler;
using zorl_internal::handler::MovableListHandler;
using zorl_internal::zorl::ZorlDoc;

// Deletes `state.range(0)` elements, all but the first and last of the list, in one call.
void BM_DeleteLongRange(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = ZorlDoc::new_doc();
    doc->start_auto_commit();
    const MapHandler root =
        *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
    const MovableListHandler list = *root.insert_container("l", MovableListHandler::new_detached())
                                         ->get_if<MovableListHandler>();
    for (std::size_t i = 0; i < n + 2; ++i) {
      if (!list.insert(i, ZorlValue(static_cast<std::int64_t>(i)))) state.SkipWithError("insert");
    }
    // Every tenth element moved to the back leaves a dead slot behind.
    for (std::size_t i = 1; i < n; i += 10) {
      if (!list.mov(i, n)) state.SkipWithError("move");
    }
    state.ResumeTiming();

    if (!list.delete_(1, n)) state.SkipWithError("delete");

    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}
BENCHMARK(BM_DeleteLongRange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movable_list_handler_bench
