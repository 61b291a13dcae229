#pragma once

// The movable list's item tree: every list item, dead or alive, in sequence order, kept in the
// aggregate B-tree. Each node caches how many items lie below it (`include_dead_len`) and how
// many of them hold an element (`user_len`), so positions convert between the two counts in
// logarithmic time.
//
// A *visible index* counts alive items only; an *op index* counts every item.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::state::movable_list_state {

// One slot of the sequence, made by an insert or a move op.
struct ListItem {
  // The element in this slot; none for a dead item.
  std::optional<zorl_common::CompactIdLp> pointed_by;
  // The op that created the slot.
  zorl_common::IdFull id;

  bool alive() const { return pointed_by.has_value(); }
  friend bool operator==(const ListItem&, const ListItem&) = default;
};

// Debug: ListItem { pointed_by: ..., id: ... }.
void fmt_debug(std::string& out, const ListItem& v, bool alternate);
inline void fmt_display(std::string& out, const ListItem& v) { fmt_debug(out, v, false); }

}  // namespace zorl_internal::state::movable_list_state

namespace zorl_internal::state::movable_list_state::list_item_tree {

// A node's counts of the items below it.
struct Cache {
  std::int32_t include_dead_len = 0;
  std::int32_t user_len = 0;
  friend bool operator==(const Cache&, const Cache&) = default;
};

// Debug: Cache { include_dead_len: 3, user_len: 2 }.
void fmt_debug(std::string& out, const Cache& v, bool alternate);
inline void fmt_display(std::string& out, const Cache& v) { fmt_debug(out, v, false); }

// Which of the two counts a position is in.
enum class IndexKind : std::uint8_t { Visible, Op };

inline std::int32_t count_of(const Cache& cache, IndexKind kind) {
  return kind == IndexKind::Visible ? cache.user_len : cache.include_dead_len;
}

struct MovableListTreeTrait {
  using Elem = ListItem;
  using Cache = list_item_tree::Cache;
  static Cache elem_cache(const ListItem& item) { return {1, item.alive() ? 1 : 0}; }
  static void add_child_cache(Cache& node, const Cache& child) {
    node.include_dead_len += child.include_dead_len;
    node.user_len += child.user_len;
  }
};

using ListItemTree = zorl_common::generic_btree::BTree<MovableListTreeTrait>;

// Steers a query to the item at an index of one kind: at each node, children whose count does
// not exceed the remainder are passed over; when none exceeds it the last child is entered, so
// an index at or past the total lands after the last item (found false).
struct IndexFinder {
  std::size_t left;
  IndexKind kind;

  std::size_t find_child(std::span<const Cache> caches) {
    for (std::size_t i = 0; i < caches.size(); ++i) {
      const auto count = static_cast<std::size_t>(std::max(count_of(caches[i], kind), 0));
      if (count > left) return i;
      if (i + 1 == caches.size()) return i;
      left -= count;
    }
    return 0;
  }
  std::pair<std::size_t, bool> find_elem(const ListItem& item) {
    const std::size_t count = kind == IndexKind::Op || item.alive() ? 1 : 0;
    if (left < count) return {0, true};
    return {1, false};
  }
};

}  // namespace zorl_internal::state::movable_list_state::list_item_tree

template <>
struct fmt::formatter<zorl_internal::state::movable_list_state::ListItem>
    : zorl_common::debug_format::Formatter<zorl_internal::state::movable_list_state::ListItem> {};
template <>
struct fmt::formatter<zorl_internal::state::movable_list_state::list_item_tree::Cache>
    : zorl_common::debug_format::Formatter<
          zorl_internal::state::movable_list_state::list_item_tree::Cache> {};
