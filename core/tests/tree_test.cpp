#include "core/tree.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::tree {
namespace {

using node::MarkerKind;
using node::Node;

using testing::id;

// seq 1 [ run 2 "A", alt 3 (labels, name) [ seq 4 [ run 5 "B" ], run 6 "C",
//         seq 7 [ alt 8 [ run 9 ] ] ], marker 10 ]
Node sample() {
  return Node::seq(id(1),
                   {Node::text(id(2), "A"),
                    Node::alt(id(3),
                              {Node::seq(id(4), {Node::text(id(5), "B")}), Node::text(id(6), "C"),
                               Node::seq(id(7), {Node::alt(id(8), {Node::text(id(9), "D")})})},
                              {"first", std::nullopt, "third"}, "Choice"),
                    Node::marker(id(10), MarkerKind::section(node::HeadingLevel(2)))});
}

TEST(Tree, FindNode) {
  const Node root = sample();
  EXPECT_EQ(find_node(root, id(1)), &root);
  for (std::uint64_t n = 2; n <= 10; ++n) {
    const Node* found = find_node(root, id(n));
    ASSERT_NE(found, nullptr) << n;
    EXPECT_EQ(found->id(), id(n));
  }
  EXPECT_EQ(find_node(root, id(99)), nullptr);
  // The first match in pre-order wins: the parent before its child with the same id.
  const Node dup =
      Node::seq(id(1), {Node::seq(id(2), {Node::text(id(3), "x")}), Node::text(id(3), "y")});
  EXPECT_EQ(*find_node(dup, id(3)), Node::text(id(3), "x"));
  const Node twice = Node::seq(id(1), {Node::text(id(2), "inner")});
  const Node outer = Node::seq(id(2), {twice});
  EXPECT_EQ(find_node(outer, id(2)), &outer);
  // The mutable overload hands out the node to change.
  Node changeable = sample();
  find_node(changeable, id(6))->get_if<node::Text>()->content = rope::Rope("changed");
  EXPECT_EQ(*find_node(changeable, id(6)), Node::text(id(6), "changed"));
}

TEST(Tree, FindParentRecursive) {
  const Node root = sample();
  struct Case {
    std::uint64_t child;
    std::optional<std::pair<Ulid, std::size_t>> parent;
  };
  const Case cases[] = {
      {1, std::nullopt},  // the root has no parent here
      {2, std::pair{id(1), 0}}, {3, std::pair{id(1), 1}}, {10, std::pair{id(1), 2}},
      {4, std::pair{id(3), 0}}, {7, std::pair{id(3), 2}},  // the third take
      {5, std::pair{id(4), 0}}, {9, std::pair{id(8), 0}}, {99, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_parent_recursive(root, id(c.child)), c.parent) << c.child;
  }
  // A child is tested before its own subtree.
  const Node nested = Node::seq(id(1), {Node::seq(id(2), {Node::text(id(2), "x")})});
  EXPECT_EQ(find_parent_recursive(nested, id(2)), (std::pair{id(1), std::size_t{0}}));
}

TEST(Tree, ReplaceNode) {
  const Node root = sample();
  const Node replacement = Node::text(id(50), "new");

  // A leaf: none for another id, the replacement for its own.
  const Node run = Node::text(id(2), "A");
  EXPECT_EQ(replace_node(run, id(3), replacement), std::nullopt);
  EXPECT_EQ(replace_node(run, id(2), replacement), replacement);
  EXPECT_EQ(replace_node(root, id(99), replacement), std::nullopt);

  // Deep inside a take: only that node changes, the alternative keeps labels and name.
  auto replaced = replace_node(root, id(5), replacement);
  ASSERT_TRUE(replaced);
  const Node expected =
      Node::seq(id(1), {Node::text(id(2), "A"),
                        Node::alt(id(3),
                                  {Node::seq(id(4), {replacement}), Node::text(id(6), "C"),
                                   Node::seq(id(7), {Node::alt(id(8), {Node::text(id(9), "D")})})},
                                  {"first", std::nullopt, "third"}, "Choice"),
                        Node::marker(id(10), MarkerKind::section(node::HeadingLevel(2)))});
  EXPECT_EQ(*replaced, expected);
  EXPECT_EQ(root, sample());  // the given tree is unchanged
  // Untouched runs share their texts with the original.
  EXPECT_TRUE(
      find_node(*replaced, id(6))
          ->get_if<node::Text>()
          ->content.shares_storage_with(find_node(root, id(6))->get_if<node::Text>()->content));

  // Every match is replaced, and a matched node's subtree is not searched.
  const Node dup = Node::seq(id(1), {Node::text(id(7), "x"), Node::seq(id(2), {}),
                                     Node::seq(id(7), {Node::text(id(7), "inner")})});
  auto all = replace_node(dup, id(7), replacement);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, Node::seq(id(1), {replacement, Node::seq(id(2), {}), replacement}));
}

