/*
 * Checks how a document's node tree becomes the outline's flat list of rows: markers cut the nodes
 * into blocks, headings give parents and depths, and choice points and takes follow their block as
 * nested rows. Most tests build small trees with the short helpers and compare complete rows with
 * expected ones. The later tests cover partial reading: read_whole fills a Reading, and
 * read_changed, read_runs and read_spliced use it to update the existing rows or refuse, after
 * which the caller falls back on read_whole. A fresh rows() of the edited document is the
 * yardstick throughout. Rows and Reading must stay paired, because each partial reading starts
 * from the state the previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/outline/rows.hpp"

namespace quenna_app::outline::rows {
namespace {

using quenna::Ulid;
using quenna::document::Document;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;

// The high half is fixed, so a small number is enough to tell nodes apart. Numbers should be
// unique within a document unless a test shares them on purpose.
Ulid id(std::uint64_t n) { return Ulid{7, n}; }
Node text(std::uint64_t n, std::string_view content) { return Node::text(id(n), content); }
Node para(std::uint64_t n) { return Node::marker(id(n), MarkerKind::para()); }
Node line_break(std::uint64_t n) { return Node::marker(id(n), MarkerKind::line_break()); }
Node section(std::uint64_t n, std::uint8_t level) {
  return Node::marker(id(n), MarkerKind::section(HeadingLevel(level)));
}
Node seq(std::uint64_t n, std::vector<Node> children) {
  return Node::seq(id(n), std::move(children));
}

// The prefixes keep rows apart that stand for the same node: a take that is itself a choice point
// has one row under "alternative-" and another under "variant-", with the same id.
std::string block_key(std::uint64_t n) { return "block-" + id(n).to_string(); }
std::string variant_key(std::uint64_t n) { return "variant-" + id(n).to_string(); }
std::string take_key(std::uint64_t n) { return "alternative-" + id(n).to_string(); }

// Keeps the order given, which matters because rows compare their ids in sequence.
std::vector<Ulid> ids(std::initializer_list<std::uint64_t> ns) {
  std::vector<Ulid> out;
  for (auto n : ns) out.push_back(id(n));
  return out;
}

// The fields of a row that differ between rows; the rest follow from the kind.
struct Expect {
  RowKind kind;
  // The first marker of the run that opens a block; absent for text before any marker, and for
  // choice points and takes.
  std::optional<std::uint64_t> marker;
  // For a block this is the first node after its markers, which may be a choice point; the block's
  // key is spelled from it and not from the marker.
  std::uint64_t node;
  // A block lists its kept marker and then its own nodes, leaving out choice points, which list
  // themselves in their own row. A take lists its own id and then what it owns.
  std::vector<Ulid> ids;
  std::string name;
  // Filled when a name or label has taken the place of the opening words in `name`; otherwise the
  // words stand in `name` and this is empty.
  std::string words;
  std::optional<std::string> parent;
  std::size_t depth;
  // Counts direct children only, so a paragraph under a second-level heading does not count for
  // the first-level heading above it.
  std::size_t children;
  // True even for an empty label, which is why an empty `name` alone does not tell whether a row
  // is named.
  bool named = false;
};

Row row(Expect e) {
  Row r;
  if (e.marker) r.marker = id(*e.marker);
  r.kind = e.kind;
  r.node = id(e.node);
  r.ids = std::move(e.ids);
  // Builds the key from the kind and node, so the comparison of whole rows checks keys too without
  // each case spelling them out.
  switch (e.kind.tag) {
    case RowKind::Tag::Heading:
    case RowKind::Tag::Paragraph:
      r.key = block_key(e.node);
      break;
    case RowKind::Tag::Choice:
      r.key = variant_key(e.node);
      break;
    case RowKind::Tag::Take:
      r.key = take_key(e.node);
      break;
  }
  r.name = std::move(e.name);
  r.words = std::move(e.words);
  r.parent = std::move(e.parent);
  r.depth = e.depth;
  r.children = e.children;
  r.named = e.named;
  return r;
}

void expect_rows(const std::vector<Row>& got, const std::vector<Row>& want) {
  // A size mismatch leaves this helper before the loop could index past the end of `got`. It does
  // not stop the calling test, which goes on unless it checks for fatal failures.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "row " << i << " (" << want[i].key << "): got " << got[i].key
                               << " \"" << got[i].spoken() << "\" depth " << got[i].depth
                               << " children " << got[i].children;
  }
}

RowKind heading(std::uint8_t level) { return RowKind::heading(HeadingLevel(level)); }

TEST(OutlineRows, HeadingStackGivesParentsAndDepths) {
  // Heading 1 (A), heading 2 (B), paragraph (C), heading 2 (D), heading 1 (E).
  Document document;
  document.root =
      seq(1, {section(2, 1), text(3, "A"), section(4, 2), text(5, "B"), para(6), text(7, "C"),
              section(8, 2), text(9, "D"), section(10, 1), text(11, "E")});
  // D has the same level as B, so B is dropped from the stack and A becomes D's parent; with B and
  // D, A has two children. E is level 1 and empties the stack, so it stands at depth 0 without a
  // parent.
  expect_rows(rows(document),
              {
                  row({heading(1), 2, 3, ids({2, 3}), "A", "", std::nullopt, 0, 2}),
                  row({heading(2), 4, 5, ids({4, 5}), "B", "", block_key(3), 1, 1}),
                  row({RowKind::paragraph(), 6, 7, ids({6, 7}), "C", "", block_key(5), 2, 0}),
                  row({heading(2), 8, 9, ids({8, 9}), "D", "", block_key(3), 1, 0}),
                  row({heading(1), 10, 11, ids({10, 11}), "E", "", std::nullopt, 0, 0}),
              });
}

TEST(OutlineRows, MarkersCutBlocks) {
  struct Case {
    const char* name;
    std::vector<Node> children;
    std::vector<Row> expected;
  };
  // The kept marker and the level are settled separately: sections of level 3, 2 and 4 in a row
  // give a level 2 heading that still carries the id of the first. Markers inside a take cut
  // nothing, yet their ids are listed with the take, and in its text they read as a space, so "b",
  // a marker and "c" give "b c".
  const Case cases[] = {
      {"empty document", {}, {}},
      {"text before any marker is a paragraph without a marker",
       {text(2, "Opening"), section(3, 1), text(4, "Title")},
       {row({RowKind::paragraph(), std::nullopt, 2, ids({2}), "Opening", "", std::nullopt, 0, 0}),
        row({heading(1), 3, 4, ids({3, 4}), "Title", "", std::nullopt, 0, 0})}},
      {"a run keeps its first marker; the paragraph marker's id is nowhere",
       {section(2, 1), para(3), text(4, "Title")},
       {row({heading(1), 2, 4, ids({2, 4}), "Title", "", std::nullopt, 0, 0})}},
      {"a run takes its smallest section level",
       {section(2, 3), section(3, 2), section(4, 4), text(5, "Title")},
       {row({heading(2), 2, 5, ids({2, 5}), "Title", "", std::nullopt, 0, 0})}},
      {"a section after a paragraph marker makes the block a heading",
       {para(2), section(3, 2), text(4, "Title")},
       {row({heading(2), 2, 4, ids({2, 4}), "Title", "", std::nullopt, 0, 0})}},
      {"markers at the end make no row",
       {text(2, "Only"), para(3), section(4, 1)},
       {row({RowKind::paragraph(), std::nullopt, 2, ids({2}), "Only", "", std::nullopt, 0, 0})}},
      {"a line break starts a sibling paragraph",
       {section(2, 1), text(3, "T"), para(4), text(5, "one"), line_break(6), text(7, "two")},
       {row({heading(1), 2, 3, ids({2, 3}), "T", "", std::nullopt, 0, 2}),
        row({RowKind::paragraph(), 4, 5, ids({4, 5}), "one", "", block_key(3), 1, 0}),
        row({RowKind::paragraph(), 6, 7, ids({6, 7}), "two", "", block_key(3), 1, 0})}},
      {"paragraphs pop nothing; a paragraph before any heading has no parent",
       {text(2, "pre"), section(3, 2), text(4, "deep"), para(5), text(6, "p1"), para(7),
        text(8, "p2"), section(9, 1), text(10, "top")},
       {row({RowKind::paragraph(), std::nullopt, 2, ids({2}), "pre", "", std::nullopt, 0, 0}),
        row({heading(2), 3, 4, ids({3, 4}), "deep", "", std::nullopt, 0, 2}),
        row({RowKind::paragraph(), 5, 6, ids({5, 6}), "p1", "", block_key(4), 1, 0}),
        row({RowKind::paragraph(), 7, 8, ids({7, 8}), "p2", "", block_key(4), 1, 0}),
        row({heading(1), 9, 10, ids({9, 10}), "top", "", std::nullopt, 0, 0})}},
      {"nested sequences are opened; their ids are not a block's",
       {seq(2, {para(3), seq(4, {text(5, "in"), text(6, "side")})}), text(7, "!")},
       {row({RowKind::paragraph(), 3, 5, ids({3, 5, 6, 7}), "inside!", "", std::nullopt, 0, 0})}},
      {"markers inside a take cut no block",
       {para(2), text(3, "a "), Node::alt(id(4), {seq(5, {text(6, "b"), para(7), text(8, "c")})}),
        text(9, " d")},
       {row({RowKind::paragraph(), 2, 3, ids({2, 3, 9}), "a b c d", "", std::nullopt, 0, 1}),
        row({RowKind::choice_point(id(4)), std::nullopt, 4, ids({4}), "b c", "", block_key(3), 1,
             1}),
        row({RowKind::take(true, id(4)), std::nullopt, 5, ids({5, 5, 6, 7, 8}), "b c", "",
             variant_key(4), 2, 0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document document;
    // The cases are wrapped in sequence 1, so their own ids start at 2.
    document.root = seq(1, c.children);
    expect_rows(rows(document), c.expected);
  }
}

TEST(OutlineRows, ChoicePointsInBlocksAndTakes) {
  // A paragraph holding a choice point whose second take (configured, with an empty label)
  // holds another choice point.
  Document document;
  // The second label is empty but present, so take 12 is expected as named, with an empty name and
  // its opening moved to the words. The first has no label and shows its words as its name.
  document.root =
      seq(1, {para(2), text(3, "Before "),
              Node::alt(id(10),
                        {text(11, "first take"),
                         seq(12, {text(13, "second "),
                                  Node::alt(id(20), {text(21, "inner a"), text(22, "inner b")})})},
                        {std::nullopt, ""}),
              text(4, " after")});
  // The choice decides the text of every row above it: the paragraph reads through take 12 and
  // then through choice point 20, which has no entry and so shows its first take, "inner a".
  document.configuration[id(10)] = id(12);
  // A take's ids are its own id, then what it owns (so a text take names itself twice).
  expect_rows(rows(document),
              {
                  row({RowKind::paragraph(), 2, 3, ids({2, 3, 4}), "Before second inner a after",
                       "", std::nullopt, 0, 1}),
                  row({RowKind::choice_point(id(10)), std::nullopt, 10, ids({10}), "second inner a",
                       "", block_key(3), 1, 2}),
                  row({RowKind::take(false, id(10)), std::nullopt, 11, ids({11, 11}), "first take",
                       "", variant_key(10), 2, 0}),
                  row({RowKind::take(true, id(10)), std::nullopt, 12, ids({12, 12, 13}), "",
                       "second inner a", variant_key(10), 2, 1, true}),
                  row({RowKind::choice_point(id(20)), std::nullopt, 20, ids({20}), "inner a", "",
                       take_key(12), 3, 2}),
                  row({RowKind::take(true, id(20)), std::nullopt, 21, ids({21, 21}), "inner a", "",
                       variant_key(20), 4, 0}),
                  row({RowKind::take(false, id(20)), std::nullopt, 22, ids({22, 22}), "inner b", "",
                       variant_key(20), 4, 0}),
              });
}

TEST(OutlineRows, NamesLabelsAndMissingTakes) {
  // A heading holding only a choice point without takes; then a named choice point whose
  // configured take is missing and whose first take is itself a choice point.
  Document document;
  document.root = seq(
      1, {section(2, 1), Node::alt(id(30), {}), para(3),
          Node::alt(
              id(40),
              {Node::alt(id(41), {text(42, "deep one"), text(43, "deep two")}), text(44, "plain")},
              {"Label"}, "Ending")});
  // 99 is not a take of 40, so the first take, 41, is shown. That is a choice point showing 43,
  // and so "deep two" comes up through both levels as the paragraph's text.
  document.configuration[id(40)] = id(99);
  document.configuration[id(41)] = id(43);
  const std::vector<Row> got = rows(document);
  // The heading has no text of its own: its node is the choice point 30, which gives the key,
  // while its ids hold just the marker. Node 41 gets two rows, as a take of 40 and as a choice
  // point one level deeper.
  expect_rows(
      got, {
               row({heading(1), 2, 30, ids({2}), "", "", std::nullopt, 0, 2}),
               row({RowKind::choice_point(id(30)), std::nullopt, 30, ids({30}), "", "",
                    block_key(30), 1, 0}),
               row({RowKind::paragraph(), 3, 40, ids({3}), "deep two", "", block_key(30), 1, 1}),
               row({RowKind::choice_point(id(40)), std::nullopt, 40, ids({40}), "Ending",
                    "deep two", block_key(40), 2, 2, true}),
               row({RowKind::take(true, id(40)), std::nullopt, 41, ids({41}), "Label", "deep two",
                    variant_key(40), 3, 1, true}),
               row({RowKind::choice_point(id(41)), std::nullopt, 41, ids({41}), "deep two", "",
                    take_key(41), 4, 2}),
               row({RowKind::take(false, id(41)), std::nullopt, 42, ids({42, 42}), "deep one", "",
                    variant_key(41), 5, 0}),
               row({RowKind::take(true, id(41)), std::nullopt, 43, ids({43, 43}), "deep two", "",
                    variant_key(41), 5, 0}),
               row({RowKind::take(false, id(40)), std::nullopt, 44, ids({44, 44}), "plain", "",
                    variant_key(40), 3, 0}),
           });
  std::vector<std::string> spoken;
  for (const Row& r : got) spoken.push_back(r.spoken());
  EXPECT_EQ(spoken, (std::vector<std::string>{
                        "Heading 1: empty",
                        "0 takes: empty",
                        "Paragraph: deep two",
                        "2 takes: Ending: deep two",
                        "Take in use: Label: deep two",
                        "2 takes: deep two",
                        "Take: deep one",
                        "Take in use: deep two",
                        "Take: plain",
                    }));
}

TEST(OutlineRows, WritingOverEarlierRowsGivesTheSameRows) {
  // Rows of each document written over the rows of every other (more, fewer, named where the
  // new ones are not, with parents where the new ones have none) equal rows made afresh.
  std::vector<Document> documents(4);
  documents[0].root = seq(1, {section(2, 1), text(3, "A"), section(4, 2), text(5, "B"), para(6),
                              text(7, "C"), section(8, 1),
                              text(9,
                                   "long enough to be cut: the "
                                   "words go on well past sixty "
                                   "characters, surely")});
  documents[1].root = seq(
      1, {section(2, 1), Node::alt(id(30), {}), para(3),
          Node::alt(
              id(40),
              {Node::alt(id(41), {text(42, "deep one"), text(43, "deep two")}), text(44, "plain")},
              {"Label"}, "Ending")});
  documents[1].configuration[id(41)] = id(43);
  documents[2].root =
      seq(1, {para(2), text(3, "Before "),
              Node::alt(id(10),
                        {text(11, "first take"),
                         seq(12, {text(13, "second "),
                                  Node::alt(id(20), {text(21, "inner a"), text(22, "inner b")})})},
                        {std::nullopt, ""}),
              text(4, " after")});
  documents[2].configuration[id(10)] = id(12);
  documents[3].root = seq(1, {text(2, "no marker")});
  // The documents give 4, 9, 7 and 1 rows, so the sixteen pairs cover growing, shrinking and
  // writing a document over itself.
  for (std::size_t from = 0; from < documents.size(); ++from) {
    for (std::size_t to = 0; to < documents.size(); ++to) {
      SCOPED_TRACE(::testing::Message() << "from " << from << " to " << to);
      // The rows passed in serve as storage for the new ones. A field that is not reset, such as a
      // parent, a marker or the named flag, would show up here as a difference.
      expect_rows(rows(documents[to], rows(documents[from])), rows(documents[to]));
    }
  }
}

TEST(OutlineRows, SpokenTemplates) {
  struct Case {
    RowKind kind;
    std::string name;
    std::string words;
    std::size_t children;
    const char* expected;
  };
  // An empty name is spoken as "empty", and the words follow only when there are some. The number
  // of takes comes from `children`, with the same wording for one, while a paragraph leaves its
  // children out.
  const Case cases[] = {
      {heading(3), "Title", "", 0, "Heading 3: Title"},
      {RowKind::paragraph(), "", "", 0, "Paragraph: empty"},
      {RowKind::paragraph(), "Some words", "", 4, "Paragraph: Some words"},
      {RowKind::choice_point(id(1)), "Name", "shown", 3, "3 takes: Name: shown"},
      {RowKind::choice_point(id(1)), "", "shown", 1, "1 takes: empty: shown"},
      {RowKind::take(true, id(1)), "words", "", 0, "Take in use: words"},
      {RowKind::take(false, id(1)), "", "its words", 0, "Take: empty: its words"},
      {RowKind::take(false, id(1)), "", "", 0, "Take: empty"},
  };
  for (const Case& c : cases) {
    // The named flag keeps its default here, so the spoken text has to follow from the kind, name,
    // words and number of children.
    Row r;
    r.kind = c.kind;
    r.name = c.name;
    r.words = c.words;
    r.children = c.children;
    EXPECT_EQ(r.spoken(), c.expected);
  }
}

TEST(OutlineRows, Opening) {
  const std::string sixty(60, 'x');
  std::string sixty_e;
  // Each of these characters takes two bytes in UTF-8, so 61 of them are 122 bytes. The expected
  // cut keeps 59 characters, which are the first 118 bytes.
  for (int i = 0; i < 61; ++i) sixty_e += "\u00e9";
  std::string spaced = "a";  // 73 characters that collapse to 49
  std::string collapsed = "a";
  for (int i = 0; i < 24; ++i) {
    spaced += "  a";
    collapsed += " a";
  }
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    // Maps a choice point to the take it shows; without an entry the first take is read.
    absl::flat_hash_map<Ulid, Ulid> configuration;
    std::string expected;
  };
  // Two limits are at work. Gathering counts characters as they stand: "short" and 56 spaces make
  // 61, so the next node is left out, although only five characters remain after collapsing. The
  // cut counts collapsed text: up to 60 characters stay whole, and anything longer keeps 59 plus
  // an ellipsis, which makes 60 again.
  const Case cases[] = {
      {"sixty characters stay whole", {text(1, sixty)}, {}, sixty},
      {"sixty-one are cut to 59 and an ellipsis",
       {text(1, sixty), text(2, "y")},
       {},
       std::string(59, 'x') + "\u2026"},
      {"characters are scalar values, not bytes",
       {text(1, sixty_e)},
       {},
       sixty_e.substr(0, 59 * 2) + "\u2026"},
      {"the cut may end on a space",
       {text(1, std::string(58, 'a') + "  bbb")},
       {},
       std::string(58, 'a') + " \u2026"},
      {"white space collapses before the cut", {text(1, spaced)}, {}, collapsed},
      {"Unicode white space runs become one space, ends trimmed",
       {text(1, " \t a\u00a0\u00a0b\u2003\nc\u3000 ")},
       {},
       "a b c"},
      {"markers read as a space or a line feed",
       {seq(1, {text(2, "one"), para(3), text(4, "two"), line_break(5), text(6, "three")})},
       {},
       "one two three"},
      {"no node is taken after 61 characters",
       {text(1, "short" + std::string(56, ' ')), text(2, "later")},
       {},
       "short"},
      {"sixty characters let the next node in",
       {text(1, "short" + std::string(55, ' ')), text(2, "later")},
       {},
       "short later"},
      {"a sequence enters no child past 60 characters",
       {seq(1, {text(2, "ab" + std::string(59, ' ')), text(3, "cd")})},
       {},
       "ab"},
      {"a block may open empty", {text(1, ""), text(2, "then words")}, {}, "then words"},
      {"chained choice points read through their shown takes",
       {Node::alt(id(1), {Node::alt(id(2), {text(3, "x"), text(4, "chained")}), text(5, "no")})},
       {{id(2), id(4)}},
       "chained"},
      {"a configured take that is missing reads as the first",
       {Node::alt(id(1), {text(2, "first"), text(3, "second")})},
       {{id(1), id(9)}},
       "first"},
      {"a choice point without takes reads as nothing",
       {text(1, "a"), Node::alt(id(2), {}), text(3, "b")},
       {},
       "ab"},
  };
  for (const Case& c : cases) {
    // Holds pointers into the case's own nodes, which outlive the call.
    std::vector<const Node*> nodes;
    for (const Node& n : c.nodes) nodes.push_back(&n);
    EXPECT_EQ(opening(nodes, c.configuration), c.expected) << c.name;
  }
}

TEST(OutlineRows, WalksOpenSequencesButNotChoicePoints) {
  const Node alt = Node::alt(id(5), {seq(6, {Node::alt(id(7), {text(8, "x")})})});
  const Node root = seq(1, {seq(2, {text(3, "a"), para(4)}), alt, seq(9, {})});
  std::vector<Ulid> flat;
  for (const Node* node : flatten(root)) flat.push_back(node->id());
  // Sequences 1 and 2 are replaced by their contents and the empty 9 adds nothing. Choice point 5
  // stays as a single node, and nothing inside it is listed.
  EXPECT_EQ(flat, ids({3, 4, 5}));

  std::vector<const Node*> alts;
  collect_alts(root, alts);
  // The first call stops at choice point 5 and does not report 7 within its take. Finding nested
  // ones takes another call on the take, which adds to the same list.
  collect_alts(alt.children()[0], alts);
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_EQ(alts[0]->id(), id(5));
  EXPECT_EQ(alts[1]->id(), id(7));

  // A root that is not a sequence is a document of one node.
  const Node lone = text(10, "Alone");
  // Without a sequence to open, the root itself is the one node, and it still gives a paragraph
  // row.
  ASSERT_EQ(flatten(lone).size(), 1u);
  Document document;
  document.root = lone;
  expect_rows(
      rows(document),
      {row({RowKind::paragraph(), std::nullopt, 10, ids({10}), "Alone", "", std::nullopt, 0, 0})});
}

TEST(OutlineRows, KeysFollowNodesAcrossEdits) {
  Document before;
  before.root = seq(1, {section(2, 1), text(3, "Title"), para(4), text(5, "Body"),
                        Node::alt(id(6), {text(7, "a"), text(8, "b")})});
  auto keys = [](const Document& d) {
    std::vector<std::string> out;
    for (const Row& r : rows(d)) out.push_back(r.key);
    return out;
  };
  // Block keys come from the first node after the marker: the title is block 3 and not 2, the body
  // is block 5 and not 4.
  const std::vector<std::string> original = {block_key(3), block_key(5), variant_key(6),
                                             take_key(7), take_key(8)};
  EXPECT_EQ(keys(before), original);

  Document edited;  // the body's text changed and the choice point shows its second take
  edited.root = seq(1, {section(2, 1), text(3, "Title"), para(4), text(5, "Body, longer now"),
                        Node::alt(id(6), {text(7, "a"), text(8, "b")})});
  edited.configuration[id(6)] = id(8);
  // Neither the text of a node nor the take that is shown goes into a key, so both changes leave
  // the list as it was.
  EXPECT_EQ(keys(edited), original);

  Document inserted;  // a new node before the body's first node names the block anew
  inserted.root = seq(1, {section(2, 1), text(3, "Title"), para(4), text(9, "New "),
                          text(5, "Body"), Node::alt(id(6), {text(7, "a"), text(8, "b")})});
  // Node 9 now comes first in the body, so its key changes from that of 5 to that of 9. The choice
  // point and its takes are keyed by their own ids and keep theirs.
  EXPECT_EQ(keys(inserted), (std::vector<std::string>{block_key(3), block_key(9), variant_key(6),
                                                      take_key(7), take_key(8)}));
}

TEST(OutlineRows, KeysSpellWholeIds) {
  // Ids with bits set across both halves, the bit that straddles them, and neither.
  const Ulid wide[] = {Ulid{0, 0},
                       Ulid{~0ULL, ~0ULL},
                       Ulid{0x8000000000000001ULL, 0x8000000000000001ULL},
                       Ulid{1, 0},
                       Ulid{0, 1ULL << 63},
                       Ulid{0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL},
                       Ulid{0xAAAAAAAAAAAAAAAAULL, 0x5555555555555555ULL}};
  for (const Ulid& w : wide) {
    Document document;
    // The text, the choice point and its take share one id on purpose: the three keys must then
    // differ in nothing but their prefix.
    document.root = seq(1, {Node::text(w, "Body"), Node::alt(w, {Node::text(w, "a")})});
    std::vector<std::string> keys;
    for (const Row& r : rows(document)) keys.push_back(r.key);
    const std::string text = w.to_string();
    EXPECT_EQ(keys, (std::vector<std::string>{"block-" + text, "variant-" + text,
                                              "alternative-" + text}));
  }
}

// The node `n` of `node`'s tree, or null.
Node* node_in(Node& node, std::uint64_t n) {
  // Checks the node before its children, so the root can be found too. The pointer refers into the
  // tree and is good only until a list of nodes holding it is changed.
  if (node.id() == id(n)) return &node;
  // Null for a node that has no list of children, such as a text run, which ends the search on
  // that branch.
  if (std::vector<Node>* children = node.mutable_children()) {
    for (Node& child : *children) {
      if (Node* found = node_in(child, n)) return found;
    }
  }
  return nullptr;
}

// Gives text run `n` new characters (a new storage, as an edit makes).
void retext(Document& document, std::uint64_t n, std::string_view content) {
  Node* found = node_in(document.root, n);
  // Leaves this helper only; the calling test runs on with the document unedited.
  ASSERT_NE(found, nullptr) << n;
  *found = text(n, content);
}

TEST(OutlineRows, ReadingOnlyTheChangedBlocksGivesTheRowsOfAWholeReading) {
  Document base;
  // Some edits below use positions among the root's children: 5 is the choice point 20, 7 the
  // marker of "Part", 9 and 10 the block "Second", 11 and 12 the block "Third". Adding or removing
  // a node here shifts them. The marker 46 at the end opens no row.
  base.root = seq(
      1,
      {text(2, "Lead"), section(10, 1), text(11, "Title"), para(12), text(13, "First paragraph "),
       Node::alt(id(20),
                 {text(21, "calm"),
                  seq(22, {text(23, "wild "),
                           Node::alt(id(30), {text(31, "x"),
                                              seq(32, {text(34, "y"),
                                                       Node::alt(id(50), {text(51, "w")})})})})},
                 {std::nullopt, "storm"}, "Weather"),
       text(14, " end."), section(40, 2), text(41, "Part"), para(42), text(43, "Second"), para(44),
       text(45, "Third"), para(46)});
  base.configuration[id(20)] = id(22);

  struct Case {
    std::string what;
    std::function<void(Document&)> edit;
    bool in_part;  // read by the changed blocks alone
  };
  auto children = [](Document& d) -> std::vector<Node>& { return *d.root.mutable_children(); };
  // Edits that leave every node, marker, level and shown take in place, changing just text or
  // labels, must be read in part. Those that alter the structure, a first node's id or the
  // configuration must be refused, even where the rows would keep their keys.
  const std::vector<Case> cases = {
      {"a paragraph's end", [](Document& d) { retext(d, 14, " end!"); }, true},
      {"a paragraph's start", [](Document& d) { retext(d, 13, "New first paragraph "); }, true},
      {"a heading's words", [](Document& d) { retext(d, 11, "Title two"); }, true},
      {"the block before any marker", [](Document& d) { retext(d, 2, "Leads"); }, true},
      {"a take not shown", [](Document& d) { retext(d, 21, "calmer"); }, true},
      {"a nested take", [](Document& d) { retext(d, 31, "xx"); }, true},
      {"a take's label",
       [](Document& d) {
         node_in(d.root, 20)->get_if<quenna::node::Alt>()->labels = {"quiet", "storm"};
       },
       true},
      {"the same words in a new storage", [](Document& d) { retext(d, 43, "Second"); }, true},
      {"two blocks",
       [](Document& d) {
         retext(d, 13, "One ");
         retext(d, 45, "Two");
       },
       true},
      {"a heading's level", [](Document& d) { *node_in(d.root, 40) = section(40, 1); }, false},
      {"a paragraph made a heading", [](Document& d) { *node_in(d.root, 42) = section(42, 3); },
       false},
      {"a new take",
       [](Document& d) { node_in(d.root, 30)->mutable_children()->push_back(text(33, "z")); },
       false},
      {"a deleted block",
       [&](Document& d) {
         auto& all = children(d);
         // Removes marker 44 together with its text 45.
         all.erase(all.begin() + 11, all.begin() + 13);
       },
       false},
      {"a moved block",
       [&](Document& d) {
         auto& all = children(d);
         // Swaps the blocks "Second" and "Third", each moving with its marker.
         std::rotate(all.begin() + 9, all.begin() + 11, all.begin() + 13);
       },
       false},
      {"a run added",
       [&](Document& d) { children(d).insert(children(d).begin() + 7, text(15, "+")); }, false},
      {"a heading's first run replaced", [](Document& d) { *node_in(d.root, 11) = text(16, "T"); },
       false},
      {"the marker after the last block",
       [](Document& d) { *node_in(d.root, 46) = section(46, 2); }, false},
      {"another take shown", [](Document& d) { d.configuration[id(20)] = id(21); }, false},
      {"a choice point moved out of the take it was nested in, keys in the same order",
       [](Document& d) {
         // Choice point 50 is the last child in take 32, the last take of 30. Moved to the end of
         // take 22 it still follows 30's takes, so the order of keys stays the same while its
         // parent and depth change. Comparing keys alone would miss this.
         std::vector<Node>& inner = *node_in(d.root, 32)->mutable_children();
         Node moved = inner.back();
         inner.pop_back();
         node_in(d.root, 22)->mutable_children()->push_back(std::move(moved));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reading reading;
    // Fills `reading` to match the rows returned; the partial reading below relies on the two
    // describing the same document.
    std::vector<Row> got = read_whole(base, {}, reading);
    expect_rows(got, rows(base));
    Document after = base;
    c.edit(after);
    const std::vector<Row> want = rows(after);
    const std::optional<Changed> changed = read_changed(after, got, reading);
    // Fatal, because the branches below depend on whether the edit was read in part.
    ASSERT_EQ(changed.has_value(), c.in_part);
    if (changed) {
      // Every row that differs from before was written.
      const std::vector<Row> before = rows(base);
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] != before[i]) {
          // The search needs `written` in ascending order. The check goes one way: rows that came
          // out the same may be listed as well.
          EXPECT_TRUE(std::ranges::binary_search(changed->written, i)) << "row " << i;
        }
      }
    } else {
      expect_rows(got, rows(base));  // refused, nothing written
      // Hands the old rows over as storage and renews `reading`, so partial reading can start
      // again from the edited document.
      got = read_whole(after, std::move(got), reading);
    }
    expect_rows(got, want);

    // The reading follows the rows, so the next edit is read in part again.
    Document again = after;
    // Run 43 is still there after every edit above, the deleted block being the one after it.
    retext(again, 43, "Second, again");
    ASSERT_TRUE(read_changed(again, got, reading).has_value());
    expect_rows(got, rows(again));
  }
}

// The ids from the root down to node `n`, the root's first; empty when the tree lacks it.
std::vector<Ulid> path_to(const Node& node, std::uint64_t n) {
  if (node.id() == id(n)) return {node.id()};
  for (const Node& child : node.children()) {
    std::vector<Ulid> below = path_to(child, n);
    // Empty means that this branch lacks the node, so the search goes on with the next child.
    if (below.empty()) continue;
    // Ids are put in front on the way back up, so the finished path runs from the root down.
    below.insert(below.begin(), node.id());
    return below;
  }
  return {};
}

// The row standing for each node, a later row winning, as the pane keeps it.
absl::flat_hash_map<Ulid, std::size_t> node_rows_of(const std::vector<Row>& all) {
  absl::flat_hash_map<Ulid, std::size_t> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Overwriting matters where a node has two rows: for a take that is itself a choice point, the
    // choice point's row comes later and is the one kept.
    for (const Ulid& each : all[i].ids) out.insert_or_assign(each, i);
  }
  return out;
}

TEST(OutlineRows, ReadingTheTypedRunsAloneGivesTheRowsOfAWholeReading) {
  // Blocks whose flattened nodes cross sequences, an empty one among them, and runs inside
  // takes: each block is found from its typed run by walking the tree both ways.
  Document base;
  // Blocks do not line up with sequences here: marker 12 closes sequence 60, while its block goes
  // on past the empty 61 with 13, 20 and the run 14 inside 62. Starting from 14, the block's
  // beginning lies in an earlier sequence.
  base.root =
      seq(1, {text(2, "Lead"), section(10, 1), seq(60, {text(11, "Title"), para(12)}), seq(61, {}),
              text(13, "First paragraph "),
              Node::alt(id(20),
                        {text(21, "calm"),
                         seq(22, {text(23, "wild "),
                                  Node::alt(id(30), {text(31, "x"), seq(32, {text(34, "y")})})})},
                        {std::nullopt, "storm"}, "Weather"),
              seq(62, {text(14, " end."), section(40, 2)}), text(41, "Part"), para(42),
              seq(63, {seq(64, {text(43, "Second")}), para(44)}), text(45, "Third"), para(46)});
  base.configuration[id(20)] = id(22);

  struct Case {
    std::string what;
    std::vector<std::uint64_t> typed;  // the runs given new characters
    // A change the typed runs do not tell of, which the walk must meet.
    std::function<void(Document&)> also;
    bool in_part;
  };
  // The runs may be given in any order and more than once, and several may lie in one block; the
  // result must be the same as reading the whole document.
  const std::vector<Case> cases = {
      {"the block before any marker", {2}, nullptr, true},
      {"a heading inside a sequence", {11}, nullptr, true},
      {"after an empty sequence", {13}, nullptr, true},
      {"the block's last run, in a sequence of its own", {14}, nullptr, true},
      {"the shown take", {23}, nullptr, true},
      {"a take not shown", {21}, nullptr, true},
      {"a nested take", {34}, nullptr, true},
      {"two sequences deep", {43}, nullptr, true},
      {"two blocks, given last first", {45, 13}, nullptr, true},
      {"one block twice", {13, 14, 13}, nullptr, true},
      {"a run added to the block",
       {13},
       [](Document& d) {
         std::vector<Node>& all = *d.root.mutable_children();
         // Position 4 holds run 13, so the new run goes in front of it and becomes the block's
         // first node. The paths name 13 alone, and the reading must find the new node itself and
         // refuse.
         all.insert(all.begin() + 4, text(15, "+"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reading reading;
    std::vector<Row> got = read_whole(base, {}, reading);
    // Taken from the rows before the edit, since that is what a caller has at hand when the typing
    // arrives.
    const absl::flat_hash_map<Ulid, std::size_t> node_rows = node_rows_of(got);
    Document after = base;
    for (const std::uint64_t n : c.typed) {
      retext(
          after, n,
          std::string(node_in(after.root, n)->get_if<quenna::node::Text>()->content.to_string()) +
              "typed");
    }
    // A case given nullptr holds an empty function, which must not be called.
    if (c.also) c.also(after);
    // Owns the paths. The spans made from it merely refer to them, so it has to live until
    // read_runs is done.
    std::vector<std::vector<Ulid>> held;
    for (const std::uint64_t n : c.typed) held.push_back(path_to(after.root, n));
    const std::vector<std::span<const Ulid>> paths(held.begin(), held.end());
    // The paths and the tree are those after the edit, while the node rows, the rows and the
    // reading are from before it. On success the last two are brought up to date.
    const std::optional<Changed> changed = read_runs(after, paths, node_rows, got, reading);
    ASSERT_EQ(changed.has_value(), c.in_part);
    if (!changed) {
      expect_rows(got, rows(base));  // refused, nothing written
      continue;
    }
    const std::vector<Row> want = rows(after);
    expect_rows(got, want);
    const std::vector<Row> before = rows(base);
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (want[i] != before[i]) {
        EXPECT_TRUE(std::ranges::binary_search(changed->written, i)) << "row " << i;
      }
    }
    // The reading follows the rows: comparing the whole document finds nothing more to read.
    const std::optional<Changed> again = read_changed(after, got, reading);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->written.empty());
  }

  // A path the tree does not hold, or that ends at a sequence, is refused.
  Reading reading;
  std::vector<Row> got = read_whole(base, {}, reading);
  const absl::flat_hash_map<Ulid, std::size_t> node_rows = node_rows_of(got);
  // The other two paths are refused as well: one starts at an id other than the root's, although
  // node 2 exists, and one is empty.
  for (const std::vector<Ulid>& path :
       {std::vector<Ulid>{id(1), id(99)}, ids({1, 60}), ids({5, 2}), std::vector<Ulid>{}}) {
    const std::span<const Ulid> one[] = {path};
    EXPECT_FALSE(read_runs(base, one, node_rows, got, reading).has_value());
  }
  expect_rows(got, rows(base));
}

// Random edits of a small document, each read by splicing where it can: the rows always equal
// those of a whole reading, and most edits are read in part.
TEST(OutlineRows, SplicedReadingsGiveTheRowsOfAWholeReading) {
  using quenna::node::Alt;
  for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U}) {
    SCOPED_TRACE(seed);
    // A fixed seed repeats the same run with a given standard library. The distribution's results
    // are not fixed by the C++ standard, so another library may draw other edits.
    std::mt19937 random(seed);
    // Gives a number from 0 to n - 1. With n at zero the subtraction would wrap round, so the
    // lists drawn from below are checked for being empty first.
    auto below = [&random](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Starts above the ids 1 and 2 used here and is not wound back by an undo, so a new node
    // cannot clash with one in an earlier document.
    std::uint64_t next_id = 100;
    Document document;
    std::vector<Node> top{text(2, "Lead")};
    for (std::uint64_t i = 0; i < 12; ++i) {
      // Blocks 0, 5 and 10 open with headings of level 1, 2 and 1; the other nine are paragraphs.
      top.push_back(i % 5 == 0 ? section(next_id++, static_cast<std::uint8_t>(1 + i % 2))
                               : para(next_id++));
      top.push_back(text(next_id++, "Words of block " + std::to_string(i)));
    }
    document.root = seq(1, std::move(top));
    // Starts with the first document, so an undo has something to return to from the first step
    // on.
    std::vector<Document> history{document};

    Reading reading;
    std::vector<Row> got = read_whole(document, {}, reading);
    std::size_t spliced = 0;
    std::size_t steps = 0;
    for (int step = 0; step < 300; ++step) {
      // Fetched anew each step, because an undo assigns the whole document and the list may then
      // be a different one.
      std::vector<Node>& all = *document.root.mutable_children();
      // Positions of the top-level nodes of one kind.
      auto positions = [&all](quenna::node::Node::Kind kind) {
        // Looks at the root's own children only, so takes and the nodes inside them are changed
        // just through the cases that deal with choice points.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < all.size(); ++i) {
          if (all[i].kind() == kind) out.push_back(i);
        }
        return out;
      };
      const std::vector<std::size_t> texts = positions(Node::Kind::Text);
      const std::vector<std::size_t> markers = positions(Node::Kind::Marker);
      const std::vector<std::size_t> alts = positions(Node::Kind::Alt);
      // Differs for each step and seed, so new text is not mistaken for text already there.
      const std::string words = "w" + std::to_string(step) + " of " + std::to_string(seed);
      // Nine kinds of edit are equally likely. One that finds nothing to work on leaves the
      // document alone but still counts as a step.
      switch (below(9)) {
        case 0:  // a paragraph break in a text run
          if (!texts.empty()) {
            const std::size_t at = texts[below(texts.size())];
            // The first half keeps the run's id, so a block that begins with this run keeps its
            // key; the marker and the second half get new ids.
            const Ulid kept = all[at].id();
            all[at] = Node::text(kept, "Before " + words);
            all.insert(all.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                       {para(next_id), text(next_id + 1, "After " + words)});
            next_id += 2;
          }
          break;
        case 1:  // two blocks joined
          if (!markers.empty())
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(markers[below(markers.size())]));
          break;
        case 2:  // a fork
          if (!texts.empty()) {
            const std::size_t at = texts[below(texts.size())];
            // Copied out before its place is overwritten. The run keeps its id as the first take,
            // while the choice point and the second take get new ones.
            Node run = all[at];
            all[at] = Node::alt(id(next_id), {std::move(run), text(next_id + 1, words)});
            next_id += 2;
          }
          break;
        case 3:  // another take shown
          if (!alts.empty()) {
            const Alt& alt = *all[alts[below(alts.size())]].get_if<Alt>();
            // May pick the take already shown, in which case the step changes nothing visible.
            // Choice points here are made with two takes, so there is one to pick.
            document.configuration[alt.id] = alt.children[below(alt.children.size())].id();
          }
          break;
        case 4:  // an undo, to any earlier document
          // Brings back the configuration along with the tree, possibly from many steps ago, so a
          // single step can change many blocks.
          document = history[below(history.size())];
          break;
        case 5:  // a heading made, or its level changed
          if (!markers.empty()) {
            Node& marker = all[markers[below(markers.size())]];
            // Keeps the marker's id and draws a level from 1 to 3, so parents and depths of later
            // rows may change although no node comes or goes.
            marker = Node::marker(
                marker.id(),
                MarkerKind::section(HeadingLevel(static_cast<std::uint8_t>(1 + below(3)))));
          }
          break;
        case 6:  // typing in a text run
          if (!texts.empty()) {
            Node& run = all[texts[below(texts.size())]];
            run = Node::text(run.id(), words);
          }
          break;
        case 7:  // a take added to a choice point, nested sometimes
          if (!alts.empty()) {
            Node& alt = all[alts[below(alts.size())]];
            std::vector<Node>& takes = *alt.mutable_children();
            if (below(2) == 0) {
              takes.push_back(text(next_id++, words));
            } else {
              // The take holds a run and another choice point and uses four ids, so later rows may
              // move down by several places.
              takes.push_back(seq(next_id, {text(next_id + 1, words),
                                            Node::alt(id(next_id + 2), {text(next_id + 3, "x")})}));
              next_id += 4;
            }
          }
          break;
        default:  // a block deleted, with the marker opening it
          // Leaves at least one marker, so deleting blocks cannot use them all up.
          if (markers.size() > 1) {
            const std::size_t at = markers[below(markers.size())];
            // Takes the marker and the node after it, whatever its kind; the limit covers a marker
            // that is the last node.
            const std::size_t end = std::min(all.size(), at + 2);
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(at),
                      all.begin() + static_cast<std::ptrdiff_t>(end));
          }
          break;
      }
      history.push_back(document);
      ++steps;
      // On success the rows and the reading have been updated in place; otherwise the branch below
      // makes both anew, so the next step starts from a matching pair either way.
      const std::optional<Spliced> read = read_spliced(document, got, reading);
      if (read) {
        ++spliced;
      } else {
        got = read_whole(document, std::move(got), reading);
      }
      // The helper's fatal check ends only the helper. The wrapper ends the test at the first
      // wrong step, since the steps after it would build on wrong rows.
      ASSERT_NO_FATAL_FAILURE(expect_rows(got, rows(document))) << "step " << step;
    }
    // With 300 steps, more than 200 must have been spliced. Without this, a reading that refused
    // every edit would pass on the fallback alone.
    EXPECT_GT(spliced, steps * 2 / 3);
  }
}

}  // namespace
}  // namespace quenna_app::outline::rows
