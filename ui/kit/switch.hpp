#pragma once

// An on/off switch: a track with a sliding knob, and an optional label to its right. It never
// changes its own state: a click (or Space or Enter while it holds the keyboard) calls the
// handler with the wanted state, and the owner draws it again with that state. The track's
// colour and the knob's place move by transitions kept under the switch's id.

#include <functional>
#include <optional>
#include <string>

#include "ui/focus.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

using ToggleHandler = std::function<void(bool, Window &, App &)>;

class Switch : public Component {
 public:
  explicit Switch(std::string id) : id_(std::move(id)) {}
  Switch checked(bool on) &&;
  Switch label(std::string label) &&;
  Switch accessible_name(std::string name) &&;
  Switch disabled(bool disabled) &&;
  Switch on_click(ToggleHandler handler) &&;
  // The focus handle the switch tracks (one kept under its id by default).
  Switch track_focus(FocusHandle handle) &&;
  // A custom track drawn in place of the kit's (the knob is then the caller's too).
  Switch custom_track(AnyElement track) &&;
  // Space between the track and the label (8 by default).
  Switch gap(float pixels) &&;

  // Colours of the kit's track: on and off, and the knob's.
  static Hsla track_color(bool on, App &app);
  static Hsla knob_color(bool on, App &app);
  // Track size and the knob's travel, in pixels.
  static constexpr float kTrackWidth = 28;
  static constexpr float kTrackHeight = 16;
  static constexpr float kKnobSize = 12;

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  std::string id_;
  bool checked_ = false;
  std::optional<std::string> label_;
  std::optional<std::string> accessible_name_;
  bool disabled_ = false;
  ToggleHandler on_click_;
  std::optional<FocusHandle> focus_;
  AnyElement custom_track_;
  float gap_ = 8;
};

// A shared helper of the toggles: makes `box` clickable and keyboard-togglable, calling
// `handler` with `!state`.
Div toggle_behaviour(Div box, bool state, bool disabled, const ToggleHandler &handler,
                     const FocusHandle &focus);

}  // namespace ui::kit
