/*
 * Covers the update check from version text to HTTP exchange: parsing and ordering versions,
 * building the query URL, reading the server's JSON answer, and `ask`, which joins them.
 * `question` and `answer` build a well-formed request and body, and each test then spoils or
 * varies one part. The parsing functions are called directly, while `ask` talks to a local server.
 * That server's handler reads the test's variables by reference, so assigning `status` or `body`
 * changes the next reply.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/support/http_server.hpp"
#include "app/updates/request.hpp"

namespace quenna_app::updates::request {
namespace {

using tests::HttpReply;
using tests::HttpRequest;
using tests::TestHttpServer;

// Text that fails to parse is recorded as a failure, and the test goes on with a default Version
// instead of reading an empty result.
Version version(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version{});
}

// Dereferenced unchecked while the program is still initialising, so the literal has to stay a
// valid UUID.
const uuid::Uuid kId = *uuid::parse("00112233-4455-4677-8899-aabbccddeeff");

Question question(std::string server) {
  Question asked;
  asked.server = std::move(server);
  asked.version = version("0.2.0");
  asked.target = "x86_64-unknown-linux-gnu";
  asked.channel = "stable";
  asked.os_version = "6.1";
  asked.install_id = kId;
  return asked;
}

// `extra` is pasted in just before the closing brace, so it must begin with a comma. A key
// repeated there becomes a second key and does not replace the first. Doubled braces are fmt's
// escape for a single one.
std::string answer(std::string_view version_text,
                   std::string_view url = "https://r.example/q/quenna-0.3.0.tar.xz",
                   std::string_view extra = "") {
  return fmt::format(
      "{{\"version\": \"{}\", \"url\": \"{}\", \"sha256\": \"ab\", \"signature\": \"sig\", "
      "\"size\": 12, \"required\": false{}}}",
      version_text, url, extra);
}

// Numeric parts compare as numbers, so beta.2 comes before beta.11 and +2 before +10, and numbers
// come before words, so +10 precedes +a. Build metadata breaks ties that semantic versioning
// leaves open: 0.2.0 is below 0.2.0+1.
TEST(UpdateRequest, VersionsOrderByPrecedenceThenBuildMetadata) {
  // Each is lower than the next.
  const std::vector<std::string_view> ascending = {"0.1.9",
                                                   "0.2.0-alpha",
                                                   "0.2.0-alpha.1",
                                                   "0.2.0-alpha.beta",
                                                   "0.2.0-beta.2",
                                                   "0.2.0-beta.11",
                                                   "0.2.0-rc.1",
                                                   "0.2.0",
                                                   "0.2.0+1",
                                                   "0.2.0+2",
                                                   "0.2.0+002.a",
                                                   "0.2.0+10",
                                                   "0.2.0+a",
                                                   "0.2.0+a.1",
                                                   "0.2.1",
                                                   "0.10.0",
                                                   "18446744073709551615.0.0"};
  // Only neighbours are compared, so a new entry has to be put in its exact place in the list.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  // Both parts have the value 2, yet the versions differ: with equal values the one with a leading
  // zero ranks higher.
  EXPECT_LT(version("0.2.0+2"), version("0.2.0+02"));
  EXPECT_EQ(version("1.2.3-rc.1+b.7").text(), "1.2.3-rc.1+b.7");
  // The last entry is 2^64, one more than the largest major number accepted in the list above.
  for (std::string_view bad : {"", "v1.2.3", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                               " 1.2.3", "1.2.3-a..b", "1.2.3-é", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(UpdateRequest, TheQueryIsFormEncodedInItsFixedOrder) {
  // A space becomes a plus sign, and é is escaped as its two UTF-8 bytes.
  EXPECT_EQ(form_encode("aZ09*-._ &/é"), "aZ09*-._+%26%2F%C3%A9");
  Question asked = question("https://r.example");
  EXPECT_EQ(url_of(asked).value(),
            "https://r.example/api/updates/quenna?version=0.2.0&target=x86_64-unknown-linux-gnu"
            "&channel=stable&install_id=00112233-4455-4677-8899-aabbccddeeff&os_version=6.1");
  // One or several trailing slashes on the base give the same URL, so the path never starts with a
  // double slash.
  for (std::string base : {"https://r.example/", "https://r.example//"}) {
    asked.server = base;
    EXPECT_EQ(url_of(asked), url_of(question("https://r.example"))) << base;
  }
  asked = question("https://r.example");
  asked.os_version = "";
  asked.channel = "a b";
  asked.target = "x&y";
  const std::string url = url_of(asked).value();
  // The trailing & in the sought text also proves that another parameter follows the channel. An
  // empty OS version is sent as `unknown`.
  EXPECT_NE(url.find("target=x%26y&channel=a+b&"), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&os_version=unknown")) << url;
  asked.server = "not a url";
  EXPECT_FALSE(url_of(asked).has_value());
}

TEST(UpdateRequest, AnswersAreReadStrictly) {
  // Answers are judged against this version: 0.3.0 is an offer, while 0.2.0 and 0.2.0-rc.1 are not
  // newer and give none. The case with a malformed URL still gives none, since its version already
  // settles it.
  const Version running = version("0.2.0");
  struct Case {
    std::string body;
    std::string outcome;  // "offer", "none", or the start of the Unreadable detail
  };
  const std::vector<Case> cases = {
      {answer("0.3.0"), "offer"},
      {answer("0.3.0", "https://r.example/q/quenna-0.3.0.tar.xz", ", \"notes\": null, \"x\": [1]"),
       "offer"},
      {answer("0.2.0", "not even a url"), "none"},
      {answer("0.2.0-rc.1"), "none"},
      {answer("0.3.0") + " \n", "offer"},
      {answer("0.3.0") + " {}", "syntax error"},
      {answer("0.3.0", "https://r.example/q/"), "url \"https://r.example/q/\" names no file"},
      {answer("v0.3.0"), "version \"v0.3.0\": "},
      {answer("0.3.0\\\"x"), "version \"0.3.0\\\"x\": "},
      {"{\"version\": \"0.3.0\", \"url\": \"https://r.example/a\", \"sha256\": \"\", "
       "\"signature\": \"\", \"required\": true}",
       "missing field `size`"},
      {"{\"version\": \"0.3.0\", \"url\": \"https://r.example/a\", \"sha256\": \"\", "
       "\"signature\": \"\", \"size\": 1}",
       "missing field `required`"},
      {answer("0.3.0", "https://r.example/a", ", \"version\": \"9.9.9\""),
       "duplicate field `version`"},
      {answer("0.3.0", "https://r.example/a", ", \"notes\": 3"), "invalid type for `notes`"},
      {"[1]", "expected an object"},
  };
  for (const Case& c : cases) {
    auto read = read_answer(c.body, running);
    if (c.outcome == "offer") {
      // The result has two layers: the outer one fails when the body is unreadable, the inner one
      // is empty when there is no update.
      ASSERT_TRUE(read.has_value() && read->has_value()) << c.body;
    } else if (c.outcome == "none") {
      ASSERT_TRUE(read.has_value()) << c.body;
      EXPECT_FALSE(read->has_value()) << c.body;
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_EQ(read.error().kind, CheckError::Kind::Unreadable) << c.body;
      // Only part of the detail is matched, so other words may surround it.
      EXPECT_NE(read.error().detail.find(c.outcome), std::string::npos)
          << c.body << " gave " << read.error().detail;
    }
  }
  // `extra` repeats `required` and `size`, which `answer` has already written, so the body is
  // refused.
  auto offer = read_answer(answer("0.3.0", "https://r.example/q/quenna%200.3.0.tar.xz?x=1",
                                  ", \"notes\": \"new\", \"required\": true, \"size\": 5"),
                           running);
  // A later key of the same name: refused, so read a proper one.
  ASSERT_FALSE(offer.has_value());
  offer = read_answer(
      "{\"version\":\"0.3.0\",\"notes\":\"new\",\"url\":\"https://r.example/q/"
      "quenna%200.3.0.tar.xz?x=1\","
      "\"sha256\":\"AB\",\"signature\":\"s\",\"size\":5,\"required\":true}",
      running);
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  // The name is the URL's last path segment without its query, and its escapes stay as sent: %20
  // is not turned into a space.
  EXPECT_EQ((*offer)->file_name, "quenna%200.3.0.tar.xz");
  EXPECT_EQ((*offer)->version, version("0.3.0"));
  EXPECT_EQ((*offer)->sha256, "AB");
  EXPECT_EQ((*offer)->size, 5u);
  EXPECT_TRUE((*offer)->required);
  EXPECT_EQ((*offer)->notes, "new");
}

TEST(UpdateRequest, AskSendsTheQuestionAndTellsTheStatus) {
  // With 204 the body is not read: "ignored" is not JSON and would otherwise be an error.
  int status = 204;
  std::string body = "ignored";
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{status, body}; });
  auto asked = ask(question(server.base() + "/"));
  ASSERT_TRUE(asked.has_value());
  EXPECT_FALSE(asked->has_value());
  const std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, url_of(question("http://x")).value().substr(8));
  EXPECT_EQ(requests[0].header("user-agent"), "Quenna/0.2.0");

  status = 404;
  asked = ask(question(server.base()));
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message(), "the update server answered 404");

  status = 200;
  body = answer("0.3.0");
  asked = ask(question(server.base()));
  ASSERT_TRUE(asked.has_value() && asked->has_value());
  EXPECT_EQ((*asked)->file_name, "quenna-0.3.0.tar.xz");

  // One byte over 10 MiB. Blanks alone would be an unreadable answer, so the Unreachable kind
  // shows that the size stopped it before any parsing.
  body = std::string(10u * 1024u * 1024u + 1u, ' ');
  asked = ask(question(server.base()));
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().kind, CheckError::Kind::Unreachable);
}

TEST(UpdateRequest, PlainHttpToAnotherHostAndBadBasesAreNeverSent) {
  auto asked = ask(question("http://192.0.2.1:9"));
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().message(),
            "the update server could not be reached: refused to send to 192.0.2.1 over plain http");
  // A base that makes no URL is reported with the same kind as a server that can't be reached.
  asked = ask(question("::"));
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error().kind, CheckError::Kind::Unreachable);
}

}  // namespace
}  // namespace quenna_app::updates::request
