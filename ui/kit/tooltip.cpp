/*
 * Draws a text box with optional key caps and builds the closure that creates it on demand. The
 * closure looks the shortcut up at each call, passing the focus's context stack to the keymap, so
 * the keys follow the keyboard focus at that moment and not when the tooltip was attached.
 */
#include "ui/kit/tooltip.hpp"

#include <utility>

#include "ui/app.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

AnyElement Tooltip::render(Window&, App& app) {
  const Theme& t = theme(app);
  Hsla text_color = t.is_dark() ? t.colors.popover_foreground : Hsla{0, 0, 0.98f, 1};
  Div box = div()
                .flex_row()
                .items(Align::Center)
                .gap(Length::px(6))
                .px(Length::px(8))
                .py(Length::px(4))
                .bg(t.colors.tooltip)
                .rounded(4)
                .text_color(text_color)
                .text_size(12)
                .line_height(Length::px(16))
                .whitespace_nowrap()
                .child(Text(text_));
  if (t.is_dark()) std::move(box).border(Edges::all(1), t.colors.border);
  // Without a keystroke, or with one whose key is empty, the box holds the text alone.
  if (keystroke_ && !keystroke_->key.empty()) {
    // The caps are told they sit on dark when the theme is light, matching the near-white text
    // picked above.
    std::move(box).child(KeyCaps(*keystroke_).on_dark(!t.is_dark()));
  }
  return box;
}

std::optional<Keystroke> keystroke_for(const Action& action, const Window& window, App& app) {
  std::vector<KeyContext> stack = window.focus().context_stack();
  const KeyBinding* binding = app.keymap().highest_precedence_binding(action, stack);
  if (binding == nullptr || binding->keystrokes.empty()) return std::nullopt;
  return binding->keystrokes.front();
}

std::function<AnyElement(Window&, App&)> tooltip_renderer(std::string text,
                                                          std::shared_ptr<const Action> action) {
  return [text = std::move(text), action = std::move(action)](Window& window, App& app) {
    std::optional<Keystroke> keys;
    if (action) keys = keystroke_for(*action, window, app);
    // `text` is copied, not moved, so the closure can be called again.
    return AnyElement(Tooltip(text).keystroke(std::move(keys)));
  };
}

}  // namespace ui::kit
