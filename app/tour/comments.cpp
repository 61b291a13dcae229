/*
 * Drives one comment thread through a live window by sending keystrokes and entity updates, then
 * printing what the shell, its comments pane and the page hold afterwards. `comments` is a single
 * coroutine whose steps mostly act, await a pacing tick, then read state back through `report`,
 * `pane_line` or the shell's keyboard line. `report` gathers a `Seen` in one read and hands it to
 * `report_line`, so the formatting stays a pure function of plain values. The steps depend on
 * their order: each starts from the selection, keyboard focus, caret and pane state that the step
 * before left behind.
 */
#include "app/tour/comments.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/comments_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "ui/kit/input.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::comments {

using comments_pane::CommentsPane;
using quenna_app::shell::Shell;

// What the scenario's steps work with. Named rather than file-local: the steps' frames hold it.
struct Walk {
  ui::AsyncApp async;
  ui::WindowHandle window;
  ui::Entity<Shell> shell;
  View canvas;
  ui::Duration pace{};
};

namespace {

// The labels written in key symbols.
constexpr std::string_view kAddKey = "\xE2\x87\xA7\xE2\x8C\x98K";
constexpr std::string_view kEnterKey = "\xE2\x86\xA9";
// The literal is split before the digit because a hex escape takes in as many hex digits as follow
// it: written together, \x98 and 2 would be read as the one escape \x982. The labels ending in K
// need no split, as K is not a hex digit.
constexpr std::string_view kPageKey =
    "\xE2\x8C\x98"
    "2";
constexpr std::string_view kPaneKey =
    "\xE2\x8C\x98"
    "4";
constexpr std::string_view kNextKey = "\xE2\x8C\xA5\xE2\x8C\x98K";
constexpr std::string_view kPreviousKey = "\xE2\x8C\xA5\xE2\x87\xA7\xE2\x8C\x98K";

// Compares the side pane with the one value Comments, so another pane showing there counts as not
// open.
bool pane_is_open(const Shell& shell) {
  return shell.side_pane == quenna_app::shell::SidePane::Comments;
}

// `words` and the answer of `read(Shell&, App&)` under `label`, read directly.
template <class F>
void pane_line(const ui::Entity<Shell>& shell, std::string_view label, std::string_view words,
               const ui::AsyncApp& async, F&& read) {
  // The line is built as an owned string inside the read and printed after it, so nothing borrowed
  // from the shell or the app outlives the callback.
  const std::string line = input::holding(async, [&](ui::App& app) {
    return transcript::line(label, fmt::format("{}{}", words, read(shell.read(app), app)));
  });
  transcript::print(line);
}

// `f(CommentsPane&, Context&)` in an update of the shell's comments pane; dropped when the
// application has gone.
template <class F>
void on_the_pane(const ui::Entity<Shell>& shell, const ui::AsyncApp& async, F&& f) {
  (void)async.update(
      [&](ui::App& app) { shell.read(app).comments.update(app, std::forward<F>(f)); });
}

// `keystroke`, a tick, then the report of `label`.
ui::Task<void> key_then_report(Walk walk, std::string keystroke, std::string label) {
  // The keystroke and the label are owned strings because this coroutine suspends at the tick and
  // uses `label` after it. As views they would depend on the caller's storage still being there on
  // resumption.
  input::key(walk.async, walk.window, keystroke);
  co_await pacing::tick(walk.async, walk.window, walk.pace);
  report(walk.shell, walk.canvas, label, walk.async);
}

// `keystroke`, a tick, then the keyboard line of `label`.
ui::Task<void> key_then_keyboard(Walk walk, std::string keystroke, std::string label) {
  input::key(walk.async, walk.window, keystroke);
  co_await pacing::tick(walk.async, walk.window, walk.pace);
  (void)shell::keyboard(walk.shell, label, walk.window, walk.async);
}

}  // namespace

std::string text_of(const quenna::comment::Comment& comment) {
  // Works on a copy and swaps line feeds one for one, which keeps a comment of several paragraphs
  // on a single transcript line. The length does not change, so two line feeds in a row become two
  // spaces.
  std::string text = comment.body;
  std::ranges::replace(text, '\n', ' ');
  return text;
}

