/*
 * Draws text that acts as a button for both pointer and keyboard. The click and Enter paths share
 * one handler, and Enter is turned into a click at the place where the link was last drawn.
 */
#include "ui/kit/link.hpp"

#include <memory>
#include <utility>

#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

Link Link::on_click(ClickHandler handler) && {
  on_click_ = std::move(handler);
  return std::move(*this);
}

Link Link::track_focus(FocusHandle handle) && {
  focus_ = std::move(handle);
  return std::move(*this);
}

AnyElement Link::render(Window& window, App& app) {
  const Theme& t = theme(app);
  FocusHandle focus = focus_ ? *focus_ : kept_focus(window, id_);
  bool focused = window.is_focused(focus);
  // Both closures below need the handler, so it is moved into shared storage. This empties
  // `on_click_`, so a link can be rendered only once.
  auto handler = std::make_shared<ClickHandler>(std::move(on_click_));
  Hsla color = t.colors.link;
  Div d =
      div()
          .id(id_)
          .flex_none()
          .text_color(color)
          .cursor(CursorStyle::PointingHand)
          .track_focus(focus)
          .hover([color](Style& s) {
            s.text.underline = UnderlineStyle{1, color, false};
          })
          .on_click([handler](const ClickEvent& e, Window& w, App& a) {
            if (*handler) (*handler)(e, w, a);
          })
          .on_key_down([handler, id = id_](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
            // Enter with a modifier is left to the elements around the link; plain Enter stops
            // here even when no handler was given.
            if (e.keystroke.key != "enter" || e.keystroke.modifiers.any()) return;
            cx.stop_propagation();
            if (*handler) (*handler)(keyboard_click(drawn_bounds(w, cx.app(), id)), w, cx.app());
          })
          .child(Text(text_));
  if (focused) std::move(d).border(Edges{0, 0, 1, 0}, t.colors.ring);
  Record r;
  r.id = id_;
  r.kind = "link";
  r.label = text_;
  r.focused = focused;
  report(std::move(r));
  return d;
}

}  // namespace ui::kit
