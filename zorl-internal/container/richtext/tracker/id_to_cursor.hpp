#pragma once

// What every op applied to a merge tracker did, op ID by op ID, in runs: which leaves of the
// rope hold the elements an insertion made, which elements a deletion deleted, and where a
// move put its anchor. Kept per peer as fragments sorted by counter; gaps are ops of other
// containers.

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "zorl-common/fx_hash.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::container::richtext::tracker::id_to_cursor {

using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::PeerID;
using zorl_common::generic_btree::LeafIndex;

// `insert` never joins or builds an insertion fragment of this many op IDs or more.
inline constexpr std::uint32_t kMaxFragmentLen = 256;
// A small insert set with this many pieces becomes a tree at its next update.
inline constexpr std::size_t kMaxSmallPieces = 32;

// `len` consecutive op IDs whose elements lie in `leaf`.
struct Insert {
  LeafIndex leaf;
  std::uint32_t len = 0;
  friend bool operator==(const Insert&, const Insert&) = default;
};

struct InsertSetBTreeTrait {
  using Elem = Insert;
  using Cache = std::uint32_t;
  static Cache elem_cache(const Elem& e) { return e.len; }
  static void add_child_cache(Cache& node, const Cache& child) { node += child; }
  static std::size_t rle_len(const Elem& e) { return e.len; }
  static bool can_merge(const Elem& l, const Elem& r) { return l.leaf == r.leaf; }
  static void merge_right(Elem& l, const Elem& r) { l.len += r.len; }
  static void merge_left(Elem& r, const Elem& l) { r.len += l.len; }
  static Elem split(Elem& e, std::size_t offset) {
    Elem tail{e.leaf, e.len - static_cast<std::uint32_t>(offset)};
    e.len = static_cast<std::uint32_t>(offset);
    return tail;
  }
};

using LargeInsertSet = zorl_common::generic_btree::BTree<InsertSetBTreeTrait>;

// The leaves of an insertion's elements, in op-ID order: inline pieces while few, a tree once
// an element has been cut into many leaves.
class InsertSet {
 public:
  InsertSet() = default;
  // One piece: `len` op IDs in `leaf`.
  InsertSet(LeafIndex leaf, std::uint32_t len);
  InsertSet(const InsertSet& other);
  InsertSet& operator=(const InsertSet& other);
  InsertSet(InsertSet&&) noexcept = default;
  InsertSet& operator=(InsertSet&&) noexcept = default;

  std::uint32_t len() const { return large_ ? large_->root_cache() : len_; }
  bool is_large() const { return large_ != nullptr; }
  // The inline pieces (empty for a large set).
  std::span<const Insert> pieces() const { return {pieces_.data(), pieces_.size()}; }
  // All pieces in order, whatever the form.
  std::vector<Insert> all_pieces() const;

  // Re-points the op IDs at offsets from .. to of the set at `leaf`.
  void update(std::uint32_t from, std::uint32_t to, LeafIndex leaf);
  // The leaf holding the op ID at `offset`; none past the end.
  std::optional<LeafIndex> leaf_at(std::uint32_t offset) const;
  // Appends `n` op IDs to the last piece (a small set's only way to grow).
  void extend_last(std::uint32_t n);

  struct Piece {
    IdSpan ids;
    LeafIndex leaf;
  };
  // The pieces overlapping counters from .. to, clipped, for a set whose first op ID is
  // (peer, counter).
  void iter_range(PeerID peer, Counter counter, Counter from, Counter to,
                  std::vector<Piece>& out) const;

 private:
  absl::InlinedVector<Insert, 1> pieces_;
  std::uint32_t len_ = 0;
  std::unique_ptr<LargeInsertSet> large_;
};

struct Move {
  LeafIndex to;  // the anchor the move made
  ID from;       // the element it moved away
};

// What a run of op IDs did: inserted (the leaves of the elements), deleted (the IDs of the
// deleted elements; a span whose end is below its start runs backwards) or moved (one op).
using Cursor = std::variant<InsertSet, IdSpan, Move>;

std::uint32_t cursor_len(const Cursor& c);
// Whether `b` may be appended to `a` (b follows a).
bool cursor_can_merge(const Cursor& a, const Cursor& b);
void cursor_merge_right(Cursor& a, const Cursor& b);

struct Fragment {
  Cursor cursor;
  Counter counter = 0;  // first op ID covered
  std::uint32_t len() const { return cursor_len(cursor); }
  Counter end() const { return static_cast<Counter>(counter + static_cast<std::int64_t>(len())); }
};

// Items of `IdToCursor::iter`.
struct InsertItem {
  IdSpan ids;  // forward
  LeafIndex leaf;
};
struct DeleteItem {
  IdSpan target;  // the deleted elements; may run backwards
};
struct MoveItem {
  ID from;
  LeafIndex to;
  PeerID op_peer = 0;
  Counter op_counter = 0;
};
using IterItem = std::variant<InsertItem, DeleteItem, MoveItem>;

class IdToCursor {
 public:
  // Records what the op IDs from (peer, counter) on did, joining the peer's last fragment when
  // it ends there, the cursors can join and the result stays below 256 op IDs. A longer
  // one-piece insertion goes in as 256-ID fragments.
  void insert(PeerID peer, Counter counter, Cursor cursor);
  // Records one fragment as given, whatever its length (the base content's record).
  void insert_whole(PeerID peer, Counter counter, Cursor cursor);

  // The leaf holding the element inserted (or the anchor made by the move) with this ID.
  std::optional<LeafIndex> get_insert(ID id) const;

  // Records that the elements inserted by the span's op IDs now lie in `leaf`. Every op ID
  // of the span must be a recorded insertion.
  void update_insert(IdSpan span, LeafIndex leaf);
  // The same for many (span, leaf) pairs of one peer, sorted by counter.
  void update_insert_many(PeerID peer, std::span<const std::pair<IdSpan, LeafIndex>> items);

  // The effects of the span's op IDs in counter order.
  std::vector<IterItem> iter(IdSpan span) const;

  // The peer's fragments (for tests and diagnostics).
  std::span<const Fragment> fragments(PeerID peer) const;

 private:
  // Walks from the fragment at `start`; returns the counter reached.
  Counter update_from(std::vector<Fragment>& frags, Counter u, Counter end, LeafIndex leaf,
                      const char* move_message);

  zorl_common::FxHashMap<PeerID, std::vector<Fragment>> map_;
};

}  // namespace zorl_internal::container::richtext::tracker::id_to_cursor
