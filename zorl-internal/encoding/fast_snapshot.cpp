#include "zorl-internal/encoding/fast_snapshot.hpp"

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/nesting.hpp"
#include "zorl-internal/encoding/snapshot_steps.hpp"
#include "zorl-internal/encoding/texts_by_reference.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"
#include "zorl-internal/zorl.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_internal::encoding::fast_snapshot {

namespace {

using event::EventTrigger;
using state::DocState;
using state::container_store::InnerStore;
using state::container_store::LoadState;
using state::container_wrapper::ContainerWrapper;
using version::Frontiers;
using zorl_common::ContainerID;
using zorl_common::InternalString;

constexpr std::uint8_t kFrontiersKey[] = {'f', 'r'};

ZorlError decode_error(std::string text) { return ZorlError::DecodeError{std::move(text)}; }

void append_u32_le(std::vector<std::uint8_t>& out, std::size_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads one section: its length at `at`, then its bytes; `at` moves past both.
std::expected<Bytes, ZorlError> read_section(const Bytes& body, std::size_t& at,
                                             const char* too_long) {
  if (body.size() - at < 4) {
    return std::unexpected(decode_error("decode_snapshot: unexpected end of snapshot bytes"));
  }
  const std::uint32_t length = zorl_kv_store::utils::load_u32_le(body.span(), at);
  at += 4;
  if (length > body.size() - at) return std::unexpected(decode_error(too_long));
  Bytes section = body.slice(at, at + length);
  at += length;
  return section;
}

// A store holding the trimmed start's state, read from the trimmed-root section without its
// "fr". Its blobs are registered on first use, like any decoded store's.
std::expected<InnerStore, ZorlError> trimmed_root_store(const zorl::ZorlDoc& doc,
                                                        const Bytes& section) {
  InnerStore store(doc.arena(), doc.config());
  if (auto imported = store.kv().import_all(section); !imported) {
    return std::unexpected(decode_error(std::move(imported.error())));
  }
  store.kv().remove(kFrontiersKey);
  store.set_load_state(LoadState::NotLoaded);
  return store;
}

// Every container state at the trimmed start must decode: the history cache reads them later
// with no way to refuse, and the bytes come from outside.
std::expected<void, ZorlError> check_trimmed_root(InnerStore& store,
                                                  const configure::Configure& config) {
  if (auto loaded = store.load_all(); !loaded) return loaded;
  auto& slots = store.slots();
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    ContainerWrapper& wrapper = *slots[slot];
    const auto idx = container::idx::ContainerIdx::from_type_and_slot(wrapper.kind(),
                                                                      static_cast<uint32_t>(slot));
    if (auto decoded = wrapper.decode_state(idx, config, 0); !decoded) return decoded;
  }
  return {};
}

// Loads a trimmed history. Answers the version the state now shows.
std::expected<Frontiers, ZorlError> load_trimmed(zorl::ZorlDoc& doc, oplog::OpLog& oplog,
                                                 DocState& state, const Snapshot& snapshot) {
  if (state.store.shallow_root_store()) {
    return std::unexpected(decode_error("decode_snapshot: the state already has a trimmed start"));
  }
  if (oplog.dag().shallow_since_frontiers().empty()) {
    return std::unexpected(
        decode_error("decode_snapshot: a trimmed-root state needs a trimmed history"));
  }
  // The "fr" the section carries, before the change log's trimmed start replaces it.
  std::optional<Frontiers> section_start;
  // The section as a later shallow export may write it again: naming the change log's start.
  Bytes kept_section = snapshot.shallow_root_bytes;
  {
    auto probe = utils::KvWrapper::new_mem();
    if (auto imported = probe.import_all(snapshot.shallow_root_bytes); !imported) {
      return std::unexpected(decode_error(std::move(imported.error())));
    }
    if (auto stored = probe.get(kFrontiersKey)) {
      auto decoded = Frontiers::decode(stored->span());
      if (!decoded) return std::unexpected(decoded.error());
      section_start = std::move(*decoded);
    }
    const Frontiers& start = oplog.dag().shallow_since_frontiers();
    if (section_start != start) {
      probe.insert(kFrontiersKey, Bytes(start.encode()));
      kept_section = probe.export_all();
    }
  }

  auto for_cache = trimmed_root_store(doc, snapshot.shallow_root_bytes);
  if (!for_cache) return std::unexpected(for_cache.error());
  if (auto checked = check_trimmed_root(*for_cache, doc.config()); !checked) {
    return std::unexpected(checked.error());
  }
  auto for_state = trimmed_root_store(doc, snapshot.shallow_root_bytes);
  if (!for_state) return std::unexpected(for_state.error());
  state.store.set_shallow_root_store(std::move(*for_state), std::move(kept_section));

  // State entries replace trimmed-root entries of the same container.
  InnerStore& inner = state.store.inner();
  if (!inner.kv().is_empty()) {
    return std::unexpected(decode_error("decode_snapshot: the state store is not empty"));
  }
  if (auto imported = inner.kv().import_all(snapshot.shallow_root_bytes); !imported) {
    return std::unexpected(decode_error(std::move(imported.error())));
  }
  if (snapshot.state_bytes) {
    if (auto imported = inner.kv().import_all(*snapshot.state_bytes); !imported) {
      return std::unexpected(decode_error(std::move(imported.error())));
    }
  }
  inner.kv().remove(kFrontiersKey);

  // Checked whole before any container is registered, so a bad entry registers nothing.
  std::vector<std::pair<ContainerID, ContainerWrapper>> entries;
  for (auto& [key, blob] : inner.kv().scan_all_entries()) {
    auto id = ContainerID::try_from_bytes(key.span());
    if (!id) return std::unexpected(id.error());
    auto wrapper = ContainerWrapper::try_new_from_bytes(std::move(blob));
    if (!wrapper) return std::unexpected(wrapper.error());
    if (wrapper->kind() != id->container_type()) {
      return std::unexpected(decode_error("decode_snapshot: container state of another kind"));
    }
    entries.emplace_back(std::move(*id), std::move(*wrapper));
  }
  const zorl_internal::arena::SharedArena& arena = doc.arena();
  for (auto& [id, wrapper] : entries) {
    const auto idx = arena.register_container(id);
    if (const auto& parent = wrapper.parent()) {
      arena.set_parent(idx, arena.register_container(*parent));
    } else {
      arena.set_parent(idx, std::nullopt);
    }
    inner.insert_entry(idx, std::move(wrapper));
  }
  inner.set_load_state(LoadState::AllLoaded);

  oplog.history_cache().lock()->set_shallow_root_store(
      std::make_shared<history_cache::ShallowRootStore>(std::move(*for_cache)));

  if (snapshot.state_bytes) return oplog.dag().frontiers();
  if (!section_start) {
    return std::unexpected(decode_error("decode_snapshot: shallow root frontiers are missing"));
  }
  // The state shows the trimmed start; the change log's own record of it is the one kept.
  return oplog.dag().shallow_since_frontiers();
}

// Refuses a loaded state that would not read whole: a text still held by reference (its blob
// reads as no text at all) and containers nested deeper than a read goes.
std::expected<void, ZorlError> check_state_reads_whole(const utils::KvWrapper& kv) {
  const auto entries = kv.scan_all_entries();
  for (const auto& [key, blob] : entries) {
    auto header = ContainerWrapper::decode_header(blob.span());
    if (!header || header->kind != zorl_common::ContainerType::Text) continue;
    if (state::richtext_state::snapshot::holds_text_by_reference(
            blob.span().subspan(header->len))) {
      return std::unexpected(
          decode_error("decode_snapshot: a text held by reference in a snapshot not marked "
                       "to hold texts by reference"));
    }
  }
  return nesting::check_stored_parents(entries);
}

// Decodes every stored container's value part, which reads answer from, and keeps it. A blob
// that reads lazily fails only when a read reaches it, long after the import said yes; so the
// import refuses it now, before any event is made.
std::expected<void, ZorlError> decode_every_value(DocState& state) {
  if (auto loaded = state.store.load_all(); !loaded) return loaded;
  const zorl_common::PeerID peer = state.peer ? state.peer->load(std::memory_order_relaxed) : 0;
  auto& slots = state.store.inner().slots();
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (!slots[slot]) continue;
    ContainerWrapper& wrapper = *slots[slot];
    const auto idx = container::idx::ContainerIdx::from_type_and_slot(
        wrapper.kind(), static_cast<std::uint32_t>(slot));
    if (auto decoded = wrapper.decode_value(idx, peer); !decoded) return decoded;
  }
  return {};
}

