// Cost of local typing through one open transaction: each keystroke is applied to the state and
// merged into the last op and, while someone listens, the last event hint, so a run of typing or
// backspacing stays one op and one hint however long it grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace txn_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::bench::backspace;
using zorl_internal::bench::type_char;
using zorl_internal::zorl::ZorlDoc;

// Types `state.range(0)` characters one at a time, then backspaces over all of them; with
// `range(1)` set someone listens, so the transaction keeps its event hints.
void BM_TypeThenBackspace(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const bool heard = state.range(1) != 0;
  const ContainerID text = ContainerID::new_root("t", ContainerType::Text);
  std::size_t ops = 0;
  std::size_t hints = 0;
  for (auto _ : state) {
    auto doc = ZorlDoc::new_doc();
    std::optional<zorl_internal::zorl::Subscription> listening;
    if (heard) {
      listening = doc->subscribe_root(
          std::make_shared<const std::function<void(const zorl_internal::event::DiffEvent&)>>(
              [](const zorl_internal::event::DiffEvent&) {}));
    }
    const auto idx = doc->get_text(text).attached()->idx;
    auto t = doc->txn_with_origin("");
    const zorl_common::PeerID peer = t->peer();
    for (std::uint32_t pos = 0; pos < n; ++pos) {
      if (!type_char(*t, idx, 'x', pos, *doc)) return state.SkipWithError("insert refused");
    }
    for (std::uint32_t pos = n; pos-- > 0;) {
      const zorl_common::ID element{peer, static_cast<zorl_common::Counter>(pos)};
      if (!backspace(*t, idx, element, pos, *doc)) return state.SkipWithError("delete refused");
    }
    ops = t->local_ops().size();
    const auto kept = t->event_hints().find(idx);
    hints = kept == t->event_hints().end() ? 0 : kept->second.size();
    benchmark::DoNotOptimize(ops);
  }
  state.counters["ops"] = static_cast<double>(ops);
  state.counters["hints"] = static_cast<double>(hints);
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_TypeThenBackspace)->ArgsProduct({{100, 2000}, {0, 1}})->ArgNames({"chars", "heard"});

}  // namespace
}  // namespace txn_bench
