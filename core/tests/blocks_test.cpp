/*
 * Builds small node trees with numbered ids, asks `plan` how to move a block, and checks both the
 * plan and its effect. `carry_out` applies a plan step by step to a plain vector of the root's
 * children, and `ids_of` reduces the result to numbers for comparison. Refused moves are compared
 * by message, and `movable` must refuse them with the same words unless the reason lies in the
 * destination. The remaining tests fix how a root divides into entries and what the errors say.
 */
#include "core/blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <string>

#include "core/tests/test_ids.hpp"

namespace quenna::blocks {
namespace {

using node::HeadingLevel;
using node::MarkerKind;
using node::Node;

using testing::id;
// The texts are all alike, so the tests tell nodes apart by id alone.
Node text(std::uint64_t n) { return Node::text(id(n), "t"); }
Node para(std::uint64_t n) { return Node::marker(id(n), MarkerKind::para()); }
Node section(std::uint64_t n, std::uint8_t level) {
  return Node::marker(id(n), MarkerKind::section(HeadingLevel(level)));
}

// Carries a plan out on a root sequence, the way the editing session does.
std::vector<Node> carry_out(std::vector<Node> children, const MovePlan& plan) {
  // Looks a child up by id on each use, because every step of a plan can shift the positions found
  // before it.
  auto at = [&](const Ulid& target) {
    auto it = std::ranges::find_if(children, [&](const Node& c) { return c.id() == target; });
    EXPECT_NE(it, children.end()) << target.to_string();
    return static_cast<std::size_t>(it - children.begin());
  };
  // Moves the children from `first` to `last`, both included, to just before `before`, or to the
  // end when it is null. `before` must lie outside the run, since it is looked up once the run is
  // gone.
  auto move_before = [&](const Ulid& first, const Ulid& last, std::optional<Ulid> before) {
    const std::size_t from = at(first);
    const std::size_t to = at(last) + 1;
    std::vector<Node> moved(children.begin() + static_cast<std::ptrdiff_t>(from),
                            children.begin() + static_cast<std::ptrdiff_t>(to));
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(from),
                   children.begin() + static_cast<std::ptrdiff_t>(to));
    // Taken after the erase, so it counts in the shortened vector; taken earlier it would be too
    // large by the run's length whenever the run moves towards the end.
    const std::size_t where = before ? at(*before) : children.size();
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(where), moved.begin(),
                    moved.end());
  };
  // Comes first, because it puts the borrowed markers in front of the content. Only then does
  // `first` stand before `last`, so that the block can move as one piece.
  if (plan.borrowed_run)
    move_before(plan.borrowed_run->first, plan.borrowed_run->second, plan.content_start);
  move_before(plan.first, plan.last, plan.destination);
  // Inserting before the same destination puts these markers behind the block that has just
  // arrived there, where they separate it from what follows.
  if (plan.trailing_run)
    move_before(plan.trailing_run->first, plan.trailing_run->second, plan.destination);
  // The new marker gets id 100, so an expected order shows where it landed.
  if (plan.marker_before)
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(at(*plan.marker_before)),
                    para(100));
  // Deletions come last, so a marker that is to go can still serve the steps above as an anchor.
  for (const Ulid& gone : plan.delete_ids)
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(at(gone)));
  return children;
}

// Keeps only the low word of each id, which is where `id(n)` puts its small number.
std::vector<std::uint64_t> ids_of(const std::vector<Node>& children) {
  std::vector<std::uint64_t> out;
  for (const Node& c : children) out.push_back(c.id().lo);
  return out;
}

TEST(Blocks, DividesTheRootIntoEntries) {
  const Node root = Node::seq(id(1), {text(2), para(3), section(4, 3), section(5, 2), text(6),
                                      Node::seq(id(7), {}), para(8)});
  auto blocks = Blocks::of(root);
  ASSERT_TRUE(blocks.has_value());
  // Ranges are half-open positions among the children, first the marker run, then the content.
  // Positions 1 to 3 form one run, whose heading is the level 2 of section 5 and not the level 3
  // of section 4. The nested sequence at position 5 counts as content, and the last marker has an
  // entry with empty content, {7, 7}.
  const std::vector<BlockEntry> expected{
      {std::nullopt, {0, 1}, std::nullopt},
      {Range{1, 4}, {4, 6}, HeadingLevel(2)},
      {Range{6, 7}, {7, 7}, std::nullopt},
  };
  EXPECT_EQ(blocks->entries, expected);
  EXPECT_FALSE(Blocks::of(text(1)).has_value());
  EXPECT_TRUE(Blocks::of(Node::seq(id(1), {}))->entries.empty());
}

