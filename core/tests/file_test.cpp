/*
 * Reads whole quenna JSON texts into a QuennaFile and writes them back, mostly judging by bytes:
 * what is written must read and write the same again. One IdMap per file ties the tree, comments,
 * configurations and history states together, so a test reads first and then mints a name to find
 * the ULID that name became. Other tests build a file in memory, whose ids are written as ULID
 * texts, or give texts and held strings that must be refused and look at the error.
 */
#include "core/file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna::file {
namespace file_tests {

using quenna::testing::id;

// A file of core/tests/data; tests run from core/tests when the variable is not set.
std::string data_text(std::string_view name) {
  const char* folder = std::getenv("QUENNA_TEST_DATA");
  std::string path = folder != nullptr ? std::string(folder) : std::string("data");
  path += "/";
  path += name;
  // Binary mode keeps line ends as they are on disk, which the byte-for-byte comparisons need. A
  // file that cannot be opened gives an empty string rather than an error, so callers assert that
  // the text is not empty before relying on it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A failed read is recorded against the test but does not stop it: the caller gets a default
// QuennaFile and goes on. Checks after it may then fail as well, so the first message is the one
// to look at.
QuennaFile read_ok(std::string_view text) {
  auto read = file::read(text);
  EXPECT_TRUE(read) << read.error().message() << "\n" << text;
  return read ? std::move(*read) : QuennaFile{};
}

// The node must be a text: the pointer is dereferenced unchecked, and a marker, seq or alt would
// give null. The reference points into the node and lasts no longer than it does.
const node::Text& run(const node::Node& node) { return *node.get_if<node::Text>(); }

TEST(QuennaFileGolden, ReadsAndWritesBackByteForByte) {
  for (std::string_view name : {"golden.quenna.json", "empty_history.quenna.json"}) {
    const std::string text = data_text(name);
    ASSERT_FALSE(text.empty()) << name;
    QuennaFile file = read_ok(text);
    EXPECT_EQ(write(file).value(), text) << name;
    // A copy writes the same, and so does a file read from what was written.
    EXPECT_EQ(write(file.clone()).value(), text) << name;
    EXPECT_EQ(write(read_ok(write(file).value())).value(), text) << name;
  }
}

TEST(QuennaFileGolden, WhatTheFixtureHolds) {
  QuennaFile file = read_ok(data_text("golden.quenna.json"));
  // Not const, because mint adds an entry for a name it does not know. For a name met while
  // reading it returns the ULID already given, so it serves as a lookup here; a misspelt name gets
  // a fresh ULID and the comparison fails.
  IdMap& ids = file.ids;
  const document::Document& document = file.document;
  const auto& children = document.root.children();
  ASSERT_EQ(children.size(), 8u);
  EXPECT_EQ(document.root.id(), ids.mint("root"));
  EXPECT_EQ(children[0].get_if<node::Marker>()->kind,
            node::MarkerKind::section(node::HeadingLevel(2)));
  EXPECT_EQ(run(children[1]).content.to_string(),
            "Call me Ishmael. \"Quoted\" \xE2\x80\x94 na\xC3\xAFve \xF0\x9F\x98\x80 text\twith a "
            "tab\x01");
  // Comments keyed "c2" and "c10": minted, with their ranges in file order.
  const Ulid c2 = ids.mint("c2");
  const Ulid c10 = ids.mint("c10");
  // One comment may cover several places of a run: c2 holds both 0 to 4 and 8 to 15, with c10
  // between them. The ranges are kept under the run's id, the threads under the comment's.
  EXPECT_EQ(document.comments.ranges.at(ids.mint("t1")),
            (std::vector<comment::CommentRange>{{c2, 0, 4}, {c10, 5, 7}, {c2, 8, 15}}));
  ASSERT_EQ(document.comments.threads.size(), 2u);
  EXPECT_EQ(document.comments.threads.at(c2).body, "First");
  const comment::Comment& second = document.comments.threads.at(c10);
  ASSERT_EQ(second.replies.size(), 1u);
  EXPECT_EQ(second.replies[0].author.kind, comment::AuthorKind::Agent);
  ASSERT_TRUE(second.resolved);
  // Nanoseconds within the second: 123'456'000 is a fraction of .123456, so digits past the
  // millisecond survive reading.
  EXPECT_EQ(second.resolved->at.nanos, 123'456'000u);
  EXPECT_EQ(document.configuration.at(ids.mint("a1")), ids.mint("s1"));
  ASSERT_EQ(file.starred.size(), 2u);
  EXPECT_EQ(file.starred[0].id, "star-1");
  // The choice point a1 has a different take in each place that records one: s1 in the document,
  // t2 in this starred configuration and t4 in the second checkpoint. A mix-up between the three
  // would show.
  EXPECT_EQ(file.starred[0].configuration.at(ids.mint("a1")), ids.mint("t2"));
  EXPECT_EQ(file.starred[1].name, std::nullopt);

  ASSERT_TRUE(file.history);
  const auto& checkpoints = file.history->checkpoints;
  ASSERT_EQ(checkpoints.size(), 3u);
  // The current checkpoint is the middle one, so it cannot be taken to be the last in the list.
  EXPECT_EQ(file.history->current, checkpoints[1].id);
  EXPECT_EQ(checkpoints[1].parent, checkpoints[0].id);
  EXPECT_TRUE(checkpoints[1].is_auto);
  // The delta rebuilt the second state.
  EXPECT_EQ(run(checkpoints[1].state.root.children()[1]).content.to_string(),
            "Call me Ishmael. Some years ago \xE2\x80\x94 never mind how long precisely "
            "\xF0\x9F\x98\x80.");
  EXPECT_EQ(checkpoints[1].state.configuration.at(ids.mint("a1")), ids.mint("t4"));
  // Each checkpoint state carries comments of its own; the two threads of the live document must
  // not appear in it.
  EXPECT_TRUE(checkpoints[1].state.comments.threads.empty());
  EXPECT_EQ(checkpoints[0].time.to_rfc3339(), "2023-11-14T22:13:20.123Z");
  // One millisecond before the Unix epoch. Splitting -1 ms into seconds has to round down, to -1 s
  // and 999 ms; rounding toward zero would leave a negative fraction. It also shows that
  // checkpoints keep their listed order, since this last one has the earliest time.
  EXPECT_EQ(checkpoints[2].time.to_rfc3339(), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(checkpoints[2].name, "Rewrite");
}

TEST(QuennaFileWrite, NeverReadDocumentWritesUlidTexts) {
  QuennaFile file;
  file.document.root = node::Node::seq(
      id(1), {node::Node::text(id(2), "Hi"),
              node::Node::alt(id(3), {node::Node::text(id(4), "a"), node::Node::text(id(5), "b")},
                              {std::nullopt, "B"})});
  file.document.configuration = {{id(3), id(5)}};
  // The range goes under the run's id and the thread under the comment's id, and only id(9) links
  // the two. They are written apart as well: the range inside the text node, the thread in the
  // top-level "comments".
  file.document.comments.cover(id(2), comment::CommentRange{id(9), 0, 2});
  file.document.comments.threads[id(9)] =
      comment::Comment{{"Ann", comment::AuthorKind::Person}, DateTime{0, 0}, "Note", {}, {}};
  // In this format string doubled braces stand for single ones, and {0} to {5} pick from the
  // arguments below. The sixth argument is id(9), not id(6), so {5} is the comment. The file has
  // no starred configurations, history, replies or resolution, and none of these members is
  // written.
  const std::string want = fmt::format(
      R"({{
  "format": "quenna",
  "version": 1,
  "structure": {{
    "type": "seq",
    "id": "{0}",
    "children": [
      {{
        "type": "text",
        "id": "{1}",
        "content": "Hi",
        "comments": [
          {{
            "id": "{5}",
            "start": 0,
            "end": 2
          }}
        ]
      }},
      {{
        "type": "alt",
        "id": "{2}",
        "children": [
          {{
            "type": "text",
            "id": "{3}",
            "content": "a"
          }},
          {{
            "type": "text",
            "id": "{4}",
            "content": "b"
          }}
        ],
        "labels": [
          null,
          "B"
        ]
      }}
    ]
  }},
  "configuration": {{
    "{2}": "{4}"
  }},
  "comments": {{
    "{5}": {{
      "author": {{
        "name": "Ann",
        "kind": "person"
      }},
      "at": "1970-01-01T00:00:00Z",
      "body": "Note"
    }}
  }}
}})",
      id(1).to_string(), id(2).to_string(), id(3).to_string(), id(4).to_string(), id(5).to_string(),
      id(9).to_string());
  EXPECT_EQ(write(file).value(), want);
}

