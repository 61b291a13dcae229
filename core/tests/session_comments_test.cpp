// Comment threads in a session: adding them over selections, replies, resolving and reopening,
// where each thread stands, and moving from one open thread to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/clock.hpp"
#include "core/collaboration/version.hpp"
#include "core/comment.hpp"
#include "core/datetime.hpp"
#include "core/session.hpp"
#include "core/session/comments.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/tree.hpp"

namespace quenna::session {
namespace session_comments_test {

using comments::FlatRange;
using comments::LocatedComment;
using comments::TextRange;
using cursor::Bias;
using node::Node;
using testing::id;

// Two authors of different kinds, so that a test can tell who opened a thread from who replied to
// it or resolved it.
const comment::Author kAda{"Ada", comment::AuthorKind::Person};
const comment::Author kHelper{"Helper", comment::AuthorKind::Agent};

// Taken before and after a call, two equal versions show that the call wrote nothing to the peer's
// document. The rendered text could not show this, since a comment leaves the text as it is.
collaboration::version::Version version_of(const Session& session) {
  return collaboration::version::Version{session.peer.doc()->state_frontiers()};
}

// A thread opened by Ada at the epoch, resolved when `resolved`.
comment::Comment thread(const std::string& body, bool resolved = false) {
  // The author and the time are constant, so two calls with the same arguments give equal threads
  // and a test can compare against one built on the spot.
  comment::Comment out{kAda, DateTime{}, body, {}, std::nullopt};
  if (resolved) out.resolved = comment::Resolution{kAda, DateTime{}};
  return out;
}

// Keeps the order of the list, so comparing the result checks the order as well as the members.
std::vector<Ulid> ids_of(const std::vector<LocatedComment>& list) {
  std::vector<Ulid> out;
  for (const LocatedComment& located : list) out.push_back(located.id);
  return out;
}

// Turns "no thread" into an empty optional, so the navigation answers compare directly with the
// expected ids.
std::optional<Ulid> id_of(const std::optional<LocatedComment>& located) {
  if (!located) return std::nullopt;
  return located->id;
}

// A selection becomes one range for each run it touches, and the marker between runs gets none.
// For 3 to 7: run 3 starts at flat 2, so 3 is its offset 1 and the range goes to its end, 2; run 5
// starts at 6, so 7 is its offset 1 and the range is 0 to 1.
TEST(SessionComments, AddCoversTheSelectedWordsOnly) {
  struct Case {
    const char* what;
    std::size_t anchor;
    // May lie before the anchor; the ranges must come out the same as for the forward selection.
    std::size_t head;
    // Offsets within each run, while the spans below give the same places as flat offsets in the
    // shown text.
    std::vector<TextRange> ranges;
    std::vector<std::string> excerpts;
    std::vector<FlatRange> spans;
  };
  // runs_document: "ab" 0-2, "cd" 2-4, a paragraph marker 4-6, "ef" 6-8.
  const std::vector<Case> cases = {
      {"inside one run", 0, 1, {{id(2), 0, 1}}, {"a"}, {{0, 1}}},
      {"across two runs", 1, 3, {{id(2), 1, 2}, {id(3), 0, 1}}, {"b", "c"}, {{1, 2}, {2, 3}}},
      {"across a paragraph marker",
       3,
       7,
       {{id(3), 1, 2}, {id(5), 0, 1}},
       {"d", "e"},
       {{3, 4}, {6, 7}}},
      {"made backwards", 7, 3, {{id(3), 1, 2}, {id(5), 0, 1}}, {"d", "e"}, {{3, 4}, {6, 7}}},
      {"the whole text",
       0,
       8,
       {{id(2), 0, 2}, {id(3), 0, 2}, {id(5), 0, 2}},
       {"ab", "cd", "ef"},
       {{0, 2}, {2, 4}, {6, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::runs_document());
    session.select_in(std::nullopt, c.anchor, c.head, Bias::After);
    // Kept to show that adding a comment moves neither the caret nor the selection.
    const std::optional<cursor::Cursor> caret = session.caret;
    const std::optional<Selection> selection = session.selection;

    const Result<Ulid> added = session.add_comment(kAda, "Why?");
    // Stops the test on a failure, because the id is read from the result further down.
    ASSERT_TRUE(added) << added.error().message();
    // However many runs the selection touched, the comment is one step.
    EXPECT_EQ(testing::taken_kinds(session), (std::vector<std::string>{"comment"}));
    EXPECT_EQ(testing::last_stamp(session.peer).message, "qz1 comment 1");
    EXPECT_EQ(session.caret, caret);
    EXPECT_EQ(session.selection, selection);

    const std::vector<LocatedComment> listed = session.comments();
    // Must stop the test on an empty list, since front() below needs an element.
    ASSERT_EQ(listed.size(), 1u);
    const LocatedComment& located = listed.front();
    EXPECT_EQ(located.id, *added);
    EXPECT_EQ(located.comment.author, kAda);
    EXPECT_EQ(located.comment.body, "Why?");
    EXPECT_TRUE(located.comment.replies.empty());
    EXPECT_FALSE(located.comment.resolved.has_value());
    EXPECT_EQ(located.ranges, c.ranges);
    EXPECT_EQ(located.excerpts, c.excerpts);
    EXPECT_EQ(located.spans, c.spans);
  }
}

TEST(SessionComments, NothingToCommentOnChangesNothing) {
  struct Case {
    const char* what;
    // Without a value, select_in is not called at all, which differs from an empty selection such
    // as 3 to 3.
    std::optional<std::pair<std::size_t, std::size_t>> selection;
  };
  const std::vector<Case> cases = {
      {"no selection", std::nullopt},
      {"an empty selection", std::pair<std::size_t, std::size_t>{3, 3}},
      {"only the paragraph marker", std::pair<std::size_t, std::size_t>{4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session(testing::runs_document());
    if (c.selection) {
      session.select_in(std::nullopt, c.selection->first, c.selection->second, Bias::After);
    }
    // Taken after the selection is made, so a difference could come from add_comment alone.
    const auto before = version_of(session);
    const Result<Ulid> added = session.add_comment(kAda, "Why?");
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().is<SessionError::NothingToComment>());
    EXPECT_EQ(added.error().message(), "Nothing to comment on: no words selected");
    // A refusal leaves no step behind, writes nothing to the peer and lists no thread.
    EXPECT_TRUE(session.taken.empty());
    EXPECT_EQ(version_of(session), before);
    EXPECT_TRUE(session.comments().empty());
  }
}

TEST(SessionComments, ACommentedTakeThatStopsShowingLeavesNavigation) {
  // alt_document: "ab" 0-2, the first take "xy" (run 8) 2-4, " end" 4-8.
  Session session(testing::alt_document());
  // Covers the whole take, so the first thread has no range outside choice point 6.
  session.select_in(std::nullopt, 2, 4, Bias::After);
  const Ulid first = testing::session_must(session.add_comment(kAda, "in the take"));
  session.select_in(std::nullopt, 5, 8, Bias::After);
  const Ulid second = testing::session_must(session.add_comment(kAda, "after it"));

  EXPECT_EQ(ids_of(session.open_and_shown()), (std::vector<Ulid>{first, second}));
  EXPECT_EQ(id_of(session.next_comment(0)), first);
  // The second thread starts at 5 itself and so does not count as earlier; the first, at 2, is the
  // nearest before it.
  EXPECT_EQ(id_of(session.previous_comment(5)), first);

  // Shows "zw" in place of "xy". The choice is made on the peer directly, so the session keeps its
  // old projection until the next line.
  ASSERT_TRUE(session.peer.select(id(6), id(9)));
  session.project();

  const std::vector<LocatedComment> listed = session.comments();
  // The first thread still comes first although it has no flat offset now: the order follows the
  // place in the tree, not the shown text.
  ASSERT_EQ(ids_of(listed), (std::vector<Ulid>{first, second}));
  // The range and the quoted words survive the switch, since run 8 is still in the tree; what goes
  // is the span.
  EXPECT_EQ(listed[0].ranges, (std::vector<TextRange>{{id(8), 0, 2}}));
  EXPECT_EQ(listed[0].excerpts, (std::vector<std::string>{"xy"}));
  EXPECT_TRUE(listed[0].spans.empty());
  // Unchanged, because "zw" is as long as "xy" and " end" still starts at 4.
  EXPECT_EQ(listed[1].spans, (std::vector<FlatRange>{{5, 8}}));

  EXPECT_EQ(ids_of(session.open_and_shown()), (std::vector<Ulid>{second}));
  EXPECT_EQ(id_of(session.next_comment(0)), second);
  // The first thread is the one that lies before 5, and it no longer shows.
  EXPECT_EQ(id_of(session.previous_comment(5)), std::nullopt);
}

TEST(SessionComments, ASelectionMadeUnderAnotherConfigurationCommentsThatTake) {
  Session session(testing::alt_document());
  // Maps choice point 6 to its second take, run 9, for this selection; the document's own choice
  // stays as it is.
  Configuration second_take;
  second_take[id(6)] = id(9);
  // Under that configuration 1 to 3 is "bz": the end of run 2 and the start of run 9. Read under
  // the document's own choice, the same offsets would name run 8.
  session.select_in(second_take, 1, 3, Bias::After);
  const Ulid added = testing::session_must(session.add_comment(kAda, "the other take"));

  // The page still shows the first take: the thread on "zw" does not show there.
  const std::vector<LocatedComment> listed = session.comments();
  ASSERT_EQ(ids_of(listed), (std::vector<Ulid>{added}));
  EXPECT_EQ(listed[0].ranges, (std::vector<TextRange>{{id(2), 1, 2}, {id(9), 0, 1}}));
  EXPECT_EQ(listed[0].excerpts, (std::vector<std::string>{"b", "z"}));
  // Two ranges but one span, as run 9 is hidden. Spans cannot be paired with ranges by index.
  EXPECT_EQ(listed[0].spans, (std::vector<FlatRange>{{1, 2}}));
}

// Resolving and reopening answer whether they changed something. A call that finds the thread
// already in the wanted state answers false, writes nothing and adds no step.
TEST(SessionComments, RepliesResolvingAndReopeningAreStepsWhenTheyChangeSomething) {
  Session session(testing::runs_document());
  session.select_in(std::nullopt, 0, 2, Bias::After);
  const Ulid thread_id = testing::session_must(session.add_comment(kAda, "Why?"));

  const Ulid reply =
      testing::session_must(session.reply_to_comment(thread_id, kHelper, "Because."));
  // This reference serves the checks up to the next step; after that the thread is looked up anew.
  const comment::Comment& replied = session.document.comments.threads.at(thread_id);
  ASSERT_EQ(replied.replies.size(), 1u);
  EXPECT_EQ(replied.replies[0].id, reply);
  EXPECT_EQ(replied.replies[0].author, kHelper);
  EXPECT_EQ(replied.replies[0].body, "Because.");

  // The thread has not been resolved yet, so there is nothing to reopen.
  EXPECT_FALSE(testing::session_must(session.reopen_comment(thread_id)));
  EXPECT_TRUE(testing::session_must(session.resolve_comment(thread_id, kHelper)));
  ASSERT_TRUE(session.document.comments.threads.at(thread_id).resolved.has_value());
  EXPECT_EQ(session.document.comments.threads.at(thread_id).resolved->by, kHelper);
  const auto resolved_at = version_of(session);
  // A second resolve by another author must not take over: the version stays equal and the first
  // resolver is kept.
  EXPECT_FALSE(testing::session_must(session.resolve_comment(thread_id, kAda)));
  EXPECT_EQ(version_of(session), resolved_at);
  EXPECT_EQ(session.document.comments.threads.at(thread_id).resolved->by, kHelper);

  // A resolved thread is still listed, but navigation passes it by.
  EXPECT_EQ(ids_of(session.comments()), (std::vector<Ulid>{thread_id}));
  EXPECT_EQ(session.next_comment(0), std::nullopt);
  EXPECT_TRUE(session.open_and_shown().empty());

  EXPECT_TRUE(testing::session_must(session.reopen_comment(thread_id)));
  EXPECT_FALSE(session.document.comments.threads.at(thread_id).resolved.has_value());
  // Six calls were made after the selection, but the reopen and the resolve that answered false
  // left no entry.
  EXPECT_EQ(testing::taken_kinds(session),
            (std::vector<std::string>{"comment", "reply", "resolve", "reopen"}));
}

TEST(SessionComments, AnUnknownThreadIsRefusedAndNothingChanges) {
  Session session(testing::runs_document());
  session.select_in(std::nullopt, 0, 2, Bias::After);
  // A real thread is present, so the refusals below come from the unknown id and not from an empty
  // store.
  testing::session_must(session.add_comment(kAda, "Why?"));
  // Both snapshots follow the successful add, so its own write and step are part of the state that
  // must not change.
  const auto before = version_of(session);
  const std::vector<std::string> kinds = testing::taken_kinds(session);
  const std::string expected = fmt::format("No comment {} in the quenna", id(99));

  // Generic because a reply yields an id where the other two calls yield a flag, and the check
  // reads only the error. The ASSERT inside leaves just this lambda, so the remaining calls are
  // still checked.
  auto expect_refused = [&](const char* what, const auto& result) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().template is<SessionError::NoComment>());
    EXPECT_EQ(result.error().message(), expected);
  };
  expect_refused("reply", session.reply_to_comment(id(99), kAda, "?"));
  expect_refused("resolve", session.resolve_comment(id(99), kAda));
  expect_refused("reopen", session.reopen_comment(id(99)));
  EXPECT_EQ(version_of(session), before);
  EXPECT_EQ(testing::taken_kinds(session), kinds);
}

TEST(SessionComments, AddingIsUndoneAsOneStep) {
  Session session(testing::runs_document());
  // Touches three runs, "b", "cd" and "e", so the comment puts down several marks besides its
  // record. A single undo must take all of it back.
  session.select_in(std::nullopt, 1, 7, Bias::After);
  testing::session_must(session.add_comment(kAda, "Why?"));
  ASSERT_EQ(session.comments().size(), 1u);
  ASSERT_TRUE(session.undo());
  EXPECT_TRUE(session.comments().empty());
  // Undoing the comment leaves the words it covered untouched.
  EXPECT_EQ(testing::rendered(session), "abcd\n\nef");
}

TEST(SessionComments, TimesAndIdsComeFromTheClock) {
  // Seconds and nanoseconds: 1'700'000'000 s and 250'000'000 ns make 1'700'000'000'250 ms, the
  // number the ids must carry below.
  const DateTime at{1'700'000'000, 250'000'000};
  clock::set_fixed_clock(clock::FixedClock{7, at});
  Session session(testing::runs_document());
  session.select_in(std::nullopt, 0, 2, Bias::After);
  const Ulid thread_id = testing::session_must(session.add_comment(kAda, "Why?"));
  const Ulid reply = testing::session_must(session.reply_to_comment(thread_id, kAda, "So."));
  testing::session_must(session.resolve_comment(thread_id, kHelper));
  // Released before the checks, so that an ASSERT that leaves the test early cannot hand the fixed
  // time on to later tests.
  clock::clear_fixed_clock();

  EXPECT_EQ(thread_id.timestamp_ms(), 1'700'000'000'250u);
  EXPECT_EQ(reply.timestamp_ms(), 1'700'000'000'250u);
  const comment::Comment& stored = session.document.comments.threads.at(thread_id);
  // The thread stores the full time, while its id holds whole milliseconds.
  EXPECT_EQ(stored.at, at);
  ASSERT_EQ(stored.replies.size(), 1u);
  EXPECT_EQ(stored.replies[0].at, at);
  ASSERT_TRUE(stored.resolved.has_value());
  EXPECT_EQ(stored.resolved->at, at);
}

TEST(SessionComments, APeerFailurePartWayIsReturnedAndTheDocumentProjectedAgain) {
  Session session(testing::runs_document());
  // The selection ends inside run 5, so the caret stands there too, and the comment needs a range
  // in run 3 and one in run 5.
  session.select_in(std::nullopt, 3, 7, Bias::After);
  // Run 5 goes behind the session's back: its projection still shows it.
  ASSERT_TRUE(session.peer.delete_node(id(5)));
  const Result<Ulid> added = session.add_comment(kAda, "Why?");
  ASSERT_FALSE(added);
  // The peer refuses the range on the deleted run, and its error comes back wrapped as a
  // collaboration error.
  EXPECT_TRUE(added.error().is<SessionError::Collaboration>());
  // The mark on run 3 was written, but no record names it: nothing is listed.
  EXPECT_EQ(testing::rendered(session), "abcd\n\n");
  EXPECT_TRUE(session.comments().empty());
  // The caret stood in run 5, which has gone. After the new projection it must name a place that
  // exists, which the flat offset on the next line shows: a node outside the map has none.
  ASSERT_TRUE(session.caret.has_value());
  EXPECT_TRUE(flat_offset(session.render_map(), *session.caret).has_value());
}

// runs_document with threads placed by hand: 41 on "b" (1-2); 40 on "cd" and 43 on "c", both
// from 2; 42 on "e" (6-7), resolved; 44 on "f" (7-8). Thread 43's range is gathered before
// 40's.
document::Document navigation_document() {
  document::Document doc = testing::runs_document();
  comment::Comments& comments = doc.comments;
  for (std::uint64_t n : {40u, 41u, 43u, 44u}) comments.threads[id(n)] = thread("open");
  comments.threads[id(42)] = thread("settled", true);
  // Offsets are counted within the run: 1 to 2 of run 2 is "b", the flat range 1 to 2, while 1 to
  // 2 of run 5 is "f", the flat range 7 to 8.
  comments.cover(id(2), {id(41), 1, 2});
  // Laid before the range of 40, with the same start, so the listing can put 40 first only by
  // comparing ids.
  comments.cover(id(3), {id(43), 0, 1});
  comments.cover(id(3), {id(40), 0, 2});
  comments.cover(id(5), {id(42), 0, 1});
  comments.cover(id(5), {id(44), 1, 2});
  return doc;
}

// Runs 2, 3 and 5 give the order of places. Threads 40 and 43 both start at offset 0 of run 3, and
// the smaller id goes first.
TEST(SessionComments, ThreadsAreOrderedByPlaceThenId) {
  Session session(navigation_document());
  EXPECT_EQ(ids_of(session.comments()),
            (std::vector<Ulid>{id(41), id(40), id(43), id(42), id(44)}));
  // The same order without thread 42, which is resolved.
  EXPECT_EQ(ids_of(session.open_and_shown()), (std::vector<Ulid>{id(41), id(40), id(43), id(44)}));
}

// Navigation looks for a start strictly after or strictly before p, so a thread starting at p is
// not an answer in either direction, and both ends give nothing instead of going round.
TEST(SessionComments, NextAndPreviousNeitherStayNorWrap) {
  Session session(navigation_document());
  struct Case {
    std::size_t p;
    std::optional<Ulid> next;
    std::optional<Ulid> previous;
  };
  // Threads start at 1 (41), 2 (40 and 43), 6 (42, resolved) and 7 (44). From 1, the next is 40,
  // the first of the two at 2. From 2, the next is 44, since 42 is passed over. From 7, the
  // previous is 43, the last of the two at 2, for the same reason. An offset past the end, such as
  // 100, still finds the last thread behind it.
  const std::vector<Case> cases = {
      {0, id(41), std::nullopt},
      // At a thread's start: the next one starts later, the previous one earlier.
      {1, id(40), std::nullopt},
      {2, id(44), id(41)},
      {6, id(44), id(43)},
      {7, std::nullopt, id(43)},
      {100, std::nullopt, id(44)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(id_of(session.next_comment(c.p)), c.next);
    EXPECT_EQ(id_of(session.previous_comment(c.p)), c.previous);
  }
}

TEST(SessionComments, ThreadsWithoutRangesInTheTreeAreNotListed) {
  Session session(testing::runs_document());
  EXPECT_TRUE(session.comments().empty());
  // Set on the projection directly: the peer keeps no range of a run it does not hold.
  comment::Comments& comments = session.document.comments;
  comments.threads[id(40)] = thread("gone");
  comments.threads[id(41)] = thread("no ranges");
  comments.threads[id(42)] = thread("kept");
  // Run 77 is not in the tree. Thread 40 has its sole range there and drops out; thread 42 has a
  // second range in run 5 and stays, listed with that one alone. Thread 41 has no range at all.
  comments.cover(id(77), {id(40), 0, 1});
  comments.cover(id(77), {id(42), 0, 1});
  comments.cover(id(5), {id(42), 1, 2});
  // A range naming no thread locates nothing either.
  comments.cover(id(2), {id(43), 0, 1});
  const std::vector<LocatedComment> listed = session.comments();
  ASSERT_EQ(ids_of(listed), (std::vector<Ulid>{id(42)}));
  EXPECT_EQ(listed[0].ranges, (std::vector<TextRange>{{id(5), 1, 2}}));
  // Run 5 starts at flat 6, so its offsets 1 to 2 are 7 to 8.
  EXPECT_EQ(listed[0].spans, (std::vector<FlatRange>{{7, 8}}));
}

// "hello" (2), a paragraph marker (3), choice point 6 showing "xy" (8) over "zw" (9), "end"
// (10): flat offsets 0-5 "hello", 5-7 the marker, 7-9 the take, 9-12 "end".
Node locating_tree() {
  return Node::seq(id(1),
                   {Node::text(id(2), "hello"), Node::marker(id(3), node::MarkerKind::para()),
                    Node::alt(id(6), {Node::text(id(8), "xy"), Node::text(id(9), "zw")}),
                    Node::text(id(10), "end")});
}

// Every run `ranges` names, marked in `root` and its map.
comments::MarkedRuns marked_runs(const Node& root, const cursor::RenderMap& map,
                                 const comments::RangesByComment& ranges) {
  // A set, so a run named by several ranges is marked once. Ids of runs that are no longer in the
  // tree go in as well.
  absl::flat_hash_set<Ulid> runs;
  for (const auto& [thread_id, list] : ranges) {
    for (const comments::NumberedRange& numbered : list) runs.insert(numbered.range.run);
  }
  return comments::mark(root, map, runs);
}

TEST(CommentLocations, NodesAreNumberedInPreOrder) {
  const Node root = locating_tree();
  // An independent walk of the same tree gives the expected order: the node at place i of the list
  // must carry the number i.
  std::vector<Ulid> walked;
  tree::build_index_map_recursive(root, walked);
  const comments::NodeIndex index = comments::number_nodes(root);
  // With equal sizes, and each walked node found below under its own number, the index has no node
  // missing and none to spare.
  ASSERT_EQ(index.size(), walked.size());
  for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(index.at(walked[i]).order, i);
}

TEST(CommentLocations, EachRangeIsQuotedAndPlaced) {
  const Node root = locating_tree();
  const comments::NodeIndex index = comments::number_nodes(root);
  // With an empty configuration the first take, "xy", shows and "zw" stays hidden.
  const cursor::RenderMap map = cursor::RenderMap::build(root, {});
  auto numbered = [&](const TextRange& range) {
    const auto found = index.find(range.run);
    // A run that is gone has no number. 99 lies past the numbers of this seven-node tree and lets
    // the range be built all the same.
    return comments::NumberedRange{found == index.end() ? 99 : found->second.order, range};
  };
  struct Case {
    const char* what;
    TextRange range;
    std::string excerpt;
    // Empty when the range has no place in the shown text.
    std::optional<FlatRange> span;
  };
  // The excerpt and the span follow different rules. For 3 to 9 in "hello" the excerpt is cut to
  // "lo", but there is no span, as 9 lies past the run. For 4 to 1 the end is lifted to the start,
  // giving no words and the empty span 4 to 4. A marker or a missing run gives an empty excerpt
  // and no span.
  const std::vector<Case> cases = {
      {"inside a run", {id(2), 1, 3}, "el", FlatRange{1, 3}},
      {"a whole run", {id(10), 0, 3}, "end", FlatRange{9, 12}},
      {"a shown take", {id(8), 0, 2}, "xy", FlatRange{7, 9}},
      {"a take that does not show", {id(9), 0, 2}, "zw", std::nullopt},
      {"a run shortened below the end", {id(2), 3, 9}, "lo", std::nullopt},
      {"an end before the start", {id(2), 4, 1}, "", FlatRange{4, 4}},
      {"a start past a shortened run", {id(2), 7, 9}, "", std::nullopt},
      {"a marker", {id(3), 0, 1}, "", std::nullopt},
      {"a run that is gone", {id(77), 0, 1}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, because locate takes the thread's list out of it.
    comments::RangesByComment ranges;
    ranges[id(40)].push_back(numbered(c.range));
    const comments::MarkedRuns runs = marked_runs(root, map, ranges);
    const std::optional<comments::Located> located =
        comments::locate(id(40), thread("t"), ranges, runs);
    // Even a range in a run that is gone yields a result here; a thread without a list is what
    // yields none.
    ASSERT_TRUE(located.has_value());
    EXPECT_EQ(located->comment.id, id(40));
    EXPECT_EQ(located->comment.comment, thread("t"));
    // The range comes back exactly as given, even where the excerpt was cut short.
    EXPECT_EQ(located->comment.ranges, (std::vector<TextRange>{c.range}));
    EXPECT_EQ(located->comment.excerpts, (std::vector<std::string>{c.excerpt}));
    const std::vector<FlatRange> spans =
        c.span ? std::vector<FlatRange>{*c.span} : std::vector<FlatRange>{};
    EXPECT_EQ(located->comment.spans, spans);
  }
}

TEST(CommentLocations, RangesSortByRunOrderThenStartAndAreUsedOnce) {
  // Run ids against document order: "hello" (20), choice point 6 showing "xy" (8) over "zw"
  // (9), "end" (4); flat offsets 0-5 "hello", 5-7 the take, 7-10 "end".
  const Node root =
      Node::seq(id(1), {Node::text(id(20), "hello"),
                        Node::alt(id(6), {Node::text(id(8), "xy"), Node::text(id(9), "zw")}),
                        Node::text(id(4), "end")});
  const comments::NodeIndex index = comments::number_nodes(root);
  const cursor::RenderMap map = cursor::RenderMap::build(root, {});
  // In pre-order the root is 0, so "hello" is 1, choice point 6 is 2, "xy" is 3, "zw" is 4 and
  // "end" is 5. The run ids fall from 20 to 4 along the text, so sorting by id would give another
  // order.
  const std::size_t hello = index.at(id(20)).order;
  const std::size_t take = index.at(id(9)).order;
  const std::size_t end = index.at(id(4)).order;
  comments::RangesByComment ranges;
  // Given last run first, and with the later start first within "hello", so both parts of the sort
  // have work to do.
  ranges[id(40)] = {{end, {id(4), 1, 2}},
                    {take, {id(9), 0, 1}},
                    {hello, {id(20), 3, 5}},
                    {hello, {id(20), 0, 2}}};

  const comments::MarkedRuns runs = marked_runs(root, map, ranges);
  const std::optional<comments::Located> located =
      comments::locate(id(40), thread("t"), ranges, runs);
  ASSERT_TRUE(located.has_value());
  // A thread stands where its first range stands after sorting: the run's number, then the start
  // within it.
  EXPECT_EQ(located->position, (comments::Position{hello, 0}));
  EXPECT_EQ(located->comment.ranges,
            (std::vector<TextRange>{{id(20), 0, 2}, {id(20), 3, 5}, {id(9), 0, 1}, {id(4), 1, 2}}));
  EXPECT_EQ(located->comment.excerpts, (std::vector<std::string>{"he", "lo", "z", "n"}));
  // Four ranges give three spans, because "zw" is hidden. "n" is offset 1 of a run that starts at
  // 7, hence 8 to 9.
  EXPECT_EQ(located->comment.spans, (std::vector<FlatRange>{{0, 2}, {3, 5}, {8, 9}}));

  // The list was taken out: the same thread is never located twice.
  EXPECT_FALSE(ranges.contains(id(40)));
  EXPECT_FALSE(comments::locate(id(40), thread("t"), ranges, runs).has_value());
}

// A marked run as plain values, to compare.
std::tuple<std::optional<std::size_t>, std::optional<std::string>,
           std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>>>
plain(const comments::MarkedRun& run) {
  // The text is copied out of the node, so marked runs from two separate trees compare by content
  // and not by address.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> shown;
  for (const comments::MarkedRun::Shown& s : run.shown) {
    shown.emplace_back(s.index, s.node_start, s.node_end, s.start, s.end);
  }
  return {run.order, run.text ? std::optional(run.text->to_string()) : std::nullopt, shown};
}

TEST(CommentLocations, TypingMovesTheMarkedRunsAsMarkingThemAgainWould) {
  // "hello" (2), a paragraph marker (3), choice point 6 showing "xy" (8) over "zw" (9), "end"
  // (10), "mid" (13, not marked), a marker (11), "tail" (12).
  const auto tree = [](const std::map<std::uint64_t, std::string>& typed) {
    // Takes the typed text for run n if the case has one, else the usual text, so the trees before
    // and after differ in the typed runs alone.
    auto run = [&](std::uint64_t n, const char* text) {
      const auto found = typed.find(n);
      return Node::text(id(n), found == typed.end() ? std::string(text) : found->second);
    };
    return Node::seq(
        id(1), {run(2, "hello"), Node::marker(id(3), node::MarkerKind::para()),
                Node::alt(id(6), {run(8, "xy"), run(9, "zw")}), run(10, "end"), run(13, "mid"),
                Node::marker(id(11), node::MarkerKind::para()), run(12, "tail")});
  };
  // Run 13 is left out on purpose: typing there touches no marked run, yet it shifts "tail" behind
  // it.
  const absl::flat_hash_set<Ulid> marked{id(2), id(8), id(9), id(10), id(12)};
  struct Case {
    const char* what;
    std::map<std::uint64_t, std::string> typed;
    // Whether follow_typing can bring the runs along. When it answers false, nothing further is
    // asked of them.
    bool followed;
  };
  // Growing "hello" to "hellooo" must move each shown run behind it by 2, and emptying "end" must
  // pull "tail" back by 3. With two runs typed, "tail" moves back by the 4 characters lost from
  // "hello" while growing by one itself. The hidden take has no place in the render map, and
  // typing in it is the one case that is not followed.
  const std::vector<Case> cases = {
      {"the first run grows", {{2, "hellooo"}}, true},
      {"the shown take grows", {{8, "xyz"}}, true},
      {"a run shrinks", {{10, "e"}}, true},
      {"a run emptied", {{10, ""}}, true},
      {"a run no comment marks", {{13, "middle"}}, true},
      {"two runs", {{2, "h"}, {12, "tails"}}, true},
      {"nothing typed", {}, true},
      {"a take that does not show", {{9, "zww"}}, false},
  };
  const Node before = tree({});
  const cursor::RenderMap from = cursor::RenderMap::build(before, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Node after = tree(c.typed);
    const cursor::RenderMap map = cursor::RenderMap::build(after, {});
    std::vector<Ulid> typed;
    for (const auto& [n, text] : c.typed) typed.push_back(id(n));
    // Marked afresh for each case, since follow_typing changes the runs in place.
    comments::MarkedRuns runs = comments::mark(before, from, marked);
    ASSERT_EQ(comments::follow_typing(runs, from, map, after, typed), c.followed);
    if (!c.followed) continue;
    // The measure: the new tree marked from nothing. The runs brought along must equal it in order
    // number, text and places.
    const comments::MarkedRuns want = comments::mark(after, map, marked);
    // Equal sizes, with each wanted run found below, mean that no marked run was lost and none was
    // added.
    ASSERT_EQ(runs.size(), want.size());
    for (const auto& [run, each] : want) {
      ASSERT_TRUE(runs.contains(run));
      EXPECT_EQ(plain(runs.at(run)), plain(each)) << run.to_string();
    }
  }
}

// Every thread located as the session did before it kept anything between answers: the whole
// tree numbered, the render map built anew.
std::vector<LocatedComment> located_afresh(const Session& session) {
  // Reads just the session's stored threads, ranges and tree, and goes through the same numbering,
  // marking and locating functions, so a difference from session.comments() points at what the
  // session carried over from earlier answers.
  const comment::Comments& stored = session.document.comments;
  absl::flat_hash_set<Ulid> marked;
  for (const auto& [run, list] : stored.ranges) marked.insert(run);
  const comments::NodeIndex index = comments::number_nodes(session.document.root, &marked);
  comments::RangesByComment by_thread;
  for (const auto& [run, list] : stored.ranges) {
    const auto numbered = index.find(run);
    // A run that is not in the tree has no number, and its ranges are left out. A thread with no
    // other range then has no list, and locate gives nothing for it.
    if (numbered == index.end()) continue;
    for (const comment::CommentRange& range : list) {
      // Turns the ranges round: they are stored by run, while locate wants them by thread, each
      // with the number of its run for sorting.
      by_thread[range.comment].push_back(
          comments::NumberedRange{numbered->second.order, TextRange{run, range.start, range.end}});
    }
  }
  const cursor::RenderMap map =
      cursor::RenderMap::build(session.document.root, session.document.configuration);
  const comments::MarkedRuns runs = comments::mark(session.document.root, map, marked);
  std::vector<comments::Located> found;
  for (const auto& [thread_id, thread] : stored.threads) {
    if (auto located = comments::locate(thread_id, thread, by_thread, runs)) {
      found.push_back(std::move(*located));
    }
  }
  // By place first, then by id for threads that start at the same place, which is the order
  // session.comments() must give.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.position, a.comment.id) < std::tie(b.position, b.comment.id);
  });
  std::vector<LocatedComment> out;
  for (comments::Located& located : found) out.push_back(std::move(located.comment));
  return out;
}

TEST(SessionComments, RandomEditsLocateThreadsAsAFreshReckoningDoes) {
  // Typing inside and outside commented words, breaks, joins, takes cycled, undo and redo,
  // threads added and resolved: after each, the threads the session locates (brought along
  // after typing, else located anew) equal those of a fresh reckoning.
  std::vector<Node> children;
  // Six paragraphs, with ids in tens so they never meet. For p = 0 these are run 10, choice point
  // 11 with takes 12 and 13, and marker 15; for odd p there is no choice point.
  for (std::uint64_t p = 0; p < 6; ++p) {
    const std::uint64_t base = 10 * (p + 1);
    children.push_back(Node::text(id(base), "paragraph words here"));
    if (p % 2 == 0) {
      children.push_back(Node::alt(id(base + 1), {Node::text(id(base + 2), " shown take"),
                                                  Node::text(id(base + 3), " hidden take")}));
    }
    children.push_back(Node::marker(id(base + 5), node::MarkerKind::para()));
  }
  // Fixed seeds make a failing run repeatable with the same standard library, and the traces name
  // the seed and the step.
  for (const unsigned seed : {1U, 2U, 3U}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Gives 0 to n - 1. n must be at least 1, since for 0 the upper bound would wrap round to a
    // huge number.
    auto below = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    Session session(document::Document{Node::seq(id(1), children), {}, {}});
    for (int i = 0; i < 4; ++i) {
      // The opening text is far longer than 4 characters, so the subtraction cannot wrap, and at +
      // 4 stays within the text.
      const std::size_t at = below(session.render_map().len - 4);
      session.select_in(std::nullopt, at, at + 4, Bias::After);
      (void)session.add_comment(kAda, "note");
    }
    for (int step = 0; step < 80; ++step) {
      SCOPED_TRACE(step);
      const std::size_t len = session.render_map().len;
      // The + 1 lets the caret land at the very end as well.
      session.goto_biased(below(len + 1), Bias::Before);
      // Of 12 choices, 0 to 4 type a letter, which weights the walk towards the path where located
      // threads are brought along. Results are thrown away: an edit that is refused, or an undo
      // with nothing to undo, is still a step after which both lists must agree.
      const std::size_t choice = below(12);
      if (choice < 5) {
        (void)session.insert("w");
      } else if (choice == 5) {
        (void)session.backspace(1);
      } else if (choice == 6) {
        (void)session.insert_marker(node::MarkerKind::para());
      } else if (choice == 7) {
        (void)session.switch_by(1);
      } else if (choice == 8) {
        (void)session.undo();
      } else if (choice == 9) {
        (void)session.redo();
      } else if (choice == 10 && len > 4) {
        // The branch asks for more than 4 characters, so len - 3 is at least 2 and from + 3 stays
        // within the text.
        const std::size_t from = below(len - 3);
        session.select_in(std::nullopt, from, from + 3, Bias::After);
        (void)session.add_comment(kHelper, "another");
      } else if (!session.document.comments.threads.empty()) {
        // Reached for choice 11, and for 10 when the text is too short. The thread is drawn from
        // all of them, so it may be resolved already.
        auto thread = session.document.comments.threads.begin();
        std::advance(thread,
                     static_cast<std::ptrdiff_t>(below(session.document.comments.threads.size())));
        (void)session.resolve_comment(thread->first, kAda);
      }
      // Stops at the first difference; later steps would build on a state that had already gone
      // apart.
      ASSERT_EQ(session.comments(), located_afresh(session));
    }
  }
}

// Many threads over ranges that overlap, nest, repeat and touch, in shown and hidden runs:
// the session opened over them holds, and locates, what a plain reckoning of the ranges gives.
TEST(SessionComments, OverlappingRangesOpenAsAPlainReckoningGivesThem) {
  // Flat text: run 2 at 0 (40 characters), a paragraph marker, choice point 4 showing run 5 at
  // 42 (run 6 hidden), run 7 at 67.
  struct Run {
    Ulid id;
    std::size_t order;  // pre-order number
    std::string text;
    // Flat offset of the run's first character, or empty for the hidden take.
    std::optional<std::size_t> shown_at;
  };
  // The letters run through the alphabet and start over after 26, so an excerpt taken one
  // character off reads differently.
  const auto letters = [](std::size_t n, char from) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(from + i % 26);
    return out;
  };
  // The order skips 2 and 3, the marker and the choice point. The flat offsets add up: 40
  // characters and 2 for the marker make 42, and 25 more make 67.
  const std::vector<Run> runs = {{id(2), 1, letters(40, 'a'), 0},
                                 {id(5), 4, letters(25, 'A'), 42},
                                 {id(6), 5, letters(25, 'a'), std::nullopt},
                                 {id(7), 6, letters(30, 'A'), 67}};
  document::Document given;
  given.root = Node::seq(
      id(1), {Node::text(id(2), runs[0].text), Node::marker(id(3), node::MarkerKind::para()),
              Node::alt(id(4), {Node::text(id(5), runs[1].text), Node::text(id(6), runs[2].text)}),
              Node::text(id(7), runs[3].text)});

  for (const std::uint32_t seed : {20261217u, 7u, 99u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 draw(seed);
    // The document is shared by all seeds, so the threads and ranges of the seed before must go
    // first.
    given.comments = {};
    // The ranges as given, by run and thread.
    std::map<std::pair<std::size_t, Ulid>, std::vector<std::pair<std::size_t, std::size_t>>> laid;
    // The last range exactly as it was given, before any cutting, so a repeat is a true copy.
    std::optional<std::pair<std::size_t, comment::CommentRange>> last;
    for (std::uint64_t c = 0; c < 120; ++c) {
      const Ulid thread_id = id(1000 + c);
      given.comments.threads.emplace(thread_id, thread("t" + std::to_string(c), c % 7 == 0));
      // The condition draws a new number at each test, so a thread gets one to three ranges and
      // the number of draws varies. Adding or moving a draw changes all the data that follows for
      // the seed.
      for (std::uint32_t k = 0; k < 1 + draw() % 3; ++k) {
        std::size_t r = draw() % runs.size();
        // The start may lie up to 2 past the run's end, and the length may be 0, so empty and
        // overlong ranges come up too.
        std::size_t start = draw() % (runs[r].text.size() + 3);
        std::size_t end = start + draw() % 16;
        // Every fifth range repeats the one before, for another thread.
        if (last && draw() % 5 == 0) {
          r = last->first;
          start = last->second.start;
          end = last->second.end;
        }
        given.comments.cover(runs[r].id, comment::CommentRange{thread_id, start, end});
        last = {r, comment::CommentRange{thread_id, start, end}};
        // The session receives the uncut range above; the reckoning keeps the part inside the run.
        // In run 5, with 25 characters, 22 to 30 becomes 22 to 25, while 26 to 30 has nothing left
        // and is dropped.
        end = std::min(end, runs[r].text.size());
        if (start < end) laid[{r, thread_id}].push_back({start, end});
      }
    }

    // The reckoning: a thread's ranges in a run, cut at the run's end, join where they
    // overlap or touch; a run lists them by end, then by thread.
    absl::btree_map<Ulid, std::vector<comment::CommentRange>> ranges;
    std::map<Ulid, std::vector<std::pair<std::size_t, comment::CommentRange>>> by_thread;
    for (auto& [where, list] : laid) {
      // Sorting by start lets a single pass join the ranges, comparing each one with the last
      // joined range alone.
      std::sort(list.begin(), list.end());
      std::vector<std::pair<std::size_t, std::size_t>> joined;
      for (const auto& [start, end] : list) {
        // Equality counts as joining: 2 to 5 and 5 to 8 become 2 to 8.
        if (!joined.empty() && start <= joined.back().second) {
          // The larger end is kept because a range may lie within the one before: 0 to 10 followed
          // by 3 to 5 must stay 0 to 10.
          joined.back().second = std::max(joined.back().second, end);
        } else {
          joined.push_back({start, end});
        }
      }
      for (const auto& [start, end] : joined) {
        const comment::CommentRange range{where.second, start, end};
        ranges[runs[where.first].id].push_back(range);
        by_thread[where.second].push_back({where.first, range});
      }
    }
    for (auto& [run, list] : ranges) {
      // Two joined ranges of one thread in one run cannot share an end, so this order has no ties
      // and the whole lists can be compared.
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return std::pair(a.end, a.comment) < std::pair(b.end, b.comment);
      });
    }
    std::vector<LocatedComment> located;
    for (auto& [thread_id, list] : by_thread) {
      // Document order of the runs, then the start, the same order in which a listed thread gives
      // its ranges.
      std::sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        return std::pair(runs[a.first].order, a.second.start) <
               std::pair(runs[b.first].order, b.second.start);
      });
      LocatedComment& out = located.emplace_back();
      out.comment = given.comments.threads.at(thread_id);
      out.id = thread_id;
      for (const auto& [r, range] : list) {
        out.ranges.push_back(TextRange{runs[r].id, range.start, range.end});
        // The text is plain ASCII, so byte positions and character offsets agree here.
        out.excerpts.push_back(runs[r].text.substr(range.start, range.end - range.start));
        // A range in the hidden take still counts as a range with an excerpt, but adds no span.
        if (runs[r].shown_at) {
          out.spans.push_back(
              FlatRange{*runs[r].shown_at + range.start, *runs[r].shown_at + range.end});
        }
      }
    }
    // A thread is placed by its first range, with the id as the tie-break. The search finds its
    // run each time, because the ranges were built from this same table.
    const auto position = [&](const LocatedComment& c) {
      const auto run = std::find_if(runs.begin(), runs.end(),
                                    [&](const Run& r) { return r.id == c.ranges.front().run; });
      return std::tuple(run->order, c.ranges.front().start, c.id);
    };
    std::sort(located.begin(), located.end(),
              [&](const auto& a, const auto& b) { return position(a) < position(b); });

    const Session session(given);
    // Opening the session must itself cut, join and order the ranges, since it was given them raw.
    EXPECT_EQ(session.document.comments.ranges, ranges);
    // A thread whose ranges were all empty or past the end is missing from by_thread, and the
    // opened session must not hold it either.
    EXPECT_EQ(session.document.comments.threads.size(), by_thread.size());
    EXPECT_EQ(session.comments(), located);
    const cursor::RenderMap shown = session.render_map();
    // Built from the bare tree as given, to show that the text the session shows, with its markers
    // and choice points, is the same however many comments lie over it.
    const cursor::RenderMap plain = cursor::RenderMap::build(given.root, given.configuration);
    EXPECT_EQ(shown.spans, plain.spans);
    EXPECT_EQ(shown.markers, plain.markers);
    EXPECT_EQ(shown.alts, plain.alts);
    EXPECT_EQ(shown.len, plain.len);
  }
}

}  // namespace session_comments_test
}  // namespace quenna::session
