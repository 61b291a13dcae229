/*
 * Merges successive map diffs key by key and renders diffs and their entries as debug text. Both
 * merges reuse the earlier delta's map for the result and move entries out of the later one, so
 * neither operand is usable afterwards.
 */
#include "zorl-internal/delta/map_delta.hpp"

#include <utility>

#include "zorl-common/debug_format.hpp"

namespace zorl_internal::delta::map_delta {

MapDelta MapDelta::compose(MapDelta later) && {
  for (auto& [key, entry] : later.updated) {
    auto it = updated.find(key);
    if (it == updated.end()) {
      updated.emplace(key, std::move(entry));
      continue;
    }
    // Skipping here also protects the stamp comparison below, which dereferences `entry`.
    if (!entry) continue;
    // A held stamp (5, 2) yields to (5, 3) or (6, 1) but stays against (4, 9); on equal stamps the
    // held entry stays.
    if (!it->second || it->second->idlp() < entry->idlp()) it->second = std::move(entry);
  }
  // `*this` is an lvalue even in an rvalue-qualified method, so without the move the whole map
  // would be copied.
  return std::move(*this);
}

ResolvedMapDelta ResolvedMapDelta::compose(ResolvedMapDelta later) && {
  for (auto& [key, entry] : later.updated) updated.insert_or_assign(key, std::move(entry));
  return std::move(*this);
}

namespace {

using zorl_common::debug_format::DebugSeq;
using zorl_common::debug_format::DebugStruct;

// Entries appear in the map's own iteration order, unsorted, so equal maps may print differently.
template <class Map>
std::string keys_debug(const Map& map, bool alternate) {
  std::string out;
  DebugSeq seq(out, alternate, '{', '}');
  for (const auto& [key, value] : map) seq.entry(key, value);
  seq.finish();
  return out;
}

}  // namespace

void fmt_debug(std::string& out, const MapValue& v, bool alternate) {
  DebugStruct(out, "MapValue", alternate)
      .field("value", v.value)
      .field("lamp", v.lamp)
      .field("peer", v.peer)
      .finish();
}

void fmt_debug(std::string& out, const MapDelta& v, bool alternate) {
  DebugStruct(out, "MapDelta", alternate)
      .field_text("updated", keys_debug(v.updated, alternate))
      .finish();
}

void fmt_debug(std::string& out, const ResolvedMapValue& v, bool alternate) {
  DebugStruct(out, "ResolvedMapValue", alternate)
      .field("value", v.value)
      .field("idlp", v.idlp)
      .finish();
}

void fmt_debug(std::string& out, const ResolvedMapDelta& v, bool alternate) {
  DebugStruct(out, "ResolvedMapDelta", alternate)
      .field_text("updated", keys_debug(v.updated, alternate))
      .finish();
}

}  // namespace zorl_internal::delta::map_delta
