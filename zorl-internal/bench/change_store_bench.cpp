// Costs of finding a change by lamport in a long history, with the blocks in memory and in a
// freshly imported history, whose blocks are still stored (the lookup then scans stored ranges).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/tests/fake_block_codec.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace change_store_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_internal::change::Change;
using zorl_internal::container::list::list_op::InnerListOp;
// Blocks are kept by the tests' stand-in codec; the lookup's own work is the same.
using ChangeStore =
    zorl_internal::oplog::change_store::BasicChangeStore<zorl_internal::testing::FakeBlockCodec>;
using zorl_internal::version::Frontiers;
using zorl_internal::version::VersionVector;

struct History {
  zorl_internal::arena::SharedArena arena;
  ChangeStore store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<std::int64_t>>(0));
  Lamport last_lamport = 0;
  VersionVector vv;
  Frontiers heads;
};

// Peer 1 writes `changes` changes of 200 characters; between two of them another peer's edits
// take a lamport gap of 50,000, so lookups meet long gaps.
std::unique_ptr<History> build(int changes) {
  auto h = std::make_unique<History>();
  const auto text = h->arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  Lamport lamport = 0;
  for (int i = 0; i < changes; ++i) {
    const auto allocated = h->arena.alloc_str_with_slice(std::string(200, 'a'));
    Change change;
    change.id = ID{1, i * 200};
    change.lamport = lamport;
    if (i > 0) change.deps = Frontiers(ID{1, i * 200 - 1});
    change.timestamp = i;
    change.commit_msg = std::make_shared<const std::string>("step");
    change.ops.push(
        {i * 200,
         text,
         {InnerListOp{InnerListOp::InsertText{allocated.slice, allocated.unicode_start, 200,
                                              static_cast<std::uint32_t>(i * 200)}}}});
    h->store.insert_change_inner(std::move(change), true, false);
    lamport += 200 + 50000;
  }
  h->last_lamport = lamport;
  h->vv.set(1, changes * 200);
  h->heads = Frontiers(ID{1, changes * 200 - 1});
  return h;
}

void BM_LamportLookupInMemory(benchmark::State& state) {
  auto h = build(static_cast<int>(state.range(0)));
  std::mt19937 rng(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(h->store.get_change_by_lamport_lte(1, rng() % h->last_lamport));
  }
}
BENCHMARK(BM_LamportLookupInMemory)->Arg(1000)->Arg(20000);

void BM_LamportLookupStored(benchmark::State& state) {
  auto h = build(static_cast<int>(state.range(0)));
  const zorl_common::Bytes bytes = h->store.encode_all(h->vv, h->heads);
  // Blocks move into memory as lookups meet them; the others stay stored.
  ChangeStore loaded =
      ChangeStore::new_mem(h->arena, std::make_shared<std::atomic<std::int64_t>>(0));
  if (!loaded.import_all(bytes)) state.SkipWithError("import failed");
  std::mt19937 rng(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(loaded.get_change_by_lamport_lte(1, rng() % h->last_lamport));
  }
}
BENCHMARK(BM_LamportLookupStored)->Arg(1000)->Arg(20000);

}  // namespace
}  // namespace change_store_bench
