#pragma once

// Diffs between the document and its container states.
//
// `InternalDiff` is what a container state is handed (by the diff calculation or a checkout);
// `Diff` is what it reports for events. Both are tagged unions over the container kinds. The
// sequence, map, tree and movable-list payloads are still empty records here; the counter
// payload is its increment.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>

#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"

namespace zorl_internal::event {

// How a diff is applied; states that resolve concurrent writes read it.
enum class DiffApplyMode : std::uint8_t {
  Checkout = 0,
  Import = 1,
  ImportGreaterUpdates = 2,
  Linear = 3
};

// A container's place in its parent: a map key (also a root's own name), a sequence position
// or a tree node.
struct Index {
  std::variant<zorl_common::InternalString, std::size_t, zorl_common::TreeID> v;
  friend bool operator==(const Index&, const Index&) = default;
};

// Payloads filled in by the sequence, map, tree and movable-list diff types.
struct ListRawDiff {};
struct RichtextRawDiff {};
struct MapDelta {};
struct TreeDelta {};
struct MovableListInnerDelta {};
struct UnknownDiff {};

// The diff handed to a container state; the variant order is the kind order below.
struct InternalDiff {
  using Variant = std::variant<ListRawDiff, RichtextRawDiff, MapDelta, TreeDelta,
                               MovableListInnerDelta, double, UnknownDiff>;
  enum class Kind : std::uint8_t { ListRaw, RichtextRaw, Map, Tree, MovableList, Counter, Unknown };
  Variant v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  // The increment of a counter diff, or null for other kinds.
  const double* as_counter() const { return std::get_if<double>(&v); }
};

// Event payloads filled in by the delta and diff types.
struct ListEventDelta {};
struct TextEventDelta {};
struct ResolvedMapDelta {};
struct TreeDiff {};

// The event diff a container state reports: List 0, Text 1, Map 2, Tree 3, Counter 4, Unknown 5.
struct Diff {
  using Variant =
      std::variant<ListEventDelta, TextEventDelta, ResolvedMapDelta, TreeDiff, double, UnknownDiff>;
  enum class Kind : std::uint8_t { List, Text, Map, Tree, Counter, Unknown };
  Variant v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  const double* as_counter() const { return std::get_if<double>(&v); }
};

}  // namespace zorl_internal::event
