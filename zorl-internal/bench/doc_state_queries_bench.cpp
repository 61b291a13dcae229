// Reads on a large stored document: list and text lengths and deep values answered from the
// blobs of a freshly decoded snapshot, without decoding container states.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/queries.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace doc_state_queries_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::state::DocState;
namespace content = zorl_internal::op::content;

// Pairs a document state with the arena its container indexes come from. `arena` must stay
// declared before `state`, because members are initialised in declaration order and `state` is
// built from it.
struct Doc {
  zorl_internal::arena::SharedArena arena;
  DocState state{arena, {}, std::make_shared<std::atomic<zorl_common::PeerID>>(1)};
  zorl_common::Counter next = 0;

  // Applies one op as peer 1. `len` must be the number of counters the op takes up, here one per
  // list value or character, since it alone decides where the next op's ID starts.
  void local(const ContainerID& id, content::RawOpContent op, zorl_common::Counter len) {
    (void)state.store.ensure_container(id);
    const auto idx = arena.register_container(id);
    const auto lamport = static_cast<zorl_common::Lamport>(next);
    // `raw` takes a copy of `op`, so it has to be built before the next statement moves `op` away.
    zorl_internal::op::RawOp raw{{1, next}, lamport, idx, op};
    auto logged = arena.inner_convert_op(std::move(op), 1, next, lamport, idx);
    (void)state.apply_local_op(raw, logged);
    // `next` serves as both counter and lamport. The first list takes 0 to 499, the first text 500
    // to 2499, and the second list starts at 2500.
    next += len;
  }
};

// 200 root lists of 500 numbers and 200 root texts of 2,000 characters, as snapshot bytes.
zorl_common::Bytes large_snapshot() {
  Doc source;
  std::vector<ZorlValue> numbers;
  for (int i = 0; i < 500; ++i) numbers.emplace_back(i);
  const std::string text(2000, 'x');
  for (int i = 0; i < 200; ++i) {
    source.local(ContainerID::new_root("l" + std::to_string(i), ContainerType::List),
                 {content::ListOp{content::ListOp::Insert{content::RawValues{numbers}, 0}}}, 500);
    source.local(ContainerID::new_root("t" + std::to_string(i), ContainerType::Text),
                 {content::ListOp{content::ListOp::Insert{content::RawStr{text, 2000}, 0}}}, 2000);
  }
  return source.state.store.encode();
}

// Calls `read` once for each of the 400 containers per iteration. Decoding the snapshot and
// collecting the indexes happen while the timer is paused.
template <typename Read>
void read_all(benchmark::State& state, Read read) {
  const zorl_common::Bytes snapshot = large_snapshot();
  for (auto _ : state) {
    state.PauseTiming();
    // A new document each time keeps anything an earlier iteration's reads left in the state out
    // of this one.
    Doc d;
    (void)d.state.store.decode(snapshot);
    std::vector<zorl_internal::container::idx::ContainerIdx> ids;
    for (int i = 0; i < 200; ++i) {
      // Indexes belong to this document's own arena, so they are looked up again by the names
      // `large_snapshot` used; the two must match.
      ids.push_back(d.arena.register_container(
          ContainerID::new_root("l" + std::to_string(i), ContainerType::List)));
      ids.push_back(d.arena.register_container(
          ContainerID::new_root("t" + std::to_string(i), ContainerType::Text)));
    }
    state.ResumeTiming();
    for (const auto idx : ids) read(d.state, idx);
  }
}

void BM_StoredLengths(benchmark::State& state) {
  read_all(state, [](DocState& s, auto idx) {
    // The indexes alternate between list and text, so the type picks the length query.
    if (idx.get_type() == ContainerType::List) {
      benchmark::DoNotOptimize(s.get_list_len(idx));
    } else {
      benchmark::DoNotOptimize(s.get_text_len(idx, DocState::TextPositionKind::Utf16Units));
    }
  });
}
BENCHMARK(BM_StoredLengths);

void BM_StoredDeepValues(benchmark::State& state) {
  read_all(state, [](DocState& s, auto idx) {
    // One call serves both container types, so no branch is needed here.
    benchmark::DoNotOptimize(s.get_container_deep_value(idx));
  });
}
BENCHMARK(BM_StoredDeepValues);

}  // namespace
}  // namespace doc_state_queries_bench
