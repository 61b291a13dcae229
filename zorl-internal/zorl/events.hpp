#pragma once

// How import, export and checkout hand the events the state recorded to subscribers.

#include <vector>

#include "zorl-internal/event.hpp"

namespace zorl_internal::zorl {
class ZorlDoc;
}  // namespace zorl_internal::zorl

namespace zorl_internal::zorl::events {

// The events recorded and not yet handed out, taken without delivering them (the pending batch
// is closed first). Takes the state lock.
std::vector<event::DocDiff> take_pending(ZorlDoc& doc);
// Delivers the recorded events to the document's subscribers; the caller holds no change-log
// or state lock.
void deliver_pending(ZorlDoc& doc);

}  // namespace zorl_internal::zorl::events
