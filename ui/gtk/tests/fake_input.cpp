/*
 * Sends pointer and key events through the X server on GTK's default display, using functions
 * looked up in libXtst at run time. Callers must see fake_input_available return true first,
 * because the senders call through the looked-up pointers and use the display without checking
 * either.
 */
#include <dlfcn.h>

#include "ui/gtk/tests/fixture.hpp"

// Last: Xlib's macros must not reach our own headers.
#include <gdk/x11/gdkx.h>

namespace ui::gtk::testing {

namespace {

struct XTest {
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  Key key = nullptr;
  Button button = nullptr;
  Motion motion = nullptr;
};

const XTest& xtest() {
  // The lookup runs once. A missing library leaves the pointers null, and the handle stays open
  // because they point into it.
  static const XTest loaded = [] {
    XTest t;
    void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return t;
    t.key = reinterpret_cast<XTest::Key>(dlsym(lib, "XTestFakeKeyEvent"));
    t.button = reinterpret_cast<XTest::Button>(dlsym(lib, "XTestFakeButtonEvent"));
    t.motion = reinterpret_cast<XTest::Motion>(dlsym(lib, "XTestFakeMotionEvent"));
    return t;
  }();
  return loaded;
}

Display* xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display)
                                                           : nullptr;
}

}  // namespace

bool fake_input_available() {
  return xdisplay() != nullptr && xtest().key && xtest().button && xtest().motion;
}

void fake_motion(int x, int y) {
  xtest().motion(xdisplay(), -1, x, y, 0);
  // Xlib buffers requests, so without the flush the event could stay in this process.
  XFlush(xdisplay());
}

void fake_button(unsigned button, bool press) {
  xtest().button(xdisplay(), button, press, 0);
  XFlush(xdisplay());
}

void fake_key(unsigned keysym, bool press) {
  // The server takes key codes, so GDK_KEY_a and GDK_KEY_A press the same key.
  KeyCode code = XKeysymToKeycode(xdisplay(), keysym);
  xtest().key(xdisplay(), code, press, 0);
  XFlush(xdisplay());
}

}  // namespace ui::gtk::testing
