/*
 * Turns a chain of setter calls into one frame's button element. The setters only store values.
 * When the frame asks for layout, render takes sizes from metrics and colours from look, builds
 * the row, attaches pointer and keyboard handling, and reports a record that the component base
 * completes with bounds when it paints. Focus is the state that outlasts the object: it is kept in
 * the window under the button's id, so the id must stay the same from frame to frame.
 */
#include "ui/kit/button.hpp"

#include <utility>

#include "ui/app.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/window.hpp"

namespace ui::kit {
namespace {

struct Metrics {
  float height;
  float padding;
  float text_size;
  float icon_size;
};

Metrics metrics(ButtonSize size) {
  switch (size) {
    case ButtonSize::XSmall:
      return {20, 6, 12, 14};
    case ButtonSize::Small:
      return {24, 8, 12, 14};
    case ButtonSize::Medium:
      return {32, 12, 14, 16};
    case ButtonSize::Large:
      return {40, 16, 16, 18};
  }
  // Reached only by a value outside the enum; it gives the Medium sizes.
  return {32, 12, 14, 16};
}

}  // namespace

// Each setter consumes a temporary and returns it by value, so calls chain, while a named button
// has to be moved and the result kept. Flags pass an empty parameter. Setters with two parameters
// are written out below, since the comma would split the macro's arguments.
#define UI_KIT_SETTER(name, param, body) \
  Button Button::name(param)&& {         \
    body;                                \
    return std::move(*this);             \
  }

UI_KIT_SETTER(label, std::string label, label_ = std::move(label))
UI_KIT_SETTER(icon, std::string name, icon_ = std::move(name))
UI_KIT_SETTER(icon_size, float pixels, icon_size_ = pixels)
UI_KIT_SETTER(icon_color, Hsla color, icon_color_ = color)
UI_KIT_SETTER(child, AnyElement element, child_ = std::move(element))
UI_KIT_SETTER(variant, ButtonVariant variant, variant_ = variant)
UI_KIT_SETTER(size, ButtonSize size, size_ = size)
UI_KIT_SETTER(compact, , compact_ = true)
UI_KIT_SETTER(full_width, , full_width_ = true)
UI_KIT_SETTER(selected, bool selected, selected_ = selected)
UI_KIT_SETTER(disabled, bool disabled, disabled_ = disabled)
UI_KIT_SETTER(accessible_label, std::string text, accessible_label_ = std::move(text))
UI_KIT_SETTER(on_click, ClickHandler handler, on_click_ = std::move(handler))
UI_KIT_SETTER(not_tab_stop, , tab_stop_ = false)

#undef UI_KIT_SETTER

Button Button::box(float width, float height) && {
  box_ = Size{width, height};
  return std::move(*this);
}

Button Button::tooltip(std::string text, std::shared_ptr<const Action> action) && {
  tooltip_ = std::move(text);
  tooltip_action_ = std::move(action);
  return std::move(*this);
}

Button::Look Button::look(ButtonVariant variant, bool selected, bool disabled, App& app) {
  const ThemeColors& c = theme(app).colors;
  // The fields run background, text, border, hover. Ghost uses this starting look unchanged and
  // Outline replaces only its border.
  Look l{Hsla::transparent(), c.foreground, Hsla::transparent(), c.accent};
  switch (variant) {
    case ButtonVariant::Primary:
      l = {c.primary, c.primary_foreground, Hsla::transparent(),
           with_alpha_factor(c.primary, 0.88f)};
      break;
    case ButtonVariant::Secondary:
      l = {c.background, c.foreground, c.border, c.accent};
      break;
    case ButtonVariant::Ghost:
      break;
    case ButtonVariant::Outline:
      l.border = c.input;
      break;
    case ButtonVariant::Danger:
      l = {c.danger, Hsla::white(), Hsla::transparent(), with_alpha_factor(c.danger, 0.88f)};
      break;
    case ButtonVariant::Link:
      l = {Hsla::transparent(), c.link, Hsla::transparent(), Hsla::transparent()};
      break;
  }
  // Primary and Danger keep their own fill when selected, so their text colour still sits on the
  // background it was paired with.
  if (selected && variant != ButtonVariant::Primary && variant != ButtonVariant::Danger) {
    l.background = c.accent;
  }
  // Dimming comes last so that it also covers the accent background a selected button has just
  // been given.
  if (disabled) {
    l.text = with_alpha_factor(l.text, 0.5f);
    l.background = with_alpha_factor(l.background, 0.6f);
  }
  return l;
}

AnyElement Button::render(Window& window, App& app) {
  const Theme& t = theme(app);
  Metrics m = metrics(size_);
  Look l = look(variant_, selected_, disabled_, app);
  // Decides three things together: the tab stop, focus tracking and the Enter and Space handler. A
  // button taken out of the tab order still clicks by pointer.
  bool takes_keyboard = tab_stop_ && !disabled_;
  FocusHandle focus = kept_focus(window, id_, takes_keyboard);
  bool focused = window.is_focused(focus);

  Div d = div()
              .id(id_)
              .flex_row()
              .items(Align::Center)
              .justify(Justify::Center)
              .gap(Length::px(4))
              .flex_none()
              .rounded(t.radius)
              .text_size(m.text_size)
              .line_height(Length::px(m.text_size + 4))
              .text_color(l.text)
              .whitespace_nowrap();
  if (box_) {
    std::move(d).w(Length::px(box_->width)).h(Length::px(box_->height));
  } else {
    std::move(d).h(Length::px(m.height));
    float pad = compact_ || (!label_ && icon_) ? m.padding / 2 : m.padding;
    // An icon without a label gets padding that makes the button as wide as it is high: at Medium,
    // (32 - 16) / 2 = 8 either side of a 16 pixel icon gives 32. This replaces the halved padding
    // from the line above.
    if (!label_ && icon_) pad = (m.height - icon_size_.value_or(m.icon_size)) / 2;
    std::move(d).px(Length::px(pad));
  }
  if (full_width_) std::move(d).w(Length::full());
  if (l.background.a > 0) std::move(d).bg(l.background);
  // The focus ring takes the place of the variant's border, so even a variant with a transparent
  // border shows one while focused.
  Hsla border = focused ? t.colors.ring : l.border;
  if (border.a > 0) std::move(d).border(Edges::all(1), border);
  if (!disabled_) {
    Hsla hover = l.hover;
    std::move(d).cursor(CursorStyle::PointingHand).hover([hover](Style& s) {
      s.background = hover;
    });
  }
  if (takes_keyboard) std::move(d).track_focus(focus);
  if (tooltip_) std::move(d).tooltip(tooltip_renderer(*tooltip_, tooltip_action_));
  if (!disabled_ && on_click_) {
    // Pointer and keyboard closures share this one handler, along with any state it carries. It is
    // moved out of the member, so render counts on running once per object.
    auto handler = std::make_shared<ClickHandler>(std::move(on_click_));
    std::move(d).on_click(
        [handler](const ClickEvent& e, Window& w, App& a) { (*handler)(e, w, a); });
    if (takes_keyboard) {
      std::move(d).on_key_down(
          [handler, id = id_](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
            const Keystroke& k = e.keystroke;
            if (k.modifiers.any() || (k.key != "enter" && k.key != "space")) return;
            // Stops the key before clicking, so that an enclosing key handler, such as the dialog
            // box's Enter, does not act on the same press.
            cx.stop_propagation();
            (*handler)(keyboard_click(drawn_bounds(w, cx.app(), id)), w, cx.app());
          });
    }
  }
  if (child_) {
    std::move(d).child(std::move(child_));
  } else if (icon_) {
    Icon i = Icon(*icon_).size(icon_size_.value_or(m.icon_size));
    // The setters hand the icon on: keep what they give back, not the moved-from one.
    if (icon_color_) i = std::move(i).color(*icon_color_);
    std::move(d).child(std::move(i));
  }
  if (label_) std::move(d).child(Text(*label_));

  Record r;
  r.id = id_;
  r.kind = "button";
  r.label = label_.value_or("");
  // An icon button with neither a label nor an accessible label reports no name.
  r.accessible_name = accessible_label_ ? accessible_label_ : label_;
  r.selected = selected_;
  r.disabled = disabled_;
  r.focused = focused;
  r.tooltip = tooltip_;
  report(std::move(r));
  return d;
}

}  // namespace ui::kit
