#include "zorl-internal/undo/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/diagnostics.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/handler/follow_remap.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::undo {

using delta::tree::TreeExternalDiff;
using delta::tree::TreeParentId;
using handler::CounterHandler;
using handler::follow_remap;
using handler::Handler;
using handler::ListHandler;
using handler::MapHandler;
using handler::MovableListHandler;
using handler::TextDelta;
using handler::TextHandler;
using handler::TreeHandler;
using handler::ValueOrHandler;
using version::Frontiers;
using zorl::ZorlDoc;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::TreeID;
using zorl_fractional_index::FractionalIndex;

namespace {

constexpr std::string_view kUndoOrigin = "undo";

thread_local std::optional<ZorlError> injected_return_failure;
thread_local std::optional<ZorlError> injected_apply_failure;

// ---- following replaced containers ----

ContainerID meta_map_of(TreeID node) {
  return ContainerID::Normal{node.peer, node.counter, ContainerType::Map};
}

// The container a list or map value names: a child handler's, or a Container value's.
std::optional<ContainerID> container_of(const ValueOrHandler& value) {
  if (const Handler* h = value.as_handler()) return h->id();
  if (const ContainerID* id = value.as_value()->get_if<ContainerID>()) return *id;
  return std::nullopt;
}

ZorlError invalid_diff(std::string_view kind) {
  return ZorlError::DecodeError{fmt::format("Invalid diff type for {} container", kind)};
}

// ---- applying one container's diff ----

std::optional<zorl_common::ZorlMap> text_attributes(const event::TextMeta& meta) {
  if (meta.map.empty()) return std::nullopt;
  zorl_common::ZorlMap out;
  for (const auto& [key, value] : meta.map) out.emplace(key, value);
  return out;
}

std::expected<void, ZorlError> apply_text(const TextHandler& text, const event::Diff& diff) {
  const auto* delta = std::get_if<event::TextDiff>(&diff.v);
  if (delta == nullptr) return std::unexpected(invalid_diff("text"));
  std::vector<TextDelta> items;
  delta->for_each([&](const auto& item) {
    // Items are built in place from their alternative: moving a whole temporary delta made GCC 12
    // take the variant's inactive alternatives for uninitialized (a false warning).
    if (item.is_retain()) {
      items.emplace_back(TextDelta::Retain{item.as_retain().len, text_attributes(item.attr())});
      return;
    }
    const auto& replace = item.as_replace();
    if (replace.value.rle_len() > 0) {
      items.emplace_back(
          TextDelta::Insert{std::string(replace.value.as_str()), text_attributes(replace.attr)});
    }
    if (replace.delete_len > 0) items.emplace_back(TextDelta::Delete{replace.delete_len});
  });
  return text.apply_delta(items);
}

std::expected<void, ZorlError> apply_list(const ListHandler& list, const event::Diff& diff,
                                          ContainerRemap& remap) {
  const auto* delta = std::get_if<event::ListDiff>(&diff.v);
  if (delta == nullptr) return std::unexpected(invalid_diff("list"));
  std::size_t index = 0;
  std::expected<void, ZorlError> result;
  delta->for_each([&](const auto& item) {
    if (!result) return;
    if (item.is_retain()) {
      index += item.as_retain().len;
      return;
    }
    const auto& replace = item.as_replace();
    if (replace.delete_len > 0) {
      result = list.delete_(index, replace.delete_len);
      if (!result) return;
    }
    for (const ValueOrHandler& value : replace.value) {
      if (std::optional<ContainerID> child = container_of(value)) {
        auto inserted =
            list.insert_container(index, Handler::new_unattached(child->container_type()));
        if (!inserted) {
          result = std::unexpected(std::move(inserted.error()));
          return;
        }
        handler::record_remap(remap, *child, inserted->id());
      } else {
        result = list.insert(index, *value.as_value());
        if (!result) return;
      }
      ++index;
    }
  });
  return result;
}

std::expected<void, ZorlError> apply_movable_list(const MovableListHandler& list,
                                                  const event::Diff& diff, ContainerRemap& remap) {
  const auto* delta = std::get_if<event::ListDiff>(&diff.v);
  if (delta == nullptr) return std::unexpected(invalid_diff("movable list"));
  return list.apply_delta(*delta, remap);
}

std::expected<void, ZorlError> apply_map(const MapHandler& map, const event::Diff& diff,
                                         ContainerRemap& remap) {
  const auto* delta = std::get_if<delta::map_delta::ResolvedMapDelta>(&diff.v);
  if (delta == nullptr) return std::unexpected(invalid_diff("map"));
  for (const auto& [key, entry] : delta->updated) {
    std::expected<void, ZorlError> done;
    if (!entry.value) {
      done = map.delete_(key.as_str());
    } else if (std::optional<ContainerID> child = container_of(*entry.value)) {
      done = handler::apply_map_container_diff_value(map, key.as_str(), *child, remap);
    } else {
      done = map.insert_without_skipping(key.as_str(), *entry.value->as_value());
    }
    if (!done) return done;
  }
  return {};
}

TreeParentId remap_parent(TreeParentId parent, const ContainerRemap& remap) {
  if (const TreeID* node = parent.as_node()) {
    TreeID mapped = *node;
    handler::remap_tree_id(mapped, remap);
    return TreeParentId::node(mapped);
  }
  return parent;
}

// Siblings with equal keys order by the op that placed each last, so a node put back with a key
// some siblings share sorts after all of them. Its order in the version the diff came from
// (`index`, clamped to the run of equal keys) is restored by re-stamping, in order, the siblings
// of the run that belong after it: each new op sorts them last again while every key keeps its
// bytes. Nothing when positions are off or the node does not stand under `parent`.
std::expected<void, ZorlError> settle_among_equal_keys(const TreeHandler& tree, TreeID target,
                                                       const TreeParentId& parent,
                                                       std::size_t index) {
  auto enabled = tree.is_fractional_index_enabled();
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (!*enabled) return {};
  auto under = tree.is_parent(target, parent);
  if (!under) return std::unexpected(std::move(under.error()));
  if (!*under) return {};
  auto at = tree.get_index_by_tree_id(target);
  if (!at) return std::unexpected(std::move(at.error()));
  auto count = tree.children_num(parent);
  if (!count) return std::unexpected(std::move(count.error()));
  if (!*at || !*count || **at >= **count) return {};
  // Only the run of equal keys around the node is read, one sibling at a time: putting back
  // each of a long list's children would otherwise copy the whole list for every one.
  const auto id_at = [&](std::size_t i) -> std::expected<TreeID, ZorlError> {
    auto id = tree.child_at(parent, i);
    if (!id) return std::unexpected(std::move(id.error()));
    // Within the count read above under the same transaction: always there.
    return id->value_or(TreeID{});
  };
  const auto key_of = [&](TreeID id) -> std::expected<FractionalIndex, ZorlError> {
    auto key = tree.get_position_by_tree_id(id);
    if (!key) return std::unexpected(std::move(key.error()));
    return key->value_or(FractionalIndex());
  };
  auto key = key_of(target);
  if (!key) return std::unexpected(std::move(key.error()));
  // The run's ids, from `low` on; the left side is read backwards and turned round after.
  std::vector<TreeID> left_side;
  std::size_t low = **at;
  for (; low > 0; --low) {
    auto id = id_at(low - 1);
    if (!id) return std::unexpected(std::move(id.error()));
    auto left = key_of(*id);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left != *key) break;
    left_side.push_back(*id);
  }
  std::vector<TreeID> list(left_side.rbegin(), left_side.rend());
  list.push_back(target);
  std::size_t high = **at + 1;
  for (; high < **count; ++high) {
    auto id = id_at(high);
    if (!id) return std::unexpected(std::move(id.error()));
    auto right = key_of(*id);
    if (!right) return std::unexpected(std::move(right.error()));
    if (*right != *key) break;
    list.push_back(*id);
  }
  if (high - low < 2) return {};
  const std::size_t slot = std::clamp(index, low, high - 1);
  if (slot == **at) return {};
  // The run as it should read: the others in their order, the node at its slot.
  std::vector<TreeID> wanted;
  for (std::size_t i = low; i < high; ++i) {
    if (i != **at) wanted.push_back(list[i - low]);
  }
  wanted.insert(wanted.begin() + static_cast<std::ptrdiff_t>(slot - low), target);
  // The longest start of that order already standing in it (not necessarily side by side)
  // stays; the rest is re-stamped behind it in order.
  std::size_t kept = 0;
  for (std::size_t i = low; i < high && kept < wanted.size(); ++i) {
    if (list[i - low] == wanted[kept]) ++kept;
  }
  for (std::size_t i = kept; i < wanted.size(); ++i) {
    auto restamped = tree.restamp_for_apply_diff(wanted[i]);
    if (!restamped) return std::unexpected(std::move(restamped.error()));
  }
  return {};
}

