/*
 * Checks cutting a range of rendered text into a Fragment, giving a fragment new ids, and carrying
 * one through JSON. The helper cut builds a RenderMap from the tree and configuration, then passes
 * the same pair to Fragment::of, so offsets count in the text as that configuration shows it. Cuts
 * keep the source ids of markers and choice points copied whole, and minted() is what replaces
 * them. Three of the tests share choice_tree, whose nested choice points make the shown text
 * depend on the configuration.
 */
#include "core/fragment.hpp"

#include <absl/container/flat_hash_set.h>
#include <gtest/gtest.h>

#include "core/tests/test_ids.hpp"
#include "core/tree.hpp"

namespace quenna::fragment {
namespace {

using node::MarkerKind;
using node::Node;

using testing::id;

// The range is half-open: 2 to 5 of "abcdefg" gives "cde". Leaving out `given` is not the same as
// passing an empty list: with no list choice points are flattened to their text, with an empty one
// those fully covered are copied whole.
std::optional<Fragment> cut(const Node& root, const Configuration& configuration, std::size_t start,
                            std::size_t end,
                            std::optional<std::span<const Ulid>> given = std::nullopt) {
  const auto map = cursor::RenderMap::build(root, configuration);
  return Fragment::of(root, map, configuration, start, end, given);
}

// Returns a placeholder for a node that is not text, so a wrong node kind shows up as a failed
// comparison instead of a null dereference.
std::string text_of(const Node& node) {
  const auto* run = node.get_if<node::Text>();
  return run == nullptr ? "<not a run>" : run->content.to_string();
}

TEST(Fragment, CutsTextAndWholeMarkerRuns) {
  const Node root = Node::seq(id(1), {Node::text(id(2), "abcdefg")});
  auto middle = cut(root, {}, 2, 5);
  ASSERT_TRUE(middle.has_value());
  ASSERT_EQ(middle->nodes.size(), 1u);
  EXPECT_EQ(text_of(middle->nodes[0]), "cde");
  // A run cut from the middle gets an id of its own, while the whole marker further down keeps id
  // 3.
  EXPECT_NE(middle->nodes[0].id(), id(2));
  EXPECT_TRUE(middle->configuration.empty());

  // "abc\n\ndef": the end of one paragraph, its marker and the start of the next.
  const Node paras =
      Node::seq(id(1), {Node::text(id(2), "abc"),
                        Node::marker(id(3), MarkerKind::section(node::HeadingLevel(2))),
                        Node::text(id(4), "def")});
  // "bc" takes offsets 1 to 3 and "de" 8 to 10, so the section marker between them fills 3 to 8
  // and lies fully inside the cut.
  auto across = cut(paras, {}, 1, 10);
  ASSERT_TRUE(across.has_value());
  ASSERT_EQ(across->nodes.size(), 3u);
  EXPECT_EQ(text_of(across->nodes[0]), "bc");
  EXPECT_EQ(across->nodes[1], Node::marker(id(3), MarkerKind::section(node::HeadingLevel(2))));
  EXPECT_EQ(text_of(across->nodes[2]), "de");
  EXPECT_TRUE(across->has_marker());

  // Half a marker is no marker.
  const Node para =
      Node::seq(id(1), {Node::text(id(2), "abc"), Node::marker(id(3), MarkerKind::para()),
                        Node::text(id(4), "def")});
  // Offset 2 is "c" and the marker starts at 3, so an end of 4 covers only part of it. The marker
  // is dropped and the cut is not widened to take it in.
  auto half = cut(para, {}, 2, 4);
  ASSERT_TRUE(half.has_value());
  ASSERT_EQ(half->nodes.size(), 1u);
  EXPECT_EQ(text_of(half->nodes[0]), "c");
  EXPECT_FALSE(half->has_marker());

  // Empty and reversed ranges give no fragment at all, not one without nodes.
  EXPECT_FALSE(cut(root, {}, 3, 3).has_value());
  EXPECT_FALSE(cut(root, {}, 4, 3).has_value());
  // A map built from another tree.
  const auto other = cursor::RenderMap::build(Node::seq(id(1), {Node::text(id(9), "abcdefg")}), {});
  // Both trees render "abcdefg" and share the root id; only the run's id differs, 9 against 2.
  // Matching text is thus not enough for a map to be accepted.
  EXPECT_FALSE(Fragment::of(root, other, {}, 0, 3, std::nullopt).has_value());
}

// "ab" [alt 10: take 20 = "cd" [alt 30: "e" | "f"*] | take 22 = "zz" para] "gh", shown as
// "abcdfgh".
Node choice_tree() {
  // With take 20 and text 32 chosen, "ab" is at offsets 0 to 2, "cd" at 2 to 4, "f" at 4 to 5 and
  // "gh" at 5 to 7. Choice point 10 therefore shows as 2 to 5 and the nested 30 as 4 to 5; the
  // ranges in the tests rely on these numbers.
  return Node::seq(id(1),
                   {Node::text(id(2), "ab"),
                    Node::alt(id(10),
                              {Node::seq(id(20), {Node::text(id(21), "cd"),
                                                  Node::alt(id(30), {Node::text(id(31), "e"),
                                                                     Node::text(id(32), "f")})}),
                               Node::seq(id(22), {Node::text(id(23), "zz"),
                                                  Node::marker(id(24), MarkerKind::para())})},
                              {"one", "two"}, "Choice"),
                    Node::text(id(3), "gh")});
}

TEST(Fragment, CopiesWholeChoicePointsWithEveryTake) {
  const Node root = choice_tree();
  // Ids 99 and 98 are not in the tree; their entry is there to show that a cut leaves it behind.
  const Configuration configuration{{id(10), id(20)}, {id(30), id(32)}, {id(99), id(98)}};
  // Kept as a named vector because the spans below only view it. Being empty, it turns on whole
  // copies without naming a choice point to open up.
  const std::vector<Ulid> none;
  auto whole = cut(root, configuration, 1, 6, std::span<const Ulid>(none));
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->nodes.size(), 3u);
  EXPECT_EQ(text_of(whole->nodes[0]), "b");
  EXPECT_EQ(whole->nodes[1], *tree::find_node(root, id(10)));
  EXPECT_EQ(text_of(whole->nodes[2]), "g");
  // The entry for the nested choice point comes along with the outer one, since the copy contains
  // both.
  EXPECT_EQ(whole->configuration, (Configuration{{id(10), id(20)}, {id(30), id(32)}}));
  EXPECT_TRUE(whole->has_marker());  // the marker sits in the inactive take

