/*
 * Each function here reaches through a GDK object to the Xlib display and window beneath it and
 * talks to the X server directly. The type check at the top of each function comes first, because
 * the gdk_x11 calls are only valid on X11 objects; null or another backend ends the call there.
 * The functions share no state.
 */
#include "ui/gtk/x11.hpp"

#include <cmath>

// Last: Xlib's macros (None, Bool, Status...) must not reach our own headers.
#include <gdk/x11/gdkx.h>

namespace ui::gtk {

bool is_x11(GdkDisplay* display) { return display != nullptr && GDK_IS_X11_DISPLAY(display); }

void x11_move(GdkSurface* surface, int x, int y) {
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XMoveWindow(xdisplay, gdk_x11_surface_get_xid(surface), x, y);
  // Xlib only buffers the move; flushing sends it now instead of with some later request.
  XFlush(xdisplay);
}

std::optional<Point> x11_origin(GdkSurface* surface) {
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  Window child = 0;
  int x = 0, y = 0;
  // The surface's own (0, 0) is translated into root window coordinates. The server answers in
  // device pixels, so x = 300 at scale 2 becomes 150.
  if (!XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface),
                             DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  int scale = gdk_surface_get_scale_factor(surface);
  if (scale < 1) scale = 1;
  return Point{static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

std::optional<std::uint64_t> x11_window_id(GdkSurface* surface) {
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  return static_cast<std::uint64_t>(gdk_x11_surface_get_xid(surface));
}

// Window managers read the user time when a window is mapped, so this has to run before the
// surface is shown.
void x11_no_focus_on_map(GdkSurface* surface) {
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  // A user time of 0 tells the window manager the window was not asked for by the user.
  gdk_x11_surface_set_user_time(surface, 0);
}

std::optional<Image> x11_capture(GdkDisplay* display, Bounds area) {
  if (!is_x11(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int x = static_cast<int>(std::floor(area.x)), y = static_cast<int>(std::floor(area.y));
  // The origin rounds down and the size up, so a width of 20.2 reads 21 pixels; a size that rounds
  // to zero or less gives none.
  int w = static_cast<int>(std::ceil(area.width)), h = static_cast<int>(std::ceil(area.height));
  if (w <= 0 || h <= 0) return std::nullopt;
  // Waits until the server has handled the requests already sent, so the capture includes their
  // effect.
  XSync(xdisplay, False);
  XImage* ximage = XGetImage(xdisplay, DefaultRootWindow(xdisplay), x, y, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (ximage == nullptr) return std::nullopt;
  Image image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      unsigned long pixel = XGetPixel(ximage, col, row);
      // Widened before multiplying so a large area cannot overflow int. With w = 100, row 2 and
      // column 3 start at byte 812.
      std::size_t at = (static_cast<std::size_t>(row) * w + col) * 4;
      image.rgba[at] = static_cast<std::uint8_t>((pixel & ximage->red_mask) >> 16);
      image.rgba[at + 1] = static_cast<std::uint8_t>((pixel & ximage->green_mask) >> 8);
      image.rgba[at + 2] = static_cast<std::uint8_t>(pixel & ximage->blue_mask);
      image.rgba[at + 3] = 255;
    }
  }
  XDestroyImage(ximage);
  return image;
}

}  // namespace ui::gtk