// Puts `target` under `parent` at `position`: moved when it is alive, else re-created under a
// new id, its metadata map then redirected to the new node's. `index` is its index in the
// version the diff came from, which orders it among siblings with the same key.
std::expected<void, ZorlError> place_tree_node(const TreeHandler& tree, TreeID target,
                                               const TreeParentId& parent,
                                               const FractionalIndex& position, std::size_t index,
                                               ContainerRemap& remap) {
  auto unexist = tree.is_node_unexist(target);
  if (!unexist) return std::unexpected(std::move(unexist.error()));
  bool gone = *unexist;
  if (!gone) {
    auto deleted = tree.is_node_deleted(target);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    gone = *deleted;
  }
  TreeID placed = target;
  if (!gone) {
    auto moved = tree.move_at_with_target_for_apply_diff(parent, position, target);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (!*moved) return {};
  } else {
    auto fresh = tree.next_tree_id();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto created = tree.create_at_with_target_for_apply_diff(parent, position, *fresh);
    if (!created) return std::unexpected(std::move(created.error()));
    if (!*created) return {};
    handler::record_remap(remap, meta_map_of(target), meta_map_of(*fresh));
    placed = *fresh;
  }
  return settle_among_equal_keys(tree, placed, parent, index);
}

std::expected<void, ZorlError> apply_tree(const TreeHandler& tree, const event::Diff& diff,
                                          ContainerRemap& remap) {
  const auto* delta = std::get_if<event::TreeDiff>(&diff.v);
  if (delta == nullptr) return std::unexpected(invalid_diff("tree"));
  for (const auto& item : delta->diff) {
    TreeID target = item.target;
    handler::remap_tree_id(target, remap);
    std::expected<void, ZorlError> done;
    if (const auto* create = std::get_if<TreeExternalDiff::Create>(&item.action.v)) {
      done = place_tree_node(tree, target, remap_parent(create->parent, remap), create->position,
                             create->index, remap);
    } else if (const auto* move = std::get_if<TreeExternalDiff::Move>(&item.action.v)) {
      done = place_tree_node(tree, target, remap_parent(move->parent, remap), move->position,
                             move->index, remap);
    } else {
      // A node this document never had is as good as deleted: skip it and keep applying.
      auto missing = tree.is_node_unexist(target);
      if (!missing) return std::unexpected(std::move(missing.error()));
      if (*missing) continue;
      auto deleted = tree.is_node_deleted(target);
      if (!deleted) return std::unexpected(std::move(deleted.error()));
      if (!*deleted) done = tree.delete_(target);
    }
    if (!done) return done;
  }
  return {};
}

