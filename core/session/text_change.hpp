#pragma once

// What a re-projection tells the session's render map: the runs whose texts alone changed,
// gathered until the map is next made, so that it is patched rather than built from the book.

#include <optional>
#include <vector>

#include "core/collaboration.hpp"
#include "core/ulid.hpp"

namespace quenna::session {

// Adds to `since` the runs whose texts alone `peer`'s last projection changed; makes it none
// when that projection changed anything else, or more runs changed than a patch takes.
void gather_text_change(const collaboration::Peer& peer, std::optional<std::vector<Ulid>>& since);

}  // namespace quenna::session
