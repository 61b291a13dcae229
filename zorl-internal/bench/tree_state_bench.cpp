// Costs of a large sibling list (the B-tree form) and of a tree's stored form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zorl-internal/state/tree_state.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace tree_state_bench {
namespace {

using zorl_internal::state::tree_state::FractionalIndex;
using zorl_internal::state::tree_state::TreeParentId;
using zorl_internal::state::tree_state::TreeState;

zorl_internal::container::idx::ContainerIdx tree_idx() {
  return zorl_internal::container::idx::ContainerIdx::from_type_and_slot(
      zorl_common::ContainerType::Tree, 0);
}

// `n` children of the top level at random positions.
TreeState wide_tree(std::int32_t n) {
  std::mt19937 rng(7);
  TreeState t(tree_idx(), 1);
  for (std::int32_t i = 0; i < n; ++i) {
    const auto position = FractionalIndex::from_bytes(
        {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 0x80});
    (void)t.mov({1, i}, TreeParentId::root(), {1, static_cast<std::uint32_t>(i), i}, position,
                true);
  }
  return t;
}

// Inserts into one parent: logarithmic once the list is a B-tree.
void BM_InsertSiblings(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(wide_tree(n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertSiblings)->Arg(16)->Arg(1000)->Arg(20000);

// A node's index among many siblings: a root-to-leaf walk over cached counts.
void BM_IndexOfSibling(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const TreeState t = wide_tree(n);
  std::int32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.get_index_by_tree_id({1, i}));
    i = (i + 1) % n;
  }
}
BENCHMARK(BM_IndexOfSibling)->Arg(1000)->Arg(20000);

// Encoding and decoding a tree's stored form.
void BM_SnapshotRoundTrip(benchmark::State& state) {
  const TreeState t = wide_tree(20000);
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes;
    t.encode_snapshot(bytes);
    benchmark::DoNotOptimize(TreeState::decode_snapshot_fast(tree_idx(), {}, bytes, 1));
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_SnapshotRoundTrip);

}  // namespace
}  // namespace tree_state_bench