std::expected<void, ZorlError> apply_counter(const CounterHandler& counter,
                                             const event::Diff& diff) {
  const double* value = diff.as_counter();
  if (value == nullptr) return std::unexpected(invalid_diff("counter"));
  return counter.increment(*value);
}

std::expected<void, ZorlError> apply_one(const Handler& h, const event::Diff& diff,
                                         ContainerRemap& remap) {
  return std::visit(
      [&](const auto& kind) -> std::expected<void, ZorlError> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, TextHandler>) {
          return apply_text(kind, diff);
        } else if constexpr (std::is_same_v<Kind, ListHandler>) {
          return apply_list(kind, diff, remap);
        } else if constexpr (std::is_same_v<Kind, MovableListHandler>) {
          return apply_movable_list(kind, diff, remap);
        } else if constexpr (std::is_same_v<Kind, MapHandler>) {
          return apply_map(kind, diff, remap);
        } else if constexpr (std::is_same_v<Kind, TreeHandler>) {
          return apply_tree(kind, diff, remap);
        } else if constexpr (std::is_same_v<Kind, CounterHandler>) {
          return apply_counter(kind, diff);
        } else {
          // A container kind this engine does not know: nothing can be applied to it.
          return {};
        }
      },
      h.variant());
}

// ---- the inverse of a span ----

// The event recorder's condition around a step: recording is switched off while the state is
// moved through past versions, and restored afterwards with the events it had not handed out.
struct RecorderStash {
  bool was_recording = false;
  std::vector<event::DocDiff> ready;
};

