/*
 * Finds the containers still reachable from the document's retention roots by reading each
 * container's value and following the children it names. On the way, the parent each container was
 * reached through is checked against the one its stored state encodes and the one the arena has on
 * record, and a disagreement ends the walk with a decode error. The finished set is sorted, its
 * members are given store entries where they lack one, and it may be cached under the version and
 * roots it was computed for. The same marker parsing that finds mergeable children in a map's
 * value also serves to locate a child within its parent.
 */
#include "zorl-internal/state/alive_containers.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/mergeable.hpp"
#include "zorl-internal/state/doc_state.hpp"

namespace zorl_internal::state {

namespace {

using zorl_common::kUnreachable;
// The most memory the cached set may take, by the estimate below.
constexpr std::size_t kAliveCacheMaxBytes = 4u << 20;

// One step of the walk: a container and the parent it was reached through. An empty
// `expected_parent` means the container must have no parent, which is not the same as its parent
// being unknown.
struct WorkItem {
  ContainerIdx idx;
  std::optional<ContainerIdx> expected_parent;
};

// Empty both for no index and for an index the arena cannot resolve.
std::optional<ContainerID> id_of(const arena::SharedArena& arena, std::optional<ContainerIdx> idx) {
  if (!idx) return std::nullopt;
  return arena.idx_to_id(*idx);
}

// `what` is the middle of the sentence and names the source that disagrees, as in "container X
// expects parent Y, but its registered parent is Z".
ZorlError parent_error(const ContainerID& id, const std::optional<ContainerID>& expected,
                       std::string_view what, const std::optional<ContainerID>& found) {
  using zorl_common::debug_format::debug_string;
  return ZorlError(ZorlError::DecodeError{"container " + debug_string(id) + " expects parent " +
                                          debug_string(expected) + ", but its " +
                                          std::string(what) + " " + debug_string(found)});
}

// The child containers a container's value names, in walk order.
std::vector<ContainerID> children_of_value(const DocState& state, ContainerIdx idx,
                                           const ContainerID& id, const ZorlValue& value) {
  std::vector<ContainerID> out;
  if (value.get_if<ContainerID>() != nullptr) zorl_common::die(kUnreachable);
  if (idx.get_type() == ContainerType::Tree) {
    const auto* top = value.get_if<zorl_common::ZorlListValue>();
    if (top == nullptr) zorl_common::die(kUnreachable);
    // Depth first: a node's metadata map, then its children.
    std::vector<const zorl_common::ZorlList*> pending{&top->get()};
    // Runs parallel to `pending`: one read position for each open list, pushed and popped together
    // with it. The explicit stack keeps a deep tree from using up the call stack.
    std::vector<std::size_t> positions{0};
    while (!pending.empty()) {
      const zorl_common::ZorlList& items = *pending.back();
      std::size_t& pos = positions.back();
      if (pos == items.size()) {
        pending.pop_back();
        positions.pop_back();
        continue;
      }
      // `pos` refers into `positions`, so it is advanced here, before the push below may move the
      // vector's storage.
      const auto* node = items[pos++].get_if<zorl_common::ZorlMapValue>();
      if (node == nullptr) zorl_common::die("tree value node should be a map");
      const auto& map = node->get();
      auto meta = map.find("meta");
      if (meta == map.end()) zorl_common::die("tree value node has no meta");
      const auto* meta_id = meta->second.get_if<ContainerID>();
      if (meta_id == nullptr) zorl_common::die("tree value node's meta should be a container");
      // For top nodes A and C, with B under A, the output is A, B, C: A's child list is opened and
      // used up before the walk returns to C.
      out.push_back(*meta_id);
      auto children = map.find("children");
      if (children == map.end()) zorl_common::die("tree value node has no children");
      const auto* child_list = children->second.get_if<zorl_common::ZorlListValue>();
      if (child_list == nullptr) zorl_common::die("tree value node's children should be a list");
      pending.push_back(&child_list->get());
      positions.push_back(0);
    }
    return out;
  }
  // Only direct items are looked at; a container id nested in a plain list or map inside the value
  // is not found. A value that is neither a list nor a map, such as a string, yields no children.
  if (const auto* list = value.get_if<zorl_common::ZorlListValue>()) {
    for (const auto& item : list->get()) {
      if (const auto* child = item.get_if<ContainerID>()) out.push_back(*child);
    }
  } else if (const auto* map = value.get_if<zorl_common::ZorlMapValue>()) {
    for (const auto& [key, entry] : map->get()) {
      if (const auto* child = entry.get_if<ContainerID>()) out.push_back(*child);
    }
    // Mergeable children stand in the map as markers rather than as container ids, so their ids
    // must be built from the map's id and the key.
    for (auto& [key, child] : DocState::mergeable_children_from_value(id, value)) {
      out.push_back(std::move(child));
    }
  }
  (void)state;
  return out;
}

}  // namespace

std::expected<std::shared_ptr<const AliveSet>, ZorlError> DocState::ensure_all_alive_containers() {
  auto roots = existing_retention_roots();
  if (!roots) return std::unexpected(std::move(roots.error()));
  // The cached set serves only outside a transaction, and only while both the version and the
  // roots are unchanged.
  if (!in_txn && alive_containers_cache && alive_containers_cache->version == frontiers &&
      alive_containers_cache->roots == *roots) {
    return alive_containers_cache->alive;
  }
  // Dropped before the walk, so that an error return leaves no outdated set behind.
  alive_containers_cache.reset();

  std::vector<WorkItem> stack;
  for (const ContainerIdx root : *roots) {
    std::optional<ContainerIdx> parent;
    if (auto id = arena.idx_to_id(root)) {
      // A mergeable container's id contains its parent's id, so even as a root it is expected to
      // have that parent. Other roots are expected to have none.
      if (auto mergeable = id->parse_mergeable()) {
        parent = arena.register_container(mergeable->parent);
      }
    }
    stack.push_back({root, parent});
  }

  auto& inner = store.inner();
  const zorl_common::PeerID peer_id = store.peer();
  zorl_common::FxHashSet<ContainerIdx> visited;
  while (!stack.empty()) {
    const WorkItem item = stack.back();
    stack.pop_back();
    // A repeated visit still has its parent checked, but its value is not read again, which also
    // ends the walk on a cycle. If A and B both name the same child, the first visit settles on
    // one of them as its parent and the second fails.
    const bool seen = !visited.insert(item.idx).second;

    // The parent the wrapper or the stored blob records, and (first visit) the value.
    std::optional<std::optional<ContainerID>> encoded;
    std::optional<ZorlValue> value;
    if (const auto* wrapper = inner.get_loaded(item.idx)) {
      encoded = wrapper->parent();
      if (!seen) {
        auto read = wrapper->try_get_value_ephemeral(item.idx, peer_id);
        if (!read) return std::unexpected(std::move(read.error()));
        value = std::move(*read);
      }
    } else {
      auto loaded = inner.load_from_blob(item.idx);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      // With neither a loaded wrapper nor a blob, `encoded` and `value` stay empty: the container
      // still counts as alive but has no children to follow.
      if (*loaded) {
        encoded = (*loaded)->parent();
        if (!seen) {
          auto read = (*loaded)->try_get_value(item.idx, peer_id);
          if (!read) return std::unexpected(std::move(read.error()));
          value = std::move(*read);
        }
      }
    }
    // The check comes before the children are pushed, so nothing below a container with the wrong
    // parent is walked.
    if (auto valid = validate_alive_parent_with_encoded(item.idx, item.expected_parent, encoded);
        !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (seen || !value) continue;
    const auto id = arena.idx_to_id(item.idx);
    if (!id) zorl_common::die(kUnreachable);
    for (const ContainerID& child : children_of_value(*this, item.idx, *id, *value)) {
      // Pushing the child links nothing yet; its parent is checked, and recorded if need be, when
      // the item is popped.
      stack.push_back({arena.register_container(child), item.idx});
    }
  }

  auto alive = std::make_shared<AliveSet>(visited.begin(), visited.end());
  std::sort(alive->begin(), alive->end());
  for (const ContainerIdx idx : *alive) {
    const auto id = arena.idx_to_id(idx);
    if (!id) zorl_common::die(kUnreachable);
    // Containers that were reached but have no store entry get one here, so that a successful
    // return means the whole set is present in the store.
    if (!store.contains_id(*id)) {
      if (auto ensured = store.ensure_container(*id); !ensured) {
        return std::unexpected(std::move(ensured.error()));
      }
    }
  }

  if (!in_txn) {
    // The roots are read again because the registrations and new store entries above may have
    // changed them; the cache has to hold the list the next call will compare with.
    auto current_roots = existing_retention_roots();
    if (!current_roots) return std::unexpected(std::move(current_roots.error()));
    // Counts 4 bytes per root container and 12 per slot of the visited table: 1000 roots and a
    // capacity of 4095 give 4000 + 49140 = 53140 bytes, far below the limit of 4194304. A larger
    // set is still returned, but the next call has to walk again.
    const std::size_t estimate = 4 * arena.root_containers().size() + 12 * visited.capacity();
    if (estimate <= kAliveCacheMaxBytes) {
      alive_containers_cache = AliveContainersCache{frontiers, std::move(*current_roots), alive};
    }
  }
  return alive;
}

std::expected<void, ZorlError> DocState::validate_alive_parent_with_encoded(
    ContainerIdx idx, std::optional<ContainerIdx> expected,
    const std::optional<std::optional<ContainerID>>& encoded) {
  const auto id = arena.idx_to_id(idx);
  if (!id) zorl_common::die(kUnreachable);
  const std::optional<ContainerID> expected_id = id_of(arena, expected);
  // The outer optional tells whether any state was found, the inner one whether that state has a
  // parent. With no state there is nothing to compare; a state without a parent must match an
  // empty expectation.
  if (encoded && *encoded != expected_id) {
    return std::unexpected(
        parent_error(*id, expected_id, "snapshot state encodes parent", *encoded));
  }
  const auto registered = arena.recorded_parent(idx);
  if (!registered) {
    // With no parent on record, the expected one becomes the record, and later visits are measured
    // against it. "No parent" is recorded as well.
    arena.set_parent(idx, expected);
    return {};
  }
  if (*registered == expected) return {};
  return std::unexpected(
      parent_error(*id, expected_id, "registered parent is", id_of(arena, *registered)));
}

// For a mergeable child the key comes from its own id, and it counts only while the parent map
// holds a marker of the same kind under that key. If the id says text but the marker now says
// list, there is no index. Other children are looked up by the parent's state.
std::optional<event::Index> DocState::get_logical_child_index(ContainerIdx parent,
                                                              const ContainerID& child) {
  if (auto mergeable = child.parse_mergeable()) {
    if (parent.get_type() != ContainerType::Map) return std::nullopt;
    const auto parent_id = arena.idx_to_id(parent);
    if (!parent_id || *parent_id != mergeable->parent) return std::nullopt;
    auto value = store.map_get(parent, mergeable->key);
    // A failed read and a missing key both end as "no index"; the error is not passed on.
    if (!value || !*value) return std::nullopt;
    const auto kind =
        zorl_common::parse_mergeable_marker(mergeable->parent, mergeable->key, **value);
    if (!kind || *kind != mergeable->kind) return std::nullopt;
    return event::Index{zorl_common::InternalString(mergeable->key)};
  }
  auto state = store.get_container_mut(parent);
  if (!state || *state == nullptr) return std::nullopt;
  return (*state)->get_child_index(child);
}

std::vector<std::pair<zorl_common::InternalString, ContainerID>>
DocState::mergeable_children_from_value(const ContainerID& parent, const ZorlValue& value) {
  std::vector<std::pair<zorl_common::InternalString, ContainerID>> out;
  const auto* map = value.get_if<zorl_common::ZorlMapValue>();
  if (map == nullptr) return out;
  for (const auto& [key, entry] : map->get()) {
    // The marker is parsed together with the parent and key it was found under. A map holding a
    // text marker under "a" and the number 5 under "b" gives one pair: "a" with the mergeable text
    // id for this parent and key.
    if (auto kind = zorl_common::parse_mergeable_marker(parent, key, entry)) {
      out.emplace_back(zorl_common::InternalString(key),
                       ContainerID::new_mergeable(parent, key, *kind));
    }
  }
  return out;
}

}  // namespace zorl_internal::state
