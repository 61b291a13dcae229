#pragma once

// Test support for the sequence diff calculators: a history built change by change on a real op
// log, and `drive`, which runs one container calculator through a calculation the way the diff
// calculator does (start at the replay base, feed the container's ops in causal order with the
// first op of each change carrying its causal version, then ask for the diff).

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
#include "zorl-internal/diff_calc/common.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::diff_calc::testing {

using container::idx::ContainerIdx;
using container::list::list_op::DeleteSpan;
using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

// A version of the history as both forms.
struct Version {
  VersionVector vv;
  Frontiers frontiers;
};

class History {
 public:
  History() = default;

  ContainerIdx root(std::string_view name, ContainerType type) {
    return arena.register_container(
        ContainerID::new_root(zorl_common::InternalString(std::string(name)), type));
  }

  // Op contents, each covering the op IDs its length says.
  InnerListOp text(std::uint32_t pos, std::string_view s) const {
    const auto a = arena.alloc_str_with_slice(s);
    return InnerListOp{
        InnerListOp::InsertText{a.slice, a.unicode_start, a.unicode_end - a.unicode_start, pos}};
  }
  InnerListOp values(std::uint64_t pos, std::vector<ZorlValue> vs) const {
    return InnerListOp{InnerListOp::Insert{arena.alloc_values(std::move(vs)), pos}};
  }
  // Deletes |signed_len| elements at `pos` (backwards, ending there, when negative); `target`
  // is the leftmost of them, whose IDs are consecutive.
  static InnerListOp del(std::int64_t pos, std::int64_t signed_len, ID target) {
    return InnerListOp{InnerListOp::Delete{DeleteSpanWithId{target, DeleteSpan{pos, signed_len}}}};
  }
  static InnerListOp mark_start(std::uint32_t start, std::uint32_t end, std::string_view key,
                                ZorlValue value) {
    return InnerListOp{InnerListOp::StyleStart{
        start, end, zorl_common::InternalString(std::string(key)), std::move(value), 0x84}};
  }
  static InnerListOp mark_end() { return InnerListOp{InnerListOp::StyleEnd{}}; }
  static InnerListOp move(std::uint32_t from, zorl_common::IdLp elem, std::uint32_t to) {
    return InnerListOp{InnerListOp::Move{from, elem, to}};
  }

  // Commits the ops on `on` as one change of `peer` after `deps` (plus the peer's own last op);
  // returns the ID of its first op. The lamport follows the deps unless given (deps on trimmed
  // ops have no known lamport).
  ID commit(PeerID peer, const Frontiers& deps, ContainerIdx on, std::vector<InnerListOp> ops,
            std::optional<zorl_common::Lamport> lamport = std::nullopt) {
    std::vector<op::content::InnerContent> contents;
    // Built in place: GCC 12 takes a moved-from temporary content for an uninitialized one.
    contents.reserve(ops.size());
    for (InnerListOp& op : ops) contents.emplace_back(std::move(op));
    return commit_contents(peer, deps, on, std::move(contents), lamport);
  }
  // As `commit`, for ops of any kind.
  ID commit_contents(PeerID peer, const Frontiers& deps, ContainerIdx on,
                     std::vector<op::content::InnerContent> ops,
                     std::optional<zorl_common::Lamport> lamport = std::nullopt) {
    Frontiers all = deps;
    const Counter start = oplog.dag().vv().get(peer).value_or(0);
    if (start > 0 && !oplog.dag().frontiers_to_vv(all)->includes_id(ID{peer, start - 1})) {
      all.push(ID{peer, start - 1});
    }
    change::Change c;
    c.id = ID{peer, start};
    c.lamport = lamport ? *lamport : *oplog.dag().get_change_lamport_from_deps(all);
    c.deps = all;
    Counter counter = start;
    for (op::content::InnerContent& content : ops) {
      op::Op op{counter, on, std::move(content)};
      counter += static_cast<Counter>(op.atom_len());
      c.ops.push_unmerged(std::move(op));
    }
    oplog.insert_new_change(std::move(c), false);
    return ID{peer, start};
  }
  // As `commit`, after everything the history holds.
  ID commit_on_top(PeerID peer, ContainerIdx on, std::vector<InnerListOp> ops) {
    return commit(peer, oplog.dag().frontiers(), on, std::move(ops));
  }

  Version now() const { return {oplog.dag().vv(), oplog.dag().frontiers()}; }
  Version at(const VersionVector& vv) const { return {vv, oplog.dag().vv_to_frontiers(vv)}; }

  arena::SharedArena arena;
  std::shared_ptr<std::atomic<std::int64_t>> interval =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  OpLog oplog{arena, interval};
};

// Runs `calc` for container `idx` from `from` to `to`; returns the diff and its mode.
template <typename Calc>
std::pair<event::InternalDiff, DiffCalcMode> drive(Calc& calc, const History& h, ContainerIdx idx,
                                                   const Version& from, const Version& to,
                                                   OnNewContainer on_new_container = {},
                                                   bool reusable = true) {
  if (!on_new_container) on_new_container = [](const ContainerID&) {};
  auto replay =
      h.oplog.iter_from_replay_base_causally(from.vv, from.frontiers, to.vv, to.frontiers);
  const DiffCalcMode mode = reusable ? DiffCalcMode::Checkout : replay.mode;
  bool started = false;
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
      if (!started) {
        calc.start_tracking(h.oplog, replay.base, mode);
        started = true;
      }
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
  if (!started) calc.start_tracking(h.oplog, replay.base, mode);
  const DiffContext ctx{from.vv, to.vv, from.frontiers, to.frontiers, replay.base};
  auto out = calc.calculate_diff(idx, h.oplog, ctx, on_new_container);
  calc.finish_this_round();
  return out;
}

}  // namespace zorl_internal::diff_calc::testing
