#pragma once

// Keys as the writer presses them: a keystroke turned into the names of its physical keys, in
// the order Ctrl, Alt, Shift, Super, then the key ("cmd-shift-/" → Ctrl, Shift, /). The key
// tables' `cmd` is the Ctrl key and their `ctrl` the Super key on this platform. Joined by "+"
// this is the short key display that hints and tooltips show ("Ctrl+Shift+/", "Space").

#include <string>
#include <vector>

#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

// The names of the keys to press, one per key.
std::vector<std::string> key_caps(const Keystroke& keystroke);
// The key caps joined by "+".
std::string key_caps_text(const Keystroke& keystroke);

// The key caps of a keystroke drawn as small rounded boxes side by side.
class KeyCaps : public Component {
 public:
  explicit KeyCaps(Keystroke keystroke) : keystroke_(std::move(keystroke)) {}
  // Caps drawn on a dark surface (a tooltip) use light edges.
  KeyCaps on_dark(bool dark = true) && {
    on_dark_ = dark;
    return std::move(*this);
  }

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  Keystroke keystroke_;
  bool on_dark_ = false;
};

}  // namespace ui::kit
