/*
 * Exports snapshot bodies cut at a chosen version: a trimmed history with the state at its start,
 * a state with just the ops leading to it, or the whole history up to a version. An export picks a
 * start that the kept ops have seen, encodes the change log, then gathers the start state by
 * reuse, by replay in a fresh document or by checkout. A later state goes in as an overlay holding
 * what differs from the start. Values of text marks that cover no text are nulled before the
 * stores are encoded. Exports that move the document put back its version and its detached flag.
 */
#include "zorl-internal/encoding/shallow_snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/btree_map.h"
#include "absl/container/flat_hash_map.h"
#include "zorl-common/compact.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/dag.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/value.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::encoding::shallow_snapshot {

namespace {

using state::DocState;
using state::container_wrapper::ContainerWrapper;
using version::VersionVector;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::ZorlError;
using zorl_common::ZorlValue;
using ByteView = std::span<const std::uint8_t>;

// Key of the entry that names the version the trimmed root shows. It goes in after the store was
// cut to the alive keys, because those are container ids and this key is not one of them.
constexpr std::uint8_t kFrontiersKey[] = {'f', 'r'};
// Key bytes of text containers start with these (normal, then root ids).
constexpr std::uint8_t kNormalTextKey = 0x02;
constexpr std::uint8_t kRootTextKey = 0x82;
// A mark expanding both before and after its range can grow back over new text.
constexpr std::uint8_t kExpandBothWays = 0x02 | 0x04;

std::string debug_of(const Frontiers& frontiers) {
  std::string out;
  version::frontiers::fmt_debug(out, frontiers, false);
  return out;
}

// Compares against the room left before adding, so the sum cannot wrap: with a three below the
// maximum and b = 5 the answer is the maximum. A wrapped sum would look small and slip under a
// size budget.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The part of a cap still unspent, 0 once it is used up: left_of(20, 25) is 0. value_bytes_capped
// answers 1 for a cap of 0, so a sum that has reached its cap passes it on the next value and the
// summing loop stops.
std::uint64_t left_of(std::uint64_t cap, std::uint64_t used) { return cap > used ? cap - used : 0; }

ZorlEncodeError unreachable(std::string_view exporter, const Frontiers& frontiers) {
  return ZorlEncodeError::FrontiersNotFound{
      fmt::format("{}: unreachable frontiers {}", exporter, debug_of(frontiers))};
}

// The start version vector: everything the start has seen, except that each start ID's own
// peer begins at that ID, whose ops belong to the kept history.
VersionVector start_version_vector(const VersionVector& start_seen, const Frontiers& start) {
  // With start (A, 9) and start_seen {A: 10, B: 4} the answer is {A: 9, B: 4}. Op 9 of A is thus
  // in the start state and in the kept history as well, which is why overlay_of looks at
  // containers created by a start ID.
  VersionVector out = start_seen;
  for (const ID id : start) out.set(id.peer, id.counter);
  return out;
}

// Ends are exclusive, so a peer's end is also its number of ops: {A: 10, B: 4} gives 14. The total
// is 64 bits wide because a sum over peers can pass the range of one counter.
std::int64_t op_count(const VersionVector& vv) {
  std::int64_t total = 0;
  for (const auto& [peer, counter] : vv) total += std::max<Counter>(counter, 0);
  return total;
}

// Adds up, per peer of `latest`, the ops from the start's end onwards; a peer the start lacks
// counts from 0. Latest {A: 30, B: 5} over start {A: 9, B: 4} gives 21 + 1 = 22. The result
// decides between replay and checkout and whether an overlay is written.
std::int64_t kept_op_count(const VersionVector& latest, const VersionVector& start_vv) {
  std::int64_t total = 0;
  for (const auto& [peer, end] : latest) {
    const std::int64_t from = std::max<Counter>(start_vv.get(peer).value_or(0), 0);
    const std::int64_t to = std::max<Counter>(end, 0);
    if (to > from) total += to - from;
  }
  return total;
}

// The alive set of the state as it stands, refusing containers of unknown type.
std::expected<AliveKeys, ZorlEncodeError> alive_keys_of(
    DocState& state, const zorl_internal::arena::SharedArena& arena) {
  auto alive = state.ensure_all_alive_containers();
  if (!alive) return std::unexpected(ZorlEncodeError::from(std::move(alive.error())));
  // Refused here, before the ids are turned into keys and before a section is built from this
  // state.
  if (has_unknown_container(**alive)) return std::unexpected(ZorlEncodeError::UnknownContainer{});
  return alive_indices_to_bytes(arena, **alive);
}

// The state store as it stands: every changed container written back, then copied.
KvWrapper copy_of_flushed_store(DocState& state) {
  state.store.flush();
  return state.store.inner().kv();
}

// The latest state minus the start state's unchanged entries, for `alive` containers. `alive`
// gains every container the state holds, except those created by the trimmed start's own op
// (their state is in the start state already).
std::expected<KvWrapper, ZorlEncodeError> overlay_of(DocState& state, const Frontiers& start,
                                                     const KvWrapper& start_store,
                                                     AliveKeys& alive) {
  // Just the failure is looked at here. The key set of the overlay is built from the slots below,
  // not from this answer.
  if (auto ensured = state.ensure_all_alive_containers(); !ensured) {
    return std::unexpected(ZorlEncodeError::from(std::move(ensured.error())));
  }
  state.store.flush();
  // Merges the store's in-memory entries into one table before it is copied.
  (void)state.store.inner().kv().export_all();
  if (auto loaded = state.store.load_all(); !loaded) {
    return std::unexpected(ZorlEncodeError::from(std::move(loaded.error())));
  }
  // Empty slots are skipped, so load_all has to come first: a container whose slot is not filled
  // would not reach `alive`, and retain_keys would drop its entry from the overlay. The slot
  // number and the kind together rebuild the container's index, which the arena turns back into
  // its id.
  const auto& slots = state.store.inner().slots();
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    const auto idx = container::idx::ContainerIdx::from_type_and_slot(
        slots[slot]->kind(), static_cast<std::uint32_t>(slot));
    const auto id = state.arena.get_container_id(idx);
    if (!id) continue;
    // Root containers have no creating op and go on to be inserted. Skipping an id does not take
    // it out of `alive`; a container already alive at the start stays there.
    if (const auto created = id->id(); created && start.contains(*created)) continue;
    alive.insert(Bytes(id->to_bytes()));
  }
  KvWrapper overlay = state.store.inner().kv();
  // With the empty start the snapshot carries no start state (a complete history), so the
  // overlay must be the whole state.
  if (!start.empty()) overlay.remove_same(start_store);
  // Cuts with the grown set, so containers made after the start survive. Callers cut the start
  // store with the same set afterwards, which is why `alive` is changed in place rather than
  // returned.
  overlay.retain_keys(alive);
  return overlay;
}

