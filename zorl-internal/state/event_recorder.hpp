#pragma once

// `EventRecorder`: the document state's collector of applied diffs into event batches. A
// batch is a run of recorded diffs with one trigger (and, within transactions, one origin);
// converting it gives one `DocDiff` in `ready_events`, which the document takes and emits.
//
// States: off (no batch start version); on and idle (start version set, nothing pending); on
// with a pending batch. Converting a batch moves the start version to the batch's last version,
// so each event's `from` is the previous event's `to`.

#include <optional>
#include <vector>

#include "zorl-internal/event.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state::event_recorder {

struct EventRecorder {
  // Diffs are recorded for events.
  bool recording = false;
  // Recording is held off while an import runs with nobody listening: nothing is recorded, but
  // a loaded snapshot's states are decoded as a recorded load leaves them.
  bool paused = false;
  // Where the pending batch starts; none until recording starts.
  std::optional<version::Frontiers> batch_start_version;
  // The pending batch, in the order the diffs were applied.
  std::vector<event::InternalDocDiff> pending_diffs;
  // Events converted from earlier batches, waiting to be taken.
  std::vector<event::DocDiff> ready_events;
};

}  // namespace zorl_internal::state::event_recorder