RecorderStash stop_recording(ZorlDoc& doc) {
  auto state = doc.state().lock();
  auto& recorder = state->event_recorder;
  RecorderStash stash{recorder.recording, std::move(recorder.ready_events)};
  recorder = state::event_recorder::EventRecorder{};
  return stash;
}

void restore_recording(ZorlDoc& doc, RecorderStash stash) {
  auto state = doc.state().lock();
  if (stash.was_recording) state->start_recording();
  auto& ready = state->event_recorder.ready_events;
  ready.insert(ready.begin(), std::make_move_iterator(stash.ready.begin()),
               std::make_move_iterator(stash.ready.end()));
}

std::expected<void, ZorlError> silent_checkout(ZorlDoc& doc, const Frontiers& to) {
  return doc._checkout_without_emitting(to, false, false);
}

// Marks in `batch` the containers below a node that `diffs` create: those are reported with
// their whole content, not with what changed in them.
void mark_below_brought_back_nodes(const std::vector<event::DocDiff>& diffs, DiffBatch& batch) {
  zorl_common::FxHashSet<TreeID> created;
  for (const event::DocDiff& doc_diff : diffs) {
    for (const event::ContainerDiff& diff : doc_diff.diff) {
      const auto* tree = std::get_if<event::TreeDiff>(&diff.diff.v);
      if (tree == nullptr) continue;
      for (const auto& item : tree->diff) {
        if (std::holds_alternative<TreeExternalDiff::Create>(item.action.v)) {
          created.insert(item.target);
        }
      }
    }
  }
  if (created.empty()) return;
  for (const event::DocDiff& doc_diff : diffs) {
    for (const event::ContainerDiff& diff : doc_diff.diff) {
      for (const auto& [id, index] : diff.path.steps()) {
        const auto* node = std::get_if<TreeID>(&index.v);
        if (node != nullptr && created.contains(*node)) {
          batch.mark_rereported(diff.id);
          break;
        }
      }
    }
  }
}

// The change from version `a` to version `b`, read from the event recorder while the state is
// checked out from one to the other.
std::expected<DiffBatch, ZorlError> diff_between(ZorlDoc& doc, const Frontiers& a,
                                                 const Frontiers& b) {
  if (auto moved = silent_checkout(doc, a); !moved) return std::unexpected(moved.error());
  {
    auto state = doc.state().lock();
    if (!state->event_recorder.recording) state->start_recording();
  }
  auto moved = silent_checkout(doc, b);
  std::vector<event::DocDiff> diffs;
  {
    auto state = doc.state().lock();
    if (moved && state->event_recorder.recording) {
      state->convert_current_batch_diff_into_event();
      diffs = std::move(state->event_recorder.ready_events);
    }
    state->event_recorder = state::event_recorder::EventRecorder{};
  }
  if (!moved) return std::unexpected(moved.error());
  DiffBatch out = DiffBatch::new_(diffs);
  mark_below_brought_back_nodes(diffs, out);
  return out;
}

struct Piece {
  IdSpan span;
  Frontiers before;
  Frontiers last() const { return Frontiers(span.id_last()); }
};

// The span cut at the DAG's node boundaries, each piece with the version just before it; none
// when the DAG lacks part of it.
std::optional<std::vector<Piece>> cut_into_pieces(ZorlDoc& doc, const IdSpan& span) {
  std::vector<Piece> pieces;
  auto oplog = doc.oplog().lock();
  const oplog::AppDag& dag = oplog->dag();
  for (Counter c = span.counter.start; c < span.counter.end;) {
    const oplog::AppDagNode node = dag.get(ID{span.peer, c});
    if (!node) return std::nullopt;
    const Counter end =
        static_cast<Counter>(std::min<std::int64_t>(span.counter.end, node->ctr_end()));
    Frontiers before = c == node->cnt ? node->deps : Frontiers(ID{span.peer, c - 1});
    pieces.push_back(Piece{IdSpan(span.peer, c, end), std::move(before)});
    c = end;
  }
  return pieces;
}

