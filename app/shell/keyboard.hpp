#pragma once

// The window key table: moving the keyboard between the page and the panes, the find keys,
// f10, and the keys of the outline ("Outline"), the history pane ("History") and the Export
// All list ("ExportAllList"). A keystroke bound in a pane's key context acts only while the
// keyboard is inside that pane, so escape is the outline's FocusQuenna, the history pane's
// StopNaming and the page's own escape on the page.

#include <string>
#include <string_view>
#include <vector>

#include "ui/keymap.hpp"

namespace quenna_app::shell::keyboard {

// The 30 bindings of a document window, in order: the focus keys, escape in the outline,
// f10 and the find keys, the outline's six, the history pane's seven and the Export All
// list's four. The keys without a context and the history pane's pass through the platform's
// key hook; the outline's and the list's are made directly.
std::vector<ui::KeyBinding> bindings();

// The key tables' hook: the texts to bind for a keystroke text, as the platform's key hook
// maps its keystroke; a text it leaves as it is stays as written ("cmd-h" is not rewritten).
std::vector<std::string> key_texts(std::string_view text);

}  // namespace quenna_app::shell::keyboard
