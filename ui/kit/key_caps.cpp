/*
 * Turns a keystroke into readable key labels, as a list, as one string or as a row of small boxes.
 * The list is built in one place, and both the string and the drawn row take their labels from it,
 * so the names and their order agree in hints and boxes.
 */
#include "ui/kit/key_caps.hpp"

#include <cctype>
#include <utility>

#include "ui/kit/theme.hpp"
#include "zorl-common/utf.hpp"

namespace ui::kit {
namespace {

std::string key_name(const std::string& key) {
  if (key.empty()) return key;
  if (zorl_common::utf::scalar_count(key) == 1) {
    // The size test keeps multi-byte characters out of `toupper`: "a" becomes "A", while "é" is
    // one character in two bytes and is returned as it is. The cast matters because a negative
    // `char` is undefined for these functions.
    if (key.size() == 1 && std::islower(static_cast<unsigned char>(key[0]))) {
      return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    }
    return key;
  }
  if (key == "pageup") return "Page Up";
  if (key == "pagedown") return "Page Down";
  if (key == "capslock") return "Caps Lock";
  if (key == "printscreen") return "Print Screen";
  if (key == "scrolllock") return "Scroll Lock";
  if (key == "numlock") return "Num Lock";
  if (key == "escape") return "Esc";
  if (key[0] == 'f' && key.size() > 1 && std::isdigit(static_cast<unsigned char>(key[1]))) {
    return "F" + key.substr(1);
  }
  // Only the first letter is raised ("space" to "Space"), so a name that needs a space or a short
  // form must have its own line above.
  std::string out = key;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

std::vector<std::string> key_caps(const Keystroke& keystroke) {
  std::vector<std::string> caps;
  const Modifiers& m = keystroke.modifiers;
  if (m.platform) caps.emplace_back("Ctrl");
  if (m.alt) caps.emplace_back("Alt");
  if (m.shift) caps.emplace_back("Shift");
  if (m.control) caps.emplace_back("Super");
  if (m.function) caps.emplace_back("Fn");
  // A keystroke of modifiers alone gives just their caps, with no empty cap at the end.
  if (!keystroke.key.empty()) caps.push_back(key_name(keystroke.key));
  return caps;
}

std::string key_caps_text(const Keystroke& keystroke) {
  std::string out;
  for (const std::string& cap : key_caps(keystroke)) {
    if (!out.empty()) out += '+';
    out += cap;
  }
  return out;
}

AnyElement KeyCaps::render(Window&, App& app) {
  const Theme& t = theme(app);
  Hsla edge = on_dark_ ? Hsla{0, 0, 1, 0.35f} : t.colors.border;
  Div row = div().flex_row().gap(Length::px(2)).items(Align::Center).flex_none();
  for (std::string& cap : key_caps(keystroke_)) {
    std::move(row).child(div()
                             .flex_none()
                             .min_w(Length::px(16))
                             .h(Length::px(16))
                             .px(Length::px(4))
                             .items(Align::Center)
                             .justify(Justify::Center)
                             .border(Edges::all(1), edge)
                             .rounded(3)
                             .text_size(10)
                             .line_height(Length::px(12))
                             .whitespace_nowrap()
                             .child(Text(std::move(cap))));
  }
  return row;
}

}  // namespace ui::kit
