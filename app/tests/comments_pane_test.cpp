#include "app/comments_pane.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/tests/comments_pane_fixture.hpp"
#include "canvas/document.hpp"
#include "core/comment.hpp"
#include "core/ulid.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::comments_pane {
namespace {

using fixture::kAlpha;
using fixture::kBeta;
using fixture::kDelta;
using fixture::kHidden;
using fixture::PaneDesk;
using quenna_canvas::document::CommentFollowed;
using Ids = std::vector<quenna::Ulid>;

const quenna::Ulid kUnknown = fixture::thread_id(99);

class CommentsPaneState : public PaneDesk {
 protected:
  CommentsPaneState() { settle(); }

  void set_read(std::optional<quenna::Ulid> thread) {
    with_pane([&](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.set_read(thread, cx); });
    settle();
  }
  void show_resolved(bool on) {
    with_pane(
        [&](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.show_resolved_switch(on, cx); });
    settle();
  }
  bool begin_adding() {
    bool opened = with_pane([&](CommentsPane& p, ui::Context<CommentsPane>& cx) {
      return p.begin_adding(*window, cx);
    });
    settle();
    return opened;
  }
  void resolve(const quenna::Ulid& thread) {
    with_pane([&](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.resolve(thread, cx); });
    settle();
  }
  void reopen(const quenna::Ulid& thread) {
    with_pane([&](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.reopen(thread, cx); });
    settle();
  }
  void page_reads(const quenna::Ulid& thread) {
    with_page([&](quenna_canvas::document::DocumentView& v,
                  ui::Context<quenna_canvas::document::DocumentView>& cx) {
      v.read_comment(thread, cx);
    });
    settle();
  }
  std::optional<quenna::Ulid> replying_to() const {
    if (!state().replying) return std::nullopt;
    return state().replying->comment;
  }
  ui::Entity<ui::kit::InputState> reply_field() const { return state().replying->input; }
  ui::Entity<ui::kit::InputState> new_comment_field() const { return state().adding->input; }
  bool has_keyboard(const ui::Entity<ui::kit::InputState>& input) const {
    return window->is_focused(input.read(*app).focus_handle());
  }
  // "gamma", the third word of the first line.
  void select_gamma() {
    const std::size_t line = start_of(kAlpha);
    select(line + 11, line + 16);
  }
  std::size_t thread_count() const {
    return page.read(*app).session.document.comments.threads.size();
  }
};

TEST_F(CommentsPaneState, ListsTheShownThreadsAndReadsWhatThePageReads) {
  Ids threads;
  for (const LocatedComment& thread : state().threads) threads.push_back(thread.id);
  EXPECT_EQ(threads, (Ids{kAlpha, kBeta, kDelta}));  // the hidden take's thread has no range
  EXPECT_EQ(listed(), (Ids{kAlpha, kDelta}));
  EXPECT_FALSE(state().show_resolved);
  EXPECT_TRUE(state().any_resolved());
  EXPECT_EQ(state().author,
            (quenna::comment::Author{"Writer", quenna::comment::AuthorKind::Person}));
  EXPECT_EQ(state().read, page.read(*app).comment_being_read());
  EXPECT_FALSE(state().adding.has_value());

  with_page([](quenna_canvas::document::DocumentView&,
               ui::Context<quenna_canvas::document::DocumentView>& cx) {
    cx.emit(CommentFollowed{kDelta});
  });
  settle();
  EXPECT_EQ(state().read, kDelta);
  EXPECT_EQ(replying_to(), kDelta);
}

TEST_F(CommentsPaneState, TheReplyFieldFollowsTheReadThread) {
  struct Case {
    const char* name;
    std::optional<quenna::Ulid> read;
    bool shown;  // resolved threads shown
    std::optional<quenna::Ulid> replying;
  };
  const std::vector<Case> cases = {
      {"an open thread", kAlpha, false, kAlpha},
      {"another open thread", kDelta, false, kDelta},
      {"a resolved thread, hidden", kBeta, false, std::nullopt},
      {"a resolved thread, shown", kBeta, true, std::nullopt},
      {"a thread in a hidden take", kHidden, false, std::nullopt},
      {"an unknown thread", kUnknown, false, std::nullopt},
      {"none", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_resolved(c.shown);
    set_read(kAlpha);
    set_read(c.read);
    EXPECT_EQ(state().read, c.read);
    EXPECT_EQ(replying_to(), c.replying);
  }

  set_read(kAlpha);
  const ui::Entity<ui::kit::InputState> field = reply_field();
  type_into(field, "half");
  set_read(kAlpha);
  EXPECT_EQ(reply_field().entity_id(), field.entity_id()) << "the same thread keeps its field";
  EXPECT_EQ(reply_field().read(*app).text(), "half");
}

TEST_F(CommentsPaneState, AReplacedReplyFieldHandsTheKeyboardToThePane) {
  set_read(kAlpha);
  ui::kit::focus_input(*window, *app, reply_field());
  settle();
  ASSERT_TRUE(has_keyboard(reply_field()));

  set_read(kDelta);  // a click on another thread's entry
  EXPECT_TRUE(window->is_focused(state().focus));
  EXPECT_FALSE(has_keyboard(reply_field())) << "a new field never takes the keyboard";

  ui::kit::focus_input(*window, *app, reply_field());
  settle();
  set_read(std::nullopt);
  EXPECT_TRUE(window->is_focused(state().focus));

  // A field that did not hold the keyboard leaves it where it is.
  window->focus(page.read(*app).focus);
  set_read(kAlpha);
  set_read(kDelta);
  EXPECT_TRUE(page_has_keyboard());
}

TEST_F(CommentsPaneState, RereadKeepsTheReadThreadOnlyWhileListed) {
  struct Case {
    const char* name;
    std::optional<quenna::Ulid> read;
    bool shown;
    std::optional<quenna::Ulid> after;
  };
  const std::vector<Case> cases = {
      {"an open thread", kDelta, false, kDelta},
      {"a resolved thread while shown", kBeta, true, kBeta},
      {"a resolved thread while hidden", kBeta, false, std::nullopt},
      {"a thread in a hidden take", kHidden, false, std::nullopt},
      {"an unknown thread", kUnknown, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_resolved(c.shown);
    set_read(c.read);
    const std::size_t rereads = state().rereads;
    edit_page("x");
    settle();
    EXPECT_GT(state().rereads, rereads);
    EXPECT_EQ(state().read, c.after);
  }
}

TEST_F(CommentsPaneState, TheSwitchStaysOffWithoutAResolvedThread) {
  show_resolved(true);
  EXPECT_TRUE(state().show_resolved);
  EXPECT_EQ(listed(), (Ids{kAlpha, kBeta, kDelta}));

  reopen(kBeta);
  EXPECT_FALSE(state().any_resolved());
  EXPECT_FALSE(state().show_resolved) << "forced off by the reread";
  show_resolved(true);
  EXPECT_FALSE(state().show_resolved);
  EXPECT_EQ(listed(), (Ids{kAlpha, kBeta, kDelta}));
}

TEST_F(CommentsPaneState, BeginningToAddNeedsSelectedWords) {
  EXPECT_FALSE(begin_adding()) << "no selection";
  select(3, 3);
  EXPECT_FALSE(begin_adding()) << "an empty selection";
  EXPECT_FALSE(state().adding.has_value());

  const std::size_t line = start_of(kAlpha);
  select(line + 16, line + 11);  // made backwards
  ASSERT_TRUE(begin_adding());
  EXPECT_EQ(state().adding->start, line + 11);
  EXPECT_EQ(state().adding->end, line + 16);
  EXPECT_TRUE(has_keyboard(new_comment_field()));
  EXPECT_EQ(new_comment_field().read(*app).placeholder(), "Comment");
}

TEST_F(CommentsPaneState, SubmittingANewComment) {
  struct Case {
    const char* name;
    const char* typed;
    std::optional<std::string> telemetry;  // "off": the setting is false
    std::optional<std::string> added;      // the new thread's body
    std::size_t counts;
  };
  const std::vector<Case> cases = {
      {"trimmed at both ends", " \t a note  ", std::nullopt, "a note", 1},
      {"only spaces: nothing added", "   ", std::nullopt, std::nullopt, 0},
      {"empty: nothing added", "", std::nullopt, std::nullopt, 0},
      {"telemetry off: not counted", "quiet", "off", "quiet", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Store store;
    if (c.telemetry) store.settings.telemetry = false;
    app->set_global(std::move(store));
    counted.clear();
    const std::size_t before = thread_count();
    select_gamma();
    ASSERT_TRUE(begin_adding());
    type_into(new_comment_field(), c.typed);
    ::testing::internal::CaptureStderr();
    press_enter(new_comment_field());
    settle();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(state().adding.has_value());
    EXPECT_TRUE(page_has_keyboard());
    EXPECT_EQ(counted.size(), c.counts);
    if (c.counts > 0) {
      EXPECT_EQ(counted[0], telemetry::counting::UsageEvent::CommentAdded);
    }
    ASSERT_EQ(thread_count(), before + (c.added ? 1 : 0));
    if (!c.added) continue;
    bool found = false;
    for (const LocatedComment& thread : state().threads) {
      if (thread.comment.body != *c.added) continue;
      found = true;
      EXPECT_EQ(thread.comment.author, state().author);
      EXPECT_EQ(thread.spans.front().start, start_of(kAlpha) + 11);
      EXPECT_FALSE(page.read(*app).reveal_caret.get()) << "the page stays put";
    }
    EXPECT_TRUE(found) << "the new thread is listed";
  }
}

TEST_F(CommentsPaneState, AFailedAddIsPrintedAndClosesTheField) {
  select_gamma();
  ASSERT_TRUE(begin_adding());
  with_pane([](CommentsPane& p, ui::Context<CommentsPane>&) { p.adding->end = p.adding->start; });
  type_into(new_comment_field(), "words");
  const std::size_t before = thread_count();
  ::testing::internal::CaptureStderr();
  press_enter(new_comment_field());
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "comments: add failed: Nothing to comment on: no words selected\n");
  EXPECT_EQ(thread_count(), before);
  EXPECT_FALSE(state().adding.has_value());
  EXPECT_TRUE(page_has_keyboard());
  EXPECT_TRUE(counted.empty());
}

TEST_F(CommentsPaneState, AChangeClosesTheNewCommentFieldAndKeepsItsText) {
  select_gamma();
  ASSERT_TRUE(begin_adding());
  type_into(new_comment_field(), "half a thought ");
  edit_page("x");
  settle();
  EXPECT_FALSE(state().adding.has_value());
  EXPECT_EQ(state().draft, "half a thought ");

  select_gamma();
  ASSERT_TRUE(begin_adding());
  EXPECT_EQ(new_comment_field().read(*app).text(), "half a thought ");

  // A new field replacing this one takes its text too.
  type_into(new_comment_field(), "a whole thought");
  select_gamma();
  ASSERT_TRUE(begin_adding());
  EXPECT_EQ(new_comment_field().read(*app).text(), "a whole thought");

  // Escape forgets it.
  window->dispatch_action(ui::kit::InputEscape());
  settle();
  EXPECT_FALSE(state().adding.has_value());
  EXPECT_EQ(state().draft, "");
  select_gamma();
  ASSERT_TRUE(begin_adding());
  EXPECT_EQ(new_comment_field().read(*app).text(), "");

  // Blank text is no draft, whether a change or a new field closes it.
  type_into(new_comment_field(), "again");
  edit_page("x");
  EXPECT_EQ(state().draft, "again");
  select_gamma();
  ASSERT_TRUE(begin_adding());
  type_into(new_comment_field(), "  ");
  select_gamma();
  ASSERT_TRUE(begin_adding());
  EXPECT_EQ(new_comment_field().read(*app).text(), "");
  type_into(new_comment_field(), "  ");
  edit_page("x");
  EXPECT_EQ(state().draft, "");
}

TEST_F(CommentsPaneState, EscapeClosesTheNewCommentFieldElsePassesOn) {
  select_gamma();
  ASSERT_TRUE(begin_adding());
  ASSERT_TRUE(has_keyboard(new_comment_field()));
  EXPECT_TRUE(window->dispatch_action(ui::kit::InputEscape()));
  settle();
  EXPECT_FALSE(state().adding.has_value());
  EXPECT_TRUE(page_has_keyboard());
  EXPECT_EQ(passed_escapes, 0);

  set_read(kAlpha);
  ui::kit::focus_input(*window, *app, reply_field());
  settle();
  window->dispatch_action(ui::kit::InputEscape());
  settle();
  EXPECT_EQ(passed_escapes, 1);
  EXPECT_EQ(replying_to(), kAlpha);
}

TEST_F(CommentsPaneState, Replying) {
  set_read(kAlpha);
  const ui::Entity<ui::kit::InputState> field = reply_field();
  EXPECT_EQ(field.read(*app).placeholder(), "Reply");
  ui::kit::focus_input(*window, *app, field);
  settle();

  type_into(field, "   ");
  press_enter(field);
  settle();
  EXPECT_EQ(thread_on_page(kAlpha)->replies.size(), 1u) << "a blank reply does nothing";
  EXPECT_EQ(field.read(*app).text(), "   ");

  type_into(field, "  thanks \n");
  press_enter(field);
  settle();
  const quenna::comment::Comment alpha = *thread_on_page(kAlpha);
  ASSERT_EQ(alpha.replies.size(), 2u);
  EXPECT_EQ(alpha.replies[1].body, "thanks");
  EXPECT_EQ(alpha.replies[1].author, state().author);
  EXPECT_EQ(alpha.replies[1].at, fixture::desk_now());
  EXPECT_EQ(replying_to(), kAlpha);
  EXPECT_EQ(reply_field().entity_id(), field.entity_id());
  EXPECT_EQ(field.read(*app).text(), "") << "a sent reply clears its field";
  EXPECT_TRUE(has_keyboard(field));
  EXPECT_FALSE(page.read(*app).reveal_caret.get()) << "the page stays put";

  with_pane([](CommentsPane& p, ui::Context<CommentsPane>&) { p.replying->comment = kUnknown; });
  type_into(field, "lost");
  ::testing::internal::CaptureStderr();
  press_enter(field);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("comments: reply failed: No comment ", 0), 0u) << printed;
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_EQ(field.read(*app).text(), "lost") << "the text stays in the field";
}

TEST_F(CommentsPaneState, ResolvingTheReadThread) {
  struct Case {
    const char* name;
    bool shown;
    std::optional<quenna::Ulid> page_reads_after;
    Ids listed_after;
    std::optional<quenna::Ulid> read_after;
  };
  const std::vector<Case> cases = {
      {"hidden: the page stops reading it", false, std::nullopt, Ids{kDelta}, std::nullopt},
      {"shown: it stays read, without a reply field", true, kAlpha, Ids{kAlpha, kBeta, kDelta},
       kAlpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopen(kAlpha);
    show_resolved(c.shown);
    with_pane([](CommentsPane& p, ui::Context<CommentsPane>& cx) { p.read_entry(kAlpha, cx); });
    settle();
    ASSERT_EQ(page.read(*app).comment_being_read(), kAlpha);
    ASSERT_EQ(replying_to(), kAlpha);

    ::testing::internal::CaptureStderr();
    resolve(kAlpha);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(thread_on_page(kAlpha)->resolved.has_value());
    EXPECT_EQ(thread_on_page(kAlpha)->resolved->by, state().author);
    EXPECT_EQ(page.read(*app).comment_being_read(), c.page_reads_after);
    EXPECT_EQ(listed(), c.listed_after);
    EXPECT_EQ(state().read, c.read_after);
    EXPECT_FALSE(replying_to().has_value());
    EXPECT_FALSE(page.read(*app).reveal_caret.get()) << "the page stays put";
  }
}

TEST_F(CommentsPaneState, ResolveAndReopenOutcomes) {
  struct Case {
    const char* name;
    bool resolve;  // else reopen
    quenna::Ulid thread;
    std::string printed_prefix;  // empty: nothing printed
    bool resolved_after;
  };
  const std::vector<Case> cases = {
      {"resolving an open thread", true, kDelta, "", true},
      {"resolving it again changes nothing", true, kDelta, "", true},
      {"reopening it", false, kDelta, "", false},
      {"reopening an open thread changes nothing", false, kDelta, "", false},
      {"resolving an unknown thread", true, kUnknown, "comments: resolve failed: No comment ",
       false},
      {"reopening an unknown thread", false, kUnknown, "comments: reopen failed: No comment ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    if (c.resolve) {
      resolve(c.thread);
    } else {
      reopen(c.thread);
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (c.printed_prefix.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(printed.rfind(c.printed_prefix, 0), 0u) << printed;
      EXPECT_EQ(printed.back(), '\n');
    }
    const auto thread = thread_on_page(c.thread);
    EXPECT_EQ(thread && thread->resolved.has_value(), c.resolved_after);
  }
}

TEST_F(CommentsPaneState, AFailedResolveStillStopsThePageReadingIt) {
  page_reads(kUnknown);
  ASSERT_EQ(page.read(*app).comment_being_read(), kUnknown);
  ::testing::internal::CaptureStderr();
  resolve(kUnknown);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("comments: resolve failed: ", 0), 0u) << printed;
  EXPECT_EQ(page.read(*app).comment_being_read(), std::nullopt);
}

}  // namespace
}  // namespace quenna_app::comments_pane