// The overlay a shallow snapshot carries: none for a short kept history, which the importer
// replays instead.
std::expected<std::optional<KvWrapper>, ZorlEncodeError> latest_state_overlay_kv(
    DocState& state, std::int64_t kept_ops, const Frontiers& start, const KvWrapper& start_store,
    AliveKeys& alive) {
  // The limit itself still counts as short. `alive` then keeps just the containers alive at the
  // start.
  if (kept_ops <= kMaxOpsWithoutOverlay) return std::nullopt;
  auto overlay = overlay_of(state, start, start_store, alive);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  return std::optional<KvWrapper>(std::move(*overlay));
}

// Turns the gathered stores into sections, and the order matters: cut to the alive keys, redact,
// and export last, so that the bytes written hold the redacted blobs. A null `overlay` leaves the
// state section absent, which the body writes as \"E\". Both stores are changed on the way.
std::expected<Snapshot, ZorlEncodeError> encode_shallow_sections(Bytes oplog_bytes,
                                                                 const Frontiers& start,
                                                                 KvWrapper& start_store,
                                                                 const KvWrapper* overlay,
                                                                 const AliveKeys& alive) {
  start_store.retain_keys(alive);
  if (auto redacted = redact_export_states(start_store, overlay); !redacted) {
    return std::unexpected(std::move(redacted.error()));
  }
  Snapshot out;
  out.oplog_bytes = std::move(oplog_bytes);
  if (overlay != nullptr) out.state_bytes = overlay->export_all();
  // The empty start keeps the whole history: nothing was trimmed, and a trimmed-root section
  // would claim otherwise.
  if (start.empty()) return out;
  start_store.insert(kFrontiersKey, Bytes(start.encode()));
  out.shallow_root_bytes = start_store.export_all();
  return out;
}

// ---- the replay of the start's history in a fresh document ----

}  // namespace

// Estimates the size of an op value of unknown kind: 16 for the value itself plus its payload. The
// first byte is the kind and the rest the encoded value. A string of 5 bytes gives 21; a nested
// value adds its own 16, so a wrapped string of 5 bytes gives 16 + 21 = 37. As in
// value_bytes_capped, an answer above `cap` means \"too big\" and not an exact size.
std::uint64_t unknown_op_value_bytes(std::span<const std::uint8_t> encoded, std::uint64_t cap) {
  namespace value = encoding::value;
  if (cap < 16) return cap + 1;
  const std::uint64_t left = cap - 16;
  if (encoded.empty()) return 16;
  value::ByteSpan in = encoded.subspan(1);
  auto decoded =
      value::Value::decode(value::ValueKind::from_u8(encoded[0]), in, {}, zorl_common::ID{0, 0});
  // Bytes that do not decode are charged at their encoded length, so they still weigh on the
  // budget.
  if (!decoded) return add_saturating(16, encoded.size());
  const std::uint64_t more = std::visit(
      [&](const auto& alt) -> std::uint64_t {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, value::Value::Str> ||
                      std::is_same_v<T, value::Value::Binary> ||
                      std::is_same_v<T, value::Value::Future>) {
          return alt.bytes.size();
        } else if constexpr (std::is_same_v<T, value::Value::Zorl> ||
                             std::is_same_v<T, value::Value::ListSet>) {
          // The nested call gets the cap less the 16 already counted. If fewer than 16 are left it
          // answers one more than that, and the sum lands just above `cap`.
          return value_bytes_capped(alt.value, left);
        } else if constexpr (std::is_same_v<T, value::MarkStart>) {
          return add_saturating(alt.key.size(),
                                value_bytes_capped(alt.value, left_of(left, alt.key.size())));
        } else {
          // The remaining kinds have no payload worth measuring; the 16 covers them.
          return 0;
        }
      },
      decoded->v);
  return add_saturating(16, more);
}

namespace {

// A byte estimate of one op, the start state's share of the replayed history.
std::uint64_t op_content_bytes(const op::Op& op, std::uint64_t cap,
                               const zorl_internal::arena::SharedArena& arena) {
  using container::list::list_op::InnerListOp;
  // `cap` is what the budget has left, and an answer above it means the op does not fit. The fixed
  // 16 per op is added by replay_blob, so kinds that carry no value, such as deletions, may answer
  // 0 here.
  const auto& content = op.content.v;
  if (const auto* list = std::get_if<InnerListOp>(&content)) {
    if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
      std::uint64_t sum = 0;
      for (const ZorlValue& value : arena.get_values(insert->slice)) {
        sum = add_saturating(sum, value_bytes_capped(value, left_of(cap, sum)));
        // Stops as soon as the cap is passed, so a huge insert is not measured to its end.
        if (sum > cap) break;
      }
      return sum;
    }
    if (const auto* text = std::get_if<InnerListOp::InsertText>(&list->v)) {
      return text->slice.size();
    }
    if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
      return value_bytes_capped(set->value, cap);
    }
    if (const auto* style = std::get_if<InnerListOp::StyleStart>(&list->v)) {
      return add_saturating(style->key->size(),
                            value_bytes_capped(style->value, left_of(cap, style->key->size())));
    }
    return 0;
  }
  if (const auto* map = std::get_if<op::content::MapSet>(&content)) {
    // Without a value the op still carries its key, so the key is what it costs.
    if (!map->value) return map->key.size();
    return add_saturating(map->key.size(),
                          value_bytes_capped(*map->value, left_of(cap, map->key.size())));
  }
  if (const auto* tree = std::get_if<std::shared_ptr<const op::content::TreeOp>>(&content)) {
    if (*tree == nullptr || (*tree)->kind == op::content::TreeOp::Kind::Delete) return 0;
    return (*tree)->position.size();
  }
  // std::get throws when the variant holds another alternative, so a content kind added later
  // needs its own branch above this line.
  const auto& future = std::get<op::content::FutureInnerContent>(content);
  const auto* unknown = std::get_if<op::content::FutureInnerContent::Unknown>(&future.v);
  if (unknown == nullptr) return 0;
  // A missing value costs the same 16 as an empty one, with the same \"one above the cap\" answer
  // when that does not fit.
  if (unknown->value == nullptr) return cap < 16 ? cap + 1 : 16;
  return unknown_op_value_bytes(*unknown->value, cap);
}