  // Exactly the shown extent of a given choice point: its shown take, with the choice point
  // nested in it still taken whole.
  const std::vector<Ulid> given{id(10)};
  auto shown = cut(root, configuration, 2, 5, std::span<const Ulid>(given));
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->nodes.size(), 2u);
  EXPECT_EQ(text_of(shown->nodes[0]), "cd");
  EXPECT_EQ(shown->nodes[1], *tree::find_node(root, id(30)));
  // Choice point 10 itself is not in the result, so its entry goes too and only the one for 30
  // stays.
  EXPECT_EQ(shown->configuration, (Configuration{{id(30), id(32)}}));
  auto not_given = cut(root, configuration, 2, 5, std::span<const Ulid>(none));
  ASSERT_TRUE(not_given.has_value());
  EXPECT_EQ(not_given->nodes, std::vector<Node>{*tree::find_node(root, id(10))});

  // Without a list no choice point is taken whole.
  auto plain = cut(root, configuration, 1, 6);
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->nodes.size(), 1u);
  // Pieces of four runs, "b", "cd", "f" and "g", are joined into a single text node.
  EXPECT_EQ(text_of(plain->nodes[0]), "bcdfg");

  // Inside one take: plain text only.
  auto inside = cut(root, configuration, 2, 4, std::span<const Ulid>(none));
  // The range stops before "f" at offset 4, so choice point 10 is only partly covered and is not
  // copied, even though a list was passed.
  ASSERT_TRUE(inside.has_value());
  ASSERT_EQ(inside->nodes.size(), 1u);
  EXPECT_EQ(text_of(inside->nodes[0]), "cd");
  EXPECT_TRUE(inside->configuration.empty());
}

// Walks all takes, not just the shown one. Duplicate ids collapse in the set, which is what lets
// its size be used as a check.
void collect_ids(const Node& node, absl::flat_hash_set<Ulid>& ids) {
  ids.insert(node.id());
  for (const Node& child : node.children()) collect_ids(child, ids);
}

