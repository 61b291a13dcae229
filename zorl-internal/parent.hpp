#pragma once

// Recording the containers an operation creates.

#include "zorl-common/container_id.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/container/idx.hpp"

namespace zorl_internal::parent {

// Registers `child`, a container created by an operation on `container`, and links it to that
// container. Returns the child's index.
container::idx::ContainerIdx register_container_and_parent_link(
    const arena::SharedArena& arena, container::idx::ContainerIdx container,
    const zorl_common::ContainerID& child);

}  // namespace zorl_internal::parent
