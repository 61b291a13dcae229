#pragma once

// The merge tracker's rope: every element ever inserted into one sequence container, in
// document order, never removed. Deleted elements and elements inserted outside the version
// being looked at stay in place and are only marked (`Status`). Every node caches how many of
// its elements are active and how many carry a diff status.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/container/richtext/fugue_span.hpp"

namespace zorl_internal::container::richtext::tracker::crdt_rope {

using fugue_span::FugueSpan;
using zorl_common::ID;
using zorl_common::generic_btree::LeafIndex;

// The aggregate of an element or a subtree.
struct Cache {
  // Active elements (an element counts its length when active, else 0).
  std::int32_t len = 0;
  // Elements that carry a diff status (an element counts 1).
  std::int32_t changed_num = 0;
  friend bool operator==(const Cache&, const Cache&) = default;
};

struct CrdtRopeTrait {
  using Elem = FugueSpan;
  using Cache = crdt_rope::Cache;
  static Cache elem_cache(const Elem& e) {
    return {static_cast<std::int32_t>(e.activated_len()), e.diff_status ? 1 : 0};
  }
  static void add_child_cache(Cache& node, const Cache& child) {
    node.len += child.len;
    node.changed_num += child.changed_num;
  }
  static std::size_t rle_len(const Elem& e) { return e.rle_len(); }
  static bool can_merge(const Elem& l, const Elem& r) { return FugueSpan::can_merge(l, r); }
  static void merge_right(Elem& l, const Elem& r) { l.merge_right(r); }
  static void merge_left(Elem& r, const Elem& l) {
    FugueSpan merged = l;
    merged.merge_right(r);
    r = std::move(merged);
  }
  static Elem split(Elem& e, std::size_t offset) {
    return e.split(static_cast<std::uint32_t>(offset));
  }
};

using Tree = zorl_common::generic_btree::BTree<CrdtRopeTrait>;
using RopeCursor = zorl_common::generic_btree::Cursor;

// The leaf holding the element an op ID inserted, for placing among concurrent insertions.
using LeafLookup = std::function<std::optional<LeafIndex>(ID)>;

// What an insertion did: the leaf now holding the new element and the leaves made by
// splitting existing elements (their op IDs must be re-pointed).
struct InsertResult {
  LeafIndex leaf;
  std::vector<LeafIndex> splitted;
};

class CrdtRope {
 public:
  CrdtRope() = default;

  // Number of active elements.
  std::int32_t len() const { return tree_.root_cache().len; }
  bool empty() const { return tree_.empty(); }

  // The place just after the p-th active element (p = 0: the first leaf, offset 0). The
  // offset is 0 on an inactive element. None for an empty rope.
  std::optional<RopeCursor> query_prefer_left(std::int32_t p) const;
  // The place of the active element with index p (0-based).
  std::optional<RopeCursor> query_prefer_right(std::int32_t p) const;

  // Document order; an absent leaf counts as after every leaf.
  std::strong_ordering cmp_pos(std::optional<LeafIndex> a, std::optional<LeafIndex> b) const {
    return tree_.cmp_pos(a, b);
  }

  // Appends an element after the last one, merging when the elements allow.
  LeafIndex push(FugueSpan elem) { return tree_.push(std::move(elem)); }

  // Places a new element (default status, no diff status, origins absent: they are filled
  // here) at active position `pos` among the concurrent insertions found there. `lookup` must
  // know every right origin it is asked about.
  InsertResult insert(std::int32_t pos, FugueSpan elem, const LeafLookup& lookup);

  // Marks the active elements pos .. pos + len deleted. The target start names the first of
  // them (element k: counter + k) and becomes the `real_id` of deleted content that had none.
  // `reversed` with len != 1 deletes one element at a time from right to left. `on_deleted`
  // sees every newly deleted element, in deletion order. Returns the leaves made by splitting.
  std::vector<LeafIndex> delete_range(ID target_start, std::int32_t pos, std::int32_t len,
                                      bool reversed,
                                      const std::function<void(const FugueSpan&)>& on_deleted);

  const FugueSpan& elem(LeafIndex leaf) const { return tree_.elem(leaf); }
  const Tree& tree() const { return tree_; }
  // For the tracker's status moves; refresh the caches after changing elements.
  Tree& tree_mut() { return tree_; }

  // Every element in document order: f(LeafIndex, const FugueSpan&).
  template <class F>
  void for_each(F&& f) const {
    tree_.for_each(f);
  }

  // Every element that carries a diff status, in document order, with the number of active
  // elements before it: f(LeafIndex, const FugueSpan&, std::int32_t pos).
  template <class F>
  void for_each_changed(F&& f) const {
    std::int32_t pos = 0;
    tree_.for_each_filtered(
        [&](const Cache& c) {
          if (c.changed_num > 0) return true;
          pos += c.len;
          return false;
        },
        [&](LeafIndex leaf, const FugueSpan& e) {
          f(leaf, e, pos);
          pos += static_cast<std::int32_t>(e.activated_len());
        });
  }

 private:
  std::vector<LeafIndex> delete_one_run(ID target_start, std::int32_t pos, std::int32_t len,
                                        const std::function<void(const FugueSpan&)>& on_deleted);

  Tree tree_;
};

void fmt_debug(std::string& out, const Cache& v, bool alternate);

}  // namespace zorl_internal::container::richtext::tracker::crdt_rope
