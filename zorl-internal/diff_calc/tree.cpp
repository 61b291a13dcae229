#include "zorl-internal/diff_calc/tree.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

#include "zorl-common/container_id.hpp"
#include "zorl-common/die.hpp"

namespace zorl_internal::diff_calc {

using delta::tree::TreeDelta;
using delta::tree::TreeDeltaItem;
using delta::tree::TreeInternalDiff;
using op::content::TreeOp;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;

namespace {

constexpr Lamport kMaxLamport = std::numeric_limits<Lamport>::max();

TreeDeltaItem item_of(const op::RichOp& rich) {
  const op::Op& op = rich.raw_op();
  const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content.v);
  if (tree == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
  const TreeOp& t = **tree;
  TreeInternalDiff action;
  switch (t.kind) {
    case TreeOp::Kind::Create:
      action.v = TreeInternalDiff::Create{TreeParentId::from_optional(t.parent),
                                          FractionalIndex::from_bytes(t.position)};
      break;
    case TreeOp::Kind::Move:
      action.v = TreeInternalDiff::Move{TreeParentId::from_optional(t.parent),
                                        FractionalIndex::from_bytes(t.position)};
      break;
    case TreeOp::Kind::Delete:
      action.v = TreeInternalDiff::Delete{TreeParentId::deleted(), std::nullopt};
      break;
  }
  const auto start = static_cast<Counter>(rich.start());
  return TreeDeltaItem{
      t.target, std::move(action),
      IdFull{rich.peer(), rich.lamport() + static_cast<Lamport>(start), op.counter + start}};
}

// The least (lamport, peer) of the ops that only one of the versions holds; none when they are
// equal. A span whose first change the store lacks (before a trimmed start) counts from the very
// first op.
std::optional<IdLp> first_difference(const OpLog& oplog, const VersionVector& a,
                                     const VersionVector& b) {
  std::optional<IdLp> least;
  auto consider = [&](const VersionVector& more, const VersionVector& less) {
    for (const auto& [peer, end] : more) {
      const Counter start = std::max<Counter>(less.get(peer).value_or(0), 0);
      if (end <= start) continue;
      IdLp at{0, 0};
      if (auto change = oplog.change_store().get_change(ID{peer, start})) {
        const change::Change& c = change->change();
        at = IdLp{c.lamport + static_cast<Lamport>(start - c.id.counter), peer};
      }
      if (!least || at < *least) least = at;
    }
  };
  consider(a, b);
  consider(b, a);
  return least;
}

}  // namespace

void TreeDiffCalculator::start_tracking(const OpLog& /*oplog*/, const VersionVector& /*start_vv*/,
                                        DiffCalcMode mode) {
  switch (mode) {
    case DiffCalcMode::ImportGreaterUpdates:
      record_ = FedToSort{};
      break;
    case DiffCalcMode::Linear:
      record_ = FedInOrder{};
      break;
    case DiffCalcMode::Checkout:
    case DiffCalcMode::Import:
      record_ = CheckoutRecord{};
      break;
  }
}

void TreeDiffCalculator::apply_change(const OpLog& /*oplog*/, const op::RichOp& op,
                                      const VersionVector* /*vv*/) {
  if (auto* fed = std::get_if<FedInOrder>(&record_)) {
    fed->items.push_back(item_of(op));
  } else if (auto* to_sort = std::get_if<FedToSort>(&record_)) {
    to_sort->items.push_back(item_of(op));
  }
}

std::pair<event::InternalDiff, DiffCalcMode> TreeDiffCalculator::calculate_diff(
    container::idx::ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& on_new_container) {
  if (auto* fed = std::get_if<FedInOrder>(&record_)) {
    TreeDelta delta{std::move(fed->items)};
    fed->items.clear();
    return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Linear};
  }
  if (auto* to_sort = std::get_if<FedToSort>(&record_)) {
    TreeDelta delta{std::move(to_sort->items)};
    to_sort->items.clear();
    std::stable_sort(
        delta.diff.begin(), delta.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
          return std::tie(a.last_effective_move_op_id.lamport, a.last_effective_move_op_id.peer) <
                 std::tie(b.last_effective_move_op_id.lamport, b.last_effective_move_op_id.peer);
        });
    return {event::InternalDiff{std::move(delta)}, DiffCalcMode::ImportGreaterUpdates};
  }
  TreeDelta delta = diff(idx, oplog, ctx);
  for (const TreeDeltaItem& item : delta.diff) {
    if (std::holds_alternative<TreeInternalDiff::Create>(item.action.v)) {
      on_new_container(
          zorl_common::ContainerID::new_normal(item.target.id(), zorl_common::ContainerType::Map));
    }
  }
  return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Checkout};
}

Lamport TreeDiffCalculator::get_min_lamport_by_frontiers(const Frontiers& frontiers,
                                                         const OpLog& oplog) {
  if (frontiers.empty()) return 0;
  Lamport least = kMaxLamport;
  for (const ID id : frontiers) {
    auto change = oplog.change_store().get_change(id);
    if (!change) return 0;
    least = std::min(least, change->change().lamport);
  }
  return least;
}

Lamport TreeDiffCalculator::get_max_lamport_by_frontiers(const Frontiers& frontiers,
                                                         const OpLog& oplog) {
  if (frontiers.empty()) return kMaxLamport;
  Lamport greatest = 0;
  for (const ID id : frontiers) {
    auto change = oplog.change_store().get_change(id);
    if (!change) return kMaxLamport;
    const change::Change& c = change->change();
    const Counter last_op = c.ops.empty() ? c.id.counter : c.ops.back().counter;
    greatest = std::max(greatest, c.lamport + static_cast<Lamport>(last_op - c.id.counter));
  }
  return greatest;
}

TreeDelta TreeDiffCalculator::diff(container::idx::ContainerIdx idx, const OpLog& oplog,
                                   const DiffContext& ctx) {
  // The cache is only ever moved by undoing everything from the first op that the two versions
  // do not share, in (lamport, peer) order, and redoing the target's ops from there: a move's
  // effect depends on every move before it in that order, concurrent ones included.
  const std::optional<IdLp> first = first_difference(oplog, ctx.from_vv, ctx.to_vv);

  // Lock order: the history cache, then the container's tree diff cache.
  auto importing =
      [&](history_cache::ContainerHistoryCache& cache) -> history_cache::HistoryCacheForImporting& {
    cache.ensure_importing_index();
    auto* index = cache.for_importing();
    auto found = index->find(idx);
    if (found == index->end()) zorl_common::die("called `Option::unwrap()` on a `None` value");
    return found->second;
  };
  {
    auto cache = oplog.history_cache().lock();
    history_cache::HistoryCacheForImporting& entry = importing(*cache);
    auto tree = entry.diff_cache->lock();
    if (!(tree->current_vv() == ctx.from_vv)) {
      if (auto from = first_difference(oplog, tree->current_vv(), ctx.from_vv)) {
        tree->checkout_to(entry.ops, ctx.from_vv, *from);
      }
      tree->set_current_vv(ctx.from_vv);
    }
  }

  TreeDelta out;
  auto cache = oplog.history_cache().lock();
  history_cache::HistoryCacheForImporting& entry = importing(*cache);
  auto tree = entry.diff_cache->lock();
  if (first) {
    TreeParentToChildrenCache children = tree->build_children_cache();
    tree->retreat_from(*first, children, out);
    tree->apply_from(entry.ops, ctx.to_vv, *first, children, out);
  }
  tree->set_current_vv(ctx.to_vv);
  return out;
}

}  // namespace zorl_internal::diff_calc
