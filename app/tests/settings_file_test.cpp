/*
 * Tests the settings file as pure text, without touching the disk: parse turns a text into
 * Settings or one sentence about its fault, and set gives back the text with one key changed and
 * the rest kept. The two are checked against each other as well, since what set returns must
 * parse, and a text that parse refuses must be refused by set with the same sentence. Tables of
 * exact cases come first, and a run over randomly built layouts ends the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/settings/file.hpp"

namespace quenna_app::settings::file {
namespace {

using appearance::Preference;

// The look comes first here but last in Settings. The three flags are plain bools in a row, so a
// swapped pair would compile without a word; their order is telemetry, welcome, context bar.
Settings all(Preference look, std::string face, bool telemetry, bool welcome, bool bar) {
  return Settings{std::move(face), telemetry, welcome, bar, look};
}

TEST(SettingsFile, ReadsTextsIntoSettings) {
  struct Case {
    std::string text;
    Settings expected;
  };
  Settings face_only;
  // The blanks around the name are kept as written, not trimmed.
  face_only.composer_font_family = "  Iosevka Term ";
  Settings dark_only;
  dark_only.appearance = Preference::Dark;
  // An empty text, comments alone, null and the template all give the defaults, and unknown keys
  // are ignored. The syntax is wider than plain JSON: comments, single quotes, bare keys and a
  // trailing comma are accepted.
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t", {}},
      {"// nothing here\n/* at all */", {}},
      {"null", {}},
      {"// c\nnull // d\n", {}},
      {std::string(kTemplate), {}},
      {"{\"whatever\": [1, 2], \"appearance\": \"dark\"}", dark_only},
      {"{\"composer_font_family\": \"  Iosevka Term \"}", face_only},
      // The last of a repeated key counts.
      {"{appearance: 'light', appearance: 'dark',}", dark_only},
      {"{\n  \"appearance\": \"light\",\n  \"composer_font_family\": \"Mono\",\n"
       "  \"telemetry\": false,\n  \"show_welcome\": true,\n  \"show_context_bar\": false\n}",
       all(Preference::Light, "Mono", false, true, false)},
      {"{\"appearance\": \"system\", \"composer_font_family\": \"x\", \"telemetry\": true,"
       " \"show_welcome\": false, \"show_context_bar\": true}",
       all(Preference::System, "x", true, false, true)},
      // A byte order mark opening the text is read as if it were not there.
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF{\"appearance\": \"dark\"}", dark_only},
      {"\xEF\xBB\xBF// c\n{appearance: 'dark'}\n", dark_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = parse(c.text);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, c.expected);
  }
}

