#include "zorl-internal/state/queries.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/state/tree_state.hpp"

namespace zorl_internal::state {

namespace {

using zorl_common::kUnreachable;

// Answers a length from the slot's wrapper, or from a lazy wrapper over the stored blob that is
// kept only when the read decoded something (so the value cache bounds what stays in memory).
template <typename Read>
std::expected<std::size_t, ZorlError> lazy_len(container_store::ContainerStore& store,
                                               ContainerIdx idx, Read read) {
  auto& inner = store.inner();
  if (container_wrapper::ContainerWrapper* wrapper = inner.get_loaded(idx)) {
    auto len = read(*wrapper);
    if (!len) return std::unexpected(std::move(len.error()));
    inner.track_value_cache(idx);
    return len->value_or(0);
  }
  auto loaded = inner.load_from_blob(idx);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return 0;
  auto len = read(**loaded);
  if (!len) return std::unexpected(std::move(len.error()));
  if (!(*loaded)->is_lazy() || (*loaded)->is_value_decoded()) {
    inner.insert_entry(idx, std::move(**loaded));
    inner.track_value_cache(idx);
  }
  return len->value_or(0);
}

bool holds_container(const ZorlValue& value) { return value.get_if<ContainerID>() != nullptr; }

}  // namespace

std::expected<std::size_t, ZorlError> DocState::get_list_len(ContainerIdx idx) {
  const zorl_common::PeerID peer_id = store.peer();
  return lazy_len(store, idx,
                  [&](container_wrapper::ContainerWrapper& w)
                      -> std::expected<std::optional<std::size_t>, ZorlError> {
                    auto len = w.list_len(idx, peer_id);
                    if (!len) return std::unexpected(std::move(len.error()));
                    return *len;
                  });
}

std::expected<std::size_t, ZorlError> DocState::get_text_unicode_len(ContainerIdx idx) {
  return lazy_len(store, idx,
                  [&](container_wrapper::ContainerWrapper& w) { return w.text_unicode_len(idx); });
}

std::expected<std::size_t, ZorlError> DocState::get_text_len(ContainerIdx idx, std::uint8_t kind) {
  switch (kind) {
    case 0:
      return lazy_len(store, idx,
                      [&](container_wrapper::ContainerWrapper& w) { return w.text_utf8_len(idx); });
    case 1:
    case 3:
      return get_text_unicode_len(idx);
    case 2:
      return lazy_len(store, idx, [&](container_wrapper::ContainerWrapper& w) {
        return w.text_utf16_len(idx);
      });
    default:
      break;
  }
  // Style anchors are only counted by the live text, so the entity length decodes the state.
  auto state = store.get_or_create_mut(idx);
  if (!state) return std::unexpected(std::move(state.error()));
  auto* text = (*state)->get_if<RichtextState>();
  if (text == nullptr) zorl_common::die(kUnreachable);
  (void)text->live();
  return text->len_entity();
}

bool DocState::get_reachable(const ContainerID& id) {
  if (id.is_root() && !id.is_mergeable()) return true;
  std::optional<ContainerIdx> start = arena.id_to_idx(id);
  if (!start) {
    if (id.is_normal() && !does_container_exist(id)) return false;
    start = arena.register_container(id);
  }
  // Stored parent links can form a ring; a walk that comes back to a container ends nowhere.
  zorl_common::FxHashSet<ContainerIdx> walked;
  ContainerIdx current = *start;
  while (walked.insert(current).second) {
    const auto current_id = arena.idx_to_id(current);
    if (!current_id) zorl_common::die(kUnreachable);
    // A chain whose depth cannot be known has a link nobody can tell (a stored blob that
    // records no parent for a child), so it reaches no root.
    if (!arena.get_depth(current)) return false;
    const std::optional<ContainerIdx> parent = arena.get_parent(current);
    if (!parent) return current_id->is_root() && !current_id->is_mergeable();
    if (!contains_logical_child(*parent, *current_id)) return false;
    current = *parent;
  }
  return false;
}

std::expected<std::optional<std::size_t>, ZorlError> DocState::get_relative_position(
    const cursor::Cursor& cursor, bool use_event_index) {
  const ContainerIdx idx = arena.register_container(cursor.container);
  auto found = store.get_container_mut(idx);
  if (!found) return std::unexpected(std::move(found.error()));
  State* state = *found;
  if (state == nullptr) return std::nullopt;
  // Cursor bytes come from outside, so one naming a map, tree or counter is answered with no
  // position rather than trusted.
  const State::Kind kind = state->kind();
  if (kind != State::Kind::List && kind != State::Kind::MovableList &&
      kind != State::Kind::Richtext) {
    return std::nullopt;
  }

  if (!cursor.id) {
    if (cursor.side == cursor::CursorSide::Left) return std::size_t{0};
    if (const auto* list = state->get_if<ListState>()) return list->len();
    if (const auto* movable = state->get_if<MovableListState>()) return movable->len();
    const auto* text = state->get_if<RichtextState>();
    (void)text->live();
    return text->len_unicode();
  }

  const zorl_common::ID id = *cursor.id;
  if (const auto* list = state->get_if<ListState>()) return list->get_index_of_id(id);
  if (const auto* text = state->get_if<RichtextState>()) {
    return text->get_text_index_of_id(id, use_event_index);
  }
  if (const auto* movable = state->get_if<MovableListState>()) {
    // Items in order; the answer counts the ones before the match that hold an element, so a
    // match on a moved-away item still gives where it stood.
    std::size_t holding = 0;
    std::optional<std::size_t> position;
    movable->inner().list().for_each([&](auto, const movable_list_state::ListItem& item) {
      if (position) return;
      if (item.id.id() == id) {
        position = holding;
        return;
      }
      if (item.alive()) ++holding;
    });
    return position;
  }
  return std::nullopt;
}

namespace {

// The deep value of a container `level` containers below the one asked for. Stored blobs can
// nest containers without end, so the nesting is bounded as values are (that guards the stack).
// They can also name one container in several places (or in a ring), which would expand it again
// each time; a container has one place, so `expanded` refuses a second sighting.
std::expected<ZorlValue, ZorlError> deep_value(DocState& doc, ContainerIdx idx, std::size_t level,
                                               zorl_common::FxHashSet<ContainerIdx>& expanded) {
  if (level >= zorl_common::kMaxValueDepth) {
    return std::unexpected(
        ZorlError(ZorlError::DecodeError{"containers nested deeper than " +
                                         std::to_string(zorl_common::kMaxValueDepth) + " levels"}));
  }
  if (!expanded.insert(idx).second) {
    return std::unexpected(ZorlError(ZorlError::DecodeError{"container held twice"}));
  }
  auto& store = doc.store;
  auto& arena = doc.arena;
  auto stored = store.try_get_value_ephemeral(idx);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return idx.get_type().default_value();
  ZorlValue value = std::move(**stored);

  // A child registered on first sight; its deep value replaces it.
  const auto child_value = [&](const ContainerID& child) {
    return deep_value(doc, arena.register_container(child), level + 1, expanded);
  };

  if (auto* list = value.get_if<zorl_common::ZorlListValue>()) {
    if (idx.get_type() == ContainerType::Tree) {
      std::optional<ZorlError> failure;
      tree_state::get_meta_value(value, arena, [&](ContainerIdx meta) -> ZorlValue {
        if (failure) return ZorlValue();
        auto deep = deep_value(doc, meta, level + 1, expanded);
        if (!deep) {
          failure = std::move(deep.error());
          return ZorlValue();
        }
        return std::move(*deep);
      });
      if (failure) return std::unexpected(std::move(*failure));
      return value;
    }
    const auto& items = list->get();
    if (std::none_of(items.begin(), items.end(), holds_container)) return value;
    for (ZorlValue& item : list->make_mut()) {
      if (const auto* child = item.get_if<ContainerID>()) {
        auto deep = child_value(*child);
        if (!deep) return deep;
        item = std::move(*deep);
      }
    }
    return value;
  }

  if (auto* map = value.get_if<zorl_common::ZorlMapValue>()) {
    std::vector<std::pair<zorl_common::InternalString, ContainerID>> mergeable;
    if (auto id = arena.idx_to_id(idx)) {
      mergeable = DocState::mergeable_children_from_value(*id, value);
    }
    const auto& entries = map->get();
    const bool has_child = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
      return holds_container(entry.second);
    });
    if (mergeable.empty() && !has_child) return value;
    auto& owned = map->make_mut();
    for (auto& [key, entry] : owned) {
      if (const auto* child = entry.get_if<ContainerID>()) {
        auto deep = child_value(*child);
        if (!deep) return deep;
        entry = std::move(*deep);
      }
    }
    for (const auto& [key, child] : mergeable) {
      auto deep = child_value(child);
      if (!deep) return deep;
      owned.insert_or_assign(std::string(key.as_str()), std::move(*deep));
    }
    return value;
  }

