// Comments on the page: adding one over a range, visiting them in turn, and which thread is
// being read, either the one the comments pane opened or the one under the caret.

#include "canvas/document/comments.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "canvas/document.hpp"
#include "core/session.hpp"

namespace quenna_canvas::document {

namespace comments {

std::optional<quenna::Ulid> under_caret(const quenna::comment::Comments& comments,
                                        const quenna::cursor::Cursor& caret) {
  const auto ranges = comments.ranges.find(caret.node);
  if (ranges == comments.ranges.end()) return std::nullopt;
  const quenna::comment::CommentRange* best = nullptr;
  for (const quenna::comment::CommentRange& range : ranges->second) {
    if (range.start > caret.offset || caret.offset > range.end) continue;
    // `>=`: on equal starts the later range in the list wins.
    if (best == nullptr || range.start >= best->start) best = &range;
  }
  if (best == nullptr) return std::nullopt;
  return best->comment;
}

}  // namespace comments

namespace {

// Puts the caret at the start of `found`'s first shown range and counts the visit; nothing
// when there is no such comment or it shows nowhere.
void visit_comment(DocumentView& view,
                   const std::optional<quenna::session::comments::LocatedComment>& found,
                   ui::Window& window, ui::Context<DocumentView>& cx) {
  if (!found || found->spans.empty()) return;
  view.marked_text.reset();
  view.goal_x.reset();
  view.edited_column = frame::ColumnId::page();
  view.place_reaching(found->spans.front().start, /*after=*/true, /*extend=*/false,
                      /*free=*/false, window, cx);
  cx.emit(Deed::CommentVisited);
}

}  // namespace

quenna::session::Result<quenna::Ulid> DocumentView::add_comment(
    std::size_t start, std::size_t end, const quenna::comment::Author& author,
    std::string_view body, ui::Window& window, ui::Context<DocumentView>& cx) {
  if (put_caret(start, /*after=*/true)) {
    selection_start_alternatives = alts_of_cursor();
    place_reaching(end, /*after=*/false, /*extend=*/true, /*free=*/false, window, cx);
  }
  quenna::session::Result<quenna::Ulid> added = session.add_comment(author, body);
  if (!added) return added;
  refresh(cx);
  // The writer is in the comments pane: the page stays where it is.
  reveal_caret.set(false);
  return added;
}

void DocumentView::next_comment(ui::Window& window, ui::Context<DocumentView>& cx) {
  visit_comment(*this, session.next_comment(session.cursor_offset()), window, cx);
}

void DocumentView::previous_comment(ui::Window& window, ui::Context<DocumentView>& cx) {
  visit_comment(*this, session.previous_comment(session.cursor_offset()), window, cx);
}

void DocumentView::read_comment(const quenna::Ulid& comment, ui::Context<DocumentView>& cx) {
  for (const quenna::session::comments::LocatedComment& located : session.comments()) {
    if (located.id != comment) continue;
    if (!located.spans.empty()) reveal_offset.set(located.spans.front().start);
    break;
  }
  // Remembered even when the session does not list it: the pane knows what it opened.
  comment_read = CommentRead{comment, session.caret};
  last_followed_comment = comment;
  cx.notify();
}

void DocumentView::stop_reading(ui::Context<DocumentView>& cx) {
  comment_read = CommentRead{std::nullopt, session.caret};
  last_followed_comment.reset();
  cx.notify();
}

void DocumentView::follow_comment(ui::Context<DocumentView>& cx) {
  if (comment_read.has_value() && comment_read->caret != session.caret) comment_read.reset();
  std::optional<quenna::Ulid> now = comment_being_read();
  if (now == last_followed_comment) return;
  last_followed_comment = now;
  cx.emit(CommentFollowed{std::move(now)});
}

std::optional<quenna::Ulid> DocumentView::comment_being_read() const {
  if (comment_read.has_value() && comment_read->caret == session.caret) {
    return comment_read->comment;
  }
  if (!session.caret) return std::nullopt;
  return comments::under_caret(session.document.comments, *session.caret);
}

}  // namespace quenna_canvas::document
