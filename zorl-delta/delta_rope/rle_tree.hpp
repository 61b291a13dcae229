#pragma once

// The B-tree behind a delta rope: one `DeltaItem` per leaf, `Len` cached in every node, and
// the finder that locates a position in `data_len` units.

#include <fmt/core.h>

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "zorl-common/generic_btree.hpp"
#include "zorl-delta/delta_item.hpp"

namespace zorl_delta::delta_rope::rle_tree {

// The cache of a node and of the whole rope. `data_len`: units on the result side (retained
// plus inserted); `delta_len`: the items' total length (retained, inserted and deleted).
struct Len {
  std::size_t data_len = 0;
  std::size_t delta_len = 0;
  friend bool operator==(const Len&, const Len&) = default;
};

inline void fmt_debug(std::string& out, const Len& len, bool alternate) {
  zorl_common::debug_format::DebugStruct(out, "Len", alternate)
      .field("data_len", len.data_len)
      .field("delta_len", len.delta_len)
      .finish();
}

template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
struct DeltaTreeTrait {
  using Elem = DeltaItem<V, Attr>;
  using Cache = Len;

  static Len elem_cache(const Elem& item) { return {item.data_len(), item.rle_len()}; }
  static void add_child_cache(Len& node, const Len& child) {
    node.data_len += child.data_len;
    node.delta_len += child.delta_len;
  }
  static std::size_t rle_len(const Elem& item) { return item.rle_len(); }
  static bool can_merge(const Elem& left, const Elem& right) { return left.can_merge(right); }
  static void merge_right(Elem& left, const Elem& right) { left.merge_right(right); }
  static void merge_left(Elem& right, const Elem& left) { right.merge_left(left); }
  static Elem split(Elem& item, std::size_t offset) { return item.split(offset); }
};

// Finds a position in `data_len` units. A child is entered when the remaining position is
// below its `data_len`, so a boundary belongs to the later item at offset 0 and pure deletes
// are never chosen for a position they border. When no child takes it, the last child is
// entered with what remains: the answer is the last item, at or past its end, not found.
template <delta_trait::DeltaValue V, delta_trait::DeltaAttr Attr>
struct LenFinder {
  std::size_t left;

  std::size_t find_child(std::span<const Len> caches) {
    for (std::size_t i = 0; i + 1 < caches.size(); ++i) {
      if (left < caches[i].data_len) return i;
      left -= caches[i].data_len;
    }
    return caches.size() - 1;
  }
  std::pair<std::size_t, bool> find_elem(const DeltaItem<V, Attr>& item) {
    return {left, left < item.data_len()};
  }
};

}  // namespace zorl_delta::delta_rope::rle_tree

// Diagnostics render the cache as "Len { data_len: 1, delta_len: 2 }".
template <>
struct fmt::formatter<zorl_delta::delta_rope::rle_tree::Len>
    : zorl_delta::delta_trait::DebugFormatter<zorl_delta::delta_rope::rle_tree::Len> {};
