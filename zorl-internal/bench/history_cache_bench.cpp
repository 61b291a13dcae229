// Cost of the history cache's slow initialisation: one pass over every change of a history of
// map writes, movable-list moves and sets and tree ops, filling both indexes. It runs on the
// first checkout of a map, movable list or tree and again after a rolled-back import.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/history_cache.hpp"
#include "zorl-internal/oplog.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace history_cache_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::ZorlValue;
using zorl_internal::change::Change;
using zorl_internal::container::list::list_op::InnerListOp;
using zorl_internal::op::content::InnerContent;
using zorl_internal::op::content::MapSet;
using zorl_internal::op::content::TreeOp;
using zorl_internal::oplog::OpLog;
using zorl_internal::version::Frontiers;

struct History {
  zorl_internal::arena::SharedArena arena;
  OpLog log{arena, std::make_shared<std::atomic<std::int64_t>>(0)};
};

// Three peers take turns; each change holds 10 ops on one container: writes over 64 keys of a
// map, sets and moves of the first element of a movable list, or tree creations.
std::unique_ptr<History> build(int changes) {
  auto h = std::make_unique<History>();
  const auto map = h->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const auto list =
      h->arena.register_container(ContainerID::new_root("l", ContainerType::MovableList));
  const auto tree = h->arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  const IdLp elem{0, 1};
  for (int i = 0; i < changes; ++i) {
    const zorl_common::PeerID peer = 1 + static_cast<zorl_common::PeerID>(i % 3);
    const Counter start = h->log.dag().vv().get(peer).value_or(0);
    Change c;
    c.id = ID{peer, start};
    c.deps = h->log.dag().frontiers();
    c.lamport = *h->log.dag().get_change_lamport_from_deps(c.deps);
    c.timestamp = i;
    for (Counter k = 0; k < 10; ++k) {
      const Counter counter = start + k;
      InnerContent content{MapSet{}};
      auto on = map;
      if (i == 0 && k == 0) {
        InnerListOp::Insert insert;
        insert.slice = h->arena.alloc_values(std::vector<ZorlValue>{ZorlValue(0.0)});
        content = InnerContent{InnerListOp{insert}};
        on = list;
      } else if (i % 3 == 0) {
        content = InnerContent{MapSet{zorl_common::InternalString("k" + std::to_string(i % 64)),
                                      ZorlValue(static_cast<double>(i))}};
      } else if (i % 3 == 1) {
        on = list;
        content = k % 2 == 0 ? InnerContent{InnerListOp{InnerListOp::Set{elem, ZorlValue(1.0)}}}
                             : InnerContent{InnerListOp{InnerListOp::Move{0, elem, 0}}};
      } else {
        on = tree;
        auto op = std::make_shared<TreeOp>();
        op->target = zorl_common::TreeID{peer, counter};
        op->position = {0x80};
        content = InnerContent{std::shared_ptr<const TreeOp>(std::move(op))};
      }
      c.ops.push_unmerged(zorl_internal::op::Op{counter, on, std::move(content)});
    }
    h->log.insert_new_change(std::move(c), false);
  }
  return h;
}

void BM_SlowInitialisation(benchmark::State& state) {
  auto h = build(static_cast<int>(state.range(0)));
  auto cache = h->log.history_cache().lock();
  for (auto _ : state) {
    cache->discard_indexes();
    cache->ensure_all_indexes();
    benchmark::DoNotOptimize(cache->for_checkout());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 10);
}
BENCHMARK(BM_SlowInitialisation)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace history_cache_bench
