#pragma once

// Which marks are in force where in a text.
//
// `Styles` is the set of marks over a stretch of text: per mark key, the ordered set of ops on
// that key, whose greatest op (by lamport, then peer) is the one in force. `StyleRangeMap`
// records, as runs over entity positions (text scalars and style anchors alike), the `Styles`
// in force at every position; the rich-text tree keeps it in step with its own insertions,
// deletions and marks. `StyleMeta` is a run's attributes as events report them.

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/generic_btree.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/container/richtext/config.hpp"

namespace zorl_internal::container::richtext::style_range_map {

using config::SharedStyleOp;
using config::StyleOp;
using StyleKey = zorl_common::InternalString;

// The ops on one key, ascending by (lamport, peer); two ops equal in both count as one. A key
// nearly always holds one op, kept without a heap block of its own: a run's set is copied
// whenever the run is split.
class StyleValue {
 public:
  bool empty() const { return ops_.empty(); }
  std::size_t size() const { return ops_.size(); }
  std::span<const SharedStyleOp> ops() const { return ops_; }
  // The op in force: the greatest. Nullptr when empty.
  const SharedStyleOp* in_force() const { return ops_.empty() ? nullptr : &ops_.back(); }
  // Adds the op unless an op equal in order is present (which is kept). True when added.
  bool insert(SharedStyleOp op);
  // Whether an op equal in order (same lamport and peer) is present.
  bool contains(const StyleOp& op) const;
  // Removes the op equal in order; true when one was present.
  bool remove(const StyleOp& op);

  // Same size and pairwise equal ops (all fields).
  friend bool operator==(const StyleValue& a, const StyleValue& b);

 private:
  absl::InlinedVector<SharedStyleOp, 1> ops_;
};

struct Styles {
  zorl_common::FxHashMap<StyleKey, StyleValue> styles;

  // Whether the op in force for `key` has `value`.
  bool has_key_value(std::string_view key, const zorl_common::ZorlValue& value) const;
  bool empty() const { return styles.empty(); }
  friend bool operator==(const Styles& a, const Styles& b) { return a.styles == b.styles; }
};

// The shared empty style set, answered wherever no style is in force.
const Styles& EMPTY_STYLES();

// The op in force for one key, as events report it.
struct StyleMetaItem {
  zorl_common::ZorlValue value;
  zorl_common::PeerID peer = 0;
  zorl_common::Lamport lamport = 0;
  friend bool operator==(const StyleMetaItem&, const StyleMetaItem&) = default;
};

// A text run's attributes: per key, the op in force there.
struct StyleMeta {
  zorl_common::FxHashMap<StyleKey, StyleMetaItem> map;

  // Keys with an empty op set are left out.
  static StyleMeta from(const Styles& styles);
  static StyleMeta from(Styles&& styles);
  bool empty() const { return map.empty(); }
  // Nothing when empty; otherwise key text -> value, null values kept (a removed mark).
  std::optional<zorl_common::ZorlMap> to_option_map() const;
  // Key text -> value without the keys whose value is null.
  zorl_common::ZorlMap to_map_without_null_value() const;
  friend bool operator==(const StyleMeta&, const StyleMeta&) = default;
};

// One run of the style map: the styles over `len` entity positions.
//
// A mark over many runs only queues its op on each run; the op joins the run's `Styles` the
// first time they are read or changed otherwise. Runs under many nested marks (the anchors of
// marks sharing one stretch) are each marked once per mark and hardly ever read, so queuing
// keeps a mark's cost per run to one pointer instead of one insertion into a map that holds
// every mark. The queued ops join in the order they were queued, so the styles read are the
// ones that inserting each op at once would have built.
class Elem {
 public:
  Elem() = default;
  Elem(Styles styles, std::uint64_t length) : len(length), styles_(std::move(styles)) {}

  std::uint64_t len = 0;

  // The styles over the run, queued ops joined (valid until the run changes).
  const Styles& styles() const {
    join_pending();
    return styles_;
  }
  Styles& styles_mut() {
    join_pending();
    return styles_;
  }
  // Whether no style is in force, without joining the queue.
  bool styles_empty() const { return styles_.empty() && pending_.empty(); }
  // Whether `key` holds an op, and whether the op in force for it has `value`: as `styles()`
  // would answer, without joining the queue.
  bool has_key(const StyleKey& key) const;
  bool has_key_value(const StyleKey& key, const zorl_common::ZorlValue& value) const;
  // Queues `op` to join the run's styles.
  void add(SharedStyleOp op) { pending_.push_back(std::move(op)); }

