#pragma once

// The window's title bar: a 34 px row, inset on the left for the system's window buttons,
// coloured as the theme's title bar with its bottom edge. Dragging it moves the window and a
// double click does what the desktop does for a title bar.

#include "ui/kit/component.hpp"

namespace ui::kit {

class TitleBar : public Component {
 public:
  explicit TitleBar(AnyElement content) : content_(std::move(content)) {}

  static constexpr float kHeight = 34;
  static constexpr float kLeftInset = 80;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  AnyElement content_;
};

}  // namespace ui::kit
