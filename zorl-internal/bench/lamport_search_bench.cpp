// Costs of finding a peer's block by lamport in a block map of a long history, where other
// peers' edits leave lamport gaps between the peer's blocks; walks, bisection and the fallback
// candidate scan all take part.
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "zorl-internal/oplog/change_store/lamport_search.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace lamport_search_bench {
namespace {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_internal::oplog::change_store::lamport_search::BlockRanges;
using zorl_internal::oplog::change_store::lamport_search::last_block_at_or_below;
using zorl_internal::oplog::change_store::lamport_search::search_block_map;

struct Block {
  BlockRanges ranges;
};
using Map = absl::btree_map<ID, std::shared_ptr<const Block>>;

BlockRanges ranges_of(const Block& b) { return b.ranges; }

// `blocks` blocks of 100 counters for peer 1, each after a lamport gap of `gap`, with blocks of
// peer 0 and peer 2 around them.
Map history(int blocks, Lamport gap, Lamport* last) {
  Map map;
  Lamport lamport = 0;
  for (int i = 0; i < blocks; ++i) {
    lamport += gap;
    const Counter c = i * 100;
    for (zorl_common::PeerID peer : {0, 1, 2}) {
      map[ID{peer, c}] = std::make_shared<const Block>(Block{{c, c + 100, lamport, lamport + 100}});
    }
    lamport += 100;
  }
  *last = lamport;
  return map;
}

void BM_LamportSearch(benchmark::State& state) {
  Lamport last = 0;
  const Map map =
      history(static_cast<int>(state.range(0)), static_cast<Lamport>(state.range(1)), &last);
  std::mt19937 rng(3);
  for (auto _ : state) {
    const Lamport target = rng() % last;
    auto outcome = search_block_map(map, 1, target, ranges_of);
    if (!outcome.found) {
      benchmark::DoNotOptimize(last_block_at_or_below(map, 1, outcome.hi, target, ranges_of));
    }
    benchmark::DoNotOptimize(outcome);
  }
}
// Short gaps walk; gaps above 32768 bisect.
BENCHMARK(BM_LamportSearch)->Args({1000, 10})->Args({20000, 10})->Args({20000, 50000});

}  // namespace
}  // namespace lamport_search_bench
