/*
 * Checks how comment threads follow the caret: which thread is read at a position, how a comment
 * is added to a range, and how the view steps from thread to thread. The lookup is tested on
 * hand-built ranges; the other tests drive a DocumentView through ActsWindow, which records deeds,
 * events and follow announcements. Where setup would leave its own records, forget() is called so
 * that the lists hold just the step under test. Two view fields carry the state: comment_read, an
 * explicit choice that outranks the caret until it moves, and last_followed_comment, which decides
 * whether the next move is announced.
 */
#include "canvas/document/comments.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/acts_fixture.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/document.hpp"

namespace quenna_canvas::document::comments_test {
namespace {

using acts_fixture::ActsWindow;
using quenna::Ulid;
using view_fixture::nid;

const quenna::comment::Author kAda{"Ada", quenna::comment::AuthorKind::Person};

// Thread ids of `threaded`.
const Ulid kHello = nid(90);     // "Hello": characters [0, 5)
const Ulid kLo = nid(91);        // "lo ": [3, 6), overlapping kHello and starting later
const Ulid kResolved = nid(92);  // "world": [10, 15), resolved
const Ulid kHidden = nid(93);    // "blue", a take not shown
const Ulid kEnd = nid(94);       // "end": [23, 26)

// "Hello red world¶¶And x end." (takes_fixture::two_choice_points) with the five threads above.
quenna::document::Document threaded() {
  quenna::document::Document document = takes_fixture::two_choice_points();
  quenna::comment::Comments& comments = document.comments;
  for (const Ulid& id : {kHello, kLo, kResolved, kHidden, kEnd}) {
    // Each id needs an entry here as well as a range below: the entry holds the comment itself,
    // while cover ties its id to text.
    comments.threads[id] = quenna::comment::Comment{kAda, {}, "note", {}, std::nullopt};
  }
  comments.threads[kResolved].resolved = quenna::comment::Resolution{kAda, {}};
  // Offsets count from the start of the named run, not of the document. Run 3 is " world" and
  // starts at 9, so {1, 6} skips the space and gives [10, 15); run 6 is " end." from 22, so {1, 4}
  // gives [23, 26).
  comments.cover(nid(2), {kHello, 0, 5});
  comments.cover(nid(2), {kLo, 3, 6});
  comments.cover(nid(3), {kResolved, 1, 6});
  // Run 12 is the take "blue", while the page shows "red", so this thread has no position in the
  // shown text and navigation has to pass over it.
  comments.cover(nid(12), {kHidden, 0, 4});
  comments.cover(nid(6), {kEnd, 1, 4});
  return document;
}

// A caret counts as held at both ends of a range: 6 still reads b, which covers [3, 6), while 7
// reads nothing. Where ranges overlap, the greatest start wins, so at 4 both a and b hold the
// caret and b is chosen. A tie goes to the later entry, as with c and d at 9.
TEST(CommentUnderCaret, GreatestStartHoldingTheCaretWins) {
  const Ulid a = nid(1), b = nid(2), c = nid(3), d = nid(4), e = nid(5);
  const Ulid run = nid(10), other = nid(11), bare = nid(12);
  quenna::comment::Comments comments;
  comments.cover(run, {a, 0, 5});
  comments.cover(run, {b, 3, 6});
  comments.cover(run, {c, 8, 10});
  comments.cover(run, {d, 8, 10});
  comments.cover(other, {e, 0, 3});
  struct Case {
    const char* name;
    quenna::cursor::Cursor caret;
    std::optional<Ulid> want;
  };
  const Case cases[] = {
      {"at a range's start", {run, 0}, a},
      {"inside one range", {run, 2}, a},
      {"inside two: the later start", {run, 4}, b},
      {"at one's end, inside the other", {run, 5}, b},
      {"exactly at the end", {run, 6}, b},
      {"between ranges", {run, 7}, std::nullopt},
      {"equal starts: the later in the list", {run, 9}, d},
      {"another run's range", {other, 3}, e},
      {"a run without ranges", {bare, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(comments::under_caret(comments, c.caret), c.want);
  }
}

TEST(ViewComments, AddCommentSelectsTheRangeAndKeepsThePageStill) {
  ActsWindow w(takes_fixture::two_choice_points());
  // Starting away from the commented range means the selection [10, 15) checked below must come
  // from add_comment itself.
  w.caret_to(20);
  w.forget();
  quenna::session::Result<Ulid> added;
  testing::internal::CaptureStderr();
  w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    added = v.add_comment(10, 15, kAda, "Which world?", win, cx);
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(w.selection(), (std::pair<std::size_t, std::size_t>{10, 15}));
  const auto located = w.read().session.comments();
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located[0].id, *added);
  EXPECT_EQ(located[0].comment.body, "Which world?");
  ASSERT_EQ(located[0].spans.size(), 1u);
  EXPECT_EQ(located[0].spans[0], (quenna::session::comments::FlatRange{10, 15}));
  // Success is reported through events, CaretMoved for the new selection and Changed for the
  // document, and not as a deed. reveal_caret stays false, which is what keeps the page from
  // scrolling.
  EXPECT_TRUE(w.deeds.empty());
  EXPECT_EQ(w.events, (std::vector<ViewEvent>{ViewEvent::CaretMoved, ViewEvent::Changed}));
  EXPECT_FALSE(w.read().reveal_caret.get());
}

// Even on failure the requested range ends up selected, hence one CaretMoved without a Changed.
// The reason travels back in the Result, and nothing is printed to stderr.
TEST(ViewComments, AddCommentWithoutWordsFailsQuietlyKeepingTheSelection) {
  ActsWindow w(takes_fixture::two_choice_points());
  w.forget();
  quenna::session::Result<Ulid> added;
  testing::internal::CaptureStderr();
  w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    added = v.add_comment(15, 17, kAda, "Why?", win, cx);  // the paragraph marker alone
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "Nothing to comment on: no words selected");
  EXPECT_EQ(w.selection(), (std::pair<std::size_t, std::size_t>{15, 17}));
  EXPECT_TRUE(w.read().session.comments().empty());
  EXPECT_TRUE(w.deeds.empty());
  EXPECT_EQ(w.events, (std::vector<ViewEvent>{ViewEvent::CaretMoved}));
}

// Next looks for the nearest open thread starting strictly after the caret, previous for the
// nearest starting strictly before it. From 23, previous passes over the resolved thread at 10 and
// lands on 3, where kHello and kLo both hold the caret and the later start makes kLo the one read.
TEST(ViewComments, NextAndPreviousVisitOpenShownCommentsWithoutWrapping) {
  struct Case {
    const char* name;
    std::size_t from;
    bool forward;
    std::optional<std::size_t> to;  // none: nothing happens
    std::optional<Ulid> read;       // the comment under the caret afterwards
  };
  const Case cases[] = {
      {"next from the start skips the one starting there", 0, true, 3, kLo},
      {"next skips the resolved thread", 3, true, 23, kEnd},
      {"next from inside the resolved thread", 12, true, 23, kEnd},
      {"nothing past the last", 23, true, std::nullopt, std::nullopt},
      {"previous from the last", 23, false, 3, kLo},
      {"previous reaches the first", 3, false, 0, kHello},
      {"nothing before the first", 0, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActsWindow w(threaded());
    w.caret_to(c.from);
    // Both fields are seeded to tell a real move, which clears them, from a call that finds no
    // target and must leave the marked text alone.
    w.act([](DocumentView& v, ui::Window&, ui::Context<DocumentView>&) {
      v.marked_text = CharRange{0, 1};
      v.goal_x = 12.0f;
    });
    w.forget();
    // Taken before the step because a follow is expected only when the thread being read changes:
    // going from 0 to 3 changes it from kHello to kLo, so one entry is wanted.
    const std::optional<Ulid> before = w.read().comment_being_read();
    w.act([&](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
      if (c.forward) {
        v.next_comment(win, cx);
      } else {
        v.previous_comment(win, cx);
      }
    });
    if (!c.to) {
      EXPECT_EQ(w.caret(), c.from);
      EXPECT_TRUE(w.deeds.empty());
      EXPECT_TRUE(w.events.empty());
      EXPECT_TRUE(w.read().marked_text.has_value());
      continue;
    }
    EXPECT_EQ(w.caret(), *c.to);
    EXPECT_EQ(w.deeds, (std::vector<Deed>{Deed::CommentVisited}));
    EXPECT_EQ(w.events, (std::vector<ViewEvent>{ViewEvent::CaretMoved}));
    EXPECT_FALSE(w.read().marked_text.has_value());
    EXPECT_FALSE(w.read().goal_x.has_value());
    EXPECT_EQ(w.read().comment_being_read(), c.read);
    const std::vector<CommentFollowed> want =
        before == c.read ? std::vector<CommentFollowed>{}
                         : std::vector<CommentFollowed>{CommentFollowed{c.read}};
    EXPECT_EQ(w.followed, want);
  }
}

// Jumping to a comment also takes the keyboard back from the comparison column. The caret starts
// at 0 here, so the next open thread is kLo at 3.
TEST(ViewComments, NextCommentPutsTheKeyboardOnThePage) {
  ActsWindow w(threaded());
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.edited_column = frame::ColumnId::comparison();
    v.next_comment(win, cx);
  });
  EXPECT_EQ(w.read().edited_column, frame::ColumnId::page());
  EXPECT_EQ(w.caret(), 3u);
}

TEST(ViewComments, ReadCommentHoldsUntilTheCaretMoves) {
  ActsWindow w(threaded());
  w.caret_to(24);  // inside "end"
  ASSERT_EQ(w.read().comment_being_read(), kEnd);
  w.forget();

  // An explicit read works on a resolved thread too. It reveals the thread's start, 10, while the
  // caret stays at 24, and it is not announced as a follow.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.read_comment(kResolved, cx); });
  EXPECT_EQ(w.read().comment_being_read(), kResolved);
  EXPECT_EQ(w.read().reveal_offset.get(), std::optional<std::size_t>(10));
  EXPECT_EQ(w.caret(), 24u);
  EXPECT_TRUE(w.followed.empty());
  EXPECT_GT(w.notified, 0);

  // A document change that leaves the caret where it was keeps the thread being read.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.refresh(cx); });
  EXPECT_EQ(w.read().comment_being_read(), kResolved);
  EXPECT_TRUE(w.followed.empty());

  // The first caret move reads what lies under the caret.
  w.act([](DocumentView& v, ui::Window& win, ui::Context<DocumentView>& cx) {
    v.move_horizontally(1, false, win, cx);
  });
  EXPECT_EQ(w.read().comment_being_read(), kEnd);
  EXPECT_EQ(w.followed, (std::vector<CommentFollowed>{{kEnd}}));
  EXPECT_FALSE(w.read().comment_read.has_value());
}

// Neither 7 nor 8 touches a shown range, since kLo ends at 6 and kResolved starts at 10. The
// announcement of none comes from leaving kHello, which read_comment had made the last followed
// thread.
TEST(ViewComments, ReadCommentThenAMoveOffEveryCommentAnnouncesNone) {
  ActsWindow w(threaded());
  w.caret_to(7);
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.read_comment(kHello, cx); });
  w.forget();
  w.caret_to(8);
  EXPECT_EQ(w.read().comment_being_read(), std::nullopt);
  EXPECT_EQ(w.followed, (std::vector<CommentFollowed>{{std::nullopt}}));
}

