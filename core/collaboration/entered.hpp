#pragma once

// Checks of text that enters a document from the writer: labels, names and comments are kept
// as the engine's strings, and one that is not UTF-8 would be a document no file can carry.

#include <string_view>

#include "core/collaboration.hpp"
#include "core/comment.hpp"

namespace quenna::collaboration {

// Refuses `text` that is not UTF-8, as the engine refuses typed text: `Zorl` with the engine's
// argument error "The <what> is not valid UTF-8". `what` names the text ("label", "reply").
Result<void> check_text(std::string_view text, std::string_view what);
// `check_text` of every text a comment thread holds: author names, bodies, replies, resolver.
Result<void> check_comment(const comment::Comment& comment);

}  // namespace quenna::collaboration
