#pragma once

// The list container state: an ordered sequence of values, some of them child containers, each
// remembering the id of the insert that created it. Up to 4 elements live in a vector with
// inline room for one (the tiny form); from the fifth on, a balanced tree with one element per
// leaf and element counts cached in its nodes. Removals that leave 4 or fewer return to the
// tiny form.
//
// Stored form (after the blob header):
//   value part   LEB128 count, then each element's compact ZorlValue in list order
//   peer table   LEB128 count n, then n peer ids, 8 bytes little-endian each, in order of first
//                appearance in list order
//   id table     a columnar block: field count 1, column count 3, then three columns, each a
//                LEB128 byte length and that many bytes of a delta run-length column, one row
//                per element in list order: peer index (u64), counter (i32), lamport - counter
//                (i32). Counter and lamport must be in 0..2147483647; the writer stops on any
//                other.
// A reader needs a field count of at least 1 and at least 3 columns, forms rows from the
// columns in step (as many as the shortest holds), and ignores bytes after the id table. It
// refuses, as ZorlError::DecodeError after "Decode list state failed": the peer-table faults,
// ": invalid id table: " and the column codec's fault, ": id/value length mismatch",
// ": peer index out of range", ": negative counter", ": lamport overflow", ": negative lamport".
// An unreadable value part is "Decode list value failed".

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/state/container_state.hpp"

namespace zorl_internal::state::list_state {

using ByteView = std::span<const std::uint8_t>;
using zorl_common::IdFull;

// One element: its value and the id of the insert that created it.
struct Elem {
  ZorlValue v;
  IdFull id;
  friend bool operator==(const Elem&, const Elem&) = default;
};

// The tree form's trait: one element per leaf, nodes caching element counts.
struct ListImpl {
  using Elem = list_state::Elem;
  using Cache = std::size_t;
  static Cache elem_cache(const Elem&) { return 1; }
  static void add_child_cache(Cache& node, const Cache& child) { node += child; }
};

// The elements in list order, in the tiny or the tree form. The tree form keeps an index of
// child containers; the tiny form finds a child by looking through its few elements. The tree
// form is held apart, so that the many tiny lists (a comment's replies) take little room.
class ListEntries {
 public:
  static constexpr std::size_t kTinyMax = 4;
  using LeafIndex = zorl_common::generic_btree::LeafIndex;
  struct Tiny {
    absl::InlinedVector<Elem, 1> elems;
  };
  struct Tree {
    zorl_common::generic_btree::BTree<ListImpl> tree;
    // Each child container's leaf, kept up as leaves come and go.
    zorl_common::FxHashMap<ContainerID, LeafIndex> child_leaves;
  };

  std::size_t len() const;
  bool is_tiny() const { return std::holds_alternative<Tiny>(v_); }
  const Tiny* tiny() const { return std::get_if<Tiny>(&v_); }
  const Tree* tree() const {
    const auto* held = std::get_if<std::unique_ptr<Tree>>(&v_);
    return held == nullptr ? nullptr : held->get();
  }

  // The element at `position` (below the length).
  const Elem& at(std::size_t position) const;
  // Inserts before the element at `position` (at the end when it equals the length).
  void insert(std::size_t position, Elem elem);
  // Removes [start, end), appending removed child containers to `removed_children` when given.
  // Returns the removed values in order.
  std::vector<ZorlValue> remove_range(std::size_t start, std::size_t end,
                                      std::vector<ContainerID>* removed_children);
  // The position of the element holding `child`.
  std::optional<std::size_t> child_position(const ContainerID& child) const;

  // Calls `f(const Elem&)` for every element in list order.
  template <typename F>
  void for_each(F&& f) const {
    if (const Tiny* t = tiny()) {
      for (const Elem& elem : t->elems) f(elem);
    } else {
      tree_form().tree.for_each([&](LeafIndex, const Elem& elem) { f(elem); });
    }
  }
  std::vector<Elem> iter() const;

 private:
  void upgrade_to_tree();
  void downgrade_tree_if_tiny();
  LeafIndex leaf_at(std::size_t position) const;
  // The tree form; only while the entries are in it.
  Tree& tree_form() { return *std::get<std::unique_ptr<Tree>>(v_); }
  const Tree& tree_form() const { return *std::get<std::unique_ptr<Tree>>(v_); }

  std::variant<Tiny, std::unique_ptr<Tree>> v_;
};

class ListState {
 public:
  explicit ListState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const ListEntries& entries() const { return entries_; }
  std::size_t len() const { return entries_.len(); }
  // The element at `index`, or none past the end.
  std::optional<ZorlValue> get(std::size_t index) const;

  // Inserts one element before the element at `position`; a position past the length stops
  // the program ("insertion index (is {}) should be <= len (is {})").
  void insert(std::size_t position, ZorlValue value, IdFull id);
  // Inserts values at consecutive positions; value i gets `first_id` with lamport and counter
  // advanced by i.
  void insert_batch(std::size_t position, std::vector<ZorlValue> values, IdFull first_id);
  // Removes the element at `position` and returns its value.
  ZorlValue delete_(std::size_t position);
  // Removes [start, end); the ids of removed child containers go to `removed_children` in
  // order when it is given. A range outside the list stops the program.
  void delete_range(std::size_t start, std::size_t end,
                    std::vector<ContainerID>* removed_children = nullptr);

  // The position of the element holding `child`.
  std::optional<std::size_t> get_child_container_index(const ContainerID& child) const;
  // The position of the first element whose id has this peer and counter; a linear scan.
  std::optional<std::size_t> get_index_of_id(zorl_common::ID id) const;
  std::vector<ZorlValue> to_vec() const;

  // An insert of values or a delete span; other content stops the program. Reports the child
  // containers a delete removed, in list order.
  std::expected<ApplyLocalOpReturn, ZorlError> apply_local_op(const op::RawOp& raw,
                                                              const op::Op& logged);
  // Checks that a list diff fits the current length, with ZorlError::Unknown naming the first
  // item that does not. The state is unchanged.
  std::expected<void, ZorlError> validate_diff(const event::InternalDiff& diff) const;
  // Applies a list diff (checked by `validate_diff` beforehand); inserted ranges are read from
  // the context's arena.
  std::expected<void, ZorlError> apply_diff(event::InternalDiff diff, const ApplyContext& ctx);
  // As `apply_diff`, reporting the change: child containers as handlers, values in groups of
  // at most 8.
  event::Diff apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx);
  // Every element as inserts.
  event::Diff to_diff(const ApplyContext& ctx) const;
  ZorlValue get_value() const { return ZorlValue(to_vec()); }
  std::optional<event::Index> get_child_index(const ContainerID& child) const;
  bool is_state_empty() const { return len() == 0; }

  // Appends the value part and the state part.
  void encode_snapshot(zorl_common::compact::Buffer& out) const;
  // Reads the value part: the list value and the bytes after it.
  static std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_value(ByteView bytes);
  // Rebuilds a list from its value part's List value and the state part after it.
  static std::expected<ListState, ZorlError> decode_snapshot_fast(ContainerIdx idx,
                                                                  const ZorlValue& value,
                                                                  ByteView state_part);

 private:
  // Walks a list diff, applying it; `events` receives the event delta when given.
  void apply_walk(event::InternalDiff diff, const ApplyContext& ctx, event::ListDiff* events);

  ListEntries entries_;
  ContainerIdx idx_;
};

}  // namespace zorl_internal::state::list_state
