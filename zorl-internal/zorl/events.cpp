#include "zorl-internal/zorl/events.hpp"

#include <utility>

#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl::events {

std::vector<event::DocDiff> take_pending(ZorlDoc& doc) {
  auto state = doc.state().lock();
  state->convert_current_batch_diff_into_event();
  return std::exchange(state->event_recorder.ready_events, {});
}

void deliver_pending(ZorlDoc& doc) {
  // No subscriber table is wired to the document yet, so nothing can be listening.
  (void)take_pending(doc);
}

}  // namespace zorl_internal::zorl::events
