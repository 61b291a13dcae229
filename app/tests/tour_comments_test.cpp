/*
 * Checks the lines that the comments part of the scripted run prints, first piece by piece and
 * then over a whole run. The plain tests pass values built in memory to the formatting and search
 * functions and compare exact results. The last test opens no document of its own and matches the
 * printed lines by position, because state carries from one to the next: the comment written at
 * the start is the one later replied to, resolved, shown and reopened.
 */
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tests/support/scenario.hpp"
#include "app/tour/comments.hpp"

namespace quenna_app::tour::comments {
namespace {

using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// Adds nothing to the harness; it gives the window test a suite of its own, as googletest does not
// allow `TEST` and `TEST_F` in one suite. The plain tests are under `CommentsLines` for that
// reason.
class Comments : public quenna_app::testing::ScenarioHarness {};

// Sets just the parts a listing shows: the body, the number of replies and whether there is a
// resolution. The replies are identical and share a default id, which is enough because a listing
// counts them and does not print their text.
LocatedComment thread(std::string body, std::size_t replies, bool resolved) {
  LocatedComment located;
  located.comment.body = std::move(body);
  for (std::size_t i = 0; i < replies; ++i) {
    located.comment.replies.push_back({quenna::Ulid{}, {"Writer", {}}, {}, "yes"});
  }
  if (resolved) located.comment.resolved = quenna::comment::Resolution{{"Writer", {}}, {}};
  return located;
}

TEST(CommentsLines, ACommentListsItsTextThenResolvedThenItsReplies) {
  struct Case {
    LocatedComment comment;
    std::string listed;
  };
  // No replies means no suffix at all, and the word stays "reply" for two. "resolved" stands
  // before the count when both are present.
  const Case cases[] = {
      {thread("Which count?", 0, false), "\"Which count?\""},
      {thread("Which count?", 1, false), "\"Which count?\" +1 reply"},
      {thread("Which count?", 2, false), "\"Which count?\" +2 reply"},
      {thread("Which count?", 1, true), "\"Which count?\" resolved +1 reply"},
      {thread("Apples?", 0, true), "\"Apples?\" resolved"},
      // Paragraphs joined by one space; a quote escaped.
      {thread("Two\nparas \"here\"", 0, false), "\"Two paras \\\"here\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.comment), c.listed);
}

TEST(CommentsLines, TheReportPadsItsLabelByCharacters) {
  Seen seen;
  seen.comments = {"\"Which count?\" +1 reply", "\"Apples?\""};
  seen.entries = 2;
  seen.read = "Which count?";
  seen.band = true;
  seen.washes = 2;
  seen.caret = 25;
  const std::string tail =
      "comments [\"Which count?\" +1 reply, \"Apples?\"] \xC2\xB7 2 entries \xC2\xB7 read "
      "Some(\"Which count?\") \xC2\xB7 band true \xC2\xB7 showing resolved false \xC2\xB7 2 "
      "washes \xC2\xB7 caret 25\n";
  struct Case {
    std::string label;
    std::string head;
  };
  // The label is padded to six characters and one space follows. The return arrow is one character
  // in three bytes, so it gets 5 + 1 = 6 spaces; "reopen" fills the six and gets one. "resolve"
  // has seven: it is not cut, and its line runs one column further right.
  const Case cases[] = {
      {"\xE2\x86\xA9", "drive: \xE2\x86\xA9      "},
      {"\xE2\x8C\xA5\xE2\x8C\x98K", "drive: \xE2\x8C\xA5\xE2\x8C\x98K    "},
      {"\xE2\x8C\xA5\xE2\x87\xA7\xE2\x8C\x98K", "drive: \xE2\x8C\xA5\xE2\x87\xA7\xE2\x8C\x98K   "},
      {"reopen", "drive: reopen "},
      {"resolve", "drive: resolve "},
  };
  for (const Case& c : cases) EXPECT_EQ(report_line(c.label, seen), c.head + tail) << c.label;

  // With nothing read the line says None, which keeps it apart from a comment whose text is empty.
  const Seen nothing;
  EXPECT_EQ(report_line("rest", nothing),
            "drive: rest   comments [] \xC2\xB7 0 entries \xC2\xB7 read None \xC2\xB7 band false "
            "\xC2\xB7 showing resolved false \xC2\xB7 0 washes \xC2\xB7 caret 0\n");
}

// Both answers of the keyboard check are wrapped in Ok; Err is kept for a window that could not be
// reached, and carries the message in quotes.
TEST(CommentsLines, TheReplyLineWritesTheOutcome) {
  EXPECT_EQ(reply_line(true), "drive: reply  the reply field took the keyboard: Ok(true)\n");
  EXPECT_EQ(reply_line(false), "drive: reply  the reply field took the keyboard: Ok(false)\n");
  EXPECT_EQ(reply_line(std::unexpected(std::string(input::message(input::Unreached::Gone)))),
            "drive: reply  the reply field took the keyboard: Err(\"window not found\")\n");
}

TEST(CommentsLines, APhraseIsFoundInCharactersAndAMissingOneFromZero) {
  struct Case {
    std::string_view text;
    std::string_view phrase;
    std::pair<std::size_t, std::size_t> range;
  };
  // Ranges are half open. In the accented case four letters and a space come first, so the phrase
  // starts at 5 and ends at 10; counted in bytes it would be 6 to 12. A missing phrase gives 0 up
  // to its own length, as "pears" gives 0 to 5, so the result alone does not tell it from a match
  // at the start.
  const Case cases[] = {
      {kSecond, kCounted, {17, 24}},
      // Characters, not bytes, before and in the phrase.
      {"Caf\xC3\xA9 na\xC3\xAFve", "na\xC3\xAFve", {5, 10}},
      // The first occurrence.
      {"count, count", "count", {0, 5}},
      {kSecond, "pears", {0, 5}},
      {"", "\xC3\xA9t\xC3\xA9", {0, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(chars_of(c.text, c.phrase), c.range) << c.phrase;
}

TEST_F(Comments, TheThreadLivesFromTheKeyToTheHiddenPane) {
  const Lines got =
      lines([](Scene s) { return comments(s.pace, s.shell, s.window, s.async, s.screenshot); });
  const std::string shift_cmd_k = "\xE2\x87\xA7\xE2\x8C\x98K    ";
  const std::string enter = "\xE2\x86\xA9      ";
  // Split after the escape, since the digit 2 would otherwise be read as part of it.
  const std::string cmd_2 =
      "\xE2\x8C\x98"
      "2     ";
  // One opening for each printed line, in order. A step added to the run or moved within it has to
  // be matched here, and the indexes used further down shift with it.
  const std::vector<std::string> heads = {
      shift_cmd_k + "the pane is open: ",
      shift_cmd_k + "keyboard ",
      enter + "comments [",
      enter + "keyboard ",
      "reply  the reply field took the keyboard: ",
      "reply  comments [",
      cmd_2 + "keyboard ",
      "rest   comments [",
      "read   comments [",
      "resolve comments [",
      "shown  comments [",
      "reopen comments [",
      "\xE2\x8C\xA5\xE2\x8C\x98K    comments [",
      "\xE2\x8C\xA5\xE2\x8C\x98K    comments [",
      "\xE2\x8C\xA5\xE2\x87\xA7\xE2\x8C\x98K   comments [",
      "\xE2\x8C\x98"
      "4     keyboard ",
      cmd_2 + "keyboard ",
      cmd_2 + "the pane is still open: ",
      "View   Hide Comments put the pane away: true",
  };
  ASSERT_EQ(got.size(), heads.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < heads.size(); ++i) {
    EXPECT_TRUE(got[i].starts_with("drive: " + heads[i])) << got[i];
  }
  EXPECT_EQ(got[0], "drive: " + shift_cmd_k +
                        "the pane is open: true \xC2\xB7 a comment is being written: true");
  EXPECT_TRUE(got[2].starts_with("drive: " + enter + "comments [\"Which count?\"]")) << got[2];
  EXPECT_EQ(got[4], "drive: reply  the reply field took the keyboard: Ok(true)");
  EXPECT_TRUE(got[5].starts_with("drive: reply  comments [\"Which count?\" +1 reply]")) << got[5];
  // Index 10 is the "shown" line: the resolved comment is listed again while resolved ones are
  // showing. These parts stand in the middle of the line, hence a search and not a prefix.
  EXPECT_TRUE(got[10].find("\"Which count?\" resolved +1 reply") != std::string::npos) << got[10];
  EXPECT_TRUE(got[10].find("band true \xC2\xB7 showing resolved true") != std::string::npos)
      << got[10];
  // Both comments, by position: the orchard's comes first.
  EXPECT_TRUE(got[12].find("comments [\"Apples?\", \"Which count?\" +1 reply]") !=
              std::string::npos)
      << got[12];
  EXPECT_EQ(got.back(), "drive: View   Hide Comments put the pane away: true");
}

}  // namespace
}  // namespace quenna_app::tour::comments
