#pragma once

// The page's side of comment threads: which thread the caret stands in.

#include <optional>

#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::document::comments {

// The thread whose range in the caret's run holds the caret's offset, both ends included: of
// several, the one starting last; of those starting together, the later in the run's list.
// None when no range of the run holds it. Offsets are characters of the run.
std::optional<quenna::Ulid> under_caret(const quenna::comment::Comments& comments,
                                        const quenna::cursor::Cursor& caret);

}  // namespace quenna_canvas::document::comments