// A held text that is not UTF-8 would give a file no reader takes back: writing refuses it,
// wherever it is held.
TEST(QuennaFileWrite, RefusesRatherThanWriteAnUnreadableFile) {
  QuennaFile file;
  // The byte FF occurs nowhere in UTF-8. Each case below puts one bad string in one place and
  // first removes the one before it, so a refusal can only come from the place being tried.
  file.document.root = node::Node::alt(id(1), {node::Node::text(id(2), "")}, {"bad \xFF"});
  // Checks the kind of error too, so that a write failing for another cause does not pass as a
  // refusal of the text.
  auto refused = [](const QuennaFile& file) {
    auto written = write(file);
    return !written && written.error().get_if<FileError::NotText>() != nullptr;
  };
  EXPECT_TRUE(refused(file));
  file.document.root = node::Node::seq(id(1), {});
  file.starred.push_back(StarredConfiguration{"\xC0", std::nullopt, {}});
  EXPECT_TRUE(refused(file));
  file.starred.clear();
  FileCheckpoint checkpoint;
  // The first two bytes of a three-byte character, with the third missing: a sequence cut short
  // must be refused like a byte that is never valid. It sits in a checkpoint's state, so the check
  // has to reach into the history as well as the document.
  checkpoint.state.root = node::Node::alt(id(1), {}, {}, "\xE2\x82");
  file.history = FileHistory{std::nullopt, {checkpoint}, {}};
  EXPECT_TRUE(refused(file));
  EXPECT_EQ(write(file).error().message(),
            "the quenna holds text that is not UTF-8 (a label, a name or a comment); it was not "
            "saved");
  file.history.reset();
  // With the history gone the same file is written, so nothing else in it caused the refusals.
  EXPECT_TRUE(write(file).has_value());
}

