// Key growth of tree positions: N creations at one place of one parent with jitter 0, through the
// handler in a document. The counters report the longest key and the average key length, in
// bytes, after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace tree_handler_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::handler::TreeHandler;
using zorl_internal::handler::TreeParentId;

// Creates `range(0)` nodes under the top level, each at `index(number of children)`.
void run(benchmark::State& state, std::size_t (*index)(std::size_t)) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t longest = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto doc = zorl_internal::zorl::ZorlDoc::new_doc();
    doc->start_auto_commit();
    const TreeHandler tree =
        *doc->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree))
             ->get_if<TreeHandler>();
    (void)tree.enable_fractional_index(0);
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(tree.create_at(TreeParentId::root(), index(i)));
    }
    state.PauseTiming();
    longest = 0;
    total = 0;
    const auto children = tree.children(TreeParentId::root());
    for (const auto& id : **children) {
      const std::size_t len = (*tree.get_position_by_tree_id(id))->as_bytes().size();
      longest = std::max(longest, len);
      total += len;
    }
    state.ResumeTiming();
  }
  state.counters["longest_key_bytes"] = static_cast<double>(longest);
  state.counters["mean_key_bytes"] = static_cast<double>(total) / static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Always at the front: each key goes below the previous first one.
void BM_TreeKeysInsertAtFront(benchmark::State& state) {
  run(state, [](std::size_t) -> std::size_t { return 0; });
}
BENCHMARK(BM_TreeKeysInsertAtFront)->Arg(100)->Arg(1000)->Arg(10000);

// Always after the first child: each key splits the same shrinking gap.
void BM_TreeKeysInsertAfterFirst(benchmark::State& state) {
  run(state, [](std::size_t len) -> std::size_t { return len == 0 ? 0 : 1; });
}
BENCHMARK(BM_TreeKeysInsertAfterFirst)->Arg(100)->Arg(1000)->Arg(10000);

// Always at the end, as a writer appending paragraphs.
void BM_TreeKeysAppend(benchmark::State& state) {
  run(state, [](std::size_t len) { return len; });
}
BENCHMARK(BM_TreeKeysAppend)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace tree_handler_bench
