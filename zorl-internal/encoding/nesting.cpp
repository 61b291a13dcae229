#include "zorl-internal/encoding/nesting.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/container_wrapper.hpp"

namespace zorl_internal::encoding::nesting {

using zorl_common::ContainerID;
using zorl_common::kMaxValueDepth;

ZorlError too_deep() {
  return ZorlError::DecodeError{"containers nested deeper than " + std::to_string(kMaxValueDepth) +
                                " levels"};
}

std::expected<void, ZorlError> check_created_children(
    const ::zorl_internal::arena::SharedArena& arena, const change::Change& change) {
  bool deep = false;
  const std::function<void(const ContainerID&)> visit = [&](const ContainerID& child) {
    if (deep) return;
    const auto idx = arena.id_to_idx(child);
    if (!idx) return;
    const auto depth = arena.get_depth(*idx);
    deep = depth && *depth > kMaxValueDepth;
  };
  for (const op::Op& op : change.ops) {
    op::content::visit_created_children(op.content, arena, visit);
    if (deep) return std::unexpected(too_deep());
  }
  return {};
}

std::expected<void, ZorlError> check_stored_parents(
    std::span<const std::pair<Bytes, Bytes>> entries) {
  using state::container_wrapper::ContainerWrapper;
  // Each stored container's parent as its header names it; none for a container that names
  // none.
  zorl_common::FxHashMap<ContainerID, std::optional<ContainerID>> parent_of;
  parent_of.reserve(entries.size());
  for (const auto& [key, blob] : entries) {
    auto id = ContainerID::try_from_bytes(key.span());
    if (!id) continue;
    auto header = ContainerWrapper::decode_header(blob.span());
    if (!header) continue;
    parent_of.emplace(std::move(*id), std::move(header->parent));
  }

  // Depths found so far; 0 marks a container on the chain being walked, so a ring of parents
  // ends the walk instead of going round it.
  zorl_common::FxHashMap<ContainerID, std::uint32_t> depth_of;
  depth_of.reserve(parent_of.size());
  std::vector<const ContainerID*> chain;
  for (const auto& [start, unused] : parent_of) {
    if (depth_of.contains(start)) continue;
    // Up from `start` to a container whose depth is known, a root, or one the store lacks.
    chain.clear();
    std::uint32_t above = 0;
    const ContainerID* at = &start;
    for (;;) {
      chain.push_back(at);
      depth_of.emplace(*at, 0);
      const auto link = parent_of.find(*at);
      if (link == parent_of.end() || !link->second) break;
      const ContainerID& parent = *link->second;
      if (const auto known = depth_of.find(parent); known != depth_of.end()) {
        above = known->second;
        break;
      }
      at = &parent;
    }
    // Every chain is walked once; a deep one is refused at its first container past the limit.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      ++above;
      if (above > kMaxValueDepth) return std::unexpected(too_deep());
      depth_of[**it] = above;
    }
  }
  return {};
}

}  // namespace zorl_internal::encoding::nesting
