#pragma once

// The on/off switch of the settings window, the welcome sheet and the comments pane. It is
// built afresh every frame from its owner's state and never changes that state itself: a click
// (or Space while it holds the keyboard) hands the wanted state to the owner's handler, which
// writes it and draws the switch again. What must outlast a frame, its focus handle and the two
// transitions (the track's colour, the knob's place), the window keeps under the switch's id.
// A switch that stops being drawn loses them and comes back still, without animation.
//
// Colours follow the page palette of the kit's current mode; the knob's colour never animates.

#include <chrono>
#include <optional>
#include <string>

#include "ui/geometry.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/switch.hpp"

namespace quenna_app {

class Switch : public ui::kit::Component {
 public:
  // Off, with no texts and no handler.
  explicit Switch(std::string id) : id_(std::move(id)) {}
  Switch state(bool on) &&;
  // Drawn right of the track; also the accessible name when none is given.
  Switch label(std::string text) &&;
  // Reported to assistive technology, never drawn.
  Switch accessible_name(std::string name) &&;
  // Called with the opposite of the state drawn; without one a click does nothing.
  Switch on_click(ui::kit::ToggleHandler handler) &&;

  // Geometry, in pixels: the track, its corner radius and padding, the knob and its travel.
  static constexpr float kTrackWidth = 28;
  static constexpr float kTrackHeight = 16;
  static constexpr float kTrackRadius = 4;
  static constexpr float kPadding = 2;
  static constexpr float kKnobSize = 12;
  static constexpr float kKnobRadius = 2;
  static constexpr float kTravel = 12;
  // How long the track's colour and the knob take to move.
  static constexpr std::chrono::milliseconds kTrackTime{120};
  static constexpr std::chrono::milliseconds kKnobTime{160};

  // The track's target colour and the knob's colour for a mode and a state.
  static ui::Hsla track_color(bool dark, bool on);
  static ui::Hsla knob_color(bool dark, bool on);

 protected:
  ui::AnyElement render(ui::Window &window, ui::App &app) override;

 private:
  std::string id_;
  bool on_ = false;
  std::optional<std::string> label_;
  std::optional<std::string> accessible_name_;
  ui::kit::ToggleHandler handler_;
};

}  // namespace quenna_app
