// The engine's cost of one paragraph as the document model writes it: a tree node under the
// document's root node, its metadata map with "ulid" (26 characters) and "kind", and a
// rich-text container under "text" holding a short line. N such nodes are made in one
// transaction and committed once, as a document is loaded into a fresh engine document.
// Counters give the time per node and the resident set per node: the growth of this process's
// resident pages (as the kernel counts them, not as the allocator does) while the document
// holds the nodes, free memory handed back to the system first.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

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

void BM_ParagraphNodesCreate(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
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
      const auto node = tree.create_at(root, i);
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
BENCHMARK(BM_ParagraphNodesCreate)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace paragraph_nodes_bench
