#pragma once

// The appearance choice of the settings window: three options (System, Light, Dark), each a
// miniature page painted in the colours it stands for, with its name below. A click or the
// arrow keys (while the choice holds the keyboard) pick an option; the owner writes the
// "appearance" setting. The choice keeps no state: it is drawn each frame from the setting in
// force. The System preview is always the light half over the dark page, whatever the mode.

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/appearance.hpp"
#include "ui/action.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/keymap.hpp"

namespace quenna_app::settings::appearance_choice {

// Choose the next or previous option; neither wraps around at the ends.
UI_UNIT_ACTION(NextAppearance, "quenna_settings::NextAppearance");
UI_UNIT_ACTION(PreviousAppearance, "quenna_settings::PreviousAppearance");

// The key context of the whole choice.
inline constexpr std::string_view kKeyContext = "AppearanceChoice";
inline constexpr std::string_view kId = "appearance-choice";

// One option, in value order.
struct Option {
  appearance::Preference value;
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<Option, 3> kOptions{{
    {appearance::Preference::System, "appearance-system", "System"},
    {appearance::Preference::Light, "appearance-light", "Light"},
    {appearance::Preference::Dark, "appearance-dark", "Dark"},
}};

// The preview's size, in pixels.
inline constexpr float kPreviewWidth = 72;
inline constexpr float kPreviewHeight = 48;

// The option after and before the current one (unset counts as System), stopping at the ends.
appearance::Preference next(std::optional<appearance::Preference> current);
appearance::Preference previous(std::optional<appearance::Preference> current);

// Adds the two actions to a registry.
void register_actions(ui::ActionRegistry& registry);
// "left" → previous, "right" → next, in the choice's key context.
std::vector<ui::KeyBinding> bindings();

// Paints one miniature page of the given mode into `bounds`: the page, then four bars.
void face(ui::Bounds bounds, bool dark, ui::Window& window);
// Paints an option's preview (72 × 48 at `origin`): Light and Dark their page, System the
// light half over the dark page, cut along the diagonal.
void preview(ui::Point origin, appearance::Preference option, ui::Window& window);

// The frame over a preview: 2 px in the focus colour while the option holds the keyboard, else
// 2 px in the text colour when it is the current option, else 1 px of the text colour at 0.08.
struct Frame {
  float width = 0;
  ui::Hsla color;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// The theme colours the frames and labels use.
struct Colors {
  ui::Hsla text;
  ui::Hsla muted_text;
  ui::Hsla focus;
};
Frame frame(bool focused, bool current, const Colors& colors);

// Picks an option (by click).
using Choose = std::function<void(appearance::Preference, ui::Window&, ui::App&)>;

// The radio group "appearance-choice" with its three options, for the current setting.
ui::AnyElement build(std::optional<appearance::Preference> current,
                     const std::array<ui::FocusHandle, 3>& focus, const Colors& colors,
                     Choose choose);

}  // namespace quenna_app::settings::appearance_choice
