/*
 * Tests how a peer projects its replicated tree into a document, and the edits that change that
 * tree. Documents go in through from_document or are written node by node with raw helpers, come
 * back through document() and are compared with the expected root, configuration and comments.
 * Other tests pin down error messages, the number of commits, the nesting limit and the exchange
 * of update bytes between peers. The last test runs a long series of edits on one peer and
 * compares its projection with a full reading along the way, so its steps depend on their order.
 */
#include "core/collaboration.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/collaboration/comments.hpp"
#include "core/tests/peer_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {
namespace {

using document::Document;
using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using testing::CommitCounter;
using testing::failure;
using testing::id;
using testing::Meta;
using testing::must;
using testing::raw_node;
using testing::raw_text;
using zorl_common::ZorlValue;
using zorl_internal::delta::tree::TreeParentId;

Document doc_of(Node root, Configuration configuration = {}) {
  Document doc;
  doc.root = std::move(root);
  doc.configuration = std::move(configuration);
  return doc;
}

// Sequences nested `levels` deep, the innermost empty.
Node nested(std::size_t levels) {
  // Built from the inside out: the innermost sequence gets the id `levels` and the outermost id 1,
  // so nested(3) is 1 around 2 around 3. `levels` must be at least 1, because `levels - 1` is
  // unsigned and would wrap round at 0.
  Node inner = Node::seq(id(levels), {});
  for (std::size_t level = levels - 1; level >= 1; --level) {
    inner = Node::seq(id(level), {std::move(inner)});
  }
  return inner;
}

TEST(Peer, FreshPeerHoldsNoDocument) {
  const Peer peer(7);
  // A peer without any writes reports an error instead of handing back an empty document.
  EXPECT_TRUE(failure(peer.document()).is<CollaborationError::NoDocument>());
  EXPECT_EQ(peer.doc()->peer_id(), 7u);
}

TEST(Peer, DocumentsRoundTripWithTheirIds) {
  struct Case {
    std::string name;
    Document doc;
  };
  // The rows go to the edges of the model: a root that is a bare text run, empty runs at both ends
  // of a sequence, characters that need two UTF-16 units, and a choice point inside a take, where
  // the inner one has an active take and the outer one has none.
  const std::vector<Case> cases = {
      {"single run", doc_of(Node::text(id(1), "alone"))},
      {"empty runs and every marker",
       doc_of(Node::seq(id(1),
                        {Node::text(id(2), ""), Node::marker(id(3), MarkerKind::para()),
                         Node::marker(id(4), MarkerKind::section(HeadingLevel(1))),
                         Node::marker(id(5), MarkerKind::section(HeadingLevel(6))),
                         Node::marker(id(6), MarkerKind::line_break()), Node::text(id(7), "")}))},
      {"astral text", doc_of(Node::seq(id(1), {Node::text(id(2), "a😀b 𝄞 é\u200dz")}))},
      {"nested sequences", doc_of(nested(6))},
      {"named choice point, labels none-x-none, active second take",
       doc_of(Node::seq(id(1), {Node::alt(id(2),
                                          {Node::text(id(3), "one"), Node::text(id(4), "two"),
                                           Node::seq(id(5), {Node::text(id(6), "three")})},
                                          {std::nullopt, "x", std::nullopt}, "Opening")}),
              {{id(2), id(4)}})},
      {"choice point without labels or name, nested inside a take",
       doc_of(Node::seq(id(1),
                        {Node::alt(id(2),
                                   {Node::seq(id(3), {Node::alt(id(4), {Node::text(id(5), "in")})}),
                                    Node::text(id(6), "out")})}),
              {{id(4), id(5)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Peer peer = must(Peer::from_document(3, c.doc));
    const Document back = must(peer.document());
    EXPECT_EQ(back.root, c.doc.root);
    EXPECT_EQ(back.configuration, c.doc.configuration);
    EXPECT_EQ(back.comments, comment::Comments{});
  }
}

// A long list of siblings (lines of a poem, takes of a choice point) reads back in order, and
// the keys that order the siblings stay a few bytes long: keys made after the last sibling
// each time would grow a byte every 127 siblings.
TEST(Peer, LongSiblingListsKeepOrderAndShortKeys) {
  std::vector<Node> lines;
  // 3000 texts with a line break before each but the first make 5999 siblings, and the choice
  // point added below is the 6000th. The id bases lie 100000 apart, so no two nodes share an id.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    if (i > 0) lines.push_back(Node::marker(id(100000 + i), MarkerKind::line_break()));
    lines.push_back(Node::text(id(200000 + i), "line " + std::to_string(i)));
  }
  std::vector<Node> takes;
  std::vector<std::optional<std::string>> labels;
  for (std::uint64_t i = 0; i < 300; ++i) {
    takes.push_back(Node::text(id(300000 + i), "take " + std::to_string(i)));
    // Labels fall on takes 3, 10, 17 and so on, so the reading has to keep labelled and unlabelled
    // takes lined up with their positions.
    labels.push_back(i % 7 == 3 ? std::optional<std::string>("label " + std::to_string(i))
                                : std::nullopt);
  }
  lines.push_back(Node::alt(id(2), std::move(takes), std::move(labels), "Many"));
  const Document doc = doc_of(Node::seq(id(1), std::move(lines)), {{id(2), id(300150)}});
  const Peer peer = must(Peer::from_document(3, doc));
  const Document back = must(peer.document());
  EXPECT_EQ(back.root, doc.root);
  EXPECT_EQ(back.configuration, doc.configuration);

  // Written by several commits, the history holds every op: its replay in another peer reads
  // the same document.
  Peer replayed(4);
  // Starting from the version of an empty peer makes the export hold the whole history instead of
  // its latest part.
  const auto updates = peer.doc()->export_(zorl_internal::zorl::ExportMode{
      zorl_internal::zorl::ExportMode::Updates{replayed.version()}});
  ASSERT_TRUE(updates.has_value());
  must(replayed.apply(*updates));
  EXPECT_EQ(replayed.version(), peer.version());
  const Document again = must(replayed.document());
  EXPECT_EQ(again.root, doc.root);
  EXPECT_EQ(again.configuration, doc.configuration);

  const TreeHandler tree = peer.tree();
  std::size_t longest = 0;
  // Nodes whose children are still to be measured. The order of the visit does not matter, since
  // only the longest key is kept.
  std::vector<TreeID> parents = **tree.children(TreeParentId::root());
  while (!parents.empty()) {
    const TreeID parent = parents.back();
    parents.pop_back();
    const auto children = tree.children(TreeParentId::node(parent));
    // children() gives a result around an optional list, and both layers have to hold a value
    // before the list can be read. A leaf may have no list.
    if (!children || !*children) continue;
    for (const TreeID child : **children) {
      longest = std::max(longest, (*tree.get_position_by_tree_id(child))->as_bytes().size());
      parents.push_back(child);
    }
  }
  // At one more byte every 127 siblings, the 6000 children of the root would end with keys of
  // about 47 bytes, so a limit of 16 tells the two ways of making keys apart.
  EXPECT_LE(longest, 16u);
}

TEST(Peer, ConfigurationEntriesNamingNoChildDropAndAllAbsentLabelsReadEmpty) {
  const Node alt = Node::alt(id(2), {Node::text(id(3), "a"), Node::text(id(4), "b")},
                             {std::nullopt, std::nullopt});
  // Only the entry 5 to 6 names a child of its own choice point. Node 9 does not exist, and 42 is
  // no node of this document although the 3 it points to is one.
  const Peer peer = must(Peer::from_document(
      3, doc_of(Node::seq(id(1), {alt, Node::alt(id(5), {Node::text(id(6), "c")})}),
                {{id(2), id(9)}, {id(5), id(6)}, {id(42), id(3)}})));
  const Document back = must(peer.document());
  EXPECT_EQ(back.configuration, (Configuration{{id(5), id(6)}}));
  // Two absent labels went in and an empty vector comes out, so code that reads labels must not
  // expect one entry per take.
  EXPECT_TRUE(back.root.children()[0].get_if<node::Alt>()->labels.empty());
}

// A tree written by hand, as another peer or a damaged file could leave it.
TEST(Peer, DamagedLayoutsReadLeniently) {
  const auto ulid = [](std::uint64_t n) { return Meta{"ulid", id(n).to_string()}; };
  const auto kind = [](const char* k) { return Meta{"kind", k}; };
  struct Case {
    std::string name;
    // Writes through the tree handler instead of the peer's own editing operations, so a row can
    // leave metadata out or give it a wrong value.
    std::function<void(const TreeHandler&)> write;
    Node want;
    Configuration configuration;
  };
  const auto root = TreeParentId::root();
  const auto under = [](TreeID node) { return TreeParentId::node(node); };
  const auto section = [](std::uint64_t n) {
    return Node::marker(id(n), MarkerKind::section(HeadingLevel(1)));
  };
  const std::vector<Case> cases = {
      {"two top-level nodes: the first is the document",
       [&](const TreeHandler& t) {
         raw_text(t, raw_node(t, root, {ulid(1), kind("text")}), "first");
         raw_text(t, raw_node(t, root, {ulid(2), kind("text")}), "second");
       },
       Node::text(id(1), "first"), {}},
      {"active names a foreign node, then a non-ULID, then a child",
       [&](const TreeHandler& t) {
         const TreeID seq = raw_node(t, root, {ulid(1), kind("seq")});
         // Id 1 is a live node, but it is the parent sequence and no child of choice point 2, so
         // the entry is dropped. The non-ULID below is dropped too, and only 8, a child of 6,
         // reaches the configuration.
         const TreeID a = raw_node(t, under(seq), {ulid(2), kind("alt"), {"active", id(1).to_string()}});
         raw_node(t, under(a), {ulid(3), kind("seq")});
         const TreeID b = raw_node(t, under(seq), {ulid(4), kind("alt"), {"active", "not a ulid"}});
         raw_node(t, under(b), {ulid(5), kind("seq")});
         const TreeID c = raw_node(t, under(seq), {ulid(6), kind("alt"), {"active", id(8).to_string()}});
         raw_node(t, under(c), {ulid(7), kind("seq")});
         // One labelled take is enough to give the choice point a full list of labels, with an
         // absent entry for the take before it.
         raw_node(t, under(c), {ulid(8), kind("seq"), {"label", "x"}});
       },
       Node::seq(id(1), {Node::alt(id(2), {Node::seq(id(3), {})}),
                         Node::alt(id(4), {Node::seq(id(5), {})}),
                         Node::alt(id(6), {Node::seq(id(7), {}), Node::seq(id(8), {})},
                                   {std::nullopt, "x"})}),
       {{id(6), id(8)}}},
      {"levels: missing, 0, 3, 9, 255, 300, -1, a string",
       [&](const TreeHandler& t) {
         const TreeID seq = raw_node(t, root, {ulid(1), kind("seq")});
         raw_node(t, under(seq), {ulid(2), kind("marker"), {"marker", "section"}});
         // These go to nodes 3 to 9, after node 2, which has no level at all. Level 3 is kept, 9
         // and 255 are cut down to 6, and 0, 300, -1 and the string "2" read as level 1. So a
         // large number is not always cut to 6: 255 is, 300 is not.
         const std::vector<ZorlValue> levels = {0, 3, 9, 255, 300, -1, "2"};
         for (std::size_t i = 0; i < levels.size(); ++i) {
           raw_node(t, under(seq), {ulid(3 + i), kind("marker"), {"marker", "section"}, {"level", levels[i]}});
         }
       },
       Node::seq(id(1), {section(2), section(3),
                         Node::marker(id(4), MarkerKind::section(HeadingLevel(3))),
                         Node::marker(id(5), MarkerKind::section(HeadingLevel(6))),
                         Node::marker(id(6), MarkerKind::section(HeadingLevel(6))), section(7),
                         section(8), section(9)}),
       {}},
      {"markers: \"Break\", missing, not a string, \"para\"",
       [&](const TreeHandler& t) {
         const TreeID seq = raw_node(t, root, {ulid(1), kind("seq")});
         // The string "Break", a missing value and a number all read as a line break. The "para"
         // at the end shows that a good value beside them keeps its meaning.
         raw_node(t, under(seq), {ulid(2), kind("marker"), {"marker", "Break"}});
         raw_node(t, under(seq), {ulid(3), kind("marker")});
         raw_node(t, under(seq), {ulid(4), kind("marker"), {"marker", 1}});
         raw_node(t, under(seq), {ulid(5), kind("marker"), {"marker", "para"}});
       },
       Node::seq(id(1), {Node::marker(id(2), MarkerKind::line_break()),
                         Node::marker(id(3), MarkerKind::line_break()),
                         Node::marker(id(4), MarkerKind::line_break()),
                         Node::marker(id(5), MarkerKind::para())}),
       {}},
      {"an unknown kind reads as a sequence; a text without its container as an empty run",
       [&](const TreeHandler& t) {
         // The children of the node with the unknown kind are kept under the sequence it becomes.
         // The plain string stored under "text" is not taken as the content of its run, which
         // reads as empty.
         const TreeID table = raw_node(t, root, {ulid(1), kind("table")});
         raw_node(t, under(table), {ulid(2), kind("text")});
         raw_node(t, under(table), {ulid(3), kind("text"), {"text", "not a container"}});
       },
       Node::seq(id(1), {Node::text(id(2), ""), Node::text(id(3), "")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Peer peer(5);
    c.write(peer.tree());
    const Document doc = must(peer.document());
    EXPECT_EQ(doc.root, c.want);
    EXPECT_EQ(doc.configuration, c.configuration);
  }
}

TEST(Peer, NodesWithoutUlidOrKindFailTheProjection) {
  const auto root = TreeParentId::root();
  struct Case {
    std::string name;
    std::vector<Meta> meta;
    // The part that Malformed must name. A value of the wrong type or form is reported just like a
    // missing one.
    std::string part;
  };
  const std::vector<Case> cases = {
      {"no ulid", {{"kind", "seq"}}, "ulid"},
      {"ulid not a ulid", {{"ulid", "0000"}, {"kind", "seq"}}, "ulid"},
      {"no kind", {{"ulid", id(2).to_string()}}, "kind"},
      {"kind not a string", {{"ulid", id(2).to_string()}, {"kind", 4}}, "kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Peer peer(5);
    const TreeHandler tree = peer.tree();
    // The faulty node hangs below a well-formed sequence, so a single bad child has to fail the
    // whole document and must not be silently left out.
    const TreeID seq = raw_node(tree, root, {{"ulid", id(1).to_string()}, {"kind", "seq"}});
    raw_node(tree, TreeParentId::node(seq), c.meta);
    const CollaborationError error = failure(peer.document());
    ASSERT_TRUE(error.is<CollaborationError::Malformed>()) << error.debug();
    EXPECT_EQ(error.get_if<CollaborationError::Malformed>()->part, c.part);
  }
}

TEST(CollaborationError, EveryVariantHasItsMessage) {
  using E = CollaborationError;
  const std::string a = id(1).to_string();
  const std::string b = id(2).to_string();
  // The sentences do not always name the ids in the order of the fields: Reversed{1, 2} says that
  // 2 comes before 1, and NotAnAlternative{1, 2} names the child 2 ahead of its alt 1. The Encode
  // row expects the text of the wrapped error with nothing added.
  const std::vector<std::pair<E, std::string>> cases = {
      {E::NoDocument{}, "the peer holds no document"},
      {E::NoSuchNode{id(1)}, "no node carries the id " + a},
      {E::WrongKind{id(1), "kindless", "an alt"}, "node " + a + " is a kindless node, not an alt"},
      {E::Malformed{"sibling order"}, "a tree node is missing its sibling order"},
      {E::OutOfRange{id(1), 3, 9, 5}, "3..9 is outside the 5 characters of node " + a},
      {E::EmptyAlt{id(1)}, "alt " + a + " has no children"},
      {E::CannotDeleteRoot{}, "the document's root cannot be deleted"},
      {E::NotSiblings{id(1), id(2)}, "nodes " + a + " and " + b + " are not siblings"},
      {E::Reversed{id(1), id(2)}, "node " + b + " comes before node " + a},
      {E::DestinationInRun{id(1)}, "node " + a + " is inside the run being moved"},
      {E::NotAnAlternative{id(1), id(2)}, "node " + b + " is not an alternative of alt " + a},
      {E::Unreachable{}, "the quenna at that version is no longer kept"},
      {E::Zorl{zorl_common::ZorlError::AutoCommitNotStarted{}},
       "Auto commit has not started. The doc is readonly when detached and detached editing is "
       "not enabled."},
      {E::Encode{zorl_common::ZorlEncodeError::UnknownContainer{}},
       zorl_common::ZorlEncodeError(zorl_common::ZorlEncodeError::UnknownContainer{}).message()},
      {E::Render{render::RenderError::empty_alt(id(1))},
       "Empty alternative: alt " + a + " has no children"},
      {E::Render{render::RenderError::invalid_configuration(id(1), id(2))},
       "Invalid configuration: alt " + a + " references missing child " + b},
      {E::Anchor{CannotFindRelativePosition::ContainerDeleted},
       "Cannot find relative position. The container is deleted."},
      {E::Anchor{CannotFindRelativePosition::HistoryCleared},
       "Cannot find relative position. It may be that the given id is deleted and the relative "
       "history is cleared."},
      {E::Anchor{CannotFindRelativePosition::IdNotFound},
       "Cannot find relative position. The id is not found."},
      {E::TooDeep{}, "the quenna is nested deeper than 512 levels"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message) << error.debug();
  // Indices count from 0, so an alternative inserted before TooDeep shifts it and fails here. The
  // table then needs a row for the newcomer, and tests that compare errors by index need new
  // numbers.
  EXPECT_EQ(E(E::TooDeep{}).index(), 16u);
  EXPECT_EQ(E(E::Reversed{id(1), id(2)}).debug(), "Reversed(" + a + ", " + b + ")");
}

TEST(Peer, OneCommitPerChangeNoneForARefusal) {
  Peer peer = must(Peer::from_document(3, doc_of(Node::seq(id(1), {Node::text(id(2), "abc")}))));
  // Counting starts once the document is built, so the commit of from_document is not in the
  // numbers below.
  const CommitCounter commits(peer);
  must(peer.insert_text(id(2), 3, "d"));
  EXPECT_EQ(*commits.count, 1);
  // Takes "ab" off the front of "abcd", which leaves the "cd" that the last check expects.
  must(peer.delete_text(id(2), 0, 2));
  EXPECT_EQ(*commits.count, 2);
  // Three refusals of different origin: position 9 lies past the end of "cd" and comes back as an
  // engine error, an unknown id as NoSuchNode, and a sequence used as text as WrongKind. The count
  // must stay at 2 through all of them.
  EXPECT_TRUE(failure(peer.insert_text(id(2), 9, "x")).is<CollaborationError::Zorl>());
  EXPECT_TRUE(failure(peer.delete_text(id(9), 0, 1)).is<CollaborationError::NoSuchNode>());
  EXPECT_TRUE(failure(peer.insert_text(id(1), 0, "x")).is<CollaborationError::WrongKind>());
  EXPECT_EQ(*commits.count, 2);
  EXPECT_EQ(must(peer.document()).root, Node::seq(id(1), {Node::text(id(2), "cd")}));
}

TEST(Peer, FromDocumentCommitsOnce) {
  // The counter must be in place before the first write: count on a peer made the same way.
  Peer peer(3);
  const CommitCounter commits(peer);
  // write_node has to leave the commit to its caller. If it committed after each of the three
  // nested nodes, the count would be more than 1.
  must(nodes::write_node(peer.tree(), TreeParentId::root(), 0, nested(3), {}, {}));
  peer.commit();
  EXPECT_EQ(*commits.count, 1);
}

TEST(Peer, ApplyOfGarbageFailsAndChangesNothing) {
  Peer peer = must(Peer::from_document(3, doc_of(Node::seq(id(1), {Node::text(id(2), "abc")}))));
  const Document before = must(peer.document());
  // The version is compared as well as the content, because an import could add history without
  // changing the text that is read.
  const auto version = peer.version();
  const CommitCounter commits(peer);
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'z', 'o', 'r', 'l', 1, 2, 3};
  EXPECT_TRUE(failure(peer.apply(garbage)).is<CollaborationError::Zorl>());
  // Empty input counts as malformed bytes, not as an update that brings nothing.
  EXPECT_TRUE(failure(peer.apply({})).is<CollaborationError::Zorl>());
  EXPECT_EQ(must(peer.document()).root, before.root);
  EXPECT_EQ(peer.version(), version);
  EXPECT_EQ(*commits.count, 0);
}

TEST(Peer, ApplyBringsAnotherPeersEdits) {
  Peer first = must(Peer::from_document(3, doc_of(Node::seq(id(1), {Node::text(id(2), "abc")}))));
  Peer second = testing::copy_of(first, 4);
  EXPECT_EQ(must(second.document()).root, must(first.document()).root);
  must(second.insert_text(id(2), 1, "XY"));
  // The version of `first` is the starting point, so the export carries what `first` lacks, here
  // the insertion of "XY".
  const auto bytes = second.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{first.version()}});
  ASSERT_TRUE(bytes.has_value());
  must(first.apply(*bytes));
  EXPECT_EQ(must(first.document()).root, Node::seq(id(1), {Node::text(id(2), "aXYbc")}));
  // Equal versions show that `first` now has the ops of `second` and that importing them added
  // none of its own.
  EXPECT_EQ(first.version(), second.version());
}

TEST(Peer, NestingIsCappedAt512Levels) {
  // 512 is the last depth that is accepted, both when the document is written and when it is read
  // back.
  EXPECT_EQ(must(must(Peer::from_document(3, doc_of(nested(512)))).document()).root, nested(512));
  // Written by hand, as a peer could: one level more no longer projects.
  const Peer deep = must(Peer::from_document(3, doc_of(nested(512))));
  const TreeHandler tree = deep.tree();
  TreeID at = must(tree.children(TreeParentId::root())).value()[0];
  // Follows the only child of each level down to the innermost sequence, which has either no child
  // list or an empty one.
  while (true) {
    const auto below = must(tree.children(TreeParentId::node(at)));
    if (!below || below->empty()) break;
    at = (*below)[0];
  }
  // This marker is level 513, so a leaf counts towards the limit just as a sequence does. Its
  // missing marker value is no error in itself, since that reads as a line break.
  raw_node(tree, TreeParentId::node(at), {{"ulid", id(999).to_string()}, {"kind", "marker"}});
  deep.commit();
  EXPECT_TRUE(failure(deep.document()).is<CollaborationError::TooDeep>());
  // A model document that deep is refused before anything is written.
  EXPECT_TRUE(
      failure(Peer::from_document(3, doc_of(nested(513)))).is<CollaborationError::TooDeep>());
}

// Runs `body` on a thread with a 1 MiB stack.
void on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 MiB spread over 20,000 nested calls leaves about 52 bytes for each, too little for a stack
  // frame per level, so a recursive walk of the chain below would overflow.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  // pthread_create wants a plain function pointer, so the lambda captures nothing and receives
  // `body` through the void pointer.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<std::function<void()>*>(arg))();
                  return nullptr;
                },
                &body),
            0);
  // The thread uses `body` by its address in this frame, so the function must not return before
  // the thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Peer, DeepEngineChainsAreWalkedWithoutRecursion) {
  on_small_stack([] {
    const Peer peer(5);
    const TreeHandler tree = peer.tree();
    TreeParentId parent = TreeParentId::root();
    TreeID top{};
    // Each turn hangs one sequence under the previous one, so ids 1 to 20,000 form a single chain,
    // and the text added after the loop is level 20,001.
    for (std::uint64_t level = 1; level <= 20'000; ++level) {
      const TreeID node =
          raw_node(tree, parent, {{"ulid", id(level).to_string()}, {"kind", "seq"}});
      if (level == 1) top = node;
      parent = TreeParentId::node(node);
    }
    const TreeID leaf =
        raw_node(tree, parent, {{"ulid", id(30'000).to_string()}, {"kind", "text"}});
    raw_text(tree, leaf, "deep");
    peer.commit();
    // The projection has to give up with an error at its depth limit, and do so within the small
    // stack.
    EXPECT_TRUE(failure(peer.document()).is<CollaborationError::TooDeep>());
    EXPECT_EQ(nodes::first_text(tree, top), leaf);
    // Position 1 at the top level puts the copy right after the original chain. That is why the
    // next line finds it as the second child of the root and can compare its stored id with the
    // returned one.
    const Ulid copy = must(nodes::copy_node(tree, top, TreeParentId::root(), 1, false));
    const TreeID copied = must(tree.children(TreeParentId::root())).value().at(1);
    EXPECT_EQ(nodes::ulid(must(tree.get_meta(copied))), copy);
    // 20,000 sequences and the text leaf make 20,001 levels, which shows that the copy reaches all
    // the way to the bottom.
    EXPECT_EQ(nodes::height(tree, copied, 30'000), 20'001u);
    EXPECT_TRUE(nodes::first_text(tree, copied).has_value());
  });
}

TEST(Peer, ReusedProjectionEqualsAFullReading) {
  // A run, a marker and a choice point with an active take, so that a step can change one part
  // while the others stay as they were.
  Peer peer = must(Peer::from_document(
      3,
      doc_of(Node::seq(id(1), {Node::text(id(2), "abc"), Node::marker(id(3), MarkerKind::para()),
                               Node::alt(id(4), {Node::text(id(5), "x"), Node::text(id(6), "y")})}),
             {{id(4), id(6)}})));
  // The reference for the comparison: each call walks the tree from its first top-level node and
  // collects the active takes in a new map.
  const auto full = [&] {
    Configuration configuration;
    auto root = must(nodes::read_node(peer.tree(),
                                      must(peer.tree().children(TreeParentId::root())).value()[0],
                                      configuration, nullptr));
    return std::pair{root, configuration};
  };
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    // The same peer is asked after each step, so document() may build on what it read before. A
    // part wrongly kept from an earlier step shows up as a difference from the full reading.
    const Document doc = must(peer.document());
    const auto [root, configuration] = full();
    EXPECT_EQ(doc.root, root);
    EXPECT_EQ(doc.configuration, configuration);
  };
  check("first");
  must(peer.insert_text(id(2), 1, "Z"));
  check("after typing");
  must(peer.delete_text(id(5), 0, 1));
  check("after deleting");
  // Touches only the metadata of the choice point. No text and no child list changes, yet the
  // projected configuration has to go from 6 to 5.
  must(nodes::set_string(must(peer.alt_meta(id(4))), "active", id(5).to_string()));
  peer.commit();
  check("after switching the take");
  // A tree id does not depend on the position among siblings, so `run` still names the same node
  // after a marker is put in front of it.
  const TreeID run = *peer.tree_id(id(2));
  must(nodes::new_marker(peer.tree(), TreeParentId::node(*peer.tree_id(id(1))), 0,
                         MarkerKind::line_break()));
  must(nodes::empty(peer.tree(), run));
  peer.commit();
  check("after a new node and emptying a run");
  // A failing operation leaves its writes uncommitted; the projection still sees them.
  must(peer.text(id(6))->insert(0, "pending",
                                zorl_internal::handler::TextPositionKind::UnicodeChars));
  check("with writes in the open transaction");
  Peer other = testing::copy_of(peer, 9);
  must(other.insert_text(id(6), 0, ">"));
  must(peer.apply(*other.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Updates{peer.version()}})));
  check("after applying another peer's edit");

  // Comments, structure edits and forks: the reused projection against a peer that reads the
  // same engine bytes for the first time.
  const auto check_all = [&](const char* step) {
    SCOPED_TRACE(step);
    check(step);
    const Document doc = must(peer.document());
    const Document fresh = must(testing::copy_of(peer, 10).document());
    EXPECT_EQ(doc.root, fresh.root);
    EXPECT_EQ(doc.configuration, fresh.configuration);
    // Comments are compared only here, since the full reading used by `check` returns just the
    // root and the configuration.
    EXPECT_EQ(doc.comments, fresh.comments);
  };
  const comment::Comment note{{"Ann", comment::AuthorKind::Person}, DateTime{1, 0}, "n", {}, {}};
  must(peer.insert_text(id(2), 0, "abcd"));
  // Run 2 was emptied above and now holds "abcd", so the comment covers "ab". The next insertion,
  // at 1, lands between those two characters and therefore inside the comment.
  must(peer.add_comment(id(50), std::vector<RunRange>{{id(2), 0, 2}}, note));
  check_all("after a comment");
  must(peer.insert_text(id(2), 1, "in"));
  check_all("after typing inside the comment");
  must(peer.insert_text(id(6), 0, "u"));
  check_all("after typing in a run without marks");
  // A mark written without a record change: only the run's text changes.
  must(comments::mark(*peer.text(id(6)), id(50), 0, 1));
  peer.commit();
  check_all("after marking a run that had none");
  // Makes sure the mark has produced a range on run 6. Without one, the next step would not be
  // typing in a marked run.
  ASSERT_TRUE(must(peer.document()).comments.ranges.contains(id(6)));
  must(peer.insert_text(id(6), 0, "v"));
  check_all("after typing in the newly marked run");
  must(peer.reply(id(50), comment::Reply{id(51), note.author, DateTime{2, 0}, "r"}));
  check_all("after a reply");
  // Taken after the reply and before the resolution, so the checkout further down goes back past
  // the resolution, the split, the fork, the move and the deletion in one step.
  const zorl_internal::version::Frontiers replied = peer.doc()->state_frontiers();
  must(peer.resolve(id(50), comment::Resolution{note.author, DateTime{3, 0}}));
  check_all("after resolving");
  must(peer.insert_text(id(2), 0, "x"));
  check_all("after typing with the records kept");
  // Run 2 now reads "xainbcd", from "abcd" with "in" put in at 1 and "x" at the front. A split at
  // 2 falls between "xa" and "inbcd", and so between the commented a and b.
  const auto [marker, tail] = must(peer.split_text(id(2), 2, MarkerKind::para()));
  check_all("after a split");
  must(peer.fork(tail, 0, 1));
  check_all("after a fork");
  // A run of a single node, with the marker as both its first and its last.
  must(peer.move_run(marker, marker, std::nullopt));
  check_all("after a move");
  // Takes away a node that the comment was attached to, so the projected comments have to change
  // along with the tree.
  must(peer.delete_node(id(2)));
  check_all("after deleting the commented run");
  // A checkout replaces the state: read again in full, with the store holding containers of
  // nodes the earlier version lacks.
  must(peer.checkout(replied));
  check("after checking out an earlier version");
  // The insertion must succeed, so a peer has to stay writable after it has gone back to an
  // earlier version, and its projection must follow edits made from there.
  must(peer.insert_text(id(6), 0, "w"));
  check("after typing there");
}

}  // namespace
}  // namespace quenna::collaboration
