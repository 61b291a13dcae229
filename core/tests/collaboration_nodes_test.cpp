/*
 * Tests the operations on tree nodes that the peer's edits build on: reading metadata, finding a
 * node by its ULID, and making, copying, emptying, promoting and wrapping nodes. Each test builds
 * a peer from a small document, works on its TreeHandler directly, and then looks at the metadata
 * or at the projected document. A choice point's chosen take is stored as "active" in its own
 * metadata, while a label sits in the metadata of the take, so the operations that move, wrap or
 * copy takes have to keep both in step.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/collaboration/nodes.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::collaboration::nodes {
namespace {

using document::Document;
using node::MarkerKind;
using node::Node;
using testing::failure;
using testing::id;
using testing::must;
using testing::raw_node;
using zorl_common::ZorlValue;

// The configuration maps a choice point to its active take; left empty, no choice is recorded.
Peer peer_of(Node root, Configuration configuration = {}) {
  Document doc;
  doc.root = std::move(root);
  doc.configuration = std::move(configuration);
  return must(Peer::from_document(3, doc));
}

// The id must belong to a live node, since the lookup is dereferenced unchecked. Writes through
// the returned handler change the peer's own tree.
MapHandler meta(const Peer& peer, std::uint64_t n) {
  return must(peer.tree().get_meta(*peer.tree_id(id(n))));
}

TEST(Nodes, MetadataValuesReadAsAbsentWhenOdd) {
  const Peer peer = peer_of(Node::seq(id(1), {}));
  const MapHandler m = meta(peer, 1);
  must(set_string(m, "gone", std::nullopt));  // absent: nothing to do
  // Clearing a key that was never set must not create an entry, so the count stays at the two the
  // node was made with.
  EXPECT_EQ(must(m.len()), 2u);
  must(set_string(m, "name", "x"));
  EXPECT_EQ(string(m, "name"), "x");
  must(set_string(m, "name", std::nullopt));
  EXPECT_EQ(string(m, "name"), std::nullopt);
  // Levels are read into eight bits. Values outside 0 to 255 are absent and not cut down: 300
  // would otherwise turn into 44, and -1 into 255. A digit in a string is not parsed.
  const std::vector<std::pair<ZorlValue, std::optional<std::uint8_t>>> levels = {
      {0, 0}, {6, 6}, {255, 255}, {300, std::nullopt}, {-1, std::nullopt}, {"2", std::nullopt}};
  for (const auto& [value, want] : levels) {
    must(m.insert("level", value));
    EXPECT_EQ(level(m), want);
  }
  must(m.insert("count", 4));
  // A value of another type reads like a missing one, so callers need to handle only absence.
  EXPECT_EQ(string(m, "count"), std::nullopt);
  EXPECT_EQ(text_of(m), std::nullopt);
}

TEST(Nodes, TreeIdSkipsDeletedNodesAndAltMetaChecksTheKind) {
  const Peer peer = peer_of(
      Node::seq(id(1), {Node::text(id(2), "a"), Node::alt(id(3), {Node::text(id(4), "b")})}));
  EXPECT_TRUE(must(peer.alt_meta(id(3))).is_attached());
  const CollaborationError text = failure(peer.alt_meta(id(2)));
  EXPECT_EQ(text.message(), fmt::format("node {} is a text node, not an alt", id(2)));
  // The node is deleted on the tree, without the peer being told, so the lookup has to notice by
  // itself. The same call then fails for want of a node where it failed on the kind before.
  must(peer.tree().delete_(*peer.tree_id(id(2))));
  EXPECT_EQ(peer.tree_id(id(2)), std::nullopt);
  EXPECT_TRUE(failure(peer.alt_meta(id(2))).is<CollaborationError::NoSuchNode>());
  const TreeID kindless = raw_node(peer.tree(), TreeParentId::node(*peer.tree_id(id(1))),
                                   {{"ulid", id(9).to_string()}});
  (void)kindless;
  // The node is found by its ULID but has no "kind", which is reported as a kind of its own and
  // not as a missing node.
  const auto wrong = failure(peer.alt_meta(id(9)));
  ASSERT_TRUE(wrong.is<CollaborationError::WrongKind>());
  EXPECT_EQ(wrong.get_if<CollaborationError::WrongKind>()->found, "kindless");
}

// Lookups after the first are answered from an index; it must give what a reading of every
// live node gives, as nodes go and come back, and for an id two nodes share.
TEST(Nodes, TreeIdAnswersAsAFullReadingDoes) {
  const Peer peer = peer_of(Node::seq(id(1), {Node::text(id(2), "a"), Node::text(id(3), "b")}));
  const TreeHandler tree = peer.tree();
  // The plain answer to compare with: the first live node, in the order Peer::live gives, whose
  // "ulid" matches. That order also decides which of two nodes sharing an id is expected.
  const auto by_reading = [&](const Ulid& wanted) -> std::optional<TreeID> {
    for (const TreeID node : Peer::live(tree)) {
      if (string(must(tree.get_meta(node)), "ulid") == wanted.to_string()) return node;
    }
    return std::nullopt;
  };
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    // Id 4 is asked for from the start, although its node comes last, so a lookup that once found
    // nothing must not keep that answer.
    for (std::uint64_t n = 1; n <= 4; ++n) EXPECT_EQ(peer.tree_id(id(n)), by_reading(id(n))) << n;
  };
  // Written around the peer before its first lookup, as a damaged file could hold them.
  const TreeParentId root =
      TreeParentId::node(must(tree.children(TreeParentId::root())).value()[0]);
  // The root was taken from the tree itself, because asking the peer for it would already have
  // been the first lookup.
  raw_node(tree, root, {{"ulid", id(3).to_string()}, {"kind", "text"}});
  check("two nodes share an id");
  // Removes the one that lookups gave so far, so the other node with the same id has to take its
  // place.
  must(tree.delete_(*by_reading(id(3))));
  check("one of the two deleted");
  must(tree.delete_(*by_reading(id(2))));
  check("a node deleted");
  raw_node(tree, root, {{"ulid", id(4).to_string()}, {"kind", "text"}});
  check("a new node");
}

// Another peer may write a node's "ulid" in lower case; the projection reads it in either case,
// so the lookup must find it too, from a full reading and from the index alike.
TEST(Nodes, TreeIdFindsAUlidWrittenInLowerCase) {
  Peer peer = peer_of(Node::seq(id(1), {Node::text(id(2), "a")}));
  const TreeHandler tree = peer.tree();
  const auto lower = [](const Ulid& ulid) {
    std::string text = ulid.to_string();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const Ulid lettered{0x0123'4567'89AB'CDEFull, 0xFEDC'BA98'7654'3210ull};
  // Guards the test itself: a ULID made of digits alone would look the same in lower case and
  // prove nothing.
  ASSERT_NE(lower(lettered), lettered.to_string());
  const TreeParentId root = TreeParentId::node(*peer.tree_id(id(1)));
  const TreeID written = raw_node(tree, root, {{"ulid", lower(lettered)}, {"kind", "text"}});
  testing::raw_text(tree, written, "b");
  ASSERT_EQ(must(peer.document()).root.children().size(), 2u);
  EXPECT_EQ(must(peer.document()).root.children()[1].id(), lettered);

  EXPECT_EQ(peer.tree_id(lettered), written);  // a full reading
  EXPECT_EQ(peer.tree_id(lettered), written);  // the index
  // An edit by id goes through the same lookup, so this shows that the node can be changed as well
  // as found.
  must(peer.insert_text(lettered, 1, "c"));
  EXPECT_EQ(must(peer.document()).root.children()[1].get_if<node::Text>()->content.to_string(),
            "bc");

  // An indexed node whose "ulid" is rewritten in lower case is still found through the index.
  const TreeID first = *peer.tree_id(id(2));
  const Ulid other{0xABCD'EF01'2345'6789ull, 0x0FED'CBA9'8765'4321ull};
  const TreeID third = raw_node(tree, root, {{"ulid", other.to_string()}, {"kind", "text"}});
  EXPECT_EQ(peer.tree_id(other), third);
  // The previous lookup has already found this node under its upper-case spelling; rewriting the
  // value afterwards must not make the lookup lose it.
  must(must(tree.get_meta(third)).insert("ulid", ZorlValue(lower(other))));
  EXPECT_EQ(peer.tree_id(other), third);
  EXPECT_EQ(peer.tree_id(id(2)), first);
}

TEST(Nodes, ChildIndexAndFirstText) {
  const Peer peer = peer_of(Node::seq(
      id(1), {Node::marker(id(2), MarkerKind::para()),
              Node::seq(id(3), {Node::marker(id(4), MarkerKind::para()), Node::text(id(5), "x")}),
              Node::text(id(6), "y")}));
  const TreeHandler tree = peer.tree();
  const auto root = TreeParentId::node(*peer.tree_id(id(1)));
  EXPECT_EQ(must(child_index(tree, root, *peer.tree_id(id(6)))), 2u);
  // Node 5 is inside the nested sequence 3, so it has no place among the root's own children.
  // Asking below a text node, which has no children, gives a different error.
  EXPECT_EQ(failure(child_index(tree, root, *peer.tree_id(id(5)))).message(),
            "a tree node is missing its sibling order");
  EXPECT_EQ(
      failure(child_index(tree, TreeParentId::node(*peer.tree_id(id(6))), *peer.tree_id(id(5))))
          .message(),
      "a tree node is missing its siblings");
  // The search goes into nested sequences in text order, so it finds 'x' inside node 3 before the
  // later 'y' beside it.
  EXPECT_EQ(first_text(tree, *peer.tree_id(id(1))), peer.tree_id(id(5)));
  EXPECT_EQ(first_text(tree, *peer.tree_id(id(2))), std::nullopt);
}

TEST(Nodes, NewNodesAndFilling) {
  Peer peer = peer_of(Node::seq(id(1), {Node::text(id(2), "a")}));
  const TreeHandler tree = peer.tree();
  const auto root = TreeParentId::node(*peer.tree_id(id(1)));
  // Follows the order step by step: the heading goes in at 0, before "a"; the blank text has no
  // index and goes to the end; "hi" goes in at 1, between the heading and "a".
  const Ulid heading = must(new_marker(tree, root, 0, MarkerKind::section(node::HeadingLevel(3))));
  // A new text has nothing to keep or delete, so a delta without inserts must give an empty run
  // and not an error.
  const std::vector<TextDelta> only_moves = {{TextDelta::Retain{2, std::nullopt}},
                                             {TextDelta::Delete{1}}};
  const Ulid blank = must(new_text(tree, root, only_moves));
  const std::vector<TextDelta> words = {{TextDelta::Insert{"hi", std::nullopt}}};
  const Ulid said = must(new_text_at(tree, root, 1, words));
  peer.commit();
  EXPECT_EQ(
      must(peer.document()).root,
      Node::seq(id(1), {Node::marker(heading, MarkerKind::section(node::HeadingLevel(3))),
                        Node::text(said, "hi"), Node::text(id(2), "a"), Node::text(blank, "")}));
}

TEST(Nodes, CopyNodeRepointsActiveDropsMarksAndTheTopLabel) {
  const Node inner =
      Node::alt(id(6), {Node::text(id(7), "p"), Node::text(id(8), "q")}, {"in", std::nullopt});
  // Choice point 2 has its second take active, while 9 names a take, 99, that does not exist.
  Peer peer = peer_of(
      Node::seq(id(1), {Node::alt(id(2), {Node::text(id(3), "one"), Node::seq(id(4), {inner})},
                                  {std::nullopt, "top"}),
                        Node::alt(id(9), {Node::text(id(10), "z")})}),
      {{id(2), id(4)}, {id(9), id(99)}});
  const TreeHandler tree = peer.tree();
  const auto root = TreeParentId::node(*peer.tree_id(id(1)));
  // The second take of id(2), with its label dropped; its nested choice point keeps its label.
  const Ulid take = must(copy_node(tree, *peer.tree_id(id(4)), root, 2, true));
  // The copies go in at 2, 3 and 4, behind the two originals, so the projected children at those
  // indexes are the copies in call order.
  const Ulid alt = must(copy_node(tree, *peer.tree_id(id(2)), root, 3, false));
  const Ulid dangling = must(copy_node(tree, *peer.tree_id(id(9)), root, 4, false));
  peer.commit();
  const Document doc = must(peer.document());
  const auto children = doc.root.children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[2].id(), take);
  EXPECT_EQ(string(meta(peer, 4), "label"), "top");  // the source keeps it
  EXPECT_EQ(string(must(tree.get_meta(*peer.tree_id(take))), "label"), std::nullopt);
  const node::Alt* copied_inner = children[2].children()[0].get_if<node::Alt>();
  ASSERT_NE(copied_inner, nullptr);
  EXPECT_EQ(copied_inner->labels, (std::vector<std::optional<std::string>>{"in", std::nullopt}));
  // Nodes deep inside a copy get new ids too; sharing one with the source would make lookups by id
  // ambiguous.
  EXPECT_NE(copied_inner->id, id(6));
  const node::Alt* copied_alt = children[3].get_if<node::Alt>();
  ASSERT_NE(copied_alt, nullptr);
  EXPECT_EQ(copied_alt->id, alt);
  // The copied choice point must select the copy of the active take. Keeping the old id would
  // point it at a node under the source.
  EXPECT_EQ(doc.configuration.at(alt), copied_alt->children[1].id());
  EXPECT_EQ(copied_alt->labels, (std::vector<std::optional<std::string>>{std::nullopt, "top"}));
  EXPECT_FALSE(doc.configuration.contains(dangling));
  // No child matched the recorded choice, so there is nothing to point at, and the copy leaves
  // "active" out instead of repeating the unknown id.
  EXPECT_EQ(string(must(tree.get_meta(*peer.tree_id(dangling))), "active"), std::nullopt);
}

// empty clears a node's text and returns its ULID. The order matters on failure: the text is
// already gone when the missing ULID is found, so a caller that gets this error cannot count on
// the text being unchanged.
TEST(Nodes, EmptyDeletesBeforeFailingOnTheUlid) {
  Peer peer = peer_of(
      Node::seq(id(1), {Node::text(id(2), "abc"), Node::marker(id(3), MarkerKind::para())}));
  const TreeHandler tree = peer.tree();
  EXPECT_EQ(must(empty(tree, *peer.tree_id(id(2)))), id(2));
  // A marker has no text to clear, so this fails before its ULID matters.
  EXPECT_EQ(failure(empty(tree, *peer.tree_id(id(3)))).message(),
            "a tree node is missing its text");
  const TreeID bare = raw_node(tree, TreeParentId::root(), {{"kind", "text"}});
  testing::raw_text(tree, bare, "xyz");
  EXPECT_EQ(failure(empty(tree, bare)).message(), "a tree node is missing its ulid");
  EXPECT_EQ(must(text_of(must(tree.get_meta(bare)))->to_string()), "");
}

TEST(Nodes, PromotePutsTheTakeInPlace) {
  Peer peer = peer_of(Node::seq(
      id(1),
      {Node::text(id(2), "a"),
       Node::alt(id(3), {Node::text(id(4), "x"), Node::text(id(5), "y"), Node::text(id(6), "z")},
                 {std::nullopt, "chosen", std::nullopt}),
       Node::text(id(7), "b")}));
  // The take moves to the position of its choice point, which goes away along with the other
  // takes. The label goes too, as it only tells takes of a choice point apart.
  must(promote(peer.tree(), *peer.tree_id(id(5)), *peer.tree_id(id(3))));
  peer.commit();
  EXPECT_EQ(
      must(peer.document()).root,
      Node::seq(id(1), {Node::text(id(2), "a"), Node::text(id(5), "y"), Node::text(id(7), "b")}));
  EXPECT_EQ(string(meta(peer, 5), "label"), std::nullopt);
  EXPECT_EQ(peer.tree_id(id(4)), std::nullopt);
}

TEST(Nodes, SeqForFindsOrMakesTheHoldingSequence) {
  Peer peer =
      peer_of(Node::seq(id(1), {Node::text(id(2), "a"),
                                Node::alt(id(3), {Node::text(id(4), "x"), Node::text(id(5), "y")},
                                          {std::nullopt, "second"})}),
              {{id(3), id(5)}});
  const TreeHandler tree = peer.tree();
  // The parent is already a sequence, so it is returned as it is and nothing is made.
  EXPECT_EQ(must(peer.seq_for(*peer.tree_id(id(2)))), *peer.tree_id(id(1)));
  // The parent is a choice point, which holds takes and not a run of siblings, so a new sequence
  // is put around the take and stands in its place.
  const TreeID wrapper = must(peer.seq_for(*peer.tree_id(id(5))));
  const auto wrapper_id = ulid(must(tree.get_meta(wrapper)));
  ASSERT_TRUE(wrapper_id.has_value());
  // The root has no parent, so a new sequence is made above it and becomes the root of the
  // document.
  const TreeID new_root = must(peer.seq_for(*peer.tree_id(id(1))));
  peer.commit();
  const Document doc = must(peer.document());
  EXPECT_EQ(doc.root.id(), ulid(must(tree.get_meta(new_root))));
  ASSERT_EQ(doc.root.children().size(), 1u);
  // The old root is now the only child of the new one, so the choice point lies one level deeper
  // than it was built.
  const node::Alt* alt = doc.root.children()[0].children()[1].get_if<node::Alt>();
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->children[1], Node::seq(*wrapper_id, {Node::text(id(5), "y")}));
  EXPECT_EQ(alt->labels, (std::vector<std::optional<std::string>>{std::nullopt, "second"}));
  // The wrapper is now the take, so the recorded choice and the label have to move to it; left on
  // node 5, they would belong to a node that is no longer a direct child of the choice point.
  EXPECT_EQ(doc.configuration.at(id(3)), *wrapper_id);
  EXPECT_EQ(string(meta(peer, 5), "label"), std::nullopt);
}

TEST(Nodes, AnActiveWrittenInAnotherCaseFollowsItsTake) {
  // The projection reads "active" as a ULID; wrapping or copying the take must too.
  const Ulid lettered{0x0123'4567'89AB'CDEFull, 0xFEDC'BA98'7654'3210ull};
  Peer peer = peer_of(
      Node::seq(id(1), {Node::alt(id(3), {Node::text(id(4), "x"), Node::text(lettered, "y")},
                                  {std::nullopt, std::nullopt})}),
      {{id(3), lettered}});
  const TreeHandler tree = peer.tree();
  std::string lower = lettered.to_string();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, lettered.to_string());
  // From here on the stored text differs from the take's own ULID in case, so comparing the two as
  // strings would find no match.
  must(meta(peer, 3).insert("active", ZorlValue(lower)));
  ASSERT_EQ(must(peer.document()).configuration.at(id(3)), lettered);

  // The copy is made before the wrapping, so both operations meet the lower-case value.
  const Ulid copy = must(
      copy_node(tree, *peer.tree_id(id(3)), TreeParentId::node(*peer.tree_id(id(1))), 1, false));
  const TreeID wrapper = must(peer.seq_for(*peer.tree_id(lettered)));
  peer.commit();
  const Document doc = must(peer.document());
  EXPECT_EQ(doc.configuration.at(id(3)), ulid(must(tree.get_meta(wrapper))));
  const node::Alt* copied = doc.root.children()[1].get_if<node::Alt>();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->id, copy);
  EXPECT_EQ(doc.configuration.at(copy), copied->children[1].id());
}

TEST(Nodes, SeqForRefusesToPassTheDepthCap) {
  // A take at level 512: wrapping it would put it at 513.
  Node inner = Node::alt(id(511), {Node::text(id(512), "deep")});
  // Each node's id is its level, from the root at 1 down to the text at 512. The counter is
  // unsigned, but the loop stops when it reaches 0, before it could wrap round.
  for (std::uint64_t level = 510; level >= 1; --level)
    inner = Node::seq(id(level), {std::move(inner)});
  Peer peer = must(Peer::from_document(3, Document{std::move(inner), {}, {}}));
  const auto version = peer.version();
  EXPECT_TRUE(failure(peer.seq_for(*peer.tree_id(id(512)))).is<CollaborationError::TooDeep>());
  // A new root pushes the whole tree down by one, so the text at 512 would pass the cap here as
  // well, although the root itself is at level 1.
  EXPECT_TRUE(failure(peer.seq_for(*peer.tree_id(id(1)))).is<CollaborationError::TooDeep>());
  // Commits before comparing, so that a half-made wrapper still pending would show as a changed
  // version.
  peer.commit();
  EXPECT_EQ(peer.version(), version);
}

}  // namespace
}  // namespace quenna::collaboration::nodes
