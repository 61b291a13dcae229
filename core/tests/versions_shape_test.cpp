#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/natural_printer.hpp"
#include "core/tests/test_ids.hpp"
#include "core/versions/shape.hpp"

namespace quenna::versions::shape {
namespace {

using node::MarkerKind;
using node::Node;
using testing::id;

// An alt `alt_id` whose takes are plain runs with the ids `first_take`, `first_take` + 1, ….
Node plain_alt(std::uint64_t alt_id, std::uint64_t first_take, int takes) {
  std::vector<Node> children;
  for (int i = 0; i < takes; ++i) children.push_back(Node::text(id(first_take + i), "t"));
  return Node::alt(id(alt_id), std::move(children));
}

Shape shape_of(const Node& node) {
  auto shape = Shape::of(node);
  if (!shape) ADD_FAILURE() << shape.error().message();
  return shape ? std::move(*shape) : Shape(Shape::Sequence{});
}

TEST(VersionShape, NoAltsIsOneVersion) {
  const Node doc =
      Node::seq(id(1), {Node::text(id(2), "a"), Node::marker(id(3), MarkerKind::para()),
                        Node::seq(id(4), {Node::text(id(5), "b")})});
  const Shape shape = shape_of(doc);
  EXPECT_EQ(shape.count(), Natural(1));
  ASSERT_NE(shape.get_if<Shape::Sequence>(), nullptr);
  EXPECT_TRUE(shape.get_if<Shape::Sequence>()->parts.empty());
  EXPECT_EQ(shape.number({}), Natural(0));
  EXPECT_EQ(configuration_of(shape, 0), Configuration{});

  Walk walk(shape, {});
  auto only = walk.next();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->first, Natural(0));
  EXPECT_TRUE(only->second.empty());
  EXPECT_EQ(walk.next(), std::nullopt);
}

TEST(VersionShape, TwoAltsNumberFirstAltLeastSignificant) {
  // seq 1 [ alt 10 [run 11, run 12], run 2, alt 20 [run 21, run 22, run 23] ]
  const Node doc =
      Node::seq(id(1), {plain_alt(10, 11, 2), Node::text(id(2), "x"), plain_alt(20, 21, 3)});
  const Shape shape = shape_of(doc);
  ASSERT_EQ(shape.count(), Natural(6));
  for (std::uint64_t i2 = 0; i2 < 3; ++i2) {
    for (std::uint64_t i1 = 0; i1 < 2; ++i1) {
      const Configuration configuration{{id(10), id(11 + i1)}, {id(20), id(21 + i2)}};
      const Natural expected(i1 + 2 * i2);
      EXPECT_EQ(shape.number(configuration), expected) << i1 << " " << i2;
      EXPECT_EQ(configuration_of(shape, expected), configuration) << i1 << " " << i2;
    }
  }
  // A choice point without an entry shows its first take; entries for other ids are ignored.
  EXPECT_EQ(shape.number({{id(20), id(23)}, {id(99), id(98)}}), Natural(4));
  EXPECT_EQ(shape.number(Configuration{{id(10), id(21)}}),
            std::unexpected(NumberingError(NumberingError::NoTake{id(10), id(21)})));
  EXPECT_EQ(configuration_of(shape, 6),
            std::unexpected(NumberingError(NumberingError::NoSuchVersion{6, 6})));
}

TEST(VersionShape, NestedAltCountsOnlyInItsTake) {
  // alt 10 [ run 11, seq 12 [ run 13, alt 20 [run 21, run 22, run 23] ] ]
  const Node doc =
      Node::alt(id(10), {Node::text(id(11), "plain"),
                         Node::seq(id(12), {Node::text(id(13), "x"), plain_alt(20, 21, 3)})});
  const Shape shape = shape_of(doc);
  ASSERT_EQ(shape.count(), Natural(4));
  const auto& choice = *shape.get_if<Shape::ChoicePoint>();
  ASSERT_EQ(choice.takes.size(), 2u);
  EXPECT_EQ(choice.takes[0].offset, Natural(0));
  EXPECT_EQ(choice.takes[1].offset, Natural(1));

  EXPECT_EQ(configuration_of(shape, 0), (Configuration{{id(10), id(11)}}));
  // The inner choice point's entry means nothing while the plain take is shown.
  EXPECT_EQ(shape.number({{id(10), id(11)}, {id(20), id(23)}}), Natural(0));
  for (std::uint64_t k = 0; k < 3; ++k) {
    const Configuration configuration{{id(10), id(12)}, {id(20), id(21 + k)}};
    EXPECT_EQ(shape.number(configuration), Natural(1 + k));
    EXPECT_EQ(configuration_of(shape, 1 + k), configuration);
  }
}

TEST(VersionShape, ErrorsAndTheirTexts) {
  const Ulid alt = *Ulid::parse("01HZ0000000000000000000000");
  const Ulid take = *Ulid::parse("01HZ0000000000000000000001");
  EXPECT_EQ(Shape::of(Node::seq(id(1), {Node::text(id(2), "a"), Node::alt(alt, {})})).error(),
            NumberingError(NumberingError::NoTakes{alt}));

  struct Case {
    NumberingError error;
    const char* message;
  };
  const Case cases[] = {
      {NumberingError::NoSuchVersion{255, 6}, "there is no version ff: the quenna has 6 versions"},
      {NumberingError::NoSuchVersion{*Natural::from_hex("1f0000000000000000"),
                                     *Natural::from_hex("1f0000000000000000")},
       "there is no version 1f0000000000000000: the quenna has 571849066284996100096 versions"},
      {NumberingError::NoTake{alt, take},
       "choice point 01HZ0000000000000000000000 has no take 01HZ0000000000000000000001"},
      {NumberingError::NoTakes{alt}, "choice point 01HZ0000000000000000000000 has no takes"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(VersionShape, SeventyTwoTakeAltsCountExactly) {
  std::vector<Node> alts;
  for (std::uint64_t i = 0; i < 70; ++i) alts.push_back(plain_alt(1000 + i, 2000 + 2 * i, 2));
  const Shape shape = shape_of(Node::seq(id(1), std::move(alts)));
  Natural two_to_the_70(1);
  for (int i = 0; i < 70; ++i) two_to_the_70 *= 2;
  EXPECT_EQ(shape.count(), two_to_the_70);
  EXPECT_EQ(shape.count().to_decimal(), "1180591620717411303424");

  // The last version takes every second take; its number goes back to the same choice.
  const Natural last = two_to_the_70 - 1;
  auto configuration = configuration_of(shape, last);
  ASSERT_TRUE(configuration.has_value());
  ASSERT_EQ(configuration->size(), 70u);
  for (std::uint64_t i = 0; i < 70; ++i)
    EXPECT_EQ(configuration->at(id(1000 + i)), id(2001 + 2 * i));
  EXPECT_EQ(shape.number(*configuration), last);
  // Only the 70th alt on its second take: the most significant digit.
  Configuration top{{id(1069), id(2139)}};
  EXPECT_EQ(shape.number(top), *Natural::from_hex("200000000000000000"));
  EXPECT_EQ(configuration_of(shape, two_to_the_70).error().message(),
            "there is no version 400000000000000000: the quenna has 1180591620717411303424 "
            "versions");
}

TEST(VersionWalk, LeavingOutTakes) {
  // seq 1 [ alt 10 [run 11, run 12], alt 20 [run 21, run 22, run 23] ]
  const Node doc = Node::seq(id(1), {plain_alt(10, 11, 2), plain_alt(20, 21, 3)});
  const Shape shape = shape_of(doc);
  auto numbers = [&](const LeftOut& left_out) {
    std::vector<std::uint64_t> out;
    Walk walk(shape, left_out);
    while (auto version = walk.next()) {
      for (const auto& [alt, take] : version->second) {
        EXPECT_FALSE(left_out.contains(take)) << version->first.to_decimal();
      }
      out.push_back(std::stoull(version->first.to_decimal()));
    }
    EXPECT_EQ(Natural(out.size()), shape.count_without(left_out));
    return out;
  };
  EXPECT_EQ(numbers({}), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  // Without the second alt's first take the walk starts at that alt's second take: 0 + 2 * 1.
  EXPECT_EQ(numbers({id(21)}), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(numbers({id(11), id(23)}), (std::vector<std::uint64_t>{1, 3}));
  // A left-out id that is no take changes nothing.
  EXPECT_EQ(numbers({id(99)}), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));

  const LeftOut every_take_of_one{id(21), id(22), id(23)};
  EXPECT_EQ(shape.count_without(every_take_of_one), Natural(0));
  EXPECT_EQ(walk::first(shape, every_take_of_one), std::nullopt);
  EXPECT_EQ(numbers(every_take_of_one), std::vector<std::uint64_t>{});
}

TEST(VersionWalk, NestedTakesLeftOut) {
  // alt 10 [ run 11, seq 12 [ alt 20 [run 21, run 22] ], seq 13 [ alt 30 [run 31, run 32] ] ]
  const Node doc =
      Node::alt(id(10), {Node::text(id(11), "a"), Node::seq(id(12), {plain_alt(20, 21, 2)}),
                         Node::seq(id(13), {plain_alt(30, 31, 2)})});
  const Shape shape = shape_of(doc);
  ASSERT_EQ(shape.count(), Natural(5));
  // Leaving out both inner takes of the middle take removes it; the walk goes on past it.
  const LeftOut left_out{id(11), id(21), id(22)};
  EXPECT_EQ(shape.count_without(left_out), Natural(2));
  Walk walk(shape, left_out);
  auto first = walk.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, Natural(3));
  EXPECT_EQ(first->second, (Configuration{{id(10), id(13)}, {id(30), id(31)}}));
  auto second = walk.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first, Natural(4));
  EXPECT_EQ(walk.next(), std::nullopt);
  EXPECT_EQ(walk.next(), std::nullopt);
}

// Random trees of runs, markers, sequences and alts, numbered against a brute-force oracle.
class VersionTreeGenerator {
 public:
  explicit VersionTreeGenerator(std::uint64_t seed) : rng_(seed) {}

  // A sequence of up to five parts, so that most trees hold several choice points.
  Node root() {
    std::vector<Node> children;
    const int n = 1 + pick(5);
    const Ulid self = id(next_id_++);
    for (int i = 0; i < n; ++i) children.push_back(node(1));
    return Node::seq(self, std::move(children));
  }

  Node node(int depth) {
    // Kinds 0 and 1 are runs and markers, 2 sequences, 3 and 4 alts.
    const int kind = depth >= 4 ? pick(2) : pick(5);
    const Ulid self = id(next_id_++);
    if (kind == 0) return Node::text(self, "t");
    if (kind == 1) return Node::marker(self, MarkerKind::para());
    std::vector<Node> children;
    const int n = kind == 2 ? pick(4) : 1 + pick(3);
    for (int i = 0; i < n; ++i) children.push_back(node(depth + 1));
    if (kind == 2) return Node::seq(self, std::move(children));
    return Node::alt(self, std::move(children));
  }

  // Each take id of `node` with a chance of one in three.
  void some_takes(const Node& n, LeftOut& out) {
    const bool is_alt = n.is<node::Alt>();
    for (const Node& child : n.children()) {
      if (is_alt && pick(3) == 0) out.insert(child.id());
      some_takes(child, out);
    }
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::mt19937_64 rng_;
  std::uint64_t next_id_ = 1;
};

TEST(VersionWalk, RandomTreesAgainstEveryNumber) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    VersionTreeGenerator generator(seed);
    const Node doc = generator.root();
    const Shape shape = shape_of(doc);
    const std::uint64_t count = std::stoull(shape.count().to_decimal());
    if (count > 5000) continue;
    LeftOut left_out;
    if (seed % 2 == 0) generator.some_takes(doc, left_out);

    // The oracle: every number in turn, kept when its configuration avoids the left-out
    // takes. Each configuration numbers back to its number.
    std::vector<std::pair<Natural, Configuration>> expected;
    for (std::uint64_t n = 0; n < count; ++n) {
      auto configuration = configuration_of(shape, n);
      ASSERT_TRUE(configuration.has_value());
      ASSERT_EQ(shape.number(*configuration), Natural(n));
      bool avoids = true;
      for (const auto& [alt, take] : *configuration) avoids = avoids && !left_out.contains(take);
      if (avoids) expected.emplace_back(n, std::move(*configuration));
    }
    EXPECT_EQ(configuration_of(shape, count).error(),
              NumberingError(NumberingError::NoSuchVersion{count, count}));
    EXPECT_EQ(shape.count_without(left_out), Natural(expected.size()));

    Walk walk(shape, left_out);
    std::size_t i = 0;
    while (auto version = walk.next()) {
      ASSERT_LT(i, expected.size());
      EXPECT_EQ(version->first, expected[i].first);
      EXPECT_EQ(version->second, expected[i].second);
      ++i;
    }
    EXPECT_EQ(i, expected.size());
  }
}

TEST(VersionWalkDeathTest, PositionOfAnotherShapeStops) {
  const Shape sequence = shape_of(Node::seq(id(1), {plain_alt(10, 11, 2)}));
  const Shape choice = shape_of(plain_alt(10, 11, 2));
  auto position = walk::first(choice, {});
  ASSERT_TRUE(position.has_value());
  EXPECT_DEATH(walk::number(sequence, *position), "a position is built from the shape it walks");
}

}  // namespace
}  // namespace quenna::versions::shape
