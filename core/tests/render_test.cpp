/*
 * Checks how a node tree and a map of chosen takes become a single string or an error. Sequences
 * join their children in order, markers become fixed separators, and an alternative contributes
 * one take: the configured one, or the first if it has no entry. The last test sends a very deep
 * tree through both the renderer and the cursor module's render map.
 */
#include "core/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/cursor.hpp"

namespace quenna::render {
namespace {

using node::HeadingLevel;
using node::MarkerKind;
using node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

Ulid id(std::uint64_t n) { return Ulid{3, n}; }

TEST(Render, Cases) {
  const Node para = Node::marker(id(90), MarkerKind::para());
  // The level leaves no trace in the expected output, where a section is "---\n\n", a para "\n\n"
  // and a break "\n".
  const Node section = Node::marker(id(91), MarkerKind::section(HeadingLevel(4)));
  const Node line_break = Node::marker(id(92), MarkerKind::line_break());
  // alt 10 [ run 11 "one", seq 12 [ run 13 "two", alt 14 [ run 15 "deep" ] ] ]
  const Node choice =
      Node::alt(id(10), {Node::text(id(11), "one"),
                         Node::seq(id(12), {Node::text(id(13), "two"),
                                            Node::alt(id(14), {Node::text(id(15), "deep")})})});
  const Node empty_alt = Node::alt(id(20), {});

  struct Case {
    const char* name;
    Node node;
    Configuration configuration;
    // Errors are compared as values too, so a case passes only if the error names the expected
    // ids.
    std::expected<std::string, RenderError> expected;
  };
  // With 10 set to 12, "two" is followed by the first take of alt 14, giving "twodeep". Adding 14
  // set to 98 makes that fail, yet the same entry alone does no harm, because alt 10 then shows
  // run 11 and alt 14 is never reached.
  const Case cases[] = {
      {"runs and markers",
       Node::seq(id(1), {Node::text(id(2), "ab"), para, section, Node::text(id(3), "c")}),
       {},
       "ab\n\n---\n\nc"},
      {"a break",
       Node::seq(id(1), {Node::text(id(2), "é"), line_break, Node::text(id(3), "😀")}),
       {},
       "é\n😀"},
      {"empty sequence", Node::seq(id(1), {}), {}, ""},
      {"empty run", Node::text(id(1), ""), {}, ""},
      {"nested sequences",
       Node::seq(id(1), {Node::seq(id(2), {Node::seq(id(3), {para})})}),
       {},
       "\n\n"},
      {"first take without an entry", choice, {}, "one"},
      {"configured take", choice, {{id(10), id(12)}}, "twodeep"},
      {"orphan entry ignored", choice, {{id(77), id(78)}}, "one"},
      {"configured take missing",
       choice,
       {{id(10), id(99)}},
       std::unexpected(RenderError::invalid_configuration(id(10), id(99)))},
      {"nested configured take missing",
       choice,
       {{id(10), id(12)}, {id(14), id(98)}},
       std::unexpected(RenderError::invalid_configuration(id(14), id(98)))},
      {"inactive broken take not visited", choice, {{id(14), id(98)}}, "one"},
      {"no takes, no entry", empty_alt, {}, std::unexpected(RenderError::empty_alt(id(20)))},
      // An entry on an alternative without takes names a take it lacks.
      {"no takes, with entry",
       empty_alt,
       {{id(20), id(21)}},
       std::unexpected(RenderError::invalid_configuration(id(20), id(21)))},
      // The first failing child fails the whole, later ones are not reached.
      {"first failure wins",
       Node::seq(id(1), {Node::text(id(2), "x"), empty_alt, Node::alt(id(30), {})}),
       {{id(30), id(31)}},
       std::unexpected(RenderError::empty_alt(id(20)))},
      // An alternative whose take is an alternative follows the chain.
      {"alternative of alternatives",
       Node::alt(id(40), {Node::alt(id(41), {para, section})}),
       {{id(41), id(91)}},
       "---\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.node, c.configuration), c.expected) << c.name;
  }
}

TEST(Render, ErrorSentences) {
  // The two ids differ, so a sentence that swapped the alternative and its missing child would not
  // match.
  const Ulid alt = Ulid::from_parts(1, 0, 1);
  const Ulid take = Ulid::from_parts(2, 0, 2);
  const RenderError invalid = RenderError::invalid_configuration(alt, take);
  EXPECT_EQ(invalid.message(), "Invalid configuration: alt " + alt.to_string() +
                                   " references missing child " + take.to_string());
  EXPECT_EQ(invalid.debug(), "InvalidConfiguration { alt: " + alt.to_string() +
                                 ", missing_child: " + take.to_string() + " }");
  const RenderError empty = RenderError::empty_alt(alt);
  EXPECT_EQ(empty.message(), "Empty alternative: alt " + alt.to_string() + " has no children");
  EXPECT_EQ(empty.debug(), "EmptyAlt { alt: " + alt.to_string() + " }");
}

// Deep nesting renders and maps without exhausting the call stack.
TEST(Render, DeepTree) {
  Node n = Node::text(id(0), "x");
  for (std::uint64_t i = 1; i <= 20'000; ++i) {
    // The child is moved in through a vector because the elements of an initializer list are const
    // and could only be copied, which would duplicate the whole tree at every level.
    std::vector<Node> children;
    children.push_back(std::move(n));
    // Odd numbers wrap in a sequence and even ones in an alternative, so the 20,000 levels hold
    // 10,000 alternatives, each with a single take that is chosen without an entry.
    n = (i % 2) ? Node::seq(id(i), std::move(children)) : Node::alt(id(i), std::move(children));
  }
  EXPECT_EQ(render(n, {}), "x");
  const cursor::RenderMap map = cursor::RenderMap::build(n, {});
  EXPECT_EQ(map.len, 1u);
  EXPECT_EQ(map.alts.size(), 10'000u);
  ASSERT_EQ(map.spans.size(), 1u);
  // The path is one longer than the 20,000 wrappers around the run.
  EXPECT_EQ(map.spans[0].path.size(), 20'001u);
  // Release iteratively too: the node destructor recurses.
  while (!n.children().empty()) {
    // The child goes to a local first, because assigning it straight to n would replace the list
    // that still owns it. Each pass then drops one wrapper whose only child has been emptied, so
    // destruction never goes deep.
    Node inner = std::move(n.mutable_children()->front());
    n = std::move(inner);
  }
}

}  // namespace
}  // namespace quenna::render
