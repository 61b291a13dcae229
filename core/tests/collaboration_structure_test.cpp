/*
 * Exercises the structural edits of a peer: splitting, pasting, adding and retyping markers,
 * deleting, emptying and moving nodes. The tests build a small Document, hand it to a peer, run an
 * edit and compare the document read back, mostly as a compact shape string, along with node ids,
 * comment ranges or errors where they matter. Table cases get a fresh peer each, so no edit leaks
 * into the next case. The last two tests also count commits, holding edits to one commit when they
 * write and none when they are refused or change nothing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::collaboration {
namespace {

using comment::CommentRange;
using document::Document;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using testing::CommitCounter;
using testing::failure;
using testing::id;
using testing::must;
using testing::shape;

// Gives a comment thread that is not resolved; the case that reopens thread 50 relies on this to
// expect no write.
comment::Comment note(std::string body) {
  return comment::Comment{{"Ann", comment::AuthorKind::Person},
                          DateTime{1'700'000'000, 0},
                          std::move(body),
                          {},
                          std::nullopt};
}

// 'hello' P 'world', with comment 50 on "ell".
Document prose_doc() {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "hello"), Node::marker(id(3), MarkerKind::para()),
                               Node::text(id(4), "world")});
  doc.comments.threads[id(50)] = note("look");
  // The end offset is left out: 1 to 4 covers e, l, l and not the final o. A cut at 2 therefore
  // falls inside the range, while cuts at 0 and 5 leave it whole on one side.
  doc.comments.cover(id(2), {id(50), 1, 4});
  return doc;
}

// The run that is split keeps its id and the text before the cut; the text after it goes to a new
// run. Comment ranges are divided at the same place, and those on the new run count from its own
// start.
TEST(PeerStructure, SplitKeepsTheTailsCommentMarks) {
  struct Case {
    std::size_t offset;
    // In shape strings quotes hold a run's text, P is a paragraph marker, B a line break and S
    // with a digit a section of that level. Square brackets are a sequence, braces a choice point
    // with its takes between bars, # a label and * the configured take.
    std::string after;
    std::vector<CommentRange> head;  // comment ranges left on run 2
    std::vector<CommentRange> tail;  // on the new run
  };
  // At offset 2 the range 1 to 4 becomes 1 to 2 on "he", and 2 to 4 becomes 0 to 2 on "llo".
  // Offset 9 lies past the five characters and acts as 5, giving an empty tail rather than an
  // error.
  const std::vector<Case> cases = {
      {0, "['' P 'hello' P 'world']", {}, {{id(50), 1, 4}}},
      {2, "['he' P 'llo' P 'world']", {{id(50), 1, 2}}, {{id(50), 0, 2}}},
      {5, "['hello' P '' P 'world']", {{id(50), 1, 4}}, {}},
      {9, "['hello' P '' P 'world']", {{id(50), 1, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Peer peer = must(Peer::from_document(3, prose_doc()));
    const auto [marker, run] = must(peer.split_text(id(2), c.offset, MarkerKind::para()));
    const Document after = must(peer.document());
    EXPECT_EQ(shape(after), c.after);
    EXPECT_EQ(testing::at(after.root, {1}).id(), marker);
    EXPECT_EQ(testing::at(after.root, {2}).id(), run);
    // A run without comments may have no entry in the map at all, so a missing entry is read as an
    // empty list.
    const auto ranges = [&](const Ulid& of) {
      const auto it = after.comments.ranges.find(of);
      return it == after.comments.ranges.end() ? std::vector<CommentRange>{} : it->second;
    };
    EXPECT_EQ(ranges(id(2)), c.head);
    EXPECT_EQ(ranges(run), c.tail);
  }
}

// At offset 0 the run is not cut: it stays whole behind the pasted nodes with its id and comments.
// Elsewhere the tail becomes a new run, even when it is empty, and the id given back names the run
// that follows the paste.
TEST(PeerStructure, PasteGoesBeforeTheRunAtZeroAndCutsItElsewhere) {
  struct Case {
    std::size_t offset;
    std::string after;
    bool same_run;
    std::vector<CommentRange> tail;  // comment ranges on the run after the pasted nodes
  };
  const std::vector<Case> cases = {
      {0, "['AB' P 'hello' P 'world']", true, {{id(50), 1, 4}}},
      {2, "['he' 'AB' P 'llo' P 'world']", false, {{id(50), 0, 2}}},
      {5, "['hello' 'AB' P '' P 'world']", false, {}},
      {7, "['hello' 'AB' P '' P 'world']", false, {}},
  };
  const std::vector<Node> pasted = {Node::text(id(20), "AB"),
                                    Node::marker(id(21), MarkerKind::para())};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Peer peer = must(Peer::from_document(3, prose_doc()));
    const Ulid after_id = must(peer.insert_nodes(id(2), c.offset, pasted, {}));
    const Document after = must(peer.document());
    EXPECT_EQ(shape(after), c.after);
    EXPECT_EQ(after_id == id(2), c.same_run);
    // Two nodes are pasted, so an uncut run sits at index 2; after a cut the head takes index 0
    // and pushes the tail to index 3.
    const std::size_t index = c.offset == 0 ? 2 : 3;
    EXPECT_EQ(testing::at(after.root, {index}).id(), after_id);
    // Pasted text carries no comment, even where it lands inside a commented range.
    EXPECT_FALSE(after.comments.ranges.contains(id(20)));
    const auto tail = after.comments.ranges.find(after_id);
    EXPECT_EQ(tail == after.comments.ranges.end() ? std::vector<CommentRange>{} : tail->second,
              c.tail);
  }
}

TEST(PeerStructure, APasteTooDeepToProjectIsRefusedBeforeCutting) {
  // Sequences `levels` deep with one run at the bottom.
  const auto chain = [](std::size_t levels) {
    Node node = Node::text(id(1000), "deep");
    // The run counts as the first level, so the loop wraps it levels - 1 times, and chain(1) would
    // be the bare run.
    for (std::size_t i = 1; i < levels; ++i) node = Node::seq(id(1000 + i), {std::move(node)});
    return node;
  };
  Peer peer = must(Peer::from_document(3, prose_doc()));
  // The root sequence adds a level above the pasted nodes, so a chain of kMaxDepth is one too deep
  // here and kMaxDepth - 1 just fits.
  const std::vector<Node> too_deep = {chain(kMaxDepth)};
  EXPECT_TRUE(failure(peer.insert_nodes(id(2), 2, too_deep, {})).is<CollaborationError::TooDeep>());
  // Had the depth been checked only after the cut, the refused paste would have left 'he' and
  // 'llo' behind.
  EXPECT_EQ(shape(must(peer.document())), "['hello' P 'world']");
  const std::vector<Node> fits = {chain(kMaxDepth - 1)};
  must(peer.insert_nodes(id(2), 2, fits, {}));
  // The five children are the head "he", the chain, the tail "llo", the marker and "world".
  EXPECT_EQ(must(peer.document()).root.children().size(), 5u);
}

TEST(PeerStructure, MarkersAndRunsAroundNodes) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::alt(id(4), {Node::text(id(5), "x")}), Node::text(id(6), "y")});
  doc.configuration[id(4)] = id(5);
  Peer peer = must(Peer::from_document(3, doc));
  // Appending a marker also puts an empty run after it, the last '' in the shape below; prepending
  // one adds no run.
  must(peer.append_marker(MarkerKind::section(HeadingLevel(2))));
  must(peer.prepend_marker(MarkerKind::line_break()));
  must(peer.insert_marker_before(id(6), MarkerKind::para()));
  const Ulid run = must(peer.add_text_after(id(4)));
  const Document after = must(peer.document());
  EXPECT_EQ(shape(after), "[B {*'x'} '' P 'y' S2 '']");
  EXPECT_EQ(testing::at(after.root, {2}).id(), run);

  // A take gets a sequence of its own when a marker goes before it.
  must(peer.insert_marker_before(id(5), MarkerKind::para()));
  // The marker cannot stand beside the run as a take of its own, so both go into a new sequence,
  // and the configured choice, shown by *, moves to that sequence.
  EXPECT_EQ(shape(must(peer.document())), "[B {*[P 'x']} '' P 'y' S2 '']");
}

TEST(PeerStructure, SetMarkerKindRetypesMarkersOnly) {
  Peer peer = must(Peer::from_document(3, prose_doc()));
  must(peer.set_marker_kind(id(3), MarkerKind::section(HeadingLevel(3))));
  EXPECT_EQ(shape(must(peer.document())), "['hello' S3 'world']");
  must(peer.set_marker_kind(id(3), MarkerKind::line_break()));
  EXPECT_EQ(shape(must(peer.document())), "['hello' B 'world']");
  // The section's level 3 has to leave the node's metadata when the kind becomes one without a
  // level.
  EXPECT_FALSE(nodes::level(must(nodes::meta(peer.tree(), *peer.tree_id(id(3))))));
  EXPECT_EQ(failure(peer.set_marker_kind(id(2), MarkerKind::para())).message(),
            fmt::format("node {} is a text node, not a marker", id(2)));
  EXPECT_TRUE(failure(peer.set_marker_kind(id(9), MarkerKind::para()))
                  .is<CollaborationError::NoSuchNode>());
}

// When a deletion leaves a single take, that take replaces the choice point and its label goes
// with it. Deleting 5 then 6 first leaves two takes, then 'w' alone, which moves up to the root
// without #M.
TEST(PeerStructure, DeletingTakesPromotesALoneOne) {
  struct Case {
    std::vector<std::uint64_t> deleted;
    std::string after;
  };
  const std::vector<Case> cases = {
      {{5}, "[{'y'#L | 'w'#M}]"},
      {{7}, "[{'x' | 'y'#L}]"},
      {{5, 6}, "['w']"},
      {{7, 5}, "['y']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    Document doc;
    doc.root = Node::seq(
        id(1),
        {Node::alt(id(4), {Node::text(id(5), "x"), Node::text(id(6), "y"), Node::text(id(7), "w")},
                   {std::nullopt, "L", "M"})});
    Peer peer = must(Peer::from_document(3, doc));
    for (const std::uint64_t n : c.deleted) must(peer.delete_node(id(n)));
    EXPECT_EQ(shape(must(peer.document())), c.after);
  }
  // A choice point that began with one take has nothing left to promote when that take is deleted,
  // so it stays in place, empty.
  Document doc;
  doc.root = Node::seq(id(1), {Node::alt(id(4), {Node::text(id(5), "x")})});
  Peer peer = must(Peer::from_document(3, doc));
  must(peer.delete_node(id(5)));
  EXPECT_EQ(shape(must(peer.document())), "[{}]");
  EXPECT_TRUE(failure(peer.delete_node(id(1))).is<CollaborationError::CannotDeleteRoot>());
  EXPECT_TRUE(failure(peer.delete_node(id(5))).is<CollaborationError::NoSuchNode>());
}

// Emptying reuses a run already in the tree, however deep, and lifts it to the root sequence with
// its text cleared; a new run is made only when there is none.
TEST(PeerStructure, EmptyDocumentKeepsOneEmptyRun) {
  struct Case {
    std::string name;
    Node root;
    std::optional<std::uint64_t> kept;  // the run kept, none when a new one is made
  };
  const std::vector<Case> cases = {
      {"a bare run", Node::text(id(2), "all"), 2},
      {"no run anywhere", Node::seq(id(1), {Node::marker(id(3), MarkerKind::para())}), {}},
      {"a run inside a take",
       Node::seq(id(1), {Node::marker(id(3), MarkerKind::para()),
                         Node::alt(id(4), {Node::seq(id(5), {Node::text(id(6), "in")})})}),
       6},
      {"a choice point at the root", Node::alt(id(4), {Node::text(id(5), "x")}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    doc.root = c.root.clone();
    Peer peer = must(Peer::from_document(3, doc));
    const Ulid run = must(peer.empty_document());
    const Document after = must(peer.document());
    // A root that is itself a run stays the root, with the same id and no text. It has no
    // children, so the checks below for a sequence do not apply.
    if (c.root.get_if<node::Text>() != nullptr) {
      EXPECT_EQ(after.root, Node::text(id(2), ""));
      continue;
    }
    EXPECT_EQ(shape(after), "['']");
    EXPECT_EQ(testing::at(after.root, {0}).id(), run);
    if (c.kept) {
      EXPECT_EQ(run, id(*c.kept));
    }
  }
  EXPECT_TRUE(failure(Peer(4).empty_document()).is<CollaborationError::NoDocument>());
}

// Moves the siblings from first to last, both included, to just before the destination, or to the
// end of their parent when none is given. Their order is kept: 3 to 4 before 6 turns a b c d e
// into a d b c e.
TEST(PeerStructure, MoveRunMovesInOrderOrRefuses) {
  struct Case {
    std::uint64_t first, last;
    std::optional<std::uint64_t> destination;
    std::string after;  // empty for a refusal
    std::string error;
  };
  const auto m = [](std::uint64_t n) { return id(n).to_string(); };
  // A destination equal to the first node, or the one right after the last, means the nodes are
  // already in place and succeeds. A destination further inside the range is refused. Node 9 is a
  // take and node 1 the root, so neither can be moved, even alone.
  const std::vector<Case> cases = {
      {3, 4, 6, "['a' 'd' 'b' 'c' 'e' {'q'}]", ""},
      {4, 5, 2, "['c' 'd' 'a' 'b' 'e' {'q'}]", ""},
      {3, 4, {}, "['a' 'd' 'e' {'q'} 'b' 'c']", ""},
      {2, 3, 2, "['a' 'b' 'c' 'd' 'e' {'q'}]", ""},
      {2, 3, 4, "['a' 'b' 'c' 'd' 'e' {'q'}]", ""},
      {6, 7, {}, "['a' 'b' 'c' 'd' 'e' {'q'}]", ""},
      {4, 3, {}, "", fmt::format("node {} comes before node {}", m(3), m(4))},
      {2, 4, 3, "", fmt::format("node {} is inside the run being moved", m(3))},
      {2, 4, 4, "", fmt::format("node {} is inside the run being moved", m(4))},
      {2, 3, 9, "", fmt::format("nodes {} and {} are not siblings", m(2), m(9))},
      {2, 9, {}, "", fmt::format("nodes {} and {} are not siblings", m(2), m(9))},
      {9, 9, {}, "", fmt::format("nodes {} and {} are not siblings", m(9), m(9))},
      {1, 1, {}, "", fmt::format("nodes {} and {} are not siblings", m(1), m(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}..{}", c.first, c.last));
    Document doc;
    doc.root =
        Node::seq(id(1), {Node::text(id(2), "a"), Node::text(id(3), "b"), Node::text(id(4), "c"),
                          Node::text(id(5), "d"), Node::text(id(6), "e"),
                          Node::alt(id(7), {Node::text(id(9), "q")})});
    Peer peer = must(Peer::from_document(3, doc));
    // Counting starts once the document is built, so the expected numbers cover the move alone.
    const CommitCounter commits(peer);
    const std::optional<Ulid> to = c.destination ? std::optional(id(*c.destination)) : std::nullopt;
    const auto result = peer.move_run(id(c.first), id(c.last), to);
    if (c.after.empty()) {
      EXPECT_EQ(failure(result).message(), c.error);
      EXPECT_EQ(*commits.count, 0);
      continue;
    }
    must(result);
    EXPECT_EQ(shape(must(peer.document())), c.after);
    const bool moved = c.after != "['a' 'b' 'c' 'd' 'e' {'q'}]";
    // A move that changes nothing must not commit, though it succeeds. The document has been read
    // by now, so the count also shows that reading adds no commit.
    EXPECT_EQ(*commits.count, moved ? 1 : 0);
  }
}

// Callers can rely on an edit being one commit however many nodes it touches, and on a refusal or
// an edit without effect leaving none.
TEST(PeerStructure, OneCommitPerSuccessThatWrites) {
  struct Case {
    std::string name;
    std::function<bool(Peer&)> op;  // whether it succeeded
    int commits;
  };
  const auto ok = [](auto result) { return result.has_value(); };
  // The refused cases negate their result, so true means the operation ended as the case expects.
  // Fork refuses the range 3 to 9 in the five characters of "hello", whereas a split takes an
  // offset past the end as the end. Thread 51 does not exist, and node 3 is a marker with no text
  // to split.
  const std::vector<Case> cases = {
      {"split", [&](Peer& p) { return ok(p.split_text(id(2), 2, MarkerKind::para())); }, 1},
      {"paste",
       [&](Peer& p) {
         return ok(p.insert_nodes(id(2), 1, std::vector{Node::text(id(20), "x")}, {}));
       },
       1},
      {"append marker", [&](Peer& p) { return ok(p.append_marker(MarkerKind::para())); }, 1},
      {"delete", [&](Peer& p) { return ok(p.delete_node(id(4))); }, 1},
      {"empty document", [&](Peer& p) { return ok(p.empty_document()); }, 1},
      {"fork", [&](Peer& p) { return ok(p.fork(id(2), 1, 3)); }, 1},
      {"fork run", [&](Peer& p) { return ok(p.fork_run(id(2), 1, id(4), 2)); }, 1},
      {"add comment",
       [&](Peer& p) {
         return ok(p.add_comment(id(60), std::vector{RunRange{id(4), 0, 2}}, note("n")));
       },
       1},
      {"reopen an unresolved thread writes nothing", [&](Peer& p) { return ok(p.reopen(id(50))); },
       0},
      {"marker kind unchanged writes nothing",
       [&](Peer& p) { return ok(p.set_marker_kind(id(3), MarkerKind::para())); }, 0},
      {"refused split", [&](Peer& p) { return !ok(p.split_text(id(3), 0, MarkerKind::para())); },
       0},
      {"refused fork", [&](Peer& p) { return !ok(p.fork(id(2), 3, 9)); }, 0},
      {"refused reply", [&](Peer& p) { return !ok(p.reply(id(51), comment::Reply{})); }, 0},
      {"move already in place", [&](Peer& p) { return ok(p.move_run(id(2), id(3), id(4))); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer = must(Peer::from_document(3, prose_doc()));
    const CommitCounter commits(peer);
    EXPECT_TRUE(c.op(peer));
    EXPECT_EQ(*commits.count, c.commits);
  }
}

}  // namespace
}  // namespace quenna::collaboration