std::string listed(const LocatedComment& comment) {
  // The suffixes come in a fixed order, resolved before replies: a resolved comment with one reply
  // ends in " resolved +1 reply". The word does not change with the number, so two replies read "
  // +2 reply".
  std::string out = transcript::quoted(text_of(comment.comment));
  if (comment.comment.resolved) out += " resolved";
  if (!comment.comment.replies.empty()) {
    out += fmt::format(" +{} reply", comment.comment.replies.size());
  }
  return out;
}

// The \xC2\xB7 pairs are the UTF-8 bytes of the middle dot between the fields. With no comments
// the join is empty and the brackets print as "[]".
std::string report_line(std::string_view label, const Seen& seen) {
  return transcript::line(
      label, fmt::format("comments [{}] \xC2\xB7 {} entries \xC2\xB7 read {} \xC2\xB7 band {} "
                         "\xC2\xB7 showing resolved {} \xC2\xB7 {} washes \xC2\xB7 caret {}",
                         fmt::join(seen.comments, ", "), seen.entries, transcript::debug(seen.read),
                         transcript::debug(seen.band), transcript::debug(seen.showing_resolved),
                         seen.washes, seen.caret));
}

std::string reply_line(const std::expected<bool, std::string>& outcome) {
  return transcript::line("reply",
                          "the reply field took the keyboard: " + transcript::debug(outcome));
}

// `find` answers in bytes while the page's ranges are in characters, so the text before the match
// is counted in Unicode scalars. For "counted" in kSecond alone, 17 scalars come before it and the
// phrase has 7, giving {17, 24}.
std::pair<std::size_t, std::size_t> chars_of(std::string_view text, std::string_view phrase) {
  const std::size_t length = zorl_common::utf::scalar_count(phrase);
  const std::size_t at = text.find(phrase);
  // A caller cannot tell this result from a real match at the very start of the text, and the end
  // is not clamped to the text's length.
  if (at == std::string_view::npos) return {0, length};
  const std::size_t start = zorl_common::utf::scalar_count(text.substr(0, at));
  return {start, start + length};
}

std::pair<std::size_t, std::size_t> chars_of(const View& canvas, std::string_view phrase,
                                             const ui::AsyncApp& async) {
  return input::holding(
      async, [&](ui::App& app) { return chars_of(canvas.read(app).rendered->text, phrase); });
}

void report(const ui::Entity<Shell>& shell, const View& canvas, std::string_view label,
            const ui::AsyncApp& async) {
  // The fields are all taken within one read, so a line describes the pane and the page at the
  // same moment.
  const std::string line = input::holding(async, [&](ui::App& app) {
    const CommentsPane& pane = shell.read(app).comments.read(app);
    const quenna_canvas::document::DocumentView& view = canvas.read(app);
    const std::vector<LocatedComment> located = view.session.comments();
    Seen seen;
    for (const LocatedComment& comment : located) seen.comments.push_back(listed(comment));
    // The entry count comes from the pane and the list above it from the page's session. The two
    // can differ, so the line shows both.
    seen.entries = pane.entries().size();
    // The pane holds only an id, which is looked up among the comments the session has located. An
    // id that is not found there leaves `seen.read` empty, and the line then looks the same as
    // when the pane reads nothing.
    if (pane.read) {
      const auto at = std::ranges::find(located, *pane.read, &LocatedComment::id);
      if (at != located.end()) seen.read = text_of(at->comment);
    }
    seen.band = pane.any_resolved();
    seen.showing_resolved = pane.show_resolved;
    // Washes are counted from the last drawn frame, not from the session. A report made before a
    // redraw would still show the old number beside a new list of comments.
    seen.washes = view.frame.borrow()->comment_marks.size();
    seen.caret = view.session.cursor_offset();
    return report_line(label, seen);
  });
  transcript::print(line);
}

