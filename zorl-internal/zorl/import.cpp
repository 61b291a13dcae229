// Import: merging a document blob into the document, with the change log, the arena and the
// state put back as they were when any step refuses it.

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/mergeable.hpp"
#include "zorl-internal/diff_calc.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/encoding/nesting.hpp"
#include "zorl-internal/zorl.hpp"
#include "zorl-internal/zorl/import_batch.hpp"

namespace zorl_internal::zorl {

using encoding::BlobMode;
using encoding::ImportStatus;
using encoding::ParsedBlob;
using event::EventTrigger;
using zorl_common::Bytes;
using zorl_common::InternalString;

namespace {

ImportStatus status_of(const oplog::OpLog& oplog, oplog::ImportedRanges ranges) {
  ImportStatus status{std::move(ranges.applied), std::nullopt};
  // A change parked early in the import may have been applied by a later one: report only what
  // still waits.
  version::VersionRange pending;
  for (const auto& [peer, range] : ranges.pending) {
    const zorl_common::Counter now = oplog.dag().vv().get(peer).value_or(0);
    if (now < range.second) pending.insert(peer, std::max(range.first, now), range.second);
  }
  if (!pending.empty()) status.pending = std::move(pending);
  return status;
}

// Refuses the changes filed since `before` when a container they create hangs deeper than a read
// goes.
std::expected<void, ZorlError> check_filed_nesting(const oplog::OpLog& oplog,
                                                   const version::VersionVector& before) {
  for (const auto& [peer, end] : oplog.dag().vv()) {
    const zorl_common::Counter start = before.get(peer).value_or(0);
    if (end <= start) continue;
    for (const auto& found :
         oplog.change_store().iter_changes(zorl_common::IdSpan(peer, start, end))) {
      if (auto nested = encoding::nesting::check_created_children(oplog.arena(), found.change());
          !nested) {
        return nested;
      }
    }
  }
  return {};
}

}  // namespace

std::expected<ImportStatus, ZorlError> ZorlDoc::import_(std::span<const std::uint8_t> bytes) {
  return with_barrier([&] { return _import_with(Bytes::copy_from(bytes), ""); });
}

bool ZorlDoc::can_import_snapshot() {
  if (is_detached()) return false;
  auto oplog = oplog_->lock();
  if (!oplog->dag().vv().empty() || !arena_.can_import_snapshot()) return false;
  return state_->lock()->can_import_snapshot();
}

std::expected<ImportStatus, ZorlError> ZorlDoc::_import_with(Bytes bytes, std::string_view origin) {
  auto parsed = encoding::parse_header_and_body(std::move(bytes));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const InternalString name(origin);

  // A snapshot loaded with nobody listening: its event, naming every container, would be built
  // only to be dropped. Recording resumes at the loaded version.
  bool paused = false;
  if (parsed->mode == BlobMode::Snapshot && observer_.is_empty() && can_import_snapshot()) {
    auto state = state_->lock();
    auto& recorder = state->event_recorder;
    if (recorder.recording && recorder.pending_diffs.empty()) {
      recorder.recording = false;
      recorder.paused = true;
      paused = true;
    }
  }

  std::expected<ImportStatus, ZorlError> result;
  switch (parsed->mode) {
    case BlobMode::OldUpdates:
      if (state_->lock()->is_in_txn()) return std::unexpected(ZorlError::ImportWhenInTxn{});
      result = import_legacy(*parsed);
      break;
    case BlobMode::OldSnapshot:
      result = can_import_snapshot() ? std::expected<ImportStatus, ZorlError>(std::unexpected(
                                           ZorlError::ImportUnsupportedEncodingMode{}))
                                     : import_legacy(*parsed);
      break;
    case BlobMode::Snapshot:
      result =
          can_import_snapshot() ? import_snapshot(*parsed, name) : import_changes(*parsed, name);
      break;
    default:
      result = import_changes(*parsed, name);
      break;
  }
  if (paused) {
    auto state = state_->lock();
    state->event_recorder.paused = false;
    state->start_recording();
  }
  emit_events();
  return result;
}

std::expected<ImportStatus, ZorlError> ZorlDoc::import_legacy(const ParsedBlob& blob) {
  auto oplog = oplog_->lock();
  oplog->begin_import_rollback_with_arena(arena_.checkpoint_for_rollback());
  auto decoded = encoding::decode_oplog(*oplog, blob);
  // The decoder refuses both old modes; whatever it did is undone.
  oplog->rollback_import();
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return std::unexpected(ZorlError::ImportUnsupportedEncodingMode{});
}

std::expected<ImportStatus, ZorlError> ZorlDoc::import_snapshot(const ParsedBlob& blob,
                                                                const InternalString& origin) {
  auto snapshot = encoding::fast_snapshot::_decode_snapshot_bytes(blob.body);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (auto loaded =
          encoding::fast_snapshot::decode_snapshot_inner(*this, std::move(*snapshot), origin);
      !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  auto oplog = oplog_->lock();
  ImportStatus status;
  for (const auto& [peer, counter] : oplog->dag().vv()) {
    if (counter > 0) status.applied.insert(peer, 0, counter);
  }
  return status;
}

std::expected<ImportStatus, ZorlError> ZorlDoc::import_changes(const ParsedBlob& blob,
                                                               const InternalString& origin) {
  auto oplog = oplog_->lock();
  const arena::ArenaCheckpoint checkpoint = arena_.checkpoint_for_rollback();
  auto changes = encoding::decode_oplog_changes(*oplog, blob);
  if (!changes) {
    arena_.rollback(checkpoint);
    return std::unexpected(std::move(changes.error()));
  }
  // Containers nested deeper than a read goes would be filed and then never read whole.
  for (const change::Change& change : *changes) {
    if (auto nested = encoding::nesting::check_created_children(arena_, change); !nested) {
      arena_.rollback(checkpoint);
      return std::unexpected(std::move(nested.error()));
    }
  }
  const oplog::ImportPreflight preflight = oplog->preflight_import_changes(*changes);
  const bool detached = is_detached();
  if (preflight.deps_before_shallow_root && (detached || !preflight.has_ready_changes)) {
    arena_.rollback(checkpoint);
    return std::unexpected(ZorlError::ImportUpdatesThatDependsOnOutdatedVersion{});
  }

  std::vector<ContainerID> waiting_roots;
  if (!detached && !preflight.has_ready_changes) {
    waiting_roots = import_batch::pending_root_containers_to_materialize(*oplog, *changes);
  }
  const version::VersionVector before_vv = oplog->dag().vv();
  const Frontiers before = oplog->dag().frontiers();
  std::optional<import_batch::IsolatedBatch> isolated;
  if (!detached && preflight.has_ready_changes) {
    isolated = import_batch::isolated_scalar_root_batch(*oplog, *changes);
    if (isolated) {
      auto state = state_->lock();
      for (const InternalString& root : isolated->names) {
        if (state->store.contains_id(
                ContainerID::new_root(root, zorl_common::ContainerType::Map))) {
          isolated.reset();
          break;
        }
      }
    }
  }

  // Any refusal below, whether the op log's or the state's, puts the whole import back.
  oplog->begin_import_rollback_with_arena(checkpoint);
  auto filed = oplog::apply_decoded_changes_to_oplog(*oplog, std::move(*changes));
  if (!filed) {
    oplog->rollback_import();
    return std::unexpected(std::move(filed.error()));
  }
  // Changes parked by an earlier import may have been filed now, their parents with them: the
  // nesting of everything filed is known only here.
  if (auto nested = check_filed_nesting(*oplog, before_vv); !nested) {
    oplog->rollback_import();
    return std::unexpected(std::move(nested.error()));
  }

  if (!detached && !waiting_roots.empty()) {
    auto state = state_->lock();
    for (const ContainerID& root : waiting_roots) {
      // A stored root whose blob cannot be read stays as it is; reading it reports that.
      (void)state->store.ensure_container(root);
    }
  }

  if (!detached && preflight.has_ready_changes && !(oplog->dag().vv() == before_vv)) {
    const oplog::AppDag& dag = oplog->dag();
    diff_calc::DiffCalculator calculator(diff_calc::RetainMode::Once);
    std::vector<event::InternalContainerDiff> diffs;
    version::VersionVector joined = before_vv;
    if (isolated) joined.extend_to_include_vv(isolated->vv);
    // Taken out whatever happens: a refused import must not leave trackers holding its ops.
    std::unique_ptr<diff_calc::KeptTexts> kept = std::move(kept_texts_);
    const bool from_before = !(isolated && dag.vv() == joined);
    if (kept && from_before) calculator.adopt_kept_texts(std::move(*kept), before_vv);
    if (!from_before) {
      // The batch made its own new roots: its diff alone is the change to the state.
      const Frontiers batch_frontiers = dag.vv_to_frontiers(isolated->vv);
      diffs = calculator
                  .calc_diff_internal(*oplog, version::VersionVector(), Frontiers(), isolated->vv,
                                      batch_frontiers)
                  .first;
      for (auto& diff : diffs) diff.diff_mode = event::DiffApplyMode::Import;
    } else {
      diffs =
          calculator.calc_diff_internal(*oplog, before_vv, before, dag.vv(), dag.frontiers()).first;
    }
    if (calculator.refused()) {
      oplog->rollback_import();
      return std::unexpected(ZorlError::DecodeError{diff_calc::kHistoryDoesNotFit});
    }
    event::InternalDocDiff batch;
    batch.origin = origin;
    batch.by = EventTrigger::Import;
    batch.diff = std::move(diffs);
    batch.new_version = dag.frontiers();
    auto state = state_->lock();
    if (auto applied = state->apply_diff(std::move(batch), event::DiffApplyMode::Import);
        !applied) {
      oplog->rollback_import();
      return std::unexpected(std::move(applied.error()));
    }
    if (from_before) {
      kept_texts_ = std::make_unique<diff_calc::KeptTexts>(calculator.take_kept_texts(dag.vv()));
    }
  }

  oplog->commit_import_rollback();
  if (preflight.deps_before_shallow_root) {
    return std::unexpected(ZorlError::ImportUpdatesThatDependsOnOutdatedVersion{});
  }
  return status_of(*oplog, std::move(*filed));
}

}  // namespace zorl_internal::zorl