// The updates blob of the start's history, or none when its estimated size passes the budget.
std::optional<std::vector<std::uint8_t>> replay_blob(const oplog::OpLog& oplog,
                                                     const VersionVector& start_seen) {
  // The spans run from 0 to the ends in `start_seen`, not to those of start_version_vector: the
  // fresh document has to apply the start's own op too, or its state would stop one op short of
  // the start.
  std::vector<IdSpan> spans;
  for (const auto& [peer, counter] : start_seen) {
    if (counter >= 1) spans.emplace_back(peer, 0, counter);
  }
  // Sorted by peer, so the blob does not depend on the iteration order of the version vector.
  std::ranges::sort(spans, {}, [](const IdSpan& s) { return s.peer; });

  const zorl_internal::arena::SharedArena& arena = oplog.arena();
  std::uint64_t total = 0;
  for (const IdSpan& span : spans) {
    const std::int64_t from = span.counter.start;
    const std::int64_t to = span.counter.end;
    for (const auto& found : oplog.change_store().iter_changes(span)) {
      const change::Change& change = found.change();
      // Skips a change that does not overlap the half-open span: for 0..10, a change over 10..15
      // gives max 10 >= min 10. Its message must not be charged either, so the test comes before
      // the message is counted.
      if (std::max<std::int64_t>(from, change.ctr_start()) >=
          std::min<std::int64_t>(to, change.ctr_end())) {
        continue;
      }
      if (const auto message = change.message()) {
        total = add_saturating(total, message->size());
        if (total > kReplayByteBudget) return std::nullopt;
      }
      for (const op::Op& op : change.ops) {
        // An op that straddles the end is charged for its whole content: with the span 0..10 an op
        // over 8..12 counts in full. The estimate can therefore be too high at that edge.
        if (op.ctr_end() <= from || op.counter >= to) continue;
        // The same test as total + 16 > budget, made before adding. With a budget of 100, a total
        // of 84 may go on and reach 100, while 85 is refused.
        if (total >= kReplayByteBudget - 15) return std::nullopt;
        // Taken before the 16 is added to `total`, hence the + 16 here. The root name counted next
        // is not taken off this cap; the check at the end of the loop body catches an op that fits
        // just without its name.
        const std::uint64_t cap = left_of(kReplayByteBudget, total + 16);
        total += 16;
        if (const auto id = arena.get_container_id(op.container); id && id->is_root()) {
          total = add_saturating(total, id->as_root()->name.size());
        }
        total = add_saturating(total, op_content_bytes(op, cap, arena));
        if (total > kReplayByteBudget) return std::nullopt;
      }
    }
  }
  return export_updates_in_range(oplog, spans);
}

// The start state and its alive set, with the overlay.
struct StartPieces {
  // start_store starts out empty and is replaced once the start state was read. `alive` begins as
  // the start's containers and grows when an overlay is built, so it is to be used for cutting
  // after the overlay is there.
  KvWrapper start_store = KvWrapper::new_mem();
  AliveKeys alive;
  std::optional<KvWrapper> overlay;
};

// Rebuilds the start state in a separate document, so `doc` itself is not moved. The caller takes
// this path just when `doc` already shows the latest version, because the overlay at the end is
// read from its state as it stands.
std::expected<StartPieces, ZorlEncodeError> start_by_replay(zorl::ZorlDoc& doc,
                                                            const std::vector<std::uint8_t>& blob,
                                                            std::int64_t kept_ops,
                                                            const Frontiers& start) {
  auto fresh = zorl::ZorlDoc::new_doc();
  if (auto imported = fresh->import_(blob); !imported) {
    return std::unexpected(ZorlEncodeError::from(std::move(imported.error())));
  }
  // The roots this document's state holds exist at the start too, possibly empty.
  std::vector<ContainerID> roots;
  {
    auto state = doc.state().lock();
    auto existing = state->existing_retention_roots();
    if (!existing) return std::unexpected(ZorlEncodeError::from(std::move(existing.error())));
    for (const auto idx : *existing) {
      // Roots are carried over as ids: a container index belongs to the arena of one document and
      // would name something else in the fresh one.
      if (auto id = doc.arena().get_container_id(idx)) roots.push_back(std::move(*id));
    }
  }
  // Copied under its own lock and written to the fresh document later, so the two sets are not
  // locked together.
  const configure::DeletedRootSet deleted = *doc.config().deleted_root_containers->lock();

  StartPieces out;
  {
    auto state = fresh->state().lock();
    *fresh->config().deleted_root_containers->lock() = deleted;
    // Has to run before the alive set is taken and the store is copied, so that roots the replayed
    // ops did not touch can be part of both.
    for (const ContainerID& id : roots) {
      if (auto ensured = state->store.ensure_container(id); !ensured) {
        return std::unexpected(ZorlEncodeError::from(std::move(ensured.error())));
      }
    }
    // The indices come from the fresh state, so they are resolved in the fresh document's arena
    // and not in that of `doc`.
    auto alive = alive_keys_of(*state, fresh->arena());
    if (!alive) return std::unexpected(std::move(alive.error()));
    out.alive = std::move(*alive);
    out.start_store = copy_of_flushed_store(*state);
  }
  auto state = doc.state().lock();
  auto overlay = latest_state_overlay_kv(*state, kept_ops, start, out.start_store, out.alive);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  out.overlay = std::move(*overlay);
  return out;
}

// Moves `doc` itself to the start and then to the latest version, and does not bring it back: the
// caller's restore_then does that, also when a step in here fails.
std::expected<StartPieces, ZorlEncodeError> start_by_checkout(zorl::ZorlDoc& doc,
                                                              const Frontiers& start,
                                                              const Frontiers& latest,
                                                              std::int64_t kept_ops) {
  if (auto moved = doc._checkout_without_emitting(start, false, false); !moved) {
    return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
  }
  StartPieces out;
  {
    auto state = doc.state().lock();
    auto alive = alive_keys_of(*state, doc.arena());
    if (!alive) return std::unexpected(std::move(alive.error()));
    out.alive = std::move(*alive);
    // The store has to be taken before the next checkout, which moves the state away from the
    // start. The lock ends with this block, so it is not held across that checkout.
    out.start_store = copy_of_flushed_store(*state);
  }
  if (auto moved = doc._checkout_without_emitting(latest, false, false); !moved) {
    return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
  }
  auto state = doc.state().lock();
  auto overlay = latest_state_overlay_kv(*state, kept_ops, start, out.start_store, out.alive);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  out.overlay = std::move(*overlay);
  return out;
}