// `remote` with the diffs of its re-reported containers that `inverse` edits, except `settled`
// ones, replaced by what really changed in them from version `at` to `now`; none when no such
// container exists.
std::expected<std::optional<DiffBatch>, ZorlError> with_rereported_from_versions(
    ZorlDoc& doc, const DiffBatch& remote, const DiffBatch& inverse, const Frontiers& at,
    const Frontiers& now, const std::vector<ContainerID>& settled) {
  std::vector<ContainerID> touched;
  for (const ContainerID& id : remote.rereported()) {
    if (inverse.find(id) == nullptr) continue;
    if (std::find(settled.begin(), settled.end(), id) == settled.end()) touched.push_back(id);
  }
  if (touched.empty()) return std::nullopt;
  auto between = diff_between(doc, at, now);
  if (!between) return std::unexpected(std::move(between.error()));
  DiffBatch out = remote;
  for (const ContainerID& id : touched) {
    if (const event::Diff* diff = between->find(id)) {
      out.replace(id, *diff);
    } else {
      (void)out.take(id);
    }
  }
  return out;
}

// The last version within `piece` at which `id` stands in the document, when it stands there
// before the piece and not at its end; none otherwise. Found by halving, as a step usually takes
// a node out once.
std::expected<std::optional<Frontiers>, ZorlError> last_version_holding(ZorlDoc& doc,
                                                                        const Piece& piece,
                                                                        const ContainerID& id) {
  const auto version = [&](Counter c) {
    return c < piece.span.counter.start ? piece.before : Frontiers(ID{piece.span.peer, c});
  };
  const auto holds = [&](Counter c) -> std::expected<bool, ZorlError> {
    if (auto moved = silent_checkout(doc, version(c)); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
    return doc.state().lock()->get_reachable(id);
  };
  Counter low = piece.span.counter.start - 1;
  Counter high = piece.span.counter.end - 1;
  auto at_low = holds(low);
  if (!at_low) return std::unexpected(std::move(at_low.error()));
  auto at_high = holds(high);
  if (!at_high) return std::unexpected(std::move(at_high.error()));
  if (!*at_low || *at_high) return std::nullopt;
  while (high - low > 1) {
    const Counter mid = low + (high - low) / 2;
    auto at_mid = holds(mid);
    if (!at_mid) return std::unexpected(std::move(at_mid.error()));
    (*at_mid ? low : high) = mid;
  }
  return version(low);
}

// The deep value of `id` with the state at version `at`; none when it cannot be read.
std::optional<ZorlValue> value_at(ZorlDoc& doc, const ContainerID& id, const Frontiers& at) {
  if (auto moved = silent_checkout(doc, at); !moved) return std::nullopt;
  const auto idx = doc.arena().id_to_idx(id);
  if (!idx) return std::nullopt;
  auto value = doc.state().lock()->get_container_deep_value(*idx);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A container's diffs read between versions at which it stands in the document: `undo` takes
// out what the step did in it, `remote` is what the remote changes did in it since.
struct RealChange {
  ContainerID id;
  std::optional<event::Diff> undo;
  std::optional<event::Diff> remote;
};

// What really changed in `id` within `piece`, undone, and what remote changes did in it up to
// `now`, read from the last version within the piece at which it still stood in the document.
// None when that cannot be told: the piece edits it after taking it out, or it has no such
// version.
std::expected<std::optional<RealChange>, ZorlError> real_change_in_brought_back(
    ZorlDoc& doc, const Piece& piece, const ContainerID& id, const Frontiers& now) {
  auto standing = last_version_holding(doc, piece, id);
  if (!standing) return std::unexpected(std::move(standing.error()));
  if (!*standing) return std::nullopt;
  const std::optional<ZorlValue> then = value_at(doc, id, **standing);
  if (!then || then != value_at(doc, id, piece.last())) return std::nullopt;
  auto undo = diff_between(doc, **standing, piece.before);
  if (!undo) return std::unexpected(std::move(undo.error()));
  auto remote = diff_between(doc, **standing, now);
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (undo->rereported(id) || remote->rereported(id)) return std::nullopt;
  RealChange out{id, std::nullopt, std::nullopt};
  if (const event::Diff* diff = undo->find(id)) out.undo = *diff;
  if (const event::Diff* diff = remote->find(id)) out.remote = *diff;
  return out;
}

// The containers `inverse` reports with their whole content because it brings back the node
// above them, when remote changes brought that node back already (`remote` reports them anew
// too) and they stand in the document at `now`. Written again, they would be replaced by
// copies, and the edits that later steps make in them would land in the copies. What the piece
// really did in each is undone instead (its `RealChange`); one that the inverse of the earlier
// pieces (`earlier`) also edits, or whose change cannot be read, is only taken out of `inverse`.
std::expected<std::vector<RealChange>, ZorlError> without_contents_brought_back(
    ZorlDoc& doc, const DiffBatch& remote, DiffBatch& inverse, const Piece& piece,
    const DiffBatch* earlier, const Frontiers& now) {
  std::vector<ContainerID> both;
  for (const ContainerID& id : inverse.rereported()) {
    if (remote.rereported(id) && inverse.find(id) != nullptr) both.push_back(id);
  }
  std::vector<RealChange> changes;
  if (both.empty()) return changes;
  if (auto moved = silent_checkout(doc, now); !moved) return std::unexpected(moved.error());
  std::vector<ContainerID> standing;
  {
    auto state = doc.state().lock();
    for (const ContainerID& id : both) {
      if (state->get_reachable(id)) standing.push_back(id);
    }
  }
  for (const ContainerID& id : standing) {
    (void)inverse.take(id);
    if (earlier != nullptr && earlier->find(id) != nullptr) continue;
    auto change = real_change_in_brought_back(doc, piece, id, now);
    if (!change) return std::unexpected(std::move(change.error()));
    if (!*change) continue;
    if ((*change)->undo) inverse.replace(id, *(*change)->undo);
    changes.push_back(std::move(**change));
  }
  return changes;
}

// The inverse of the pieces, rebased as `undo_internal` describes; the state is left anywhere.
std::expected<DiffBatch, ZorlError> rebased_inverse(
    ZorlDoc& doc, const std::vector<Piece>& pieces, const Frontiers& start_version,
    const DiffBatch* remote_base, const std::function<void(const DiffBatch&)>& before_step) {
  std::optional<DiffBatch> acc;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Frontiers at = pieces[i].last();
    auto inverse = diff_between(doc, at, pieces[i].before);
    if (!inverse) return inverse;
    DiffBatch computed_next;
    const DiffBatch* next = remote_base;
    const bool last = i + 1 == pieces.size();
    if (!last || remote_base == nullptr) {
      auto between = diff_between(doc, at, last ? start_version : pieces[i + 1].last());
      if (!between) return between;
      computed_next = std::move(*between);
      next = &computed_next;
    }
    if (acc) {
      // The later pieces are undone first; this piece's inverse follows, rebased past them.
      acc->transform(*inverse, true);
      inverse->compose(*acc);
    }
    if (next == remote_base) {
      auto real = without_contents_brought_back(doc, *remote_base, *inverse, pieces[i],
                                                acc ? &*acc : nullptr, start_version);
      if (!real) return std::unexpected(std::move(real.error()));
      std::vector<ContainerID> settled;
      for (const RealChange& change : *real) settled.push_back(change.id);
      // A container deleted and then brought back by remote changes was reported anew with its
      // whole content: rebasing over that would count its content twice. What really changed
      // in it is read from the versions instead.
      auto adjusted =
          with_rereported_from_versions(doc, *remote_base, *inverse, at, start_version, settled);
      if (!adjusted) return std::unexpected(std::move(adjusted.error()));
      if (*adjusted) {
        computed_next = std::move(**adjusted);
        next = &computed_next;
      }
      if (!real->empty() && next == remote_base) {
        computed_next = *remote_base;
        next = &computed_next;
      }
      for (RealChange& change : *real) {
        if (change.remote) {
          computed_next.replace(change.id, std::move(*change.remote));
        } else {
          (void)computed_next.take(change.id);
        }
      }
    }
    if (last) before_step(*inverse);
    // Carries the inverse past what followed the piece; on ties the undo's content goes first.
    inverse->transform(*next, true);
    acc = std::move(*inverse);
  }
  return acc ? std::move(*acc) : DiffBatch();
}

Counter saturating_last(const zorl_common::CounterSpan& span) {
  const std::int64_t last = std::int64_t{span.start} + (std::int64_t{span.end} - span.start) - 1;
  return static_cast<Counter>(std::clamp<std::int64_t>(last, std::numeric_limits<Counter>::min(),
                                                       std::numeric_limits<Counter>::max()));
}

void log_undo_failure(const ZorlError& error) {
  namespace diagnostics = zorl_common::diagnostics;
  if (!diagnostics::enabled()) return;
  diagnostics::emit(diagnostics::Level::Error, "zorl_internal::undo",
                    fmt::format("Undo Failed {}", error.message()));
}

}  // namespace