  // Absorbs `other` (inserted at this run's start) when the styles are equal, or when this
  // run is empty (keeping its own styles); otherwise hands `other` back.
  std::optional<Elem> try_insert(Elem other);

  // How many laid marks (see `StyleRangeMap::lay`) start at this run's start.
  std::uint32_t laid_starts = 0;

 private:
  void join_pending() const;

  mutable Styles styles_;
  mutable std::vector<SharedStyleOp> pending_;
};

// The style map as a tree of runs: the aggregate is the sum of run lengths.
struct RangeNumMapTrait {
  using Elem = style_range_map::Elem;
  using Cache = std::uint64_t;
  static Cache elem_cache(const Elem& e) { return e.len; }
  static void add_child_cache(Cache& node, const Cache& child) { node += child; }
  static std::size_t rle_len(const Elem& e) { return static_cast<std::size_t>(e.len); }
  static bool can_merge(const Elem&, const Elem&) { return false; }
  static void merge_right(Elem&, const Elem&);
  static void merge_left(Elem&, const Elem&);
  static Elem split(Elem& e, std::size_t offset);
};

// A range of entity positions [start, end).
struct EntityRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const EntityRange&, const EntityRange&) = default;
};

// Where `StyleRangeMap::annotate` reports the runs it changed: it starts at `pos` and appends
// (new styles, range) for every run, advancing `pos`.
struct AnnotateSink {
  std::uint64_t pos = 0;
  std::vector<std::pair<StyleMeta, EntityRange>> items;
};

// A run overlapping a queried range: its styles (valid until the map changes), where it
// starts in entity positions, its length, and the part of it inside the range [from, to)
// counted from the run's start.
struct RangeRun {
  // The run; null for the endless run of empty styles of a text without marks.
  const Elem* elem = nullptr;
  std::uint64_t run_start = 0;
  std::uint64_t run_len = 0;
  std::uint64_t from = 0;
  std::uint64_t to = 0;

  // The run's styles (joining its queued ops; valid until the map changes).
  const Styles& styles() const { return elem != nullptr ? elem->styles() : EMPTY_STYLES(); }
};

class StyleRangeMap {
 public:
  // Length of the single run of a new map: every position of any text lies inside it.
  static constexpr std::uint64_t kMaxLen = (std::uint64_t{1} << 62) - 1;
  using Tree = zorl_common::generic_btree::BTree<RangeNumMapTrait>;

  // One run of empty styles over kMaxLen positions; `has_style` false.
  StyleRangeMap();

  // False until the first `annotate` or `lay`; while false, `insert` and `delete_range` do
  // nothing.
  bool has_style() const { return has_style_; }
  // Total length of the runs.
  std::uint64_t len() const { return tree_.root_cache(); }

  // Adds `op` to every run of [start, end), splitting runs at both ends. Runs are never merged
  // with their neighbours.
  void annotate(std::uint64_t start, std::uint64_t end, SharedStyleOp op,
                AnnotateSink* sink = nullptr);
  // As `annotate`, except that while no run holds a style of its own and every op laid so far
  // is distinct in order, only the runs are split and the mark is kept aside with its range;
  // it is added to its runs when the runs' styles are first read or changed otherwise. Many
  // marks over one stretch split it into as many runs as there are marks, so adding each to
  // every run it covers would cost their number squared; typing and deleting (`insert`,
  // `make_room`, `delete_range`, `inherited_at`) keep them aside.
  void lay(std::uint64_t start, std::uint64_t end, SharedStyleOp op);
  // Whether marks are kept aside.
  bool has_laid() const { return !laid_.empty(); }

