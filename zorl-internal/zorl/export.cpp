// Export: the document as a blob, always under a barrier so the bytes hold every earlier local
// edit and no local edit begins while they are written.

#include <variant>

#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {

std::expected<std::vector<std::uint8_t>, zorl_common::ZorlEncodeError> ZorlDoc::export_(
    const ExportMode& mode) {
  return with_barrier(
      [&]() -> std::expected<std::vector<std::uint8_t>, zorl_common::ZorlEncodeError> {
        if (const auto* updates = std::get_if<ExportMode::Updates>(&mode.v)) {
          return encoding::export_updates(*oplog_->lock(), updates->from);
        }
        if (const auto* range = std::get_if<ExportMode::UpdatesInRange>(&mode.v)) {
          return encoding::export_updates_in_range(*oplog_->lock(), range->spans);
        }
        return encoding::fast_snapshot::encode_snapshot_blob(
            encoding::fast_snapshot::export_fast_snapshot_sections(*this));
      });
}

}  // namespace zorl_internal::zorl
