/*
 * Checks that comment threads and the marks that anchor them survive the trip from a Document into
 * a Peer's engine and back. Threads go into doc.comments.threads and their ranges in through
 * cover; Peer::from_document writes both, and document() joins them again, so a thread shows only
 * while its record reads and some marked text is left. Other tests skip the peer's projection and
 * call the mark, time and author readers directly, and the last one merges the edits of two peers.
 * Ids from 50 up are threads, ids from 90 up are replies, and small ids are nodes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/comments.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {
namespace {

using comment::Author;
using comment::AuthorKind;
using comment::Comment;
using comment::CommentRange;
using comment::Reply;
using comment::Resolution;
using document::Document;
using node::Node;
using testing::failure;
using testing::id;
using testing::must;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;
using zorl_internal::handler::TextDelta;

// The two authors differ in kind as well as in name, so a reading that mixed up either field would
// fail a comparison.
const Author kAnn{"Ann", AuthorKind::Person};
const Author kBot{"Helper", AuthorKind::Agent};

// Gives an open thread by Ann with no replies; tests set those fields afterwards. The quarter
// second in its time means that every thread built here also carries a fraction through the
// engine.
Comment thread(std::string body) {
  return Comment{kAnn, DateTime{1'700'000'000, 250'000'000}, std::move(body), {}, std::nullopt};
}

using RangeMap = absl::btree_map<Ulid, std::vector<CommentRange>>;

// Covers both optional parts of a thread, replies and resolution, together with ranges that
// overlap, split and span nodes.
TEST(PeerComments, ThreadsRoundTripThroughTheEngine) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "one two three"), Node::text(id(3), "four")});
  Comment replied = thread("with replies");
  // The second reply is dated one day before 1970 plus a microsecond: negative seconds with a
  // positive nanosecond part, which must not be folded together or rounded on the way.
  replied.replies = {Reply{id(90), kBot, DateTime{1'700'000'100, 0}, "first"},
                     Reply{id(91), kAnn, DateTime{-86'400, 1'000}, "second"}};
  Comment resolved = thread("resolved");
  resolved.resolved = Resolution{kBot, DateTime{1'700'000'200, 1}};
  doc.comments.threads = {{id(50), replied}, {id(51), resolved}, {id(52), thread("split")}};
  // 50 and 51 overlap; 52 is split by unmarked text and spans two runs.
  doc.comments.cover(id(2), {id(50), 0, 7});
  // Offsets are half open and count characters within one text node, so 4..13 of "one two three"
  // is "two three".
  doc.comments.cover(id(2), {id(51), 4, 13});
  doc.comments.cover(id(2), {id(52), 0, 3});
  doc.comments.cover(id(2), {id(52), 8, 13});
  doc.comments.cover(id(3), {id(52), 0, 4});
  const Peer peer = must(Peer::from_document(3, doc));
  const Document back = must(peer.document());
  EXPECT_EQ(back.comments.threads, doc.comments.threads);
  // Read back in the order the marks close along the text.
  EXPECT_EQ(back.comments.ranges,
            (RangeMap{{id(2), {{id(52), 0, 3}, {id(50), 0, 7}, {id(51), 4, 13}, {id(52), 8, 13}}},
                      {id(3), {{id(52), 0, 4}}}}));
  // And a copy of the engine bytes reads the same.
  EXPECT_EQ(must(testing::copy_of(peer, 4).document()).comments, back.comments);
}

// A document written into a fresh peer shows its threads as reading their records back from
// the engine gives them, whatever times they carry: a time the reader cannot take hides its
// thread (or its reply) in both.
TEST(PeerComments, WrittenThreadsShowAsTheirRecordsRead) {
  // Past nine digits of year, a time is written but not read back.
  const DateTime unreadable{40'000'000'000'000'000, 0};
  const DateTime unreadable_before{-40'000'000'000'000'000, 0};
  // Each of these threads puts the time under test in a different field, since a bad reply time
  // costs just that reply while a bad time on the thread or on its resolution costs the whole
  // thread.
  Comment late_reply = thread("a reply that does not read");
  late_reply.replies = {Reply{id(90), kBot, unreadable, "dropped"},
                        Reply{id(91), kAnn, DateTime{253'402'300'800, 1}, "year 10000, kept"}};
  Comment late_resolution = thread("resolved at a time that does not read");
  late_resolution.resolved = Resolution{kBot, unreadable_before};
  Comment late = thread("written at a time that does not read");
  late.at = unreadable;
  Comment early = thread("long ago, in \u00e9t\u00e9 \U0001F600");
  // The base value is the start of year 1. Year 0 has 366 days, so 400 days earlier falls in year
  // -1, and the time must still read back with all nine digits of its fraction.
  early.at = DateTime{-62'135'596'800 - 86'400 * 400, 999'999'999};
  // An empty author name and an empty body are valid content and must not be taken for missing
  // fields.
  early.resolved = Resolution{Author{"", AuthorKind::Agent}, DateTime{0, 1'000}};
  Comment empty = thread("");
  const std::vector<Comment> threads{late_reply, late_resolution, late, early, empty};

  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcdefghij")});
  // Threads get ids 50 to 54 in the order of the vector, each with its own two characters: 50 on
  // 0..2, 51 on 1..3, up to 54 on 4..6. All of them are anchored, so a thread missing below is
  // missing because of its times.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    doc.comments.threads.emplace(id(50 + i), threads[i]);
    doc.comments.cover(id(2), {id(50 + i), i, i + 2});
  }
  const Peer peer = must(Peer::from_document(3, doc));
  const Document shown = must(peer.document());
  // The copy has nothing but the engine's bytes to read its threads from.
  const Document read = must(testing::copy_of(peer, 4).document());
  // Comparing the two readings would still pass if both lost the same thread, so the lines after
  // it pin down what is hidden and what is kept.
  EXPECT_EQ(shown.comments, read.comments);
  EXPECT_FALSE(shown.comments.threads.contains(id(51)));
  EXPECT_FALSE(shown.comments.threads.contains(id(52)));
  // The first reply has the unreadable time and goes; the one from year 10000 stays, and so does
  // the thread around them.
  EXPECT_EQ(shown.comments.threads.at(id(50)).replies, std::vector<Reply>{late_reply.replies[1]});
  EXPECT_EQ(shown.comments.threads.at(id(53)), early);
  EXPECT_EQ(shown.comments.threads.at(id(54)), empty);
}

// A record changed between writing a document and its first projection shows as changed.
TEST(PeerComments, ARecordChangedBeforeTheFirstReadingShowsChanged) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcdef")});
  doc.comments.threads = {{id(50), thread("a")}};
  doc.comments.cover(id(2), {id(50), 0, 2});
  Peer peer = must(Peer::from_document(3, doc));
  // These edits come before any document() call on purpose: whatever the peer remembers from
  // from_document must give way to the changed record.
  must(peer.reply(id(50), Reply{id(90), kBot, DateTime{5, 0}, "later"}));
  must(peer.resolve(id(50), Resolution{kBot, DateTime{6, 0}}));
  const Document back = must(peer.document());
  EXPECT_EQ(back.comments.threads.at(id(50)).replies.size(), 1u);
  EXPECT_TRUE(back.comments.threads.at(id(50)).resolved);
}

// A projection needs both halves of a comment. Thread 51 has a record but no marks, and 52 has
// marks but no record, so neither shows; only 50 has both.
TEST(PeerComments, OnlyAnchoredThreadsAndRecordedMarksShow) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcdef")});
  doc.comments.threads = {{id(50), thread("kept")}, {id(51), thread("no marks")}};
  doc.comments.cover(id(2), {id(50), 0, 2});
  doc.comments.cover(id(2), {id(52), 2, 4});  // no record
  doc.comments.cover(id(2), {id(50), 5, 9});  // clamped to 5..6
  doc.comments.cover(id(2), {id(50), 7, 9});  // empty once clamped: no mark
  Peer peer = must(Peer::from_document(3, doc));
  Document back = must(peer.document());
  // Two separate stretches of one thread stay two ranges. The text has six characters, so 5..9
  // ends at 6, and 7..9 lies wholly past the end.
  EXPECT_EQ(back.comments.ranges, (RangeMap{{id(2), {{id(50), 0, 2}, {id(50), 5, 6}}}}));
  EXPECT_EQ(back.comments.threads.size(), 1u);
  EXPECT_TRUE(back.comments.threads.contains(id(50)));
  // Deleting all the marked text takes the thread out of the projection.
  must(peer.delete_text(id(2), 5, 1));
  // The later stretch was deleted first, so the offsets 0..2 still name the first one here.
  must(peer.delete_text(id(2), 0, 2));
  back = must(peer.document());
  EXPECT_TRUE(back.comments.ranges.empty());
  EXPECT_TRUE(back.comments.threads.empty());
}

TEST(PeerComments, TypingAtACommentedEdgeStaysOutside) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcd")});
  doc.comments.threads = {{id(50), thread("t")}};
  doc.comments.cover(id(2), {id(50), 1, 3});
  Peer peer = must(Peer::from_document(3, doc));
  // The comment covers "bc" in "abcd". X at 3 and Y at 1 land on its two edges and give "aYbcXd",
  // which moves the range to 2..4; Z at 4 is again its end edge. None of the three joins, so the
  // range keeps its length of two.
  must(peer.insert_text(id(2), 3, "X"));
  must(peer.insert_text(id(2), 1, "Y"));
  must(peer.insert_text(id(2), 4, "Z"));
  EXPECT_EQ(must(peer.document()).comments.ranges, (RangeMap{{id(2), {{id(50), 2, 4}}}}));
  // Typing inside the range joins it.
  must(peer.insert_text(id(2), 3, "W"));
  // W goes in at 3, between b and c, so the range grows from 2..4 to 2..5.
  EXPECT_EQ(must(peer.document()).comments.ranges, (RangeMap{{id(2), {{id(50), 2, 5}}}}));
}

// Runs one thread through its whole life by way of the peer's own methods, then checks how each of
// them fails.
TEST(PeerComments, AddReplyResolveReopen) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcdef"), Node::text(id(3), "gh")});
  Peer peer = must(Peer::from_document(3, doc));
  // add_comment clamps as from_document does: 4..99 becomes 4..6 in a run of six characters, and
  // the empty 2..2 leaves no mark.
  const std::vector<RunRange> ranges = {{id(2), 4, 99}, {id(3), 0, 1}, {id(3), 2, 2}};
  must(peer.add_comment(id(50), ranges, thread("added")));
  must(peer.reply(id(50), Reply{id(90), kBot, DateTime{5, 0}, "sure"}));
  must(peer.resolve(id(50), Resolution{kAnn, DateTime{6, 0}}));
  // Resolving again is allowed and replaces the earlier resolution, so the result names the second
  // author and time.
  must(peer.resolve(id(50), Resolution{kBot, DateTime{7, 0}}));
  Document back = must(peer.document());
  Comment want = thread("added");
  want.replies = {Reply{id(90), kBot, DateTime{5, 0}, "sure"}};
  want.resolved = Resolution{kBot, DateTime{7, 0}};
  EXPECT_EQ(back.comments.threads.at(id(50)), want);
  EXPECT_EQ(back.comments.ranges, (RangeMap{{id(2), {{id(50), 4, 6}}}, {id(3), {{id(50), 0, 1}}}}));
  must(peer.reopen(id(50)));
  // Reopening a thread that is already open succeeds and changes nothing.
  must(peer.reopen(id(50)));
  EXPECT_FALSE(must(peer.document()).comments.threads.at(id(50)).resolved);

  // Thread 51 has no record yet, and all three calls report that in the same way.
  for (const auto& error :
       {failure(peer.reply(id(51), want.replies[0])), failure(peer.resolve(id(51), *want.resolved)),
        failure(peer.reopen(id(51)))}) {
    EXPECT_EQ(error.message(), "a tree node is missing its comment");
  }
  // With a string where the list of replies belongs, reply must report an error of its own,
  // different from the one for an absent record.
  must(peer.record(id(50))->insert("replies", ZorlValue("none")));
  EXPECT_EQ(failure(peer.reply(id(50), want.replies[0])).message(),
            "a tree node is missing its replies");
  // Node 9 is not in the tree, so the comment has nowhere to anchor and the call fails on the
  // node.
  EXPECT_TRUE(failure(peer.add_comment(id(51), std::vector<RunRange>{{id(9), 0, 1}}, want))
                  .is<CollaborationError::NoSuchNode>());
}

// Writes odd values straight into the engine records. Reading must confine each kind of damage to
// its own record or field, so that document() as a whole still succeeds.
TEST(PeerComments, DamagedRecordsReadLeniently) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abcdef")});
  doc.comments.threads = {{id(50), thread("a")}, {id(51), thread("b")}, {id(52), thread("c")}};
  // All three threads cover the same two characters, which lets the number of ranges at the end
  // show which threads were left out.
  for (const std::uint64_t n : {50, 51, 52}) doc.comments.cover(id(2), {id(n), 0, 2});
  Peer peer = must(Peer::from_document(3, doc));
  // 50: a resolution without "by" hides the thread. 51: a plain "resolved" reads unresolved.
  // 52: a reply without an id is dropped.
  const auto broken =
      must(must(peer.record(id(50)))
               .insert_container("resolved",
                                 zorl_internal::handler::Handler(MapHandler::new_detached())));
  // The time is valid, so the absent author alone makes this resolution unreadable.
  must(broken.get_if<MapHandler>()->insert("at", ZorlValue("2026-03-01T09:15:00Z")));
  must(must(peer.record(id(51))).insert("resolved", ZorlValue(true)));
  must(peer.reply(id(52), Reply{id(90), kBot, DateTime{5, 0}, "kept"}));
  must(peer.record(id(52)));
  // A key that is no ULID cannot name a thread; it has to be passed over without failing the
  // projection.
  must(peer.comments_map().insert("not a ulid", ZorlValue("x")));
  peer.commit();
  const Document back = must(peer.document());
  EXPECT_FALSE(back.comments.threads.contains(id(50)));
  EXPECT_FALSE(back.comments.threads.at(id(51)).resolved);
  EXPECT_EQ(back.comments.threads.at(id(52)).replies.size(), 1u);
  // Hiding thread 50 takes its range along, which leaves those of 51 and 52.
  EXPECT_EQ(back.comments.ranges.at(id(2)).size(), 2u);
}

// Feeds hand-made deltas to ranges_of, so the rules for merging, filtering and counting are tested
// without an engine.
TEST(CommentRanges, MarksBecomeRangesInTextOrder) {
  // Wraps the attributes in an optional because an insert holds them that way; unmarked text is
  // written as nullopt instead.
  const auto attrs = [](std::vector<std::pair<std::string, ZorlValue>> entries) {
    ZorlMap map;
    for (auto& [key, value] : entries) map.insert_or_assign(key, value);
    return std::optional<ZorlMap>(std::move(map));
  };
  const std::string a = comments::key(id(50));
  const std::string b = comments::key(id(51));
  struct Case {
    std::string name;
    std::vector<TextDelta> delta;
    std::vector<CommentRange> want;
  };
  // In the first case a runs through "ab", "c" and "de" and merges into 0..5, while b covers only
  // "c" and closes earlier, so 2..3 comes first. In the last case the emoji is one character, so
  // the first stretch is 0..2; unmarked "b" takes 2..3 and breaks the range, and "c" gives 3..4. A
  // string such as "yes" anchors just as true does.
  const std::vector<Case> cases = {
      {"three adjacent inserts with one key",
       {{TextDelta::Insert{"ab", attrs({{a, true}})}},
        {TextDelta::Insert{"c", attrs({{a, true}, {b, true}})}},
        {TextDelta::Insert{"de", attrs({{a, true}})}}},
       {{id(51), 2, 3}, {id(50), 0, 5}}},
      {"null, false and odd keys are no anchors",
       {{TextDelta::Insert{"ab", attrs({{a, ZorlValue()}, {b, false}})}},
        {TextDelta::Insert{"c",
                           attrs({{"comment:", true}, {"comment:xyz", true}, {"bold", true}})}},
        {TextDelta::Insert{"d", std::nullopt}}},
       {}},
      {"interrupted by unmarked text, astral characters counted once",
       {{TextDelta::Insert{"😀a", attrs({{a, true}})}},
        {TextDelta::Insert{"b", std::nullopt}},
        {TextDelta::Insert{"c", attrs({{a, "yes"}})}}},
       {{id(50), 0, 2}, {id(50), 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(comments::ranges_of(c.delta), c.want);
  }
}

// A text's ranges are read from its marks' own stretches; they are what its delta shows.
TEST(CommentRanges, MarkStretchesGiveWhatTheDeltaShows) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "one two three four five six")});
  // All twelve ids get records, but 60 is marked only later, directly on the text, and 61 not at
  // all.
  for (std::uint64_t n = 50; n < 62; ++n) doc.comments.threads.emplace(id(n), thread("t"));
  // Nested on one word, overlapping, touching, repeated, and one split by another's text.
  for (std::uint64_t n = 50; n < 55; ++n) doc.comments.cover(id(2), {id(n), 4, 7});
  doc.comments.cover(id(2), {id(55), 0, 10});
  doc.comments.cover(id(2), {id(56), 5, 20});
  doc.comments.cover(id(2), {id(57), 20, 27});
  doc.comments.cover(id(2), {id(58), 8, 13});
  // Covering the same stretch twice must still come out as one range.
  doc.comments.cover(id(2), {id(58), 8, 13});
  doc.comments.cover(id(2), {id(59), 0, 27});
  Peer peer = must(Peer::from_document(3, doc));
  const auto text = must(peer.text(id(2)));
  // A value that still counts, one that does not, and a removal in the middle of a range.
  must(text.mark(2, 6, comments::key(id(55)), ZorlValue("yes")));
  must(text.mark(21, 23, comments::key(id(57)), ZorlValue(false)));
  must(text.mark(10, 12, comments::key(id(59)), ZorlValue()));
  must(text.mark(14, 18, comments::key(id(60)), ZorlValue(std::int64_t{2})));
  must(text.mark(0, 3, "comment:not-a-ulid", ZorlValue(true)));
  // Both edits follow the marking, so the ranges must be given in the offsets of the edited text.
  // After the deletion, 9 is offset 10 of the original text, the point where 55 ends and the gap
  // cut into 59 begins.
  must(text.delete_(5, 1, zorl_internal::handler::TextPositionKind::UnicodeChars));
  must(text.insert(9, "xy", zorl_internal::handler::TextPositionKind::UnicodeChars));
  const auto from_delta = comments::ranges_of(must(text.get_delta()));
  EXPECT_EQ(must(comments::ranges(text)), from_delta);
  // 50 to 54 give one range each, which makes five; 55, 56, 58 and 60 add four; 57 and 59 are each
  // cut in two and add four more. The fixed count also rules out that both readings agree by being
  // empty.
  EXPECT_EQ(from_delta.size(), 13u);
}

// Pins the stored form of times and authors. Writing uses as few fraction digits as hold the
// value, in groups of three: none, three, six or nine.
TEST(CommentRecords, TimesAndAuthorsReadStrictly) {
  EXPECT_EQ(comments::time(DateTime::from_civil(2026, 3, 1, 9, 15, 0, 0)), "2026-03-01T09:15:00Z");
  EXPECT_EQ(comments::time(DateTime::from_civil(2026, 3, 1, 9, 15, 0, 250'000'000)),
            "2026-03-01T09:15:00.250Z");
  EXPECT_EQ(comments::time(DateTime{0, 1'000}), "1970-01-01T00:00:00.000001Z");
  EXPECT_EQ(comments::time(DateTime{0, 1}), "1970-01-01T00:00:00.000000001Z");
  // An offset from UTC is accepted and converted: 10:15 at +01:00 is 09:15 UTC.
  EXPECT_EQ(comments::read_time(ZorlValue("2026-03-01T10:15:00+01:00")),
            DateTime::from_civil(2026, 3, 1, 9, 15, 0, 0));
  EXPECT_FALSE(comments::read_time(ZorlValue("yesterday")));
  EXPECT_FALSE(comments::read_time(ZorlValue(std::int64_t{5})));

  // Takes engine values instead of strings, so the tests can pass a field of the wrong type.
  const auto author = [](ZorlValue name, ZorlValue kind) {
    ZorlMap map;
    map.insert_or_assign("name", std::move(name));
    map.insert_or_assign("kind", std::move(kind));
    return ZorlValue(zorl_common::ZorlMapValue(std::move(map)));
  };
  EXPECT_EQ(comments::read_author(author(ZorlValue("Ann"), ZorlValue("agent"))),
            (Author{"Ann", AuthorKind::Agent}));
  // The kind must match exactly, capitals included, and the name must be a string; otherwise there
  // is no author at all, not one with a default.
  EXPECT_FALSE(comments::read_author(author(ZorlValue("Ann"), ZorlValue("Person"))));
  EXPECT_FALSE(comments::read_author(author(ZorlValue(std::int64_t{1}), ZorlValue("person"))));
  EXPECT_FALSE(comments::read_author(ZorlValue("Ann")));
}

// Both peers start from the same state and edit without seeing each other, with edits chosen to
// meet: one forks a run that the other comments on, and one comments on text that the other
// splits.
TEST(PeerComments, TwoPeersEditingConcurrentlyConverge) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "alpha beta gamma"), Node::text(id(3), "delta"),
                               Node::text(id(4), "epsilon")});
  doc.comments.threads = {{id(50), thread("old")}};
  doc.comments.cover(id(2), {id(50), 6, 10});
  Peer left = must(Peer::from_document(3, doc));
  Peer right = testing::copy_of(left, 4);
  // The versions are taken before any edit, so an export since the other side's version holds just
  // what that side lacks.
  const auto base_left = left.version();
  const auto base_right = right.version();

  must(left.fork(id(2), 6, 10));
  must(left.add_comment(id(60), std::vector<RunRange>{{id(3), 0, 3}}, thread("left")));
  must(right.split_text(id(3), 2, node::MarkerKind::para()));
  must(right.delete_node(id(4)));
  must(right.add_comment(id(61), std::vector<RunRange>{{id(2), 0, 5}}, thread("right")));
  // The reply goes into the thread's record, so it must reach thread 50 even though the other peer
  // forks the commented word at the same time.
  must(right.reply(id(50), Reply{id(92), kBot, DateTime{9, 0}, "on it"}));

  const auto updates = [](const Peer& from, const auto& since) {
    return *from.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{since}});
  };
  // Both exports are made before either peer applies one, so each carries one side's edits alone.
  const auto to_right = updates(left, base_right);
  const auto to_left = updates(right, base_left);
  must(left.apply(to_left));
  must(right.apply(to_right));
  const Document l = must(left.document());
  const Document r = must(right.document());
  EXPECT_EQ(l.root, r.root);
  EXPECT_EQ(l.configuration, r.configuration);
  EXPECT_EQ(l.comments, r.comments);
  // Equality would also hold if both sides had lost the same thread, hence the count: the old one
  // and one from each peer.
  EXPECT_EQ(l.comments.threads.size(), 3u);
  EXPECT_EQ(testing::shape(l), testing::shape(r));
}

}  // namespace
}  // namespace quenna::collaboration