// A trimmed document exported at its own start: the stored start state serves as is. The
// caller holds the change log and the state.
std::expected<ShallowExport, ZorlEncodeError> reuse_stored_start(DocState& state, Bytes oplog_bytes,
                                                                 const Frontiers& start,
                                                                 std::int64_t kept_ops) {
  // No checkout or replay is needed here: the start state is already stored, both as entries and
  // as encoded bytes. The entries serve the overlay and the redaction, while the bytes are written
  // out unchanged when the redaction finds nothing.
  KvWrapper start_store = state.store.shallow_root_store()->kv();
  const Bytes& stored = *state.store.shallow_root_bytes();
  std::optional<KvWrapper> overlay;
  if (kept_ops > kMaxOpsWithoutOverlay) {
    AliveKeys alive;
    for (auto& [key, value] : start_store.scan_all_entries()) {
      // A key that is no container id fails the export, so the stored start state must hold
      // container entries alone at this point.
      auto id = ContainerID::try_from_bytes(key.span());
      if (!id) return std::unexpected(ZorlEncodeError::from(std::move(id.error())));
      if (id->container_type().is_unknown()) {
        return std::unexpected(ZorlEncodeError::UnknownContainer{});
      }
      alive.insert(key);
    }
    auto made = overlay_of(state, start, start_store, alive);
    if (!made) return std::unexpected(std::move(made.error()));
    overlay = std::move(*made);
  }
  auto changed = redact_export_states(start_store, overlay ? &*overlay : nullptr);
  if (!changed) return std::unexpected(std::move(changed.error()));
  ShallowExport out;
  out.start = start;
  out.snapshot.oplog_bytes = std::move(oplog_bytes);
  // The stored bytes no longer match once a blob was rewritten, so the store is encoded anew, with
  // the start version entered again under its key.
  if (*changed) {
    start_store.insert(kFrontiersKey, Bytes(start.encode()));
    out.snapshot.shallow_root_bytes = start_store.export_all();
  } else {
    out.snapshot.shallow_root_bytes = stored;
  }
  if (overlay) out.snapshot.state_bytes = overlay->export_all();
  return out;
}

// Appends `snapshot` as a body, refusing sections the 32-bit lengths cannot carry.
std::expected<void, ZorlEncodeError> append_body(const Snapshot& snapshot,
                                                 std::vector<std::uint8_t>& out) {
  // An absent state counts 1, the mark byte \"E\". The lengths are checked before `out` is
  // touched, so a refusal leaves it as it was.
  for (std::size_t length :
       {snapshot.oplog_bytes.size(), snapshot.state_bytes ? snapshot.state_bytes->size() : 1,
        snapshot.shallow_root_bytes.size()}) {
    if (auto fits = fast_snapshot::check_section_length(length); !fits) return fits;
  }
  out.reserve(out.size() + fast_snapshot::encoded_body_size(snapshot));
  fast_snapshot::_encode_snapshot(snapshot, out);
  return {};
}

// Puts the document back after an export that moved it; the restore's error wins, and the
// events of the moves are discarded once it succeeded.
template <typename T>
std::expected<T, ZorlEncodeError> restore_then(zorl::ZorlDoc& doc, const Frontiers& state_version,
                                               bool was_detached,
                                               std::expected<T, ZorlEncodeError> result) {
  // Runs whether `result` holds a value or an error, so a failed export does not leave the
  // document at another version. If the restore fails too, its error replaces that of the export.
  if (auto restored = restore_export_doc_state(doc, state_version, !was_detached); !restored) {
    return std::unexpected(std::move(restored.error()));
  }
  (void)doc.drop_pending_events();
  return result;
}

// ---- redaction of one text blob ----

ZorlEncodeError redact_error(std::string_view what) {
  return ZorlEncodeError::from(
      ZorlError::DecodeError{fmt::format("Redact dead style values failed: {}", what)});
}

