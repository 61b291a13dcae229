// Export: the document as a blob, always under a barrier so the bytes hold every earlier local
// edit and no local edit begins while they are written.

#include <variant>

#include "zorl-common/die.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/encoding/shallow_snapshot.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {

namespace {

using Blob = std::expected<std::vector<std::uint8_t>, zorl_common::ZorlEncodeError>;
using Writer = std::expected<void, zorl_common::ZorlEncodeError> (*)(ZorlDoc&, const Frontiers&,
                                                                     std::vector<std::uint8_t>&);

// A snapshot taken at `target`, once the version is known to be in the kept history.
Blob export_at(ZorlDoc& doc, const Frontiers& target, Writer writer) {
  if (auto reachable = encoding::shallow_snapshot::check_target_version_reachable(doc, target);
      !reachable) {
    return std::unexpected(std::move(reachable.error()));
  }
  return encoding::encode_with_capacity(
      encoding::BlobMode::Snapshot, encoding::kHeaderSize,
      [&](std::vector<std::uint8_t>& out) { return writer(doc, target, out); });
}

// A full snapshot. A trimmed document's is the shallow snapshot at its own trimmed start.
Blob export_snapshot(ZorlDoc& doc) {
  bool trimmed = false;
  {
    auto state = doc.state().lock();
    trimmed = state->store.shallow_root_store().has_value();
  }
  if (!trimmed) {
    auto sections = encoding::fast_snapshot::export_fast_snapshot_sections(doc);
    if (!sections) return std::unexpected(std::move(sections.error()));
    return encoding::fast_snapshot::encode_snapshot_blob(*sections);
  }
  if (!doc.drop_pending_events().empty()) {
    zorl_common::die("a snapshot export found events that were never delivered");
  }
  auto exported =
      encoding::shallow_snapshot::export_shallow_snapshot_inner(doc, doc.shallow_since_frontiers());
  if (!exported) return std::unexpected(std::move(exported.error()));
  return encoding::fast_snapshot::encode_snapshot_blob(exported->snapshot);
}

}  // namespace

Blob ZorlDoc::export_(const ExportMode& mode) {
  namespace shallow = encoding::shallow_snapshot;
  return with_barrier([&]() -> Blob {
    if (const auto* updates = std::get_if<ExportMode::Updates>(&mode.v)) {
      return encoding::export_updates(*oplog_->lock(), updates->from);
    }
    if (const auto* range = std::get_if<ExportMode::UpdatesInRange>(&mode.v)) {
      return encoding::export_updates_in_range(*oplog_->lock(), range->spans);
    }
    if (const auto* shallow = std::get_if<ExportMode::ShallowSnapshot>(&mode.v)) {
      return export_at(*this, shallow->frontiers, &shallow::export_shallow_snapshot);
    }
    if (const auto* state_only = std::get_if<ExportMode::StateOnly>(&mode.v)) {
      return export_at(*this, state_only->frontiers ? *state_only->frontiers : oplog_frontiers(),
                       &shallow::export_state_only_snapshot);
    }
    if (const auto* at = std::get_if<ExportMode::SnapshotAt>(&mode.v)) {
      return export_at(*this, at->version, &shallow::export_snapshot_at);
    }
    return export_snapshot(*this);
  });
}

}  // namespace zorl_internal::zorl
