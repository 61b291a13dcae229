#pragma once

// The view's render: each frame turns the `DocumentView`'s state into the inputs of one new
// `DocumentElement`, converting character offsets to bytes of the rendered text each belongs
// to (the edited column's for the caret, marked text and selection; the view's own page text
// for find matches, comments, pinned bytes and remote carets). `DocumentView::render` wraps
// that element in the canvas container. The pieces are here as functions of plain values so
// each can be read on its own.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/element.hpp"
#include "canvas/palette.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/ulid.hpp"
#include "ui/executor.hpp"

namespace quenna_canvas::document::render {

// One comment's range on the page, clipped to one text span: flat characters [start, end).
struct FlatComment {
  std::size_t start = 0;
  std::size_t end = 0;
  quenna::Ulid comment;
  friend bool operator==(const FlatComment&, const FlatComment&) = default;
};

// The comments' ranges and pins on one page map, with what they were found from.
struct AnchorMemo {
  std::shared_ptr<const quenna::cursor::RenderMap> map;
  absl::btree_map<quenna::Ulid, std::vector<quenna::comment::CommentRange>> ranges;
  std::vector<quenna::Ulid> resolved;
  std::optional<quenna::Ulid> being_read;
  std::vector<FlatComment> flat;
  std::vector<std::size_t> pinned;
};

// The ranges of `comments` over the text spans of `page`, in span order; resolved threads are
// left out unless `being_read`.
std::vector<FlatComment> comment_ranges(const quenna::cursor::RenderMap& page,
                                        const quenna::comment::Comments& comments,
                                        const std::optional<quenna::Ulid>& being_read);

// Highlight segments over `ranges`, in flat characters: one per stretch between adjacent
// boundaries that some comment covers, tinted `ink` at rung 9 when `being_read` covers it,
// else rung 8 under two or more comments, else rung 7; neighbours of one tint merge.
std::vector<element::CommentDraw> comment_segments(const std::vector<FlatComment>& ranges,
                                                   const std::optional<quenna::Ulid>& being_read,
                                                   const palette::Palette& palette);

// The flat offsets where comment ranges begin on the page (clipped to their spans), sorted,
// each once; resolved threads included.
std::vector<std::size_t> pinned_offsets(const quenna::cursor::RenderMap& page,
                                        const quenna::comment::Comments& comments);

// What the element's inputs depend on beyond the view.
struct Surroundings {
  // The window's focused element is the view's focus handle.
  bool focused = false;
  // The toolkit clock's present moment.
  ui::Instant now;
  // The desktop asks for reduced motion.
  bool reduced_motion = false;
};

// Fills every input of `out` from `view` but `view` (the weak handle) and the cells' identity,
// which are shares of the view's own.
void fill_inputs(const DocumentView& view, const Surroundings& around,
                 element::DocumentElement& out);

// Whether a stack row's Select button still acts: a stack is open and has a row for `take`.
bool still_offered(const DocumentView& view, const quenna::Ulid& take);

}  // namespace quenna_canvas::document::render
