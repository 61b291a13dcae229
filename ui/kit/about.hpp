#pragma once

// The About panel: the application's icon, name and version in a small dialog, closed by its
// button, Escape or Enter.

#include <functional>
#include <string>

#include "ui/element.hpp"

namespace ui::kit {

struct AboutInfo {
  std::string name;
  std::string version;
  // Draws the application's icon (64 × 64 is the usual size); none when absent.
  std::function<AnyElement(Window&, App&)> icon;
};

// Opens the panel over `window`; answers the dialog's id.
std::uint64_t open_about(Window& window, App& app, AboutInfo info);

}  // namespace ui::kit
