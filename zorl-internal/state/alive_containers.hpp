#pragma once

// The alive-container set: every container the current value reaches from a stored root,
// through container values (map entries, list elements, tree node metadata) and mergeable
// children. `DocState::ensure_all_alive_containers` (state/alive_containers.cpp) computes it.

#include <memory>
#include <vector>

#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state {

// Ascending index order, so exports that walk it come out the same on every run.
using AliveSet = std::vector<container::idx::ContainerIdx>;

// The last computed alive set and what it was computed from.
struct AliveContainersCache {
  version::Frontiers version;
  std::vector<container::idx::ContainerIdx> roots;
  std::shared_ptr<const AliveSet> alive;
};

}  // namespace zorl_internal::state