// Nulls the dead marks of one text blob. Answers the rewritten blob and its redacted IDs, or
// none when nothing was redacted.
std::expected<std::optional<std::pair<Bytes, std::vector<ID>>>, ZorlEncodeError> redact_blob(
    ByteView blob, const RedactedIds* filter) {
  // Walks the blob in order: container header, text with its length, peer table, then the columns
  // of spans and marks. Just the columns are written again; what comes before them is copied byte
  // for byte.
  auto header = ContainerWrapper::decode_header(blob);
  if (!header) return std::unexpected(ZorlEncodeError::from(std::move(header.error())));
  ByteView rest = blob.subspan(std::min(header->len, blob.size()));

  zorl_common::compact::Reader reader(rest);
  auto text = reader.read_bytes();
  if (!text || !zorl_common::utf::is_valid_utf8(
                   std::string_view(reinterpret_cast<const char*>(text->data()), text->size()))) {
    return std::unexpected(redact_error("invalid text value"));
  }
  const ByteView state_part = reader.remaining();
  ByteView cursor = state_part;
  auto peers = state::decode_peer_table(cursor, "Redact dead style values failed");
  if (!peers) return std::unexpected(ZorlEncodeError::from(std::move(peers.error())));
  // `cursor` is now the tail of the blob after the peer table, so the difference is the offset
  // where the columns begin: a blob of 100 bytes with 60 left gives 40.
  const std::size_t columns_at = blob.size() - cursor.size();

  namespace snapshot = state::richtext_state::snapshot;
  auto encoded = snapshot::read_encoded_text(cursor, text->size() + 2 * state_part.size() + 1);
  if (!encoded) return std::unexpected(redact_error("invalid spans: " + encoded.error().message()));

  // A mark whose start was read but not yet its end: its place in `marks`, the counter of its
  // start op, and the number of text runs seen before it.
  struct Open {
    std::size_t mark = 0;
    Counter start_counter = 0;
    std::size_t runs_before = 0;
  };
  // Keyed by peer index and the counter expected of the end op, which is the start's counter plus
  // one. A start at counter 7 is filed under 8, and the end span with counter 8 finds it.
  absl::flat_hash_map<std::pair<std::uint64_t, Counter>, Open> open;
  std::size_t runs = 0;
  std::size_t next_mark = 0;
  std::vector<ID> redacted;
  // The length tells the kind of span: above 0 a run of text, 0 the start of a mark, -1 its end.
  // Starts take their entries from `marks` in order, which is what `next_mark` follows.
  for (const snapshot::EncodedSpan& span : encoded->spans) {
    if (span.len > 0) {
      ++runs;
    } else if (span.len == 0) {
      if (next_mark >= encoded->marks.size())
        return std::unexpected(redact_error("missing style mark"));
      // The key adds one to the counter, and signed overflow would be undefined behaviour.
      if (span.counter == std::numeric_limits<Counter>::max()) {
        return std::unexpected(redact_error("counter overflow"));
      }
      if (!open.try_emplace({span.peer_idx, span.counter + 1}, Open{next_mark, span.counter, runs})
               .second) {
        return std::unexpected(redact_error("duplicated style start"));
      }
      ++next_mark;
    } else if (span.len == -1) {
      auto it = open.find(std::pair{span.peer_idx, span.counter});
      if (it == open.end()) return std::unexpected(redact_error("unmatched style end"));
      const Open entry = it->second;
      open.erase(it);
      snapshot::EncodedMark& mark = encoded->marks[entry.mark];
      // An unchanged run count means no text lies between the two ends: a mark opened after 3 runs
      // and closed after 3 is dead, one closed after 4 is not. Marks that expand both ways are
      // left alone even then, and a null value has nothing to remove.
      if (runs != entry.runs_before || (mark.info & kExpandBothWays) == kExpandBothWays ||
          mark.value.is_null()) {
        continue;
      }
      if (span.peer_idx >= peers->size()) {
        return std::unexpected(redact_error("peer index out of range"));
      }
      const ID id{(*peers)[span.peer_idx], entry.start_counter};
      // With a filter, a dead mark is nulled just when its ID is listed, so the overlay loses no
      // value that the start state kept.
      if (filter != nullptr && !filter->contains(id)) continue;
      mark.value = ZorlValue();
      redacted.push_back(id);
    } else {
      return std::unexpected(redact_error("invalid text span length"));
    }
  }
  // The starts, ends and mark entries must match up exactly. A leftover on either side means the
  // columns do not describe one consistent text, and the blob is refused rather than rewritten.
  if (!open.empty()) return std::unexpected(redact_error("unclosed style mark"));
  if (next_mark != encoded->marks.size()) return std::unexpected(redact_error("unused style mark"));
  if (redacted.empty()) return std::nullopt;

  // Spans and mark count stay as they were read; just the nulled values differ, so the new blob
  // may have another length.
  zorl_common::compact::Buffer out(blob.begin(), blob.begin() + columns_at);
  snapshot::write_encoded_text(*encoded, out);
  return std::pair{Bytes(std::vector<std::uint8_t>(out.begin(), out.end())), std::move(redacted)};
}

}  // namespace

// ---- reachability and the trimmed start ----

std::expected<void, ZorlEncodeError> check_target_version_reachable(zorl::ZorlDoc& doc,
                                                                    const Frontiers& frontiers) {
  auto oplog = doc.oplog().lock();
  const oplog::AppDag& dag = oplog->dag();
  // Ends are exclusive: with an end of 10, counter 9 is in the history and 10 is not. An unknown
  // peer or a negative counter is refused in the same way.
  for (const ID id : frontiers) {
    const auto end = dag.vv().get(id.peer);
    if (id.counter < 0 || !end || *end <= id.counter) {
      return std::unexpected(ZorlEncodeError::FrontiersNotFound{debug_of(frontiers)});
    }
  }
  // IDs below the trimmed start pass the loop above, since their counters are below the peer's
  // end, so they need this separate test.
  if (dag.is_before_shallow_root(frontiers)) {
    return std::unexpected(ZorlEncodeError::FrontiersNotFound{debug_of(frontiers)});
  }
  return {};
}

namespace {

// Reduces `frontiers` to one ID that is an ancestor of each of its IDs (or to the empty start).
Frontiers reduce_to_trimmed_start(const oplog::OpLog& oplog, const Frontiers& frontiers) {
  // Works in rounds that replace pairs of IDs by their common ancestors until at most one ID is
  // left. Three IDs a, b, c become the ancestor of a and b together with c, and the next round
  // joins those two. The result is clamped, so it does not lie before the start of an already
  // trimmed history.
  const oplog::AppDag& dag = oplog.dag();
  Frontiers current = frontiers;
  while (current.size() >= 2) {
    // Ascending peer order, so the start (and the bytes) do not depend on hash order.
    std::vector<ID> ids = current.to_vec();
    std::ranges::sort(ids);
    // An ancestor the trimmed DAG no longer holds lies before its start, which is then the
    // answer; the ancestor walk needs every ID in the DAG.
    if (std::ranges::any_of(ids, [&](ID id) { return !dag.get_lamport(id); })) {
      return dag.shallow_since_frontiers();
    }
    // Every head must descend from some ID kept here, so that the single ID left at the end is
    // an ancestor of them all. Two IDs of one peer keep the smaller counter: it is an ancestor
    // of the larger one (the larger one may be a head the other IDs do not descend from). A
    // pair without a common ancestor shares no history, so only the empty start fits them.
    absl::btree_map<zorl_common::PeerID, Counter> reduced_ids;
    auto keep = [&](ID id) {
      auto [it, fresh] = reduced_ids.try_emplace(id.peer, id.counter);
      if (!fresh) it->second = std::min(it->second, id.counter);
    };
    for (std::size_t i = 0; i + 1 < ids.size(); i += 2) {
      auto [ancestor, mode] =
          dag::_find_common_ancestor_new(dag, Frontiers(ids[i]), Frontiers(ids[i + 1]));
      (void)mode;
      if (ancestor.empty()) return clamp_to_shallow_root(dag, Frontiers());
      for (const ID id : ancestor) keep(id);
    }
    // The ID without a partner goes into the next round unchanged; dropping it would give a start
    // that is not an ancestor of it.
    if (ids.size() % 2 == 1) keep(ids.back());
    Frontiers reduced;
    for (const auto& [peer, counter] : reduced_ids) reduced.push(ID{peer, counter});
    // A round that changes nothing would repeat for ever, so the search gives up and falls back to
    // the earliest start the history allows.
    if (reduced == current) return clamp_to_shallow_root(dag, Frontiers());
    current = std::move(reduced);
  }
  if (const auto single = current.as_single()) {
    // A mark's two ops stay together: a start on its first op moves to its second.
    const auto found = oplog.get_op_that_includes(*single);
    if (found) {
      const auto* list = std::get_if<container::list::list_op::InnerListOp>(&found->op().content.v);
      if (list != nullptr &&
          std::holds_alternative<container::list::list_op::InnerListOp::StyleStart>(list->v) &&
          single->counter < std::numeric_limits<Counter>::max()) {
        // The end op follows its start op by one counter, the same pairing redact_blob relies on.
        // Starting on the first op would put the cut in the middle of the mark.
        current = Frontiers(ID{single->peer, single->counter + 1});
      }
    }
  }
  return clamp_to_shallow_root(dag, current);
}

// The first kept op of each peer that has not seen `start`: an op made beside the start rather
// than after it. A trimmed history can replay only ops made after its start, as the state they
// were made on is the start state plus kept ops; later ops of a peer have seen its first one.
std::vector<ID> kept_ops_beside_start(const oplog::AppDag& dag, ID start,
                                      const VersionVector& kept_until) {
  std::vector<ID> out;
  const auto start_seen = dag.frontiers_to_vv(Frontiers(start));
  if (!start_seen) return out;
  for (const auto& [peer, end] : kept_until) {
    if (peer == start.peer) continue;
    // The first op of the peer that the start has not seen. For start_seen {A: 10, B: 4} and B
    // kept up to 7 this is op 4 of B.
    const Counter first = std::max<Counter>(start_seen->get(peer).value_or(0), 0);
    if (end <= first) continue;
    const auto seen = dag.get_vv(ID{peer, first});
    // Ends are exclusive, so having seen start (A, 9) needs an end of at least 10 for A. An op
    // that saw A up to 6 is beside the start, as 6 <= 9; one that saw 10 comes after it.
    if (seen && seen->get(start.peer).value_or(0) <= start.counter) out.push_back(ID{peer, first});
  }
  return out;
}

}  // namespace

