#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/ids.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::file::ids {
namespace ids_tests {

using quenna::testing::id;
using wire::WireNode;

wire::WireNode wire_of(std::string_view text) {
  return wire::read_json(json::parse(text).value()).value();
}

// The file form written of `node`, compact.
std::string written(const node::Node& node, const IdMap& ids, const comment::Comments& comments) {
  std::string out;
  json::Writer writer(out);
  write_node_json(writer, node, ids, comments);
  return out;
}

// The file form written of `node`, read back as the reader sees it.
WireNode written_wire(const node::Node& node, const IdMap& ids, const comment::Comments& comments) {
  return wire_of(written(node, ids, comments));
}

constexpr std::string_view kUlidText = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

TEST(FileIdMap, MintShareOriginal) {
  IdMap ids;
  // Unknown ULIDs are written as their own text.
  EXPECT_EQ(ids.original(id(5)), id(5).to_string());

  const Ulid root = ids.mint("root");
  EXPECT_EQ(ids.mint("root"), root);
  const Ulid other = ids.mint("t1");
  EXPECT_NE(other, root);
  EXPECT_EQ(ids.original(root), "root");

  // Sharing from an id with no file id changes nothing.
  const IdMap before = ids;
  ids.share(id(1), id(2));
  EXPECT_EQ(ids, before);

  // Sharing gives the new id the old one's file id, replacing its own, and leaves forward.
  ids.share(id(1), root);
  EXPECT_EQ(ids.original(id(1)), "root");
  ids.share(id(1), other);
  EXPECT_EQ(ids.original(id(1)), "t1");
  ids.share(root, other);
  EXPECT_EQ(ids.original(root), "t1");
  EXPECT_EQ(ids.mint("root"), root);
  EXPECT_EQ(ids.forward().size(), 2u);

  // A file id that is a ULID text is minted like any other.
  const Ulid minted = ids.mint(kUlidText);
  EXPECT_NE(minted, *Ulid::parse(kUlidText));
  EXPECT_EQ(ids.original(minted), kUlidText);
}

// A tree read from file ids writes back with the same ids and members; a node added after
// reading is written with its ULID text; of two nodes of one id, the second gets a fresh ULID
// and is written with its text.
TEST(FileIds, NodesKeepTheirFileIds) {
  const std::string_view text =
      R"({"type":"seq","id":"root","children":[{"type":"text","id":"t1","content":"x",)"
      R"("comments":[{"id":"c1","start":0,"end":1},{"id":"01arz3ndektsv4rrffq69g5fav",)"
      R"("start":1,"end":1}]},{"type":"alt","id":"a1","children":[{"type":"marker","id":"m1",)"
      R"("kind":"section","level":2},{"type":"text","id":"t1","content":"y"}],"name":"N"}]})";
  IdMap ids;
  comment::Comments comments;
  std::size_t renumbered = 0;
  node::Node root = read_node(wire_of(text), ids, comments, renumbered);

  const auto& seq = *root.get_if<node::Seq>();
  const Ulid t1 = seq.children[0].id();
  const Ulid repeat = seq.children[1].children()[1].id();
  EXPECT_EQ(root.id(), ids.mint("root"));
  EXPECT_EQ(t1, ids.mint("t1"));
  EXPECT_NE(repeat, t1);
  EXPECT_EQ(renumbered, 1u);

  // Range ids that are ULID texts are those ULIDs, with no entry; others are minted.
  const Ulid c1 = ids.mint("c1");
  const Ulid direct = *Ulid::parse(kUlidText);
  EXPECT_FALSE(ids.back().contains(direct));
  EXPECT_EQ(comments.ranges.at(t1),
            (std::vector<comment::CommentRange>{{c1, 0, 1}, {direct, 1, 1}}));
  EXPECT_EQ(comments.ranges.size(), 1u);

  std::string back(text);
  back.replace(back.find("01arz3ndektsv4rrffq69g5fav"), kUlidText.size(), kUlidText);
  back.replace(back.rfind(R"("t1")"), 4, fmt::format(R"("{}")", repeat.to_string()));
  // The ranges recorded under t1 are written with the run of that id.
  EXPECT_EQ(written(root, ids, comments), back);

  auto& children = *root.mutable_children();
  children.push_back(node::Node::marker(id(77), node::MarkerKind::para()));
  const WireNode wire = written_wire(root, ids, comment::Comments{});
  EXPECT_EQ(wire.children.back().id, id(77).to_string());
  EXPECT_TRUE(wire.children[0].comments.empty());
}

// Two runs of one id share one list of ranges and each is written with all of it; reading
// that back must not add the shared ranges again, or every save would grow the file.
TEST(FileIds, RepeatedRunIdsDoNotMultiplyRanges) {
  const std::string_view text =
      R"({"type":"seq","id":"s","children":[{"type":"text","id":"t","content":"ab",)"
      R"("comments":[{"id":"c1","start":0,"end":1},{"id":"c1","start":0,"end":1}]},)"
      R"({"type":"text","id":"t","content":"ab","comments":[{"id":"c2","start":1,"end":2},)"
      R"({"id":"c1","start":0,"end":1}]}]})";
  IdMap ids;
  comment::Comments comments;
  node::Node root = read_node(wire_of(text), ids, comments);
  const Ulid c1 = ids.mint("c1");
  const Ulid c2 = ids.mint("c2");
  // Repeats within one run stay; the second run adds only what the first lacked.
  const std::vector<comment::CommentRange> want{{c1, 0, 1}, {c1, 0, 1}, {c2, 1, 2}};
  EXPECT_EQ(comments.ranges.at(ids.mint("t")), want);

  const std::string once = written(root, ids, comments);
  IdMap again_ids;
  comment::Comments again;
  node::Node again_root = read_node(wire_of(once), again_ids, again);
  EXPECT_EQ(again.ranges.at(again_ids.mint("t")).size(), want.size());
  EXPECT_EQ(written(again_root, again_ids, again), once);
}

// Runs sharing an id, as files written with every range on every run of the id have them:
// the ranges are gathered once, written once, with the first run, and read back the same.
TEST(FileIds, RepeatedRunIdsWriteTheirRangesOnce) {
  constexpr std::size_t kRuns = 40;
  constexpr std::size_t kRanges = 25;
  std::string every;  // all ranges, as each run of an old file carries them
  for (std::size_t r = 0; r < kRuns * kRanges; ++r) {
    every +=
        fmt::format(R"({}{{"id":"c{}","start":{},"end":{}}})", r == 0 ? "" : ",", r % 7, r, r + 1);
  }
  std::string old_text = R"({"type":"seq","id":"s","children":[)";
  for (std::size_t run = 0; run < kRuns; ++run) {
    old_text += fmt::format(R"({}{{"type":"text","id":"t","content":"","comments":[{}]}})",
                            run == 0 ? "" : ",", every);
  }
  old_text += "]}";

  IdMap ids;
  comment::Comments comments;
  node::Node root = read_node(wire_of(old_text), ids, comments);
  ASSERT_EQ(comments.ranges.at(ids.mint("t")).size(), kRuns * kRanges);

  const WireNode wire = written_wire(root, ids, comments);
  ASSERT_EQ(wire.children.size(), kRuns);
  EXPECT_EQ(wire.children[0].comments.size(), kRuns * kRanges);
  for (std::size_t run = 1; run < kRuns; ++run) {
    EXPECT_TRUE(wire.children[run].comments.empty()) << run;
  }

  const std::string once = written(root, ids, comments);
  IdMap again_ids;
  comment::Comments again;
  node::Node again_root = read_node(wire_of(once), again_ids, again);
  const auto& listed = again.ranges.at(again_ids.mint("t"));
  ASSERT_EQ(listed.size(), kRuns * kRanges);
  for (std::size_t r = 0; r < listed.size(); ++r) {
    EXPECT_EQ(again_ids.original(listed[r].comment), fmt::format("c{}", r % 7)) << r;
    EXPECT_EQ(listed[r].start, r);
  }
  EXPECT_EQ(written(again_root, again_ids, again), once);
}

// Ranges are listed in the order they were covered and written by start, end and comment.
TEST(FileIds, RangesWrittenInOrder) {
  struct Case {
    std::string_view ranges;   // as read
    std::string_view written;  // the written "comments", or empty when the same
  };
  const Case cases[] = {
      {R"([{"id":"c1","start":5,"end":7},{"id":"c2","start":0,"end":4}])",
       R"([{"id":"c2","start":0,"end":4},{"id":"c1","start":5,"end":7}])"},
      {R"([{"id":"c1","start":2,"end":9},{"id":"c2","start":2,"end":3}])",
       R"([{"id":"c2","start":2,"end":3},{"id":"c1","start":2,"end":9}])"},
      // Equal places: by the id written, "c10" before "c2", however the ULIDs were minted.
      {R"([{"id":"c2","start":1,"end":1},{"id":"c10","start":1,"end":1}])",
       R"([{"id":"c10","start":1,"end":1},{"id":"c2","start":1,"end":1}])"},
      {R"([{"id":"01ARZ3NDEKTSV4RRFFQ69G5FAW","start":1,"end":1},)"
       R"({"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","start":1,"end":1}])",
       R"([{"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","start":1,"end":1},)"
       R"({"id":"01ARZ3NDEKTSV4RRFFQ69G5FAW","start":1,"end":1}])"},
      {R"([{"id":"c1","start":0,"end":1},{"id":"c1","start":0,"end":1},)"
       R"({"id":"c1","start":1,"end":0}])",
       ""},
  };
  for (const Case& c : cases) {
    const std::string text =
        fmt::format(R"({{"type":"text","id":"t","content":"","comments":{}}})", c.ranges);
    const std::string want = fmt::format(R"({{"type":"text","id":"t","content":"","comments":{}}})",
                                         c.written.empty() ? c.ranges : c.written);
    IdMap ids;
    comment::Comments comments;
    node::Node run = read_node(wire_of(text), ids, comments);
    EXPECT_EQ(written(run, ids, comments), want) << c.ranges;
  }

  // A run never read from a file: by ULID where the places are equal.
  comment::Comments covered;
  for (const comment::CommentRange& range :
       {comment::CommentRange{id(9), 3, 4}, comment::CommentRange{id(8), 3, 4},
        comment::CommentRange{id(7), 0, 8}}) {
    covered.cover(id(1), range);
  }
  EXPECT_EQ(written_wire(node::Node::text(id(1), ""), IdMap{}, covered).comments,
            (std::vector<wire::WireRange>{
                {id(7).to_string(), 0, 8}, {id(8).to_string(), 3, 4}, {id(9).to_string(), 3, 4}}));
}

// Members are written in one order, empty ones left out, in either layout.
TEST(FileIds, WritesMembersInOrderAndOmitsEmptyOnes) {
  struct Case {
    std::string_view read;
    std::string_view written;  // compact, or empty when the same as read
  };
  const Case cases[] = {
      {"{\"type\":\"text\",\"id\":\"t1\",\"content\":\"say \\\"hi\\\"\\n\xC3\xA9\"}", ""},
      {R"({"type":"text","id":"t1","content":"x","comments":[{"id":"c10","start":0,"end":3},)"
       R"({"id":"c2","start":2,"end":2}]})",
       ""},
      {R"({"content":"x","comments":[],"id":"t1","type":"text"})",
       R"({"type":"text","id":"t1","content":"x"})"},
      {R"({"type":"marker","id":"m","kind":"para"})", ""},
      {R"({"type":"marker","id":"m","kind":"break"})", ""},
      {R"({"type":"marker","id":"m","kind":"section"})", ""},
      {R"({"type":"marker","id":"m","kind":"section","level":1})",
       R"({"type":"marker","id":"m","kind":"section"})"},
      {R"({"type":"marker","id":"m","kind":"section","level":3})", ""},
      {R"({"type":"seq","id":"s","children":[]})", ""},
      {R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":"1"},)"
       R"({"type":"seq","id":"s","children":[]}]})",
       ""},
      {R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":"1"}],)"
       R"("labels":[null]})",
       R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":"1"}]})"},
      {R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":"1"},)"
       R"({"type":"seq","id":"s","children":[]}],"labels":["l",null],"name":"N"})",
       ""},
  };
  for (const Case& c : cases) {
    IdMap ids;
    comment::Comments comments;
    const node::Node root = read_node(wire_of(c.read), ids, comments);
    EXPECT_EQ(written(root, ids, comments), c.written.empty() ? c.read : c.written) << c.read;
  }

  // Indented: each child a level deeper, the closing bracket on its parent's level.
  IdMap ids;
  comment::Comments comments;
  const node::Node alt = read_node(wire_of(cases[std::size(cases) - 1].read), ids, comments);
  std::string pretty;
  json::Writer writer(pretty, json::Layout::Pretty);
  write_node_json(writer, alt, ids, comments);
  EXPECT_EQ(pretty,
            "{\n  \"type\": \"alt\",\n  \"id\": \"a\",\n  \"children\": [\n    {\n"
            "      \"type\": \"text\",\n      \"id\": \"x\",\n      \"content\": \"1\"\n    },\n"
            "    {\n      \"type\": \"seq\",\n      \"id\": \"s\",\n      \"children\": []\n"
            "    }\n  ],\n  \"labels\": [\n    \"l\",\n    null\n  ],\n  \"name\": \"N\"\n}");
}

TEST(FileIds, NeverReadNodesWriteUlidTexts) {
  node::Node root = node::Node::seq(
      id(1), {node::Node::text(id(2), "a"), node::Node::alt(id(3), {node::Node::text(id(4), "")})});
  comment::Comments comments;
  comments.cover(id(2), comment::CommentRange{id(9), 0, 1});
  EXPECT_EQ(
      written(root, IdMap{}, comments),
      R"({"type":"seq","id":")" + id(1).to_string() + R"(","children":[{"type":"text","id":")" +
          id(2).to_string() + R"(","content":"a","comments":[{"id":")" + id(9).to_string() +
          R"(","start":0,"end":1}]},{"type":"alt","id":")" + id(3).to_string() +
          R"(","children":[{"type":"text","id":")" + id(4).to_string() + R"(","content":""}]}]})");
}

