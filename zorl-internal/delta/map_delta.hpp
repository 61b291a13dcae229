#pragma once

// Map diffs. `MapDelta` is the internal form handed to map states: per key, the entry at the
// target version (none when the key does not exist there). `ResolvedMapDelta` is the event
// form: per key, the new value (none for a deletion) and the stamp of the write. Writes are
// ordered by (lamport, peer), both unsigned.

#include <cstdint>
#include <optional>
#include <string>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/handler.hpp"

namespace zorl_internal::delta::map_delta {

using zorl_common::InternalString;

// One write of a map key: the value (none = deleted) and its stamp.
struct MapValue {
  std::optional<zorl_common::ZorlValue> value;
  zorl_common::Lamport lamp = 0;
  zorl_common::PeerID peer = 0;

  zorl_common::IdLp idlp() const { return {lamp, peer}; }
  friend bool operator==(const MapValue &, const MapValue &) = default;
};

struct MapDelta {
  zorl_common::FxHashMap<InternalString, std::optional<MapValue>> updated;

  // Folds a later delta in: new keys are taken; a later absent entry keeps this one; a present
  // entry replaces an absent one, or a present one with a smaller (lamport, peer).
  MapDelta compose(MapDelta later) &&;
  friend bool operator==(const MapDelta &, const MapDelta &) = default;
};

// One key of an event map delta: the new value (none = deleted) and the write's stamp.
struct ResolvedMapValue {
  std::optional<handler::ValueOrHandler> value;
  zorl_common::IdLp idlp;
  friend bool operator==(const ResolvedMapValue &, const ResolvedMapValue &) = default;
};

struct ResolvedMapDelta {
  zorl_common::FxHashMap<InternalString, ResolvedMapValue> updated;

  // Folds a later delta of the same map in: every key of `later` replaces this delta's entry
  // for that key, whatever the stamps, since a later diff describes the later state (a checkout
  // can move a key back to an older write). Keys only here stay.
  ResolvedMapDelta compose(ResolvedMapDelta later) &&;
  bool empty() const { return updated.empty(); }
  friend bool operator==(const ResolvedMapDelta &, const ResolvedMapDelta &) = default;
};

// Debug: MapValue { value: …, lamp: 3, peer: 1 }, MapDelta { updated: {…} },
// ResolvedMapValue { value: …, idlp: … }, ResolvedMapDelta { updated: {…} }.
void fmt_debug(std::string &out, const MapValue &v, bool alternate);
void fmt_debug(std::string &out, const MapDelta &v, bool alternate);
void fmt_debug(std::string &out, const ResolvedMapValue &v, bool alternate);
void fmt_debug(std::string &out, const ResolvedMapDelta &v, bool alternate);

}  // namespace zorl_internal::delta::map_delta
