/*
 * Checks the JSON form of node trees in both directions. The writer is held to its exact text,
 * random trees must survive writing and reading, and the reader is then given looser input it must
 * accept and malformed input it must refuse. Reading takes two steps, json::parse for the syntax
 * and read_json for the node rules, and the rejection cases depend on keeping the two apart. Lists
 * of nodes go through their own pair of functions.
 */
#include "core/node_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/tests/test_ids.hpp"

namespace quenna::node {
namespace {

using testing::id;
const std::string kId1 = "00000000000000000000000001";
const std::string kId2 = "00000000000000000000000002";

// Parses and reads in one step for input that should be accepted. The checks are EXPECT_ because
// the fatal ASSERT_ forms can only be used in functions returning void. The text after << is
// evaluated only when a check fails, so node.error() is not touched on success. A rejected node
// comes back as a default Node, and the caller's comparison goes on from there.
Node read_text(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto node = read_json(*value);
  EXPECT_TRUE(node.has_value()) << text << ": " << node.error().message();
  return node ? *node : Node();
}

// Compares whole strings, so member order and omissions count too. The tree covers what the writer
// leaves out: the level of a level 1 section, while level 3 is written; a missing name; and a
// label list with no present entry, as in the last alt. A null label beside a present one is kept,
// giving [null,"b"].
TEST(NodeJson, WritesTheExactCompactForm) {
  const Node tree =
      Node::seq(id(1), {Node::text(id(2), "say \"hi\"\n"), Node::marker(id(3), MarkerKind::para()),
                        Node::marker(id(4), MarkerKind::section(HeadingLevel(1))),
                        Node::marker(id(5), MarkerKind::section(HeadingLevel(3))),
                        Node::marker(id(6), MarkerKind::line_break()),
                        Node::alt(id(7), {Node::text(id(8), ""), Node::seq(id(9), {})},
                                  {std::nullopt, "b"}, "Choice"),
                        Node::alt(id(10), {}, {std::nullopt})});
  EXPECT_EQ(to_json(tree),
            R"({"type":"seq","id":"00000000000000000000000001","children":[)"
            R"({"type":"text","id":"00000000000000000000000002","content":"say \"hi\"\n"},)"
            R"({"type":"marker","id":"00000000000000000000000003","kind":"para"},)"
            R"({"type":"marker","id":"00000000000000000000000004","kind":"section"},)"
            R"({"type":"marker","id":"00000000000000000000000005","kind":"section","level":3},)"
            R"({"type":"marker","id":"00000000000000000000000006","kind":"break"},)"
            R"({"type":"alt","id":"00000000000000000000000007","children":[)"
            R"({"type":"text","id":"00000000000000000000000008","content":""},)"
            R"({"type":"seq","id":"00000000000000000000000009","children":[]}],)"
            R"("labels":[null,"b"],"name":"Choice"},)"
            R"({"type":"alt","id":"0000000000000000000000000A","children":[]}]})");
  std::string list;
  write_json_list(std::vector<Node>{Node::marker(id(1), MarkerKind::para()), Node::seq(id(2), {})},
                  list);
  EXPECT_EQ(list, R"([{"type":"marker","id":"00000000000000000000000001","kind":"para"},)"
                  R"({"type":"seq","id":"00000000000000000000000002","children":[]}])");
}