// Takes the whole history as kept, which is right when the export runs to the latest version.
Frontiers calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& frontiers) {
  return calc_shallow_doc_start(oplog, frontiers, oplog.dag().vv());
}

// `kept_until` bounds the ops that have to follow the start. An export that ends at an earlier
// version passes that version's vector, so ops it leaves out do not push the start back.
Frontiers calc_shallow_doc_start(const oplog::OpLog& oplog, const Frontiers& frontiers,
                                 const VersionVector& kept_until) {
  Frontiers start = reduce_to_trimmed_start(oplog, frontiers);
  // Every kept op must have seen the start: an op beside it joins the reduction, which moves the
  // start back to an ancestor of that op too. Each round moves it strictly back.
  while (const auto single = start.as_single()) {
    const std::vector<ID> beside = kept_ops_beside_start(oplog.dag(), *single, kept_until);
    if (beside.empty()) break;
    Frontiers widened = start;
    for (const ID id : beside) widened.push(id);
    Frontiers earlier = reduce_to_trimmed_start(oplog, widened);
    // No progress means another round would find the same ops again, so the loop ends here. It
    // also ends when the start becomes empty, as there is then no single ID left to test.
    if (earlier == start) break;
    start = std::move(earlier);
  }
  return start;
}

// Raises a version that lies before the trimmed start, or beside it, to that start. With history
// trimmed at {A: 5}, a version that has seen {A: 3} or just {B: 2} gives the trimmed start, while
// {A: 8} comes back unchanged. An empty trimmed vector means there is nothing to clamp to.
Frontiers clamp_to_shallow_root(const oplog::AppDag& dag, const Frontiers& frontiers) {
  if (dag.shallow_since_vv().empty()) return frontiers;
  const auto vv = dag.frontiers_to_vv(frontiers);
  if (!vv) return dag.shallow_since_frontiers();
  const auto order = vv->partial_cmp(dag.shallow_since_vv().to_vv());
  if (order == std::partial_ordering::less || order == std::partial_ordering::unordered) {
    return dag.shallow_since_frontiers();
  }
  return frontiers;
}

// Estimates a value at 16 plus its payload, children included, and stops early once `cap` is
// passed. A list of \"abc\" and a number is 16 + 19 + 16 = 51. Under a cap of 40 the number gets
// 5, answers 6, and the total stops at 41. Every nesting level takes at least 16 off the cap, so
// the cap also bounds the depth of the recursion.
std::uint64_t value_bytes_capped(const ZorlValue& value, std::uint64_t cap) {
  if (cap < 16) return cap + 1;
  std::uint64_t total = 16;
  if (const auto* text = value.get_if<zorl_common::ZorlStringValue>()) {
    return add_saturating(total, text->as_str().size());
  }
  if (const auto* binary = value.get_if<zorl_common::ZorlBinaryValue>()) {
    return add_saturating(total, binary->get().size());
  }
  if (const auto* list = value.get_if<zorl_common::ZorlListValue>()) {
    for (const ZorlValue& item : list->get()) {
      total = add_saturating(total, value_bytes_capped(item, left_of(cap, total)));
      if (total > cap) break;
    }
    return total;
  }
  // Unlike list items, map entries also cost their key, and the cap is tested after the key so
  // that a long one ends the walk before its value is measured.
  if (const auto* map = value.get_if<zorl_common::ZorlMapValue>()) {
    for (const auto& [key, item] : map->get()) {
      total = add_saturating(total, key.size());
      if (total > cap) break;
      total = add_saturating(total, value_bytes_capped(item, left_of(cap, total)));
      if (total > cap) break;
    }
  }
  return total;
}

AliveKeys alive_indices_to_bytes(const zorl_internal::arena::SharedArena& arena,
                                 const state::AliveSet& alive) {
  AliveKeys out;
  for (const auto idx : alive) {
    const auto id = arena.get_container_id(idx);
    // The set must come from a state that uses this same arena. An index it does not know stops
    // the program instead of leaving a container out of the snapshot unnoticed.
    if (!id) zorl_common::die("called `Option::unwrap()` on a `None` value");
    out.insert(Bytes(id->to_bytes()));
  }
  return out;
}

bool has_unknown_container(const state::AliveSet& alive) {
  return std::ranges::any_of(alive, [](auto idx) { return idx.to_u32() > 0x2FFFFFFF; });
}

