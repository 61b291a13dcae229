#pragma once

// Copying and pasting on the page (`DocumentView::copy_selection`, `paste`, `paste_item`,
// declared in canvas/document.hpp): the clipboard entry carries the selection's text and, as
// its metadata, the selection's fragment in compact JSON.

#include <optional>

#include "core/fragment.hpp"
#include "core/node.hpp"
#include "ui/platform.hpp"

namespace quenna_canvas::document::clipboard {

// The fragment `item` carries: its only entry's metadata, when it reads as one. None sends the
// paste to the plain text.
std::optional<quenna::fragment::Fragment> fragment_of(const ui::ClipboardItem& item);

// Whether `fragment`, pasted beside a run `levels_above` levels below the top of `root`'s
// tree (the root counts as one), leaves a document that validates and stays within the
// deepest nesting the reader accepts.
bool fits(const quenna::fragment::Fragment& fragment, std::size_t levels_above);

}  // namespace quenna_canvas::document::clipboard
