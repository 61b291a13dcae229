#pragma once

// Following the chain of containers replaced while applying diffs: a container re-created during
// one application answers to its replacement's id, and that replacement may itself be replaced.

#include <cstddef>
#include <utility>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::handler {

// Walks from `id` through its replacements and returns the first id for which `stop` is true, or
// the end of the chain. Each replacement is newer, so the chain ends; the bound of
// `remap.size()` steps stops a table that loops anyway.
template <class Stop>
zorl_common::ContainerID follow_remap(
    const zorl_common::FxHashMap<zorl_common::ContainerID, zorl_common::ContainerID>& remap,
    zorl_common::ContainerID id, Stop stop) {
  for (std::size_t steps = 0; steps < remap.size() && !stop(id); ++steps) {
    auto next = remap.find(id);
    if (next == remap.end()) break;
    id = next->second;
  }
  return id;
}

// The end of the chain from `id` (or `id` itself when it was not replaced).
inline zorl_common::ContainerID follow_remap(
    const zorl_common::FxHashMap<zorl_common::ContainerID, zorl_common::ContainerID>& remap,
    zorl_common::ContainerID id) {
  return follow_remap(remap, std::move(id), [](const zorl_common::ContainerID&) { return false; });
}

}  // namespace zorl_internal::handler