// Two nodes under one file id: each repeat gets an id of its own, so that typing lands in the
// run typed in; the open says how many were given one.
TEST(QuennaFileRead, RepeatedNodeIdsGetIdsOfTheirOwn) {
  QuennaFile file = read_ok(
      R"({"format":"quenna","version":1,"structure":{"type":"seq","id":"root","children":[)"
      R"({"type":"text","id":"t","content":"first"},{"type":"marker","id":"m","kind":"para"},)"
      R"({"type":"text","id":"t","content":"second"},{"type":"marker","id":"m","kind":"para"},)"
      R"({"type":"text","id":"u","content":"third"}]}})");
  // Only repeats count: the second "t" and the second "m" make 2, while the first of each and the
  // single "u" keep the ids they were read with.
  EXPECT_EQ(file.renumbered, 2u);
  EXPECT_EQ(renumbered_notice(file.renumbered),
            "2 nodes of this quenna had the id of another; each was given an id of its own");
  EXPECT_EQ(renumbered_notice(1),
            "a node of this quenna had the id of another; it was given an id of its own");
  const std::span<const node::Node> children = file.document.root.children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_NE(children[0].id(), children[2].id());
  EXPECT_NE(children[1].id(), children[3].id());
  EXPECT_EQ(children[0].id(), file.ids.mint("t"));

  session::Session session(file.document);
  // The later run is typed in first, and by id alone. Offset 3 cuts "second" into "sec" and "ond",
  // and "first" into "fir" and "st". If the two runs still shared an id, both characters would be
  // aimed at the same one.
  ASSERT_TRUE(session.insert_into(children[2].id(), 3, "#"));
  ASSERT_TRUE(session.insert_into(children[0].id(), 3, "!"));
  const std::span<const node::Node> typed = session.document.root.children();
  EXPECT_EQ(run(typed[0]).content.to_string(), "fir!st");
  EXPECT_EQ(run(typed[2]).content.to_string(), "sec#ond");
  EXPECT_EQ(run(typed[4]).content.to_string(), "third");

  // The first keeps its file id; a repeat is written with its own id, and reads back as is.
  const std::string written = write(file).value();
  // The repeat now stands in the file under its ULID text. Reading mints that text like any other
  // node id, so the ULID in memory may differ from the one before, but the id written is the same
  // text and no two nodes share it.
  const QuennaFile again = read_ok(written);
  EXPECT_EQ(again.renumbered, 0u);
  EXPECT_EQ(write(again).value(), written);
  EXPECT_NE(written.find(R"("id": "t")"), std::string::npos);
  EXPECT_NE(written.find(children[2].id().to_string()), std::string::npos);

  // A file without repeats opens with nothing to say.
  EXPECT_EQ(read_ok(R"({"format":"quenna","version":1,"structure":{"type":"seq","id":"r",)"
                    R"("children":[{"type":"text","id":"t","content":""}]}})")
                .renumbered,
            0u);
}

