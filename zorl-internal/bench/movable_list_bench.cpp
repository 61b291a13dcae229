// Costs of the movable list's index arithmetic: local moves in a long list, visible-to-op index
// conversions across dead items, and the snapshot round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/movable_list_state.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace movable_list_bench {
namespace {

using zorl_common::ContainerType;
using zorl_common::IdFull;
using zorl_common::ZorlValue;
using zorl_internal::container::idx::ContainerIdx;
using zorl_internal::state::movable_list_state::MovableListState;
using zorl_internal::state::movable_list_state::inner::IndexKind;
using InnerListOp = zorl_internal::container::list::list_op::InnerListOp;
namespace op = zorl_internal::op;

const ContainerIdx kIdx = ContainerIdx::from_type_and_slot(ContainerType::MovableList, 1);

const op::Op& logged() {
  static const op::Op o{
      0,
      ContainerIdx(),
      {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{0.0}}}};
  return o;
}

// `n` values from one insert, with a dead item after every fourth.
MovableListState filled(std::size_t n) {
  MovableListState s(kIdx);
  std::vector<ZorlValue> values;
  for (std::size_t i = 0; i < n; ++i) values.emplace_back(static_cast<std::int64_t>(i));
  const op::RawOp insert{{1, 0},
                         0,
                         kIdx,
                         {op::content::ListOp{op::content::ListOp::Insert{
                             op::content::RawValues{std::move(values)}, 0}}}};
  (void)s.apply_local_op(insert, logged());
  for (std::size_t i = 0; i < n / 4; ++i) {
    s.inner_mut().insert_list_item(i * 5, IdFull{2, static_cast<std::uint32_t>(n + i), 0});
  }
  return s;
}

// One local move between random visible indexes, as a handler issues it.
void BM_LocalMove(benchmark::State& state) {
  MovableListState s = filled(static_cast<std::size_t>(state.range(0)));
  std::mt19937 rng(3);
  std::int32_t counter = 1'000'000;
  const auto& in = s.inner();
  for (auto _ : state) {
    const std::size_t len = s.len();
    const std::size_t from = rng() % len;
    const std::size_t to = rng() % len;
    const auto from_leaf = *in.leaf_at(from, IndexKind::Visible);
    const auto to_leaf = *in.leaf_at(to, IndexKind::Visible);
    const auto elem = *in.list().elem(from_leaf).pointed_by;
    const op::RawOp move{
        {3, counter},
        static_cast<std::uint32_t>(counter),
        kIdx,
        {op::content::ListOp{InnerListOp::Move{
            static_cast<std::uint32_t>(in.get_index_of(from_leaf, IndexKind::Op)), elem.to_id_lp(),
            static_cast<std::uint32_t>(in.get_index_of(to_leaf, IndexKind::Op))}}}};
    ++counter;
    benchmark::DoNotOptimize(s.apply_local_op(move, logged()));
  }
}
BENCHMARK(BM_LocalMove)->Arg(1000)->Arg(100000);

// A visible index to its op index and back, in a list with dead items.
void BM_IndexConversion(benchmark::State& state) {
  const MovableListState s = filled(static_cast<std::size_t>(state.range(0)));
  std::mt19937 rng(5);
  for (auto _ : state) {
    const auto leaf = *s.inner().leaf_at(rng() % s.len(), IndexKind::Visible);
    benchmark::DoNotOptimize(s.inner().get_index_of(leaf, IndexKind::Op));
  }
}
BENCHMARK(BM_IndexConversion)->Arg(1000)->Arg(100000);

// Encoding a state and decoding it back.
void BM_SnapshotRoundTrip(benchmark::State& state) {
  const MovableListState s = filled(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    zorl_common::compact::Buffer out;
    s.encode_snapshot_fast(out);
    auto value = MovableListState::decode_value(out);
    benchmark::DoNotOptimize(
        MovableListState::decode_snapshot_fast(kIdx, value->first, value->second));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotRoundTrip)->Arg(10000);

}  // namespace
}  // namespace movable_list_bench
