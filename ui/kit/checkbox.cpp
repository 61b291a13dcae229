/*
 * Draws a check box from the state its owner passes in and hands interaction to toggle_behaviour.
 * Rendering reads checked_ but does not change it, so a click shows only once the owner builds the
 * box again with the new value. The focus handle is fetched first, because both the behaviour and
 * the border colour depend on it.
 */
#include "ui/kit/checkbox.hpp"

#include <utility>

#include "ui/app.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/window.hpp"

namespace ui::kit {

#define UI_KIT_SETTER(name, param, body) \
  Checkbox Checkbox::name(param)&& {     \
    body;                                \
    return std::move(*this);             \
  }
UI_KIT_SETTER(checked, bool on, checked_ = on)
UI_KIT_SETTER(label, std::string label, label_ = std::move(label))
UI_KIT_SETTER(disabled, bool disabled, disabled_ = disabled)
UI_KIT_SETTER(tooltip, std::string text, tooltip_ = std::move(text))
UI_KIT_SETTER(on_click, ToggleHandler handler, on_click_ = std::move(handler))
#undef UI_KIT_SETTER

AnyElement Checkbox::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // A disabled box keeps its handle but stops being a tab stop.
  FocusHandle focus = kept_focus(window, id_, !disabled_);
  bool focused = window.is_focused(focus);
  float dim = disabled_ ? 0.5f : 1.0f;

  Div root = div().id(id_).flex_row().items(Align::Center).gap(Length::px(6)).flex_none();
  root = toggle_behaviour(std::move(root), checked_, disabled_, on_click_, focus);
  if (tooltip_) std::move(root).tooltip(tooltip_renderer(*tooltip_));

  // The outline's strength depends on both states: 1.0 when checked, 0.4 when unchecked, and half
  // of each, 0.5 and 0.2, when disabled. Focus overrides all four with the ring colour.
  Div square = div()
                   .id("box")
                   .flex_none()
                   .size(Length::px(16))
                   .rounded(4)
                   .items(Align::Center)
                   .justify(Justify::Center)
                   .border(Edges::all(1), focused ? t.colors.ring
                                                  : with_alpha_factor(t.colors.foreground,
                                                                      checked_ ? dim : 0.4f * dim));
  // Only the fill is dimmed when disabled; the mark keeps its full colour.
  if (checked_) {
    std::move(square)
        .bg(with_alpha_factor(t.colors.primary, dim))
        .child(Icon("check").size(12).stroke_width(3).color(t.colors.primary_foreground));
  }
  std::move(root).child(std::move(square));
  if (label_) {
    std::move(root).child(div()
                              .text_size(14)
                              .text_color(with_alpha_factor(t.colors.foreground, dim))
                              .child(Text(*label_)));
  }
  Record r;
  r.id = id_;
  r.kind = "checkbox";
  r.label = label_.value_or("");
  r.selected = checked_;
  r.disabled = disabled_;
  r.focused = focused;
  r.tooltip = tooltip_;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