TEST(QuennaFileRead, SmallestFileGainsOnlyAConfiguration) {
  QuennaFile file = read_ok(
      R"({"format": "quenna", "version": 1, "structure": {"type": "seq", "id": "root", "children": []}})");
  EXPECT_TRUE(file.document.root.children().empty());
  EXPECT_FALSE(file.history);
  // "configuration" is written even when it is empty and was absent from the text read, while
  // comments, starred and history are left out when they hold nothing.
  EXPECT_EQ(write(file).value(),
            "{\n  \"format\": \"quenna\",\n  \"version\": 1,\n  \"structure\": {\n    \"type\": "
            "\"seq\",\n    \"id\": \"root\",\n    \"children\": []\n  },\n  \"configuration\": "
            "{}\n}");
  // Members in another order, unknown ones and empty or null optional ones read the same.
  QuennaFile shuffled = read_ok(
      R"({"starred":null,"comments":{},"extra":[1,2],"structure":{"children":[],"id":"root",)"
      R"("type":"seq"},"history":null,"configuration":{},"version":1,"format":"quenna"})");
  // Null is accepted for "starred" and "history" only among the members tried here;
  // FailuresInTheirOrder expects "configuration":null to be refused.
  EXPECT_EQ(write(shuffled).value(), write(file).value());
  EXPECT_EQ(write(read_ok(R"({"format":"quenna","version":1,"starred":[],)"
                          R"("structure":{"type":"seq","id":"root","children":[]}})")).value(),
            write(file).value());
}