// Refuses a history whose changes create containers nested deeper than a read goes, for a state
// the checkout builds from it.
std::expected<void, ZorlError> check_history_nesting(const oplog::OpLog& oplog) {
  std::expected<void, ZorlError> result;
  oplog.change_store().visit_all_changes([&](const change::Change& change) {
    if (result) result = nesting::check_created_children(oplog.arena(), change);
  });
  return result;
}

// While someone listens, the load is reported as one batch holding every container's
// whole content.
std::expected<void, ZorlError> record_load_event(DocState& state, const InternalString& origin,
                                                 const Frontiers& version) {
  if (!state.event_recorder.recording && !state.event_recorder.paused) return {};
  // Held off for an import nobody listens to: the states are decoded all the same, so the
  // state after the load is the one a listened load leaves; only the event is left out.
  if (!state.event_recorder.recording) {
    return snapshot_steps::decode_states(
        std::span(state.store.inner().slots()), state.config,
        state.peer ? state.peer->load(std::memory_order_relaxed) : 0);
  }
  const state::ApplyContext ctx{state.doc, event::DiffApplyMode::Checkout, &state.arena};
  auto diffs = snapshot_steps::container_diffs(
      std::span(state.store.inner().slots()), state.config,
      state.peer ? state.peer->load(std::memory_order_relaxed) : 0, ctx);
  if (!diffs) return std::unexpected(diffs.error());
  event::InternalDocDiff batch;
  batch.origin = origin;
  batch.by = EventTrigger::Import;
  batch.new_version = version;
  for (auto& [idx, diff] : *diffs) {
    batch.diff.push_back(event::InternalContainerDiff{
        idx, false, event::DiffVariant{std::move(diff)}, event::DiffApplyMode::Checkout});
  }
  state.pre_txn(origin, EventTrigger::Import);
  state.record_diff(std::move(batch));
  return {};
}

