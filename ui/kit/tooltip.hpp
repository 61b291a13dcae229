#pragma once

// Tooltips: a small dark (light in the dark mode) box with a text and, optionally, the keys
// bound to a command. A box shows one through `Div::tooltip` with `tooltip_renderer`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/action.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

class Tooltip : public Component {
 public:
  explicit Tooltip(std::string text) : text_(std::move(text)) {}
  // Shows the keys of `keystroke` after the text.
  Tooltip keystroke(std::optional<Keystroke> keystroke) && {
    keystroke_ = std::move(keystroke);
    return std::move(*this);
  }

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string text_;
  std::optional<Keystroke> keystroke_;
};

// The first keystroke of the binding that would dispatch `action` from the focused element of
// `window` (or from the root when nothing is focused); none when no binding applies.
std::optional<Keystroke> keystroke_for(const Action& action, const Window& window, App& app);

// A renderer for `Div::tooltip` showing `text` and, when given, the keys bound to `action`
// where the keyboard is when the tooltip shows.
std::function<AnyElement(Window&, App&)> tooltip_renderer(
    std::string text, std::shared_ptr<const Action> action = nullptr);

}  // namespace ui::kit
