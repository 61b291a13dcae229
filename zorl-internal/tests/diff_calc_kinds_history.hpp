#pragma once

// Test support for the map, movable-list, counter and tree diff calculators: the sequence
// calculators' history (diff_calc_history.hpp) with op builders of every kind, and `run_calc`,
// which drives one calculator as `testing::drive` does and keeps the announced children.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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
#include "zorl-internal/tests/diff_calc_history.hpp"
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

using testing::Version;

class KindsHistory : public testing::History {
 public:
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

  ID commit(PeerID peer, const Frontiers& deps, ContainerIdx on, std::vector<InnerContent> ops) {
    return commit_contents(peer, deps, on, std::move(ops));
  }
  ID commit_on_top(PeerID peer, ContainerIdx on, std::vector<InnerContent> ops) {
    return commit(peer, oplog.dag().frontiers(), on, std::move(ops));
  }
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
  OnNewContainer announce = [&](const ContainerID& id) { out.announced.push_back(id); };
  std::tie(out.diff, out.mode) = testing::drive(calc, h, idx, from, to, announce, reusable);
  return out;
}

}  // namespace zorl_internal::diff_calc::kinds_testing
