/*
 * Builds and moves a `Reading`, whose projected document, duplicate peer and version have to
 * describe the same state. Each step that can fail returns its error before the shown document or
 * version is assigned.
 */
#include "core/reading.hpp"

#include <utility>
#include <vector>

#include "zorl-internal/zorl.hpp"

namespace quenna::reading {

using collaboration::CollaborationError;

Result<Reading> Reading::of(const Peer& live) {
  auto duplicate = live.duplicate();
  if (!duplicate) return std::unexpected(std::move(duplicate.error()));
  // Read from the duplicate, not from `live`, so that the version belongs to the very state
  // projected on the next line.
  Version shown{duplicate->doc()->state_frontiers()};
  auto projected = duplicate->document();
  if (!projected) return std::unexpected(std::move(projected.error()));
  return Reading{std::move(*projected), std::move(*duplicate), std::move(shown)};
}

Result<void> Reading::at(const Version& target) {
  const auto frontiers = peer.reachable(target);
  if (!frontiers) return std::unexpected(CollaborationError::Unreachable{});
  if (auto moved = peer.checkout(*frontiers); !moved) return moved;
  auto projected = peer.document();
  if (!projected) return std::unexpected(std::move(projected.error()));
  // Both are replaced only now, after checkout and projection have succeeded.
  document = std::move(*projected);
  version = target;
  return {};
}

Result<void> Reading::catch_up(const Peer& live) {
  namespace engine = zorl_internal::zorl;
  // The duplicate's own version is the starting point, so only changes it lacks are exported.
  auto updates =
      live.doc()->export_(engine::ExportMode{engine::ExportMode::Updates{peer.version()}});
  if (!updates) return std::unexpected(CollaborationError::Encode{std::move(updates.error())});
  if (auto applied = peer.apply(*updates); !applied) return applied;
  // A detached duplicate keeps its state through an import; only an attached one moved.
  if (peer.doc()->is_detached()) return {};
  // `version` still names what is shown, since the import did not touch it; checking it out undoes
  // the move forward.
  const auto frontiers = peer.reachable(version);
  if (!frontiers) return std::unexpected(CollaborationError::Unreachable{});
  return peer.checkout(*frontiers);
}

}  // namespace quenna::reading
