/*
 * Exercises the peer operations that edit a choice point: adding, selecting, collapsing, naming
 * and labelling takes. A table runs one operation per row on a new peer built from the same small
 * document, then compares either the printed shape of the projected document or the index of the
 * error. The two later tests build their own documents, for choice points without children and for
 * one with three takes. There the errors are compared by type, by message or by the ids they
 * carry.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/collaboration.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::collaboration {
namespace {

using document::Document;
using node::Node;
using testing::failure;
using testing::id;
using testing::must;
using testing::shape;

// 'a', then choice point 4 with takes 5 "x" and 6 "y" (labelled L), then 'z'.
Document takes_doc(std::optional<Ulid> active) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::text(id(2), "a"),
                               Node::alt(id(4), {Node::text(id(5), "x"), Node::text(id(6), "y")},
                                         {std::nullopt, "L"}),
                               Node::text(id(7), "z")});
  // Without an active id the map has no entry for the choice point at all, which is a different
  // input from an entry that names a wrong node.
  if (active) doc.configuration[id(4)] = *active;
  return doc;
}

TEST(PeerTakes, OperationsOnChoicePoints) {
  struct Case {
    std::string name;
    std::optional<Ulid> active;
    std::function<Result<void>(Peer&)> op;
    std::string after;  // empty when the operation must fail with `error`
    // Position of the expected alternative in CollaborationError, read only when `after` is empty.
    // A missing node gives 1, a node of the wrong kind 2 and a node that is no take of the choice
    // point 10, so reordering the alternatives breaks these rows.
    std::size_t error = 0;
  };
  // Drops the value a successful result carries and passes on only its error, so that
  // add_alternative fits the signature of `op`.
  const auto void_of = [](auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // In the expected shapes `*` stands before the active take, `#L` after a labelled one and
  // `Open:` before the takes of a named choice point. Adding while 6 is active, for example,
  // appends a second 'y' without `#L` and moves the star to it.
  const std::vector<Case> cases = {
      {"add copies the active second take, unlabelled, and activates the copy", id(6),
       [&](Peer& p) { return void_of(p.add_alternative(id(4))); },
       "['a' {'x' | 'y'#L | *'y'} 'z']"},
      {"add without active copies the first", std::nullopt,
       [&](Peer& p) { return void_of(p.add_alternative(id(4))); },
       "['a' {'x' | 'y'#L | *'x'} 'z']"},
      {"add whose active names a node outside copies the first", id(2),
       [&](Peer& p) { return void_of(p.add_alternative(id(4))); },
       "['a' {'x' | 'y'#L | *'x'} 'z']"},
      {"add on a text run", id(6), [&](Peer& p) { return void_of(p.add_alternative(id(2))); }, "",
       2},
      {"select writes a take", std::nullopt, [](Peer& p) { return p.select(id(4), id(5)); },
       "['a' {*'x' | 'y'#L} 'z']"},
      {"select writes any id, which then shows no active take", id(6),
       [](Peer& p) { return p.select(id(4), id(99)); }, "['a' {'x' | 'y'#L} 'z']"},
      {"collapse keeps the active take unlabelled", id(6),
       [](Peer& p) { return p.collapse(id(4)); }, "['a' 'y' 'z']"},
      {"collapse whose active names a live node elsewhere keeps the first", id(7),
       [](Peer& p) { return p.collapse(id(4)); }, "['a' 'x' 'z']"},
      {"name and unname", id(6),
       [](Peer& p) {
         // The name has to be set first, or clearing it would prove nothing: the row expects the
         // starting shape back.
         must(p.set_alt_name(id(4), "Open"));
         return p.set_alt_name(id(4), std::nullopt);
       },
       "['a' {'x' | *'y'#L} 'z']"},
      {"name", id(6), [](Peer& p) { return p.set_alt_name(id(4), "Open"); },
       "['a' {Open: 'x' | *'y'#L} 'z']"},
      {"name a text run", id(6), [](Peer& p) { return p.set_alt_name(id(2), "Open"); }, "", 2},
      {"label and unlabel", id(6),
       [](Peer& p) {
         // Two changes in one row: 'x' gains K while 'y' loses the L it started with, so a label
         // change must leave the other take alone.
         must(p.set_alternative_label(id(4), id(5), "K"));
         return p.set_alternative_label(id(4), id(6), std::nullopt);
       },
       "['a' {'x'#K | *'y'} 'z']"},
      {"label a node outside the choice point", id(6),
       [](Peer& p) { return p.set_alternative_label(id(4), id(7), "K"); }, "", 10},
      {"label under a missing choice point", id(6),
       [](Peer& p) { return p.set_alternative_label(id(40), id(5), "K"); }, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each row keeps the edits of one case out of the next.
    Peer peer = must(Peer::from_document(3, takes_doc(c.active)));
    const auto result = c.op(peer);
    if (c.after.empty()) {
      // A failing row checks the error alone, not the document left behind.
      EXPECT_EQ(failure(result).index(), c.error) << failure(result).debug();
      continue;
    }
    must(result);
    EXPECT_EQ(shape(must(peer.document())), c.after);
  }
}

TEST(PeerTakes, EmptyChoicePointsAndNotAnAlternative) {
  Document doc;
  // Choice point 4 has no takes. Node 9 is a live text, but its parent is choice point 8, so
  // labelling it through 4 must fail and report 9 as the child.
  doc.root = Node::seq(id(1), {Node::alt(id(4), {}), Node::alt(id(8), {Node::text(id(9), "q")})});
  Peer peer = must(Peer::from_document(3, doc));
  EXPECT_EQ(failure(peer.add_alternative(id(4))).message(),
            fmt::format("alt {} has no children", id(4)));
  EXPECT_TRUE(failure(peer.collapse(id(4))).is<CollaborationError::EmptyAlt>());
  const auto wrong = failure(peer.set_alternative_label(id(4), id(9), "K"));
  ASSERT_TRUE(wrong.is<CollaborationError::NotAnAlternative>());
  EXPECT_EQ(wrong.get_if<CollaborationError::NotAnAlternative>()->child, id(9));
  EXPECT_EQ(failure(peer.set_alt_name(id(9), "n")).message(),
            fmt::format("node {} is a text node, not an alt", id(9)));
}

TEST(PeerTakes, CollapseOfThreeTakesDeletesTheOthers) {
  Document doc;
  doc.root = Node::seq(id(1), {Node::alt(id(4),
                                         {Node::text(id(5), "x"), Node::text(id(6), "y"),
                                          Node::seq(id(7), {Node::text(id(8), "w")})},
                                         {std::nullopt, "L", std::nullopt})});
  // The middle take is active, so collapse has to delete a sibling on either side of it.
  doc.configuration[id(4)] = id(6);
  Peer peer = must(Peer::from_document(3, doc));
  must(peer.collapse(id(4)));
  const Document after = must(peer.document());
  // The kept take moves up into the place the choice point had under the root.
  EXPECT_EQ(after.root, Node::seq(id(1), {Node::text(id(6), "y")}));
  // Node 8 sits inside the dropped take 7, so its id must stop resolving too, along with the
  // choice point and both dropped takes.
  for (const std::uint64_t gone : {4, 5, 7, 8}) EXPECT_FALSE(peer.tree_id(id(gone))) << gone;
}

}  // namespace
}  // namespace quenna::collaboration
