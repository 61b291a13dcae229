/*
 * Keeps a side list of threads in step with a page and carries the writer's edits back to it.
 * Changes reported by the page mark the list stale; `page_changed` queues one catch-up, which goes
 * through `freshen` to `reread`, and that rebuilds `threads` and ends in `set_read` to settle the
 * reply field. Edits run inside an update of the page entity and leave `threads` alone, so a new
 * state shows up after the next reread. The page is held weakly, so methods that need it upgrade
 * the handle first and do without it when it is gone. `make` has to be followed by `start`, which
 * does the first read.
 */
#include "app/comments_pane.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "ui/windows.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::comments_pane {

namespace {

using quenna_canvas::document::CommentFollowed;
using quenna_canvas::document::ViewEvent;

void print_failure(std::string_view what, const quenna::session::SessionError& error) {
  std::fputs(fmt::format("comments: {} failed: {}\n", what, error.message()).c_str(), stderr);
}

std::string trimmed_text(const ui::Entity<ui::kit::InputState>& input, const ui::App& app) {
  return std::string(zorl_common::utf::trim_white_space(input.read(app).text()));
}

// Whether `input` held the keyboard when it was last drawn.
bool held_the_keyboard(const ui::Entity<ui::kit::InputState>& input, const ui::App& app) {
  return input.read(app).was_focused;
}

// The open window whose platform number is `id`; null once it closed.
ui::Window* window_numbered(ui::App& app, std::uint64_t id) {
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    if (handle.id == id) return ui::find_window(app, handle);
  }
  return nullptr;
}

// Keeps the page where it is after a change made from the pane: the refresh asked to bring
// the caret into view, which would scroll to a caret the writer is not looking at.
void refresh_in_place(DocumentView& view, ui::Context<DocumentView>& cx) {
  // The order matters: the refresh raises the request to reveal the caret, so clearing the flag
  // first would be undone by it.
  view.refresh(cx);
  view.reveal_caret.set(false);
}

// The page takes the keyboard at its next render.
void keyboard_to_page(const ui::WeakEntity<DocumentView>& view, ui::Context<CommentsPane>& cx) {
  auto live = view.upgrade();
  if (!live) return;
  cx.update(*live, [](DocumentView& v, ui::Context<DocumentView>& vc) {
    v.refocus = true;
    vc.notify();
  });
}

}  // namespace

void CommentsPane::keep_as_draft(const ui::Entity<ui::kit::InputState>& input,
                                 ui::Context<CommentsPane>& cx) {
  // Blankness is judged on the trimmed text, but the draft keeps the text as typed: "  hi " is
  // kept with its spaces, while "   " leaves an empty draft. Either way the earlier draft is
  // overwritten.
  draft = trimmed_text(input, cx.app()).empty() ? std::string() : cx.read(input).text();
}

CommentsPane CommentsPane::make(const ui::Entity<DocumentView>& page,
                                ui::Context<CommentsPane>& cx) {
  CommentsPane pane;
  pane.view = page.downgrade();
  pane.subscriptions.push_back(
      cx.subscribe<ViewEvent>(page, [](CommentsPane& self, const ui::Entity<DocumentView>&,
                                       const ViewEvent& event, ui::Context<CommentsPane>& pc) {
        if (event == ViewEvent::Changed) self.page_changed(pc);
      }));
  pane.subscriptions.push_back(cx.subscribe<CommentFollowed>(
      page, [](CommentsPane& self, const ui::Entity<DocumentView>&, const CommentFollowed& followed,
               ui::Context<CommentsPane>& pc) { self.set_read(followed.comment, pc); }));
  return pane;
}

void CommentsPane::start(ui::Context<CommentsPane>& cx) {
  // The threads come first because `set_read` looks the thread up in `threads`; against an empty
  // list it would count as not open and get no reply field.
  reread(cx);
  auto live = view.upgrade();
  set_read(live ? cx.read(*live).comment_being_read() : std::nullopt, cx);
}

void CommentsPane::page_changed(ui::Context<CommentsPane>& cx) {
  // Marked before the early return, so a pane off screen still remembers that it has to read.
  stale = true;
  // `exchange` hands back the old flag: of three changes before a catch-up, the first queues it
  // and the other two return here. An off-screen pane stops at the first test and leaves the flag
  // alone, so a later change can still queue.
  if (!on_screen() || std::exchange(catching_up, true)) return;
  cx.app().catch_up_later([pane = cx.weak_entity()](ui::App& app) {
    (void)pane.update(app, [](CommentsPane& p, ui::Context<CommentsPane>& pc) {
      // Lowered before the read, so a change arriving from then on can queue another catch-up.
      // `freshen` does nothing if something else, such as `begin_adding`, has read the threads
      // meanwhile.
      p.catching_up = false;
      p.freshen(pc);
    });
  });
}

void CommentsPane::freshen(ui::Context<CommentsPane>& cx) {
  if (stale) reread(cx);
}