// A random tree; labels are either empty or hold at least one present entry, since a list
// with no present label reads back empty.
Node generate(std::mt19937_64& rng, int depth) {
  const Ulid node_id{rng(), rng()};
  const Ulid fixed{node_id.hi >> 2, node_id.lo};  // at most 128 bits of text
  // Below depth 3 only kinds 0 and 1, the leaves, can be drawn, which ends the recursion. With the
  // root at depth 0 and at most three children per node, a tree has at most 1 + 3 + 9 + 27 + 81 =
  // 121 nodes.
  const int kind = depth > 3 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 4);
  auto children = [&] {
    std::vector<Node> out;
    for (std::uint64_t i = 0, n = rng() % 4; i < n; ++i) out.push_back(generate(rng, depth + 1));
    return out;
  };
  switch (kind) {
    case 0: {
      // These texts need care in JSON: a tab, quotes, a backslash, a control character, and
      // characters of two, three and four UTF-8 bytes.
      static const char* const kTexts[] = {"", "plain", "tab\t\"q\"\\", "h\u00e9 \u2019 \U0001F600",
                                           "\x01"};
      return Node::text(fixed, kTexts[rng() % 5]);
    }
    case 1: {
      // Level 1 is among the draws, so the reader must also restore a level that the writer left
      // out.
      const auto level = static_cast<std::uint8_t>(1 + rng() % 6);
      const MarkerKind kinds[] = {MarkerKind::para(), MarkerKind::section(HeadingLevel(level)),
                                  MarkerKind::line_break()};
      return Node::marker(fixed, kinds[rng() % 3]);
    }
    case 2:
      return Node::seq(fixed, children());
    default: {
      std::vector<std::optional<std::string>> labels;
      if (rng() % 2) {
        for (std::uint64_t i = 0, n = rng() % 4; i < n; ++i)
          labels.push_back(rng() % 2 ? std::optional<std::string>("L" + std::to_string(i))
                                     : std::nullopt);
        // The entries drawn above may all be null, so this one guarantees a present label. The
        // list then holds one to four entries, whatever the number of children.
        labels.push_back("last");
      }
      std::optional<std::string> name;
      if (rng() % 2) name = "name";
      return Node::alt(fixed, children(), std::move(labels), std::move(name));
    }
  }
}

TEST(NodeJson, GeneratedTreesReadBackEqual) {
  // The fixed seed gives the same 200 trees on every run. Choices are made with % on the engine's
  // output, which the standard fixes, and not with distributions, whose results differ between
  // libraries.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Node tree = generate(rng, 0);
    EXPECT_EQ(read_text(to_json(tree)), tree) << to_json(tree);
  }
}

TEST(NodeJson, ReadsTheLooserForms) {
  // Members in any order, unknown members (even repeated) skipped, lower-case ids.
  EXPECT_EQ(
      read_text(R"({"content":"x","extra":1,"extra":2,"id":")" + kId1 + R"(","type":"text"})"),
      Node::text(id(1), "x"));
  EXPECT_EQ(read_text(R"({"type":"seq","id":"0000000000000000000000000a","children":[]})"),
            Node::seq(id(10), {}));
  // Levels clamp; a para marker ignores its level.
  EXPECT_EQ(read_text(R"({"type":"marker","id":")" + kId1 + R"(","kind":"section","level":0})"),
            Node::marker(id(1), MarkerKind::section(HeadingLevel(1))));
  // Clamping covers small unsigned numbers such as 0 and 9; 256 and -1 are rejected in
  // RejectsMalformedNodes.
  EXPECT_EQ(read_text(R"({"type":"marker","id":")" + kId1 + R"(","kind":"section","level":9})"),
            Node::marker(id(1), MarkerKind::section(HeadingLevel(6))));
  EXPECT_EQ(read_text(R"({"type":"marker","id":")" + kId1 + R"(","kind":"para","level":4})"),
            Node::marker(id(1), MarkerKind::para()));
  // A null name is no name; labels with none present read back empty.
  EXPECT_EQ(read_text(R"({"type":"alt","id":")" + kId1 + R"(","children":[],"name":null})"),
            Node::alt(id(1), {}));
  // The single null label is not written, so the tree read back has no labels and differs from the
  // original. This is the one loss that generate avoids by adding a present label.
  const Node unlabelled = Node::alt(id(1), {Node::text(id(2), "a")}, {std::nullopt});
  const Node back = read_text(to_json(unlabelled));
  EXPECT_EQ(back, Node::alt(id(1), {Node::text(id(2), "a")}));
  EXPECT_NE(back, unlabelled);
}

// Builds depth seq nodes, each the only child of the one before, with the innermost left empty.
// Each node adds two levels of JSON nesting, an object and an array, so the parser must accept
// twice the node depth.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += R"({"type":"seq","id":")" + kId1 + R"(","children":[)";
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  return text;
}