  if (holds_container(value)) zorl_common::die(kUnreachable);
  return value;
}

}  // namespace

std::expected<ZorlValue, ZorlError> DocState::get_container_deep_value(ContainerIdx idx) {
  zorl_common::FxHashSet<ContainerIdx> expanded;
  return deep_value(*this, idx, 0, expanded);
}

std::expected<std::vector<ContainerIdx>, ZorlError> DocState::existing_retention_roots() {
  auto& inner = store.inner();
  if (inner.load_state() == container_store::LoadState::NotLoaded) {
    // Parse every key before registering any, so a damaged key leaves the arena as it was.
    std::vector<ContainerID> stored_roots;
    for (const auto& [key, blob] : inner.kv().scan_all_entries()) {
      auto id = ContainerID::try_from_bytes(key);
      if (!id) return std::unexpected(std::move(id.error()));
      if (id->is_root()) stored_roots.push_back(std::move(*id));
    }
    for (const auto& id : stored_roots) arena.register_container(id);
    inner.set_load_state(container_store::LoadState::RootsRegistered);
  }
  std::vector<ContainerIdx> roots;
  for (const ContainerIdx root : arena.root_containers()) {
    auto id = arena.idx_to_id(root);
    if (id && store.contains_id(*id)) roots.push_back(root);
  }
  return roots;
}

}  // namespace zorl_internal::state