// Covers two ways of having no position: kHidden exists but its run is not shown, and the other id
// has no thread in the document.
TEST(ViewComments, ReadCommentOfAThreadNotShownRevealsNothingYetRemembersIt) {
  const Ulid unknown = nid(999);
  for (const Ulid& id : {kHidden, unknown}) {
    ActsWindow w(threaded());
    w.caret_to(20);
    // Cleared by hand so that a value found afterwards could only come from read_comment.
    w.update([](DocumentView& v, ui::Context<DocumentView>&) { v.reveal_offset.set(std::nullopt); });
    w.update([&](DocumentView& v, ui::Context<DocumentView>& cx) { v.read_comment(id, cx); });
    EXPECT_FALSE(w.read().reveal_offset.get().has_value());
    EXPECT_EQ(w.read().comment_being_read(), id);
    EXPECT_EQ(w.read().last_followed_comment, id);
  }
}

TEST(ViewComments, StopReadingReadsNothingUntilTheCaretMoves) {
  ActsWindow w(threaded());
  w.caret_to(24);
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.read_comment(kHello, cx); });
  w.forget();

  // Stopping also forgets the last followed thread. Without that, the later move from 24 to 25
  // could not be told from one that changes nothing.
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.stop_reading(cx); });
  EXPECT_EQ(w.read().comment_being_read(), std::nullopt);
  EXPECT_FALSE(w.read().last_followed_comment.has_value());
  EXPECT_GT(w.notified, 0);
  EXPECT_TRUE(w.followed.empty());

  // Nothing is read on a refresh either, though the caret stands in "end".
  w.update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.refresh(cx); });
  EXPECT_EQ(w.read().comment_being_read(), std::nullopt);
  EXPECT_TRUE(w.followed.empty());

  // The next move onto a comment announces it, even the one the caret was already in.
  w.caret_to(25);
  EXPECT_EQ(w.read().comment_being_read(), kEnd);
  EXPECT_EQ(w.followed, (std::vector<CommentFollowed>{{kEnd}}));
}

// The starting thread is recorded silently, so it serves as the baseline against which the first
// caret move is compared.
TEST(ViewComments, TheViewStartsFollowingTheCommentItsCaretStandsIn) {
  quenna::document::Document document = threaded();
  ActsWindow w(document);  // the caret starts at 0, in "Hello"
  EXPECT_EQ(w.read().last_followed_comment, kHello);
  EXPECT_TRUE(w.followed.empty());
}

}  // namespace
}  // namespace quenna_canvas::document::comments_test