// Labels are written one per take or not at all; reading keeps them as they stand.
TEST(FileIds, LabelsWrittenOnePerTake) {
  using Labels = std::vector<std::optional<std::string>>;
  struct Case {
    std::size_t takes;
    Labels labels;
    Labels written;
  };
  const Case cases[] = {
      {3, {"a"}, {"a", std::nullopt, std::nullopt}},
      {2, {std::nullopt, std::nullopt}, {}},
      {2, {}, {}},
      {2, {"a", "b", "c"}, {"a", "b"}},
      // The only label lies past the last take: nothing is left to write.
      {2, {std::nullopt, std::nullopt, "c"}, {}},
      {3, {std::nullopt, std::nullopt, "c", "d"}, {std::nullopt, std::nullopt, "c"}},
      {0, {"a"}, {}},
      {1, {"a"}, {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<node::Node> takes;
    for (std::size_t i = 0; i < c.takes; ++i) takes.push_back(node::Node::text(id(10 + i), ""));
    node::Node alt = node::Node::alt(id(1), std::move(takes), c.labels);
    EXPECT_EQ(written_wire(alt, IdMap{}, comment::Comments{}).labels, c.written) << c.takes;
  }
  IdMap ids;
  comment::Comments comments;
  node::Node read = read_node(
      wire_of(R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":""}],)"
              R"("labels":[null,null,"c"]})"),
      ids, comments);
  EXPECT_EQ(read.get_if<node::Alt>()->labels, (Labels{std::nullopt, std::nullopt, "c"}));
}

// The tree written in either layout reads back as it stood: texts of several rope chunks with
// characters to escape at a chunk's end, ids, ranges, labels and names.
TEST(FileIds, WrittenTreesReadBackInEitherLayout) {
  // Texts of several rope chunks, with characters to escape on both sides of a chunk's end.
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "line \"" + std::to_string(i) + "\"\n\t\x01";
  const rope::Rope chunked = rope::Rope(long_text).insert(5, "é\u2028");
  ASSERT_GT(chunked.height(), 0);

  node::Node never_read = node::Node::seq(
      id(1), {node::Node::text(id(2), chunked), node::Node::text(id(3), ""),
              node::Node::marker(id(4), node::MarkerKind::section(node::HeadingLevel(3))),
              node::Node::marker(id(5), node::MarkerKind::section(node::HeadingLevel(1))),
              node::Node::marker(id(6), node::MarkerKind::para()),
              node::Node::alt(id(7), {node::Node::text(id(8), "a"), node::Node::seq(id(9), {})},
                              {std::nullopt, "second", "past the takes"}, "Choice"),
              node::Node::alt(id(10), {}, {}, std::nullopt)});
  comment::Comments covered;
  covered.cover(id(2), comment::CommentRange{id(20), 4, 9});
  covered.cover(id(2), comment::CommentRange{id(21), 0, 2});

  struct Case {
    std::string_view label;
    std::string_view read;  // a file's tree, or empty for `never_read`
  };
  const Case cases[] = {
      {"never read", ""},
      {"file ids, shared run ids and ranges",
       R"({"type":"seq","id":"root","children":[{"type":"text","id":"t1","content":"x\"y",)"
       R"("comments":[{"id":"c1","start":0,"end":1},{"id":"01arz3ndektsv4rrffq69g5fav",)"
       R"("start":1,"end":1}]},{"type":"alt","id":"a1","children":[{"type":"marker","id":"m1",)"
       R"("kind":"break"},{"type":"text","id":"t1","content":"y"}],"labels":["l",null],)"
       R"("name":"N"},{"type":"text","id":"t1","content":"z"}]})"},
  };
  for (const Case& c : cases) {
    IdMap ids;
    comment::Comments comments = covered;
    const node::Node root = c.read.empty() ? never_read : read_node(wire_of(c.read), ids, comments);
    const std::string compact = written(root, ids, comments);
    std::string pretty;
    json::Writer pretty_writer(pretty, json::Layout::Pretty);
    write_node_json(pretty_writer, root, ids, comments);
    EXPECT_EQ(wire_of(pretty), wire_of(compact)) << c.label;
    if (c.read.empty()) {
      EXPECT_EQ(wire_of(compact).children[0].content, chunked.to_string());
    }
    IdMap again_ids;
    comment::Comments again;
    const node::Node again_root = read_node(wire_of(compact), again_ids, again);
    EXPECT_EQ(written(again_root, again_ids, again), compact) << c.label;
  }
}

TEST(FileIds, Configurations) {
  IdMap ids;
  comment::Comments comments;
  node::Node root = read_node(
      wire_of(R"({"type":"alt","id":"a1","children":[{"type":"text","id":"t1","content":""}]})"),
      ids, comments);
  const Ulid a1 = root.id();
  const Ulid t1 = root.children()[0].id();

  UlidConfiguration read =
      read_configuration(wire::Configuration{{"a1", "t1"}, {"b", "x"}, {"a", "y"}}, ids);
  EXPECT_EQ(read.at(a1), t1);
  // Names of no node get fresh ULIDs of their own.
  const Ulid b = ids.mint("b");
  EXPECT_EQ(read.at(b), ids.mint("x"));
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(write_configuration(read, ids),
            (wire::Configuration{{"a", "y"}, {"a1", "t1"}, {"b", "x"}}));

  // Entries whose choice points share a file id: the greater ULID's counts, on every run.
  IdMap shared;
  shared.mint("k");
  shared.share(id(1), shared.mint("k"));
  shared.share(id(2), shared.mint("k"));
  UlidConfiguration both{{id(1), id(11)}, {id(2), id(12)}};
  EXPECT_EQ(write_configuration(both, shared), (wire::Configuration{{"k", id(12).to_string()}}));
  EXPECT_TRUE(write_configuration(UlidConfiguration{}, shared).empty());
}

}  // namespace ids_tests
}  // namespace quenna::file::ids
