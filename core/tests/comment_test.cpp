/*
 * Checks comment threads, the text ranges they cover and their JSON form in both directions.
 * Threads and ranges live side by side in one Comments value, and covering text does not create a
 * thread. Most JSON tests write a comment, compare the exact text, read it back and compare the
 * values. The reader ignores members it does not know but refuses missing, mistyped and, unless
 * told otherwise, repeated ones.
 */
#include "core/comment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/tests/test_ids.hpp"

namespace quenna::comment {
namespace {

using testing::id;

// The writer appends to `out`. It is given no layout, which the exact texts below expect to mean
// output without spaces or line breaks.
std::string compact(const Comment& c) {
  std::string out;
  json::Writer writer(out);
  write_json(writer, c);
  return out;
}

// Malformed JSON and a malformed comment come back through the same error type, so a test can
// check the kind in either case.
std::expected<Comment, json::Error> read_text(std::string_view text,
                                              Repeats repeats = Repeats::Refuse) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_comment(*value, repeats);
}

// Fills every optional part, so a round trip through JSON covers replies and a resolution as well.
Comment full_comment() {
  Comment c;
  c.author = {"Ada", AuthorKind::Person};
  // The times in this thread have different precision on purpose. Fractions are written with 3, 6
  // or 9 digits, or left out: 500'000'000 ns becomes .500, 123'456'000 becomes .123456, 1 becomes
  // .000000001 and 0 writes nothing.
  c.at = DateTime{1'700'000'000, 500'000'000};
  // The quotes and the newline force escaping in the written text.
  c.body = "Needs a \"better\" verb\n";
  c.replies.push_back(Reply{Ulid::parse("01HZZZZZZZZZZZZZZZZZZZZZZZ").value(),
                            {"Helper", AuthorKind::Agent},
                            DateTime{1'700'000'100, 123'456'000},
                            "Try \"sprint\"."});
  c.replies.push_back(Reply{id(7), {"Ada", AuthorKind::Person}, DateTime{1'700'000'200, 1}, ""});
  c.resolved = Resolution{{"Bo", AuthorKind::Person}, DateTime{1'700'000'300, 0}};
  return c;
}

TEST(Comments, CoverAppendsPerRunInIdOrder) {
  Comments comments;
  comments.cover(id(2), {id(10), 5, 9});
  // id(1) is covered after id(2) but must come first, because the ranges are ordered by run id and
  // not by time of covering.
  comments.cover(id(1), {id(10), 0, 3});
  comments.cover(id(2), {id(11), 0, 1});  // earlier offsets still go after
  comments.cover(id(2), {id(10), 5, 9});  // a repeat stands twice

  ASSERT_EQ(comments.ranges.size(), 2u);
  auto it = comments.ranges.begin();
  EXPECT_EQ(it->first, id(1));
  EXPECT_EQ(it->second, (std::vector<CommentRange>{{id(10), 0, 3}}));
  ++it;
  EXPECT_EQ(it->first, id(2));
  // Within a run the order is that of the calls, with neither sorting nor merging.
  EXPECT_EQ(it->second,
            (std::vector<CommentRange>{{id(10), 5, 9}, {id(11), 0, 1}, {id(10), 5, 9}}));
  EXPECT_TRUE(comments.threads.empty());
}

TEST(Comments, CloneIsDeep) {
  Comments a;
  a.threads.emplace(id(3), full_comment());
  a.cover(id(1), {id(3), 0, 4});
  Comments b = a.clone();
  EXPECT_EQ(a, b);
  // Both changes go to vectors nested inside the maps. If the clone shared them, `a` would lose
  // its two replies or gain a second range.
  b.threads.begin()->second.replies.clear();
  b.ranges.begin()->second.push_back({id(3), 1, 2});
  EXPECT_EQ(a.threads.begin()->second.replies.size(), 2u);
  EXPECT_EQ(a.ranges.begin()->second.size(), 1u);
}

TEST(CommentJson, MinimalCommentHasThreeMembers) {
  Comment c;
  c.author = {"Ada", AuthorKind::Person};
  c.at = DateTime{0, 0};
  c.body = "x";
  const std::string text = compact(c);
  // An empty reply list and a missing resolution are left out of the text entirely, and reading
  // must bring both back as empty.
  EXPECT_EQ(text,
            R"({"author":{"name":"Ada","kind":"person"},"at":"1970-01-01T00:00:00Z","body":"x"})");
  auto back = read_text(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->replies.empty());
  EXPECT_FALSE(back->resolved);
  EXPECT_EQ(*back, c);
}

TEST(CommentJson, FullCommentMemberOrderAndRoundTrip) {
  const Comment c = full_comment();
  const std::string text = compact(c);
  // Comparing the whole text fixes the member order too, which a round trip alone would not
  // notice.
  EXPECT_EQ(text,
            R"({"author":{"name":"Ada","kind":"person"},"at":"2023-11-14T22:13:20.500Z",)"
            R"("body":"Needs a \"better\" verb\n","replies":[)"
            R"({"id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","author":{"name":"Helper","kind":"agent"},)"
            R"("at":"2023-11-14T22:15:00.123456Z","body":"Try \"sprint\"."},)"
            R"({"id":"00000000000000000000000007","author":{"name":"Ada","kind":"person"},)"
            R"("at":"2023-11-14T22:16:40.000000001Z","body":""}],)"
            R"("resolved":{"by":{"name":"Bo","kind":"person"},"at":"2023-11-14T22:18:20Z"}})");
  auto back = read_text(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);

  // The pretty layout may change the text but not the value that is read back.
  std::string pretty;
  json::Writer writer(pretty, json::Layout::Pretty);
  write_json(writer, c);
  auto pretty_back = read_text(pretty);
  ASSERT_TRUE(pretty_back);
  EXPECT_EQ(*pretty_back, c);
}

TEST(CommentJson, ReadingConvertsOffsetsAndIgnoresUnknownMembers) {
  // Members may come in any order, and unknown ones are skipped, also inside the author. A null
  // "resolved" reads as no resolution.
  auto c =
      read_text(R"({"extra":[1,{}],"body":"b","at":"2024-03-01T01:30:00.25+02:00","replies":[],)"
                R"("resolved":null,"author":{"kind":"agent","name":"N","colour":"red"}})");
  ASSERT_TRUE(c) << c.error().message();
  // 01:30 at +02:00 is 23:30 UTC on the day before, which in the leap year 2024 is 29 February.
  EXPECT_EQ(c->at, DateTime::parse_rfc3339("2024-02-29T23:30:00.250Z").value());
  EXPECT_EQ(c->author, (Author{"N", AuthorKind::Agent}));
  EXPECT_TRUE(c->replies.empty());
  EXPECT_FALSE(c->resolved);
  // The first and last writable instants read and write back.
  for (std::string_view at : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    // The braces of the JSON are doubled because fmt would otherwise take them as placeholders;
    // the single pair receives the time.
    auto edge = read_text(
        fmt::format(R"({{"author":{{"name":"A","kind":"person"}},"at":"{}","body":"b"}})", at));
    ASSERT_TRUE(edge) << at;
    EXPECT_EQ(read_text(compact(*edge)).value(), *edge);
  }
  // Written back in UTC.
  EXPECT_NE(compact(*c).find(R"("at":"2024-02-29T23:30:00.250Z")"), std::string::npos);
}

TEST(CommentJson, RejectedRecords) {
  // Valid pieces are spliced into the rows below, so a row fails for its one fault and not for
  // something around it.
  const std::string author = R"({"name":"A","kind":"person"})";
  const std::string reply = R"({"id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","author":)" + author +
                            R"(,"at":"2024-01-01T00:00:00Z","body":"r"})";
  struct Case {
    std::string text;
    json::ErrorKind kind;
  };
  const Case cases[] = {
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z"})",
       json::ErrorKind::MissingMember},
      {R"({"at":"2024-01-01T00:00:00Z","body":"b"})", json::ErrorKind::MissingMember},
      {R"({"author":)" + author + R"(,"body":"b"})", json::ErrorKind::MissingMember},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b","body":"c"})",
       json::ErrorKind::DuplicateMember},
      {R"({"author":{"name":"A","kind":"robot"},"at":"2024-01-01T00:00:00Z","body":"b"})",
       json::ErrorKind::InvalidValue},
      {R"({"author":{"name":"A","kind":0},"at":"2024-01-01T00:00:00Z","body":"b"})",
       json::ErrorKind::WrongType},
      {R"({"author":{"name":"A","name":"B","kind":"person"},"at":"2024-01-01T00:00:00Z",)"
       R"("body":"b"})",
       json::ErrorKind::DuplicateMember},
      {R"({"author":)" + author + R"(,"at":"yesterday","body":"b"})",
       json::ErrorKind::InvalidValue},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00","body":"b"})",
       json::ErrorKind::InvalidValue},
      // Offsets that carry the time outside years 0000..9999, which could not be written back.
      {R"({"author":)" + author + R"(,"at":"0000-01-01T00:30:00+01:00","body":"b"})",
       json::ErrorKind::InvalidValue},
      {R"({"author":)" + author + R"(,"at":"9999-12-31T23:30:00-01:00","body":"b"})",
       json::ErrorKind::InvalidValue},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":7})",
       json::ErrorKind::WrongType},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b","replies":{}})",
       json::ErrorKind::WrongType},
      // A reply without "id", and one with a bad id, reject the whole thread.
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b","replies":[)" + reply +
           R"(,{"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"r"}]})",
       json::ErrorKind::MissingMember},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b","replies":[)" +
           R"({"id":"01HZZZZZZZZZZZZZZZZZZZZZZI","author":)" + author +
           R"(,"at":"2024-01-01T00:00:00Z","body":"r"}]})",
       json::ErrorKind::InvalidValue},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b",)" +
           R"("resolved":{"by":)" + author + R"(}})",
       json::ErrorKind::MissingMember},
      {R"({"author":)" + author + R"(,"at":"2024-01-01T00:00:00Z","body":"b","resolved":true})",
       json::ErrorKind::WrongType},
      {R"(["author"])", json::ErrorKind::WrongType},
  };
  for (const Case& c : cases) {
    auto got = read_text(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().kind, c.kind) << c.text << " -> " << got.error().message();
  }
  // The valid reply on its own reads.
  auto ok = json::parse(reply);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(read_reply(*ok));
}

TEST(CommentJson, LaterWinsWhenAsked) {
  // One member repeats inside the author and one at the top level, so the chosen rule has to reach
  // nested objects too.
  const std::string text =
      R"({"author":{"name":"A","kind":"person","kind":"agent"},"at":"2024-01-01T00:00:00Z",)"
      R"("body":"first","body":"second"})";
  // Without the argument the helper refuses repeats, so the same text fails here and reads on the
  // next line.
  EXPECT_FALSE(read_text(text));
  auto c = read_text(text, Repeats::LaterWins);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->body, "second");
  EXPECT_EQ(c->author.kind, AuthorKind::Agent);
}

}  // namespace
}  // namespace quenna::comment