TEST(Fragment, MintedHasFreshIdsAndKeepsOnlyItsOwnEntries) {
  const Node root = choice_tree();
  Fragment fragment{{root.children()[1].clone()},
                    {{id(10), id(22)}, {id(30), id(31)}, {id(99), id(98)}}};
  // Its value is the id of a text node inside the fragment, but an entry is kept by its key, so it
  // must disappear as well.
  fragment.configuration[id(77)] = id(21);  // alternative unknown, take known
  const Fragment minted = fragment.minted();
  absl::flat_hash_set<Ulid> old_ids;
  absl::flat_hash_set<Ulid> new_ids;
  collect_ids(fragment.nodes[0], old_ids);
  collect_ids(minted.nodes[0], new_ids);
  // The subtree has nine nodes. Were two of them given the same new id, the new set would be
  // smaller than the old one.
  ASSERT_EQ(new_ids.size(), old_ids.size());
  for (const Ulid& fresh : new_ids) EXPECT_FALSE(old_ids.contains(fresh));
  const Node& alt = minted.nodes[0];
  // Nodes are found by position because their ids have changed: the nested choice point is the
  // second child of the first take.
  const Node& inner = alt.children()[0].children()[1];
  // Entries are rewritten to the new ids and still select the same takes: 10 to 22 becomes the
  // second child, 30 to 31 the first.
  EXPECT_EQ(minted.configuration, (Configuration{{alt.id(), alt.children()[1].id()},
                                                 {inner.id(), inner.children()[0].id()}}));
  EXPECT_EQ(text_of(alt.children()[1].children()[0]), "zz");
}

TEST(Fragment, JsonRoundTripsAndRefusesBadInput) {
  // Id 0x21 is 33, which is 1 * 32 + 1 and so ends in "11" in base 32. It is listed first here,
  // yet the text below has the lower id 3 ahead of it.
  const Fragment fragment{{Node::text(id(1), "a"), Node::marker(id(2), MarkerKind::para())},
                          {{id(0x21), id(4)}, {id(3), id(5)}}};
  const std::string text = fragment.to_json();
  EXPECT_EQ(text, R"({"nodes":[{"type":"text","id":"00000000000000000000000001","content":"a"},)"
                  R"({"type":"marker","id":"00000000000000000000000002","kind":"para"}],)"
                  R"("configuration":{"00000000000000000000000003":"00000000000000000000000005",)"
                  R"("00000000000000000000000011":"00000000000000000000000004"}})");
  auto back = Fragment::from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->nodes, fragment.nodes);
  EXPECT_EQ(back->configuration, fragment.configuration);
  const Fragment nested{{choice_tree()}, {{id(10), id(20)}}};
  auto round = Fragment::from_json(nested.to_json());
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->nodes, std::vector<Node>{choice_tree()});

  // "nodes" is required, and neither it nor a configuration key may repeat. The last row is
  // refused although both entries are the same, unlike read_configuration_json, where a later
  // value replaces the earlier one.
  const std::string bad[] = {
      "",
      "[]",
      R"({"configuration":{}})",
      "[[],{},{}]",
      R"({"nodes":[]} x)",
      R"({"nodes":[],"nodes":[],"configuration":{}})",
      R"({"nodes":[{}],"configuration":{}})",
      R"({"nodes":[],"configuration":[]})",
      R"({"nodes":[],"configuration":{"x":"00000000000000000000000005"}})",
      R"({"nodes":[],"configuration":{"00000000000000000000000003":5}})",
      R"({"nodes":[],"configuration":{"00000000000000000000000003":"00000000000000000000000005",)"
      R"("00000000000000000000000003":"00000000000000000000000005"}})",
  };
  for (const std::string& input : bad)
    EXPECT_FALSE(Fragment::from_json(input).has_value()) << input;

  // The array form, a missing configuration and unknown members all read.
  const std::string run = R"({"type":"text","id":"00000000000000000000000001","content":"a"})";
  // In the array form position decides the meaning: nodes first, then an optional configuration. A
  // third element is refused above.
  const std::string good[] = {
      R"({"nodes":[]})",
      "[[" + run + "]]",
      "[[" + run + R"(],{"00000000000000000000000003":"00000000000000000000000005"}])",
      R"( {"other":[1],"nodes":[)" + run + "]} ",
  };
  for (const std::string& input : good) {
    auto read = Fragment::from_json(input);
    ASSERT_TRUE(read.has_value()) << input;
    // A loose bound that fits every row: the first has no nodes, the others one.
    EXPECT_LE(read->nodes.size(), 1u) << input;
  }
  EXPECT_EQ(Fragment::from_json(good[2])->configuration, (Configuration{{id(3), id(5)}}));
}

}  // namespace
}  // namespace quenna::fragment
