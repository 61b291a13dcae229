/*
 * Checks the text form of a single keystroke in both directions. Accepted spellings are reduced to
 * one canonical text that parses back to an equal value, refused ones report which kind of error
 * they hold, and display() gives the wording shown to users. Comparison by keys alone is tested
 * apart from full equality.
 */
#include "ui/keystroke.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Keystroke, ParsesToCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Modifiers come out in the order cmd, ctrl, alt, shift, whatever order they were written in,
  // and a repeated one counts once: cmd-secondary-z is cmd-z. A dash in last place is the key
  // itself, so "secondary--" is cmd with the dash key.
  const Case cases[] = {
      {"z", "z"},
      {"cmd-shift-z", "cmd-shift-z"},
      {"shift-cmd-z", "cmd-shift-z"},
      {"secondary-z", "cmd-z"},
      {"secondary-shift-e", "cmd-shift-e"},
      {"ctrl-cmd-0", "cmd-ctrl-0"},
      {"alt-cmd-h", "cmd-alt-h"},
      {"cmd-alt-shift-k", "cmd-alt-shift-k"},
      {"alt-shift-left", "alt-shift-left"},
      {"secondary-\\", "cmd-\\"},
      {"secondary-|", "cmd-|"},
      {"secondary-,", "cmd-,"},
      {"ctrl-cmd-[", "cmd-ctrl-["},
      {"secondary--", "cmd--"},
      {"-", "-"},
      {"f10", "f10"},
      {"fn-f1", "fn-f1"},
      {"space", "space"},
      {"ctrl-space", "ctrl-space"},
      {"pagedown", "pagedown"},
      {"A", "A"},
      {"é", "é"},
      {"cmd-secondary-z", "cmd-z"},
  };
  for (const auto& c : cases) {
    auto keystroke = Keystroke::parse(c.text);
    ASSERT_TRUE(keystroke.has_value()) << c.text;
    EXPECT_EQ(keystroke->text(), c.canonical) << c.text;
    // Parsing leaves the typed character unset; the last test fills it in by hand.
    EXPECT_FALSE(keystroke->key_char.has_value());
    // The canonical text parses back to the same keystroke.
    EXPECT_EQ(Keystroke::parse(keystroke->text()), keystroke) << c.text;
  }
}

TEST(Keystroke, RefusesWhatIsNotAKeystroke) {
  struct Case {
    const char* text;
    KeystrokeError error;
  };
  // "cmd-" ends before any key, whereas "cmd--x" has "-x" left over, which names no key. Key names
  // are case-sensitive, so "Enter" fails although the single character "A" is a key. "\xff" is not
  // valid UTF-8.
  const Case cases[] = {
      {"", KeystrokeError::Empty},
      {"cmd-", KeystrokeError::Empty},
      {"command-z", KeystrokeError::UnknownModifier},
      {"a-b", KeystrokeError::UnknownModifier},
      {"cmd-foo", KeystrokeError::UnknownKey},
      {"Enter", KeystrokeError::UnknownKey},
      {"cmd--x", KeystrokeError::UnknownKey},
      {"f0", KeystrokeError::UnknownKey},
      {"f36", KeystrokeError::UnknownKey},
      {"ab", KeystrokeError::UnknownKey},
      {"\xff", KeystrokeError::UnknownKey},
  };
  for (const auto& c : cases) {
    auto keystroke = Keystroke::parse(c.text);
    ASSERT_FALSE(keystroke.has_value()) << c.text;
    EXPECT_EQ(keystroke.error(), c.error) << c.text;
    EXPECT_FALSE(message(keystroke.error()).empty());
  }
}

TEST(Keystroke, DisplayShowsThePhysicalKeys) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // On screen cmd reads Ctrl and ctrl reads Super.
  const Case cases[] = {
      {"secondary-s", "Ctrl+S"},
      {"cmd-shift-z", "Ctrl+Shift+Z"},
      {"ctrl-cmd-c", "Ctrl+Super+C"},
      {"alt-left", "Alt+Left"},
      {"f10", "F10"},
      {"pageup", "Page Up"},
      {"secondary-,", "Ctrl+,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keystroke::parse(c.text)->display(), c.shown) << c.text;
  }
}

TEST(Keystroke, SameKeysIgnoresTheTypedCharacter) {
  Keystroke typed = *Keystroke::parse("space");
  typed.key_char = " ";
  EXPECT_TRUE(typed.same_keys(*Keystroke::parse("space")));
  EXPECT_FALSE(typed.same_keys(*Keystroke::parse("shift-space")));
}

}  // namespace
}  // namespace ui
