#pragma once

// Keystrokes shown as the keys the writer presses: a shifted symbol is spelled as shift plus
// the key that carries it on a US keyboard, so hints read "cmd-shift-/" rather than "cmd-?".

#include "ui/keystroke.hpp"

namespace quenna_app::keymap {

// `keystroke` with a shifted symbol key ("?", "+", "\"" ...) replaced by its unshifted key,
// shift set and no typed character; any other keystroke unchanged.
ui::Keystroke as_pressed(const ui::Keystroke& keystroke);

}  // namespace quenna_app::keymap
