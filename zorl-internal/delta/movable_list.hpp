#pragma once

// The internal diff of a movable list: how its list items change (a sequence delta in op
// indexes whose inserts carry list item ids) and the elements whose position or value differ
// at the target version.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-delta/delta_trait.hpp"
#include "zorl-internal/delta/seq.hpp"

namespace zorl_internal::delta::movable_list {

// The ids of inserted list items, one per item.
struct ListItemIds {
  std::vector<zorl_common::IdFull> ids;

  std::size_t rle_len() const { return ids.size(); }
  // Item ids never join: each insert keeps its own run.
  bool try_merge(const ListItemIds&) { return false; }
  ListItemIds take_front(std::size_t n) {
    ListItemIds front{{ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n)}};
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n));
    return front;
  }
  friend bool operator==(const ListItemIds&, const ListItemIds&) = default;
};

// An element's state at the target version.
struct ElementDelta {
  // Its position (list item id); none when the diff does not state it.
  std::optional<zorl_common::IdLp> pos;
  zorl_common::ZorlValue value;
  // The value changed within the diffed range.
  bool value_updated = false;
  // The op that set `value`; none when the diff does not state the value.
  std::optional<zorl_common::IdLp> value_id;
  friend bool operator==(const ElementDelta&, const ElementDelta&) = default;
};

struct MovableListInnerDelta {
  seq::Delta<ListItemIds, zorl_delta::delta_trait::NoAttr> list;
  zorl_common::FxHashMap<zorl_common::CompactIdLp, ElementDelta> elements;
  friend bool operator==(const MovableListInnerDelta&, const MovableListInnerDelta&) = default;
};

// Debug: ListItemIds([IdFull { … }]), ElementDelta { pos, value, value_updated, value_id },
// MovableListInnerDelta { list, elements }.
void fmt_debug(std::string& out, const ListItemIds& v, bool alternate);
void fmt_debug(std::string& out, const ElementDelta& v, bool alternate);
void fmt_debug(std::string& out, const MovableListInnerDelta& v, bool alternate);

}  // namespace zorl_internal::delta::movable_list