std::expected<void, ZorlEncodeError> restore_export_doc_state(zorl::ZorlDoc& doc,
                                                              const Frontiers& frontiers,
                                                              bool clear_detached) {
  // The checkout is skipped when the state is already there, as after start_by_replay. If it
  // fails, the detached flag is left untouched.
  if (doc.state_frontiers() != frontiers) {
    if (auto moved = doc._checkout_without_emitting(frontiers, false, false); !moved) {
      return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
    }
  }
  // A checkout that lands on the latest version clears the flag, yet a document can be
  // detached there: the flag is set back as well as cleared.
  doc.set_detached(!clear_detached);
  return {};
}

// ---- shallow snapshot ----

std::expected<ShallowExport, ZorlEncodeError> export_shallow_snapshot_inner(
    zorl::ZorlDoc& doc, const Frontiers& requested) {
  Frontiers start;
  Frontiers latest;
  Frontiers state_version;
  bool detached = false;
  std::int64_t kept_ops = 0;
  Bytes oplog_bytes;
  std::optional<std::vector<std::uint8_t>> replay;
  {
    auto oplog = doc.oplog().lock();
    const oplog::AppDag& dag = oplog->dag();
    // The start may be earlier than the version asked for, so the answer carries it back in
    // ShallowExport::start.
    start = calc_shallow_doc_start(*oplog, requested);
    const auto start_seen = dag.frontiers_to_vv(start);
    if (!start_seen) return std::unexpected(unreachable("export_shallow_snapshot", start));
    const VersionVector start_vv = start_version_vector(*start_seen, start);
    const std::int64_t start_ops = op_count(*start_seen);
    kept_ops = kept_op_count(dag.vv(), start_vv);
    latest = dag.frontiers();
    // Version and flag are noted before anything moves the document; restore_then needs them at
    // the end.
    state_version = doc.state_frontiers();
    detached = doc.is_detached();
    // Encoded up to the latest version while the change log is still locked, whichever way the
    // start state is gathered later.
    oplog_bytes = oplog->change_store().export_from(start_vv, start, dag.vv(), latest);

    const bool at_latest = state_version == latest;
    // Replay needs the state at the latest version, because the overlay is read without moving the
    // document, and a complete history, because the replayed spans begin at op 0. The other limits
    // admit it for a short start history in relation to the kept one.
    if (at_latest && dag.shallow_since_vv().empty() && kept_ops >= kMinKeptOpsForReplay &&
        start_ops <= kMaxStartOpsForReplay && start_ops <= kMaxStartToKeptRatio * kept_ops) {
      // Stays empty when the estimate passes the byte budget, and the export then takes the
      // checkout path.
      replay = replay_blob(*oplog, *start_seen);
    }
    if (at_latest && start == dag.shallow_since_frontiers()) {
      auto state = doc.state().lock();
      if (state->store.shallow_root_store() && state->store.shallow_root_bytes()) {
        // Returns without a restore, since the document has not been moved up to here.
        return reuse_stored_start(*state, std::move(oplog_bytes), start, kept_ops);
      }
    }
  }

  // A lambda, so that its early returns still pass through the restore below. The change log lock
  // has been released by now, so it is not held during the import or the checkouts.
  auto result = [&]() -> std::expected<ShallowExport, ZorlEncodeError> {
    auto pieces = replay ? start_by_replay(doc, *replay, kept_ops, start)
                         : start_by_checkout(doc, start, latest, kept_ops);
    if (!pieces) return std::unexpected(std::move(pieces.error()));
    auto sections =
        encode_shallow_sections(std::move(oplog_bytes), start, pieces->start_store,
                                pieces->overlay ? &*pieces->overlay : nullptr, pieces->alive);
    if (!sections) return std::unexpected(std::move(sections.error()));
    return ShallowExport{std::move(*sections), start};
  }();
  return restore_then(doc, state_version, detached, std::move(result));
}

std::expected<void, ZorlEncodeError> export_shallow_snapshot(zorl::ZorlDoc& doc,
                                                             const Frontiers& requested,
                                                             std::vector<std::uint8_t>& out) {
  auto exported = export_shallow_snapshot_inner(doc, requested);
  if (!exported) return std::unexpected(std::move(exported.error()));
  return append_body(exported->snapshot, out);
}

// ---- state-only snapshot and snapshot at a version ----

std::expected<void, ZorlEncodeError> export_state_only_snapshot(zorl::ZorlDoc& doc,
                                                                const Frontiers& version,
                                                                std::vector<std::uint8_t>& out) {
  Frontiers start;
  Bytes oplog_bytes;
  Frontiers state_version;
  bool detached = false;
  {
    auto oplog = doc.oplog().lock();
    const oplog::AppDag& dag = oplog->dag();
    const auto version_vv = dag.frontiers_to_vv(version);
    // Just ops up to `version` are kept, so its vector is the bound. If `version` cannot be
    // resolved, the form without a bound lets the start be worked out first, and the error for
    // `version` follows below.
    start = version_vv ? calc_shallow_doc_start(*oplog, version, *version_vv)
                       : calc_shallow_doc_start(*oplog, version);
    const auto start_seen = dag.frontiers_to_vv(start);
    if (!start_seen) return std::unexpected(unreachable("export_state_only_snapshot", start));
    if (!version_vv) return std::unexpected(unreachable("export_state_only_snapshot", version));
    // Ends at `version` and not at the latest version, so later ops stay out of the blob.
    oplog_bytes = oplog->change_store().export_from(start_version_vector(*start_seen, start), start,
                                                    *version_vv, version);
    state_version = doc.state_frontiers();
    detached = doc.is_detached();
  }

  const auto sections = [&]() -> std::expected<Snapshot, ZorlEncodeError> {
    if (auto moved = doc._checkout_without_emitting(start, false, false); !moved) {
      return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
    }
    KvWrapper start_store = KvWrapper::new_mem();
    AliveKeys alive;
    {
      auto state = doc.state().lock();
      auto keys = alive_keys_of(*state, doc.arena());
      if (!keys) return std::unexpected(std::move(keys.error()));
      alive = std::move(*keys);
      start_store = copy_of_flushed_store(*state);
    }
    // The start's store was copied above, so the state may now move on to `version`, from which
    // the overlay is read.
    if (auto moved = doc._checkout_without_emitting(version, false, false); !moved) {
      return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
    }
    auto overlay = [&] {
      auto state = doc.state().lock();
      // Built whatever the number of kept ops, unlike in a shallow snapshot, where a short history
      // goes without one.
      return overlay_of(*state, start, start_store, alive);
    }();
    if (!overlay) return std::unexpected(std::move(overlay.error()));
    // Follows overlay_of on purpose: `alive` has by then gained the containers of `version`.
    start_store.retain_keys(alive);
    if (auto redacted = redact_export_states(start_store, &*overlay); !redacted) {
      return std::unexpected(std::move(redacted.error()));
    }
    Snapshot snapshot;
    snapshot.oplog_bytes = std::move(oplog_bytes);
    snapshot.state_bytes = overlay->export_all();
    // As for a shallow snapshot, the empty start writes no trimmed root.
    if (!start.empty()) {
      start_store.insert(kFrontiersKey, Bytes(start.encode()));
      snapshot.shallow_root_bytes = start_store.export_all();
    }
    return snapshot;
  }();
  auto result = restore_then(doc, state_version, detached, std::move(sections));
  if (!result) return std::unexpected(std::move(result.error()));
  return append_body(*result, out);
}

