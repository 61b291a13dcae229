#pragma once

// Helpers of `DocState::apply_diff` (state/apply_diff.cpp): the child containers a diff names.

#include <vector>

#include "zorl-internal/arena.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/event.hpp"

namespace zorl_internal::state::apply_diff {

// Children that an event diff hands out: a list's inserted handlers, a map's updated handlers,
// the metadata map of each created tree node (registered in the arena). Other kinds name none.
std::vector<container::idx::ContainerIdx> children_of_diff(const event::Diff& diff,
                                                           const arena::SharedArena& arena);

// Children that an internal diff creates, in the order found: updated map values, inserted list
// values, movable-list element values that are containers, and the metadata map of each created
// tree node. Text and counter diffs name none.
std::vector<zorl_common::ContainerID> children_of_internal_diff(const event::InternalDiff& diff,
                                                                const arena::SharedArena& arena);

}  // namespace zorl_internal::state::apply_diff
