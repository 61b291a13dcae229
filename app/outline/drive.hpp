#pragma once

// The scripted run's steps on the outline pane. Each runs inside one update of the window's
// `Outline`; the scripted run reads the outcome afterwards (`Outline::drawn`, the rows, the
// open map and the page).

#include <string_view>

#include "app/outline.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"

namespace ui {
class Window;
}  // namespace ui

namespace quenna_app::outline::drive {

// Reveals the row `key`.
void reveal_a_row(Outline& outline, std::string_view key, ui::Context<Outline>& cx);

// Closes the row `key` (its open entry is written even when no row has the key) and rebuilds.
void close_a_row(Outline& outline, std::string_view key, ui::Context<Outline>& cx);

// Folds the row `key` as a click does: an open row is closed; a closed row, or one without
// children, is activated and then opened. Nothing at all for a key that names no row.
void fold_a_row(Outline& outline, std::string_view key, ui::Window& window,
                ui::Context<Outline>& cx);

// Reveals the row `key` and activates it.
void use_a_row(Outline& outline, std::string_view key, ui::Window& window,
               ui::Context<Outline>& cx);

// Names the choice point "the arrival" and its take `take` "spare", printing the pane's naming
// target to standard output after each naming begins:
// "drive: name   the pane is naming {target}".
void name_a_choice_point_and_a_take(Outline& outline, const quenna::Ulid& choice,
                                    const quenna::Ulid& take, ui::Window& window,
                                    ui::Context<Outline>& cx);

}  // namespace quenna_app::outline::drive
