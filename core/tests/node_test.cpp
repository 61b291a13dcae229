/*
 * Pins down how node values behave: the bounds of heading levels, the integer behind each kind,
 * what counts as equal, what the accessors answer, and what a clone shares with its source. Trees
 * are built with the Node factories and mostly judged through ==, so the clone test relies on the
 * equality rules that the table test spells out.
 */
#include "core/node.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_ids.hpp"

namespace quenna::node {
namespace {

using testing::id;

TEST(HeadingLevel, ClampsAndDisplaysItsNumber) {
  struct Case {
    std::uint8_t from;
    std::uint8_t level;
  };
  // The inputs lie on and beyond both bounds: 0 is raised to 1, 7 and 255 are lowered to 6, and 1,
  // 3 and 6 pass unchanged.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{6, 6}, Case{7, 6}, Case{255, 6}}) {
    // The level is widened to int because a std::uint8_t would be streamed as a character, leaving
    // the failure message unreadable.
    EXPECT_EQ(HeadingLevel(c.from).get(), c.level) << int{c.from};
  }
  EXPECT_EQ(HeadingLevel().get(), 1);
  EXPECT_EQ(HeadingLevel(1).to_string(), "1");
  EXPECT_EQ(fmt::format("{}", HeadingLevel(6)), "6");
  EXPECT_EQ(HeadingLevel(4).to_string(), fmt::format("{}", HeadingLevel(4)));
}

// The expected numbers are literals, so reordering the kinds or putting a new one in the middle
// fails here. Node kinds and marker kinds are numbered separately, both from 0.
TEST(Node, VariantNumbers) {
  EXPECT_EQ(static_cast<int>(Node::text(id(1), "").kind()), 0);
  EXPECT_EQ(static_cast<int>(Node::marker(id(1), MarkerKind::para()).kind()), 1);
  EXPECT_EQ(static_cast<int>(Node::seq(id(1), {}).kind()), 2);
  EXPECT_EQ(static_cast<int>(Node::alt(id(1), {}).kind()), 3);
  EXPECT_EQ(MarkerKind::para().number(), 0);
  EXPECT_EQ(MarkerKind::section(HeadingLevel(2)).number(), 1);
  EXPECT_EQ(MarkerKind::line_break().number(), 2);
}

TEST(Node, Equality) {
  const Node run = Node::text(id(1), "hello");
  // Joins "he", "l" and "lo" into the same text as the run above, so a comparison that depended on
  // how the rope was assembled would tell them apart.
  const rope::Rope chunked = rope::Rope("he").concat(rope::Rope("l")).concat(rope::Rope("lo"));
  const Node alt = Node::alt(id(9), {Node::text(id(1), "a"), Node::text(id(2), "b")},
                             {std::nullopt, "second"}, "Opening");
  struct Case {
    const char* what;
    Node a, b;
    bool equal;
  };
  // A marker's level counts only for sections: para markers holding levels 1 and 5 are equal,
  // while sections 2 and 3 differ. Labels are compared as a stored list, so [absent] differs from
  // [] although label(0) would be absent for both, and an absent label differs from an empty one.
  const Case cases[] = {
      {"runs chunked differently", run, Node::text(id(1), chunked), true},
      {"runs with other text", run, Node::text(id(1), "hellO"), false},
      {"runs with other ids", run, Node::text(id(2), "hello"), false},
      {"empty runs", Node::text(id(1), ""), Node::text(id(1), rope::Rope()), true},
      {"run and marker", Node::text(id(1), ""), Node::marker(id(1), MarkerKind::para()), false},
      {"para markers", Node::marker(id(1), MarkerKind::para()),
       Node::marker(id(1), MarkerKind::para()), true},
      {"para markers carrying other level bytes",
       Node::marker(id(1), MarkerKind{MarkerKind::Tag::Para, HeadingLevel(1)}),
       Node::marker(id(1), MarkerKind{MarkerKind::Tag::Para, HeadingLevel(5)}), true},
      {"section levels 2 and 3", Node::marker(id(1), MarkerKind::section(HeadingLevel(2))),
       Node::marker(id(1), MarkerKind::section(HeadingLevel(3))), false},
      {"para and break", Node::marker(id(1), MarkerKind::para()),
       Node::marker(id(1), MarkerKind::line_break()), false},
      {"seq and alt with the same children", Node::seq(id(1), {run}), Node::alt(id(1), {run}),
       false},
      {"seqs", Node::seq(id(1), {run, run}), Node::seq(id(1), {run, Node::text(id(1), chunked)}),
       true},
      {"seqs of other lengths", Node::seq(id(1), {run}), Node::seq(id(1), {run, run}), false},
      {"nested difference", Node::seq(id(1), {Node::seq(id(2), {run})}),
       Node::seq(id(1), {Node::seq(id(2), {Node::text(id(1), "x")})}), false},
      {"alts", alt, alt.clone(), true},
      {"labels [absent] and []", Node::alt(id(9), {run}, {std::nullopt}),
       Node::alt(id(9), {run}, {}), false},
      {"labels absent and empty string", Node::alt(id(9), {run}, {std::nullopt}),
       Node::alt(id(9), {run}, {""}), false},
      {"names absent and present", Node::alt(id(9), {run}), Node::alt(id(9), {run}, {}, "name"),
       false},
      {"other names", Node::alt(id(9), {run}, {}, "a"), Node::alt(id(9), {run}, {}, "b"), false},
      {"alts without takes", Node::alt(id(9), {}), Node::alt(id(9), {}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    // Each pair is also compared the other way round, so equality that held in one direction only
    // would fail.
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(Node, AccessorsAndLabels) {
  // Three takes but only two labels, so that the third take has an index beyond the label list.
  Node alt =
      Node::alt(id(9), {Node::text(id(1), "a"), Node::text(id(2), "b"), Node::seq(id(3), {})},
                {std::nullopt, "second"}, "Opening");
  EXPECT_EQ(alt.id(), id(9));
  ASSERT_EQ(alt.children().size(), 3u);
  EXPECT_EQ(alt.children()[2].id(), id(3));
  const Alt& value = *alt.get_if<Alt>();
  EXPECT_EQ(value.label(0), std::nullopt);
  EXPECT_EQ(value.label(1), "second");
  EXPECT_EQ(value.label(2), std::nullopt);  // past the end of the label list
  EXPECT_TRUE(Node::marker(id(1), MarkerKind::para()).children().empty());
  // A run has no child list to change, so the result is null rather than an empty list, and
  // callers must test it before following it. children() on a marker, by contrast, is simply
  // empty.
  EXPECT_EQ(Node::text(id(1), "x").mutable_children(), nullptr);
  alt.mutable_children()->pop_back();
  EXPECT_EQ(alt.children().size(), 2u);
}

TEST(Node, CopyIsDeepButSharesTexts) {
  const Node original = Node::seq(
      id(1), {Node::text(id(2), std::string(50'000, 'x')),
              Node::alt(id(3), {Node::seq(id(4), {Node::text(id(5), "take")})}, {"a"}, "n")});
  Node copy = original.clone();
  // The later inequality proves something only if the two trees start out equal, hence a check
  // that stops the test.
  ASSERT_EQ(copy, original);
  const auto& run = *original.children()[0].get_if<Text>();
  EXPECT_TRUE(copy.children()[0].get_if<Text>()->content.shares_storage_with(run.content));

  // Changing the copy leaves the original as it was.
  auto& take = (*(*copy.mutable_children())[1].mutable_children())[0];
  (*take.mutable_children())[0] = Node::text(id(5), "changed");
  // The label is changed from "a" to "b" as well as the run, because labels are stored in the
  // alternative itself and need their own proof of independence.
  copy.get_if<Seq>()->children[1].get_if<Alt>()->labels[0] = "b";
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.children()[1].children()[0].children()[0], Node::text(id(5), "take"));
  EXPECT_EQ(original.children()[1].get_if<Alt>()->label(0), "a");
}

}  // namespace
}  // namespace quenna::node