void inject_return_failure_for_testing(std::optional<ZorlError> error) {
  injected_return_failure = std::move(error);
}

void inject_apply_failure_for_testing(std::optional<ZorlError> error) {
  injected_apply_failure = std::move(error);
}

std::expected<std::unique_ptr<txn::CommitWhenDrop>, ZorlError> undo_internal(
    const std::shared_ptr<ZorlDoc>& doc_ref, IdSpan span, ContainerRemap& remap,
    const DiffBatch* remote_base, const std::function<void(const DiffBatch&)>& before_step,
    std::optional<ZorlError>* apply_failure) {
  ZorlDoc& doc = *doc_ref;
  if (!doc.can_edit()) return std::unexpected(ZorlError::EditWhenDetached{});
  auto [options, slot] = doc.barrier_commit();

  const Counter last = saturating_last(span.counter);
  bool known = false;
  {
    auto oplog = doc.oplog().lock();
    const auto end = oplog->dag().vv().get(span.peer);
    known = last >= 0 && end && *end > last;
  }
  std::optional<std::vector<Piece>> pieces;
  if (known) pieces = cut_into_pieces(doc, span);
  if (!pieces || pieces->empty()) {
    slot.reset();
    doc.renew_txn_if_auto_commit(std::move(options));
    return std::unexpected(ZorlError::UndoInvalidIdSpan{ID{span.peer, last}});
  }

  RecorderStash stash = stop_recording(doc);
  const Frontiers start_version = doc.state_frontiers();
  auto inverse = rebased_inverse(doc, *pieces, start_version, remote_base, before_step);
  auto back = silent_checkout(doc, start_version);
  if (back && injected_return_failure) {
    back = std::unexpected(std::move(*injected_return_failure));
    injected_return_failure.reset();
  }
  // The silent checkouts set the detached flag; the step ends attached whatever it was before.
  if (back) doc.set_detached(false);
  // Events keep flowing even after a failure, so subscribers (this manager among them) never
  // stop hearing the document.
  restore_recording(doc, std::move(stash));
  if (!back || !inverse) {
    slot.reset();
    // Back where it started, the document can take edits again; otherwise it stays closed.
    if (back) doc.renew_txn_if_auto_commit(std::move(options));
    return std::unexpected(back ? std::move(inverse.error()) : std::move(back.error()));
  }

  slot.reset();
  doc.start_auto_commit();
  std::expected<void, ZorlError> applied;
  if (injected_apply_failure) {
    applied = std::unexpected(std::move(*injected_apply_failure));
    injected_apply_failure.reset();
  } else {
    applied = apply_diff(doc, std::move(*inverse), remap, true);
  }
  if (!applied) {
    log_undo_failure(applied.error());
    if (apply_failure != nullptr) *apply_failure = std::move(applied.error());
  }
  if (options) doc.set_next_commit_options(*options);
  txn::CommitOptions undo_options;
  undo_options.with_origin(kUndoOrigin);
  return std::make_unique<txn::CommitWhenDrop>(doc_ref, std::move(undo_options));
}