// A, para, B, para, C
const std::vector<Node> kThree{text(10), para(11), text(12), para(13), text(14)};

TEST(Blocks, WorkedPlansCarryOut) {
  const Node root = Node::seq(id(1), kThree);
  // C moves before A together with its marker: 13 14 10 11 12. The trailing run 13 then goes
  // before 10 as well, giving 14 13 10 11 12, so the marker again stands between two texts.
  auto to_front = plan(root, id(14), false, id(10));
  ASSERT_TRUE(to_front.has_value() && to_front->has_value());
  MovePlan expected;
  expected.destination = id(10);
  expected.trailing_run = std::pair{id(13), id(13)};
  expected.first = id(13);
  expected.last = id(14);
  expected.content_start = id(14);
  EXPECT_EQ(**to_front, expected);
  EXPECT_EQ(ids_of(carry_out(kThree, **to_front)),
            (std::vector<std::uint64_t>{14, 13, 10, 11, 12}));

  // A has no marker of its own and borrows 11, giving 11 10 12 13 14. The run from 11 to 10 then
  // moves to the end: 12 13 14 11 10. `first` and `last` therefore name the order after the
  // borrowing, not the one in the root.
  auto to_end = plan(root, id(10), false, std::nullopt);
  ASSERT_TRUE(to_end.has_value() && to_end->has_value());
  MovePlan borrowed;
  borrowed.borrowed_run = std::pair{id(11), id(11)};
  borrowed.first = id(11);
  borrowed.last = id(10);
  borrowed.content_start = id(10);
  EXPECT_EQ(**to_end, borrowed);
  EXPECT_EQ(ids_of(carry_out(kThree, **to_end)), (std::vector<std::uint64_t>{12, 13, 14, 11, 10}));
}

