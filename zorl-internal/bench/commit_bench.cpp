// Cost of a commit of scattered list inserts (one hint each), with and without a root event
// subscriber: without one the commit builds no diffs; with one it builds one diff per hint and
// delivers the composed event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace commit_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::op::content::ListOp;
using zorl_internal::op::content::RawOpContent;
using zorl_internal::op::content::RawValues;
using zorl_internal::txn::EventHint;
using zorl_internal::zorl::ZorlDoc;

// Inserts `state.range(0)` values, each at the front (so no two hints merge), and commits;
// `state.range(1)` says whether a root subscriber listens.
void BM_CommitScatteredInserts(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const bool listening = state.range(1) != 0;
  const ContainerID list = ContainerID::new_root("l", ContainerType::List);
  std::size_t events = 0;
  // Kept across the loop so that tearing a document down is not timed.
  std::shared_ptr<ZorlDoc> doc;
  std::optional<zorl_internal::utils::subscription::Subscription> root;
  for (auto _ : state) {
    state.PauseTiming();
    root.reset();
    doc = ZorlDoc::new_doc();
    doc->start_auto_commit();
    if (listening) {
      root.emplace(doc->subscribe_root(
          std::make_shared<const std::function<void(const zorl_internal::event::DiffEvent&)>>(
              [&events](const zorl_internal::event::DiffEvent&) { ++events; })));
    }
    const auto idx = doc->get_list(list).attached()->idx;
    {
      auto slot = doc->txn().lock();
      for (std::uint32_t i = 0; i < n; ++i) {
        RawOpContent insert{
            ListOp{ListOp::Insert{RawValues{std::vector<ZorlValue>{ZorlValue(1.0)}}, 0}}};
        if (!(*slot)->apply_local_op(idx, std::move(insert), {EventHint::ListInsert{1, 0}}, *doc)) {
          state.SkipWithError("insert refused");
          return;
        }
      }
    }
    state.ResumeTiming();
    doc->commit_then_renew();
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitScatteredInserts)->Args({1000, 0})->Args({1000, 1});

}  // namespace
}  // namespace commit_bench
