#pragma once

// `DagCausalIter`: a walk over part of the history graph in causal order.
//
// Given the graph, a base version and, per peer, the run of counters to visit (the target),
// it yields one slice of one node at a time, each only after every operation of the target it
// depends on (its deps and the previous operation of its own peer). Readiness is kept with a
// count of unvisited in-target dependencies per entry point and an ordered successor map, so a
// yielded node releases its successors with one range scan. Stack entries made stale by an
// earlier slice are skipped rather than searched for.
//
// Among the successors one node releases, those on the node's own peer come first (smallest
// counter first), then those on other peers in ascending (peer, counter) order. Entry points
// ready from the start are taken in ascending (peer, counter) order.

#include <absl/container/btree_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::dag::iter {

using zorl_common::CounterSpan;

// Per peer, the counters a walk visits.
using Target = zorl_common::FxHashMap<PeerID, CounterSpan>;

template <Dag D>
class DagCausalIter {
 public:
  using Node = DagNodeRef<D>;

  // One step: the operations [from, end) of `node`, offsets counted from its first counter.
  struct Item {
    Node node;
    std::size_t from = 0;
    std::size_t end = 0;
  };

  // `dag` must outlive the walk; every operation of `target` must be in it (the program stops
  // otherwise).
  DagCausalIter(const D& dag, Frontiers from, Target target)
      : frontier_(std::move(from)), dag_(&dag), target_(std::move(target)) {
    build();
  }

  // The next slice in causal order, or none when the walk is over.
  std::optional<Item> next();

  // The version reached: the base until the first step, then the last operation yielded.
  const Frontiers& frontier() const { return frontier_; }

 private:
  Node get_node(ID id) const {
    Node node = dag_->get(id);
    if (!node) zorl_common::die("a target operation of the causal walk is not in the dag");
    return node;
  }
  void build();
  void release_successors(PeerID peer, Counter first, std::int64_t end);

  Frontiers frontier_;
  const D* dag_;
  Target target_;
  // Operations ready to visit; the last is next.
  std::vector<ID> stack_;
  // For each entry point still waiting: its unvisited dependencies inside the target.
  zorl_common::FxHashMap<ID, std::uint32_t> out_degree_;
  // For an operation inside the target: the waiting entry points that depend on it.
  absl::btree_map<ID, std::vector<ID>> succ_;
};

template <Dag D>
void DagCausalIter<D>::build() {
  const auto in_target = [&](ID d) {
    auto it = target_.find(d.peer);
    return it != target_.end() && it->second.min() <= d.counter && d.counter <= it->second.max();
  };
  std::vector<ID> queue;
  for (const auto& [peer, span] : target_) {
    if (!span.is_empty()) queue.push_back(ID{peer, span.min()});
  }
  while (!queue.empty()) {
    const ID id = queue.back();
    Node node = get_node(id);
    std::uint32_t count = 0;
    for (ID d : static_cast<const Frontiers&>(node->deps)) {
      if (!in_target(d)) continue;
      succ_[d].push_back(id);
      ++count;
    }
    out_degree_[id] = count;
    const Counter last = saturate_counter(node_end(node) - 1);
    // Examine the peer's next node straight after this one.
    if (last < target_.at(id.peer).max()) {
      queue.back() = ID{id.peer, last + 1};
    } else {
      queue.pop_back();
    }
  }

  // Each entry point also waits for the previous entry point of its own peer.
  zorl_common::FxHashMap<PeerID, std::vector<Counter>> by_peer;
  for (const auto& [id, count] : out_degree_) by_peer[id.peer].push_back(id.counter);
  for (auto& [peer, counters] : by_peer) {
    std::sort(counters.begin(), counters.end());
    for (std::size_t i = 1; i < counters.size(); ++i) {
      out_degree_[ID{peer, counters[i]}] += 1;
      succ_[ID{peer, counters[i - 1]}].push_back(ID{peer, counters[i]});
    }
  }

  std::vector<ID> ready;
  for (const auto& [id, count] : out_degree_) {
    if (count == 0) ready.push_back(id);
  }
  for (ID id : ready) out_degree_.erase(id);
  // A fixed order keeps the walk reproducible: the smallest ID is taken first.
  std::sort(ready.begin(), ready.end(), [](ID a, ID b) { return b < a; });
  stack_ = std::move(ready);
}

template <Dag D>
void DagCausalIter<D>::release_successors(PeerID peer, Counter first, std::int64_t end) {
  const ID lo{peer, first};
  const ID hi{peer, saturate_counter(end)};
  std::vector<std::pair<bool, ID>> released;
  auto begin_it = succ_.lower_bound(lo);
  auto end_it = succ_.lower_bound(hi);
  for (auto it = begin_it; it != end_it; ++it) {
    for (ID s : it->second) {
      auto degree = out_degree_.find(s);
      if (degree == out_degree_.end()) continue;
      if (--degree->second == 0) {
        out_degree_.erase(degree);
        released.emplace_back(s.peer != peer, s);
      }
    }
  }
  succ_.erase(begin_it, end_it);
  // Largest first onto the stack, so the smallest (own peer, lowest counter) is taken next.
  std::sort(released.begin(), released.end(), [](const auto& a, const auto& b) { return b < a; });
  for (const auto& [other_peer, s] : released) stack_.push_back(s);
}

template <Dag D>
std::optional<typename DagCausalIter<D>::Item> DagCausalIter<D>::next() {
  while (!stack_.empty()) {
    const ID id = stack_.back();
    stack_.pop_back();
    auto span_it = target_.find(id.peer);
    if (span_it == target_.end()) zorl_common::die("a causal walk entry has no target span");
    CounterSpan& span = span_it->second;
    // An entry whose part an earlier slice already took is stale.
    if (id.counter != span.min()) continue;

    Node node = get_node(id);
    const std::int64_t cnt = node->cnt;
    const std::int64_t node_stop = node_end(node);
    const std::int64_t from = span.start > cnt ? span.start - cnt : 0;
    const std::int64_t end = std::min<std::int64_t>(node_stop, span.end) - cnt;
    if (from >= end) continue;

    span.start = static_cast<Counter>(std::min<std::int64_t>(node_stop, span.end));
    if (!span.is_empty()) {
      const ID next_id{id.peer, span.min()};
      const bool waiting = out_degree_.contains(next_id);
      if (!waiting && std::find(stack_.begin(), stack_.end(), next_id) == stack_.end()) {
        stack_.push_back(next_id);
      }
    }
    frontier_ = Frontiers(ID{id.peer, saturate_counter(cnt + end - 1)});
    release_successors(id.peer, node->cnt, node_stop);
    return Item{std::move(node), static_cast<std::size_t>(from), static_cast<std::size_t>(end)};
  }
  return std::nullopt;
}

}  // namespace zorl_internal::dag::iter

namespace zorl_internal::dag {
using iter::DagCausalIter;
}  // namespace zorl_internal::dag
