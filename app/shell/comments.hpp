#pragma once

// The comments pane for a page: a new pane listens to the page's changes and to the comment
// thread the page reads, starts with no entries under the author "Writer", reads the page's
// comments and marks the thread the page reads now. `Shell::comments_for` (app/shell.hpp)
// makes it.

#include <string_view>

#include "app/comments_pane.hpp"

namespace quenna_app::shell::comments {

// The author of the comments and replies written in a window.
inline constexpr std::string_view kAuthor = comments_pane::kWriter;

}  // namespace quenna_app::shell::comments
