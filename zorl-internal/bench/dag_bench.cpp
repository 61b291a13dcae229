// Costs of the version walks on histories of two peers taking turns, with long runs per node.
#include <benchmark/benchmark.h>

#include "zorl-internal/dag.hpp"
#include "zorl-internal/dag/iter.hpp"
#include "zorl-internal/tests/fake_dag.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace dag_bench {
namespace {

using zorl_common::ID;
using zorl_internal::dag::AncestorMode;
using zorl_internal::dag::DagCausalIter;
using zorl_internal::testing::FakeDag;
using zorl_internal::version::Frontiers;

// `turns` nodes of `run` operations, peers 1 and 2 alternating, each on the other's last;
// `head` receives the last operation.
FakeDag alternating(int turns, std::size_t run, ID* head) {
  FakeDag dag;
  Frontiers deps;
  for (int i = 0; i < turns; ++i) {
    *head = dag.add(i % 2 == 0 ? 1 : 2, run, deps);
    deps = Frontiers(*head);
  }
  return dag;
}

void BM_CommonAncestorOfForkedHeads(benchmark::State& state) {
  ID a;
  FakeDag dag = alternating(static_cast<int>(state.range(0)), 64, &a);
  // Two branches of 100 nodes each on top of the shared history.
  ID b = a;
  for (int i = 0; i < 100; ++i) {
    a = dag.add(3, 8, Frontiers(a));
    b = dag.add(4, 8, Frontiers(b));
  }
  for (auto _ : state) {
    auto result = zorl_internal::dag::_find_common_ancestor_new(dag, Frontiers(a), Frontiers(b));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CommonAncestorOfForkedHeads)->Arg(100)->Arg(10000);

void BM_CausalIterWholeHistory(benchmark::State& state) {
  ID head;
  const int turns = static_cast<int>(state.range(0));
  FakeDag dag = alternating(turns, 16, &head);
  const zorl_internal::dag::iter::Target target = {{1, {0, dag.next_counter(1)}},
                                                   {2, {0, dag.next_counter(2)}}};
  for (auto _ : state) {
    DagCausalIter<FakeDag> it(dag, Frontiers(), target);
    std::size_t ops = 0;
    while (auto item = it.next()) ops += item->end - item->from;
    benchmark::DoNotOptimize(ops);
  }
  state.SetItemsProcessed(state.iterations() * turns);
}
BENCHMARK(BM_CausalIterWholeHistory)->Arg(1000)->Arg(10000);

void BM_ShrinkConcurrentHeads(benchmark::State& state) {
  FakeDag dag;
  const ID root = dag.add(1, 1);
  std::vector<ID> heads;
  for (int peer = 0; peer < state.range(0); ++peer) {
    ID id = root;
    for (int k = 0; k < 10; ++k) id = dag.add(100 + peer, 4, Frontiers(id));
    heads.push_back(id);
  }
  heads.push_back(root);
  const Frontiers frontiers(heads);
  for (auto _ : state) {
    auto shrunk = zorl_internal::version::frontiers::shrink_frontiers(frontiers, dag);
    benchmark::DoNotOptimize(shrunk);
  }
}
BENCHMARK(BM_ShrinkConcurrentHeads)->Arg(4)->Arg(32);

}  // namespace
}  // namespace dag_bench
