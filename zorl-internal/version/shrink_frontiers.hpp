#pragma once

// `shrink_frontiers`: reduces a set of heads to those no other head reaches, asking the
// history graph (any `zorl_internal::dag::Dag`).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <queue>
#include <utility>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::version::frontiers {

namespace detail {

struct Head {
  ID id;
  zorl_common::Lamport lamport = 0;
};

// Whether a walk back from `kept` meets `candidate`. Nodes are taken latest first (by last
// lamport, then peer); a node that ends before the candidate's lamport cannot lead to it. A
// node leads to its deps' nodes and to its peer's previous node.
template <dag::Dag D>
bool reaches(const D& dag, ID kept, const Head& candidate) {
  using Node = dag::DagNodeRef<D>;
  struct Pending {
    zorl_common::Lamport last_lamport;
    PeerID peer;
    Node node;
    bool operator<(const Pending& o) const {
      return std::pair(last_lamport, peer) < std::pair(o.last_lamport, o.peer);
    }
  };
  const auto pending = [](Node node) {
    const auto last = static_cast<zorl_common::Lamport>(
        node->lamport + static_cast<zorl_common::Lamport>(node->len) - 1u);
    return Pending{last, node->peer, std::move(node)};
  };
  std::priority_queue<Pending> queue;
  zorl_common::FxHashSet<ID> visited;
  Node start = dag.get(kept);
  if (!start) return false;
  visited.insert(ID{start->peer, start->cnt});
  queue.push(pending(std::move(start)));
  while (!queue.empty()) {
    Pending top = queue.top();
    queue.pop();
    if (dag::node_contains(top.node, candidate.id)) return true;
    if (top.last_lamport < candidate.lamport) return false;
    const auto visit = [&](ID id) {
      Node node = dag.get(id);
      if (!node || !visited.insert(ID{node->peer, node->cnt}).second) return;
      queue.push(pending(std::move(node)));
    };
    for (ID dep : static_cast<const Frontiers&>(top.node->deps)) visit(dep);
    // A node follows its peer's previous operation even when its deps do not name it.
    if (top.node->cnt > 0) visit(ID{top.node->peer, top.node->cnt - 1});
  }
  return false;
}

}  // namespace detail

// `frontiers` without every ID that another of its IDs reaches, in the order kept; or the
// first ID (in the value's order) whose lamport the graph cannot give.
template <dag::Dag D>
std::expected<Frontiers, ID> shrink_frontiers(const Frontiers& frontiers, const D& dag) {
  if (frontiers.size() <= 1) return frontiers;
  std::vector<detail::Head> heads;
  heads.reserve(frontiers.size());
  for (ID id : frontiers) {
    auto lamport = dag::get_lamport(dag, id);
    if (!lamport) return std::unexpected(id);
    heads.push_back({id, *lamport});
  }
  std::stable_sort(heads.begin(), heads.end(), [](const detail::Head& a, const detail::Head& b) {
    return a.lamport < b.lamport;
  });
  std::vector<ID> kept;
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    const bool covered =
        std::any_of(kept.rbegin(), kept.rend(), [&](ID k) { return detail::reaches(dag, k, *it); });
    if (!covered) kept.push_back(it->id);
  }
  return Frontiers(kept);
}

}  // namespace zorl_internal::version::frontiers
