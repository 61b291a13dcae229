#include "zorl-internal/delta/map_delta.hpp"

#include <utility>

namespace zorl_internal::delta::map_delta {

MapDelta MapDelta::compose(MapDelta later) && {
  for (auto& [key, entry] : later.updated) {
    auto it = updated.find(key);
    if (it == updated.end()) {
      updated.emplace(key, std::move(entry));
      continue;
    }
    if (!entry) continue;
    if (!it->second || it->second->idlp() < entry->idlp()) it->second = std::move(entry);
  }
  return std::move(*this);
}

ResolvedMapDelta ResolvedMapDelta::compose(ResolvedMapDelta later) && {
  for (auto& [key, entry] : later.updated) updated.insert_or_assign(key, std::move(entry));
  return std::move(*this);
}

}  // namespace zorl_internal::delta::map_delta