// Writes the complete history up to `version` and the state there. The document is moved to that
// version first and the sections are read in place, so the alive set and the store both describe
// `version`.
std::expected<void, ZorlEncodeError> export_snapshot_at(zorl::ZorlDoc& doc,
                                                        const Frontiers& version,
                                                        std::vector<std::uint8_t>& out) {
  const bool detached = doc.is_detached();
  const Frontiers state_version = doc.state_frontiers();
  if (auto moved = doc._checkout_without_emitting(version, true, false); !moved) {
    return std::unexpected(ZorlEncodeError::from(std::move(moved.error())));
  }

  const auto sections = [&]() -> std::expected<Snapshot, ZorlEncodeError> {
    auto oplog = doc.oplog().lock();
    auto state = doc.state().lock();
    // The snapshot claims a history that begins at op 0, which a trimmed document cannot supply.
    if (state->store.shallow_root_store()) {
      return std::unexpected(
          ZorlEncodeError::from(ZorlError::NotImplemented{"fork_at on shallow docs"}));
    }
    const oplog::AppDag& dag = oplog->dag();
    if (!dag.shallow_since_vv().empty()) {
      return std::unexpected(ZorlEncodeError::internal(
          "encode_snapshot_at: shallow oplog is missing shallow root frontiers"));
    }
    // The history's own record of V names its heads only.
    auto heads = version::frontiers::shrink_frontiers(version, dag);
    if (!heads)
      return std::unexpected(ZorlEncodeError::from(ZorlError::FrontiersNotFound{heads.error()}));
    const auto version_vv = dag.frontiers_to_vv(*heads);
    if (!version_vv) return std::unexpected(unreachable("export_snapshot_at", version));

    // A temporary change store on the same arena. It receives each peer's ops from 0 to the end
    // `version` has seen, so encoding it whole gives exactly the history of that version.
    const auto history =
        oplog::OpLog::ChangeStore::new_mem(oplog->arena(), doc.config().merge_interval_in_s);
    std::vector<std::pair<zorl_common::PeerID, Counter>> ends(version_vv->begin(),
                                                              version_vv->end());
    // Sorted by peer, so the copying order does not follow the iteration order of the version
    // vector.
    std::ranges::sort(ends);
    for (const auto& [peer, end] : ends) {
      oplog->change_store().copy_range_into(history, peer, 0, end);
    }
    Snapshot snapshot;
    snapshot.oplog_bytes = history.encode_all(*version_vv, *heads);

    auto alive = alive_keys_of(*state, doc.arena());
    if (!alive) return std::unexpected(std::move(alive.error()));
    KvWrapper store = copy_of_flushed_store(*state);
    store.retain_keys(*alive);
    // The trimmed-root section is left empty, which marks the history as complete.
    snapshot.state_bytes = store.export_all();
    return snapshot;
  }();

  auto restored = restore_export_doc_state(doc, state_version, !detached);
  (void)doc.drop_pending_events();
  // Here the export's own error comes before that of the restore, the other way round from
  // restore_then. The document has been put back by then in either case where that was possible.
  if (!sections) return std::unexpected(std::move(sections.error()));
  if (!restored) return std::unexpected(std::move(restored.error()));
  return append_body(*sections, out);
}

// ---- redaction ----

std::expected<std::optional<RedactedIds>, ZorlEncodeError> redact_dead_text_styles(
    const KvWrapper& store, const RedactedIds* filter) {
  // Rewrites the text blobs of `store` in place, although it is taken as const, and gathers the
  // IDs of the nulled marks. The answer is empty when no blob was rewritten, so a set that is
  // returned holds at least one ID.
  RedactedIds redacted;
  bool rewritten = false;
  // Key order puts every normal text (0x02) before every root text (0x82).
  for (const auto& [key, value] : store.scan_all_entries()) {
    if (key.empty() || (key[0] != kNormalTextKey && key[0] != kRootTextKey)) continue;
    if (value.empty()) continue;
    auto blob = redact_blob(value.span(), filter);
    if (!blob) return std::unexpected(std::move(blob.error()));
    if (!*blob) continue;
    store.insert(key.span(), std::move((*blob)->first));
    redacted.insert((*blob)->second.begin(), (*blob)->second.end());
    rewritten = true;
  }
  if (!rewritten) return std::nullopt;
  return redacted;
}

std::expected<bool, ZorlEncodeError> redact_export_states(const KvWrapper& start,
                                                          const KvWrapper* overlay) {
  // The start goes first and without a filter, because the IDs nulled there are the filter for the
  // overlay. A mark that died after the start therefore keeps its value in the overlay, and one
  // that is dead at the start but covers text again later keeps it there too.
  auto in_start = redact_dead_text_styles(start, nullptr);
  if (!in_start) return std::unexpected(std::move(in_start.error()));
  // With nothing nulled in the start the filter would be empty and the overlay could not change.
  // The false also tells reuse_stored_start that its stored bytes still hold.
  if (!*in_start) return false;
  if (overlay != nullptr) {
    if (auto in_overlay = redact_dead_text_styles(*overlay, &**in_start); !in_overlay) {
      return std::unexpected(std::move(in_overlay.error()));
    }
  }
  return true;
}

}  // namespace zorl_internal::encoding::shallow_snapshot
