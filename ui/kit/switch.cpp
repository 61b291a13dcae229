/*
 * Draws an on/off switch and turns a click, Space or Enter into a request for the opposite state.
 * The setters fill a temporary; render wires input through toggle_behaviour, builds the animated
 * track or takes the caller's, adds the label and reports a record. Nothing here writes checked_
 * after a click, so the knob moves once a later render is given the new value.
 */
#include "ui/kit/switch.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// Each setter takes an rvalue and moves the whole switch out, so calls chain on a temporary.
#define UI_KIT_SETTER(name, param, body) \
  Switch Switch::name(param)&& {         \
    body;                                \
    return std::move(*this);             \
  }
UI_KIT_SETTER(checked, bool on, checked_ = on)
UI_KIT_SETTER(label, std::string label, label_ = std::move(label))
UI_KIT_SETTER(accessible_name, std::string name, accessible_name_ = std::move(name))
UI_KIT_SETTER(disabled, bool disabled, disabled_ = disabled)
UI_KIT_SETTER(on_click, ToggleHandler handler, on_click_ = std::move(handler))
UI_KIT_SETTER(track_focus, FocusHandle handle, focus_ = std::move(handle))
UI_KIT_SETTER(custom_track, AnyElement track, custom_track_ = std::move(track))
UI_KIT_SETTER(gap, float pixels, gap_ = pixels)
#undef UI_KIT_SETTER

Hsla Switch::track_color(bool on, App& app) {
  const Theme& t = theme(app);
  if (on) return t.colors.primary;
  // A faint track vanishes into a dark page, leaving the knob alone: it takes more ink there.
  return with_alpha_factor(t.colors.foreground, t.is_dark() ? 0.4f : 0.12f);
}

// The stock dark theme's primary is as pale as its text, so an on knob takes the page colour there
// to stand out from the track.
Hsla Switch::knob_color(bool on, App& app) {
  const Theme& t = theme(app);
  if (t.is_dark()) return on ? t.colors.background : t.colors.foreground;
  return Hsla::white();
}

// A disabled box comes back with no focus tracking, cursor or handlers; without a handler it can
// still take focus. The state is captured by value, so a box drawn on passes false.
Div toggle_behaviour(Div box, bool state, bool disabled, const ToggleHandler& handler,
                     const FocusHandle& focus) {
  if (disabled) return box;
  std::move(box).track_focus(focus).cursor(CursorStyle::PointingHand);
  if (!handler) return box;
  auto shared = std::make_shared<ToggleHandler>(handler);
  return std::move(box)
      .on_click([shared, state](const ClickEvent&, Window& w, App& a) { (*shared)(!state, w, a); })
      .on_key_down([shared, state](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
        const Keystroke& k = e.keystroke;
        // A key with a modifier held is left to propagate, so such shortcuts can still reach other
        // handlers.
        if (k.modifiers.any() || (k.key != "space" && k.key != "enter")) return;
        cx.stop_propagation();
        (*shared)(!state, w, cx.app());
      });
}

AnyElement Switch::render(Window& window, App& app) {
  const Theme& t = theme(app);
  FocusHandle focus = focus_ ? *focus_ : kept_focus(window, id_, !disabled_);
  bool focused = window.is_focused(focus);

  Div root = div().id(id_).flex_row().items(Align::Center).gap(Length::px(gap_)).flex_none();
  root = toggle_behaviour(std::move(root), checked_, disabled_, on_click_, focus);

  if (custom_track_) {
    std::move(root).child(std::move(custom_track_));
  } else {
    using namespace std::chrono_literals;
    // Leaves 2 px at either end: 28 - 12 - 4 is 12, so the knob's left edge runs from 2 to 14.
    float travel = kTrackWidth - kKnobSize - 4;
    // The keys "track" and "knob" are the same in every switch; the id scope keeps their
    // transitions apart.
    auto [color, offset] = window.with_element_id(id_, [&] {
      Hsla c = animate(window, app, "track", track_color(checked_, app), 120ms, ease_out());
      float x = animate(window, app, "knob", checked_ ? travel : 0.0f, 160ms, ease_out());
      return std::pair{c, x};
    });
    Div track = div()
                    .id("track")
                    .relative()
                    .flex_none()
                    .w(Length::px(kTrackWidth))
                    .h(Length::px(kTrackHeight))
                    .rounded(kTrackHeight / 2)
                    .bg(disabled_ ? with_alpha_factor(color, 0.5f) : color)
                    .child(div()
                               .absolute()
                               .top(Length::px(2))
                               .left(Length::px(2 + offset))
                               .size(Length::px(kKnobSize))
                               .rounded(kKnobSize / 2)
                               .bg(knob_color(checked_, app)));
    // The ring reaches 3 px beyond the track on each side, hence the radius of 8 + 3. A custom
    // track gets no ring from here.
    if (focused) {
      std::move(track).child(div()
                                 .absolute()
                                 .inset(Length::px(-3))
                                 .rounded(kTrackHeight / 2 + 3)
                                 .border(Edges::all(2), t.colors.ring));
    }
    std::move(root).child(std::move(track));
  }
  if (label_) {
    std::move(root).child(div()
                              .min_w(Length::px(0))
                              .text_size(0.875f * t.rem_size)
                              .line_height(Length::px(16))
                              .child(Text(*label_)));
  }
  Record r;
  r.id = id_;
  r.kind = "switch";
  r.label = label_.value_or("");
  // Falls back to the visible label, and stays unset when there is neither.
  r.accessible_name = accessible_name_ ? accessible_name_ : label_;
  r.selected = checked_;
  r.disabled = disabled_;
  r.focused = focused;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