void CommentsPane::reread(ui::Context<CommentsPane>& cx) {
  auto live = view.upgrade();
  // With the page gone the old threads stay and `stale` keeps its value.
  if (!live) return;
  stale = false;
  std::vector<LocatedComment> located = cx.read(*live).session.comments();
  threads.clear();
  for (LocatedComment& thread : located) {
    if (!thread.spans.empty()) threads.push_back(std::move(thread));
  }
  // Settled before `entries` is called below, since the flag decides what is listed.
  if (!any_resolved()) show_resolved = false;
  if (adding) {
    // Its offsets may no longer name the words it was opened over; its text is kept.
    keep_as_draft(adding->input, cx);
    adding.reset();
  }
  ++rereads;
  std::optional<quenna::Ulid> still;
  if (read) {
    // Searches the listed threads, not all of `threads`: if the read thread was just resolved
    // while resolved ones are hidden, `still` stays empty and the reading ends.
    for (const LocatedComment* listed : entries()) {
      if (listed->id == *read) still = read;
    }
  }
  // Called even when the read thread is unchanged, because it may have been resolved or reopened,
  // which decides whether it has a reply field.
  set_read(still, cx);
  cx.notify();
}

std::vector<const LocatedComment*> CommentsPane::entries() const {
  std::vector<const LocatedComment*> listed;
  for (const LocatedComment& thread : threads) {
    if (show_resolved || !thread.comment.resolved) listed.push_back(&thread);
  }
  return listed;
}

bool CommentsPane::any_resolved() const {
  for (const LocatedComment& thread : threads) {
    if (thread.comment.resolved) return true;
  }
  return false;
}

void CommentsPane::set_read(std::optional<quenna::Ulid> thread, ui::Context<CommentsPane>& cx) {
  read = thread;
  // Stays false for no thread, for an id not in `threads` and for a resolved thread; in these
  // cases an existing reply field is dropped.
  bool open = false;
  if (thread) {
    for (const LocatedComment& listed : threads) {
      if (listed.id == *thread) open = !listed.comment.resolved;
    }
  }
  bool lost_keyboard = false;
  // A field already on this thread is left alone, so a half-typed reply survives rereads. Moving
  // to another thread replaces the field, and its text is not kept.
  if (open && !(replying && replying->comment == *thread)) {
    // Asked before the assignment below, which lets go of the old input.
    lost_keyboard = replying && held_the_keyboard(replying->input, cx.app());
    ui::Entity<ui::kit::InputState> input = ui::kit::make_input(cx.app(), "Reply");
    ui::Subscription heard = cx.subscribe<ui::kit::TextInputEvent>(
        input, [](CommentsPane& self, const ui::Entity<ui::kit::InputState>&,
                  const ui::kit::TextInputEvent& event, ui::Context<CommentsPane>& pc) {
          if (event.kind == ui::kit::InputEventKind::PressEnter) self.reply(pc);
        });
    replying = Replying{std::move(input), *thread, std::move(heard)};
  } else if (!open && replying) {
    lost_keyboard = held_the_keyboard(replying->input, cx.app());
    replying.reset();
  }
  // The keyboard must not vanish with the field, nor jump into the new one.
  if (lost_keyboard) refocus = true;
  cx.notify();
}

bool CommentsPane::begin_adding(ui::Window& window, ui::Context<CommentsPane>& cx) {
  auto live = view.upgrade();
  if (!live) return false;
  const std::optional<quenna::session::Selection>& selection = cx.read(*live).session.selection;
  // A bare caret has anchor equal to head and gives no words to comment on.
  if (!selection || selection->anchor == selection->head) return false;
  // Threads left stale while the pane was hidden are read first: reading them later would
  // close the field opened here.
  freshen(cx);
  // If `freshen` reread the threads, it has already closed the field and saved its text; otherwise
  // that happens here. Both ways `draft` is current when the new input is filled from it.
  if (adding) keep_as_draft(adding->input, cx);
  ui::Entity<ui::kit::InputState> input = ui::kit::make_input(cx.app(), "Comment", draft);
  // Enter needs the window to select the words again; the window is found by its number, so
  // a closed one is never touched.
  const std::uint64_t window_id = window.platform_window().window_id();
  ui::Subscription heard = cx.subscribe<ui::kit::TextInputEvent>(
      input, [window_id](CommentsPane& self, const ui::Entity<ui::kit::InputState>&,
                         const ui::kit::TextInputEvent& event, ui::Context<CommentsPane>& pc) {
        if (event.kind != ui::kit::InputEventKind::PressEnter) return;
        if (ui::Window* open = window_numbered(pc.app(), window_id)) self.submit(*open, pc);
      });
  // Has to precede the next statement, which moves `input` away.
  ui::kit::focus_input(window, cx.app(), input);
  // A selection made backwards has its head before its anchor: anchor 12 and head 5 give start 5
  // and end 12.
  adding = Adding{std::move(input), std::min(selection->anchor, selection->head),
                  std::max(selection->anchor, selection->head), std::move(heard)};
  cx.notify();
  return true;
}