TEST(QuennaFileRead, FailuresInTheirOrder) {
  struct Case {
    // Owned strings, not views: many cases are joined with + from temporaries that are gone once
    // the table has been built.
    std::string text;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  const std::string structure = R"("structure":{"type":"seq","id":"r","children":[]})";
  // Ends in a comma with the object still open, so each case that starts with it must add at least
  // one member and the closing brace.
  const std::string head = R"({"format":"quenna","version":1,)";
  // The format is judged first, then the version, then the other members, and checkpoint times
  // last. A version must be a whole number written without a fraction and fitting 32 unsigned
  // bits: 4294967295 is read and reported as unsupported, while 4294967296, -1 and even 1.0 fail
  // as JSON errors.
  const Case cases[] = {
      {"", "JSON error: "},
      {"{\"format\":\"quenna\",", "JSON error: "},
      {"[]", "not a quenna file: no \"format\": \"quenna\""},
      {"\"quenna\"", "not a quenna file: no \"format\": \"quenna\""},
      {"{}", "not a quenna file: no \"format\": \"quenna\""},
      {R"({"format":7,"version":1})", "not a quenna file: no \"format\": \"quenna\""},
      {R"({"format":"Quenna","version":1})", "not a quenna file: no \"format\": \"quenna\""},
      {R"({"format":"quenna ","version":1})", "not a quenna file: no \"format\": \"quenna\""},
      // A later format is told apart before members it may have changed.
      {R"({"format":"quenna","version":2})", "unsupported .quenna.json version 2"},
      {R"({"format":"quenna","version":4294967295,"structure":7})",
       "unsupported .quenna.json version 4294967295"},
      {R"({"format":"quenna","version":0,)" + structure + "}",
       "unsupported .quenna.json version 0"},
      {R"({"format":"quenna","version":-1})", "JSON error: "},
      {R"({"format":"quenna","version":1.5})", "JSON error: "},
      {R"({"format":"quenna","version":1.0})", "JSON error: "},
      {R"({"format":"quenna","version":"1"})", "JSON error: "},
      {R"({"format":"quenna","version":4294967296})", "JSON error: "},
      {R"({"format":"quenna"})", "JSON error: missing member \"version\""},
      {R"({"format":"quenna","version":1})", "JSON error: missing member \"structure\""},
      {head + R"("structure":{"type":"Alt","id":"a","children":[]}})",
       "JSON error: unknown node type \"Alt\""},
      {head + R"("structure":{"type":4,"id":"a","children":[]}})", "JSON error: "},
      {head + R"("structure":{"type":2.0,"id":"a","children":[]}})", "JSON error: "},
      {head + R"("structure":[]})", "JSON error: "},
      {head + structure + R"(,"configuration":{"a":1}})", "JSON error: "},
      {head + structure + R"(,"configuration":null})", "JSON error: "},
      {head + structure + R"(,"comments":[]})", "JSON error: "},
      {head + structure + R"(,"comments":{"c":{"author":{"name":"A","kind":"person"},"body":""}}})",
       "JSON error: missing member \"at\""},
      {head + structure +
           R"(,"comments":{"c":{"author":{"name":"A","kind":"robot"},"at":"2024-01-01T00:00:00Z",)"
           R"("body":""}}})",
       "JSON error: "},
      {head + structure +
           R"(,"comments":{"c":{"author":{"name":"A","kind":"person"},"at":"2024-01-01T00:00:00Z",)"
           R"("body":"","replies":[{"id":"r1","author":{"name":"A","kind":"person"},)"
           R"("at":"2024-01-01T00:00:00Z","body":""}]}}})",
       "JSON error: \"id\" is not a ULID"},
      {head + structure + R"(,"starred":{}})", "JSON error: "},
      {head + structure + R"(,"starred":[{"name":"x"}]})", "JSON error: missing member \"id\""},
      {head + structure + R"(,"starred":[{"id":"s","configuration":{"a":null}}]})", "JSON error: "},
      // A member that cannot be read comes before a checkpoint's time.
      {head + structure +
           R"(,"history":{"checkpoints":[{"id":"k","timestamp":-100000000000000000,"excerpt":"",)"
           R"("auto":false,"state":"{\"structure\":{\"type\":\"seq\",\"id\":\"r\",\"children\":[]}}"}]},)"
           R"("starred":[7]})",
       "JSON error: "},
      {head + structure +
           R"(,"history":{"checkpoints":[{"id":"k","timestamp":-100000000000000000,"excerpt":"",)"
           R"("auto":false,"state":"{\"structure\":{\"type\":\"seq\",\"id\":\"r\",\"children\":[]}}"}]}})",
       "checkpoint timestamp out of range: -100000000000000000"},
  };
  for (const Case& c : cases) {
    auto read = file::read(c.text);
    ASSERT_FALSE(read) << c.text;
    const std::string message = read.error().message();
    if (c.message.ends_with(": ")) {
      // The wording after the prefix is left open, but there must be some: a bare "JSON error: "
      // would tell the user nothing and fails here.
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size())
          << c.text << "\n  gave: " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
  // The cases carry their data.
  EXPECT_EQ(file::read(R"({"format":"quenna","version":2})")
                .error()
                .get_if<FileError::Version>()
                ->version,
            2u);
  auto syntax = file::read("{\n  \"format\": ]");
  ASSERT_FALSE(syntax);
  const auto* json_error = syntax.error().get_if<FileError::Json>();
  ASSERT_NE(json_error, nullptr);
  EXPECT_EQ(json_error->error.line, 2u);
}