// Loads the decoded sections into the document, with both locks held.
std::expected<void, ZorlError> load(zorl::ZorlDoc& doc, oplog::OpLog& oplog, DocState& state,
                                    const Snapshot& snapshot, const InternalString& origin) {
  if (snapshot.texts_by_reference &&
      (!snapshot.shallow_root_bytes.empty() || !snapshot.state_bytes)) {
    return std::unexpected(
        decode_error("decode_snapshot: texts by reference need the whole history and its state"));
  }
  if (auto decoded = oplog.decode_change_store(snapshot.oplog_bytes); !decoded) return decoded;

  Frontiers version;
  if (snapshot.shallow_root_bytes.empty()) {
    if (snapshot.state_bytes) {
      if (auto decoded = state.store.decode(*snapshot.state_bytes); !decoded) {
        return std::unexpected(decoded.error());
      }
      // Before anything reads a state: the state store then holds every text in full.
      bool checked = false;
      if (snapshot.texts_by_reference) {
        auto resolved = texts_by_reference::resolve_texts(oplog, state.store.inner().kv());
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        checked = *resolved;
      }
      state.store.set_texts_follow_history(checked);
      version = oplog.dag().frontiers();
    }
    // Without a state the state stays empty at the empty version, so the checkout that follows
    // computes the whole document.
  } else {
    auto trimmed = load_trimmed(doc, oplog, state, snapshot);
    if (!trimmed) return std::unexpected(trimmed.error());
    state.store.set_texts_follow_history(false);
    version = std::move(*trimmed);
  }
  // Before any event names a container.
  if (auto whole = check_state_reads_whole(state.store.inner().kv()); !whole) return whole;
  if (!snapshot.state_bytes) {
    if (auto nested = check_history_nesting(oplog); !nested) return nested;
  }
  if (auto decoded = decode_every_value(state); !decoded) return decoded;

  if (auto recorded = record_load_event(state, origin, version); !recorded) return recorded;
  state.frontiers = std::move(version);
  state.alive_containers_cache.reset();
  return {};
}

// The state section: every container flushed, and the version the state shows under "fr".
Bytes encode_state(DocState& state) {
  state.store.flush();
  const utils::KvWrapper& kv = state.store.inner().kv();
  kv.insert(kFrontiersKey, Bytes(state.frontiers.encode()));
  Bytes out = kv.export_all();
  // Only the section carries it: the store's own entries are container states. An empty write
  // hides it as a removal would, without reading back (and decoding) the table just built.
  kv.insert(kFrontiersKey, Bytes());
  return out;
}