TEST(SettingsFile, FaultsGiveTheFirstSentenceInKeyOrder) {
  struct Case {
    std::string text;
    std::string sentence;
  };
  // A wrong value is named by its key, a broken syntax by line and column, both counted from 1. In
  // the text with two commas, the second line has two blanks, the key in columns 3 to 5, the colon
  // at 6, the number at 8 and the commas at 9 and 10, so column 10 is reported. Values are quoted
  // back in compact form, 1.50 as 1.5. Names of the look must match exactly, in case and blanks,
  // and a font name made only of blanks, even Unicode ones, is refused.
  const std::vector<Case> cases = {
      {"[]", "the settings are not an object between { and }"},
      {"1", "the settings are not an object between { and }"},
      {"'text'", "the settings are not an object between { and }"},
      {"{\"appearance\": \"Dark\"}",
       "\"appearance\" is \"Dark\"; it can be \"system\", \"light\" or \"dark\""},
      {"{\"appearance\": \" dark\"}",
       "\"appearance\" is \" dark\"; it can be \"system\", \"light\" or \"dark\""},
      {"{\"appearance\": 2}", "\"appearance\" can be \"system\", \"light\" or \"dark\""},
      {"{\"composer_font_family\": \"   \"}",
       "\"composer_font_family\" is the name of a font, in quotes"},
      {"{\"composer_font_family\": \"\\u3000\\u00a0\"}",
       "\"composer_font_family\" is the name of a font, in quotes"},
      {"{\"composer_font_family\": \"\"}",
       "\"composer_font_family\" is the name of a font, in quotes"},
      {"{\"composer_font_family\": null}",
       "\"composer_font_family\" is the name of a font, in quotes"},
      {"{\"telemetry\": \"yes\"}", "\"telemetry\" is \"yes\"; it can be true or false"},
      {"{\"show_welcome\": null}", "\"show_welcome\" is null; it can be true or false"},
      {"{\"show_context_bar\": 1.50}", "\"show_context_bar\" is 1.5; it can be true or false"},
      {"{\"telemetry\": [1, {\"a\": 'b'}]}",
       "\"telemetry\" is [1,{\"a\":\"b\"}]; it can be true or false"},
      // Two faults: the earlier key in the reading order is the one reported.
      {"{\"show_context_bar\": 0, \"telemetry\": 0, \"appearance\": \"blue\"}",
       "\"appearance\" is \"blue\"; it can be \"system\", \"light\" or \"dark\""},
      {"{\"show_context_bar\": 0, \"composer_font_family\": 3}",
       "\"composer_font_family\" is the name of a font, in quotes"},
      {"{\"show_context_bar\": 0, \"show_welcome\": 1}",
       "\"show_welcome\" is 1; it can be true or false"},
      {"{}\n}", "line 2, column 1: text cannot contain more than one JSON value"},
      {"{\n  \"a\": 1,,\n}", "line 2, column 10: unexpected comma"},
      {"{\"a\": Infinity}", "line 1, column 7: infinity and NaN are not allowed"},
      {"/* open", "line 1, column 1: unterminated comment block"},
      // Columns do not count a byte order mark; one anywhere else is a stray character.
      {"\xEF\xBB\xBF{,}", "line 1, column 2: unexpected comma"},
      {"{}\xEF\xBB\xBF", "line 1, column 3: text cannot contain more than one JSON value"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "line 1, column 1: unexpected token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = parse(c.text);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), c.sentence);
  }
}

TEST(SettingsFile, LowercaseFirstUsesTheFullMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Unexpected comma", "unexpected comma"},
      {"already", "already"},
      {"1A", "1A"},
      {"ÉTÉ", "éTÉ"},
      {"İstanbul", "i̇stanbul"},  // U+0130 lowers to i and a combining dot
      {"ΣΑ", "σΑ"},
      {"\xff"
       "A",
       "\xff"
       "A"},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(lowercase_first(text), lowered) << text;
}

TEST(SettingsFile, SetKeepsEveryOtherByte) {
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    // Picks the overload of set to call. A string literal in a row becomes the string and not the
    // bool, since the variant does not accept a pointer as a bool.
    std::variant<bool, std::string> value;
    std::string expected;
  };
  const std::string template_text(kTemplate);
  // The template without its last four bytes, which the expected texts replace with an object
  // holding the new key. A change to the template's ending has to be matched here.
  const std::string template_head = template_text.substr(0, template_text.size() - 4);
  // A new key goes after the last one and follows the layout it finds: one-line objects stay on
  // one line, otherwise the line break and indent are copied. A trailing comma is used up, so {a:
  // 1,} gains no second one, and a missing comma goes before a comment on the same line. In an
  // empty object the key is indented two blanks deeper than the object's line: with one blank
  // before the brace it gets three. A byte order mark does not count as indent. A missing final
  // line break is added.
  const std::vector<Case> cases = {
      {"template", template_text, "telemetry", false,
       template_head + "{\n  \"telemetry\": false\n}\n"},
      {"empty text", "", "appearance", "dark", "{\n  \"appearance\": \"dark\"\n}\n"},
      {"comment without a line break", "// mine", "show_welcome", true,
       "// mine\n{\n  \"show_welcome\": true\n}\n"},
      {"null keeps its comments", "// c\nnull // d\n", "telemetry", true,
       "// c\n{\n  \"telemetry\": true\n} // d\n"},
      {"empty object on one line", "{}", "telemetry", false, "{\n  \"telemetry\": false\n}\n"},
      {"empty object with a comment", "{\n    // later\n}\n", "telemetry", false,
       "{\n    // later\n  \"telemetry\": false\n}\n"},
      {"one-line object", "{\"appearance\": \"light\"}", "telemetry", true,
       "{\"appearance\": \"light\", \"telemetry\": true}\n"},
      {"one-line object, trailing comma", "{a: 1,}", "telemetry", true,
       "{a: 1, \"telemetry\": true}\n"},
      {"CRLF and tabs", "{\r\n\t\"appearance\": \"light\"\r\n}\r\n", "show_welcome", false,
       "{\r\n\t\"appearance\": \"light\",\r\n\t\"show_welcome\": false\r\n}\r\n"},
      {"trailing comma", "{\n  \"a\": 1,\n}\n", "telemetry", false,
       "{\n  \"a\": 1,\n  \"telemetry\": false\n}\n"},
      {"comment after the last value stays on its line", "{\n  \"a\": 1 // note\n}", "telemetry",
       false, "{\n  \"a\": 1, // note\n  \"telemetry\": false\n}\n"},
      {"last value nested over lines", "{\n    \"x\": {\n        \"y\": 1\n    }\n}\n",
       "show_context_bar", true,
       "{\n    \"x\": {\n        \"y\": 1\n    },\n    \"show_context_bar\": true\n}\n"},
      {"brace right after the last value", "{\n  \"a\": 1}", "telemetry", true,
       "{\n  \"a\": 1,\n  \"telemetry\": true}\n"},
      {"existing key: only its value changes",
       "{\n  // the look\n  \"appearance\": \"light\", // mine\n  \"telemetry\": true\n}\n",
       "appearance", "dark",
       "{\n  // the look\n  \"appearance\": \"dark\", // mine\n  \"telemetry\": true\n}\n"},
      {"repeated key: the one that counts", "{\"telemetry\": true, 'telemetry': true}", "telemetry",
       false, "{\"telemetry\": true, 'telemetry': false}\n"},
      {"unknown keys and comments stay", "{\n  /* keep */ \"colour\": \"red\" // me\n}\n",
       "composer_font_family", "A \"B\"\\",
       "{\n  /* keep */ \"colour\": \"red\", // me\n  \"composer_font_family\": \"A "
       "\\\"B\\\"\\\\\"\n}\n"},
      // Blanks between the braces of an empty object stay.
      {"empty object with a blank", "{ }", "telemetry", false, "{ \n  \"telemetry\": false\n}\n"},
      {"empty object with tabs", "{\t\t}", "telemetry", false,
       "{\t\t\n  \"telemetry\": false\n}\n"},
      {"indented empty object with blanks", "// mine\n  {    }", "show_welcome", true,
       "// mine\n  {    \n    \"show_welcome\": true\n  }\n"},
      // A byte order mark stays where it is.
      {"byte order mark and the template", "\xEF\xBB\xBF" + template_text, "telemetry", false,
       "\xEF\xBB\xBF" + template_head + "{\n  \"telemetry\": false\n}\n"},
      {"byte order mark alone", "\xEF\xBB\xBF", "telemetry", true,
       "\xEF\xBB\xBF{\n  \"telemetry\": true\n}\n"},
      {"byte order mark and a comment", "\xEF\xBB\xBF// mine", "telemetry", true,
       "\xEF\xBB\xBF// mine\n{\n  \"telemetry\": true\n}\n"},
      {"byte order mark before an indented object", "\xEF\xBB\xBF  {\n    \"a\": 1\n  }",
       "telemetry", true, "\xEF\xBB\xBF  {\n    \"a\": 1,\n    \"telemetry\": true\n  }\n"},
      {"byte order mark and an empty object", "\xEF\xBB\xBF {}", "telemetry", true,
       "\xEF\xBB\xBF {\n   \"telemetry\": true\n }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = std::holds_alternative<bool>(c.value)
                      ? set(c.text, c.key, std::get<bool>(c.value))
                      : set(c.text, c.key, std::get<std::string>(c.value));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
    EXPECT_TRUE(parse(*result)) << *result;
  }
}

TEST(SettingsFile, SetNeverRewritesAFaultyText) {
  // A fault anywhere blocks the write, even one in the very key being set, as in the last text,
  // where the new value would have mended it.
  for (std::string text :
       {"{\"appearance\": \"blue\"}", "{\"a\": 1} x", "[]", "{\"telemetry\": 0}"}) {
    SCOPED_TRACE(text);
    auto result = set(text, "telemetry", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), parse(text).error());
  }
}