TEST(Tree, CloneWithIdMap) {
  clock::set_fixed_clock(clock::FixedClock{7, DateTime{1'700'000'000, 0}});
  const Node three =
      Node::seq(id(1), {Node::text(id(2), "a"), Node::text(id(3), "b"), Node::text(id(4), "c")});
  absl::flat_hash_map<Ulid, Ulid> map;
  const Node copy = clone_with_id_map(three, map);
  EXPECT_EQ(map.size(), 4u);
  // Ids are minted in pre-order: the parent's first.
  clock::set_fixed_clock(clock::FixedClock{7, DateTime{1'700'000'000, 0}});
  std::vector<Ulid> minted;
  for (int i = 0; i < 4; ++i) minted.push_back(clock::ulid());
  std::vector<Ulid> ids;
  build_index_map_recursive(copy, ids);
  EXPECT_EQ(ids, minted);
  for (std::uint64_t n = 1; n <= 4; ++n) EXPECT_EQ(map.at(id(n)), minted[n - 1]);
  // Equal to the source in everything but ids, and the texts are shared.
  EXPECT_EQ(copy, Node::seq(minted[0], {Node::text(minted[1], "a"), Node::text(minted[2], "b"),
                                        Node::text(minted[3], "c")}));
  EXPECT_TRUE(copy.children()[0].get_if<node::Text>()->content.shares_storage_with(
      three.children()[0].get_if<node::Text>()->content));

  // Alternatives keep labels and names; markers their kinds.
  absl::flat_hash_map<Ulid, Ulid> map2;
  const Node root = sample();
  const Node cloned = clone_with_id_map(root, map2);
  EXPECT_EQ(map2.size(), 10u);
  const auto* alt = find_node(cloned, map2.at(id(3)))->get_if<node::Alt>();
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->labels, (std::vector<std::optional<std::string>>{"first", std::nullopt, "third"}));
  EXPECT_EQ(alt->name, "Choice");
  EXPECT_EQ(*find_node(cloned, map2.at(id(10))),
            Node::marker(map2.at(id(10)), MarkerKind::section(node::HeadingLevel(2))));
  clock::clear_fixed_clock();

  // A repeated old id: the later pair overwrites.
  const Node dup = Node::seq(id(1), {Node::text(id(2), "x"), Node::text(id(2), "y")});
  absl::flat_hash_map<Ulid, Ulid> map3;
  const Node dup_copy = clone_with_id_map(dup, map3);
  EXPECT_EQ(map3.size(), 2u);
  EXPECT_EQ(map3.at(id(2)), dup_copy.children()[1].id());
}

TEST(Tree, CollectAltIds) {
  absl::flat_hash_set<Ulid> alts;
  collect_alt_ids(sample(), alts);
  // Alternative 8 sits in the third take, which no configuration need show.
  EXPECT_EQ(alts, (absl::flat_hash_set<Ulid>{id(3), id(8)}));
  absl::flat_hash_set<Ulid> none;
  collect_alt_ids(Node::text(id(1), "x"), none);
  EXPECT_TRUE(none.empty());
}

TEST(Tree, BuildIndexMapRecursive) {
  std::vector<Ulid> ids;
  build_index_map_recursive(sample(), ids);
  std::vector<Ulid> expected;
  for (std::uint64_t n = 1; n <= 10; ++n) expected.push_back(id(n));
  EXPECT_EQ(ids, expected);
  // Appends to what the list holds.
  build_index_map_recursive(Node::marker(id(11), MarkerKind::para()), ids);
  EXPECT_EQ(ids.size(), 11u);
  EXPECT_EQ(ids.back(), id(11));
}

}  // namespace
}  // namespace quenna::tree
