/*
 * Turns the changes of a document's history into lookup indexes and keeps them current. The
 * `ensure_` methods create an absent index and fill it by walking every change; later changes
 * arrive through `insert_by_new_change`, which feeds whatever exists at that moment. Both paths
 * meet in `insert_op`, which picks the index by container kind, while the op runs take whole
 * changes. For a trimmed history the walk is followed by seeding from the shallow-root state,
 * whose containers are decoded and entered as if they were writes. An index must be in place
 * before it is filled, since the fill steps skip absent ones.
 */
#include "zorl-internal/history_cache.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

#include "zorl-internal/configure.hpp"
#include "zorl-internal/delta/map_delta.hpp"
#include "zorl-internal/delta/tree.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_store.hpp"

namespace zorl_internal::history_cache {

namespace {

using op::content::InnerListOp;
using op::content::MapSet;
using op::content::TreeOp;

// Tests that the top bit of the packed index is clear. `insert_op` drops the other containers
// before it asks for their type.
bool is_known_kind(ContainerIdx idx) { return (idx.to_u32() & 0x8000'0000u) == 0; }

}  // namespace

// `insert_op` passes a range that starts at 0 and covers the whole op, so on that path `start`
// adds nothing to lamport or counter.
void MapHistoryCache::insert(const op::RichOp& rich_op) {
  const op::Op& op = rich_op.raw_op();
  const auto* set = std::get_if<MapSet>(&op.content.v);
  if (set == nullptr) zorl_common::die("internal error: entered unreachable code");
  const std::uint32_t key = register_key(set->key);
  const auto start = static_cast<std::int64_t>(rich_op.start());
  // The set's order ignores counter and value, so a second entry with the same container, key,
  // lamport and peer is dropped and the first one stays.
  entries_.insert(
      MapHistoryCacheEntry{op.container, key, static_cast<Lamport>(rich_op.lamport() + start),
                           rich_op.peer(), static_cast<Counter>(op.counter + start), std::nullopt});
}

// The value is wrapped in a second optional: the outer one, always set here, marks the entry as
// seeded, and an empty inner one means the key was deleted. The counter 0 is a filler that
// `included_in` does not reach for such an entry.
void MapHistoryCache::insert_seeded(ContainerIdx container, const InternalString& key,
                                    std::optional<ZorlValue> value, Lamport lamport, PeerID peer) {
  const std::uint32_t index = register_key(key);
  entries_.insert(
      MapHistoryCacheEntry{container, index, lamport, peer, 0, std::optional{std::move(value)}});
}

void MovableListHistoryCache::insert(const op::RichOp& rich_op) {
  const op::Op op = rich_op.op();
  const auto* list = std::get_if<InnerListOp>(&op.content.v);
  if (list == nullptr) zorl_common::die("internal error: entered unreachable code");
  const auto start = static_cast<std::int64_t>(rich_op.start());
  const IdLp at{static_cast<Lamport>(rich_op.lamport() + start), rich_op.peer()};
  const auto counter = static_cast<Counter>(rich_op.raw_op().counter + start);
  if (const auto* move = std::get_if<InnerListOp::Move>(&list->v)) {
    // Other list ops fall through without an entry; `last_value` and `last_pos` go back to the
    // element's insertion in the op log when no entry matches.
    moves_.insert(MovableListMoveEntry{move->elem_id, at, counter});
  } else if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
    sets_.insert(MovableListSetDeltaEntry{set->elem_id, at, counter, std::nullopt});
  }
}

void MovableListHistoryCache::insert_seeded(IdLp element, ZorlValue value, IdFull item) {
  sets_.insert(MovableListSetDeltaEntry{element, item.idlp(), 0, std::move(value)});
  // Unlike a seeded value, a position has no stored marker: `last_pos` tests its counter against
  // the version, so the item's real counter has to go in.
  moves_.insert(MovableListMoveEntry{element, item.idlp(), item.counter});
}

// Cuts the change into stretches of neighbouring ops on one container. With lamport 100 and first
// counter 40, ops on A at 40-41, on B at 42-45 and on A at 46 give A {100, 40, 42}, B {102, 42,
// 46} and A {106, 46, 47}, the last number being the exclusive end.
void ContainerOpRuns::insert(const change::Change& change, bool in_order) {
  const auto& ops = change.ops;
  for (std::size_t i = 0; i < ops.size();) {
    const ContainerIdx container = ops[i].container;
    std::size_t next = i + 1;
    while (next < ops.size() && ops[next].container == container) ++next;
    const ContainerOpRun run{
        static_cast<Lamport>(change.lamport +
                             static_cast<Lamport>(ops[i].counter - change.id.counter)),
        change.id.peer, ops[i].counter, static_cast<Counter>(ops[next - 1].ctr_end())};
    std::vector<ContainerOpRun>& runs = runs_[container];
    const auto before = [](const ContainerOpRun& a, const ContainerOpRun& b) {
      return std::tie(a.lamport, a.peer) < std::tie(b.lamport, b.peer);
    };
    // Appending is enough unless the run sorts before the last one, as when a change with a lower
    // lamport arrives late. Only then is its place found by binary search, behind runs with an
    // equal (lamport, peer).
    if (!in_order || runs.empty() || !before(run, runs.back())) {
      runs.push_back(run);
    } else {
      runs.insert(std::upper_bound(runs.begin(), runs.end(), run, before), run);
    }
    i = next;
  }
}

void ContainerOpRuns::order() {
  for (auto& [container, runs] : runs_) {
    std::sort(runs.begin(), runs.end(), [](const ContainerOpRun& a, const ContainerOpRun& b) {
      return std::tie(a.lamport, a.peer, a.start) < std::tie(b.lamport, b.peer, b.start);
    });
  }
}

// Uses `find` so that asking for an unknown container adds no entry. The span points into the
// stored vector, so it must not be kept across a later `insert` or a discard of the index.
std::span<const ContainerOpRun> ContainerOpRuns::runs(ContainerIdx container) const {
  auto found = runs_.find(container);
  if (found == runs_.end()) return {};
  return found->second;
}

// Appends unordered during the walk and sorts once at the end. The member is set only when the
// index is complete, and the returned reference holds until the indexes are discarded.
const ContainerOpRuns& ContainerHistoryCache::ensure_op_runs() {
  if (op_runs_) return *op_runs_;
  ContainerOpRuns runs;
  walk_changes_([&](const change::Change& change) { runs.insert(change, false); });
  runs.order();
  op_runs_ = std::move(runs);
  return *op_runs_;
}

void ContainerHistoryCache::ensure_all_indexes() {
  // What is missing is noted before the `emplace` calls, because afterwards both indexes exist.
  // Passing these flags on keeps an index that was already filled from being filled again.
  const bool make_checkout = !for_checkout_;
  const bool make_importing = !for_importing_;
  if (make_checkout) for_checkout_.emplace();
  if (make_importing) for_importing_.emplace();
  if (make_checkout || make_importing) {
    init_cache_by_visit_all_change_slow(make_checkout, make_importing);
  }
}

void ContainerHistoryCache::ensure_importing_index() {
  if (for_importing_) return;
  // Has to come before the walk: `insert_op` and the seeding write only into an index that exists.
  for_importing_.emplace();
  init_cache_by_visit_all_change_slow(false, true);
}

// Enters one op where its container kind needs it: maps and movable lists in the checkout index,
// trees in the importing index, other kinds nowhere. An index is written only if its flag is set
// and it exists, so callers may pass true for an absent one.
void ContainerHistoryCache::insert_op(const change::Change& change, const op::Op& op,
                                      bool for_checkout, bool for_importing) {
  if (!is_known_kind(op.container)) return;
  // Lamports rise in step with counters inside a change: with change lamport 50 and first counter
  // 7, the op at counter 9 has lamport 52.
  const auto lamport =
      static_cast<Lamport>(change.lamport + static_cast<Lamport>(op.counter - change.id.counter));
  switch (op.container.get_type().kind()) {
    case zorl_common::ContainerType::Kind::Map:
      if (for_checkout && for_checkout_) {
        for_checkout_->map.insert(
            op::RichOp(op, change.id.peer, lamport, change.timestamp, 0, op.atom_len()));
      }
      break;
    case zorl_common::ContainerType::Kind::MovableList:
      if (for_checkout && for_checkout_) {
        for_checkout_->movable_list.insert(
            op::RichOp(op, change.id.peer, lamport, change.timestamp, 0, op.atom_len()));
      }
      break;
    case zorl_common::ContainerType::Kind::Tree:
      if (for_importing && for_importing_) {
        const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content.v);
        // The index shares ownership of the op's content instead of copying it. The first op of a
        // tree also creates that tree's entry, with a fresh diff cache.
        if (tree == nullptr) zorl_common::die("called `Option::unwrap()` on a `None` value");
        (*for_importing_)[op.container].ops.insert_or_assign(IdLp{lamport, change.id.peer},
                                                             std::pair{*tree, op.counter});
      }
      break;
    default:
      break;
  }
}

void ContainerHistoryCache::init_cache_by_visit_all_change_slow(bool for_checkout,
                                                                bool for_importing) {
  if (!(for_checkout || for_importing) || !(for_checkout_ || for_importing_)) return;
  walk_changes_([&](const change::Change& change) {
    for (const op::Op& op : change.ops) insert_op(change, op, for_checkout, for_importing);
  });
  // Runs after the walk, so where a seeded map or movable-list entry has the same sort key as an
  // op from the history, the op's entry stays.
  seed_from_shallow_root(for_checkout, for_importing);
}

void ContainerHistoryCache::insert_by_new_change(const change::Change& change) {
  // Stands before the early return because the op runs can exist without the other two indexes.
  if (op_runs_) op_runs_->insert(change, true);
  if (!for_checkout_ && !for_importing_) return;
  for (const op::Op& op : change.ops) insert_op(change, op, true, true);
}

// Requires the checkout index to exist; `seed_from_shallow_root` tests that before calling.
// Deleted keys are passed on too, with an absent value.
void ContainerHistoryCache::seed_map(ContainerIdx idx, const state::MapState& map) {
  map.entries().for_each([&](const InternalString& key, const delta::map_delta::MapValue& entry) {
    for_checkout_->map.insert_seeded(idx, key, entry.value, entry.lamp, entry.peer);
  });
}

void ContainerHistoryCache::seed_movable_list(const state::MovableListState& list) {
  const auto& inner = list.inner();
  for (const auto& [elem, element] : inner.elements()) {
    // The element's position is the list item its `pos` names.
    auto leaf = inner.leaf_of(element.pos);
    // A position without a leaf, or a leaf without an item, ends as null and stops the program.
    const auto* item = leaf ? inner.list().get(*leaf) : nullptr;
    if (item == nullptr) zorl_common::die("a movable-list element's position is not in its list");
    for_checkout_->movable_list.insert_seeded(elem.to_id_lp(), element.value, item->id);
  }
}

// Stands in for the ops before the trimmed start with one synthetic Create per node, holding the
// node's parent and position in that state. Requires the importing index to exist.
void ContainerHistoryCache::seed_tree(ContainerIdx idx, const state::TreeState& tree) {
  HistoryCacheForImporting& index = (*for_importing_)[idx];
  for (const auto& node : tree.get_all_tree_nodes_under(delta::tree::TreeParentId::root())) {
    auto op = std::make_shared<TreeOp>();
    op->kind = TreeOp::Kind::Create;
    op->target = node.id;
    // A node at the top level leaves the op's parent unset; a parent that is neither a node,
    // Deleted nor Root stops the program.
    if (const auto* parent = node.parent.as_node()) {
      op->parent = *parent;
    } else if (node.parent.is_deleted()) {
      op->parent = delta::tree::DELETED_TREE_ROOT;
    } else if (!node.parent.is_root()) {
      zorl_common::die("internal error: entered unreachable code");
    }
    op->position = op::content::TreePosition(node.fractional_index);
    std::shared_ptr<const TreeOp> shared = std::move(op);
    // The Create is filed under the id of the op that last moved the node, so it sorts among the
    // tree's ops where that placement happened.
    const IdFull last = node.last_move_op;
    index.ops.insert_or_assign(last.idlp(), std::pair{shared, last.counter});
    // Takes the tree's diff cache lock while `seed_from_shallow_root` still holds the shallow-root
    // store's lock, so code taking both must keep that order. The cache and the op map share one
    // op object.
    index.diff_cache->lock()->seed_node(
        node.id, diff_calc::MoveLamportAndID{shared, last.id(), last.lamport, true});
  }
}

// Does nothing for a complete history, which has no store. The store stays locked until every slot
// has been handled.
void ContainerHistoryCache::seed_from_shallow_root(bool for_checkout, bool for_importing) {
  if (!shallow_root_) return;
  auto store = shallow_root_->lock();
  if (!store->load_all()) zorl_common::die("called `Result::unwrap()` on an `Err` value");
  // Shallow-root states are only read here; the default settings suffice to decode them.
  const configure::Configure conf;
  auto& slots = store->slots();
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    state::container_wrapper::ContainerWrapper& wrapper = *slots[slot];
    const zorl_common::ContainerType kind = wrapper.kind();
    using Kind = zorl_common::ContainerType::Kind;
    // Filtering by kind first spares other containers, such as texts, from being decoded.
    if (kind.kind() != Kind::Map && kind.kind() != Kind::Tree && kind.kind() != Kind::MovableList) {
      continue;
    }
    // The slot's place in the table is the container's index number, so kind and slot together
    // rebuild the same `ContainerIdx` that the ops carry.
    const ContainerIdx idx =
        ContainerIdx::from_type_and_slot(kind, static_cast<std::uint32_t>(slot));
    if (!wrapper.decode_state(idx, conf, 0)) {
      zorl_common::die("called `Result::unwrap()` on an `Err` value");
    }
    const state::State* decoded = wrapper.state();
    if (decoded == nullptr) {
      zorl_common::die(
          "internal error: entered unreachable code: ContainerWrapper state should be decoded");
    }
    if (const auto* map = decoded->get_if<state::MapState>()) {
      if (for_checkout && for_checkout_) seed_map(idx, *map);
    } else if (const auto* list = decoded->get_if<state::MovableListState>()) {
      if (for_checkout && for_checkout_) seed_movable_list(*list);
    } else if (const auto* tree = decoded->get_if<state::TreeState>()) {
      if (for_importing && for_importing_) seed_tree(idx, *tree);
    } else {
      zorl_common::die("internal error: entered unreachable code");
    }
  }
}

}  // namespace zorl_internal::history_cache
