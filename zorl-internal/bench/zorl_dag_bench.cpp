// Cost of filling the version vectors of a long history: one chain of single-op nodes, two
// peers taking turns, each node on the other's last op.
#include <benchmark/benchmark.h>

#include <memory>

#include "zorl-internal/oplog/zorl_dag.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace zorl_dag_bench {
namespace {

using zorl_common::ID;
using zorl_internal::oplog::AppDag;
using zorl_internal::version::Frontiers;

std::unique_ptr<AppDag> alternating_chain(int nodes, ID* last) {
  auto dag = std::make_unique<AppDag>(nullptr);
  Frontiers deps;
  for (int i = 0; i < nodes; ++i) {
    const zorl_common::PeerID peer = i % 2 == 0 ? 1 : 2;
    const ID id{peer, dag->vv().get(peer).value_or(0)};
    dag->handle_new_change(id, static_cast<zorl_common::Lamport>(i), deps, 1, false);
    deps = Frontiers(id);
    *last = id;
  }
  return dag;
}

void BM_EnsureVvForAlternatingChain(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ID last;
    auto dag = alternating_chain(nodes, &last);
    auto head = dag->get(last);
    state.ResumeTiming();
    benchmark::DoNotOptimize(dag->ensure_vv_for(head));
    state.PauseTiming();
    dag.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_EnsureVvForAlternatingChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Once filled, a vector is a copy of one reference.
void BM_EnsureVvForFilled(benchmark::State& state) {
  ID last;
  auto dag = alternating_chain(10000, &last);
  auto head = dag->get(last);
  (void)dag->ensure_vv_for(head);
  for (auto _ : state) benchmark::DoNotOptimize(dag->ensure_vv_for(head));
}
BENCHMARK(BM_EnsureVvForFilled);

}  // namespace
}  // namespace zorl_dag_bench
