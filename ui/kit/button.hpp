#pragma once

// Buttons: a label and/or an icon in one of the kit's variants and sizes. A button is a tab
// stop; Enter or Space while it holds the keyboard clicks it. Selected buttons (toggles that
// are on) show the accent background; disabled ones neither click nor take the keyboard.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/action.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

enum class ButtonVariant { Primary, Secondary, Ghost, Outline, Danger, Link };
enum class ButtonSize { XSmall, Small, Medium, Large };

using ClickHandler = std::function<void(const ClickEvent &, Window &, App &)>;

class Button : public Component {
 public:
  explicit Button(std::string id) : id_(std::move(id)) {}

  Button label(std::string label) &&;
  Button icon(std::string name) &&;
  Button icon_size(float pixels) &&;
  // The icon's colour (the text colour by default).
  Button icon_color(Hsla color) &&;
  // A custom element in place of the icon (a glyph of the caller's).
  Button child(AnyElement element) &&;
  Button variant(ButtonVariant variant) &&;
  Button primary() && { return std::move(*this).variant(ButtonVariant::Primary); }
  Button ghost() && { return std::move(*this).variant(ButtonVariant::Ghost); }
  Button danger() && { return std::move(*this).variant(ButtonVariant::Danger); }
  Button size(ButtonSize size) &&;
  Button xsmall() && { return std::move(*this).size(ButtonSize::XSmall); }
  Button small() && { return std::move(*this).size(ButtonSize::Small); }
  // Less horizontal padding.
  Button compact() &&;
  // A fixed box size in pixels (icon buttons: 20 × 20).
  Button box(float width, float height) &&;
  Button full_width() &&;
  Button selected(bool selected) &&;
  Button disabled(bool disabled) &&;
  // The name reported to assistive technology (the label when not given).
  Button accessible_label(std::string text) &&;
  // A tooltip with `text`, followed by the keys bound to `action` when given.
  Button tooltip(std::string text, std::shared_ptr<const Action> action = nullptr) &&;
  Button on_click(ClickHandler handler) &&;
  // Leaves the button out of the tab order.
  Button not_tab_stop() &&;

  // The colours a button of `variant` draws with: background, text, border.
  struct Look {
    Hsla background;
    Hsla text;
    Hsla border;
    Hsla hover;
  };
  static Look look(ButtonVariant variant, bool selected, bool disabled, App &app);

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  std::string id_;
  std::optional<std::string> label_;
  std::optional<std::string> icon_;
  std::optional<float> icon_size_;
  std::optional<Hsla> icon_color_;
  AnyElement child_;
  ButtonVariant variant_ = ButtonVariant::Secondary;
  ButtonSize size_ = ButtonSize::Medium;
  bool compact_ = false;
  std::optional<Size> box_;
  bool full_width_ = false;
  bool selected_ = false;
  bool disabled_ = false;
  bool tab_stop_ = true;
  std::optional<std::string> accessible_label_;
  std::optional<std::string> tooltip_;
  std::shared_ptr<const Action> tooltip_action_;
  ClickHandler on_click_;
};

}  // namespace ui::kit