TEST(Blocks, PlansTable) {
  struct Case {
    const char* what;
    std::vector<Node> children;
    std::uint64_t node;
    bool whole_section;
    std::optional<std::uint64_t> destination;
    std::vector<std::uint64_t> order;  // empty: nothing to do
  };
  // A destination may name a marker as well as a text: before 11 means before the block of 12.
  // Markers adapt to the new neighbours: in 20 21 22 23, moving 21 to the end drops para 22, since
  // 23 now comes first and section 20 separates the two. A whole section reaches to the next
  // heading of its level or higher, so 61 takes the level 2 section 63 along and stops at 67.
  const std::vector<Case> cases{
      {"middle to end", kThree, 12, false, std::nullopt, {10, 13, 14, 11, 12}},
      {"middle to front", kThree, 12, false, 10, {12, 11, 10, 13, 14}},
      {"by a node of the destination's marker run", kThree, 14, false, 11, {10, 13, 14, 11, 12}},
      {"first block to the middle", kThree, 10, false, 14, {12, 11, 10, 13, 14}},
      {"first block with an opening run to the end",
       {section(20, 1), text(21), para(22), text(23)},
       21,
       false,
       std::nullopt,
       {23, 20, 21}},
      {"first block before a heading gets a new marker",
       {text(30), section(31, 1), text(32)},
       30,
       false,
       std::nullopt,
       {31, 32, 100, 30}},
      {"heading to the front keeps its run and gains a marker",
       {text(40), section(41, 2), text(42)},
       42,
       false,
       40,
       {41, 42, 100, 40}},
      {"to the front when the first block has a run",
       {section(50, 1), text(51), para(52), text(53)},
       53,
       false,
       51,
       {53, 50, 51}},
      {"whole section",
       {text(60), section(61, 1), text(62), section(63, 2), text(64), para(65), text(66),
        section(67, 1), text(68)},
       62,
       true,
       std::nullopt,
       {60, 67, 68, 61, 62, 63, 64, 65, 66}},
      {"whole section ends at the last entry",
       {text(70), section(71, 2), text(72), para(73), text(74)},
       72,
       true,
       70,
       {71, 72, 73, 74, 100, 70}},
      {"nothing to do: to its own start", kThree, 12, false, 12, {}},
      {"nothing to do: to its own end", kThree, 12, false, 14, {}},
      {"nothing to do: last to the end", kThree, 14, false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const Node root = Node::seq(id(1), c.children);
    auto result = plan(root, id(c.node), c.whole_section,
                       c.destination ? std::optional<Ulid>(id(*c.destination)) : std::nullopt);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().message();
    // An inner null is a success without a plan, unlike an error: the block already stands where
    // it was asked to go.
    if (c.order.empty()) {
      EXPECT_FALSE(result->has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(result->has_value()) << c.what;
    EXPECT_EQ(ids_of(carry_out(c.children, **result)), c.order) << c.what;
    EXPECT_TRUE(movable(root, id(c.node), c.whole_section).has_value()) << c.what;
  }
}

TEST(Blocks, RefusedMoves) {
  const Node nested_para = Node::seq(id(20), {text(21), para(22)});
  // Two alternatives are nested around the marker; the expected refusal names the outer one, 30,
  // not 32.
  const Node alt =
      Node::alt(id(30), {Node::seq(id(31), {Node::alt(id(32), {Node::seq(id(33), {para(34)})})})});
  struct Case {
    const char* what;
    Node root;
    std::uint64_t node;
    std::optional<std::uint64_t> destination;
    MoveBlockError error;
  };
  const std::vector<Case> cases{
      {"root not a sequence", text(5), 5, std::nullopt, MoveBlockError::no_block(id(5))},
      {"unknown node", Node::seq(id(1), kThree), 99, std::nullopt,
       MoveBlockError::no_block(id(99))},
      {"unknown destination", Node::seq(id(1), kThree), 10, 99, MoveBlockError::no_block(id(99))},
      {"trailing markers only", Node::seq(id(1), {text(10), para(11)}), 11, 10,
       MoveBlockError::no_block(id(11))},
      {"destination inside",
       Node::seq(id(1),
                 {text(10), section(11, 1), text(12), para(13), text(14), para(15), text(16)}),
       12, 14, MoveBlockError::destination_inside()},
      {"marker in a nested sequence", Node::seq(id(1), {text(10), para(11), nested_para}), 21,
       std::nullopt, MoveBlockError::marker_outside(id(22))},
      {"marker in a take", Node::seq(id(1), {text(10), para(11), alt}), 34, std::nullopt,
       MoveBlockError::shared_take(id(30))},
  };
  for (const Case& c : cases) {
    // Only a whole section has a boundary inside it here: section 11 runs to the end of the root,
    // so destination 14 falls within the moved part.
    const bool whole = c.error.kind == MoveBlockError::Kind::DestinationInside;
    auto result = plan(c.root, id(c.node), whole,
                       c.destination ? std::optional<Ulid>(id(*c.destination)) : std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().message(), c.error.message()) << c.what;
    // What does not depend on the destination, `movable` refuses the same way: the outline
    // offers no move that `plan` would refuse.
    const bool about_destination =
        c.error.kind == MoveBlockError::Kind::DestinationInside ||
        (c.destination && c.error.id == id(*c.destination) && *c.destination != c.node);
    // `movable` is given no destination and cannot report one that is unknown or inside the block,
    // so those rows are checked against `plan` alone.
    if (!about_destination) {
      auto offered = movable(c.root, id(c.node), whole);
      ASSERT_FALSE(offered.has_value()) << c.what;
      EXPECT_EQ(offered.error().message(), c.error.message()) << c.what;
    }
  }
  EXPECT_FALSE(movable(text(5), id(5), false).has_value());
  EXPECT_EQ(movable(Node::seq(id(1), {text(10), para(11), alt}), id(34), false).error().message(),
            MoveBlockError::shared_take(id(30)).message());
}

struct FakeSessionError {
  std::string text;
  std::string message() const { return "session: " + text; }
};

TEST(Blocks, ErrorMessages) {
  const Ulid node = Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV").value();
  EXPECT_EQ(MoveBlockError::no_block(node).message(),
            "no block of this quenna holds node 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(MoveBlockError::shared_take(node).message(),
            "the block shares take 01ARZ3NDEKTSV4RRFFQ69G5FAV with its neighbour");
  EXPECT_EQ(MoveBlockError::marker_outside(node).message(),
            "marker 01ARZ3NDEKTSV4RRFFQ69G5FAV is not a child of the sequence its block "
            "belongs to");
  EXPECT_EQ(fmt::format("{}", MoveBlockError::destination_inside()),
            "the destination is a boundary inside the block being moved");
  // The wrapped error supplies the whole message, prefix included. A copy must still hold the
  // original value with its type, or the `any_cast` below would throw.
  const MoveBlockError wrapped =
      MoveBlockError::wrapping(WrappedError::wrap(FakeSessionError{"No cursor to edit at"}));
  const MoveBlockError copy = wrapped;
  EXPECT_EQ(copy.message(), "session: No cursor to edit at");
  EXPECT_EQ(std::any_cast<FakeSessionError>(copy.session->value()).text, "No cursor to edit at");
}

}  // namespace
}  // namespace quenna::blocks
