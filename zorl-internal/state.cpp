/*
 * Forwards each container operation to the state of the kind a `State` holds, builds empty states
 * by container type, and carries out the document-level steps around a local operation. A local op
 * first gets its child containers registered in the arena and entered in the store, and then
 * reaches the target container's state, which reports the containers it deleted. That report
 * decides which cached answers about dead containers may stay. The rest answers whether a snapshot
 * may be imported, whether a container exists, and how to return to an empty document after a
 * failed import.
 */
#include "zorl-internal/state.hpp"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/op/content.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/state/richtext_state.hpp"

namespace zorl_internal::state {

const arena::SharedArena& ApplyContext::require_arena() const {
  // The arena pointer may be null in a context, so code that needs it comes through here and stops
  // the program instead of dereferencing null.
  if (arena == nullptr) zorl_common::die("the document should be alive");
  return *arena;
}

ContainerIdx State::idx() const {
  return visit([](const auto& s) { return s.idx(); });
}

std::expected<ApplyLocalOpReturn, ZorlError> State::apply_local_op(const op::RawOp& raw,
                                                                   const op::Op& logged) {
  return visit([&](auto& s) { return s.apply_local_op(raw, logged); });
}

std::expected<void, ZorlError> State::apply_diff(event::InternalDiff diff,
                                                 const ApplyContext& ctx) {
  // For these two kinds success is returned whatever the conversion did, so a failure inside them
  // cannot come back as a `ZorlError`. The other kinds return their own result.
  switch (kind()) {
    case Kind::MovableList:
      get_if<MovableListState>()->apply_diff_and_convert(std::move(diff), ctx);
      return {};
    case Kind::Map:
      get_if<MapState>()->apply_diff_and_convert(std::move(diff), ctx);
      return {};
    default:
      return visit([&](auto& s) { return s.apply_diff(std::move(diff), ctx); });
  }
}

event::Diff State::apply_diff_and_convert(event::InternalDiff diff, const ApplyContext& ctx) {
  return visit([&](auto& s) { return s.apply_diff_and_convert(std::move(diff), ctx); });
}

event::Diff State::to_diff(const ApplyContext& ctx) const {
  return visit([&](const auto& s) {
    // The kinds declare `to_diff` with different parameters, and the right call is picked at
    // compile time. The widest form is tried first: a kind that accepts the whole context gets it,
    // then one that needs just the document, then one that needs nothing.
    if constexpr (requires { s.to_diff(ctx); }) {
      return s.to_diff(ctx);
    } else if constexpr (requires { s.to_diff(ctx.doc); }) {
      return s.to_diff(ctx.doc);
    } else {
      return s.to_diff();
    }
  });
}

ZorlValue State::get_value() const {
  return visit([](const auto& s) { return s.get_value(); });
}

std::optional<event::Index> State::get_child_index(const ContainerID& child) const {
  return visit([&](const auto& s) { return s.get_child_index(child); });
}

bool State::is_state_empty() const {
  return visit([](const auto& s) { return s.is_state_empty(); });
}

void State::encode_snapshot(zorl_common::compact::Buffer& out) const {
  visit([&](const auto& s) { s.encode_snapshot(out); });
}

State create_state_(ContainerIdx idx, const configure::Configure& config, const SharedPeer& peer) {
  const ContainerType type = idx.get_type();
  switch (type.kind()) {
    case ContainerType::Kind::Map:
      return MapState(idx);
    case ContainerType::Kind::List:
      return ListState(idx);
    case ContainerType::Kind::Text:
      return RichtextState(idx, config.text_style_config);
    case ContainerType::Kind::Tree:
      // A null peer handle gives peer id 0. The relaxed load reads the number alone and orders no
      // other memory access.
      return TreeState(idx, peer ? peer->load(std::memory_order_relaxed) : 0);
    case ContainerType::Kind::MovableList:
      return MovableListState(idx);
    case ContainerType::Kind::Counter:
      return CounterState(idx, 0.0);
    // Leaves the switch rather than returning, so that a kind value outside the enumerators ends
    // in the same `UnknownState`.
    case ContainerType::Kind::Unknown:
      break;
  }
  return UnknownState(idx);
}

// ---- DocState: local operations and checks ----

namespace {

// Whether the op inserts or deletes text, which names no child container: typing skips the
// search for children.
bool is_text_edit(const op::content::InnerContent& content) {
  using container::list::list_op::InnerListOp;
  // Looks at the op alone, not at the container's type, so a `Delete` on another kind of sequence
  // passes too.
  const auto* list = std::get_if<InnerListOp>(&content.v);
  return list != nullptr && (std::holds_alternative<InnerListOp::InsertText>(list->v) ||
                             std::holds_alternative<InnerListOp::Delete>(list->v));
}

// Calls `f(const ContainerID&)` for each child container a raw op names, in order. A visit,
// not a list: nearly every op of a written document names one child or none.
template <typename F>
void for_each_named_child(const op::content::RawOpContent& content, F&& f) {
  const auto take = [&](const ZorlValue& value) {
    if (const auto* id = value.get_if<ContainerID>()) f(*id);
  };
  if (const auto* map = std::get_if<op::content::MapSet>(&content.v)) {
    // A map op without a value names no child.
    if (map->value) take(*map->value);
  } else if (const auto* list = std::get_if<op::content::ListOp>(&content.v)) {
    if (const auto* insert = std::get_if<op::content::ListOp::Insert>(&list->v)) {
      if (const auto* values = std::get_if<op::content::RawValues>(&insert->slice)) {
        for (const auto& value : values->values()) take(value);
      }
    } else if (const auto* set =
                   std::get_if<container::list::list_op::InnerListOp::Set>(&list->v)) {
      take(set->value);
    }
  } else if (const auto* tree =
                 std::get_if<std::shared_ptr<const op::content::TreeOp>>(&content.v)) {
    // The node's metadata map takes its id from the node itself: target counter 3 of peer 7 names
    // the normal map container with that same peer and counter. It is reported for whatever the
    // tree op does to the node.
    const auto& node = (*tree)->target;
    f(ContainerID::new_normal({node.peer, node.counter}, ContainerType::Map));
  }
}

}  // namespace

// `target` is the container's state if the caller already has it, or null to have it looked up
// here. An error while preparing the children returns before the target's state is touched, though
// the arena registrations made by then remain.
std::expected<void, ZorlError> DocState::apply_local_op(const op::RawOp& raw, const op::Op& logged,
                                                        State* target) {
  if (!is_text_edit(logged.content)) {
    // Loading the children below may grow the store and move the caller's state.
    target = nullptr;
    // The children just registered, so that the created ones among them (nearly always all)
    // are not looked up again.
    absl::InlinedVector<std::pair<ContainerID, ContainerIdx>, 1> named;
    for_each_named_child(raw.content, [&](const ContainerID& child) {
      named.emplace_back(child, arena.register_child(child, raw.container));
    });
    std::optional<ZorlError> failure;
    // The callback cannot stop the visit, so the first error is kept and the children after it are
    // skipped.
    op::content::visit_created_children(logged.content, arena, [&](const ContainerID& child) {
      if (failure) return;
      const auto known = std::find_if(named.begin(), named.end(),
                                      [&](const auto& entry) { return entry.first == child; });
      // A child registered above already has its index, which spares the store the lookup by id.
      auto ensured = known != named.end() ? store.ensure_container_at(known->second)
                                          : store.ensure_container(child);
      if (!ensured) failure = ensured.error();
    });
    if (failure) return std::unexpected(std::move(*failure));
  }

  // The lookup must follow the child step, since a pointer taken earlier could be left dangling
  // when the store grows.
  if (target == nullptr) {
    auto found = store.get_or_create_mut(logged.container);
    if (!found) return std::unexpected(std::move(found.error()));
    target = *found;
  }
  auto result = target->apply_local_op(raw, logged);
  if (!result) return std::unexpected(std::move(result.error()));
  if (!result->deleted_containers.empty()) {
    // Only entries the deleted-container check confirmed stay; the rest may be stale now.
    for (auto it = dead_containers_cache.begin(); it != dead_containers_cache.end();) {
      if (it->second) {
        ++it;
      } else {
        // The iterator moves on before the erase, which invalidates the position it leaves.
        dead_containers_cache.erase(it++);
      }
    }
    // Erasing keeps the table's room, and each deletion walks all of it: emptying a long
    // document after a full cache would walk every emptied slot once for each node deleted.
    if (dead_containers_cache.size() * 8 < dead_containers_cache.capacity()) {
      // Reached when less than an eighth of the capacity is in use: 100 entries shrink a table of
      // capacity 1023 but not one of 511.
      dead_containers_cache.rehash(0);
    }
  }
  return {};
}

// The short path for typed text: it has no children to register and no deleted containers to
// handle, so it goes straight to the text state. The container must be a text, or the program
// stops.
std::expected<void, ZorlError> DocState::apply_local_text_insert(
    ContainerIdx container, const container::list::list_op::InnerListOp::InsertText& insert,
    zorl_common::IdFull id, State* target) {
  if (target == nullptr) {
    auto found = store.get_or_create_mut(container);
    if (!found) return std::unexpected(std::move(found.error()));
    target = *found;
  }
  auto* text = target->get_if<richtext_state::RichtextState>();
  if (text == nullptr) zorl_common::die("typed text reached a container that is not a text");
  text->insert_typed(insert.pos, insert.slice, id);
  return {};
}

bool DocState::can_import_snapshot() const {
  if (in_txn) return false;
  if (!arena.can_import_snapshot()) return false;
  if (store.shallow_root_store()) return false;
  if (!store.inner().kv().is_empty()) return false;
  // Loaded states that are empty do not block an import, but a counter does even at 0.0, because
  // it never counts as empty.
  for (const auto& slot : store.inner().slots()) {
    if (slot && !slot->is_state_empty()) return false;
  }
  return true;
}

// A normal container exists once the arena knows a depth for it, or else if the store has it. A
// root that is not mergeable always exists. A mergeable one must be in the store or be found
// reachable.
bool DocState::does_container_exist(const ContainerID& id) {
  if (id.is_normal()) {
    if (auto idx = arena.id_to_idx(id); idx && arena.get_depth(*idx)) return true;
    return store.contains_id(id);
  }
  if (!id.is_mergeable()) return true;
  if (store.contains_id(id)) return true;
  return get_reachable(id);
}

void DocState::reset_to_empty_for_failed_snapshot_import() {
  // Read before the recorder is replaced below. Events recorded so far are dropped, but recording
  // goes on, with its batch starting at the empty version.
  const bool was_recording = event_recorder.recording;
  frontiers = version::Frontiers();
  store = container_store::ContainerStore(arena, config, peer);
  in_txn = false;
  event_recorder = event_recorder::EventRecorder{};
  if (was_recording) {
    event_recorder.recording = true;
    event_recorder.batch_start_version = version::Frontiers();
  }
  // Both caches describe the containers of the store just replaced, so neither may outlive it.
  dead_containers_cache.clear();
  alive_containers_cache.reset();
}

}  // namespace zorl_internal::state
