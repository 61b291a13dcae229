#pragma once

// Light or dark: the user's preference and the desktop's appearance settle into one
// decision, carried out in the kit's theme (the window's chrome) and in every page.

#include <cstdint>
#include <string_view>

namespace quenna_app::appearance {

// The appearance the user chose in the settings.
enum class Preference : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// "System", "Light" or "Dark".
std::string_view debug_name(Preference preference);

}  // namespace quenna_app::appearance
