/*
 * Registers the child first, because the parent link is recorded against the index that
 * registration returns, and hands that index back.
 */
#include "zorl-internal/parent.hpp"

namespace zorl_internal::parent {

container::idx::ContainerIdx register_container_and_parent_link(
    const arena::SharedArena& arena, container::idx::ContainerIdx container,
    const zorl_common::ContainerID& child) {
  auto child_idx = arena.register_container(child);
  arena.set_parent(child_idx, container);
  return child_idx;
}

}  // namespace zorl_internal::parent
