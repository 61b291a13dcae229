/*
 * Applies a batch of internal container diffs to the document state and, while events are being
 * recorded, builds the event diffs that describe the change. `validate_diffs` runs first, because
 * the apply loop has no rollback. `apply_diff` then sorts the entries by depth and walks down
 * level by level: converting a parent yields the children it hands out, and these wait in sets
 * until their own level is reached. The two free helpers find those children, one in the event
 * form of a diff and one in the internal form. The version moves on only after the last level
 * succeeded.
 */
#include "zorl-internal/state/apply_diff.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/state/doc_state.hpp"
#include "zorl-internal/state/tree_state.hpp"
#include "zorl-internal/state/tree_state/diff_fit.hpp"

namespace zorl_internal::state {

namespace apply_diff {

std::vector<ContainerIdx> children_of_diff(const event::Diff& diff,
                                           const arena::SharedArena& arena) {
  std::vector<ContainerIdx> out;
  if (const auto* list = std::get_if<event::ListDiff>(&diff.v)) {
    list->for_each([&](const auto& item) {
      if (!item.is_replace()) return;
      for (const auto& value : item.as_replace().value) {
        // The handler must be attached, as its index is read without a check.
        if (const auto* h = value.as_handler()) out.push_back(h->attached()->idx);
      }
    });
  } else if (const auto* map = std::get_if<event::ResolvedMapDelta>(&diff.v)) {
    for (const auto& [key, entry] : map->updated) {
      // An entry without a value hands out no child.
      if (entry.value) {
        if (const auto* h = entry.value->as_handler()) out.push_back(h->attached()->idx);
      }
    }
  } else if (const auto* tree = std::get_if<event::TreeDiff>(&diff.v)) {
    for (const auto& item : tree->diff) {
      if (std::holds_alternative<delta::tree::TreeExternalDiff::Create>(item.action.v)) {
        // A new node's metadata map may have no index yet, so it gets one here; list and map
        // children already carry theirs in the handler.
        out.push_back(arena.register_container(tree_state::meta_container_id(item.target)));
      }
    }
  }
  return out;
}

std::vector<ContainerID> children_of_internal_diff(const event::InternalDiff& diff,
                                                   const arena::SharedArena& arena) {
  std::vector<ContainerID> out;
  // Only a value that is itself a container id counts; ids nested inside a plain value are not
  // searched for.
  const auto take = [&](const ZorlValue& value) {
    if (const auto* id = value.get_if<ContainerID>()) out.push_back(*id);
  };
  if (const auto* map = std::get_if<event::MapDelta>(&diff.v)) {
    for (const auto& [key, entry] : map->updated) {
      // Both the entry and its value can be absent, and either way there is no child to create.
      if (entry && entry->value) take(*entry->value);
    }
  } else if (const auto* list = std::get_if<event::ListRawDelta>(&diff.v)) {
    for (const auto& item : list->vec) {
      if (!item.is_insert()) continue;
      const op::SliceWithId& slice = item.as_insert().insert;
      // An inserted slice either carries its value inline or points to a range of values kept in
      // the arena.
      if (const auto* value = std::get_if<ZorlValue>(&slice.values)) {
        take(*value);
      } else {
        for (const auto& value : arena.get_values(std::get<op::SliceRange>(slice.values))) {
          take(value);
        }
      }
    }
  } else if (const auto* movable = std::get_if<event::MovableListInnerDelta>(&diff.v)) {
    for (const auto& [id, element] : movable->elements) take(element.value);
  } else if (const auto* tree = std::get_if<event::TreeDelta>(&diff.v)) {
    for (const auto& item : tree->diff) {
      if (std::holds_alternative<delta::tree::TreeInternalDiff::Create>(item.action.v)) {
        out.push_back(tree_state::meta_container_id(item.target));
      }
    }
  }
  return out;
}

}  // namespace apply_diff

namespace {

constexpr std::string_view kApplyDiffTarget = "zorl_internal::state::apply_diff";

// Sets iterate in ascending index order so events come out the same on every run.
using IdxSet = std::set<ContainerIdx>;

}  // namespace

// Checks each internal diff against the state as it stands before the batch. Loading and decoding
// happen here too, so a bad blob is reported before any diff is applied. This matters for
// `apply_diff_and_convert`, which returns a plain diff and has no way to report an error.
std::expected<void, ZorlError> DocState::validate_diffs(
    const std::vector<event::InternalContainerDiff>& diffs) {
  for (const auto& entry : diffs) {
    const auto* internal = std::get_if<event::InternalDiff>(&entry.diff.v);
    if (internal == nullptr) continue;
    auto wrapper = store.inner().get_mut(entry.idx);
    if (!wrapper) return std::unexpected(std::move(wrapper.error()));
    // A null wrapper means that nothing is stored for this container, so the checks further down
    // run against an empty state instead.
    if (*wrapper != nullptr) {
      if (auto decoded = (*wrapper)->decode_state(entry.idx, config, store.peer()); !decoded) {
        return std::unexpected(std::move(decoded.error()));
      }
      if (const auto* list = (*wrapper)->get_state_mut().get_if<ListState>()) {
        if (auto ok = list->validate_diff(*internal); !ok) return ok;
      } else if (const auto* movable = (*wrapper)->get_state_mut().get_if<MovableListState>()) {
        if (auto ok = movable->validate_diff(*internal); !ok) return ok;
      } else if (const auto* text = (*wrapper)->get_state_mut().get_if<RichtextState>()) {
        if (auto ok = text->validate_diff(*internal); !ok) return ok;
      } else if (const auto* tree = (*wrapper)->get_state_mut().get_if<TreeState>()) {
        // Tells the tree check whether the diff is due to be converted while it is applied: a
        // brought-back entry is applied first and then reported whole.
        const bool converting = event_recorder.recording && !entry.bring_back;
        if (auto ok = tree_state::validate_diff(*tree, *internal, converting, entry.diff_mode); !ok)
          return ok;
      }
    } else if (entry.idx.get_type() == ContainerType::List) {
      // A list with nothing stored yet is an empty one.
      const ListState empty(entry.idx);
      if (auto ok = empty.validate_diff(*internal); !ok) return ok;
    } else if (entry.idx.get_type() == ContainerType::MovableList) {
      const MovableListState empty(entry.idx);
      if (auto ok = empty.validate_diff(*internal); !ok) return ok;
    } else if (entry.idx.get_type() == ContainerType::Text) {
      if (auto ok = RichtextState::validate_text_diff(*internal, 0); !ok) return ok;
    } else if (entry.idx.get_type() == ContainerType::Tree) {
      const TreeState empty(entry.idx, store.peer());
      const bool converting = event_recorder.recording && !entry.bring_back;
      if (auto ok = tree_state::validate_diff(empty, *internal, converting, entry.diff_mode); !ok) {
        return ok;
      }
    }
  }
  return {};
}

std::expected<void, ZorlError> DocState::apply_diff(event::InternalDocDiff diff,
                                                    DiffApplyMode mode) {
  if (in_txn) {
    return std::unexpected(
        ZorlError(ZorlError::TransactionError{"apply_diff should not be called in a transaction"}));
  }
  std::vector<event::InternalContainerDiff> diffs = std::move(diff.diff);
  diff.diff.clear();
  // Must stay ahead of `pre_txn` and the loop, so that a rejected batch changes no container.
  if (auto valid = validate_diffs(diffs); !valid) return valid;

  // A tree move can bring a deleted node back, with the containers below it: then no entry
  // of the cache holds for sure.
  const bool revives = std::any_of(diffs.begin(), diffs.end(), [](const auto& container) {
    return container.idx.get_type() == ContainerType::Tree;
  });
  if (mode == DiffApplyMode::Checkout || revives) {
    dead_containers_cache.clear();
  } else {
    // Without a checkout or a tree diff, only entries stored as false can be outdated by this
    // batch; those stored as true are kept.
    absl::erase_if(dead_containers_cache, [](const auto& entry) { return !entry.second; });
  }
  pre_txn(diff.origin, diff.by);

  // Parents before children; unknown depths first (they are skipped), ties keep input order.
  if (diffs.size() > 1) {
    // The position as second key keeps ties in order under std::sort: depths 2, 1, 2 give (2,0),
    // (1,1), (2,2), which sort to entries 1, 0, 2.
    std::vector<std::pair<std::uint32_t, std::size_t>> keys;
    keys.reserve(diffs.size());
    for (std::size_t i = 0; i < diffs.size(); ++i) {
      keys.emplace_back(arena.get_depth(diffs[i].idx).value_or(0), i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<event::InternalContainerDiff> ordered;
    ordered.reserve(diffs.size());
    for (const auto& [depth, i] : keys) ordered.push_back(std::move(diffs[i]));
    diffs = std::move(ordered);
  }

  const bool recording = event_recorder.recording;
  std::vector<event::InternalContainerDiff> output;
  output.reserve(diffs.size());
  std::uint32_t depth = 0;
  // `current` holds children at the present depth that a parent handed out and no entry has
  // covered yet; `next` collects those one level deeper. Both stay empty when nothing is recorded.
  IdxSet current;
  IdxSet next;

  // Goes one level down. Containers left in `current` had no entry of their own, so their whole
  // state is emitted, and their children join those from `next` at the new depth.
  const auto level_step = [&]() -> std::expected<void, ZorlError> {
    IdxSet set_aside = std::move(current);
    current = std::move(next);
    next.clear();
    const ApplyContext ctx{doc, DiffApplyMode::Checkout, &arena};
    for (const ContainerIdx idx : set_aside) {
      auto state = store.get_or_create_mut(idx);
      if (!state) return std::unexpected(std::move(state.error()));
      // An empty container adds no event and has no children to follow.
      if ((*state)->is_state_empty()) continue;
      event::Diff whole = (*state)->to_diff(ctx);
      for (const ContainerIdx child : apply_diff::children_of_diff(whole, arena)) {
        current.insert(child);
      }
      output.push_back(event::InternalContainerDiff{idx, true, event::DiffVariant{std::move(whole)},
                                                    DiffApplyMode::Checkout});
    }
    ++depth;
    return {};
  };

  for (auto& entry : diffs) {
    const std::optional<std::uint16_t> container_depth = arena.get_depth(entry.idx);
    if (!container_depth) {
      if (zorl_common::diagnostics::enabled()) {
        std::string id = "?";
        if (auto known = arena.idx_to_id(entry.idx)) {
          id.clear();
          fmt_debug(id, *known, false);
        }
        zorl_common::diagnostics::emit(
            zorl_common::diagnostics::Level::Warn, kApplyDiffTarget,
            id + " is not in arena. It could be a dangling container that was deleted before "
                 "the shallow start version.");
      }
      // Without a depth the entry has no place in the walk, so it is neither applied nor reported.
      continue;
    }
    while (depth < *container_depth) {
      if (auto stepped = level_step(); !stepped) return stepped;
    }

    event::DiffVariant taken = std::exchange(entry.diff, event::DiffVariant{});
    // Entries must arrive in internal form; event diffs are produced only further down.
    if (std::holds_alternative<event::Diff>(taken.v)) {
      zorl_common::die("internal error: entered unreachable code");
    }
    auto* internal = std::get_if<event::InternalDiff>(&taken.v);
    if (internal != nullptr) {
      // Children are created before the parent's state is fetched: inserting one can grow the
      // store's slots and move the parent's wrapper.
      for (const ContainerID& child : apply_diff::children_of_internal_diff(*internal, arena)) {
        if (auto ensured = store.ensure_container(child); !ensured) {
          return std::unexpected(std::move(ensured.error()));
        }
      }
    }
    auto state = store.get_or_create_mut(entry.idx);
    if (!state) return std::unexpected(std::move(state.error()));
    const ApplyContext ctx{doc, entry.diff_mode, &arena};

    if (recording) {
      event::Diff converted;
      // With no internal diff there is nothing to apply, and the state is reported as it is.
      if (internal == nullptr) {
        // A container that is brought back, or was just handed out by its parent, is new to the
        // receiver, so it is reported whole after the change rather than as a delta.
        converted = (*state)->to_diff(ctx);
      } else if (entry.bring_back || current.contains(entry.idx)) {
        if (auto applied = (*state)->apply_diff(std::move(*internal), ctx); !applied) {
          return applied;
        }
        converted = (*state)->to_diff(ctx);
      } else {
        converted = (*state)->apply_diff_and_convert(std::move(*internal), ctx);
      }
      // The depth now equals this container's, so its children belong to the next level.
      for (const ContainerIdx child : apply_diff::children_of_diff(converted, arena)) {
        next.insert(child);
      }
      entry.diff = event::DiffVariant{std::move(converted)};
    } else if (internal != nullptr) {
      if (auto applied = (*state)->apply_diff(std::move(*internal), ctx); !applied) {
        return applied;
      }
    }

    // This entry has covered the container; left in the set, it would be emitted a second time by
    // `level_step`.
    current.erase(entry.idx);
    if (const auto* converted = std::get_if<event::Diff>(&entry.diff.v);
        converted != nullptr && !converted->is_empty()) {
      output.push_back(std::move(entry));
    }
  }
  // Children can outlast the last entry. If a map at depth 1 hands out a list without an entry,
  // the first step moves the list from `next` to `current`, and the second emits it and queues its
  // children.
  while (!current.empty() || !next.empty()) {
    if (auto stepped = level_step(); !stepped) return stepped;
  }

  diff.diff = std::move(output);
  // Has to come before `record_diff`, which takes `diff` over.
  frontiers = diff.new_version;
  if (recording) record_diff(std::move(diff));
  return {};
}

}  // namespace zorl_internal::state
