#pragma once

// Whether a tree diff fits a tree state, checked before the state applies it.
//
// A diff is computed from the history; the state it is applied to may come from the same file
// without matching that history (a damaged or crafted snapshot). Applied, such a diff would name
// a node the tree does not hold, place a child under a key another child holds, or close a
// loop of parents, each a broken invariant of the state. The check follows the diff's items
// over the places of the nodes they touch, as `TreeState::apply_diff` or `apply_diff_and_convert`
// would, without copying or changing the state.

#include <expected>

#include "zorl-common/error.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/state/tree_state.hpp"

namespace zorl_internal::state::tree_state {

// Nothing when `diff` (a tree diff) fits `state`; else DecodeError "tree diff does not fit the
// tree: ..." naming the first node that does not. `converting`: the diff is to be applied by
// `apply_diff_and_convert` rather than `apply_diff`; `mode` is the apply context's.
std::expected<void, ZorlError> validate_diff(const TreeState& state,
                                             const event::InternalDiff& diff, bool converting,
                                             DiffApplyMode mode);

}  // namespace zorl_internal::state::tree_state
