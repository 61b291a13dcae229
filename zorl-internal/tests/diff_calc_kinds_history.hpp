#pragma once

// Test support for the map, movable-list, counter and tree diff calculators: a history built
// change by change on a real op log from ops of any kind, and `run_calc`, which drives one
// container calculator through a calculation the way the diff calculator does (start at the
// replay base, feed the container's ops in causal order, the first op of each change with its
// causal version, then ask for the diff and finish the round).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/container/list/list_op.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::diff_calc::kinds_testing {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using op::content::InnerContent;
using op::content::TreeOp;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdLp;
using zorl_common::PeerID;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

// A version of the history in both forms.
struct Version {
  VersionVector vv;
  Frontiers frontiers;
};

class KindsHistory {
 public:
  ContainerIdx root(std::string_view name, ContainerType type) {
    return arena.register_container(
        ContainerID::new_root(zorl_common::InternalString(std::string(name)), type));
  }

  static InnerContent map_set(std::string_view key, std::optional<ZorlValue> value) {
    return {op::content::MapSet{zorl_common::InternalString(std::string(key)), std::move(value)}};
  }
  static InnerContent increment(double by) {
    return {op::content::FutureInnerContent{op::content::FutureInnerContent::Counter{by}}};
  }
  // Create, move (parent none = root) or delete of `target`, at the one-byte position `pos`.
  static InnerContent tree(TreeOp::Kind kind, TreeID target, std::optional<TreeID> parent = {},
                           std::uint8_t pos = 0x80) {
    auto op = std::make_shared<TreeOp>();
    op->kind = kind;
    op->target = target;
    op->parent =
        kind == TreeOp::Kind::Delete ? std::optional(delta::tree::DELETED_TREE_ROOT) : parent;
    if (kind != TreeOp::Kind::Delete) op->position = {pos};
    return {std::shared_ptr<const TreeOp>(std::move(op))};
  }
  InnerContent insert(std::uint64_t pos, std::vector<ZorlValue> values) const {
    return {InnerListOp{InnerListOp::Insert{arena.alloc_values(std::move(values)), pos}}};
  }
  static InnerContent remove(std::int64_t pos, std::int64_t len, ID target) {
    return {InnerListOp{InnerListOp::Delete{DeleteSpanWithId{target, DeleteSpan{pos, len}}}}};
  }
  static InnerContent move(std::uint32_t from, IdLp elem, std::uint32_t to) {
    return {InnerListOp{InnerListOp::Move{from, elem, to}}};
  }
  static InnerContent set(IdLp elem, ZorlValue value) {
    return {InnerListOp{InnerListOp::Set{elem, std::move(value)}}};
  }

  // Commits `ops` on `on` as one change of `peer` after `deps` (plus the peer's own last op);
  // returns the ID of its first op.
  ID commit(PeerID peer, const Frontiers& deps, ContainerIdx on, std::vector<InnerContent> ops) {
    Frontiers all = deps;
    const Counter start = oplog.dag().vv().get(peer).value_or(0);
    if (start > 0 && !oplog.dag().frontiers_to_vv(all)->includes_id(ID{peer, start - 1})) {
      all.push(ID{peer, start - 1});
    }
    change::Change c;
    c.id = ID{peer, start};
    c.lamport = *oplog.dag().get_change_lamport_from_deps(all);
    c.deps = all;
    Counter counter = start;
    for (InnerContent& content : ops) {
      op::Op op{counter, on, std::move(content)};
      counter += static_cast<Counter>(op.atom_len());
      c.ops.push_unmerged(std::move(op));
    }
    oplog.insert_new_change(std::move(c), false);
    return ID{peer, start};
  }
  // As `commit`, after everything the history holds.
  ID commit_on_top(PeerID peer, ContainerIdx on, std::vector<InnerContent> ops) {
    return commit(peer, oplog.dag().frontiers(), on, std::move(ops));
  }

  Version now() const { return {oplog.dag().vv(), oplog.dag().frontiers()}; }
  Version at(const VersionVector& vv) const { return {vv, oplog.dag().vv_to_frontiers(vv)}; }

  arena::SharedArena arena;
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  OpLog oplog{arena, interval};
};

struct CalcResult {
  event::InternalDiff diff;
  DiffCalcMode mode = DiffCalcMode::Checkout;
  std::vector<ContainerID> announced;
};

// Runs `calc` for container `idx` from `from` to `to`. A reusable calculation runs the
// calculator in `Checkout` whatever the replay chose; otherwise in the replay's mode.
template <typename Calc>
CalcResult run_calc(Calc& calc, const KindsHistory& h, ContainerIdx idx, const Version& from,
                    const Version& to, bool reusable = true) {
  CalcResult out;
  auto replay =
      h.oplog.iter_from_replay_base_causally(from.vv, from.frontiers, to.vv, to.frontiers);
  const DiffCalcMode mode = reusable ? DiffCalcMode::Checkout : replay.mode;
  calc.start_tracking(h.oplog, replay.base, mode);
  while (auto step = replay.walk.next()) {
    const change::Change& c = step->change.change();
    bool versioned = false;
    for (const op::Op& op : c.ops) {
      if (op.ctr_end() <= step->start || op.counter >= step->end || !(op.container == idx)) {
        continue;
      }
      const std::int64_t s = std::max<std::int64_t>(step->start - op.counter, 0);
      const std::int64_t e = std::min<std::int64_t>(step->end - op.counter, op.atom_len());
      const Counter first = op.counter + static_cast<Counter>(s);
      if (first > 0) step->version->raise(c.id.peer, first);
      const auto order = step->version->partial_cmp(from.vv);
      if (order == std::partial_ordering::less || order == std::partial_ordering::unordered) {
        calc.mark_outside_source_future();
      }
      const op::RichOp rich(
          op, c.id.peer, c.lamport + static_cast<zorl_common::Lamport>(op.counter - c.id.counter),
          c.timestamp, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(e));
      calc.apply_change(h.oplog, rich, versioned ? nullptr : step->version.get());
      versioned = true;
    }
  }
  OnNewContainer announce = [&](const ContainerID& id) { out.announced.push_back(id); };
  const DiffContext ctx{from.vv, to.vv, from.frontiers, to.frontiers, replay.base};
  auto [diff, diff_mode] = calc.calculate_diff(idx, h.oplog, ctx, announce);
  calc.finish_this_round();
  out.diff = std::move(diff);
  out.mode = diff_mode;
  return out;
}

}  // namespace zorl_internal::diff_calc::kinds_testing
