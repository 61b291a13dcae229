#pragma once

// The status bar's line of key hints: the commands that apply where the keyboard is, each with
// the keys that invoke it as the writer presses them. Keys are never written into a hint; they
// are looked up in the bindings in force, so the line shows the writer's own bindings and
// leaves out a command that has no key.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ui/action.hpp"
#include "ui/focus.hpp"
#include "ui/keystroke.hpp"
#include "ui/window.hpp"

namespace quenna_app::hints {

// One item of the line: a text shown as it is, or a key hint, shown as its action's keys as
// pressed, a space and the word, or as nothing when the action has no key.
struct Hint {
  // The action of a key hint; null for a text.
  std::unique_ptr<ui::Action> action;
  // The text, or the word of a key hint.
  std::string text;

  static Hint plain(std::string text) { return Hint{nullptr, std::move(text)}; }
  static Hint key(const ui::Action& action, std::string word) {
    return Hint{action.boxed_clone(), std::move(word)};
  }
};

// The first keystroke of the highest-precedence binding of `action` where `focus` would hold
// the keyboard in `window`, as pressed (a shifted symbol becomes shift plus its key); none
// when the action has no binding there.
std::optional<ui::Keystroke> key_pressed(const ui::Action& action, const ui::FocusHandle& focus,
                                         ui::Window& window);

// The hints as text joined by " · ", key hints without a key left out; none when nothing is
// left.
std::optional<std::string> line(std::span<const Hint> hints, const ui::FocusHandle& focus,
                                ui::Window& window);

}  // namespace quenna_app::hints
