#pragma once

// Two steps of the scripted run that work through the outline pane's take rows:
// - `use_an_alternative` makes the first take not in use the one in use, as a click on its
//   outline row would;
// - `audition_with_space` walks one fork's take rows with "down" and "space", reporting after
//   each press which take is live, whether the page changed, where the selection is, who holds
//   the keyboard and how strongly the fork is lit; it undoes each change it made and leaves
//   with "escape".

#include <optional>

#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::audition_with_space {

// In one read of the outline and one window update: activates the row of the first take not
// in use and answers its fork; none (after its line) when the outline shows no such row.
std::optional<quenna::Ulid> use_an_alternative(const ui::Entity<quenna_app::shell::Shell>& shell,
                                               const ui::WindowHandle& window,
                                               const ui::AsyncApp& async);

// The audition scenario.
ui::Task<void> audition_with_space(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async);

}  // namespace quenna_app::tour::audition_with_space