// Random files built from layouts people write: after `set`, the file reads as before but
// for the one key.
TEST(SettingsFile, SetOnRandomLayoutsChangesOnlyItsKey) {
  // A fixed seed repeats the same rounds in every run of one build; the round number in a failure
  // message then finds the text again.
  const std::uint32_t seed = 20261213;
  std::mt19937 random(seed);
  // Returns a copy, so it may be called on a temporary list. The list must not be empty, as its
  // size is the divisor.
  auto pick = [&](const auto& options) { return options[random() % options.size()]; };
  // A line comment in a gap ends with its line break, or it would swallow the rest of the entry.
  const std::vector<std::string> gaps = {"",     " ",        "\n",        "\r\n  ",    "\n\t",
                                         "\n  ", " // c\n ", " /* c */ ", "\n/*\n*/\n"};
  // Keys appear in double quotes, in single quotes and bare, and every value is allowed for its
  // key, so each text built from them has to parse.
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"\"appearance\"", {"\"system\"", "'light'", "\"dark\""}},
      {"composer_font_family", {"\"Mono\"", "' spaced '", "\"Ünï\""}},
      {"'telemetry'", {"true", "false"}},
      {"\"show_welcome\"", {"true", "false"}},
      {"show_context_bar", {"true", "false"}},
      {"\"other\"", {"[1, {\"x\": null}]", "\"str\"", "-1.5e3"}},
  };
  for (int round = 0; round < 500; ++round) {
    std::string text = pick(std::vector<std::string>{"", "// head\n", "/* h */"}) + "{";
    std::size_t count = random() % 5;
    for (std::size_t i = 0; i < count; ++i) {
      // The same key may be drawn twice in one file; the last one counts, and that is the one set
      // has to change.
      const auto& [key, values] = keys[random() % keys.size()];
      text += pick(gaps) + key + pick(gaps) + ":" + pick(gaps) + pick(values) + pick(gaps);
      // Between entries the comma is required; after the last it is left to chance. With no
      // entries none is written, since {,} would be a fault.
      if (i + 1 < count || random() % 2 == 0) text += ",";
    }
    text += pick(gaps) + "}" + pick(std::vector<std::string>{"", "\n", " // tail", "\r\n"});
    auto before = parse(text);
    ASSERT_TRUE(before) << "seed " << seed << " round " << round << "\n" << text;

    // Taken from the parsed text and not from the defaults, so any other key that set disturbed
    // would show. The context bar is never the key written here and so always has to come through
    // unchanged.
    Settings expected = *before;
    std::expected<std::string, std::string> after;
    switch (random() % 4) {
      case 0:
        after = set(text, "appearance", "light");
        expected.appearance = Preference::Light;
        break;
      case 1:
        // The quotes in the name have to be escaped in the file and come back as they were.
        after = set(text, "composer_font_family", "New \"Face\"");
        expected.composer_font_family = "New \"Face\"";
        break;
      case 2:
        after = set(text, "show_welcome", false);
        expected.show_welcome = false;
        break;
      default:
        after = set(text, "telemetry", true);
        expected.telemetry = true;
        break;
    }
    ASSERT_TRUE(after) << "seed " << seed << " round " << round;
    auto reread = parse(*after);
    ASSERT_TRUE(reread) << "seed " << seed << " round " << round << "\n"
                        << text << "\n--\n"
                        << *after << "\n"
                        << reread.error();
    EXPECT_EQ(*reread, expected) << "seed " << seed << " round " << round << "\n" << *after;
    // Holds even for texts that end in the brace or in a line comment without a line break.
    EXPECT_EQ(after->back(), '\n');
  }
}

}  // namespace
}  // namespace quenna_app::settings::file