// Of a member given twice in one object the later counts, anywhere in the file but inside a
// state text.
TEST(QuennaFileRead, RepeatedMembersCountWithTheLaterValue) {
  QuennaFile file = read_ok(
      R"({"format":"quenna","version":1,"configuration":{"a":"b"},)"
      R"("structure":{"type":"alt","id":"a","children":[{"type":"text","id":"b","content":"x",)"
      R"("content":"y"},{"type":"text","id":"c","content":""}],"labels":["p"],"labels":null,)"
      R"("labels":["q"]},"configuration":{"a":"c","a":"b","a":"c"},)"
      R"("comments":{"k":{"author":{"name":"A","kind":"person"},"at":"2024-01-01T00:00:00Z",)"
      R"("body":"old","body":"new"},"k":{"author":{"name":"B","kind":"agent"},)"
      R"("at":"2024-01-01T00:00:00Z","body":"last"}},"version":1})");
  EXPECT_EQ(file.document.configuration.at(file.ids.mint("a")), file.ids.mint("c"));
  EXPECT_EQ(run(file.document.root.children()[0]).content.to_string(), "y");
  // The label list keeps its one entry although the alt has two takes; reading does not pad it,
  // only writing does. The null between the two lists does not stop the last one from counting.
  EXPECT_EQ(file.document.root.get_if<node::Alt>()->labels,
            (std::vector<std::optional<std::string>>{"q"}));
  ASSERT_EQ(file.document.comments.threads.size(), 1u);
  EXPECT_EQ(file.document.comments.threads.begin()->second.body, "last");

  // A first "format" that is not "quenna" is overruled by a later one, and the other way.
  EXPECT_TRUE(file::read(R"({"format":"x","format":"quenna","version":1,)"
                         R"("structure":{"type":"seq","id":"r","children":[]}})"));
  // The format can be judged only once the whole object has been read, since a later member may
  // overrule the first. The missing version goes unreported because the format is checked before
  // it.
  EXPECT_TRUE(
      file::read(R"({"format":"quenna","format":"x"})").error().get_if<FileError::NotQuenna>());
}

TEST(QuennaFileRead, CommentKeysTimesAndStarred) {
  const std::string text =
      R"({"format":"quenna","version":1,"structure":{"type":"text","id":"t","content":"ab",)"
      R"("comments":[{"id":"01arz3ndektsv4rrffq69g5fav","start":0,"end":1}]},)"
      R"("comments":{"01arz3ndektsv4rrffq69g5fav":{"author":{"name":"A","kind":"person"},)"
      R"("at":"2024-05-01T11:30:00+02:00","body":"one"},"note 7":{"author":{"name":"B",)"
      R"("kind":"agent"},"at":"2024-05-01T09:30:00.5Z","body":"two"}},)"
      R"("starred":[{"id":"s 1","name":null},{"id":"s2","name":"N","configuration":{"x":"t"}}]})";
  QuennaFile file = read_ok(text);
  // The key is in lower case in the text and in upper case here, and both parse to the same ULID.
  // Comment ids that are ULID texts are taken directly, without an entry in the map; "note 7" is
  // not one and is minted.
  const Ulid direct = *Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(file.document.comments.threads.contains(direct));
  EXPECT_FALSE(file.ids.forward().contains("01arz3ndektsv4rrffq69g5fav"));
  EXPECT_TRUE(file.document.comments.threads.contains(file.ids.mint("note 7")));
  // The range inside the run and the key in "comments" must resolve by the same rule, or the range
  // would point to a thread that does not exist.
  EXPECT_EQ(file.document.comments.ranges.at(file.ids.mint("t"))[0].comment, direct);
  EXPECT_EQ(file.starred[1].configuration.at(file.ids.mint("x")), file.document.root.id());

  const std::string written = write(file).value();
  // The ULID key is written in its canonical form, the other as it stood; times in UTC.
  EXPECT_NE(written.find("\"01ARZ3NDEKTSV4RRFFQ69G5FAV\": {"), std::string::npos) << written;
  EXPECT_NE(written.find("\"note 7\": {"), std::string::npos) << written;
  EXPECT_LT(written.find("\"01ARZ3NDEKTSV4RRFFQ69G5FAV\": {"), written.find("\"note 7\": {"));
  // 11:30 at +02:00 is 09:30 UTC. A whole second is written without a fraction, and the .5 of the
  // other comment is filled up to .500.
  EXPECT_NE(written.find("\"at\": \"2024-05-01T09:30:00Z\""), std::string::npos) << written;
  EXPECT_NE(written.find("\"at\": \"2024-05-01T09:30:00.500Z\""), std::string::npos) << written;
  // A starred configuration writes its null name and its empty configuration, unlike an alt in the
  // tree, whose missing name is left out.
  EXPECT_NE(written.find("\"starred\": [\n    {\n      \"id\": \"s 1\",\n      \"name\": null,\n"
                         "      \"configuration\": {}\n    },"),
            std::string::npos)
      << written;
  EXPECT_EQ(write(read_ok(written)).value(), written);
}

