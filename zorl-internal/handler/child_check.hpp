#pragma once

// The check that keeps detached containers free of cycles.
//
// A detached container locks its own state while it reads or attaches its children, and each
// child locks its own in turn; a detached container that held itself, directly or through a
// detached child, would lock one state twice and never return. Inserting a child into a
// detached container therefore first walks the child's detached containers.

#include <expected>
#include <string_view>

#include "zorl-common/error.hpp"

namespace zorl_internal::handler {

class Handler;

// The text of the `ArgErr` given for such an insertion.
inline constexpr std::string_view kChildHoldsParentText =
    "Cannot insert a container into itself or into a container it holds";

// Refuses, with `ArgErr`, putting `child` into the detached container whose shared state is
// `parent_state` when `child` is that container or holds it at any depth (through map values,
// list elements or tree node metadata). Takes each detached state it reaches one at a time and
// never the parent's, so the caller must not hold any detached container's lock.
std::expected<void, zorl_common::ZorlError> ensure_child_not_holding(const void* parent_state,
                                                                     const Handler& child);

}  // namespace zorl_internal::handler
