#include "core/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenna::validate {
namespace {

using node::MarkerKind;
using node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;
using P = ValidationProblem;

Ulid id(std::uint64_t n) { return Ulid{5, n}; }

TEST(Validate, Problems) {
  // seq 1 [ alt 2 [ run 3, seq 4 [ alt 5 [] ] ], alt 6 [ run 7, alt 8 [ run 9 ] ], marker 10 ]
  // Alternative 5 sits in take 4, which the default configuration does not show.
  const Node tree = Node::seq(
      id(1),
      {Node::alt(id(2), {Node::text(id(3), "a"), Node::seq(id(4), {Node::alt(id(5), {})})}),
       Node::alt(id(6), {Node::text(id(7), "b"), Node::alt(id(8), {Node::text(id(9), "c")})}),
       Node::marker(id(10), MarkerKind::para())});

  struct Case {
    const char* name;
    Configuration configuration;
    std::vector<P> expected;  // empty: the tree is sound
  };
  const Case cases[] = {
      {"problem inside an inactive take", {}, {P::empty_alternative(id(5))}},
      {"valid entries",
       {{id(2), id(3)}, {id(6), id(8)}, {id(8), id(9)}},
       {P::empty_alternative(id(5))}},
      {"entry on an empty alternative",
       {{id(5), id(50)}},
       {P::empty_alternative(id(5)), P::invalid_configuration(id(5), id(50))}},
      {"missing takes in tree order",
       {{id(8), id(80)}, {id(2), id(20)}},
       {P::invalid_configuration(id(2), id(20)), P::empty_alternative(id(5)),
        P::invalid_configuration(id(8), id(80))}},
      // Orphans come first, by ascending id, whatever the map's order; a key that names a
      // node that is no alternative is an orphan too.
      {"orphans first",
       {{id(99), id(1)}, {id(2), id(21)}, {id(10), id(1)}, {id(3), id(1)}, {id(98), id(1)}},
       {P::orphan_configuration(id(3)), P::orphan_configuration(id(10)),
        P::orphan_configuration(id(98)), P::orphan_configuration(id(99)),
        P::invalid_configuration(id(2), id(21)), P::empty_alternative(id(5))}},
  };
  for (const Case& c : cases) {
    auto result = validate(tree, c.configuration);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }

  const Node sound = Node::seq(id(1), {Node::alt(id(2), {Node::text(id(3), "a")})});
  EXPECT_TRUE(validate(sound, {}).has_value());
  EXPECT_TRUE(validate(sound, {{id(2), id(3)}}).has_value());
  EXPECT_TRUE(validate(Node::seq(id(1), {}), {}).has_value());
  EXPECT_FALSE(validate(sound, {{id(1), id(3)}}).has_value());  // the sequence is no alt
}

TEST(Validate, Report) {
  const Ulid a = Ulid::from_parts(1, 0, 1);
  const Ulid b = Ulid::from_parts(2, 0, 2);
  const std::string ta = a.to_string();
  const std::string tb = b.to_string();
  struct Case {
    std::vector<P> problems;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{P::invalid_configuration(a, b)},
       "Invalid configuration: alt " + ta + " references missing child " + tb},
      {{P::orphan_configuration(a)}, "Orphan configuration: references non-existent alt " + ta},
      {{P::empty_alternative(b)}, "Empty alternative: alt " + tb + " has no children"},
      {{P::orphan_configuration(a), P::empty_alternative(b)},
       "Orphan configuration: references non-existent alt " + ta + "; Empty alternative: alt " +
           tb + " has no children"},
  };
  for (const Case& c : cases) EXPECT_EQ(report(c.problems), c.expected);
}

// Trees built in code have no depth cap: validation walks them without exhausting the call
// stack (the recursive walk of the alternatives' ids overflowed near 120,000 levels).
TEST(Validate, DeepTree) {
  constexpr std::uint64_t kDepth = 400'000;
  Node n = Node::alt(id(0), {});
  for (std::uint64_t i = 1; i <= kDepth; ++i) {
    std::vector<Node> children;
    children.push_back(std::move(n));
    n = (i % 2) ? Node::seq(id(i), std::move(children)) : Node::alt(id(i), std::move(children));
  }
  // Every alternative of the tree is known (no orphan); the one at the bottom is empty.
  auto result = validate(n, {{id(kDepth), id(kDepth - 1)}, {id(kDepth + 1), id(1)}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (std::vector<P>{P::orphan_configuration(id(kDepth + 1)), P::empty_alternative(id(0))}));
  // Release iteratively too: the node destructor recurses.
  while (!n.children().empty()) {
    Node inner = std::move(n.mutable_children()->front());
    n = std::move(inner);
  }
}

}  // namespace
}  // namespace quenna::validate
