/*
 * Draws the title bar around the caller's content and turns mouse input into window actions. A
 * left press sets a flag, and the first move with the button still down clears it and starts the
 * window move; a double click goes to the window instead.
 */
#include "ui/kit/title_bar.hpp"

#include <memory>

#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

AnyElement TitleBar::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // Pressed on the bar and not yet moved: the next move with the button down starts a move.
  auto pressed = window.with_element_id(std::string("title-bar"), [&] {
    // The flag lives in element state because a redraw may come between press and move; sharing it
    // by pointer lets the handlers of successive frames see the same value.
    auto& slot = window.element_state<std::shared_ptr<bool>>("pressed");
    if (!slot) slot = std::make_shared<bool>(false);
    return slot;
  });
  return div()
      .id("title-bar")
      .flex_row()
      .items(Align::Center)
      .flex_none()
      .w(Length::full())
      .h(Length::px(kHeight))
      .pl(Length::px(kLeftInset))
      .bg(t.colors.title_bar)
      .border(Edges{0, 0, 1, 0}, t.colors.title_bar_border)
      .on_mouse_down(MouseButton::Left,
                     [pressed](const MouseDownEvent& e, Window& w, App&) {
                       if (e.click_count == 2) {
                         *pressed = false;
                         w.title_bar_double_click();
                         return;
                       }
                       *pressed = true;
                     })
      .on_mouse_up(MouseButton::Left,
                   [pressed](const MouseUpEvent&, Window&, App&) { *pressed = false; })
      .on_mouse_move([pressed](const MouseMoveEvent& e, Window& w, App&) {
        // Checking the button also covers a release that never reached the bar and left the flag
        // set.
        if (!*pressed || e.pressed_button != MouseButton::Left) return;
        *pressed = false;
        w.start_window_move();
      })
      .child(std::move(content_));
}

}  // namespace ui::kit
