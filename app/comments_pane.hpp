#pragma once

// The comments pane: the side pane of a document window that lists the page's comment threads
// beside the words they comment on. It keeps no comments of its own: it reads the located
// threads of the page's session whenever the page reports a change, and every change it makes
// (a new thread, a reply, resolving, reopening) goes through the page to the session, as one
// step of the history, and comes back as that change. It follows the page: the thread the page
// reads is the pane's read thread and gets a reply field. How it is drawn is in
// app/comments_pane/entry.hpp and its render.
//
// Offsets are characters of the page's flattened text. A UI toolkit entity; everything runs on
// the UI thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comment.hpp"
#include "core/session/comments.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/input.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app::comments_pane {

using quenna::session::comments::LocatedComment;
using quenna_canvas::document::DocumentView;

// The name the pane writes under, as a person.
inline constexpr std::string_view kWriter = "Writer";

// The reply field of the thread being read.
struct Replying {
  ui::Entity<ui::kit::InputState> input;  // placeholder "Reply"
  quenna::Ulid comment;                   // the thread the reply goes to
  ui::Subscription subscription;          // the pane hearing the input's events
};

// The new-comment field in progress, over the words selected when adding began.
struct Adding {
  ui::Entity<ui::kit::InputState> input;  // placeholder "Comment"
  std::size_t start = 0;                  // the selection's ends, smaller first
  std::size_t end = 0;
  ui::Subscription subscription;
};

struct CommentsPane {
  // A pane on `view`, hearing its changes and the thread it reads; nothing read yet (`start`
  // reads). Made inside the new entity's build step.
  static CommentsPane make(const ui::Entity<DocumentView>& view, ui::Context<CommentsPane>& cx);
  // Reads the threads and takes the thread the page reads now as the read one.
  void start(ui::Context<CommentsPane>& cx);

  // Reads the located threads again: those with a range replace `threads`, the switch turns off
  // when none is resolved, the new-comment field closes, and the read thread stays only while
  // it is listed. Redraws.
  void reread(ui::Context<CommentsPane>& cx);
  // The threads listed: all of them while resolved threads are shown, else the open ones; in
  // document order. Pointers into `threads`, valid until it changes.
  std::vector<const LocatedComment*> entries() const;
  // Makes `thread` the one being read; the reply field follows it (kept for the same thread,
  // made anew for another listed open thread, dropped otherwise). Redraws.
  void set_read(std::optional<quenna::Ulid> thread, ui::Context<CommentsPane>& cx);
  // Opens the new-comment field over the page's selection and gives it the keyboard; false,
  // with nothing changed, without a non-empty selection.
  bool begin_adding(ui::Window& window, ui::Context<CommentsPane>& cx);
  // Resolves (reopens) the thread through the page's session, keeping the page where it is.
  void resolve(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx);
  void reopen(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx);

  // The new-comment field's Enter: adds its trimmed text over its words (nothing when blank),
  // closes it and hands the keyboard to the page. `window` is the pane's, where the page
  // selects the words again.
  void submit(ui::Window& window, ui::Context<CommentsPane>& cx);
  // The reply field's Enter: adds its trimmed text as a reply (nothing when blank) and clears
  // the field, which stays open.
  void reply(ui::Context<CommentsPane>& cx);
  // Escape from one of the fields: closes the new-comment field and hands the keyboard to the
  // page; false, taking nothing, when no such field is open.
  bool escape(ui::Context<CommentsPane>& cx);
  // A click on a thread's entry: reads it here and on the page.
  void read_entry(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx);
  // The pointer entered (`inside`) or left a thread's entry.
  void hover(const quenna::Ulid& thread, bool inside, ui::Context<CommentsPane>& cx);
  // The show-resolved switch asks for `on`; it stays off while no thread is resolved.
  void show_resolved_switch(bool on, ui::Context<CommentsPane>& cx);
  // Whether a thread of `threads` is resolved (listed or not).
  bool any_resolved() const;

  // The text of a closing new-comment field becomes the draft; a blank one leaves none.
  void keep_as_draft(const ui::Entity<ui::kit::InputState>& input, ui::Context<CommentsPane>& cx);

  // The pane as drawn this frame (app/comments_pane/entry.cpp).
  ui::AnyElement render(ui::Window& window, ui::Context<CommentsPane>& cx);
  // The entry of `thread` (app/comments_pane/entry.cpp).
  ui::AnyElement entry(const LocatedComment& thread, ui::Window& window,
                       ui::Context<CommentsPane>& cx);

  // The thread being read, and the one whose entry is under the pointer.
  std::optional<quenna::Ulid> read;
  std::optional<quenna::Ulid> hovered;
  // Who the pane writes as: person "Writer", never changed.
  quenna::comment::Author author{std::string(kWriter), quenna::comment::AuthorKind::Person};
  // The pane's own place for the keyboard, tracked by its root.
  ui::FocusHandle focus = ui::FocusHandle::create();
  // The page the pane reads and writes through.
  ui::WeakEntity<DocumentView> view;
  std::optional<Replying> replying;
  std::optional<Adding> adding;
  // The located threads read last, in document order, each with at least one range.
  std::vector<LocatedComment> threads;
  // To the page's `ViewEvent` and `CommentFollowed`.
  std::vector<ui::Subscription> subscriptions;
  bool show_resolved = false;
  // The text of a new-comment field that a change closed or a new field replaced, filling the
  // next new-comment field; submitting or Escape forgets it.
  std::string draft;
  // The keyboard goes to `focus` at the next render: a reply field holding it went away.
  bool refocus = false;
  // How many times the threads were read.
  std::size_t rereads = 0;
  // A pane off screen reads nothing when the page changes: its threads are only marked
  // `stale`, and read when a frame draws the pane or a new comment begins. `drawn` is alive
  // while the last frame drawn holds the pane; none until a frame draws it, and a pane never
  // drawn counts as on screen.
  bool stale = false;
  std::optional<std::weak_ptr<void>> drawn;
  // A pane on screen reads a change when the application next catches up
  // (`ui::App::catch_up_later`): once for however many changes came before it.
  bool catching_up = false;

  // Whether the pane is on screen: never drawn yet, or held by the last frame drawn.
  bool on_screen() const { return !drawn || !drawn->expired(); }
  // The page changed: the threads are marked stale, and read again at the next catch-up when
  // the pane is on screen.
  void page_changed(ui::Context<CommentsPane>& cx);
  // Reads the threads when they are stale.
  void freshen(ui::Context<CommentsPane>& cx);
};

}  // namespace quenna_app::comments_pane
