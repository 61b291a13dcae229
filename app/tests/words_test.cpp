/*
 * Checks the word counting from four sides: fixed texts with expected tallies, a recount after
 * random edits against a full count of the new text, the grouping of digits, and a document that
 * goes through the renderer before it is tallied. The tests share no state. A failing expectation
 * prints the case's name, its number or the two texts involved, so the input can be read off the
 * log.
 */
#include "app/words.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.hpp"
#include "core/render.hpp"

namespace quenna_app::words {
namespace {

using quenna::Ulid;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;

// The expected values fix what a rule is: three dashes drop out of the count when two line feeds
// follow directly. With one line feed, as in "a\n\n---\nb", the dashes stand as a word of their
// own and the count is 3.
TEST(Words, TallyOfRawText) {
  struct Case {
    const char* name;
    std::string document;
    // No selection and a selection without words both give the plain total; a selection with words
    // gives the "n of m" form.
    std::optional<std::string> selection;
    // Empty when the document holds no words, which is different from a text saying zero.
    std::optional<std::string> expected;
  };
  std::string thousand;
  // Gives 1000 words with a space after the last one, the smallest count that needs a comma.
  for (int i = 0; i < 1000; ++i) thousand += "w ";
  const Case cases[] = {
      {"empty", "", std::nullopt, std::nullopt},
      {"white space and rules only", " \n---\n\n\t---\n\n\u00a0\u3000", std::nullopt, std::nullopt},
      {"one word", "word", std::nullopt, "1 word"},
      {"one word selected", "word", "word", "1 of 1 word"},
      {"unit follows the document", "one two three", "two", "1 of 3 words"},
      {"white space selection", "one two", " \n ", "2 words"},
      {"empty selection", "one two", "", "2 words"},
      {"dashes in a sentence count", "a --- b", std::nullopt, "3 words"},
      {"rule without two line feeds", "a\n\n---\nb", std::nullopt, "3 words"},
      {"rule between paragraphs", "a\n\n---\n\nb", std::nullopt, "2 words"},
      {"rule glued to a word", "a---\n\nb", std::nullopt, "2 words"},
      {"dashes before a rule", "------\n\nb", std::nullopt, "2 words"},
      {"hyphen and apostrophe join", "well-known writer's", std::nullopt, "2 words"},
      {"Unicode white space separates", "a\u00a0b\u2003c\u2028d\u3000e\u0085f\u1680g\u202fh\u205fi",
       std::nullopt, "9 words"},
      {"non-space marks do not separate", "a\u200bb é😀", std::nullopt, "2 words"},
      {"malformed bytes are word characters", "\xff\xfe \xe2\x80", std::nullopt, "2 words"},
      {"thousand words", thousand, std::nullopt, "1,000 words"},
      {"thousand selected", thousand, thousand, "1,000 of 1,000 words"},
  };
  for (const Case& c : cases) {
    // The view borrows the string inside `cases`, which outlives the call. Passing the optional
    // string's view on keeps an empty selection apart from a missing one.
    const auto selection =
        c.selection ? std::optional<std::string_view>(*c.selection) : std::nullopt;
    EXPECT_EQ(tally(c.document, selection), c.expected) << c.name;
  }
}

// Each round replaces a run of pieces in a random text and compares the recount with a count from
// scratch. With pieces "a", " ", "-", from 1, to 2 and "xy" put in, " " gives way: "a -" becomes
// "axy-", start is 1, before_end 2 and after_end 3.
TEST(Words, RecountAroundAChangeAgreesWithCountingAgain) {
  // Rules, dashes, line feeds and white space of several bytes meet the changed stretch in
  // every way.
  static constexpr std::string_view kPieces[] = {"a", " ", "-", "---", "\n", "\n\n", "\u00e9",
                                                 "\u00a0", "xy", "\t"};
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(7);
  // Gives an index from 0 to n - 1. `n` must be at least 1, since n - 1 would wrap around at zero;
  // the callers add one to sizes that may be zero.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // Up to and including `most` pieces, possibly none, so empty texts, pure insertions and pure
  // deletions come up too.
  auto pieces = [&](std::size_t most) {
    std::vector<std::string_view> out;
    for (std::size_t i = pick(most + 1); i > 0; --i) out.push_back(kPieces[pick(std::size(kPieces))]);
    return out;
  };
  auto joined = [](const std::vector<std::string_view>& parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::vector<std::string_view> before = pieces(12);
    const std::size_t from = pick(before.size() + 1);
    // Lies between `from` and the end. When it equals `from`, nothing is removed and the change is
    // an insertion.
    const std::size_t to = from + pick(before.size() - from + 1);
    const std::vector<std::string_view> put = pieces(3);
    std::vector<std::string_view> after(before.begin(), before.begin() + static_cast<long>(from));
    after.insert(after.end(), put.begin(), put.end());
    after.insert(after.end(), before.begin() + static_cast<long>(to), before.end());
    const std::string was = joined(before);
    const std::string now = joined(after);
    const std::size_t start = joined({before.begin(), before.begin() + static_cast<long>(from)}).size();
    const std::size_t before_end = start + joined({before.begin() + static_cast<long>(from),
                                                   before.begin() + static_cast<long>(to)})
                                               .size();
    const std::size_t after_end = start + joined(put).size();
    ASSERT_EQ(recount(count(was), was, now, start, before_end, after_end), count(now))
        << ::testing::PrintToString(was) << " became " << ::testing::PrintToString(now) << " at "
        << start << ", " << before_end << ", " << after_end;
    // Where the two texts differ, found from the texts alone, serves as well.
    const Difference found = difference(was, now);
    // The stretch found need not be the one edited: putting "a" before another "a" gives the same
    // text as putting it after. The recount has to come out right for either description.
    ASSERT_EQ(recount(count(was), was, now, found.start, found.before_end, found.after_end),
              count(now))
        << ::testing::PrintToString(was) << " became " << ::testing::PrintToString(now);
  }
}

TEST(Words, Thousands) {
  // The pairs 999 and 1000, and 999999 and 1000000, sit on both sides of a new comma; the last
  // value is the largest that 64 unsigned bits hold.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1, "1"},
      {999, "999"},
      {1000, "1,000"},
      {1234, "1,234"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {12345678, "12,345,678"},
      {18446744073709551615ULL, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(thousands(n), text) << n;
}

TEST(Words, TallyOfRenderedDocument) {
  // Ids differ in their second part alone, so a configuration can name a node by the number it was
  // built with.
  const auto id = [](std::uint64_t n) { return Ulid{4, n}; };
  // With the first take the words are 2 in the heading, 6 in the sentence where the lone "-"
  // counts, 3 in the take and 1 in "end---", 12 together. The second take has 1 word in place of
  // 3, hence 10.
  const Node book = Node::seq(
      id(1),
      {Node::marker(id(2), MarkerKind::section(HeadingLevel(1))), Node::text(id(3), "Chapter one"),
       Node::marker(id(4), MarkerKind::para()), Node::text(id(5), "It was a - dark night."),
       Node::marker(id(6), MarkerKind::section(HeadingLevel(2))),
       Node::alt(id(7), {Node::text(id(8), "First take here"), Node::text(id(9), "Second")}),
       Node::marker(id(10), MarkerKind::line_break()), Node::text(id(11), "end---")});
  struct Case {
    const char* name;
    // Maps a fork to the take to render; a fork without an entry renders its first take, as the
    // empty map shows.
    absl::flat_hash_map<Ulid, Ulid> configuration;
    const char* expected;
  };
  const Case cases[] = {
      {"first take", {}, "12 words"},
      {"second take", {{id(7), id(9)}}, "10 words"},
  };
  for (const Case& c : cases) {
    const auto text = quenna::render::render(book, c.configuration);
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(tally(*text), c.expected) << c.name << ": " << *text;
  }
}

}  // namespace
}  // namespace quenna_app::words
