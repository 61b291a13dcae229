#pragma once

// The few window services GTK 4 leaves to the windowing system, answered on X11: placing a
// window, reading where it is, opening it without taking the keyboard, and reading the
// screen's pixels back. On other displays they do nothing and answer none.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "ui/geometry.hpp"
#include "ui/raster.hpp"

namespace ui::gtk {

// True when `display` is an X11 display.
bool is_x11(GdkDisplay* display);
// Moves the surface's top-left corner to (x, y) on the screen.
void x11_move(GdkSurface* surface, int x, int y);
// The surface's top-left corner on the screen.
std::optional<Point> x11_origin(GdkSurface* surface);
// The X11 window id of the surface; none off X11.
std::optional<std::uint64_t> x11_window_id(GdkSurface* surface);
// Asks the window manager not to give the surface the keyboard when it is shown.
void x11_no_focus_on_map(GdkSurface* surface);
// The screen's pixels in `area` (screen pixels), fully opaque; none off X11 or outside the
// screen.
std::optional<Image> x11_capture(GdkDisplay* display, Bounds area);

}  // namespace ui::gtk
