// Merging two peers' concurrent edits in a merge tracker: each peer typed 10,000 ops (runs of
// typing, backspaces and jumps) on its own from the same empty text.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zorl-internal/container/richtext/tracker.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace tracker_bench {
namespace {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::PeerID;
using zorl_internal::container::richtext::fugue_span::RichtextChunk;
using zorl_internal::container::richtext::tracker::Tracker;
using zorl_internal::version::VersionVector;

struct Op {
  bool insert = true;
  IdFull id;
  std::uint32_t pos = 0;
  ID target;  // deletions: the element deleted
};

// One peer's ops, each made right after the previous one.
std::vector<Op> typing(PeerID peer, int count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Op> ops;
  std::vector<ID> seq;
  std::uint32_t len = 0, cursor = 0;
  for (int i = 0; i < count; ++i) {
    IdFull id{peer, static_cast<std::uint32_t>(i), static_cast<Counter>(i)};
    std::uint32_t roll = rng() % 20;
    if (roll == 0 && len > 0) cursor = rng() % (len + 1);
    if (roll == 1 && cursor > 0) {
      --cursor;
      --len;
      ops.push_back({false, id, cursor, seq[cursor]});
      seq.erase(seq.begin() + cursor);
      continue;
    }
    ops.push_back({true, id, cursor, {}});
    seq.insert(seq.begin() + cursor, id.id());
    ++cursor;
    ++len;
  }
  return ops;
}

void apply_peer(Tracker& t, const std::vector<Op>& ops, std::uint32_t content_base) {
  t._checkout({}, false);
  for (const Op& op : ops) {
    if (op.insert) {
      std::uint32_t c = content_base + static_cast<std::uint32_t>(op.id.counter);
      t.insert(op.id, op.pos, RichtextChunk::new_text(c, c + 1));
    } else {
      t.delete_range(op.id.id(), op.target, op.pos, 1, false);
    }
  }
}

void BM_MergeTwoPeersConcurrentOps(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Op> a = typing(1, n, 1);
  std::vector<Op> b = typing(2, n, 2);
  VersionVector all{{1, n}, {2, n}};
  for (auto _ : state) {
    Tracker t = Tracker::new_with_unknown();
    apply_peer(t, a, 0);
    apply_peer(t, b, 1u << 20);
    auto diff = t.diff({}, all);
    benchmark::DoNotOptimize(diff);
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_MergeTwoPeersConcurrentOps)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CheckoutBetweenThePeers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tracker t = Tracker::new_with_unknown();
  apply_peer(t, typing(1, n, 1), 0);
  apply_peer(t, typing(2, n, 2), 1u << 20);
  VersionVector only_a{{1, n}}, only_b{{2, n}};
  for (auto _ : state) {
    t._checkout(only_a, false);
    t._checkout(only_b, false);
  }
}
BENCHMARK(BM_CheckoutBetweenThePeers)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tracker_bench