void CommentsPane::submit(ui::Window& window, ui::Context<CommentsPane>& cx) {
  if (!adding) return;
  // Enter reaches this method through the subscription stored in `adding`; the local keeps that
  // subscription and the input alive until the method returns.
  const Adding taken = std::move(*adding);
  // Moving the value out leaves the optional engaged, so it must be reset for the field to count
  // as closed. Done before the page is updated, so a reread finds no field to turn into a draft.
  adding.reset();
  draft.clear();
  const std::string text = trimmed_text(taken.input, cx.app());
  auto live = view.upgrade();
  if (live && !text.empty()) {
    auto added = cx.update(*live, [&](DocumentView& v, ui::Context<DocumentView>& vc) {
      return v.add_comment(taken.start, taken.end, author, text, window, vc);
    });
    if (added) {
      telemetry::counting::count(cx.app(), telemetry::counting::UsageEvent::CommentAdded);
    } else {
      print_failure("add", added.error());
    }
  }
  // Reached after a blank text or a failed add as well, since the field is closed in those cases
  // too.
  keyboard_to_page(view, cx);
  cx.notify();
}

bool CommentsPane::escape(ui::Context<CommentsPane>& cx) {
  if (!adding) return false;
  // Dropped without `keep_as_draft`, unlike the closing in `reread`, so the next field starts
  // empty.
  adding.reset();
  draft.clear();
  keyboard_to_page(view, cx);
  cx.notify();
  return true;
}

void CommentsPane::reply(ui::Context<CommentsPane>& cx) {
  if (!replying) return;
  const std::string text = trimmed_text(replying->input, cx.app());
  // A blank reply leaves the field and what was typed in it untouched.
  if (text.empty()) return;
  auto live = view.upgrade();
  if (!live) return;
  // The id and the input handle are copied out, so the steps below don't depend on `replying`,
  // which `set_read` can replace or reset.
  const quenna::Ulid thread = replying->comment;
  const ui::Entity<ui::kit::InputState> input = replying->input;
  auto answered = cx.update(*live, [&](DocumentView& v, ui::Context<DocumentView>& vc) {
    auto result = v.session.reply_to_comment(thread, author, text);
    if (result) refresh_in_place(v, vc);
    return result;
  });
  if (!answered) {
    print_failure("reply", answered.error());
    // Returning before the field is cleared keeps the typed reply for another try.
    return;
  }
  cx.update(input, [](ui::kit::InputState& field, ui::Context<ui::kit::InputState>& fc) {
    field.set_text("");
    fc.notify();
  });
}

void CommentsPane::resolve(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx) {
  auto live = view.upgrade();
  if (!live) return;
  auto resolved = cx.update(*live, [&](DocumentView& v, ui::Context<DocumentView>& vc) {
    auto result = v.session.resolve_comment(thread, author);
    // A success can carry false; the page is then not refreshed and nothing is printed, as only an
    // error counts as a failure below.
    if (result && *result) refresh_in_place(v, vc);
    // A hidden thread must not stay read on the page, whatever became of the resolve.
    if (!show_resolved && v.comment_being_read() == thread) v.stop_reading(vc);
    return result;
  });
  if (!resolved) print_failure("resolve", resolved.error());
}

void CommentsPane::reopen(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx) {
  auto live = view.upgrade();
  if (!live) return;
  auto reopened = cx.update(*live, [&](DocumentView& v, ui::Context<DocumentView>& vc) {
    auto result = v.session.reopen_comment(thread);
    // No reading has to be stopped here as in `resolve`: an open thread is listed whichever way
    // the switch stands.
    if (result && *result) refresh_in_place(v, vc);
    return result;
  });
  if (!reopened) print_failure("reopen", reopened.error());
}

void CommentsPane::read_entry(const quenna::Ulid& thread, ui::Context<CommentsPane>& cx) {
  // `set_read` changes the pane alone, so the page is told separately below. If the page answers
  // with `CommentFollowed` for the same thread, the reply field is kept.
  set_read(thread, cx);
  auto live = view.upgrade();
  if (!live) return;
  cx.update(*live,
            [&](DocumentView& v, ui::Context<DocumentView>& vc) { v.read_comment(thread, vc); });
}

void CommentsPane::hover(const quenna::Ulid& thread, bool inside, ui::Context<CommentsPane>& cx) {
  if (inside && hovered != thread) {
    hovered = thread;
    cx.notify();
  } else if (!inside && hovered == thread) {
    hovered.reset();
    cx.notify();
  }
}

void CommentsPane::show_resolved_switch(bool on, ui::Context<CommentsPane>& cx) {
  // No reread is needed, since `entries` filters `threads` by this flag at each call.
  show_resolved = on && any_resolved();
  cx.notify();
}

}  // namespace quenna_app::comments_pane
