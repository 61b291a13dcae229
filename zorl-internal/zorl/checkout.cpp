// Checkout and detached editing: moving the document state to another version of its history.

#include <memory>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-internal/diff_calc.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {

using event::EventTrigger;
using zorl_common::InternalString;

namespace {

constexpr std::string_view kCheckoutOrigin = "checkout";

std::string debug_of(const Frontiers& frontiers) {
  std::string out;
  version::frontiers::fmt_debug(out, frontiers, false);
  return out;
}

}  // namespace

std::expected<void, ZorlError> ZorlDoc::_checkout_without_emitting(const Frontiers& frontiers,
                                                                   bool to_shrink_frontiers,
                                                                   bool /*to_commit_then_renew*/) {
  return _checkout_without_emitting_with_event(
      frontiers, to_shrink_frontiers, InternalString(kCheckoutOrigin), EventTrigger::Checkout);
}

std::expected<void, ZorlError> ZorlDoc::_checkout_without_emitting_with_event(
    const Frontiers& frontiers, bool to_shrink_frontiers, InternalString origin,
    EventTrigger trigger) {
  if (!txn_->is_locked()) {
    return std::unexpected(
        ZorlError::TransactionError{"checkout requires the transaction mutex to be held"});
  }
  const Frontiers current = state_frontiers();
  if (current == frontiers) {
    set_detached(frontiers != oplog_frontiers());
    return {};
  }

  auto oplog = oplog_->lock();
  const oplog::AppDag& dag = oplog->dag();
  if (dag.is_before_shallow_root(frontiers)) {
    return std::unexpected(ZorlError::SwitchToVersionBeforeShallowRoot{});
  }
  Frontiers target = frontiers;
  if (to_shrink_frontiers) {
    auto shrunk = version::frontiers::shrink_frontiers(frontiers, dag);
    if (!shrunk) return std::unexpected(ZorlError::FrontiersNotFound{shrunk.error()});
    target = std::move(*shrunk);
  }

  auto state = state_->lock();
  if (target == state->frontiers) return {};
  auto calculator = diff_calc_->lock();

  for (const zorl_common::ID id : target) {
    const auto end = dag.vv().get(id.peer);
    if (id.counter < 0 || !end || id.counter >= *end) {
      return std::unexpected(ZorlError::FrontiersNotFound{id});
    }
  }
  auto from_vv = dag.frontiers_to_vv(state->frontiers);
  if (!from_vv) {
    return std::unexpected(ZorlError::NotFoundError{"Cannot find the current state version " +
                                                    debug_of(state->frontiers)});
  }
  auto to_vv = dag.frontiers_to_vv(target);
  if (!to_vv) {
    return std::unexpected(
        ZorlError::NotFoundError{"Cannot find the specified version " + debug_of(target)});
  }

  // Set before the state moves, so that anything reading the flag during the move sees a
  // document that no longer follows its change log; only a return to the latest clears it.
  set_detached(true);
  if (!*calculator) {
    *calculator = std::make_shared<diff_calc::DiffCalculator>(diff_calc::RetainMode::Reusable);
  }
  auto [diffs, mode] =
      (*calculator)->calc_diff_internal(*oplog, *from_vv, state->frontiers, *to_vv, target);
  (void)mode;
  if ((*calculator)->refused()) {
    calculator->reset();
    return std::unexpected(ZorlError::DecodeError{diff_calc::kHistoryDoesNotFit});
  }
  event::InternalDocDiff batch;
  batch.origin = std::move(origin);
  batch.by = trigger;
  batch.diff = std::move(diffs);
  batch.new_version = std::move(target);
  return state->apply_diff(std::move(batch), event::DiffApplyMode::Checkout);
}

std::expected<void, ZorlError> ZorlDoc::_checkout_to_latest_without_commit_with_event(
    InternalString origin, EventTrigger trigger) {
  const Frontiers latest = oplog_frontiers();
  if (auto moved = _checkout_without_emitting_with_event(latest, false, std::move(origin), trigger);
      !moved) {
    return moved;
  }
  emit_events();
  if (config_.detached_editing_enabled()) renew_peer_id();
  set_detached(false);
  return {};
}

std::expected<void, ZorlError> ZorlDoc::checkout(const Frontiers& frontiers) {
  const bool was_detached = is_detached();
  auto [options, slot] = barrier_commit();

  auto result = _checkout_without_emitting(frontiers, true, true);
  if (result) emit_events();
  slot.reset();
  // Drawn after the commit, so ops made at the version the state now shows get the new id.
  if (result && config_.detached_editing_enabled()) renew_peer_id();

  bool reopen = false;
  if (config_.detached_editing_enabled()) {
    reopen = true;
  } else {
    // A read-only detached document keeps no open transaction.
    reopen = result ? !is_detached() : !was_detached;
  }
  if (reopen) renew_txn_if_auto_commit(std::move(options));
  return result;
}

void ZorlDoc::checkout_to_latest() {
  auto [options, slot] = barrier_commit();
  if (is_detached()) {
    auto moved = _checkout_to_latest_without_commit_with_event(InternalString(kCheckoutOrigin),
                                                               EventTrigger::Checkout);
    // Only a history that does not replay (a damaged or crafted one) refuses; the document then
    // stays detached at the version it showed, which callers can see.
    if (moved) emit_events();
  }
  slot.reset();
  renew_txn_if_auto_commit(std::move(options));
}

void ZorlDoc::set_detached_editing(bool enabled) {
  config_.set_detached_editing(enabled);
  if (!enabled || !is_detached()) return;
  auto [options, slot] = barrier_commit();
  renew_peer_id();
  slot.reset();
  renew_txn_if_auto_commit(std::move(options));
}

}  // namespace zorl_internal::zorl