TEST(QuennaFileCopy, SharesNothing) {
  QuennaFile file = read_ok(data_text("golden.quenna.json"));
  QuennaFile copy = file;
  const auto& original_run = run(file.document.root.children()[1]);
  const auto& copied_run = run(copy.document.root.children()[1]);
  EXPECT_EQ(copied_run.content, original_run.content);
  // Equal text is not enough: the copy's rope must have chunks of its own, in the document and in
  // each checkpoint state looked at below.
  EXPECT_FALSE(copied_run.content.shares_storage_with(original_run.content));
  const auto& checkpoint_run = run(file.history->checkpoints[0].state.root.children()[1]);
  const auto& copied_checkpoint_run = run(copy.history->checkpoints[0].state.root.children()[1]);
  EXPECT_FALSE(copied_checkpoint_run.content.shares_storage_with(checkpoint_run.content));

  QuennaFile assigned;
  // Declared first and assigned afterwards so that copy assignment runs; writing both on one line
  // would use the copy constructor again.
  assigned = file;
  EXPECT_FALSE(
      run(assigned.document.root.children()[1]).content.shares_storage_with(original_run.content));
  // Changes to the copy must not reach the file it came from, neither in its id map nor in its
  // starred list.
  copy.ids.mint("new id");
  copy.starred.clear();
  EXPECT_FALSE(file.ids.forward().contains("new id"));
  EXPECT_EQ(file.starred.size(), 2u);
  EXPECT_EQ(write(assigned).value(), write(file).value());
}

// Files that are accepted write texts that read back to the same text, and hold what is
// expected of them.
TEST(QuennaFileRoundTrip, WrittenFilesWriteTheSameOnceReadAgain) {
  struct Case {
    std::string_view name;
    std::string structure;
    std::string_view written;  // a part of the written text
  };
  const Case cases[] = {
      {"a label only past the last take",
       R"({"type":"alt","id":"a","children":[{"type":"text","id":"x","content":""},)"
       R"({"type":"text","id":"y","content":""}],"labels":[null,null,"c"]})",
       "\"content\": \"\"\n      }\n    ]\n  },"},
      {"ranges covered out of order",
       R"({"type":"text","id":"t","content":"abcdefgh","comments":[)"
       R"({"id":"c1","start":5,"end":7},{"id":"c2","start":0,"end":4}]})",
       "\"end\": 4\n      },\n      {\n        \"id\": \"c1\""},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"format":"quenna","version":1,"structure":)" + c.structure + "}";
    const std::string once = write(read_ok(text)).value();
    // The first case expects the children's closing bracket to be followed directly by the node's
    // brace, so no "labels" came between. The second expects c2, which starts at 0, to have moved
    // ahead of c1, which starts at 5.
    EXPECT_NE(once.find(c.written), std::string::npos) << c.name << "\n" << once;
    // The first write may differ from the text read, as both cases show, so the second write is
    // compared with the first and not with the input.
    EXPECT_EQ(write(read_ok(once)).value(), once) << c.name;
  }
}

// Every truncation and many damaged bytes of a real file give a file or an error, never a
// crash; whatever is still accepted writes the same bytes once read again.
TEST(QuennaFileCorruption, TruncatedAndDamagedTexts) {
  const std::string text = data_text("golden.quenna.json");
  ASSERT_FALSE(text.empty());
  // The full length is left out because that text is valid. Even the text short of its last byte
  // must fail, so the fixture has to end with its closing brace: with a newline after it, the
  // longest truncation would be accepted.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(file::read(std::string_view(text).substr(0, length))) << length;
  }
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    // A control character, which JSON does not allow raw in a string, a quote and a brace that end
    // things early, and a digit that often leaves the text well formed. Where the byte already has
    // the damaging value, the text stays as it was and is accepted.
    for (char damage : {'\x01', '"', '}', '0'}) {
      std::string damaged = text;
      damaged[at] = damage;
      auto read = file::read(damaged);
      if (!read) continue;
      ++accepted;
      // Whatever was accepted must also be writable; value() does not let a refused write pass.
      const std::string once = write(*read).value();
      auto again = file::read(once);
      ASSERT_TRUE(again) << at << ": " << again.error().message();
      EXPECT_EQ(write(*again).value(), once) << at;
    }
  }
  // Without this the test would also pass if every damaged text were refused and the round trip
  // above had never run.
  EXPECT_GT(accepted, 0u);
}

}  // namespace file_tests
}  // namespace quenna::file
