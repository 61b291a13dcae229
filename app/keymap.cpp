/*
 * A keystroke's one-character key is looked up among the shifted symbols of a US keyboard, and a
 * match is rebuilt as its base key plus shift.
 */
#include "app/keymap.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quenna_app::keymap {
namespace {

constexpr std::array<std::pair<char, std::string_view>, 21> kShifted = {{
    {'~', "`"}, {'!', "1"},  {'@', "2"}, {'#', "3"}, {'$', "4"}, {'%', "5"}, {'^', "6"},
    {'&', "7"}, {'*', "8"},  {'(', "9"}, {')', "0"}, {'_', "-"}, {'+', "="}, {'{', "["},
    {'}', "]"}, {'|', "\\"}, {':', ";"}, {'"', "'"}, {'<', ","}, {'>', "."}, {'?', "/"},
}};

}  // namespace

ui::Keystroke as_pressed(const ui::Keystroke& keystroke) {
  if (keystroke.key.size() == 1) {
    for (const auto& [symbol, key] : kShifted) {
      if (keystroke.key[0] != symbol) continue;
      // Built afresh rather than copied, so the typed character of `keystroke` does not come
      // along; only its modifiers do.
      ui::Keystroke pressed;
      pressed.modifiers = keystroke.modifiers;
      pressed.modifiers.shift = true;
      pressed.key = std::string(key);
      return pressed;
    }
  }
  return keystroke;
}

}  // namespace quenna_app::keymap
