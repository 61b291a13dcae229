// A tree nested one level per node (a chain), as deep as writers' outlines never get but outside
// bytes can be: building it, checking it out from nothing and back, reading its value, and its
// snapshot's round trip. Each should take time linear in the depth; compare 10,000 and 100,000.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace deep_tree_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::TreeID;
using zorl_internal::handler::TreeHandler;
using zorl_internal::handler::TreeParentId;
using zorl_internal::zorl::ZorlDoc;

const ContainerID kTree = ContainerID::new_root("quenna", ContainerType::Tree);

TreeHandler tree_of(const std::shared_ptr<ZorlDoc>& doc) {
  return *doc->try_get_tree(kTree)->get_if<TreeHandler>();
}

// A document whose tree is a chain `depth` nodes deep, committed.
std::shared_ptr<ZorlDoc> chain(std::size_t depth) {
  const auto doc = ZorlDoc::new_doc();
  doc->start_auto_commit();
  const TreeHandler tree = tree_of(doc);
  (void)tree.enable_fractional_index(0);
  TreeParentId parent = TreeParentId::root();
  for (std::size_t i = 0; i < depth; ++i) {
    parent = TreeParentId::node(*tree.create_at(parent, 0));
  }
  doc->commit_then_renew();
  return doc;
}

void BM_DeepTreeBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(chain(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepTreeBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DeepTreeCheckout(benchmark::State& state) {
  const auto doc = chain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    (void)doc->checkout(zorl_internal::version::Frontiers());
    doc->checkout_to_latest();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepTreeCheckout)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DeepTreeValue(benchmark::State& state) {
  const auto doc = chain(static_cast<std::size_t>(state.range(0)));
  const TreeHandler tree = tree_of(doc);
  for (auto _ : state) benchmark::DoNotOptimize(tree.get_deep_value());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepTreeValue)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DeepTreeSnapshotRoundTrip(benchmark::State& state) {
  const auto doc = chain(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes =
        doc->export_(zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    const auto copy = ZorlDoc::new_doc();
    benchmark::DoNotOptimize(copy->import_(*bytes));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepTreeSnapshotRoundTrip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace deep_tree_bench