ui::Task<void> comments(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                        ui::AsyncApp async, bool shots) {
  // These lambdas capture by reference. The parameters and locals live in the coroutine's frame,
  // so the references stay valid across each co_await until the scenario ends.
  const auto tick = [&] { return pacing::tick(async, window, pace); };
  const auto type = [&](std::string_view text) {
    input::type_at_the_keyboard(async, window, text);
  };

  // 1: the fixture in the window.
  const std::array<std::string_view, 3> paragraphs{kFirst, kSecond, kThird};
  auto opened = co_await files::open_fixture(
      async, "comments", quenna_canvas::fixture::paragraphs(paragraphs), shell, window, pace);
  // Without an opened fixture there is neither a page to walk nor a path to remove, so the run
  // ends before the cleanup below is defined.
  if (!opened) co_return;
  const std::filesystem::path path = std::move(opened->first);
  const View canvas = std::move(opened->second);
  const Walk walk{async, window, shell, canvas, pace};
  // Uses the error_code form of `remove`, so a file that is already gone or cannot be deleted does
  // not throw and end the run. Each exit from here on has to call this itself, as no destructor
  // does it.
  const auto remove_the_fixture = [&] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  };

  // 2: the first comment's word selected.
  const std::pair<std::size_t, std::size_t> word = chars_of(canvas, kCounted, async);
  input::press(async, canvas, window,
               [word](quenna_canvas::document::DocumentView& view, ui::Window& w,
                      ui::Context<quenna_canvas::document::DocumentView>& cx) {
                 canvas::select_between(view, word.first, word.second, w, cx);
               });
  co_await tick();

  // 3: the page's add-comment key.
  input::key(async, window, "secondary-shift-k");
  co_await tick();
  // Looks at two separate facts: which side pane the shell shows, and whether the pane's `adding`
  // holds a comment in progress. The text typed in the next step relies on the second.
  pane_line(shell, kAddKey, "the pane is open: ", async, [](const Shell& s, ui::App& app) {
    return fmt::format("{} \xC2\xB7 a comment is being written: {}",
                       transcript::debug(pane_is_open(s)),
                       transcript::debug(s.comments.read(app).adding.has_value()));
  });
  (void)shell::keyboard(shell, kAddKey, window, async);

  // 4: the comment written and committed.
  type(kQuestion);
  input::key(async, window, "enter");
  co_await tick();
  report(shell, canvas, kEnterKey, async);
  (void)shell::keyboard(shell, kEnterKey, window, async);

  // 5, 6: the reply field given the keyboard, and a reply written.
  const auto focused = input::in_the_window(async, window, [&](ui::Window& w, ui::App& app) {
    // Three outcomes are kept apart: no reply field gives false at once, a field gives whether it
    // really holds the focus after the call, and a window that cannot be updated gives an error
    // instead of a bool.
    const CommentsPane& pane = shell.read(app).comments.read(app);
    if (!pane.replying) return false;
    // The handle is copied out of the pane first, so the focusing call, which is passed the app,
    // does not work through the `pane` reference.
    const ui::Entity<ui::kit::InputState> field = pane.replying->input;
    ui::kit::focus_input(w, app, field);
    return w.is_focused(field.read(app).focus_handle());
  });
  // Testing `focused` asks only whether the window update ran; `*focused` is its answer. A false
  // answer therefore stays a value and is not turned into an error.
  const std::expected<bool, std::string> outcome =
      focused ? std::expected<bool, std::string>(*focused)
              : std::unexpected(std::string(input::message(focused.error())));
  transcript::print(reply_line(outcome));
  // The reply field is drawn with the keyboard first, as it is after a click before a writer
  // types.
  input::draw(async, window);
  type(kReply);
  co_await key_then_report(walk, "enter", "reply");

  // 7-9: the keyboard back on the page, the caret at the start, the pane at rest.
  co_await key_then_keyboard(walk, "secondary-2", std::string(kPageKey));
  input::place(async, canvas, window, 0);
  co_await tick();
  report(shell, canvas, "rest", async);
  co_await pacing::shot(async, "the comments pane at rest", shots);

  // 10: without a comment there is nothing more to walk.
  const std::optional<quenna::Ulid> first = input::holding(async, [&](ui::App& app) {
    // Only the id is copied out, since the located comments are local to the callback. An empty
    // list becomes an empty optional, so `front` is not reached.
    const std::vector<LocatedComment> located = canvas.read(app).session.comments();
    return located.empty() ? std::optional<quenna::Ulid>() : located.front().id;
  });
  if (!first) {
    transcript::print(transcript::line("comments", "no comment was made; stopping the section"));
    remove_the_fixture();
    co_return;
  }
  const quenna::Ulid thread = *first;

  // 11, 12: the comment opened for reading, in the pane and on the page.
  (void)input::in_the_window(async, window, [&](ui::Window&, ui::App& app) {
    // The pane and the page are told separately, in one window update, which comment is being
    // read. The report's read field comes from the pane alone, so leaving out the page's call
    // would not show there.
    shell.read(app).comments.update(
        app, [&](CommentsPane& pane, ui::Context<CommentsPane>& cx) { pane.set_read(thread, cx); });
    canvas.update(app, [&](quenna_canvas::document::DocumentView& view,
                           ui::Context<quenna_canvas::document::DocumentView>& cx) {
      view.read_comment(thread, cx);
    });
  });
  co_await tick();
  report(shell, canvas, "read", async);
  co_await pacing::shot(async, "a comment being read", shots);

  // 13-16: resolved, resolved comments shown, reopened.
  on_the_pane(shell, async,
              [&](CommentsPane& pane, ui::Context<CommentsPane>& cx) { pane.resolve(thread, cx); });
  co_await tick();
  report(shell, canvas, "resolve", async);
  // The switch goes on while the thread is still resolved, so the report and the shot have a
  // resolved comment to show. Nothing later in this walk turns it off, and the remaining reports
  // are made with it on.
  on_the_pane(shell, async, [](CommentsPane& pane, ui::Context<CommentsPane>& cx) {
    pane.show_resolved_switch(true, cx);
    cx.notify();
  });
  co_await tick();
  report(shell, canvas, "shown", async);
  co_await pacing::shot(async, "Show Resolved on", shots);
  on_the_pane(shell, async,
              [&](CommentsPane& pane, ui::Context<CommentsPane>& cx) { pane.reopen(thread, cx); });
  co_await tick();
  report(shell, canvas, "reopen", async);

  // 17: a second comment, added through the page.
  const std::pair<std::size_t, std::size_t> anchor = chars_of(canvas, kOrchard, async);
  // Adds the comment straight through the page, with no typing in the pane. In kFirst "orchard"
  // follows the four characters of "The ", so its range there is 4 to 11. The caret goes back to 0
  // in the same callback, which puts the stepping keys' starting point ahead of both comments.
  input::press(async, canvas, window,
               [anchor](quenna_canvas::document::DocumentView& view, ui::Window& w,
                        ui::Context<quenna_canvas::document::DocumentView>& cx) {
                 const quenna::comment::Author writer{std::string(kWriter),
                                                      quenna::comment::AuthorKind::Person};
                 (void)view.add_comment(anchor.first, anchor.second, writer, kApples, w, cx);
                 (void)canvas::place_at(view, 0, w, cx);
               });
  co_await tick();

  // 18, 19: from comment to comment with the page's keys.
  for (int i = 0; i < 2; ++i) co_await key_then_report(walk, "cmd-alt-k", std::string(kNextKey));
  // Comes after two presses forward, one for each of the two comments, and steps back once. The
  // caret field of the three reports shows where each press landed.
  co_await key_then_report(walk, "cmd-alt-shift-k", std::string(kPreviousKey));

  // 20, 21: the keyboard to the comments pane and back.
  co_await key_then_keyboard(walk, "secondary-4", std::string(kPaneKey));
  co_await key_then_keyboard(walk, "secondary-2", std::string(kPageKey));
  pane_line(shell, kPageKey, "the pane is still open: ", async,
            [](const Shell& s, ui::App&) { return transcript::debug(pane_is_open(s)); });

  // 22: the View menu's Hide Comments.
  (void)input::in_the_window(async, window, [](ui::Window& w, ui::App&) {
    return w.dispatch_action(quenna_app::menus::ToggleComments{});
  });
  co_await tick();
  // The answer is negated, so true means that the pane has gone. It follows a tick, after the
  // action has been dispatched.
  pane_line(shell, "View", "Hide Comments put the pane away: ", async,
            [](const Shell& s, ui::App&) { return transcript::debug(!pane_is_open(s)); });

  // 23: the fixture's file goes; the page stays.
  remove_the_fixture();
}

}  // namespace quenna_app::tour::comments
