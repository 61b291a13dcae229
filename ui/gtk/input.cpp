/*
 * Converts GTK key, button and text-position values to the ui types, and keystrokes back to
 * accelerator text. A key press is tried as a modifier key, then against the named keys, then as a
 * function key, and last by the character it types. For input methods, surrounding_text cuts out
 * the text around the selection and records where it starts, and surrounding_delete_range builds
 * on that to map a request in characters to the handler's UTF-16 units. The functions keep no
 * state between calls.
 */
#include "ui/gtk/input.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "zorl-common/utf.hpp"

namespace ui::gtk {

namespace {

struct NamedKey {
  guint keyval;
  std::string_view name;
};

// Keys with names, as the keystroke model writes them.
constexpr std::array kNamedKeys{
    NamedKey{GDK_KEY_BackSpace, "backspace"},
    NamedKey{GDK_KEY_Delete, "delete"},
    NamedKey{GDK_KEY_KP_Delete, "delete"},
    NamedKey{GDK_KEY_Tab, "tab"},
    NamedKey{GDK_KEY_ISO_Left_Tab, "tab"},
    NamedKey{GDK_KEY_KP_Tab, "tab"},
    NamedKey{GDK_KEY_Return, "enter"},
    NamedKey{GDK_KEY_KP_Enter, "enter"},
    NamedKey{GDK_KEY_ISO_Enter, "enter"},
    NamedKey{GDK_KEY_Escape, "escape"},
    NamedKey{GDK_KEY_space, "space"},
    NamedKey{GDK_KEY_KP_Space, "space"},
    NamedKey{GDK_KEY_Left, "left"},
    NamedKey{GDK_KEY_KP_Left, "left"},
    NamedKey{GDK_KEY_Right, "right"},
    NamedKey{GDK_KEY_KP_Right, "right"},
    NamedKey{GDK_KEY_Up, "up"},
    NamedKey{GDK_KEY_KP_Up, "up"},
    NamedKey{GDK_KEY_Down, "down"},
    NamedKey{GDK_KEY_KP_Down, "down"},
    NamedKey{GDK_KEY_Home, "home"},
    NamedKey{GDK_KEY_KP_Home, "home"},
    NamedKey{GDK_KEY_End, "end"},
    NamedKey{GDK_KEY_KP_End, "end"},
    NamedKey{GDK_KEY_Page_Up, "pageup"},
    NamedKey{GDK_KEY_KP_Page_Up, "pageup"},
    NamedKey{GDK_KEY_Page_Down, "pagedown"},
    NamedKey{GDK_KEY_KP_Page_Down, "pagedown"},
    NamedKey{GDK_KEY_Insert, "insert"},
    NamedKey{GDK_KEY_KP_Insert, "insert"},
    NamedKey{GDK_KEY_Menu, "menu"},
    NamedKey{GDK_KEY_Caps_Lock, "capslock"},
    NamedKey{GDK_KEY_Print, "printscreen"},
    NamedKey{GDK_KEY_Scroll_Lock, "scrolllock"},
    NamedKey{GDK_KEY_Pause, "pause"},
    NamedKey{GDK_KEY_Num_Lock, "numlock"},
};

// The accelerator names of the named keys (the first spelling of each wins).
constexpr std::pair<std::string_view, std::string_view> kAcceleratorNames[] = {
    {"backspace", "BackSpace"}, {"delete", "Delete"},      {"tab", "Tab"},
    {"enter", "Return"},        {"escape", "Escape"},      {"space", "space"},
    {"left", "Left"},           {"right", "Right"},        {"up", "Up"},
    {"down", "Down"},           {"home", "Home"},          {"end", "End"},
    {"pageup", "Page_Up"},      {"pagedown", "Page_Down"}, {"insert", "Insert"},
    {"menu", "Menu"},
};

// Caps Lock and Num Lock are not in this list: they have entries in kNamedKeys and so produce
// keystrokes.
bool is_modifier_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Hyper_L:
    case GDK_KEY_Hyper_R:
    case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_ISO_Level5_Shift:
    case GDK_KEY_Mode_switch:
      return true;
    default:
      return false;
  }
}

}  // namespace

Modifiers modifiers_from_state(GdkModifierType state) {
  Modifiers m;
  m.platform = (state & GDK_CONTROL_MASK) != 0;
  m.control = (state & GDK_SUPER_MASK) != 0;
  m.alt = (state & GDK_ALT_MASK) != 0;
  m.shift = (state & GDK_SHIFT_MASK) != 0;
  return m;
}

std::optional<Keystroke> keystroke_from_key(guint keyval, GdkModifierType state) {
  if (is_modifier_key(keyval)) return std::nullopt;
  Keystroke k;
  k.modifiers = modifiers_from_state(state);
  // Alt does not count as a shortcut modifier here, so Alt with a letter still carries a typed
  // character.
  bool shortcut = k.modifiers.platform || k.modifiers.control;
  // The table has to come before the character path, which would drop Tab, Return and Escape as
  // control characters.
  for (const auto& named : kNamedKeys) {
    if (named.keyval != keyval) continue;
    k.key = named.name;
    if (named.name == "space" && !shortcut) k.key_char = " ";
    return k;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) {
    // The function keys have consecutive values: GDK_KEY_F5 - GDK_KEY_F1 + 1 is 5, which gives
    // "f5".
    k.key = "f" + std::to_string(keyval - GDK_KEY_F1 + 1);
    return k;
  }
  gunichar typed = gdk_keyval_to_unicode(keyval);
  // gdk_keyval_to_unicode gives 0 for a key without a character, so the first test catches those
  // as well as the control characters.
  if (typed < 0x20 || typed == 0x7f || (typed >= 0x80 && typed < 0xa0)) return std::nullopt;
  // Bindings name a letter in lower case and the Shift key separately.
  gunichar key = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  if (key == 0) key = typed;
  zorl_common::utf::append_utf8(k.key, static_cast<char32_t>(key));
  // A symbol that needs Shift ("|" is Shift+\ here) is named by the symbol alone, as the key
  // tables write it; Shift stays only with letters, where it is not part of the key's name.
  if (k.modifiers.shift && gdk_keyval_to_lower(keyval) == gdk_keyval_to_upper(keyval)) {
    // Equal lower and upper forms mean the key has no case. Shift with the A key gives key "a",
    // keeps Shift and types "A"; for "|" both forms are the same, so Shift is cleared.
    k.modifiers.shift = false;
  }
  if (!shortcut) {
    std::string text;
    zorl_common::utf::append_utf8(text, static_cast<char32_t>(typed));
    k.key_char = std::move(text);
  }
  return k;
}

