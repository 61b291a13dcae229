#pragma once

// The history graph as the causal walks see it, and the common ancestor of two versions.
//
// A graph (`Dag`) hands out its nodes by operation: `get(id)` gives a nullable shared handle
// to the node holding `id`. A node is a run of consecutive operations of one peer: `peer`,
// `cnt` (counter of its first operation), `len` (at least 1), `lamport` (of its first
// operation; operation cnt + k has lamport lamport + k) and `deps` (the `Frontiers` its first
// operation depends on). Operation c of a peer always follows operation c - 1 of the same peer,
// even when `deps` does not name it. The change log's graph and the tests' fake graph both
// model `Dag`; every walk here is a template over it.
//
// `_find_common_ancestor_new` walks back from two
// versions at once, latest operations first, and marks what both reach; it then checks its
// answer and, where the check fails, falls back to the latest version both histories pass
// through with a single head.

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::dag {

using version::Frontiers;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::Lamport;
using zorl_common::PeerID;

// A nullable shared handle to a history node with the five fields above.
template <typename P>
concept DagNodeHandle = requires(const P& p) {
  static_cast<bool>(p);
  { p->peer } -> std::convertible_to<PeerID>;
  { p->cnt } -> std::convertible_to<Counter>;
  { p->len } -> std::convertible_to<std::size_t>;
  { p->lamport } -> std::convertible_to<Lamport>;
  { p->deps } -> std::convertible_to<const Frontiers&>;
};

// A history graph: `get(id)` gives the node holding the operation `id`, or a null handle.
template <typename D>
concept Dag = requires(const D& d, ID id) {
  { d.get(id) } -> DagNodeHandle;
};

template <Dag D>
using DagNodeRef = decltype(std::declval<const D&>().get(ID{}));

// One past the node's last counter, in 64 bits so that it never overflows.
template <DagNodeHandle P>
std::int64_t node_end(const P& node) {
  return static_cast<std::int64_t>(node->cnt) + static_cast<std::int64_t>(node->len);
}

// Whether the node holds the operation (peer, counter).
template <DagNodeHandle P>
bool node_contains(const P& node, ID id) {
  return id.peer == node->peer && node->cnt <= id.counter && id.counter < node_end(node);
}

// `counter` clamped into the signed 32-bit range.
inline Counter saturate_counter(std::int64_t counter) {
  return static_cast<Counter>(std::clamp<std::int64_t>(counter, std::numeric_limits<Counter>::min(),
                                                       std::numeric_limits<Counter>::max()));
}

// The lamport of the operation `id`, or none when the graph does not hold it.
template <Dag D>
std::optional<Lamport> get_lamport(const D& dag, ID id) {
  auto node = dag.get(id);
  if (!node) return std::nullopt;
  if (id.counter < node->cnt) zorl_common::die("assertion failed: id.counter >= node.cnt");
  if (id.counter >= node_end(node)) return std::nullopt;
  return static_cast<Lamport>(node->lamport + static_cast<Lamport>(id.counter - node->cnt));
}

// A run of operations of one peer inside a history node, from its first operation `id`.
struct OrdIdSpan {
  ID id;
  Lamport lamport = 0;  // of the first operation
  std::size_t len = 1;  // at least 1
  Frontiers deps;       // what the first operation depends on

  // The last operation (the counter saturating at the 32-bit limit).
  ID id_last() const {
    return {id.peer, saturate_counter(static_cast<std::int64_t>(id.counter) +
                                      static_cast<std::int64_t>(len) - 1)};
  }
  // The last operation's lamport (32-bit wrapping).
  Lamport lamport_last() const {
    return static_cast<Lamport>(lamport + static_cast<Lamport>(len) - 1u);
  }
  // Whether the run holds counter `c` of its peer.
  bool contains_counter(Counter c) const {
    return id.counter <= c && static_cast<std::int64_t>(c) < static_cast<std::int64_t>(id.counter) +
                                                                 static_cast<std::int64_t>(len);
  }
  bool contains(ID other) const { return other.peer == id.peer && contains_counter(other.counter); }

  // The larger last lamport is greater; then the larger peer; then the shorter run. Counters
  // take no part, so runs of one peer that end together are equivalent.
  friend std::weak_ordering operator<=>(const OrdIdSpan& a, const OrdIdSpan& b);
  friend bool operator==(const OrdIdSpan& a, const OrdIdSpan& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
};

// The side from which a span was reached.
enum class NodeType : std::uint8_t { A = 0, B = 1, Shared = 2 };

// How `b` relates to `a`, returned with their common ancestor.
enum class AncestorMode : std::uint8_t {
  General = 0,   // they meet at the ancestor; nothing more is known
  Ahead = 1,     // never produced here; a caller may set it when b's vector is strictly greater
  AfterAll = 2,  // everything b has beyond a lies causally after the whole of a
  Linear = 3,    // b extends a along one line of history
};

using TipSet = zorl_common::FxHashSet<ID>;

namespace detail {

template <DagNodeHandle P>
OrdIdSpan span_for_node(const P& node, ID x) {
  if (x.counter < node->cnt) zorl_common::die("assertion failed: id.counter >= node.cnt");
  return OrdIdSpan{ID{node->peer, node->cnt}, static_cast<Lamport>(node->lamport),
                   static_cast<std::size_t>(static_cast<std::int64_t>(x.counter) - node->cnt + 1),
                   static_cast<const Frontiers&>(node->deps)};
}

// Cuts `s` so that its last lamport does not pass that of `top`.
inline void cut_by_lamport(OrdIdSpan& s, const OrdIdSpan& top) {
  if (top.lamport_last() < s.lamport) {
    s.len = 1;
    return;
  }
  const std::uint64_t reach =
      static_cast<std::uint64_t>(top.lamport) + top.len - static_cast<std::uint64_t>(s.lamport);
  s.len = static_cast<std::size_t>(std::min<std::uint64_t>(s.len - 1, reach));
}

// Cuts `s` to end at counter `last` of its peer (which it holds).
inline void cut_to(OrdIdSpan& s, Counter last) {
  s.len = static_cast<std::size_t>(static_cast<std::int64_t>(last) - s.id.counter + 1);
}

[[noreturn]] inline void unknown_operation() {
  zorl_common::die("the history graph does not hold an operation of the version");
}

}  // namespace detail

// The span from the start of `x`'s node to `x`, or none when the graph does not hold `x`.
template <Dag D>
std::optional<OrdIdSpan> id_to_ord_id_span(ID x, const D& dag) {
  auto node = dag.get(x);
  if (!node) return std::nullopt;
  return detail::span_for_node(node, x);
}

// One span per ID of `ids` (in its order); none when the graph lacks any of them.
template <Dag D>
std::optional<std::vector<OrdIdSpan>> ids_to_ord_id_spans(const Frontiers& ids, const D& dag) {
  std::vector<OrdIdSpan> spans;
  spans.reserve(ids.size());
  for (ID id : ids) {
    auto span = id_to_ord_id_span(id, dag);
    if (!span) return std::nullopt;
    spans.push_back(std::move(*span));
  }
  return spans;
}

// The spans of everything `span` directly depends on: its deps and the previous operation of
// its own peer; none when the graph lacks one of its deps.
template <Dag D>
std::optional<std::vector<OrdIdSpan>> deps_to_ord_id_spans(const OrdIdSpan& span, const D& dag) {
  auto spans = ids_to_ord_id_spans(span.deps, dag);
  if (!spans) return std::nullopt;
  if (span.id.counter > 0) {
    const ID prev{span.id.peer, span.id.counter - 1};
    const bool listed = std::any_of(spans->begin(), spans->end(),
                                    [&](const OrdIdSpan& s) { return s.contains(prev); });
    if (!listed) {
      if (auto prev_span = id_to_ord_id_span(prev, dag)) spans->push_back(std::move(*prev_span));
    }
  }
  return spans;
}

// Whether every ID of `tips` lies in the causal past of `ancestors` (each ancestor included).
template <Dag D>
bool all_tips_covered_by_ancestors(const D& dag, const Frontiers& ancestors, const TipSet& tips) {
  if (tips.empty()) return true;
  std::vector<OrdIdSpan> remaining;
  remaining.reserve(tips.size());
  for (ID tip : tips) {
    auto span = id_to_ord_id_span(tip, dag);
    if (!span) return false;
    remaining.push_back(std::move(*span));
  }
  const auto lowest_last_lamport = [&] {
    Lamport m = std::numeric_limits<Lamport>::max();
    for (const OrdIdSpan& s : remaining) m = std::min(m, s.lamport_last());
    return m;
  };
  Lamport m = lowest_last_lamport();

  std::vector<OrdIdSpan> stack;
  for (ID id : ancestors) {
    if (auto span = id_to_ord_id_span(id, dag)) stack.push_back(std::move(*span));
  }
  zorl_common::FxHashSet<ID> visited;
  while (!stack.empty()) {
    OrdIdSpan s = std::move(stack.back());
    stack.pop_back();
    const std::size_t before = remaining.size();
    std::erase_if(remaining, [&](const OrdIdSpan& tip) { return s.contains(tip.id_last()); });
    if (remaining.empty()) return true;
    if (remaining.size() != before) m = lowest_last_lamport();
    // A span that ends below every remaining tip cannot reach any of them.
    if (s.lamport_last() < m || !visited.insert(s.id).second) continue;
    if (auto deps = deps_to_ord_id_spans(s, dag)) {
      for (OrdIdSpan& d : *deps) stack.push_back(std::move(d));
    }
  }
  return false;
}

// The latest operation that both histories pass through with a single head, or none.
template <Dag D>
std::optional<ID> latest_single_head_critical_version(const D& dag, const Frontiers& a,
                                                      const Frontiers& b) {
  std::priority_queue<OrdIdSpan> queue;
  for (const Frontiers* side : {&a, &b}) {
    auto spans = ids_to_ord_id_spans(*side, dag);
    if (!spans) return std::nullopt;
    for (OrdIdSpan& s : *spans) queue.push(std::move(s));
  }
  while (!queue.empty()) {
    OrdIdSpan s = queue.top();
    queue.pop();
    const ID last = s.id_last();
    while (!queue.empty() && queue.top().id_last() == last) queue.pop();
    if (queue.empty()) return last;
    const OrdIdSpan& top = queue.top();
    const ID top_last = top.id_last();
    if (top_last.peer == s.id.peer && s.contains_counter(top_last.counter)) {
      detail::cut_to(s, top_last.counter);
      queue.push(std::move(s));
    } else if (s.len < 2) {
      auto deps = deps_to_ord_id_spans(s, dag);
      if (!deps || deps->empty()) return std::nullopt;
      for (OrdIdSpan& d : *deps) queue.push(std::move(d));
    } else {
      detail::cut_by_lamport(s, top);
      queue.push(std::move(s));
    }
  }
  return std::nullopt;
}

namespace detail {

// An entry of the two-sided walk: a span, the side it was reached from, and the heads (or
// branch points) it was reached through.
struct WalkEntry {
  OrdIdSpan span;
  NodeType side = NodeType::A;
  std::vector<ID> tips;

  friend std::weak_ordering operator<=>(const WalkEntry& x, const WalkEntry& y) {
    if (auto c = x.span <=> y.span; c != 0) return c;
    if (auto c = x.side <=> y.side; c != 0) return c;
    return std::lexicographical_compare_three_way(x.tips.begin(), x.tips.end(), y.tips.begin(),
                                                  y.tips.end());
  }
  friend bool operator==(const WalkEntry& x, const WalkEntry& y) {
    return (x <=> y) == std::weak_ordering::equivalent;
  }
};

inline void add_tips(TipSet& tip_set, const WalkEntry& e) {
  if (e.tips.empty()) {
    tip_set.insert(e.span.id_last());
  } else {
    tip_set.insert(e.tips.begin(), e.tips.end());
  }
}

// Whether a walk from `from` reaches the last operation of `target`.
template <Dag D>
bool reaches(const D& dag, ID from, const OrdIdSpan& target) {
  auto start = id_to_ord_id_span(from, dag);
  if (!start) return false;
  const ID goal = target.id_last();
  std::vector<OrdIdSpan> stack{std::move(*start)};
  zorl_common::FxHashSet<ID> visited;
  while (!stack.empty()) {
    OrdIdSpan p = std::move(stack.back());
    stack.pop_back();
    if (p.contains(goal)) return true;
    if (p.lamport_last() < target.lamport_last() || !visited.insert(p.id).second) continue;
    if (auto deps = deps_to_ord_id_spans(p, dag)) {
      for (OrdIdSpan& d : *deps) stack.push_back(std::move(d));
    }
  }
  return false;
}

// `ans` without every ID that another of its IDs reaches.
template <Dag D>
Frontiers reduce_ancestors(const D& dag, const Frontiers& ans) {
  auto spans = ids_to_ord_id_spans(ans, dag);
  if (!spans) zorl_common::die("common ancestors should be in dag");
  std::sort(spans->begin(), spans->end());
  std::vector<ID> kept;
  for (auto it = spans->rbegin(); it != spans->rend(); ++it) {
    const bool reached =
        std::any_of(kept.rbegin(), kept.rend(), [&](ID k) { return reaches(dag, k, *it); });
    if (!reached) kept.push_back(it->id_last());
  }
  Frontiers out;
  for (ID id : kept) out.push(id);
  return out;
}

// Whether everything `b` has beyond the multi-headed `a` rests on the whole of `a`.
template <Dag D>
bool rests_on_all_of(const D& dag, const Frontiers& a, const Frontiers& b) {
  const auto in_a = [&](ID x) {
    TipSet one{x};
    return a.contains(x) || all_tips_covered_by_ancestors(dag, a, one);
  };
  TipSet a_set;
  for (ID x : a) a_set.insert(x);
  std::vector<OrdIdSpan> stack;
  for (ID x : b) {
    if (in_a(x)) continue;
    auto span = id_to_ord_id_span(x, dag);
    if (!span) return false;
    stack.push_back(std::move(*span));
  }
  zorl_common::FxHashSet<ID> visited;
  while (!stack.empty()) {
    OrdIdSpan p = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(p.id).second) continue;
    auto deps = deps_to_ord_id_spans(p, dag);
    if (!deps) return false;
    Frontiers met;
    bool all_met = true;
    for (OrdIdSpan& d : *deps) {
      const ID last = d.id_last();
      if (in_a(last)) {
        met.push(last);
      } else {
        all_met = false;
        stack.push_back(std::move(d));
      }
    }
    if (all_met && !(met == a) && !all_tips_covered_by_ancestors(dag, met, a_set)) return false;
  }
  return true;
}

// Whether some ID of `ans` sits where the known history stops: the graph lacks it or one of
// its node's dependencies.
template <Dag D>
bool at_history_edge(const D& dag, const Frontiers& ans) {
  for (ID id : ans) {
    auto node = dag.get(id);
    if (!node) return true;
    for (ID dep : static_cast<const Frontiers&>(node->deps)) {
      if (!dag.get(dep)) return true;
    }
  }
  return false;
}

template <Dag D>
Frontiers critical_version(const D& dag, const Frontiers& a, const Frontiers& b) {
  if (auto id = latest_single_head_critical_version(dag, a, b)) return Frontiers(*id);
  return Frontiers();
}

// The answers that need no walk; none when the general walk must decide.
template <Dag D>
std::optional<std::pair<Frontiers, AncestorMode>> quick_ancestor(const D& dag, const Frontiers& a,
                                                                 const Frontiers& b) {
  if (b.empty()) return std::pair{Frontiers(), AncestorMode::General};
  if (a.empty()) {
    if (b.size() >= 2) return std::pair{Frontiers(), AncestorMode::AfterAll};
    auto node = dag.get(*b.as_single());
    if (!node) unknown_operation();
    while (true) {
      const Frontiers& deps = node->deps;
      if (deps.empty()) return std::pair{Frontiers(), AncestorMode::Linear};
      if (deps.size() >= 2) return std::pair{Frontiers(), AncestorMode::AfterAll};
      node = dag.get(*deps.as_single());
      if (!node) return std::pair{Frontiers(), AncestorMode::AfterAll};
    }
  }
  const auto ida = a.as_single();
  const auto idb = b.as_single();
  if (!ida || !idb || ida->peer != idb->peer) return std::nullopt;
  auto na = dag.get(*ida);
  auto nb = dag.get(*idb);
  if (!na || !nb) unknown_operation();
  if (na->cnt == nb->cnt) {
    if (ida->counter < idb->counter) return std::pair{a, AncestorMode::Linear};
    return std::pair{b, AncestorMode::General};
  }
  const Frontiers& deps_a = na->deps;
  const Frontiers& deps_b = nb->deps;
  if (auto d = deps_a.as_single(); d && node_contains(nb, *d)) {
    return std::pair{b, AncestorMode::General};
  }
  if (auto d = deps_b.as_single(); d && node_contains(na, *d)) {
    return std::pair{a, AncestorMode::Linear};
  }
  return std::nullopt;
}

}  // namespace detail

// The frontiers of the latest version that both `a` and `b` contain, and how `b` relates to
// `a`. Every ID of `a` and `b` must be held by the graph (the program stops otherwise).
template <Dag D>
std::pair<Frontiers, AncestorMode> _find_common_ancestor_new(const D& dag, const Frontiers& a,
                                                             const Frontiers& b) {
  using detail::WalkEntry;
  if (auto quick = detail::quick_ancestor(dag, a, b)) return std::move(*quick);

  std::priority_queue<WalkEntry> queue;
  for (auto [side, version] : {std::pair{NodeType::A, &a}, std::pair{NodeType::B, &b}}) {
    auto spans = ids_to_ord_id_spans(*version, dag);
    if (!spans) detail::unknown_operation();
    for (OrdIdSpan& s : *spans) {
      std::vector<ID> tips;
      if (version->size() >= 2) tips.push_back(s.id_last());
      queue.push(WalkEntry{std::move(s), side, std::move(tips)});
    }
  }

  Frontiers ans;
  TipSet tip_set;
  bool missing = false;
  bool all_b = true;
  while (!queue.empty()) {
    WalkEntry s = queue.top();
    queue.pop();
    const ID last = s.span.id_last();
    while (!queue.empty() && queue.top().span.id_last() == last) {
      const WalkEntry& t = queue.top();
      if (t.side != s.side) s.side = NodeType::Shared;
      for (ID tip : t.tips) {
        if (std::find(s.tips.begin(), s.tips.end(), tip) == s.tips.end()) s.tips.push_back(tip);
      }
      queue.pop();
    }
    if (s.side == NodeType::Shared) {
      ans.push(last);
      continue;
    }
    if (queue.empty()) {
      detail::add_tips(tip_set, s);
      break;
    }
    if (s.side == NodeType::A) all_b = false;
    const WalkEntry& t = queue.top();
    const ID top_last = t.span.id_last();
    if (top_last.peer == last.peer && s.span.contains_counter(top_last.counter) &&
        t.side != s.side) {
      detail::cut_to(s.span, top_last.counter);
      queue.push(std::move(s));
    } else if (s.span.len > 1) {
      detail::cut_by_lamport(s.span, t.span);
      queue.push(std::move(s));
    } else {
      auto deps = deps_to_ord_id_spans(s.span, dag);
      if (!deps) {
        missing = true;
      } else if (deps->empty()) {
        detail::add_tips(tip_set, s);
      } else {
        const bool branch = deps->size() >= 2 && s.tips.empty();
        for (OrdIdSpan& d : *deps) {
          std::vector<ID> tips = branch ? std::vector<ID>{d.id_last()} : s.tips;
          queue.push(WalkEntry{std::move(d), s.side, std::move(tips)});
        }
        missing = false;
      }
    }
  }

  if (ans.size() >= 2) ans = detail::reduce_ancestors(dag, ans);

  if (!missing && all_tips_covered_by_ancestors(dag, ans, tip_set)) {
    if (!(ans == a) && !all_b) return {std::move(ans), AncestorMode::General};
    if (a.size() < 2 || detail::rests_on_all_of(dag, a, b)) {
      return {std::move(ans), AncestorMode::AfterAll};
    }
    return {detail::critical_version(dag, a, b), AncestorMode::General};
  }
  if (detail::at_history_edge(dag, ans)) return {std::move(ans), AncestorMode::General};
  return {detail::critical_version(dag, a, b), AncestorMode::General};
}

// Debug forms: "General", "A", ...
std::string_view name(AncestorMode mode);
std::string_view name(NodeType type);
void fmt_debug(std::string& out, const OrdIdSpan& v, bool alternate);
void fmt_display(std::string& out, const OrdIdSpan& v);

}  // namespace zorl_internal::dag

template <>
struct fmt::formatter<zorl_internal::dag::OrdIdSpan>
    : zorl_common::debug_format::Formatter<zorl_internal::dag::OrdIdSpan> {};