  // A mark for `lay_all`: places for its two anchors are made at `end`, then at `start`, when
  // `places_anchors` (and the map has a style by then); then its op goes over [start,
  // style_end). Positions count as they stood when the mark was made.
  struct MarkToLay {
    SharedStyleOp op;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t style_end = 0;
    bool places_anchors = false;
  };
  // Makes each mark's places and lays it (`make_room` twice, then `lay`), in order. When every
  // op is distinct in order and marks are being laid, where each laid range ends up is found in
  // one pass backwards over the batch instead of moving every laid range at every place.
  void lay_all(std::vector<MarkToLay> marks);
  // `len` positions arrive at `pos`; returns the styles they receive (valid until the map
  // changes). Text at position 0 or at the end never inherits a mark; at a run boundary it
  // gets the ops present in both neighbours.
  const Styles& insert(std::uint64_t pos, std::uint64_t len);
  // The same change of runs as `insert`, for a caller that needs no styles.
  void make_room(std::uint64_t pos, std::uint64_t len);
  // The styles text typed at `pos` takes: none at position 0 or at or past the end; inside a
  // run the run's; at a run boundary the ops in force on both sides of it.
  Styles inherited_at(std::uint64_t pos) const;
  // Removes the positions [start, end). Neighbours are not merged afterwards.
  void delete_range(std::uint64_t start, std::uint64_t end);
  // The runs overlapping [start, end), in order.
  std::vector<RangeRun> iter_range(std::uint64_t start, std::uint64_t end) const;
  // Hands the runs overlapping [start, end) to `f` in order while it answers true; false when
  // `f` stopped the walk.
  bool for_each_in_range(std::uint64_t start, std::uint64_t end,
                         absl::FunctionRef<bool(const RangeRun&)> f) const;
  // The styles of the run holding `pos` (the last run for a position at or past the end).
  const Styles& styles_at(std::uint64_t pos) const;
  // The run holding `pos` (the last run for a position at or past the end); null without runs.
  const Elem* run_at(std::uint64_t pos) const;

  // For a deleted `End` anchor at `pos`: removes `op` from the run holding `pos` and from the
  // runs before it, walking backward while they hold it. Returns the summed lengths of the
  // runs visited, the last (the one that did not hold it) included.
  std::uint64_t remove_style_backward(std::uint64_t pos, const StyleOp& op);

  // Every run in order: f(const Elem&).
  template <class F>
  void for_each_run(F&& f) const {
    write_laid();
    tree_.for_each([&](zorl_common::generic_btree::LeafIndex, const Elem& e) { f(e); });
  }
  std::size_t run_count() const { return tree_.leaf_count(); }
  const Tree& tree() const {
    write_laid();
    return tree_;
  }

 private:
  // A mark kept aside: its op goes over [start, end), whose ends are run boundaries.
  struct LaidMark {
    SharedStyleOp op;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  // The run holding `pos` and the offset in it.
  std::optional<zorl_common::generic_btree::Cursor> find(std::uint64_t pos) const;
  // Splits so that a run starts at `pos`; returns it, or none at the end.
  std::optional<zorl_common::generic_btree::LeafIndex> split_at(std::uint64_t pos) const;
  // Adds every laid mark to its runs, in the order they were laid.
  void write_laid() const;
  void annotate_runs(std::uint64_t start, std::uint64_t end, SharedStyleOp op,
                     AnnotateSink* sink) const;
  // `insert` while marks are laid; `answer` asks for the styles the positions receive.
  void insert_laid(std::uint64_t pos, std::uint64_t len, bool answer);
  // Moves the laid marks after the runs of [start, end) were removed.
  void forget_deleted(std::uint64_t start, std::uint64_t end);

  // Reading a run's styles adds the laid marks to the runs first, so const readers write.
  mutable Tree tree_;
  bool has_style_ = false;
  // Whether marks are written into the runs at once: some run holds a style of its own (added
  // by `annotate` or by writing laid marks), or a run of no length may exist (which `annotate`
  // would remove).
  mutable bool write_at_once_ = false;
  mutable std::vector<LaidMark> laid_;
  // The (lamport, peer) of every laid op: an op laid twice is written at once instead, since
  // two equal in order count as one and the runs' boundaries alone could not say which wins.
  mutable zorl_common::FxHashSet<std::pair<zorl_common::Lamport, zorl_common::PeerID>> laid_ids_;
  // The styles `insert` answered while marks are laid.
  Styles laid_answer_;
};

void fmt_debug(std::string& out, const Styles& v, bool alternate);
void fmt_display(std::string& out, const Styles& v);
void fmt_debug(std::string& out, const StyleMeta& v, bool alternate);
void fmt_display(std::string& out, const StyleMeta& v);

}  // namespace zorl_internal::container::richtext::style_range_map

template <>
struct fmt::formatter<zorl_internal::container::richtext::style_range_map::Styles>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::style_range_map::Styles> {};
template <>
struct fmt::formatter<zorl_internal::container::richtext::style_range_map::StyleMeta>
    : zorl_common::debug_format::Formatter<
          zorl_internal::container::richtext::style_range_map::StyleMeta> {};