std::expected<DiffBatch, ZorlError> forward_diff(ZorlDoc& doc, IdSpan span) {
  if (!doc.can_edit()) return std::unexpected(ZorlError::EditWhenDetached{});
  auto [options, slot] = doc.barrier_commit();
  std::optional<std::vector<Piece>> pieces = cut_into_pieces(doc, span);
  if (!pieces || pieces->empty()) {
    slot.reset();
    doc.renew_txn_if_auto_commit(std::move(options));
    return std::unexpected(
        ZorlError::UndoInvalidIdSpan{ID{span.peer, saturating_last(span.counter)}});
  }
  RecorderStash stash = stop_recording(doc);
  const Frontiers start_version = doc.state_frontiers();
  auto forward = diff_between(doc, pieces->front().before, pieces->back().last());
  auto back = silent_checkout(doc, start_version);
  if (back) doc.set_detached(false);
  restore_recording(doc, std::move(stash));
  slot.reset();
  if (!back) return std::unexpected(std::move(back.error()));
  doc.renew_txn_if_auto_commit(std::move(options));
  return forward;
}

namespace {

// The container a step edits for `original`: its newest replacement, except that a replaced
// container reachable again (its tree node brought back by a remote peer) is edited itself, as
// the edits made since went there.
ContainerID container_to_edit(ZorlDoc& doc, const ContainerRemap& remap,
                              const ContainerID& original) {
  return follow_remap(remap, original, [&](const ContainerID& id) {
    return !remap.contains(id) || doc.state().lock()->get_reachable(id);
  });
}

}  // namespace

