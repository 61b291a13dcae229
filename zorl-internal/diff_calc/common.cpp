/*
 * Replays the ops of one container in causal order into a visitor, so that a calculator can
 * rebuild its tracker from them. A replay from the empty version takes the history cache's runs of
 * the container when nothing is trimmed, and otherwise walks the change log; a replay from a
 * covering base walks it too. On both routes ops are cut to the replayed range, and a working
 * version is raised to just before the op and lent to the visitor. That version may change in
 * place between calls, so a visitor that needs it later must copy it.
 */
#include "zorl-internal/diff_calc/common.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::diff_calc {

const container::list::list_op::InnerListOp& list_op_of(const op::Op& op) {
  const auto* list = std::get_if<container::list::list_op::InnerListOp>(&op.content.v);
  if (list == nullptr) zorl_common::die(zorl_common::kUnreachable);
  return *list;
}

namespace detail {

// Binary search for the op that holds `start`. With ops over counters 0..4 and 5..7, start 5 skips
// the first (5 - 1 < 5) and gives 1; start 8 gives 2, the op count, so callers must check the
// index before use.
std::size_t first_op_reaching(const change::Change& change, zorl_common::Counter start) {
  // Ops are ordered by counter and cover the change without gaps, so their last counters are
  // ascending too.
  auto it = std::partition_point(change.ops.begin(), change.ops.end(), [&](const op::Op& op) {
    return op.ctr_end() - 1 < static_cast<std::int64_t>(start);
  });
  return static_cast<std::size_t>(it - change.ops.begin());
}

op::RichOp rich_op_in_range(const change::Change& change, const op::Op& op,
                            zorl_common::Counter start, zorl_common::Counter end) {
  const std::int64_t counter = op.counter;
  const auto len = static_cast<std::int64_t>(op.atom_len());
  const auto lamport_of = [&](std::int64_t at) {
    return static_cast<zorl_common::Lamport>(static_cast<std::int64_t>(change.lamport) +
                                             (at - change.id.counter));
  };
  if (counter >= start && counter + len <= end) {
    return op::RichOp(op, change.id.peer, lamport_of(counter), change.timestamp, 0,
                      static_cast<std::uint64_t>(len));
  }
  // The range must overlap the op, or `from` would pass `to`. For an op at counter 10 of length 5
  // and the range 12 .. 14, these are 2 and 4: the slice keeps counters 12 and 13, and its lamport
  // is taken at 12, not at 10.
  const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(start - counter, 0));
  const auto to = static_cast<std::uint64_t>(std::min<std::int64_t>(end - counter, len));
  op::Op sliced = op.slice(from, to);
  const std::int64_t at = sliced.counter;
  const std::uint64_t sliced_len = sliced.atom_len();
  return op::RichOp::owned(std::move(sliced), change.id.peer, lamport_of(at), change.timestamp, 0,
                           sliced_len);
}

}  // namespace detail

namespace {

// Hands the ops of `idx` that the replay walks to `visitor`, each with its causal version.
template <typename Walk>
void visit_container_ops(container::idx::ContainerIdx idx, Walk& walk, RebuildOpVisitor& visitor) {
  while (auto step = walk.next()) {
    const change::Change& change = step->change.change();
    VersionVector& current = *step->version;
    for (std::size_t i = detail::first_op_reaching(change, step->start);
         i < change.ops.size() && change.ops[i].counter < step->end; ++i) {
      const op::Op& op = change.ops[i];
      if (op.container != idx) continue;
      op::RichOp rich = detail::rich_op_in_range(change, op, step->start, step->end);
      // The version now holds everything of this peer before the op.
      const zorl_common::Counter counter = rich.raw_op().counter;
      // A version entry is an exclusive end, so raising it to the op's counter leaves the op
      // itself out. Counter 0 has nothing before it and adds no entry.
      if (counter > 0) current.raise(change.id.peer, counter);
      visitor.visit(current, rich);
    }
  }
}

}  // namespace

