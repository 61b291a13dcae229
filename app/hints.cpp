/*
 * Builds the status line's hint text. `line` walks the hints in order and asks `key_pressed` for
 * the key of each hint that has an action; the lookup runs on each call and nothing is kept.
 */
#include "app/hints.hpp"

#include <fmt/format.h>

#include <vector>

#include "app/keymap.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/key_caps.hpp"

namespace quenna_app::hints {

std::optional<ui::Keystroke> key_pressed(const ui::Action& action, const ui::FocusHandle& focus,
                                         ui::Window& window) {
  const ui::KeyBinding* binding =
      window.focus().highest_precedence_binding(action, focus, window.app());
  if (binding == nullptr || binding->keystrokes.empty()) return std::nullopt;
  // A binding of several keystrokes is hinted by its first.
  return keymap::as_pressed(binding->keystrokes.front());
}

std::optional<std::string> line(std::span<const Hint> hints, const ui::FocusHandle& focus,
                                ui::Window& window) {
  std::vector<std::string> texts;
  for (const Hint& hint : hints) {
    if (hint.action == nullptr) {
      texts.push_back(hint.text);
    } else if (auto pressed = key_pressed(*hint.action, focus, window)) {
      texts.push_back(fmt::format("{} {}", ui::kit::key_caps_text(*pressed), hint.text));
    }
  }
  // With no hints, or with key hints alone and none of them bound, nothing was collected, and the
  // caller gets none instead of an empty string.
  if (texts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(texts, " \u00b7 "));
}

}  // namespace quenna_app::hints