std::expected<void, ZorlError> apply_diff(ZorlDoc& doc, DiffBatch batch, ContainerRemap& remap,
                                          bool skip_unreachable) {
  if (!doc.can_edit()) return std::unexpected(ZorlError::EditWhenDetached{});
  std::vector<ContainerID> missing;
  std::optional<ZorlError> failure;
  const std::vector<ContainerID> order = batch.order();
  for (const ContainerID& original : order) {
    std::optional<event::Diff> diff = batch.take(original);
    if (!diff) continue;
    const ContainerID id = container_to_edit(doc, remap, original);
    if (id.is_normal() && !doc.arena().id_to_idx(id)) {
      auto state = doc.state().lock();
      if (!state->does_container_exist(id)) {
        missing.push_back(id);
        continue;
      }
      // A stored state that cannot be read surfaces through the handler's edits below.
      (void)state->store.ensure_container(id);
    }
    if (skip_unreachable && !doc.state().lock()->get_reachable(id)) continue;
    std::optional<Handler> h = doc.get_handler(id);
    if (!h) return std::unexpected(ZorlError::ContainersNotFound{{id}});
    if (auto applied = apply_one(*h, *diff, remap); !applied) failure = std::move(applied.error());
  }
  if (!missing.empty()) return std::unexpected(ZorlError::ContainersNotFound{std::move(missing)});
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

void transform_cursor(CursorWithPos& cursor, const DiffBatch& remote, ZorlDoc& doc,
                      const ContainerRemap& remap) {
  const ContainerID original = cursor.cursor.container;
  const ContainerID id = container_to_edit(doc, remap, original);
  // A cursor without an anchor element stands at an end of its container and stays so; only
  // its container and the position handed back move (a caret at the end of a text is one).
  const bool anchored = cursor.cursor.id.has_value();
  if (!anchored) cursor.cursor.container = id;

  if (anchored && id == original && remote.rereported(id)) {
    // The remote changes report this container anew with its whole content, which says nothing
    // about how its positions moved: its anchor in the document does.
    auto found = doc.query_pos(cursor.cursor);
    if (found) {
      cursor.pos.pos = found->current.pos;
      if (found->update) cursor.cursor = std::move(*found->update);
      return;
    }
  }

  std::size_t p = cursor.pos.pos;
  const event::Diff* diff = remote.find(id);
  auto walk = [&](const auto& delta) {
    std::size_t i = 0;
    bool stopped = false;
    delta.for_each([&](const auto& item) {
      if (stopped) return;
      if (item.is_retain()) {
        i += item.as_retain().len;
        stopped = i >= p;
        return;
      }
      const auto& replace = item.as_replace();
      const std::size_t inserted = replace.value.rle_len();
      if (inserted > 0) {
        // Content inserted exactly at the cursor goes after it.
        if (i == p) {
          stopped = true;
          return;
        }
        i += inserted;
        p += inserted;
      }
      if (replace.delete_len > 0) {
        p = p >= replace.delete_len ? p - replace.delete_len : 0;
        if (p < i) {
          // Inside the deleted range: the cursor moves to its start.
          p = i;
          stopped = true;
        }
      }
    });
  };
  if (diff != nullptr) {
    if (const auto* list = std::get_if<event::ListDiff>(&diff->v)) walk(*list);
    if (const auto* text = std::get_if<event::TextDiff>(&diff->v)) walk(*text);
  }
  cursor.pos.pos = p;
  if (!anchored) return;

  std::optional<Handler> h = doc.get_handler(id);
  if (!h) return;
  std::expected<std::optional<cursor::Cursor>, ZorlError> fresh = std::nullopt;
  if (const auto* text = h->get_if<TextHandler>()) {
    fresh = text->get_cursor_internal(p, cursor.pos.side, false);
  } else if (const auto* list = h->get_if<ListHandler>()) {
    fresh = list->get_cursor(p, cursor.pos.side);
  } else if (const auto* movable = h->get_if<MovableListHandler>()) {
    fresh = movable->get_cursor(p, cursor.pos.side);
  }
  if (fresh && *fresh) cursor.cursor = std::move(**fresh);
}

}  // namespace zorl_internal::undo
