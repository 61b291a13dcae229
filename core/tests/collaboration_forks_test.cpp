/*
 * Checks what a fork does to the tree: the selected content becomes a choice point with two takes,
 * the selected one, which stays active, and a new copy. The table tests build a fresh peer for
 * each case, call fork on one run or fork_run across siblings, and compare the projected document
 * with a shape string and with the ids in the returned ForkOutcome. In those strings [] is a
 * sequence, {} a choice point with its takes parted by |, * the active take and P a paragraph
 * marker. The remaining tests cover refused calls and what becomes of a comment.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::collaboration {
namespace {

using document::Document;
using forks::ForkOutcome;
using node::MarkerKind;
using node::Node;
using testing::at;
using testing::CommitCounter;
using testing::failure;
using testing::id;
using testing::must;
using testing::shape;

// Where the outcome's members must stand, as child paths in the projected root.
struct Places {
  std::vector<std::size_t> alt, forked, copy;
  // These name pieces cut off by the fork, not just any neighbour: "to the end" has no after
  // although 'next' follows, and a fork of one run has no before even when text is left in front.
  // Writing {} gives an absent value; an empty path would mean the root itself.
  std::optional<std::vector<std::size_t>> after, before;
};

// Follows child indexes down from the root, so {1, 0} is the first child of the second child. The
// indexes are not checked, and the result refers into the given tree, so the document must outlive
// it.
const Node& node_at(const Node& root, const std::vector<std::size_t>& path) {
  const Node* node = &root;
  for (const std::size_t i : path) node = &node->children()[i];
  return *node;
}

void expect_places(const Document& doc, const ForkOutcome& got, const Places& want) {
  EXPECT_EQ(got.alt, node_at(doc.root, want.alt).id());
  EXPECT_EQ(got.forked, node_at(doc.root, want.forked).id());
  EXPECT_EQ(got.copy, node_at(doc.root, want.copy).id());
  // In every case the configuration must select the forked content, not the copy.
  EXPECT_EQ(doc.configuration.at(got.alt), got.forked);
  // Presence is compared before the ids, so a mismatch is reported and an empty optional is never
  // read.
  EXPECT_EQ(got.after.has_value(), want.after.has_value());
  if (got.after && want.after) {
    EXPECT_EQ(*got.after, node_at(doc.root, *want.after).id());
  }
  EXPECT_EQ(got.before.has_value(), want.before.has_value());
  if (got.before && want.before) {
    EXPECT_EQ(*got.before, node_at(doc.root, *want.before).id());
  }
}

TEST(PeerForks, ForksOfOneRun) {
  struct Case {
    std::string name;
    std::size_t start, end;
    std::string after;
    Places places;
  };
  // When part of the run is forked, the copy comes first and the active take second; when the
  // whole run is forked, the order is reversed. An empty range at 0 still makes a choice point,
  // with two empty takes.
  const std::vector<Case> cases = {
      {"front", 0, 2, "[{'ab' | *'ab'} 'cdef' 'next']", {{0}, {0, 1}, {0, 0}, {{1}}, {}}},
      {"middle", 2, 4, "['ab' {'cd' | *'cd'} 'ef' 'next']", {{1}, {1, 1}, {1, 0}, {{2}}, {}}},
      {"to the end", 2, 6, "['ab' {'cdef' | *'cdef'} 'next']", {{1}, {1, 1}, {1, 0}, {}, {}}},
      {"whole run", 0, 6, "[{*'abcdef' | 'abcdef'} 'next']", {{0}, {0, 0}, {0, 1}, {}, {}}},
      {"empty range at 0", 0, 0, "[{'' | *''} 'abcdef' 'next']", {{0}, {0, 1}, {0, 0}, {{1}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    doc.root = Node::seq(id(1), {Node::text(id(2), "abcdef"), Node::text(id(3), "next")});
    Peer peer = must(Peer::from_document(3, doc));
    const ForkOutcome got = must(peer.fork(id(2), c.start, c.end));
    const Document after = must(peer.document());
    EXPECT_EQ(shape(after), c.after);
    expect_places(after, got, c.places);
    // With nothing left outside the fork, the original node itself becomes the active take and
    // keeps its id.
    if (c.name == "whole run") {
      EXPECT_EQ(got.forked, id(2));
    }
    // Here the remainder 'cdef' keeps the original id, and the forked words move to a new node.
    if (c.name == "front") {
      EXPECT_EQ(got.after, id(2));
    }
  }
}

TEST(PeerForks, ForksOfSeveralSiblings) {
  struct Case {
    std::string name;
    Node root;
    std::uint64_t first;
    std::size_t start;
    std::uint64_t last;
    std::size_t end;
    std::string after;
    Places places;
  };
  const Node five =
      Node::seq(id(1), {Node::text(id(2), "abc"), Node::marker(id(3), MarkerKind::para()),
                        Node::text(id(4), "def"), Node::text(id(6), "ghi")});
  const Node empty_ends = Node::seq(
      id(1),
      {Node::text(id(2), ""), Node::marker(id(3), MarkerKind::para()), Node::text(id(4), "")});
  // The start counts within the first run and the end within the last. From 1 in 'abc' to 2 in
  // 'def' selects 'bc' P 'de', which leaves 'a' as before and 'f' as after; whole ends leave
  // neither. Each take is wrapped in a sequence, as it holds several nodes.
  const std::vector<Case> cases = {
      {"partial ends",
       five.clone(),
       2,
       1,
       4,
       2,
       "['a' {*['bc' P 'de'] | ['bc' P 'de']} 'f' 'ghi']",
       {{1}, {1, 0}, {1, 1}, {{2}}, {{0}}}},
      {"whole ends",
       five.clone(),
       2,
       0,
       4,
       3,
       "[{*['abc' P 'def'] | ['abc' P 'def']} 'ghi']",
       {{0}, {0, 0}, {0, 1}, {}, {}}},
      {"wholly selected empty ends",
       empty_ends.clone(),
       2,
       0,
       4,
       0,
       "[{*[P] | [P]}]",
       {{0}, {0, 0}, {0, 1}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    doc.root = c.root.clone();
    Peer peer = must(Peer::from_document(3, doc));
    const ForkOutcome got = must(peer.fork_run(id(c.first), c.start, id(c.last), c.end));
    const Document after = must(peer.document());
    EXPECT_EQ(shape(after), c.after);
    expect_places(after, got, c.places);
    // Every node of the copy is new.
    const Node& forked = node_at(after.root, c.places.forked);
    const Node& copy = node_at(after.root, c.places.copy);
    // Both takes have the same children in the same order, so one index compares each node with
    // its own copy.
    for (std::size_t i = 0; i < copy.children().size(); ++i) {
      EXPECT_NE(copy.children()[i].id(), forked.children()[i].id());
    }
    // Empty runs at the ends are removed rather than carried into the takes, so their ids must no
    // longer resolve.
    if (c.name == "wholly selected empty ends") {
      EXPECT_FALSE(peer.tree_id(id(2)));
      EXPECT_FALSE(peer.tree_id(id(4)));
    }
  }
}

TEST(PeerForks, Refusals) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "abc"), Node::text(id(4), "def")});
  Peer peer = must(Peer::from_document(3, doc));
  // A reversed range gets the same error as one that runs past the end.
  EXPECT_EQ(failure(peer.fork(id(2), 2, 1)).message(),
            fmt::format("2..1 is outside the 3 characters of node {}", id(2)));
  EXPECT_EQ(failure(peer.fork(id(2), 0, 4)).message(),
            fmt::format("0..4 is outside the 3 characters of node {}", id(2)));
  EXPECT_TRUE(failure(peer.fork(id(1), 0, 0)).is<CollaborationError::WrongKind>());
  // fork_run needs two different siblings in document order. The same node twice, the reverse
  // order, and a node with its own parent are all refused alike.
  EXPECT_TRUE(failure(peer.fork_run(id(2), 0, id(2), 1)).is<CollaborationError::NotSiblings>());
  EXPECT_TRUE(failure(peer.fork_run(id(4), 0, id(2), 1)).is<CollaborationError::NotSiblings>());
  EXPECT_TRUE(failure(peer.fork_run(id(2), 0, id(1), 1)).is<CollaborationError::NotSiblings>());
  EXPECT_TRUE(failure(peer.fork_run(id(9), 0, id(2), 1)).is<CollaborationError::NoSuchNode>());
  // An offset past the first run's end is refused before anything is written.
  const CommitCounter commits(peer);
  EXPECT_TRUE(failure(peer.fork_run(id(2), 4, id(4), 1)).is<CollaborationError::Zorl>());
  // Commits first, so that a write left pending by the refused call would show in the count.
  peer.commit();
  EXPECT_EQ(*commits.count, 0);
  EXPECT_EQ(shape(must(peer.document())), "['abc' 'def']");
}

// The mark must follow the active take and not be copied with the text, or one thread would show
// on both takes. Offsets count from the start of a node, so 4..7 of the old run is 0..3 of the
// forked one.
TEST(PeerForks, ACommentOnForkedWordsStaysOnTheActiveTake) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "one two three")});
  doc.comments.threads[id(50)] = comment::Comment{
      {"Ann", comment::AuthorKind::Person}, DateTime{1'700'000'000, 0}, "why", {}, std::nullopt};
  doc.comments.cover(id(2), {id(50), 4, 7});
  Peer peer = must(Peer::from_document(3, doc));
  const ForkOutcome got = must(peer.fork(id(2), 4, 7));
  const Document after = must(peer.document());
  EXPECT_EQ(shape(after), "['one ' {'two' | *'two'} ' three']");
  EXPECT_EQ(
      after.comments.ranges,
      (absl::btree_map<Ulid, std::vector<comment::CommentRange>>{{got.forked, {{id(50), 0, 3}}}}));
  EXPECT_TRUE(after.comments.threads.contains(id(50)));
}

}  // namespace
}  // namespace quenna::collaboration
