#pragma once

// The container history cache: indexes of the map writes, movable-list moves and sets, and tree
// ops of a document's whole history, so that the map, movable-list and tree diff calculators
// can ask "what was the latest write to this key / where was this element at version V" with
// one backwards range walk instead of a replay.
//
// Three index kinds, each absent until a calculator first needs it, then filled by one pass over
// every change (`init_cache_by_visit_all_change_slow`, or `ensure_op_runs` for the third) and
// kept current by the op log, which hands every new change to `insert_by_new_change`:
//   - for checkout (`ForCheckout`): every map write and every movable-list move and set;
//   - for importing: per tree container, every tree op (`HistoryCacheForImporting`);
//   - for replay (`ContainerOpRuns`): per container, where its ops lie in the history, so that
//     rebuilding one container's tracker walks that container's ops, not every change.
// When the history is trimmed, writes and positions before its start exist only in the
// shallow-root state; the slow pass seeds the indexes from it. Seeded map writes and element
// values carry their value and count as included in every version.
//
// Inclusion: an entry naming an op (peer, counter) is included in a version V when V's counter
// for the peer (0 when absent) exceeds the op's counter.
//
// The op log owns the cache behind its history-cache lock; everything here runs under that lock.
// The slow pass also takes the shallow-root state's lock (after the history-cache lock). A
// rolled-back import discards both indexes; the next need rebuilds them.

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/container/idx.hpp"
#include "zorl-internal/diff_calc/tree_cache.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/op.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/sync.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::state {
namespace container_store {
class InnerStore;
}
namespace map_state {
class MapState;
}
namespace movable_list_state {
class MovableListState;
}
namespace tree_state {
class TreeState;
}
}  // namespace zorl_internal::state

namespace zorl_internal::history_cache {

using container::idx::ContainerIdx;
using version::VersionVector;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::InternalString;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

// The states of all containers where a trimmed history begins, under their own lock (taken
// after the history-cache lock).
using ShallowRootStore = sync::Mutex<state::container_store::InnerStore>;

// One map write, or a key's write seeded from the shallow-root state.
struct MapHistoryCacheEntry {
  ContainerIdx container;
  std::uint32_t key = 0;  // index in the key register
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter counter = 0;  // the write's op; meaningless for a seeded entry
  // Seeded entries only: the entry is its own value (an absent inner value is a deletion).
  std::optional<std::optional<ZorlValue>> stored;

  bool included_in(const VersionVector& vv) const {
    return stored.has_value() || vv.includes_id(ID{peer, counter});
  }
};

// Entries order by container, key, lamport, peer; counter and value take no part.
struct MapEntryLess {
  bool operator()(const MapHistoryCacheEntry& a, const MapHistoryCacheEntry& b) const {
    return std::tie(a.container, a.key, a.lamport, a.peer) <
           std::tie(b.container, b.key, b.lamport, b.peer);
  }
};

// The latest write of one key: its value (absent for a deletion), lamport and peer.
struct GroupedMapOpInfo {
  std::optional<ZorlValue> value;
  Lamport lamport = 0;
  PeerID peer = 0;
  friend bool operator==(const GroupedMapOpInfo&, const GroupedMapOpInfo&) = default;
};

// One move of a movable-list element (or its seeded position).
struct MovableListMoveEntry {
  IdLp element;  // the IdLp of the insertion that created the element
  IdLp move;
  Counter move_counter = 0;
};

struct MoveEntryLess {
  bool operator()(const MovableListMoveEntry& a, const MovableListMoveEntry& b) const {
    return std::tie(a.element, a.move) < std::tie(b.element, b.move);
  }
};

// One value set of a movable-list element (or its seeded value).
struct MovableListSetDeltaEntry {
  IdLp element;
  IdLp set;
  Counter counter = 0;              // the set's op; meaningless for a seeded entry
  std::optional<ZorlValue> stored;  // seeded entries only

  bool included_in(const VersionVector& vv) const {
    return stored.has_value() || vv.includes_id(ID{set.peer, counter});
  }
};

struct SetEntryLess {
  bool operator()(const MovableListSetDeltaEntry& a, const MovableListSetDeltaEntry& b) const {
    return std::tie(a.element, a.set) < std::tie(b.element, b.set);
  }
};

// Every map write of every map container.
class MapHistoryCache {
 public:
  using Entries = absl::btree_set<MapHistoryCacheEntry, MapEntryLess>;

