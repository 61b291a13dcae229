/*
 * Works out which keys of one map differ between two versions, by one of two routes chosen by the
 * mode that `start_tracking` stores. On the forward route `apply_change` reduces the fed writes to
 * one per key and `calculate_diff` hands them over, then falls back to `Checkout`. On the other
 * route the fed writes play no part and the checkout index is asked twice, once per version.
 * `start_tracking` has to run before the ops are fed, because it empties what was collected.
 */
#include "zorl-internal/diff_calc/map.hpp"

#include <optional>
#include <tuple>
#include <variant>

#include "zorl-common/die.hpp"
#include "zorl-common/value.hpp"

namespace zorl_internal::diff_calc {

using zorl_common::InternalString;
using zorl_common::Lamport;
using zorl_common::ZorlValue;

namespace {

void announce_container(const std::optional<ZorlValue>& value, OnNewContainer& on_new_container) {
  if (!value) return;
  if (const auto* id = value->get_if<zorl_common::ContainerID>()) on_new_container(*id);
}

}  // namespace

void MapDiffCalculator::start_tracking(const OpLog& /*oplog*/, const VersionVector& /*start_vv*/,
                                       DiffCalcMode mode) {
  changed_.clear();
  mode_ = mode;
}

void MapDiffCalculator::finish_this_round() {
  changed_.clear();
  mode_ = DiffCalcMode::Checkout;
}

void MapDiffCalculator::apply_change(const OpLog& /*oplog*/, const op::RichOp& op,
                                     const VersionVector* /*vv*/) {
  // `Import` gets past this check, so its writes are collected too, but `calculate_diff` does not
  // read them; they go at the next clear.
  if (mode_ == DiffCalcMode::Checkout) return;
  const auto* set = std::get_if<op::content::MapSet>(&op.raw_op().content.v);
  if (set == nullptr) zorl_common::die("internal error: entered unreachable code");
  MapValue write{set->value.to_optional(), op.lamport() + static_cast<Lamport>(op.start()),
                 op.peer()};
  auto [it, inserted] = changed_.try_emplace(set->key, write);
  if (inserted) return;
  // The pair compares by lamport, then peer: a held (7, peer 2) gives way to (7, peer 3), while a
  // held (8, peer 1) stays.
  if (std::tie(it->second.lamp, it->second.peer) > std::tie(write.lamp, write.peer)) return;
  it->second = std::move(write);
}

std::pair<event::InternalDiff, DiffCalcMode> MapDiffCalculator::calculate_diff(
    container::idx::ContainerIdx idx, const OpLog& oplog, const DiffContext& ctx,
    OnNewContainer& on_new_container) {
  if (mode_ == DiffCalcMode::ImportGreaterUpdates || mode_ == DiffCalcMode::Linear) {
    MapDelta delta;
    for (auto& [key, write] : changed_) delta.updated.insert_or_assign(key, std::move(write));
    changed_.clear();
    const DiffCalcMode mode = mode_;
    mode_ = DiffCalcMode::Checkout;
    return {event::InternalDiff{std::move(delta)}, mode};
  }

  MapDelta delta;
  {
    // Both lookups and the announcements below run under this one lock, which also keeps `index`
    // valid.
    auto cache = oplog.history_cache().lock();
    const auto& index = cache->checkout_index().map;
    auto at_source = index.get_container_latest_op_at_vv(idx, ctx.from_vv, oplog);
    auto at_target = index.get_container_latest_op_at_vv(idx, ctx.to_vv, oplog);
    for (auto& [key, write] : at_target) {
      // Extracting takes the key out of `at_source` even when the value turns out unchanged, so
      // only keys missing at the target are left for the last loop. With a and b at the source and
      // a at the target, b remains.
      auto before = at_source.extract(key);
      // Equal values written by different ops are no change.
      if (!before.empty() && before.mapped().value == write.value) continue;
      announce_container(write.value, on_new_container);
      delta.updated.insert_or_assign(key,
                                     MapValue{std::move(write.value), write.lamport, write.peer});
    }
    // Keys written at the source and not at the target have no write there.
    for (auto& [key, write] : at_source) delta.updated.insert_or_assign(key, std::nullopt);
  }
  return {event::InternalDiff{std::move(delta)}, DiffCalcMode::Checkout};
}

}  // namespace zorl_internal::diff_calc
