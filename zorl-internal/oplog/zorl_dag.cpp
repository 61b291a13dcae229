#include "zorl-internal/oplog/zorl_dag.hpp"

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"

namespace zorl_internal::oplog::zorl_dag {

using zorl_common::die;

namespace {

constexpr Counter kMaxCounter = std::numeric_limits<Counter>::max();

Counter saturate(std::int64_t counter) { return dag::saturate_counter(counter); }

Counter entry_or_zero(const VersionVector& vv, PeerID peer) { return vv.get(peer).value_or(0); }

template <typename T>
[[noreturn]] void assert_eq_failed(const T& left, const T& right, std::string_view message) {
  if (message.empty()) {
    die(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
  }
  die(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message, left,
                  right));
}

// Raises `a` to include every positive entry of `b`.
void extend_im(ImVersionVector& a, const ImVersionVector& b) {
  for (const auto& [peer, end] : b) {
    if (end <= 0) continue;
    auto mine = a.get(peer);
    if (!mine || *mine < end) a.set(peer, end);
  }
}

void extend_plain(VersionVector& a, const ImVersionVector& b) {
  for (const auto& [peer, end] : b) {
    if (end > 0) a.raise(peer, end);
  }
}

// Calls `f` with each op the first op of `node` follows: its deps and its peer's previous op.
template <typename F>
void for_each_pred(const AppDagNodeInner& node, F&& f) {
  for (ID dep : node.deps) f(dep);
  if (node.cnt > 0) f(ID{node.peer, node.cnt - 1});
}

// What both versions hold: a version too (two causally closed sets meet in one).
VersionVector meet(const VersionVector& a, const VersionVector& b) {
  VersionVector both;
  for (const auto& [peer, end] : a) {
    const Counter shared = std::min(end, b.get(peer).value_or(0));
    if (shared > 0) both.set(peer, shared);
  }
  return both;
}

// `covering_base` from the full version of every op past the base, for bases with more heads
// than the head walk tracks. Costs the history below the base the first time it is asked.
VersionVector covering_base_by_versions(const AppDag& dag, const VersionVector& a,
                                        const VersionVector& b) {
  VersionVector top = a;
  top.extend_to_include_vv(b);
  // It only shrinks below.
  VersionVector base = meet(a, b);
  // Per peer, the counter from which up to the top every op has been checked against the base.
  zorl_common::FxHashMap<PeerID, Counter> checked;
  std::vector<std::pair<PeerID, Counter>> lowered;
  bool changed = true;
  while (changed) {
    changed = false;
    for (const auto& [peer, end] : top) {
      const Counter low = std::max<Counter>(base.get(peer).value_or(0), 0);
      const auto it = checked.try_emplace(peer, end).first;
      Counter counter = low;
      while (counter < it->second) {
        const AppDagNode node = dag.get(ID{peer, counter});
        if (!node) die("a version's op is not in the dag");
        // The node's first op has seen its deps' version and its own peer's earlier ops; the
        // ops after it have seen more. Every other peer's part of the base must be in it.
        const ImVersionVector seen = dag.ensure_vv_for(node);
        for (const auto& [other, other_end] : base) {
          if (other == peer) continue;
          const Counter has = std::max<Counter>(seen.get(other).value_or(0), 0);
          if (has < other_end) lowered.emplace_back(other, has);
        }
        counter = static_cast<Counter>(std::min<std::int64_t>(node->ctr_end(), it->second));
      }
      it->second = low;
      for (const auto& [other, has] : lowered) {
        if (has >= base.get(other).value_or(0)) continue;
        changed = true;
        if (has > 0) {
          base.set(other, has);
        } else {
          base.remove(other);
        }
      }
      lowered.clear();
    }
  }
  return base;
}

// Whether the vectors of the nodes holding ops between what `a` and `b` share and their union
// are filled or a short walk away: at most `kSpare` unfilled nodes outside those (plus as many
// again as those nodes) need filling. So it is in a document that has taken its history change
// by change; after a snapshot load no vector is filled and the walk would cost the history.
bool vectors_near(const AppDag& dag, const VersionVector& a, const VersionVector& b) {
  constexpr std::size_t kSpare = 64;
  const VersionVector base = meet(a, b);
  VersionVector top = a;
  top.extend_to_include_vv(b);
  std::vector<AppDagNode> unfilled;
  zorl_common::FxHashSet<ID> met;
  std::size_t past = 0;
  for (const auto& [peer, end] : top) {
    Counter counter = std::max<Counter>(entry_or_zero(base, peer), 0);
    while (counter < end) {
      AppDagNode node = dag.get(ID{peer, counter});
      if (!node) die("a version's op is not in the dag");
      counter = static_cast<Counter>(std::min<std::int64_t>(node->ctr_end(), end));
      ++past;
      if (!node->vv.is_filled() && met.insert(node->id_start()).second) {
        unfilled.push_back(std::move(node));
      }
    }
  }
  const std::size_t budget = met.size() + past + kSpare;
  // As `ensure_vv_for` walks: a node's vector comes from its deps' nodes.
  for (std::size_t i = 0; i < unfilled.size(); ++i) {
    for (ID dep : unfilled[i]->deps) {
      AppDagNode node = dag.get(dep);
      if (!node || node->vv.is_filled() || !met.insert(node->id_start()).second) continue;
      if (met.size() > budget) return false;
      unfilled.push_back(std::move(node));
    }
  }
  return true;
}

// `heads` (one op per peer) without those that another of them has seen, read from the vectors
// of their nodes (ops after a node's first have seen only its own peer's ops more); none when a
// vector is not filled. The walk back that `shrink_frontiers` makes would go, for a head of a
// writer idle a while, through every op made since.
std::optional<Frontiers> shrink_by_versions(const AppDag& dag, const Frontiers& heads) {
  std::vector<std::pair<ID, ImVersionVector>> seen;
  seen.reserve(heads.size());
  for (ID id : heads) {
    const AppDagNode node = dag.get(id);
    if (!node) return std::nullopt;
    std::optional<ImVersionVector> vv = node->vv.get();
    if (!vv) return std::nullopt;
    seen.emplace_back(id, std::move(*vv));
  }
  std::vector<ID> kept;
  for (const auto& [id, unused] : seen) {
    const bool reached = std::any_of(seen.begin(), seen.end(), [&](const auto& other) {
      return other.first.peer != id.peer && other.second.get(id.peer).value_or(0) > id.counter;
    });
    if (!reached) kept.push_back(id);
  }
  return Frontiers(kept);
}

// Whether every op of `node` lies past `base`.
bool past_base(const AppDagNodeInner& node, const VersionVector& base) {
  return node.cnt >= entry_or_zero(base, node.peer);
}

// The value of `start` (a node past `base`) in `memo`, keyed by first ID, computing first the
// values of the nodes past the base that its ops follow and `memo` lacks, with an explicit
// stack. `compute` makes a node's value once those of the nodes it follows are in `memo`.
// Stored dependencies that loop back to a node stop the program.
template <typename Value, typename Compute>
const Value& fill_past_base(const AppDag& dag, const VersionVector& base, const AppDagNode& start,
                            zorl_common::FxHashMap<ID, Value>& memo, Compute&& compute) {
  if (const auto it = memo.find(start->id_start()); it != memo.end()) return it->second;
  // As in `ensure_vv_for`: an entry says whether its node is coming back after the nodes it
  // follows; a node needed again while waiting for them follows itself.
  std::vector<std::pair<AppDagNode, bool>> stack;
  zorl_common::FxHashSet<ID> waiting;
  stack.emplace_back(start, false);
  while (!stack.empty()) {
    auto [node, coming_back] = std::move(stack.back());
    stack.pop_back();
    const ID first = node->id_start();
    if (coming_back) waiting.erase(first);
    if (memo.contains(first)) continue;
    bool pushed = false;
    for_each_pred(*node, [&](ID op) {
      if (op.counter < entry_or_zero(base, op.peer)) return;
      AppDagNode pred = dag.get(op);
      if (!pred) die("a version's op is not in the dag");
      if (!past_base(*pred, base) || memo.contains(pred->id_start())) return;
      if (!pushed) {
        if (!waiting.insert(first).second) {
          die(fmt::format("the history's dependencies form a loop through {}", first));
        }
        stack.emplace_back(node, true);
        pushed = true;
      }
      stack.emplace_back(std::move(pred), false);
    });
    if (!pushed) memo.emplace(first, compute(*node));
  }
  return memo.at(start->id_start());
}

// For each of `peers`, one past the greatest counter of its ops that the first op of `node`
// follows (directly or not; 0 for none). Walks back latest lamport first, so the first op met
// of a peer is its greatest, and stops once each peer is met.
zorl_common::FxHashMap<PeerID, Counter> seen_ends(const AppDag& dag, const AppDagNodeInner& node,
                                                  const std::vector<PeerID>& peers) {
  zorl_common::FxHashMap<PeerID, Counter> ends;
  for (PeerID peer : peers) ends.emplace(peer, 0);
  std::size_t left = peers.size();
  std::priority_queue<std::pair<Lamport, ID>> queue;
  zorl_common::FxHashSet<ID> visited;
  const auto push = [&](ID op) {
    const auto lamport = dag.get_lamport(op);
    if (!lamport) die("a version's op is not in the dag");
    queue.emplace(*lamport, op);
  };
  for_each_pred(node, push);
  while (left > 0 && !queue.empty()) {
    const ID op = queue.top().second;
    queue.pop();
    const AppDagNode found = dag.get(op);
    if (!found) die("a version's op is not in the dag");
    // Met before at a later op: that one counted.
    if (!visited.insert(found->id_start()).second) continue;
    if (const auto it = ends.find(op.peer); it != ends.end() && it->second == 0) {
      it->second = op.counter + 1;
      --left;
    }
    for_each_pred(*found, push);
  }
  return ends;
}

}  // namespace

// ---- VvCell ----

VvCell::VvCell(const VvCell& other) {
  if (auto v = other.get()) {
    value_ = std::move(v);
    filled_.store(true, std::memory_order_release);
  }
}

VvCell& VvCell::operator=(const VvCell& other) {
  if (this == &other) return *this;
  auto v = other.get();
  std::lock_guard lock(mutex_);
  value_ = std::move(v);
  filled_.store(value_.has_value(), std::memory_order_release);
  return *this;
}

std::optional<ImVersionVector> VvCell::get() const {
  if (!is_filled()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return value_;
}

bool VvCell::set(ImVersionVector value) const {
  std::lock_guard lock(mutex_);
  if (value_) return false;
  value_ = std::move(value);
  filled_.store(true, std::memory_order_release);
  return true;
}

// ---- nodes ----

ID AppDagNodeInner::id_last() const { return {peer, saturate(ctr_end() - 1)}; }

AppDagNodeInner& AppDagNode::make_mut() {
  if (inner_.use_count() > 1) inner_ = std::make_shared<AppDagNodeInner>(*inner_);
  return *inner_;
}

AppDagNode AppDagNode::slice(std::size_t from, std::size_t to) const {
  if (!(from < to)) die("assertion failed: from < to");
  if (!(to <= inner_->len)) die("assertion failed: to <= self.len");
  const Counter cnt =
      saturate(static_cast<std::int64_t>(inner_->cnt) + static_cast<std::int64_t>(from));
  AppDagNodeInner out;
  out.peer = inner_->peer;
  out.cnt = cnt;
  out.lamport = inner_->lamport + static_cast<Lamport>(from);
  out.deps = from > 0 ? Frontiers(ID{inner_->peer, cnt - 1}) : inner_->deps;
  if (auto vv = inner_->vv.get()) {
    vv->set(inner_->peer, cnt);
    out.vv.set(std::move(*vv));
  }
  out.has_successor = to == inner_->len ? inner_->has_successor : true;
  out.len = to - from;
  return AppDagNode(std::move(out));
}

bool push_rle_element(std::vector<AppDagNode>& nodes, AppDagNode node) {
  if (!nodes.empty()) {
    AppDagNode& last = nodes.back();
    const auto dep = node->deps.as_single();
    const bool joins =
        !last->has_successor && last->peer == node->peer && last->ctr_end() == node->cnt && dep &&
        dep->peer == node->peer &&
        static_cast<std::int64_t>(last->lamport) + static_cast<std::int64_t>(last->len) ==
            static_cast<std::int64_t>(node->lamport);
    if (joins) {
      if (*dep != last->id_last()) die("assertion failed: the joined node depends on the last op");
      AppDagNodeInner& inner = last.make_mut();
      inner.len += node->len;
      inner.has_successor = node->has_successor;
      return true;
    }
  }
  nodes.push_back(std::move(node));
  return false;
}

// ---- AppDag ----

AppDag::AppDag(std::shared_ptr<const DagNodeSource> change_store)
    : change_store_(std::move(change_store)) {}

bool AppDag::is_trimmed(ID id) const {
  if (id.counter < 0) return false;
  auto since = shallow_since_vv_.get(id.peer);
  return since && *since > id.counter;
}

AppDagNode AppDag::find_loaded(const NodeMap& map, ID id) const {
  auto it = map.upper_bound(id);
  if (it == map.begin()) return {};
  --it;
  if (!it->second->contains(id)) return {};
  return it->second;
}

AppDagNode AppDag::get(ID id) const {
  if (!is_trimmed(id)) {
    // Blocks load newest first, one per step, only down to the asked counter.
    while (true) {
      std::optional<Counter> unparsed;
      {
        auto guard = unparsed_vv_.lock();
        unparsed = guard->get(id.peer);
      }
      if (!unparsed || id.counter >= *unparsed) break;
      const ID probe{id.peer, *unparsed - 1};
      auto nodes = change_store_ ? change_store_->get_dag_nodes_that_contains(probe) : std::nullopt;
      if (!nodes || nodes->empty()) {
        die(fmt::format("unparsed vv don't match with change store. Id:{} is not in change store",
                        id));
      }
      lazy_load_nodes_internal(std::move(*nodes), id.peer);
      // A store whose block does not reach below the unloaded end would make this loop forever.
      auto guard = unparsed_vv_.lock();
      if (auto now = guard->get(id.peer); now && *now >= *unparsed) {
        die(fmt::format("unparsed vv don't match with change store. Id:{} is not in change store",
                        id));
      }
    }
  }
  {
    auto map = node_map_.lock();
    if (AppDagNode node = find_loaded(*map, id)) return node;
  }
  if (pending_txn_node_ && pending_txn_node_->peer == id.peer &&
      pending_txn_node_->cnt <= id.counter) {
    if (id.counter >= pending_txn_node_->ctr_end()) {
      die("assertion failed: the pending transaction node reaches the asked id");
    }
    return pending_txn_node_;
  }
  return {};
}

std::optional<Lamport> AppDag::get_lamport(ID id) const { return dag::get_lamport(*this, id); }

std::optional<ImVersionVector> AppDag::get_vv(ID id) const {
  AppDagNode node = get(id);
  if (!node) return std::nullopt;
  ImVersionVector vv = ensure_vv_for(node);
  vv.set(id.peer, saturate(static_cast<std::int64_t>(id.counter) + 1));
  return vv;
}

ImVersionVector AppDag::ensure_vv_for(const AppDagNode& target) const {
  if (auto vv = target->vv.get()) return std::move(*vv);
  // Each entry says whether it is a node coming back after its dependencies. `waiting` holds
  // the nodes put back and not yet back: one needed again while waiting depends on itself
  // (a loop in stored dependencies), which would otherwise grow the stack without end.
  absl::InlinedVector<std::pair<AppDagNode, bool>, 4> stack;
  zorl_common::FxHashSet<ID> waiting;
  stack.emplace_back(target, false);
  while (!stack.empty()) {
    auto [node, coming_back] = std::move(stack.back());
    stack.pop_back();
    if (coming_back) waiting.erase(node->id_start());
    if (node->vv.is_filled()) continue;

    ImVersionVector ans;
    if (node->deps == shallow_root_frontiers_deps_) {
      ans = shallow_since_vv_;
    } else {
      // First pass: a dependency without a vector goes on the stack above this node, so that
      // this node comes back once all of them are filled. The nodes found are kept for the
      // second pass (null for a trimmed dependency).
      absl::InlinedVector<AppDagNode, 2> found;
      bool pushed = false;
      for (ID dep : node->deps) {
        AppDagNode m = get(dep);
        if (!m && !is_trimmed(dep)) die("deps should be in the dag");
        if (m && !m->vv.is_filled()) {
          if (!pushed) {
            if (!waiting.insert(node->id_start()).second) {
              die(fmt::format("the history's dependencies form a loop through {}",
                              node->id_start()));
            }
            stack.emplace_back(node, true);
            pushed = true;
          }
          stack.emplace_back(m, false);
        }
        found.push_back(std::move(m));
      }
      if (pushed) continue;

      for (const AppDagNode& m : found) {
        if (!m) {
          extend_im(ans, shallow_since_vv_);
          continue;
        }
        ImVersionVector theirs = *m->vv.get();
        if (ans.empty()) {
          ans = std::move(theirs);
        } else {
          extend_im(ans, theirs);
        }
        // A dependency points at its node's last op, so the node's end is dep.counter + 1.
        // Raised, not set: a redundant dependency (one another dependency has already seen)
        // must not take back what that one saw.
        const Counter end = saturate(m->ctr_end());
        if (auto mine = ans.get(m->peer); !mine || *mine < end) ans.set(m->peer, end);
      }
    }
    node->vv.set(std::move(ans));
  }
  return *target->vv.get();
}

std::optional<VersionVector> AppDag::frontiers_to_vv(const Frontiers& frontiers) const {
  if (frontiers == shallow_root_frontiers_deps_) return shallow_since_vv_.to_vv();
  VersionVector vv;
  for (ID id : frontiers) {
    AppDagNode node = get(id);
    if (!node) return std::nullopt;
    extend_plain(vv, ensure_vv_for(node));
    const Counter end = saturate(static_cast<std::int64_t>(id.counter) + 1);
    if (end > 0) vv.raise(id.peer, end);
  }
  return vv;
}

Frontiers AppDag::vv_to_frontiers(const VersionVector& vv) const {
  if (vv.empty()) return {};
  Frontiers heads;
  for (const auto& [peer, end] : vv) {
    if (end <= 0) continue;
    // All of the peer's ops lie in the trimmed part.
    if (auto since = shallow_since_vv_.get(peer); since && *since >= end) continue;
    heads.push(ID{peer, end - 1});
  }
  if (heads.empty()) return shallow_since_frontiers_;
  if (auto by_versions = shrink_by_versions(*this, heads)) return std::move(*by_versions);
  auto shrunk = version::frontiers::shrink_frontiers(heads, *this);
  if (!shrunk) {
    die(fmt::format("vv_to_frontiers: the dag does not hold {}", shrunk.error()));
  }
  return std::move(*shrunk);
}

VersionVector AppDag::covering_base(const VersionVector& a, const VersionVector& b) const {
  // The walk below to the base's heads goes back, for a head that an idle writer left long ago,
  // through every op made since; the versions of the few new nodes, when at hand, answer at the
  // cost of those nodes alone.
  if (vectors_near(*this, a, b)) return covering_base_by_versions(*this, a, b);
  VersionVector top = a;
  top.extend_to_include_vv(b);
  // It only shrinks below.
  VersionVector base = meet(a, b);
  // The nodes holding ops between the base and the top, gathered per peer down to `gathered`.
  std::vector<AppDagNode> nodes;
  zorl_common::FxHashSet<ID> gathered_nodes;
  zorl_common::FxHashMap<PeerID, Counter> gathered;
  // Nodes whose ops past the base have seen all of it: they keep seeing the smaller bases.
  zorl_common::FxHashSet<ID> passed;
  while (true) {
    for (const auto& [peer, end] : top) {
      const Counter low = std::max<Counter>(entry_or_zero(base, peer), 0);
      const auto it = gathered.try_emplace(peer, end).first;
      Counter counter = low;
      while (counter < it->second) {
        AppDagNode node = get(ID{peer, counter});
        if (!node) die("a version's op is not in the dag");
        counter = static_cast<Counter>(std::min<std::int64_t>(node->ctr_end(), it->second));
        if (gathered_nodes.insert(node->id_start()).second) nodes.push_back(std::move(node));
      }
      it->second = std::min(it->second, low);
    }
    // An op has seen the base when it has seen every head of it: the base's other ops lie below
    // those. Each head is one bit; a peer's bit is 0 when its last op in the base is no head.
    Frontiers candidates;
    for (const auto& [peer, end] : base) {
      if (end > 0) candidates.push(ID{peer, end - 1});
    }
    auto heads = version::frontiers::shrink_frontiers(candidates, *this);
    if (!heads) die("a version's op is not in the dag");
    if (heads->size() > 64) return covering_base_by_versions(*this, a, b);
    zorl_common::FxHashMap<PeerID, std::uint64_t> head_bit;
    std::uint64_t all = 0;
    for (ID head : *heads) {
      const std::uint64_t bit = std::uint64_t{1} << head_bit.size();
      head_bit.emplace(head.peer, bit);
      all |= bit;
    }
    const auto bit_of = [&](PeerID peer) {
      const auto it = head_bit.find(peer);
      return it == head_bit.end() ? std::uint64_t{0} : it->second;
    };
    // The heads an op past the base has seen, for the nodes past it; a node that has passed
    // has seen them all.
    zorl_common::FxHashMap<ID, std::uint64_t> seen_heads;
    for (ID id : passed) seen_heads.emplace(id, all);
    const auto heads_up_to = [&](ID op) -> std::uint64_t {
      const Counter in_base = entry_or_zero(base, op.peer);
      // A head is the greatest of the base's ops that lie up to it: nothing below a head is one.
      if (op.counter < in_base) return op.counter == in_base - 1 ? bit_of(op.peer) : 0;
      const AppDagNode node = get(op);
      if (!node) die("a version's op is not in the dag");
      // A node from inside the base holds its peer's last op in the base.
      if (node->cnt < in_base) return bit_of(op.peer);
      return seen_heads.at(node->id_start());
    };
    std::vector<std::pair<const AppDagNode*, std::uint64_t>> failed;
    for (const AppDagNode& node : nodes) {
      if (passed.contains(node->id_start())) continue;
      const std::uint64_t own = bit_of(node->peer);
      std::uint64_t seen = own;
      // A node that starts inside the base: its ops past the base have seen what its first op
      // has, which lies inside the base too, so no other head.
      if (node->cnt >= entry_or_zero(base, node->peer)) {
        seen |= fill_past_base(*this, base, node, seen_heads, [&](const AppDagNodeInner& inner) {
          std::uint64_t mask = 0;
          for_each_pred(inner, [&](ID op) { mask |= heads_up_to(op); });
          return mask;
        });
      }
      if (seen == all) {
        passed.insert(node->id_start());
      } else {
        failed.emplace_back(&node, all & ~seen);
      }
    }
    if (failed.empty()) return base;
    // Lowers the base on each peer whose head an op missed to what that op has seen there:
    // no covering base holds more. The peers' new last ops may then be heads an op misses.
    for (const auto& [node, missing] : failed) {
      std::vector<PeerID> peers;
      for (const auto& [peer, bit] : head_bit) {
        if ((missing & bit) != 0) peers.push_back(peer);
      }
      for (const auto& [peer, end] : seen_ends(*this, **node, peers)) {
        if (end >= entry_or_zero(base, peer)) continue;
        if (end > 0) {
          base.set(peer, end);
        } else {
          base.remove(peer);
        }
      }
    }
  }
}

std::expected<std::optional<std::partial_ordering>, FrontiersNotIncluded> AppDag::cmp_frontiers(
    const Frontiers& a, const Frontiers& b) const {
  auto va = frontiers_to_vv(a);
  auto vb = frontiers_to_vv(b);
  if (!va || !vb) return std::unexpected(FrontiersNotIncluded{});
  const std::partial_ordering order = va->partial_cmp(*vb);
  if (order == std::partial_ordering::unordered) return std::optional<std::partial_ordering>{};
  return std::optional<std::partial_ordering>{order};
}

bool AppDag::is_before_shallow_root(const Frontiers& frontiers) const {
  if (shallow_since_vv_.empty()) return false;
  if (frontiers.empty()) return true;
  for (ID id : frontiers) {
    if (is_trimmed(id)) return true;
  }
  for (ID id : frontiers) {
    if (shallow_since_frontiers_.contains(id)) return !(frontiers == shallow_since_frontiers_);
  }
  return false;
}

bool AppDag::import_deps_before_shallow_root(const Frontiers& deps) const {
  if (shallow_since_vv_.empty()) return false;
  if (deps.empty()) return true;
  if (deps == shallow_root_frontiers_deps_) return true;
  if (auto vv = frontiers_to_vv(deps)) {
    const std::partial_ordering order = vv->partial_cmp(shallow_since_vv_.to_vv());
    return order == std::partial_ordering::less || order == std::partial_ordering::unordered;
  }
  for (ID id : deps) {
    if (shallow_since_frontiers_.contains(id)) return false;
  }
  for (ID id : deps) {
    if (is_trimmed(id)) return true;
  }
  return false;
}

std::optional<Lamport> AppDag::get_change_lamport_from_deps(const Frontiers& deps) const {
  Lamport lamport = 0;
  for (ID dep : deps) {
    auto l = get_lamport(dep);
    if (!l) return std::nullopt;
    lamport = std::max(lamport, *l + 1);
  }
  return lamport;
}

bool AppDag::calc_unknown_lamport_change(const Frontiers& deps, Lamport& lamport) const {
  for (ID dep : deps) {
    auto l = get_lamport(dep);
    if (!l) return false;
    lamport = std::max(lamport, *l + 1);
  }
  return true;
}

void AppDag::load_last_node_of_peer(PeerID peer, Counter counter) {
  {
    auto guard = unparsed_vv_.lock();
    auto unparsed = guard->get(peer);
    // Ops from the unloaded end up to the change are loaded; only a change that starts at
    // that end finds its predecessor unloaded.
    if (!unparsed || *unparsed < counter) return;
  }
  auto nodes = change_store_ ? change_store_->get_last_dag_nodes_for_peer(peer) : std::nullopt;
  if (!nodes || nodes->empty()) {
    die(fmt::format("unparsed vv don't match with change store. Peer:{} is not in change store",
                    peer));
  }
  lazy_load_nodes_internal(std::move(*nodes), peer);
}

void AppDag::handle_new_change(ID id, Lamport lamport, const Frontiers& deps, std::size_t atom_len,
                               bool from_txn) {
  const PeerID peer = id.peer;
  const Counter cnt = id.counter;
  const std::int64_t end = static_cast<std::int64_t>(cnt) + static_cast<std::int64_t>(atom_len);
  if (from_txn) {
    if (!pending_txn_node_) die("assertion failed: self.pending_txn_node.take().is_some()");
    pending_txn_node_ = AppDagNode();
    const std::int64_t known = entry_or_zero(vv_, peer);
    if (known != end) assert_eq_failed(known, end, "");
  } else {
    frontiers_.update_frontiers_on_new_change(ID{peer, saturate(end - 1)}, deps);
    if (pending_txn_node_) die("assertion failed: self.pending_txn_node.is_none()");
    const Counter known = entry_or_zero(vv_, peer);
    if (known != cnt) assert_eq_failed(known, cnt, "");
    const Counter new_end = saturate(end);
    if (new_end > 0) vv_.raise(peer, new_end);
  }

  if (auto dep = deps.as_single(); dep && dep->peer == peer) {
    load_last_node_of_peer(peer, cnt);
    auto map = node_map_.lock();
    auto it = map->upper_bound(ID{peer, kMaxCounter});
    if (it == map->begin()) die("the peer's last node should be in the dag");
    --it;
    const ID key = it->first;
    record_map_entry_before_replacement(key, it->second);
    if (!it->second->has_successor) {
      const AppDagNodeInner& last = *it->second;
      if (last.peer != peer) assert_eq_failed(last.peer, peer, "peer id is not the same");
      if (last.ctr_end() != cnt) {
        assert_eq_failed(last.ctr_end(), static_cast<std::int64_t>(cnt),
                         "counter is not continuous");
      }
      const std::int64_t lamport_end =
          static_cast<std::int64_t>(last.lamport) + static_cast<std::int64_t>(last.len);
      if (lamport_end != lamport) {
        assert_eq_failed(lamport_end, static_cast<std::int64_t>(lamport),
                         "lamport is not continuous");
      }
      AppDagNodeInner& inner = it->second.make_mut();
      inner.len = static_cast<std::size_t>(end - inner.cnt);
      inner.has_successor = false;
      return;
    }
  }

  AppDagNodeInner inner;
  inner.peer = peer;
  inner.cnt = cnt;
  inner.lamport = lamport;
  inner.deps = deps;
  inner.len = atom_len;
  auto map = node_map_.lock();
  (*map)[id] = AppDagNode(std::move(inner));
  for (ID dep : deps) {
    if (dep.peer != peer) handle_dep_break_point(*map, dep);
  }
}

void AppDag::handle_dep_break_point(NodeMap& map, ID dep) const {
  auto it = map.upper_bound(dep);
  if (it != map.begin()) {
    --it;
    if (it->second->contains(dep)) {
      const ID key = it->first;
      AppDagNode& node = it->second;
      if (node->ctr_end() == static_cast<std::int64_t>(dep.counter) + 1) {
        record_map_entry_before_replacement(key, node);
        node.make_mut().has_successor = true;
        return;
      }
      AppDagNode right =
          node.slice(static_cast<std::size_t>(dep.counter - node->cnt + 1), node->len);
      record_map_entry_before_replacement(key, node);
      // The left part now ends at the dependency target, as a loaded piece cut there would.
      AppDagNodeInner& left = node.make_mut();
      left.len -= right->len;
      left.has_successor = true;
      const ID right_key = right->id_start();
      if (is_recording()) {
        auto at = map.find(right_key);
        record_map_entry_before_replacement(right_key, at == map.end() ? AppDagNode() : at->second);
      }
      map[right_key] = std::move(right);
      return;
    }
  }
  auto points = unhandled_dep_points_.lock();
  if (points->insert(dep).second) record_unhandled_dep_point_added(dep);
}

void AppDag::lazy_load_nodes_internal(std::vector<AppDagNode> nodes, PeerID peer) const {
  if (nodes.empty()) die("assertion failed: !nodes.is_empty()");
  auto map = node_map_.lock();
  std::vector<ID> foreign_deps;
  {
    auto unparsed = unparsed_vv_.lock();
    const Counter start = nodes.front()->cnt;
    const std::int64_t nodes_end = nodes.back()->ctr_end();
    auto end_counter = unparsed->get(peer);
    if (!end_counter) die("no entry found for key");
    if (!(*end_counter <= nodes_end)) die("assertion failed: end_counter <= nodes_cnt_end");
    const Counter unloaded_end = *end_counter;

    auto points = unhandled_dep_points_.lock();
    const auto put = [&](AppDagNode piece) {
      const ID key = piece->id_start();
      if (is_recording()) {
        auto at = map->find(key);
        record_map_entry_before_replacement(key, at == map->end() ? AppDagNode() : at->second);
      }
      (*map)[key] = std::move(piece);
    };
    for (AppDagNode node : nodes) {
      if (node->cnt >= unloaded_end) break;
      if (unloaded_end < node->ctr_end()) {
        node = node.slice(0, static_cast<std::size_t>(unloaded_end - node->cnt));
      }
      for (ID dep : node->deps) {
        if (dep.peer != peer) foreign_deps.push_back(dep);
      }
      const ID lo = node->id_start();
      const ID hi{peer, saturate(node->ctr_end())};
      std::vector<ID> cuts(points->lower_bound(lo), points->lower_bound(hi));
      if (cuts.empty()) {
        put(std::move(node));
        continue;
      }
      std::size_t from = 0;
      for (ID cut : cuts) {
        const auto to = static_cast<std::size_t>(cut.counter - node->cnt + 1);
        AppDagNode piece = node.slice(from, to);
        piece.make_mut().has_successor = true;
        put(std::move(piece));
        from = to;
      }
      if (from < node->len) put(node.slice(from, node->len));
      for (ID cut : cuts) {
        points->erase(cut);
        if (is_recording()) {
          auto record = rollback_.lock();
          if (*record) (*record)->dep_point_log.push_back({DepPointChange::Kind::Removed, cut});
        }
      }
    }
    if (start != 0) {
      unparsed->set(peer, start);
    } else {
      unparsed->remove(peer);
    }
  }
  for (ID dep : foreign_deps) handle_dep_break_point(*map, dep);
}

void AppDag::record_map_entry_before_replacement(ID key, AppDagNode old) const {
  if (!is_recording()) return;
  auto record = rollback_.lock();
  if (!*record) return;
  const Counter saved = entry_or_zero((*record)->vv, key.peer);
  // Entries at or above the saved version are removed wholesale by a rollback.
  if (key.counter >= saved) return;
  (*record)->replaced_entries.try_emplace(key, std::move(old));
}

void AppDag::record_unhandled_dep_point_added(ID id) const {
  if (!is_recording()) return;
  auto record = rollback_.lock();
  if (*record) (*record)->dep_point_log.push_back({DepPointChange::Kind::Added, id});
}

void AppDag::begin_rollback_record() {
  auto record = rollback_.lock();
  AppDagRollback r;
  r.frontiers = frontiers_;
  r.vv = vv_;
  {
    auto unparsed = unparsed_vv_.lock();
    r.unparsed_vv = *unparsed;
  }
  r.shallow_since_frontiers = shallow_since_frontiers_;
  r.shallow_root_frontiers_deps = shallow_root_frontiers_deps_;
  r.shallow_since_vv = shallow_since_vv_;
  r.pending_txn_node = pending_txn_node_;
  *record = std::move(r);
  rollback_recording_.store(!vv_.empty(), std::memory_order_relaxed);
}

void AppDag::commit_rollback_record() {
  rollback_recording_.store(false, std::memory_order_relaxed);
  auto record = rollback_.lock();
  record->reset();
}

void AppDag::rollback_to_record() {
  rollback_recording_.store(false, std::memory_order_relaxed);
  std::optional<AppDagRollback> taken;
  {
    auto record = rollback_.lock();
    taken.swap(*record);
  }
  if (!taken) return;
  AppDagRollback& r = *taken;
  {
    auto map = node_map_.lock();
    for (const auto& [peer, end] : vv_) {
      const Counter saved = entry_or_zero(r.vv, peer);
      if (end <= saved) continue;
      map->erase(map->lower_bound(ID{peer, saved}), map->lower_bound(ID{peer, end}));
    }
    for (auto& [key, old] : r.replaced_entries) {
      if (old) {
        (*map)[key] = std::move(old);
      } else {
        map->erase(key);
      }
    }
  }
  frontiers_ = std::move(r.frontiers);
  vv_ = std::move(r.vv);
  shallow_since_frontiers_ = std::move(r.shallow_since_frontiers);
  shallow_root_frontiers_deps_ = std::move(r.shallow_root_frontiers_deps);
  shallow_since_vv_ = std::move(r.shallow_since_vv);
  {
    auto unparsed = unparsed_vv_.lock();
    *unparsed = std::move(r.unparsed_vv);
  }
  {
    auto points = unhandled_dep_points_.lock();
    if (vv_.empty()) {
      points->clear();
    } else {
      for (auto it = r.dep_point_log.rbegin(); it != r.dep_point_log.rend(); ++it) {
        if (it->kind == DepPointChange::Kind::Added) {
          points->erase(it->id);
        } else {
          points->insert(it->id);
        }
      }
    }
  }
  pending_txn_node_ = std::move(r.pending_txn_node);
}

void AppDag::set_stored_history(const VersionVector& vv, const Frontiers& frontiers) {
  if (!vv_.empty()) die("assertion failed: self.vv.is_empty()");
  vv_ = vv;
  frontiers_ = frontiers;
  auto unparsed = unparsed_vv_.lock();
  *unparsed = vv;
}

void AppDag::set_shallow_root(Frontiers since_frontiers, Frontiers root_deps,
                              ImVersionVector since_vv) {
  shallow_since_frontiers_ = std::move(since_frontiers);
  shallow_root_frontiers_deps_ = std::move(root_deps);
  shallow_since_vv_ = std::move(since_vv);
}

std::vector<AppDagNode> AppDag::loaded_nodes() const {
  auto map = node_map_.lock();
  std::vector<AppDagNode> out;
  out.reserve(map->size());
  for (const auto& [key, node] : *map) out.push_back(node);
  return out;
}

VersionVector AppDag::unparsed_vv() const {
  auto guard = unparsed_vv_.lock();
  return *guard;
}

std::vector<ID> AppDag::unhandled_dep_points() const {
  auto guard = unhandled_dep_points_.lock();
  return {guard->begin(), guard->end()};
}

std::optional<AppDagRollback> AppDag::rollback_record() const {
  auto guard = rollback_.lock();
  return *guard;
}

// ---- CoveredVersions ----

VersionVector CoveredVersions::of(const AppDagNode& node) {
  if (!past_base(*node, base_)) {
    // The node starts inside the base: its first op has seen the base's ops of other peers, as
    // its ops past the base have, and its own peer's ops before it.
    VersionVector seen = base_;
    if (node->cnt > 0) {
      seen.set(node->peer, node->cnt);
    } else {
      seen.remove(node->peer);
    }
    return seen;
  }
  // A node whose vector is filled already (its history was taken change by change) needs no
  // walk: its first op has seen what that vector holds, its own peer's earlier ops included.
  if (std::optional<ImVersionVector> filled = node->vv.get()) {
    VersionVector seen;
    for (const auto& [peer, end] : *filled) {
      if (end > 0) seen.raise(peer, end);
    }
    if (node->cnt > 0) seen.raise(node->peer, node->cnt);
    return seen;
  }
  return fill_past_base(*dag_, base_, node, seen_, [&](const AppDagNodeInner& inner) {
    VersionVector seen = base_;
    for_each_pred(inner, [&](ID op) {
      if (op.counter < entry_or_zero(base_, op.peer)) return;
      const AppDagNode pred = dag_->get(op);
      if (past_base(*pred, base_)) seen.extend_to_include_vv(seen_.at(pred->id_start()));
      seen.raise(op.peer, saturate(static_cast<std::int64_t>(op.counter) + 1));
    });
    return seen;
  });
}

}  // namespace zorl_internal::oplog::zorl_dag