  // Records one map set (the rich op's range). Anything but a map set stops the program.
  void insert(const op::RichOp& rich_op);
  // Records a write seeded from the shallow-root state (value absent: a deletion).
  void insert_seeded(ContainerIdx container, const InternalString& key,
                     std::optional<ZorlValue> value, Lamport lamport, PeerID peer);

  // Every key of `container` with a write included in `vv`, each with its latest such write
  // by (lamport, peer). `OpLogT` is the op log the entries' ops are fetched from.
  template <typename OpLogT>
  zorl_common::FxHashMap<InternalString, GroupedMapOpInfo> get_container_latest_op_at_vv(
      ContainerIdx container, const VersionVector& vv, const OpLogT& oplog) const;

  const Entries& entries() const { return entries_; }

 private:
  std::uint32_t register_key(const InternalString& key) {
    return static_cast<std::uint32_t>(keys_.register_value(key));
  }

  encoding::value_register::ValueRegister<InternalString> keys_;
  Entries entries_;
};

// Every move and value set of every movable-list element.
class MovableListHistoryCache {
 public:
  using Moves = absl::btree_set<MovableListMoveEntry, MoveEntryLess>;
  using Sets = absl::btree_set<MovableListSetDeltaEntry, SetEntryLess>;

  // Records a move or a set (inserts and deletes add nothing). Content other than a list op
  // stops the program.
  void insert(const op::RichOp& rich_op);
  // Records an element's value and position seeded from the shallow-root state: the list item
  // `item` holds it.
  void insert_seeded(IdLp element, ZorlValue value, IdFull item);

  // The element's value at `vv` from the sets at or below lamport `bound` (4294967295 takes all),
  // with the IdLp of the op that gave it; an element never set has the value it was inserted with.
  // None when `vv` lacks the element's insertion.
  template <typename OpLogT>
  std::optional<std::pair<ZorlValue, IdLp>> last_value(IdLp element, const VersionVector& vv,
                                                       Lamport bound, const OpLogT& oplog) const;
  // The op that made the element's position at `vv` (moves at or below lamport `bound`); an element
  // never moved sits where it was inserted. None when `vv` lacks the element's insertion.
  template <typename OpLogT>
  std::optional<IdFull> last_pos(IdLp element, const VersionVector& vv, Lamport bound,
                                 const OpLogT& oplog) const;

  const Moves& moves() const { return moves_; }
  const Sets& sets() const { return sets_; }

 private:
  Moves moves_;
  Sets sets_;
};

// The checkout index.
struct ForCheckout {
  MapHistoryCache map;
  MovableListHistoryCache movable_list;
};

// The importing index of one tree container: every tree op by (lamport, peer), and the tree's
// diff cache.
struct HistoryCacheForImporting {
  diff_calc::TreeOpsMap ops;
  // Lock: this tree's diff cache lock, taken after the history-cache lock.
  std::shared_ptr<sync::Mutex<diff_calc::TreeCacheForDiff>> diff_cache =
      std::make_shared<sync::Mutex<diff_calc::TreeCacheForDiff>>();
};

using ForImporting = zorl_common::FxHashMap<ContainerIdx, HistoryCacheForImporting>;

// Consecutive ops of one container inside one change: counters start .. end - 1 of `peer`, the
// first at lamport `lamport`.
struct ContainerOpRun {
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter start = 0;
  Counter end = 0;
};

// The replay index: every container's op runs, ascending by (lamport, peer) of their first op.
// That is a causal order, because a run never crosses a change: whatever a run's ops have seen
// outside the run, its first op has seen too, and an op has a greater lamport than all it has
// seen.
class ContainerOpRuns {
 public:
  // Records the runs of `change`. `in_order`: keep each container's runs ordered now (a new
  // change usually goes last); otherwise they are appended and `order` must follow.
  void insert(const change::Change& change, bool in_order);
  // Orders every container's runs after unordered inserts.
  void order();
  // The runs of `container`, ordered; empty when the history has no op on it.
  std::span<const ContainerOpRun> runs(ContainerIdx container) const;

 private:
  zorl_common::FxHashMap<ContainerIdx, std::vector<ContainerOpRun>> runs_;
};

class ContainerHistoryCache {
 public:
  // Calls its argument with every change of the history (the change store's walk).
  using ChangeWalk = std::function<void(const std::function<void(const change::Change&)>&)>;

