#pragma once

// Translation of the desktop's input into our events: physical keys into keystrokes (Ctrl
// gives `cmd`, Super `ctrl`, Alt `alt`), pointer buttons, and the input method's character
// counts into the UTF-16 units our input handlers speak. Conversions between units happen
// here and nowhere else.

#include <gtk/gtk.h>

#include <cstddef>
#include <optional>
#include <string>

#include "ui/keystroke.hpp"
#include "ui/platform.hpp"

namespace ui::gtk {

// Our modifiers for a desktop modifier state.
Modifiers modifiers_from_state(GdkModifierType state);

// The keystroke of a key press: `keyval` is the key as the layout reads it, `state` the
// modifiers held. None for a key that only changes modifiers (Shift, Ctrl...). The typed
// character is set for keys that type one while no shortcut modifier is held.
std::optional<Keystroke> keystroke_from_key(guint keyval, GdkModifierType state);

// The button of a desktop button number (1 left, 2 middle, 3 right, 8 back, 9 forward).
std::optional<MouseButton> mouse_button_from_number(guint number);

// The desktop's accelerator text for a keystroke, for showing it in a menu ("<Control>s");
// none for a key the desktop cannot name.
std::optional<std::string> accelerator_of(const Keystroke& keystroke);

// The text around the selection as the input method asks for it: `text` covers `covered`,
// and the cursor (the selection's moving end) and anchor are byte offsets into `text`.
struct Surrounding {
  std::string text;
  Utf16Range covered;
  int cursor_byte = 0;
  int anchor_byte = 0;
};

// At most this many UTF-16 units on each side of the selection are handed to the input method.
inline constexpr std::size_t kSurroundingContext = 256;

// The surrounding text of the handler's selection; none when there is no selection or text.
std::optional<Surrounding> surrounding_text(PlatformInputHandler& handler);

// The range the input method asks to delete: `offset` characters from the cursor (negative is
// before it) and `count` characters on, in UTF-16 units of the handler's text. None when there
// is no selection or the range leaves the text.
std::optional<Utf16Range> surrounding_delete_range(PlatformInputHandler& handler, int offset,
                                                   int count);

// The cursor of a preedit text in UTF-16 units, from the input method's count of characters.
std::size_t preedit_cursor_utf16(std::string_view preedit, int cursor_chars);

}  // namespace ui::gtk