TEST(NodeJson, RejectsMalformedNodes) {
  // Each head is an open object ending in a comma, correct so far, so that what a case appends is
  // the reason for its rejection. The case without content cuts the comma off again before closing
  // the object.
  const std::string text_head = R"({"type":"text","id":")" + kId1 + R"(",)";
  const std::string marker_head = R"({"type":"marker","id":")" + kId1 + R"(",)";
  const std::string alt_head = R"({"type":"alt","id":")" + kId1 + R"(","children":[],)";
  const std::string cases[] = {
      "[]",
      "\"text\"",
      "null",
      R"({"id":")" + kId1 + R"(","content":""})",  // no type
      R"({"type":"text","type":"text","id":")" + kId1 + R"(","content":""})",
      R"({"type":"para","id":")" + kId1 + R"(","content":""})",  // unknown tag
      R"({"type":0,"id":")" + kId1 + R"(","content":""})",       // tag by number
      R"({"type":"text","content":""})",                         // no id
      text_head + R"("id":")" + kId2 + R"(","content":""})",     // two ids
      text_head + R"("content":"","content":""})",
      text_head + R"("content":3})",
      text_head.substr(0, text_head.size() - 1) + "}",                       // no content
      R"({"type":"text","id":"0000000000000000000000001","content":""})",    // 25 chars
      R"({"type":"text","id":"000000000000000000000000001","content":""})",  // 27 chars
      R"({"type":"text","id":"0000000000000000000000000I","content":""})",   // not Crockford
      R"({"type":"text","id":"0000000000000000000000000u","content":""})",
      R"({"type":"text","id":"80000000000000000000000000","content":""})",  // over 128 bits
      R"({"type":"text","id":1,"content":""})",
      marker_head + R"("kind":"heading"})",
      marker_head + R"("kind":1})",
      marker_head + R"("kind":"section","level":256})",
      marker_head + R"("kind":"section","level":-1})",
      marker_head + R"("kind":"section","level":2.0})",
      marker_head + R"("kind":"section","level":"2"})",
      marker_head + R"("kind":"section","level":2,"level":2})",
      marker_head + R"("kind":"para","kind":"para"})",
      R"({"type":"seq","id":")" + kId1 + R"("})",  // no children
      R"({"type":"seq","id":")" + kId1 + R"(","children":{}})",
      R"({"type":"seq","id":")" + kId1 + R"(","children":[1]})",
      R"({"type":"seq","id":")" + kId1 + R"(","children":[{"type":"text","id":"x"}]})",
      R"({"type":"seq","id":")" + kId1 + R"(","children":[],"children":[]})",
      alt_head + R"("labels":"a"})",
      alt_head + R"("labels":[1]})",
      alt_head + R"("labels":[],"labels":[]})",
      alt_head + R"("name":5})",
      alt_head + R"("name":"a","name":"b"})",
      R"({"type":"alt","id":")" + kId1 + R"("})",  // no takes
      nested(kMaxNodeDepth + 1),
  };
  for (const std::string& text : cases) {
    auto value = json::parse(text);
    // Every case must be well-formed JSON, otherwise the parser and not read_json would be what
    // refuses it. This includes repeated members: the parser lets them through, and read_json
    // refuses a repeat of a member it knows.
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_FALSE(read_json(*value).has_value()) << text;
  }
  // Together with the kMaxNodeDepth + 1 case above, this fixes the limit exactly: the greatest
  // depth is still read, one more is not.
  auto deepest = json::parse(nested(kMaxNodeDepth));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_TRUE(read_json(*deepest).has_value());
}

TEST(NodeJson, ReadsListsOrRejectsThemWhole) {
  auto good = json::parse("[" + to_json(Node::text(id(1), "a")) + "," +
                          to_json(Node::marker(id(2), MarkerKind::para())) + "]");
  ASSERT_TRUE(good.has_value());
  auto nodes = read_json_list(*good);
  ASSERT_TRUE(nodes.has_value());
  EXPECT_EQ(*nodes,
            (std::vector<Node>{Node::text(id(1), "a"), Node::marker(id(2), MarkerKind::para())}));
  // The first element is valid and the second has no type, so one bad element must fail the whole
  // list and not yield a shorter one.
  auto bad = json::parse("[" + to_json(Node::text(id(1), "a")) + ",{}]");
  EXPECT_FALSE(read_json_list(*bad).has_value());
  // An object is not taken for an empty list.
  EXPECT_FALSE(read_json_list(json::Value(json::Object{})).has_value());
}

}  // namespace
}  // namespace quenna::node