  // A cache without indexes over the history `walk_changes` visits.
  explicit ContainerHistoryCache(ChangeWalk walk_changes)
      : walk_changes_(std::move(walk_changes)) {}

  // The shallow-root state of a trimmed history (none for a complete one); the text and list
  // calculators read it too.
  const std::shared_ptr<ShallowRootStore>& shallow_root_store() const { return shallow_root_; }
  void set_shallow_root_store(std::shared_ptr<ShallowRootStore> store) {
    shallow_root_ = std::move(store);
  }

  bool has_checkout_index() const { return for_checkout_.has_value(); }
  bool has_importing_index() const { return for_importing_.has_value(); }
  // The indexes as they stand (null when absent).
  const ForCheckout* for_checkout() const { return for_checkout_ ? &*for_checkout_ : nullptr; }
  ForCheckout* for_checkout() { return for_checkout_ ? &*for_checkout_ : nullptr; }
  const ForImporting* for_importing() const { return for_importing_ ? &*for_importing_ : nullptr; }
  ForImporting* for_importing() { return for_importing_ ? &*for_importing_ : nullptr; }

  // Creates whichever of the two indexes is absent and fills exactly the new ones from the
  // whole history. The map and movable-list calculators call this before they query.
  void ensure_all_indexes();
  // Creates and fills the importing index when it is absent (the tree calculator's need).
  void ensure_importing_index();
  // The checkout index, built first when absent.
  ForCheckout& checkout_index() {
    ensure_all_indexes();
    return *for_checkout_;
  }
  // The importing index of tree `container` (built first when absent; empty for a tree the
  // history has no op on).
  HistoryCacheForImporting& importing_index(ContainerIdx container) {
    ensure_importing_index();
    return (*for_importing_)[container];
  }

  // The replay index, filled from every change first when absent. Runs of a trimmed history's
  // changes say nothing of the ops before its start.
  const ContainerOpRuns& ensure_op_runs();

  // Fills the indexes named by the flags that exist from every change and, for a trimmed
  // history, from the shallow-root state. Nothing unless a flag is set and an index exists.
  void init_cache_by_visit_all_change_slow(bool for_checkout, bool for_importing);

  // Feeds a new change's ops to the indexes that exist.
  void insert_by_new_change(const change::Change& change);

  // Drops every index (after a rolled-back import); the next need rebuilds them.
  void discard_indexes() {
    for_checkout_.reset();
    for_importing_.reset();
    op_runs_.reset();
  }

 private:
  void insert_op(const change::Change& change, const op::Op& op, bool for_checkout,
                 bool for_importing);
  void seed_from_shallow_root(bool for_checkout, bool for_importing);
  void seed_map(ContainerIdx idx, const state::map_state::MapState& map);
  void seed_movable_list(const state::movable_list_state::MovableListState& list);
  void seed_tree(ContainerIdx idx, const state::tree_state::TreeState& tree);

