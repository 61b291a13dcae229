/*
 * Gives the tree state tests one fixed container index to build trees with, and reads a parent's
 * children back as ids in sibling order.
 */
#pragma once

// Helpers the tree state tests share.

#include <vector>

#include "zorl-internal/state/tree_state.hpp"

namespace zorl_internal::tests {

inline container::idx::ContainerIdx tree_idx() {
  return container::idx::ContainerIdx::from_type_and_slot(zorl_common::ContainerType::Tree, 0);
}

inline std::vector<zorl_common::TreeID> child_ids(const state::tree_state::TreeState& t,
                                                  const delta::tree::TreeParentId& parent) {
  std::vector<zorl_common::TreeID> out;
  // A parent without a child list gives an empty result, not a failure.
  if (const state::tree_state::NodeChildren* list = t.get_children(parent)) {
    for (const auto& [key, id] : list->iter()) out.push_back(id);
  }
  return out;
}

}  // namespace zorl_internal::tests
