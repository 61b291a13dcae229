/*
 * Checks that `as_pressed` turns a symbol typed with shift into the key that carries it plus
 * shift, and drops the character such a stroke would type.
 */
#include "app/keymap.hpp"

#include <gtest/gtest.h>

namespace quenna_app::keymap {
namespace {

ui::Keystroke stroke(std::string_view text) {
  auto parsed = ui::Keystroke::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(ui::Keystroke{});
}

TEST(Keymap, AsPressed) {
  // Shift is not doubled when already given: `shift-+` becomes `shift-=`. Strokes that name an
  // unshifted key, such as `/` or `cmd--`, come back as they were.
  const std::pair<const char*, const char*> cases[] = {
      {"cmd-?", "cmd-shift-/"},
      {"\"", "shift-'"},
      {"shift-+", "shift-="},
      {"~", "shift-`"},
      {"ctrl-alt-|", "ctrl-alt-shift-\\"},
      {"{", "shift-["},
      {"ctrl-a", "ctrl-a"},
      {"space", "space"},
      {"f10", "f10"},
      {"shift-a", "shift-a"},
      {"/", "/"},
      {"cmd--", "cmd--"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(as_pressed(stroke(given)), stroke(expected)) << given;
  }
}

TEST(Keymap, AsPressedTypesNoCharacterForASpelledSymbol) {
  ui::Keystroke question = stroke("cmd-?");
  question.key_char = "?";
  EXPECT_EQ(as_pressed(question).key_char, std::nullopt);

  ui::Keystroke letter = stroke("a");
  letter.key_char = "a";
  EXPECT_EQ(as_pressed(letter), letter);
}

}  // namespace
}  // namespace quenna_app::keymap
