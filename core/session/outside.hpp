#pragma once

// A caret or selection end kept across a change of the document made outside the session: an
// engine update from another window or the server, or a move through the history.

#include <cstddef>
#include <optional>

#include "core/collaboration/text.hpp"
#include "core/cursor.hpp"

namespace quenna::session {

struct Held {
  // The engine's stable position of the place; none when none could be made.
  std::optional<collaboration::text::TextAnchor> anchor;
  // The place's flat offset before the change.
  std::size_t flat = 0;
  // The side the place sticks to.
  cursor::Bias bias = cursor::Bias::After;
};

}  // namespace quenna::session
