#pragma once

// A history graph held in memory for the walks' tests, with a brute-force reachability oracle
// and a generator of random graphs shaped as the change log keeps them (every dependency names
// the last operation of its node).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "zorl-common/id.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/version.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::testing {

using version::Frontiers;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_common::PeerID;

struct FakeNode {
  PeerID peer = 0;
  Counter cnt = 0;
  std::size_t len = 1;
  Lamport lamport = 0;
  Frontiers deps;
};

class FakeDag {
 public:
  std::shared_ptr<const FakeNode> get(ID id) const {
    auto peer = nodes_.find(id.peer);
    if (peer == nodes_.end()) return nullptr;
    auto it = peer->second.upper_bound(id.counter);
    if (it == peer->second.begin()) return nullptr;
    --it;
    const auto& node = it->second;
    if (id.counter >= static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len)) {
      return nullptr;
    }
    return node;
  }

  // Appends `len` operations to `peer` that depend on `deps` (and on the peer's previous
  // operation); answers the last one.
  ID add(PeerID peer, std::size_t len, Frontiers deps = {}) {
    const Counter cnt = next_counter(peer);
    Lamport lamport = 0;
    for (ID d : deps) lamport = std::max(lamport, *dag::get_lamport(*this, d) + 1);
    if (cnt > 0) {
      if (auto prev = dag::get_lamport(*this, ID{peer, cnt - 1})) {
        lamport = std::max(lamport, *prev + 1);
      }
    }
    insert(FakeNode{peer, cnt, len, lamport, std::move(deps)});
    return ID{peer, cnt + static_cast<Counter>(len) - 1};
  }

  // Adds a node exactly as given (for histories that start late or have holes).
  void insert(FakeNode node) {
    const PeerID peer = node.peer;
    const Counter cnt = node.cnt;
    nodes_[peer][cnt] = std::make_shared<const FakeNode>(std::move(node));
  }

  Counter next_counter(PeerID peer) const {
    auto it = nodes_.find(peer);
    if (it == nodes_.end() || it->second.empty()) return 0;
    const auto& last = it->second.rbegin()->second;
    return last->cnt + static_cast<Counter>(last->len);
  }

  // Every node, by peer then counter.
  std::vector<std::shared_ptr<const FakeNode>> nodes() const {
    std::vector<std::shared_ptr<const FakeNode>> out;
    for (const auto& [peer, by_cnt] : nodes_) {
      for (const auto& [cnt, node] : by_cnt) out.push_back(node);
    }
    return out;
  }

  // Every operation the graph holds.
  std::vector<ID> all_ops() const {
    std::vector<ID> out;
    for (const auto& node : nodes()) {
      for (std::size_t k = 0; k < node->len; ++k) {
        out.push_back(ID{node->peer, node->cnt + static_cast<Counter>(k)});
      }
    }
    return out;
  }

  // The direct predecessors of one operation: the previous operation of its peer and, for
  // the first operation of a node, the node's deps.
  std::vector<ID> preds(ID id) const {
    std::vector<ID> out;
    auto node = get(id);
    if (!node) return out;
    if (id.counter > 0 && get(ID{id.peer, id.counter - 1})) {
      out.push_back(ID{id.peer, id.counter - 1});
    }
    if (id.counter == node->cnt) {
      for (ID d : node->deps) out.push_back(d);
    }
    return out;
  }

  // The causal past of `heads`, each included, as a set of operations (brute force).
  std::set<ID> past(const Frontiers& heads) const {
    std::set<ID> seen;
    std::vector<ID> stack(heads.begin(), heads.end());
    while (!stack.empty()) {
      ID id = stack.back();
      stack.pop_back();
      if (!get(id) || !seen.insert(id).second) continue;
      for (ID p : preds(id)) stack.push_back(p);
    }
    return seen;
  }

  // The same past as a version vector (pasts are prefixes of each peer's operations).
  VersionVector past_vv(const Frontiers& heads) const {
    VersionVector vv;
    for (ID id : past(heads)) vv.raise(id.peer, id.counter + 1);
    return vv;
  }

 private:
  std::map<PeerID, std::map<Counter, std::shared_ptr<const FakeNode>>> nodes_;
};

// A random graph of `node_count` nodes over `peers` peers. Each node depends on up to three
// earlier node ends (sometimes its own peer's), so dependencies always name a node's last op.
inline FakeDag random_dag(std::mt19937_64& rng, int node_count, int peers) {
  FakeDag dag;
  std::vector<ID> ends;
  std::uniform_int_distribution<int> peer_dist(1, peers);
  std::uniform_int_distribution<int> len_dist(1, 4);
  for (int i = 0; i < node_count; ++i) {
    const PeerID peer = static_cast<PeerID>(peer_dist(rng));
    Frontiers deps;
    if (!ends.empty()) {
      const int dep_count = std::uniform_int_distribution<int>(0, 3)(rng);
      // Favour recent ends so the graph grows long rather than wide.
      std::uniform_int_distribution<std::size_t> pick(ends.size() > 6 ? ends.size() - 6 : 0,
                                                      ends.size() - 1);
      for (int k = 0; k < dep_count; ++k) deps.push(ends[pick(rng)]);
    }
    ends.push_back(dag.add(peer, static_cast<std::size_t>(len_dist(rng)), deps));
  }
  return dag;
}

// A random set of operations of the graph, at most one per peer.
inline Frontiers random_heads(std::mt19937_64& rng, const FakeDag& dag, int max_count) {
  const std::vector<ID> ops = dag.all_ops();
  std::uniform_int_distribution<std::size_t> pick(0, ops.size() - 1);
  const int count = std::uniform_int_distribution<int>(0, max_count)(rng);
  std::map<PeerID, Counter> chosen;
  for (int i = 0; i < count; ++i) {
    ID id = ops[pick(rng)];
    chosen[id.peer] = id.counter;
  }
  std::vector<ID> ids;
  for (auto [peer, counter] : chosen) ids.push_back(ID{peer, counter});
  return Frontiers(ids);
}

}  // namespace zorl_internal::testing
