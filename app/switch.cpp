/*
 * Draws the switch by resolving the current mode to palette colours, easing the track and knob
 * towards their targets, and passing the finished track to the kit's own switch, which deals with
 * clicks and focus. The setters only gather values beforehand; render reads them once per drawing
 * and changes none.
 */
#include "app/switch.hpp"

#include <utility>

#include "canvas/palette.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace quenna_app {

using quenna_canvas::palette::Palette;

// The setters work on temporaries and hand the switch back by value, so calls chain as in
// Switch("x").state(true).label("y"). A named switch needs std::move and must take the result,
// because the original has been moved from.
Switch Switch::state(bool on) && {
  on_ = on;
  return std::move(*this);
}

Switch Switch::label(std::string text) && {
  label_ = std::move(text);
  return std::move(*this);
}

Switch Switch::accessible_name(std::string name) && {
  accessible_name_ = std::move(name);
  return std::move(*this);
}

Switch Switch::on_click(ui::kit::ToggleHandler handler) && {
  handler_ = std::move(handler);
  return std::move(*this);
}

// Off is the same ink with its alpha scaled by 0.12, so the transition changes opacity and not
// hue.
ui::Hsla Switch::track_color(bool dark, bool on) {
  const ui::Hsla text = Palette::of(dark).ink;
  return on ? text : ui::kit::with_alpha_factor(text, 0.12f);
}

ui::Hsla Switch::knob_color(bool dark, bool on) {
  if (!dark) return Palette::of(false).paper;
  // On, the knob is the light page's ink, so that it stands out of the off-white track.
  return on ? Palette::of(false).ink : Palette::of(true).ink;
}

ui::AnyElement Switch::render(ui::Window& window, ui::App& app) {
  using ui::Length;
  const bool dark = ui::kit::theme(app).is_dark();
  const ui::FocusHandle focus = ui::kit::kept_focus(window, id_);
  const bool focused = window.is_focused(focus);
  const ui::Hsla text = Palette::of(dark).ink;

  // The id scopes the "track" and "knob" keys; without it two switches in one window would share
  // transitions.
  auto [track, offset] = window.with_element_id(id_, [&] {
    ui::Hsla color = ui::kit::animate(window, app, "track", track_color(dark, on_), kTrackTime,
                                      ui::kit::ease_out());
    // The knob's left edge goes from 2 to 14 pixels. At 14 its 12 pixels end at 26, leaving the
    // same 2 pixel padding inside the 28 pixel track.
    float x = ui::kit::animate(window, app, "knob", on_ ? kTravel : 0.0f, kKnobTime,
                               ui::kit::cubic_bezier(0.2f, 0, 0, 1));
    return std::pair{color, x};
  });

  ui::Div track_box = ui::div()
                          .id("track")
                          .relative()
                          .flex_none()
                          .w(Length::px(kTrackWidth))
                          .h(Length::px(kTrackHeight))
                          .p(Length::px(kPadding))
                          .rounded(kTrackRadius)
                          .bg(track)
                          .child(ui::div()
                                     .absolute()
                                     .top(Length::px(kPadding))
                                     .left(Length::px(kPadding + offset))
                                     .size(Length::px(kKnobSize))
                                     .rounded(kKnobRadius)
                                     .bg(knob_color(dark, on_)));
  if (focused) {
    std::move(track_box)
        .child(ui::div()
                   .absolute()
                   .inset(Length::px(-4))
                   .rounded(8)
                   .border(ui::Edges::all(3), ui::kit::with_alpha_factor(text, 0.5f)))
        .child(
            ui::div().absolute().inset(Length::px(-1)).rounded(5).border(ui::Edges::all(1), text));
  }

  ui::kit::Switch inner = ui::kit::Switch(id_).checked(on_).track_focus(focus).gap(8).custom_track(
      std::move(track_box));
  // Unset values are not passed on, so the kit's defaults stand.
  if (handler_) inner = std::move(inner).on_click(handler_);
  if (label_) inner = std::move(inner).label(*label_);
  if (accessible_name_) inner = std::move(inner).accessible_name(*accessible_name_);
  return inner;
}

}  // namespace quenna_app
