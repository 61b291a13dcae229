#pragma once

// Sizing changes for blocks: the estimated bytes a change takes in a change block, where an
// appended change goes (merged into the block's last change, pushed after it, or into a new
// block), and cutting a change too large for one block into pieces.
//
// Estimates are never exact: they decide when a block is full. A change counts its ops'
// estimates plus 4 bytes per dependency (4 at least). A block holds about
// `BLOCK_ESTIMATE_LIMIT` estimated bytes; a single op that continues the block's last op is
// merged past the limit, since it adds nothing to the block's tables.

#include <cstdint>
#include <functional>

#include "zorl-internal/change.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::oplog::change_store::split {

using change::Change;

// Estimated bytes at which a block stops taking changes.
inline constexpr std::uint64_t BLOCK_ESTIMATE_LIMIT = 4096;

// 4 bytes per dependency, 4 for a change without any.
std::uint64_t deps_estimate(const version::Frontiers& deps);
// The op content's estimate for its container's kind.
std::uint64_t op_estimate(const op::Op& op);
// The ops' estimates plus the dependencies' estimate.
std::uint64_t change_estimate(const Change& change);
// `change_estimate` while it is at most `cap`; past that, some value above `cap`, since the
// rest of the ops are not counted.
std::uint64_t change_estimate_capped(const Change& change, std::uint64_t cap);

// Where an appended change goes in its peer's newest block.
enum class Placement : std::uint8_t {
  Merge,     // its ops join the block's last change
  Push,      // it follows the block's last change
  NewBlock,  // it starts a block of its own
};

// The placement of `next` after `last` (the block's last change; null for an empty list),
// where `total` is the block's estimate plus `next`'s and `interval` the merge interval in
// seconds (0 when the caller does not use it).
Placement choose_placement(const Change* last, const Change& next, std::uint64_t total,
                           std::int64_t interval);

// Moves the ops of `next` onto `last` with run-length joining; answers the estimate this adds
// to the block: an op joined onto the previous op adds nothing, any other op its own estimate.
// `next`'s dependencies, timestamp and message are dropped, and its ops are moved out.
std::uint64_t merge_into(Change& last, Change&& next);

// Cuts `change` into pieces of at most `BLOCK_ESTIMATE_LIMIT` estimated bytes (the first piece
// also carries the dependencies' estimate) and hands each to `insert`, in order. Each piece
// after the first depends only on the previous piece's last op. Only text and list inserts are
// cut inside an op; when the dependencies leave no room for the first op, one atom of it goes
// into the first piece anyway. The ops are moved out of `change`, not copied; `insert` also
// gets the piece's `change_estimate`.
void split_large_change(Change change, const std::function<void(Change, std::uint64_t)>& insert);
// As `split_large_change`, leaving `change` with its ops moved from, so that the caller may
// reuse their buffer.
void split_large_change_in_place(Change& change,
                                 const std::function<void(Change, std::uint64_t)>& insert);

}  // namespace zorl_internal::oplog::change_store::split