std::optional<MouseButton> mouse_button_from_number(guint number) {
  // Under X11, numbers 4 to 7 stand for scrolling, so they give no button.
  switch (number) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    case 8:
      return MouseButton::Back;
    case 9:
      return MouseButton::Forward;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> accelerator_of(const Keystroke& keystroke) {
  std::string accel;
  if (keystroke.modifiers.platform) accel += "<Control>";
  if (keystroke.modifiers.control) accel += "<Super>";
  if (keystroke.modifiers.alt) accel += "<Alt>";
  if (keystroke.modifiers.shift) accel += "<Shift>";
  const std::string& key = keystroke.key;
  for (const auto& [name, accel_name] : kAcceleratorNames) {
    if (key == name) return accel + std::string(accel_name);
  }
  // "f12" becomes "F12", while a lone "f" is too short to match and goes on as a letter.
  if (key.size() >= 2 && key[0] == 'f' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return accel + "F" + key.substr(1);
  }
  // Named keys without an entry in kAcceleratorNames, such as "capslock", end here, because only a
  // single character can be looked up below.
  if (key.empty() || zorl_common::utf::scalar_count(key) != 1) return std::nullopt;
  std::size_t length = 0;
  char32_t c = zorl_common::utf::decode_at(key, 0, &length);
  // A symbol is written by GDK's name for its key: "," becomes "comma".
  const char* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(c)));
  if (name == nullptr) return std::nullopt;
  return accel + name;
}

std::optional<Surrounding> surrounding_text(PlatformInputHandler& handler) {
  auto selection = handler.selected_text_range(false);
  if (!selection) return std::nullopt;
  Utf16Range range = selection->range;
  // A selection from 300 to 310 asks for 44 to 566. One that starts at 100 asks from 0, because
  // taking 256 away would pass the start of the text.
  Utf16Range wanted{range.start > kSurroundingContext ? range.start - kSurroundingContext : 0,
                    range.end + kSurroundingContext};
  std::optional<Utf16Range> adjusted;
  auto text = handler.text_for_range(wanted, adjusted);
  if (!text) return std::nullopt;
  Surrounding s;
  // The handler can report through `adjusted` that its text covers another range; offsets then
  // count from that start.
  s.covered = adjusted.value_or(wanted);
  s.text = zorl_common::utf::sanitize_utf8(*text);
  // This has to come before the subtractions below, which need a selection that starts inside the
  // covered text.
  if (range.start < s.covered.start || range.end < range.start) return std::nullopt;
  // With covered.start at 44 and a selection from 300 to 310, the cursor is at unit 266 and the
  // anchor at 256; a reversed selection swaps them. Both are then turned into byte offsets.
  std::size_t cursor16 = (selection->reversed ? range.start : range.end) - s.covered.start;
  std::size_t anchor16 = (selection->reversed ? range.end : range.start) - s.covered.start;
  s.cursor_byte = static_cast<int>(zorl_common::utf::byte_offset_of_utf16(s.text, cursor16));
  s.anchor_byte = static_cast<int>(zorl_common::utf::byte_offset_of_utf16(s.text, anchor16));
  return s;
}

std::optional<Utf16Range> surrounding_delete_range(PlatformInputHandler& handler, int offset,
                                                   int count) {
  if (count < 0) return std::nullopt;
  auto s = surrounding_text(handler);
  if (!s) return std::nullopt;
  namespace utf = zorl_common::utf;
  // The input method counts whole characters, so the byte cursor first becomes a scalar index. The
  // wider type keeps the sums below from overflowing an int.
  auto cursor_scalar = static_cast<long long>(
      utf::scalar_offset_of_byte(s->text, static_cast<std::size_t>(s->cursor_byte)));
  long long start = cursor_scalar + offset;
  long long end = start + count;
  auto scalars = static_cast<long long>(utf::scalar_count(s->text));
  if (start < 0 || end > scalars) return std::nullopt;
  // Take covered.start 10 and a text of "a", an emoji of two UTF-16 units and "b", with the cursor
  // behind the emoji at scalar 2. Offset -1 and count 1 select scalars 1 to 2, which are units 1
  // to 3, so the result is 11 to 13.
  return Utf16Range{
      s->covered.start + utf::utf16_offset_of_scalar(s->text, static_cast<std::size_t>(start)),
      s->covered.start + utf::utf16_offset_of_scalar(s->text, static_cast<std::size_t>(end))};
}

std::size_t preedit_cursor_utf16(std::string_view preedit, int cursor_chars) {
  // A negative count would turn into a huge number in the cast below, so it is treated as the
  // start.
  if (cursor_chars <= 0) return 0;
  return zorl_common::utf::utf16_offset_of_scalar(preedit, static_cast<std::size_t>(cursor_chars));
}

}  // namespace ui::gtk
