#pragma once

// The history map's context menu over a past checkpoint: a right-click on the first named
// checkpoint drawn inside the map that is not where the writer stands, what the menu offers
// there, the checkpoint renamed through the pane's naming field, and writing continued from it
// through the menu's "Continue from here", each reported as it happens.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history_graph.hpp"
#include "app/history_pane/commands.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::the_menu_on_the_map {

// The point right-clicked (in the window) and the place of the map it stands on.
struct Target {
  float x = 0;
  float y = 0;
  std::size_t track = 0;
  std::size_t place = 0;

  friend bool operator==(const Target&, const Target&) = default;
};

// The first place, lines and places in order, that carries a named checkpoint, is not the
// present step and lies strictly inside the graph's width; none when there is no such place.
std::optional<Target> target(const history_graph::Painted& painted);
// "drive: rclick menu open {} · offers [..]", the offered words quoted.
std::string menu_line(bool open, const std::vector<std::string>& words);
// What a naming field names: "checkpoint", "new checkpoint" or "path".
std::string_view kind_of(const history_pane::Names& names);

// The scenario; the history pane open and holding the keyboard.
ui::Task<void> the_menu_on_the_map(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::the_menu_on_the_map
