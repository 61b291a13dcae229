#pragma once

// `MovableListState`: the current state of a movable list container, a sequence whose elements
// keep their identity when they are moved or overwritten (data model and primitives in
// movable_list_state/inner.hpp).
//
// Local ops carry op indexes (dead items counted); events and the handlers' reads use visible
// indexes. A diff from the diff calculator is applied in three phases, deletions, insertions,
// then elements, and each step's event is composed onto one running list event delta (in
// visible indexes of the list before the change).
//
// Concurrent writes: position and value are separate registers per element. In the Import mode
// a position or value is taken only when its op id is greater by (lamport, peer) than the one
// held; the other modes take what the diff states.
//
// Stored form: movable_list_state/snapshot.hpp.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-internal/state/container_state.hpp"
#include "zorl-internal/state/movable_list_state/inner.hpp"

namespace zorl_internal::state::movable_list_state {

using ByteView = std::span<const std::uint8_t>;

class MovableListState {
 public:
  // An empty state.
  explicit MovableListState(ContainerIdx idx) : idx_(idx) {}
  MovableListState(ContainerIdx idx, inner::InnerState inner)
      : idx_(idx), inner_(std::move(inner)) {}

  ContainerIdx idx() const { return idx_; }
  const inner::InnerState& inner() const { return inner_; }
  inner::InnerState& inner_mut() { return inner_; }

  // Applies an insert, delete, move or set; reports the child containers a delete or a set made
  // unreachable. Any other content is a broken invariant. Never fails.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Refuses a diff whose items reach past the list's items (dead ones included) before anything
  // is applied.
  std::expected<void, ZorlError> validate_diff(const event::InternalDiff& diff) const;
  // Applies a movable list diff and returns the list event delta (visible indexes of the old
  // list). Child containers in the event become handlers registered in `ctx.arena`.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // The same, dropping the event.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx) {
    apply_diff_and_convert(std::move(diff), ctx);
    return {};
  }
  // The event delta that builds the visible list from an empty one, in inserts of at most 8
  // values. Child containers become handlers registered in `ctx.arena`.
  event::Diff to_diff(const ApplyContext& ctx) const;

  // The values of the alive items as a List value.
  ZorlValue get_value() const;
  // The value at a visible index; none past the end.
  std::optional<ZorlValue> get(std::size_t index) const { return inner_.get(index); }
  // The visible length.
  std::size_t len() const { return inner_.visible_len(); }
  // A child container's visible index as a sequence index.
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  // No list item and no element.
  bool is_state_empty() const { return inner_.is_empty(); }

  // Appends the value part and the state part of the stored blob.
  void encode_snapshot_fast(zorl_common::compact::Buffer& out) const;
  void encode_snapshot(zorl_common::compact::Buffer& out) const { encode_snapshot_fast(out); }
  // Reads the value part: the list value and the bytes after it, or "Decode list value failed".
  static std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_value(ByteView bytes);
  // Rebuilds a state from its value and state part; every fault is a DecodeError.
  static std::expected<MovableListState, ZorlError> decode_snapshot_fast(ContainerIdx idx,
                                                                         ZorlValue value,
                                                                         ByteView state_part);

 private:
  ContainerIdx idx_;
  inner::InnerState inner_;
};

}  // namespace zorl_internal::state::movable_list_state