// The state section with its texts by reference, for a snapshot that carries the whole of
// `oplog`; `by_reference` says whether any text is. The document's own store keeps every text.
// Texts a snapshot brought whole are checked against the history first: one that does not read
// back from it is written whole, so that the snapshot still loads.
Bytes encode_state_by_reference(DocState& state, const oplog::OpLog& oplog, bool& by_reference) {
  state.store.flush();
  const utils::KvWrapper& kv = state.store.inner().kv();
  const bool check = !state.store.texts_follow_history();
  auto section = texts_by_reference::section_by_reference(
      kv, oplog, check, {Bytes::copy_from(kFrontiersKey), Bytes(state.frontiers.encode())});
  if (check && section.all) state.store.set_texts_follow_history(true);
  by_reference = section.by_reference;
  if (!by_reference) return encode_state(state);
  return std::move(section.table);
}

void reset_after_failed_load(DocState& state, oplog::OpLog& oplog,
                             const zorl_internal::arena::ArenaCheckpoint& checkpoint) {
  state.reset_to_empty_for_failed_snapshot_import();
  oplog.reset_to_empty_for_failed_snapshot_import(checkpoint);
  // The decoded store answered parent links for containers that are gone now.
  oplog.arena().set_parent_resolver({});
}

}  // namespace

std::size_t encoded_body_size(const Snapshot& snapshot) {
  return 12 + snapshot.oplog_bytes.size() +
         (snapshot.state_bytes ? snapshot.state_bytes->size() : 1) +
         snapshot.shallow_root_bytes.size() + (snapshot.texts_by_reference ? 1 : 0);
}

void _encode_snapshot(const Snapshot& snapshot, std::vector<std::uint8_t>& output) {
  const auto append = [&](std::span<const std::uint8_t> bytes) {
    append_u32_le(output, bytes.size());
    output.insert(output.end(), bytes.begin(), bytes.end());
  };
  append(snapshot.oplog_bytes.span());
  if (snapshot.state_bytes) {
    append(snapshot.state_bytes->span());
  } else {
    const std::uint8_t mark = kEmptyStateMark;
    append(std::span(&mark, 1));
  }
  append(snapshot.shallow_root_bytes.span());
  if (snapshot.texts_by_reference) output.push_back(kTextsByReferenceMark);
}

std::expected<void, ZorlEncodeError> check_section_length(std::size_t length) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ZorlEncodeError::internal("snapshot length overflow"));
  }
  return {};
}

std::expected<Snapshot, ZorlError> _decode_snapshot_bytes(Bytes body) {
  std::size_t at = 0;
  auto oplog = read_section(body, at, "decode_snapshot: invalid oplog bytes length");
  if (!oplog) return std::unexpected(oplog.error());
  auto state = read_section(body, at, "decode_snapshot: invalid state bytes length");
  if (!state) return std::unexpected(state.error());
  auto root = read_section(body, at, "decode_snapshot: invalid shallow root bytes length");
  if (!root) return std::unexpected(root.error());
  Snapshot out;
  if (body.size() - at == 1 && body[at] == kTextsByReferenceMark) {
    out.texts_by_reference = true;
    ++at;
  }
  if (at != body.size()) {
    return std::unexpected(decode_error("decode_snapshot: trailing bytes after snapshot"));
  }
  out.oplog_bytes = std::move(*oplog);
  if (!(state->size() == 1 && (*state)[0] == kEmptyStateMark)) out.state_bytes = std::move(*state);
  out.shallow_root_bytes = std::move(*root);
  return out;
}