  ChangeWalk walk_changes_;
  std::shared_ptr<ShallowRootStore> shallow_root_;
  std::optional<ForCheckout> for_checkout_;
  std::optional<ForImporting> for_importing_;
  std::optional<ContainerOpRuns> op_runs_;
};

// ---- how the queries work ----

namespace detail {
// The value of a list insertion's atom `id` (the insertion op is `op`).
template <typename OpLogT>
ZorlValue inserted_value(const OpLogT& oplog, const op::Op& op, ID id) {
  const auto* list = std::get_if<op::content::InnerListOp>(&op.content.v);
  const auto* insert = list ? std::get_if<op::content::InnerListOp::Insert>(&list->v) : nullptr;
  if (insert == nullptr) zorl_common::die("internal error: entered unreachable code");
  const std::size_t at = insert->slice.start + static_cast<std::size_t>(id.counter - op.counter);
  auto value = oplog.arena().get_value(at);
  if (!value) zorl_common::die("the value arena lacks an inserted list value");
  return std::move(*value);
}

// The insertion ID of a movable-list element; its absence breaks the history.
template <typename OpLogT>
ID element_insertion(const OpLogT& oplog, IdLp element) {
  auto id = oplog.idlp_to_id(element);
  if (!id) zorl_common::die("the history lacks the insertion of a movable-list element");
  return *id;
}
}  // namespace detail

template <typename OpLogT>
zorl_common::FxHashMap<InternalString, GroupedMapOpInfo>
MapHistoryCache::get_container_latest_op_at_vv(ContainerIdx container, const VersionVector& vv,
                                               const OpLogT& oplog) const {
  zorl_common::FxHashMap<InternalString, GroupedMapOpInfo> out;
  const auto low = entries_.lower_bound(MapHistoryCacheEntry{container, 0, 0, 0, 0, {}});
  // Skip scan from the end: each answered key moves the bound below it.
  std::uint32_t bound = std::numeric_limits<std::uint32_t>::max();
  for (;;) {
    auto it = entries_.lower_bound(MapHistoryCacheEntry{container, bound, 0, 0, 0, {}});
    const MapHistoryCacheEntry* found = nullptr;
    while (it != low) {
      --it;
      if (it->included_in(vv)) {
        found = &*it;
        break;
      }
    }
    if (found == nullptr) return out;
    GroupedMapOpInfo info{std::nullopt, found->lamport, found->peer};
    if (found->stored) {
      info.value = *found->stored;
    } else {
      auto op = oplog.get_op_that_includes(ID{found->peer, found->counter});
      if (!op) zorl_common::die("the history lacks a map write the history cache names");
      const auto* set = std::get_if<op::content::MapSet>(&op->op().content.v);
      if (set == nullptr) zorl_common::die("internal error: entered unreachable code");
      info.value = set->value.to_optional();
    }
    out.insert_or_assign(keys_.values()[found->key], std::move(info));
    bound = found->key;
  }
}

template <typename OpLogT>
std::optional<std::pair<ZorlValue, IdLp>> MovableListHistoryCache::last_value(
    IdLp element, const VersionVector& vv, Lamport bound, const OpLogT& oplog) const {
  const auto low = sets_.lower_bound(MovableListSetDeltaEntry{element, IdLp{0, 0}, 0, {}});
  auto it = sets_.lower_bound(
      MovableListSetDeltaEntry{element, IdLp{bound, std::numeric_limits<PeerID>::max()}, 0, {}});
  while (it != low) {
    --it;
    if (!it->included_in(vv)) continue;
    if (it->stored) return std::pair{*it->stored, it->set};
    auto op = oplog.get_op_that_includes(ID{it->set.peer, it->counter});
    if (!op) zorl_common::die("the history lacks a list set the history cache names");
    const auto* list = std::get_if<op::content::InnerListOp>(&op->op().content.v);
    const auto* set = list ? std::get_if<op::content::InnerListOp::Set>(&list->v) : nullptr;
    if (set == nullptr) zorl_common::die("internal error: entered unreachable code");
    return std::pair{set->value, it->set};
  }
  const ID insertion = detail::element_insertion(oplog, element);
  if (!vv.includes_id(insertion)) return std::nullopt;
  auto op = oplog.get_op_that_includes(insertion);
  if (!op) zorl_common::die("the history lacks the insertion of a movable-list element");
  return std::pair{detail::inserted_value(oplog, op->op(), insertion), element};
}

template <typename OpLogT>
std::optional<IdFull> MovableListHistoryCache::last_pos(IdLp element, const VersionVector& vv,
                                                        Lamport bound, const OpLogT& oplog) const {
  const auto low = moves_.lower_bound(MovableListMoveEntry{element, IdLp{0, 0}, 0});
  auto it = moves_.lower_bound(
      MovableListMoveEntry{element, IdLp{bound, std::numeric_limits<PeerID>::max()}, 0});
  while (it != low) {
    --it;
    if (!vv.includes_id(ID{it->move.peer, it->move_counter})) continue;
    Lamport lamport = it->move.lamport;
    if (auto change = oplog.change_store().get_change(ID{it->move.peer, it->move_counter})) {
      const change::Change& c = change->change();
      lamport =
          static_cast<Lamport>(c.lamport + static_cast<Lamport>(it->move_counter - c.id.counter));
    }
    return IdFull{it->move.peer, lamport, it->move_counter};
  }
  const ID insertion = detail::element_insertion(oplog, element);
  if (!vv.includes_id(insertion)) return std::nullopt;
  return IdFull{insertion.peer, element.lamport, insertion.counter};
}

}  // namespace zorl_internal::history_cache
