#pragma once

// Two questions an import asks of a decoded batch of changes before it files them: whether the
// batch only creates root maps nothing else has touched (so its diff is the batch's own), and
// which root containers its waiting changes will write into.

#include <optional>
#include <span>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/oplog.hpp"
#include "zorl-internal/version.hpp"

namespace zorl_internal::zorl::import_batch {

// A batch whose changes come from peers new to the document, start at their counter 0, depend
// only on each other, and only set or delete plain values in root maps that the document's
// history has never touched.
struct IsolatedBatch {
  version::VersionVector vv;                       // the batch's own version
  std::vector<zorl_common::InternalString> names;  // the root maps it writes, each once
};

// The batch's version and root-map names when `changes` (in lamport order) form such a batch;
// none otherwise, also for a root name that is empty, holds '/' or NUL, or carries the
// mergeable prefix with a bad payload, and for a container the arena does not know.
std::optional<IsolatedBatch> isolated_scalar_root_batch(const oplog::OpLog& oplog,
                                                        std::span<const change::Change> changes);

// The plain roots that the changes of `changes` that will wait (not known, not before a trimmed
// start, dependencies missing) write into, each once, in no fixed order.
std::vector<zorl_common::ContainerID> pending_root_containers_to_materialize(
    const oplog::OpLog& oplog, std::span<const change::Change> changes);

}  // namespace zorl_internal::zorl::import_batch