std::expected<void, ZorlError> decode_snapshot_inner(zorl::ZorlDoc& doc, Snapshot snapshot,
                                                     InternalString origin) {
  zorl_internal::arena::ArenaCheckpoint checkpoint;
  {
    auto oplog = doc.oplog().lock();
    if (!oplog->dag().vv().empty() || !oplog->arena().can_import_snapshot()) {
      return std::unexpected(
          decode_error("decode_snapshot: cannot import snapshot into a non-empty doc"));
    }
    auto state = doc.state().lock();
    if (state->is_in_txn()) return std::unexpected(decode_error("State is in txn"));
    if (!state->can_import_snapshot()) {
      return std::unexpected(decode_error("State is not empty, cannot import snapshot directly"));
    }
    if (!state->frontiers.empty()) {
      return std::unexpected(
          decode_error("decode_snapshot: app state frontiers must be empty before import"));
    }
    if (!oplog->dag().frontiers().empty()) {
      return std::unexpected(
          decode_error("decode_snapshot: oplog frontiers must be empty before import"));
    }

    checkpoint = oplog->arena().checkpoint_for_rollback();
    if (auto loaded = load(doc, *oplog, *state, snapshot, origin); !loaded) {
      reset_after_failed_load(*state, *oplog, checkpoint);
      return loaded;
    }
    // The state guard goes first: the state lock is released before the change log's.
  }
  if (snapshot.state_bytes) return {};

  doc.set_detached(true);
  auto checked = doc._checkout_to_latest_without_commit_with_event(origin, EventTrigger::Import);
  if (checked) return {};
  doc.set_detached(false);
  {
    auto oplog = doc.oplog().lock();
    auto state = doc.state().lock();
    reset_after_failed_load(*state, *oplog, checkpoint);
  }
  return checked;
}

std::expected<Snapshot, ZorlEncodeError> export_fast_snapshot_sections(zorl::ZorlDoc& doc) {
  if (!doc.drop_pending_events().empty()) {
    zorl_common::die("a snapshot export found events that were never delivered");
  }
  const Frontiers state_version = doc.state_frontiers();
  const bool detached = doc.is_detached();

  Snapshot out;
  Frontiers latest;
  {
    auto oplog = doc.oplog().lock();
    auto state = doc.state().lock();
    if (state->is_in_txn()) zorl_common::die("a snapshot export found the state in a transaction");
    const oplog::AppDag& dag = oplog->dag();
    out.oplog_bytes = oplog->change_store().encode_all(dag.vv(), dag.frontiers());
    if (state->store.shallow_root_store()) {
      zorl_common::die("a trimmed document's snapshot is a shallow one");
    }
    latest = dag.frontiers();
    if (!detached) {
      out.state_bytes = encode_state_by_reference(*state, *oplog, out.texts_by_reference);
      return out;
    }
  }

  // A snapshot always carries the latest state: a detached document goes there and back
  // without telling anyone.
  // A history that does not match the state it came with (a damaged file) is refused by the
  // checkout before the state changes; the export then fails and the document stays as it was.
  if (auto moved = doc._checkout_without_emitting(latest, false, true); !moved) {
    doc.set_detached(true);
    (void)doc.drop_pending_events();
    return std::unexpected(ZorlEncodeError::internal(
        "a snapshot export could not check out the latest version: " + moved.error().message()));
  }
  {
    auto oplog = doc.oplog().lock();
    out.state_bytes =
        encode_state_by_reference(*doc.state().lock(), *oplog, out.texts_by_reference);
  }
  if (auto moved = doc._checkout_without_emitting(state_version, false, true); !moved) {
    // The state stays at the latest version, which is where the flags now say it is.
    (void)doc.drop_pending_events();
    doc.set_detached(false);
    return std::unexpected(ZorlEncodeError::internal(
        "a snapshot export could not return to the checked-out version: " +
        moved.error().message()));
  }
  // Returning to a version that is the latest clears the flag; the document was detached there.
  doc.set_detached(true);
  (void)doc.drop_pending_events();
  return out;
}

std::expected<std::vector<std::uint8_t>, ZorlEncodeError> encode_snapshot_blob(
    const Snapshot& snapshot) {
  for (std::size_t length :
       {snapshot.oplog_bytes.size(), snapshot.state_bytes ? snapshot.state_bytes->size() : 1,
        snapshot.shallow_root_bytes.size()}) {
    if (auto fits = check_section_length(length); !fits) return std::unexpected(fits.error());
  }
  return encode_with_capacity(BlobMode::Snapshot, kHeaderSize + encoded_body_size(snapshot),
                              [&](std::vector<std::uint8_t>& out) {
                                _encode_snapshot(snapshot, out);
                                return std::expected<void, ZorlEncodeError>();
                              });
}

}  // namespace zorl_internal::encoding::fast_snapshot
