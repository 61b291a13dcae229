#pragma once

// How the comments pane draws a thread: its colours, the author row shared by the comment and
// its replies, and the body. The pane's render (app/comments_pane/entry.cpp) puts them
// together into entries, the new-comment card and the show-resolved band, set level with the
// page by `level::Level`.
//
// Lengths are logical pixels.

#include <string>

#include "canvas/palette.hpp"
#include "core/comment.hpp"
#include "core/datetime.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::comments_pane::entry {

// The colours of one frame, from the kit's theme and the page's palette.
struct Colors {
  ui::Hsla open_name;      // the page's ink at its first rung
  ui::Hsla resolved_name;  // the page's ink at its third rung
  ui::Hsla foreground;     // the theme's; the body of an open thread, and the base of tints
  ui::Hsla muted;          // the foreground at 55%, 40% when dark
  ui::Hsla hairline;       // borders between entries: the foreground at 8%
  bool dark = false;       // the theme's

  static Colors of(const ui::kit::Theme& theme, const quenna_canvas::palette::Palette& palette);
  ui::Hsla name(bool resolved) const { return resolved ? resolved_name : open_name; }
  ui::Hsla body(bool resolved) const { return resolved ? resolved_name : foreground; }
};

// A row 20 high: the author's name in weight 600 and `name`, an "agent" badge for an agent
// (`tint` at 7% behind it), and the time told by `history_map::labels::when_words` against
// `now`, in `muted`.
ui::Div author_row(const quenna::comment::Author& author, quenna::DateTime time,
                   quenna::DateTime now, ui::Hsla name, ui::Hsla tint, ui::Hsla muted);

// A comment's or a reply's text, 13 pixels on an 18-pixel line, in `color`.
ui::AnyElement body(std::string text, ui::Hsla color);

}  // namespace quenna_app::comments_pane::entry
