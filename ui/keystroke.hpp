#pragma once

// Keystrokes and their text form. A keystroke text is modifier words, each followed by
// "-", then the key: "cmd-shift-z", "secondary-,", "f10", "A". The modifier words are
// "cmd", "ctrl", "alt", "shift" and "fn"; "secondary" is the primary shortcut modifier
// and names the same keystroke as "cmd". The words keep the names the key tables are
// written in; which physical key each stands for is the platform backend's concern
// (there Ctrl gives `cmd`, Super `ctrl` and Alt `alt`).
//
// Backends report a letter as its lower-case key with `shift` when shift is held
// ("cmd-shift-z"), and a symbol that needs shift as the symbol itself without `shift`
// ("cmd-|", "cmd-?"), the form the key tables are written in.
//
// The canonical text, which key tables compare, lists the modifiers in the order cmd,
// ctrl, alt, shift, fn, each once, then the key. A key is either one Unicode scalar value
// (kept as written) or a lower-case name from a fixed list ("space", "enter", "f1"...).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Modifiers {
  bool control = false;   // "ctrl"
  bool alt = false;       // "alt"
  bool shift = false;     // "shift"
  bool platform = false;  // "cmd" ("secondary")
  bool function = false;  // "fn"
  bool any() const { return control || alt || shift || platform || function; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class KeystrokeError : std::uint8_t {
  Empty,            // no key
  UnknownModifier,  // a word before the key is not a modifier
  UnknownKey,       // the key is neither one character nor a known key name
};
std::string_view message(KeystrokeError error);

struct Keystroke {
  Modifiers modifiers;
  // One character ("a", "?", "é") or a key name ("space", "up", "f10").
  std::string key;
  // The text the key types, when it types one; bindings ignore it.
  std::optional<std::string> key_char;

  // Parses a keystroke text; `key_char` is left empty.
  static std::expected<Keystroke, KeystrokeError> parse(std::string_view text);
  // The canonical text.
  std::string text() const;
  // The keys as the writer presses them on this platform ("Ctrl+Shift+Z"), for hints.
  std::string display() const;

  // Same modifiers and key (the typed character is not compared).
  bool same_keys(const Keystroke& other) const {
    return modifiers == other.modifiers && key == other.key;
  }
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// A key pressed (`is_held`: repeated while held down) or released.
struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
};
struct KeyUpEvent {
  Keystroke keystroke;
};

}  // namespace ui
