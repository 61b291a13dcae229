// The engine's cost of one paragraph as the document model writes it: a tree node under the
// document's root node, its metadata map with "ulid" (26 characters) and "kind", and a
// rich-text container under "text" holding a short line. N such nodes are made with a commit
// after every 1,024, as a document is loaded into a fresh engine document: each
// appended after the last (whose sibling keys grow a byte every 127 nodes), or in the halving
// order the document loader uses for long lists (middle first, each node between two made).
// Counters give the time per node and the resident set per node: the growth of this process's
// resident pages (as the kernel counts them, not as the allocator does) while the document
// holds the nodes, free memory handed back to the system first.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/value.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace paragraph_nodes_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::handler::Handler;
using zorl_internal::handler::TextHandler;
using zorl_internal::handler::TextPositionKind;
using zorl_internal::handler::TreeHandler;
using zorl_internal::handler::TreeParentId;

// Nodes written between two commits, as the document loader writes them.
constexpr std::size_t kNodesPerCommit = 1024;

// This process's resident set, in bytes, from the second field of /proc/self/statm.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A node's 26-character id text, distinct per node as ULIDs are.
std::string id_text(std::size_t i) {
  std::string out(26, '0');
  for (std::size_t at = 25; i != 0; --at, i /= 32) {
    out[at] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"[i % 32];
  }
  return out;
}

// Node `i` of `n` in the halving order: the middle first, then the middles of both halves.
std::vector<std::size_t> halving_order(std::size_t n) {
  std::vector<std::size_t> order;
  std::deque<std::pair<std::size_t, std::size_t>> ranges{{0, n}};
  while (!ranges.empty()) {
    const auto [low, high] = ranges.front();
    ranges.pop_front();
    if (low >= high) continue;
    const std::size_t middle = low + (high - low) / 2;
    order.push_back(middle);
    ranges.emplace_back(low, middle);
    ranges.emplace_back(middle + 1, high);
  }
  return order;
}

// For each node of the halving order, its index among the nodes made before it (a Fenwick
// tree counts them), computed before the clock runs.
std::vector<std::size_t> halving_indexes(std::size_t n) {
  std::vector<std::size_t> counts(n + 1, 0);
  std::vector<std::size_t> out;
  for (const std::size_t node : halving_order(n)) {
    std::size_t before = 0;
    for (std::size_t i = node; i > 0; i -= i & (~i + 1)) before += counts[i];
    out.push_back(before);
    for (std::size_t i = node + 1; i <= n; i += i & (~i + 1)) ++counts[i];
  }
  return out;
}

void run(benchmark::State& state, bool halving) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::size_t> indexes(n);
  for (std::size_t i = 0; i < n; ++i) indexes[i] = i;
  if (halving) indexes = halving_indexes(n);
  double per_node_bytes = 0;
  double per_node_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    const double before = resident_bytes();
    auto doc = zorl_internal::zorl::ZorlDoc::new_doc();
    doc->start_auto_commit();
    const TreeHandler tree =
        *doc->try_get_tree(ContainerID::new_root("quenna", ContainerType::Tree))
             ->get_if<TreeHandler>();
    (void)tree.enable_fractional_index(0);
    const TreeParentId root = TreeParentId::node(*tree.create_at(TreeParentId::root(), 0));
    const auto started = std::chrono::steady_clock::now();
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      const auto node = tree.create_at(root, indexes[i]);
      if (!node) {
        state.SkipWithError("a node could not be created");
        return;
      }
      const auto meta = tree.get_meta(*node);
      (void)meta->insert("ulid", ZorlValue(id_text(i)));
      (void)meta->insert("kind", ZorlValue("text"));
      const auto text = meta->insert_container("text", Handler(TextHandler::new_detached()));
      (void)text->get_if<TextHandler>()->insert(0, "a line of verse",
                                                TextPositionKind::UnicodeChars);
      if ((i + 1) % kNodesPerCommit == 0) doc->commit_then_renew();
    }
    doc->commit_then_renew();
    state.PauseTiming();
    const std::chrono::duration<double, std::micro> took =
        std::chrono::steady_clock::now() - started;
    per_node_us = took.count() / static_cast<double>(n);
    per_node_bytes = (resident_bytes() - before) / static_cast<double>(n);
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_node"] = per_node_us;
  state.counters["resident_bytes_per_node"] = per_node_bytes;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
void BM_ParagraphNodesAppended(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_ParagraphNodesAppended)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_ParagraphNodesHalving(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_ParagraphNodesHalving)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace paragraph_nodes_bench
