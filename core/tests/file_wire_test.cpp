/*
 * Feeds JSON text to the wire reader and checks which inputs become a WireNode, which are refused
 * and what the members then hold. Node text takes one route: read_text parses it and hands the
 * value to read_json, and an error from either stage comes back in the same expected. A bare
 * refusal therefore does not show which stage refused; comparing the message does. Configurations
 * bypass that helper: one is parsed, read with read_configuration_json and written back through a
 * json::Writer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/wire.hpp"

namespace quenna::file::wire {
namespace wire_tests {

using Type = WireNode::Type;

std::expected<WireNode, json::Error> read_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_json(*value);
}

// Members other than these three keep their defaults, so comparing a read node with this one also
// expects nothing extra to have been filled in.
WireNode text_node(std::string id, std::string content) {
  WireNode node;
  node.type = Type::Text;
  node.id = std::move(id);
  node.content = std::move(content);
  return node;
}

// The tag may stand anywhere among the members, as a name or as the kind's index; nothing
// else is a kind.
TEST(FileWireNode, KindsByNameOrIndexAnywhereInTheObject) {
  struct Case {
    std::string_view text;
    Type type;
  };
  const Case cases[] = {
      {R"({"type":"text","id":"x","content":"hi"})", Type::Text},
      {R"({"id":"x","content":"hi","type":"text"})", Type::Text},
      {R"({"type":0,"id":"x","content":"hi"})", Type::Text},
      {R"({"id":"m","kind":"para","type":1})", Type::Marker},
      {R"({"type":"marker","id":"m","kind":"para"})", Type::Marker},
      {R"({"type":2,"id":"s","children":[]})", Type::Seq},
      {R"({"children":[],"id":"s","type":"seq"})", Type::Seq},
      {R"({"type":3,"id":"a","children":[]})", Type::Alt},
      {R"({"type":"alt","id":"a","children":[]})", Type::Alt},
  };
  for (const Case& c : cases) {
    auto node = read_text(c.text);
    // Stops the test at the first failed read, because the next line dereferences the node.
    ASSERT_TRUE(node) << c.text << ": " << node.error().message();
    EXPECT_EQ(node->type, c.type) << c.text;
  }
  // Compares whole nodes, so a tag that comes last must not cost the members read before it. A
  // failed read throws from value() and fails the test.
  EXPECT_EQ(read_text(R"({"id":"x","content":"hi","type":"text"})").value(),
            read_text(R"({"type":"text","id":"x","content":"hi"})").value());
}

// Rows differ little from text that reads, so a refusal points at one rule. A null "comments" is
// refused, although a null "name" on an alternative reads as absent. A repeated "type" is refused
// even when both values agree.
TEST(FileWireNode, RefusesWhatIsNoNode) {
  const std::string_view refused[] = {
      R"({"id":"x","content":"hi"})",              // no type
      R"({"type":"Alt","id":"a","children":[]})",  // names are case-sensitive
      R"({"type":"TEXT","id":"x","content":"hi"})",
      R"({"type":"","id":"x","content":"hi"})",
      R"({"type":4,"id":"x","content":"hi"})",  // indices stop at 3
      R"({"type":-1,"id":"x","content":"hi"})",
      R"({"type":2.0,"id":"s","children":[]})",  // a float is no index
      R"({"type":true,"id":"s","children":[]})",
      R"({"type":null,"id":"s","children":[]})",
      R"(["seq","s",[]])",  // only objects are nodes
      R"("text")",
      R"({"type":"text","content":"hi"})",  // no id
      R"({"type":"text","id":7,"content":"hi"})",
      R"({"type":"text","id":"x"})",  // no content
      R"({"type":"text","id":"x","content":null})",
      R"({"type":"text","id":"x","content":"hi","comments":{}})",
      R"({"type":"text","id":"x","content":"hi","comments":null})",
      R"({"type":"text","id":"x","content":"hi","comments":[{"id":"c","start":-1,"end":2}]})",
      R"({"type":"text","id":"x","content":"hi","comments":[{"id":"c","start":1.5,"end":2}]})",
      R"({"type":"text","id":"x","content":"hi","comments":[{"id":"c","start":1}]})",
      R"({"type":"text","id":"x","content":"hi","comments":[{"start":1,"end":2}]})",
      R"({"type":"seq","id":"s"})",  // no children
      R"({"type":"seq","id":"s","children":{}})",
      R"({"type":"seq","id":"s","children":[{"type":"seq"}]})",
      R"({"type":"alt","id":"a"})",
      R"({"type":"alt","id":"a","children":[],"labels":"x"})",
      R"({"type":"alt","id":"a","children":[],"labels":[1]})",
      R"({"type":"alt","id":"a","children":[],"name":3})",
      R"({"type":"marker","id":"m"})",  // no kind
      R"({"type":"marker","id":"m","kind":"Section"})",
      R"({"type":"marker","id":"m","kind":"heading"})",
      R"({"type":"text","type":"text","id":"x","content":"hi"})",  // a repeat read unsettled
  };
  for (std::string_view text : refused) {
    auto node = read_text(text);
    EXPECT_FALSE(node) << text;
    // The check above does not end the loop, so later rows still run after a failure. The guard is
    // needed because error() may not be called on an expected that holds a value.
    if (!node) {
      EXPECT_FALSE(node.error().message().empty()) << text;
    }
  }
  // Exact messages are pinned here, so rewording them in the reader means changing these strings.
  // The first input lacks "content" as well, yet the missing type is what gets reported.
  EXPECT_EQ(read_text(R"({"id":"x"})").error().message(), "missing member \"type\"");
  EXPECT_EQ(read_text(R"({"type":"Alt","id":"a","children":[]})").error().message(),
            "unknown node type \"Alt\"");
}

// A section without a level, or with 0, becomes level 1; 1 to 6 stay as they are and 7 to 255 drop
// to 6. From 256 on the number is refused instead of clamped, as are negatives, floats such as
// 3.0, strings and null. For para and break the level is not checked at all, so "high" and -9
// pass.
TEST(FileWireNode, SectionLevelsAndIgnoredMembers) {
  struct Case {
    std::string_view members;              // after "type" and "id"
    std::optional<node::MarkerKind> kind;  // none: refused
  };
  using node::HeadingLevel;
  using node::MarkerKind;
  const Case cases[] = {
      {R"("kind":"section")", MarkerKind::section(HeadingLevel(1))},
      {R"("kind":"section","level":0)", MarkerKind::section(HeadingLevel(1))},
      {R"("kind":"section","level":1)", MarkerKind::section(HeadingLevel(1))},
      {R"("kind":"section","level":3)", MarkerKind::section(HeadingLevel(3))},
      {R"("kind":"section","level":6)", MarkerKind::section(HeadingLevel(6))},
      {R"("kind":"section","level":7)", MarkerKind::section(HeadingLevel(6))},
      {R"("kind":"section","level":9)", MarkerKind::section(HeadingLevel(6))},
      {R"("kind":"section","level":255)", MarkerKind::section(HeadingLevel(6))},
      {R"("kind":"section","level":256)", std::nullopt},
      {R"("kind":"section","level":300)", std::nullopt},
      {R"("kind":"section","level":-1)", std::nullopt},
      {R"("kind":"section","level":2.5)", std::nullopt},
      {R"("kind":"section","level":3.0)", std::nullopt},
      {R"("kind":"section","level":"3")", std::nullopt},
      {R"("kind":"section","level":null)", std::nullopt},
      {R"("kind":"para","level":4)", MarkerKind::para()},
      {R"("kind":"para","level":"high")", MarkerKind::para()},
      {R"("kind":"break","level":-9)", MarkerKind::line_break()},
      {R"("kind":"para","children":7,"content":false)", MarkerKind::para()},
  };
  for (const Case& c : cases) {
    // The literal already ends in a comma, so a row's members must be non-empty and must not start
    // with one. The view is copied into a std::string because the two are joined with +.
    std::string text = R"({"type":"marker","id":"m1",)" + std::string(c.members) + "}";
    auto node = read_text(text);
    ASSERT_EQ(node.has_value(), c.kind.has_value()) << text;
    // After the assertion above, node and c.kind are either both set or both empty, so this one
    // test guards both dereferences below.
    if (!node) continue;
    EXPECT_EQ(node->kind, *c.kind) << text;
    // Compares the level on its own too, so a wrong level shows up even if equality of kinds were
    // to ignore it.
    EXPECT_EQ(node->kind.level, c.kind->level) << text;
  }
}

// Members that a kind does not use, such as "level" on a text or "note" in a comment range, are
// skipped without an error. Ids are kept as written: "t1" and "c1" read as well as a longer
// lowercase id.
TEST(FileWireNode, ReadsMembersOfEachKind) {
  auto text = read_text(
      R"({"type":"text","id":"t1","content":"a\tb","comments":[{"id":"c1","start":0,"end":3},)"
      R"({"end":1,"start":1,"id":"01arz3ndektsv4rrffq69g5fav","note":1}],"level":9})");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->id, "t1");
  EXPECT_EQ(text->content, "a\tb");
  // The second range lists its members in another order and starts where it ends; it is kept as an
  // empty range at 1.
  EXPECT_EQ(text->comments,
            (std::vector<WireRange>{{"c1", 0, 3}, {"01arz3ndektsv4rrffq69g5fav", 1, 1}}));

  // Three labels stand beside a single child, so the reader does not require the counts to match.
  // A null label keeps its place in the list, leaving "three" at index 2.
  auto alt = read_text(
      R"({"type":"alt","id":"a1","note":"x","children":[{"type":"text","id":"t2","content":""}],)"
      R"("labels":["one",null,"three"],"name":null})");
  ASSERT_TRUE(alt) << alt.error().message();
  EXPECT_EQ(alt->labels, (std::vector<std::optional<std::string>>{"one", std::nullopt, "three"}));
  EXPECT_EQ(alt->name, std::nullopt);
  // Ends the test unless there is exactly one child, so that indexing it below is valid.
  ASSERT_EQ(alt->children.size(), 1u);
  EXPECT_EQ(alt->children[0], text_node("t2", ""));
  // An unknown member of an alternative changes nothing.
  EXPECT_EQ(*alt, read_text(R"({"type":"alt","id":"a1","children":[{"type":"text","id":"t2",)"
                            R"("content":""}],"labels":["one",null,"three"]})")
                      .value());
}

TEST(FileWireNode, NestingLimit) {
  // Builds `depth` sequences, each the only child of the one before; the innermost has no
  // children. Each node adds two JSON levels, an object and an array, so json::parse has to accept
  // twice kMaxNodeDepth levels before the node limit can be reached.
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"type":"seq","id":"s","children":[)";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text;
  };
  EXPECT_TRUE(read_text(nested(kMaxNodeDepth)));
  auto deep = read_text(nested(kMaxNodeDepth + 1));
  ASSERT_FALSE(deep);
  // The inputs follow kMaxNodeDepth but the expected text spells out 512, so a new limit must be
  // matched here by hand.
  EXPECT_EQ(deep.error().message(), "nodes nested deeper than 512 levels");
}

// A repeated key is allowed here and the later value wins: "a" is first "y", then "w". The input
// order b, a, c comes out as a, b, c.
TEST(FileWireConfiguration, ReadsStringsAndWritesInKeyOrder) {
  auto value = json::parse(R"({"b":"x","a":"y","c":"z","a":"w"})");
  auto configuration = read_configuration_json(*value);
  ASSERT_TRUE(configuration);
  EXPECT_EQ(*configuration, (Configuration{{"a", "w"}, {"b", "x"}, {"c", "z"}}));
  std::string out;
  json::Writer writer(out);
  write_configuration_json(writer, *configuration);
  EXPECT_EQ(out, R"({"a":"w","b":"x","c":"z"})");
  for (std::string_view refused : {R"({"a":1})", R"({"a":null})", "[]", "null", R"("a")"}) {
    // Each row must be valid JSON, since the parse result is dereferenced unchecked; the refusal
    // then comes from the configuration reader and not from the parser.
    EXPECT_FALSE(read_configuration_json(*json::parse(refused))) << refused;
  }
}

}  // namespace wire_tests
}  // namespace quenna::file::wire