namespace {

// The replay from the empty version through the history cache's runs of `idx`: each op's causal
// version is its DAG node's version with its own peer's earlier ops, as the full walk gives it.
// Complete histories only.
void visit_container_runs(container::idx::ContainerIdx idx, const OpLog& oplog,
                          const VersionVector& vv, RebuildOpVisitor& visitor) {
  std::vector<history_cache::ContainerOpRun> runs;
  {
    // Copied out: visitors may take the history-cache lock themselves.
    auto cache = oplog.history_cache().lock();
    for (const history_cache::ContainerOpRun& run : cache->ensure_op_runs().runs(idx)) {
      // A run is cut to what `vv` holds: 10 .. 20 with an end of 15 becomes 10 .. 15, and a run of
      // a peer `vv` lacks gets the end 0 and is dropped.
      const zorl_common::Counter end = std::min(run.end, vv.get(run.peer).value_or(0));
      if (end > run.start) runs.push_back({run.lamport, run.peer, run.start, end});
    }
  }
  const oplog::AppDag& dag = oplog.dag();
  VersionVector version;
  for (const history_cache::ContainerOpRun& run : runs) {
    // Only the change at the run's start is loaded, so a run has to lie inside one change.
    auto found = oplog.change_store().get_change(zorl_common::ID{run.peer, run.start});
    if (!found) zorl_common::die("the change store lacks a change the replay walks");
    const change::Change& change = found->change();
    oplog::AppDagNode node;
    for (std::size_t i = detail::first_op_reaching(change, run.start);
         i < change.ops.size() && change.ops[i].counter < run.end; ++i) {
      const op::Op& op = change.ops[i];
      if (op.container != idx) continue;
      op::RichOp rich = detail::rich_op_in_range(change, op, run.start, run.end);
      const zorl_common::Counter counter = rich.raw_op().counter;
      // A node's version is valid only for its own counters: past its end the next node may depend
      // on other peers' ops, so the version is built again. Within a node only the op's own peer
      // advances, which the raise below covers.
      if (!node || counter >= static_cast<std::int64_t>(node->ctr_end())) {
        node = dag.get(zorl_common::ID{run.peer, counter});
        if (!node) zorl_common::die("the DAG lacks a change the replay walks");
        version = VersionVector();
        for (const auto& [peer, end] : dag.ensure_vv_for(node)) {
          if (end > 0) version.raise(peer, end);
        }
      }
      // The version now holds everything of this peer before the op.
      if (counter > 0) version.raise(run.peer, counter);
      visitor.visit(version, rich);
    }
  }
}

}  // namespace

void replay_container_ops_from_empty(container::idx::ContainerIdx idx, const OpLog& oplog,
                                     const VersionVector& vv, RebuildOpVisitor& visitor) {
  if (oplog.dag().shallow_since_vv().empty()) {
    visit_container_runs(idx, oplog, vv, visitor);
    return;
  }
  const Frontiers to = oplog.dag().vv_to_frontiers(vv);
  auto replay = oplog.iter_from_replay_base_causally(VersionVector(), Frontiers(), vv, to);
  visit_container_ops(idx, replay.walk, visitor);
}

void replay_container_ops_from(container::idx::ContainerIdx idx, const OpLog& oplog,
                               const VersionVector& base, const VersionVector& vv,
                               RebuildOpVisitor& visitor) {
  auto replay = oplog.iter_causally_from(base, oplog.dag().vv_to_frontiers(base), vv, true);
  visit_container_ops(idx, replay.walk, visitor);
}

VersionVector covering_replay_base(const OpLog& oplog, const VersionVector& a,
                                   const VersionVector& b) {
  return oplog.dag().covering_base(a, b);
}

VersionVector covering_replay_base(const OpLog& oplog, const DiffContext& ctx) {
  // Taking the base the replay found spares a second search of the DAG.
  if (ctx.covering != nullptr) return *ctx.covering;
  return covering_replay_base(oplog, ctx.from_vv, ctx.to_vv);
}

}  // namespace zorl_internal::diff_calc
