/*
 * Turns keystroke texts into modifier flags plus a key, and back into text. `parse` takes modifier
 * words off the front and checks what is left as a key; `text` writes the flags in one fixed
 * order, so differing spellings of a keystroke end up equal. `display` builds a separate form for
 * people, with other modifier names, that is not meant to be parsed again.
 */
#include "ui/keystroke.hpp"

#include <array>
#include <cctype>

#include "zorl-common/utf.hpp"

namespace ui {
namespace {

constexpr std::array<std::string_view, 21> kNamedKeys = {
    "backspace", "delete", "tab",      "enter",       "escape",     "space",  "left",
    "right",     "up",     "down",     "home",        "end",        "pageup", "pagedown",
    "insert",    "menu",   "capslock", "printscreen", "scrolllock", "pause",  "numlock",
};

bool is_function_key(std::string_view key) {
  // f1 to f35
  if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
  // The length check above leaves at most two digits, so the number cannot overflow.
  int number = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // The first digit is tested on its own because "f05" would otherwise pass as 5 and give one key
  // two spellings.
  return key[1] != '0' && number >= 1 && number <= 35;
}

bool is_key(std::string_view key) {
  if (key.empty()) return false;
  // Counts scalars, not bytes, so "é" is one character although it takes two bytes in UTF-8.
  // Validity is checked before counting.
  if (zorl_common::utf::is_valid_utf8(key) && zorl_common::utf::scalar_count(key) == 1) {
    return true;
  }
  for (auto name : kNamedKeys) {
    if (key == name) return true;
  }
  return is_function_key(key);
}

// Sets a flag rather than adding to a list, so repeated words and their order leave no trace:
// "shift-cmd-shift-a" equals "cmd-shift-a".
bool set_modifier(Modifiers& modifiers, std::string_view word) {
  if (word == "cmd" || word == "secondary") {
    modifiers.platform = true;
  } else if (word == "ctrl") {
    modifiers.control = true;
  } else if (word == "alt") {
    modifiers.alt = true;
  } else if (word == "shift") {
    modifiers.shift = true;
  } else if (word == "fn") {
    modifiers.function = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string_view message(KeystrokeError error) {
  switch (error) {
    case KeystrokeError::Empty:
      return "a keystroke needs a key";
    case KeystrokeError::UnknownModifier:
      return "a keystroke's modifiers are cmd, ctrl, alt, shift, fn and secondary";
    case KeystrokeError::UnknownKey:
      return "a keystroke's key is one character or a key name";
  }
  return "";
}

std::expected<Keystroke, KeystrokeError> Keystroke::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(KeystrokeError::Empty);
  Keystroke keystroke;
  std::string_view rest = text;
  // Every "-" that follows a word ends a modifier; the key is what is left. A key may
  // itself be "-" ("cmd--").
  for (;;) {
    // For "cmd--" the first round takes "cmd-" and leaves "-", whose dash at index 0 ends the loop
    // and becomes the key. For "cmd-" the dash is the last character, so the loop stops at once
    // and the branch below reports the missing key.
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) break;
    if (!set_modifier(keystroke.modifiers, rest.substr(0, dash))) {
      return std::unexpected(KeystrokeError::UnknownModifier);
    }
    rest.remove_prefix(dash + 1);
  }
  if (rest.empty()) return std::unexpected(KeystrokeError::Empty);
  if (rest.size() > 1 && rest.back() == '-' && rest != "-") {
    // "cmd-" style: a word with a dangling dash.
    std::string_view word = rest.substr(0, rest.size() - 1);
    // The word decides the error: "cmd-" is Empty, "foo-" is UnknownModifier.
    if (!set_modifier(keystroke.modifiers, word)) {
      return std::unexpected(KeystrokeError::UnknownModifier);
    }
    return std::unexpected(KeystrokeError::Empty);
  }
  if (!is_key(rest)) return std::unexpected(KeystrokeError::UnknownKey);
  keystroke.key = std::string(rest);
  return keystroke;
}

std::string Keystroke::text() const {
  std::string out;
  if (modifiers.platform) out += "cmd-";
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.function) out += "fn-";
  out += key;
  return out;
}

std::string Keystroke::display() const {
  std::string out;
  // The platform maps Ctrl to `cmd`, Super to `ctrl` and Alt to `alt`.
  if (modifiers.platform) out += "Ctrl+";
  if (modifiers.control) out += "Super+";
  if (modifiers.alt) out += "Alt+";
  if (modifiers.shift) out += "Shift+";
  if (modifiers.function) out += "Fn+";
  if (zorl_common::utf::scalar_count(key) == 1) {
    // Just single-byte keys are upper-cased, since `toupper` works on one byte; "é" is shown as it
    // is. The cast matters because a negative `char` is not a valid argument.
    if (key.size() == 1 && std::islower(static_cast<unsigned char>(key[0]))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    } else {
      out += key;
    }
    return out;
  }
  if (key == "pageup") {
    out += "Page Up";
  } else if (key == "pagedown") {
    out += "Page Down";
  } else if (is_function_key(key)) {
    out += 'F';
    out += key.substr(1);
  } else {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    out += key.substr(1);
  }
  return out;
}

}  // namespace ui
