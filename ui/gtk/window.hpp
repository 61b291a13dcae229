#pragma once

// A desktop window on GTK 4: one drawing area that shows the frames we paint with Cairo, whose
// input (keys through the input method, pointer, wheel, pinch) is translated into our events.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/platform.hpp"
#include "ui/raster.hpp"
#include "ui/scene.hpp"

namespace ui::gtk {

class GtkPlatform;

class GtkPlatformWindow final : public PlatformWindow {
 public:
  GtkPlatformWindow(GtkPlatform& platform, const WindowOptions& options);
  ~GtkPlatformWindow() override;
  GtkPlatformWindow(const GtkPlatformWindow&) = delete;
  GtkPlatformWindow& operator=(const GtkPlatformWindow&) = delete;

  Bounds bounds() const override;
  Size content_size() const override { return size_; }
  float scale_factor() const override;
  Appearance appearance() const override;
  bool is_active() const override;
  void set_title(std::string_view title) override;
  void set_cursor_style(CursorStyle style) override;
  void resize(Size content_size) override;
  void request_frame() override;
  void present(const Scene& scene) override;
  void close() override;
  void set_callbacks(PlatformWindowCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
  }
  void minimize() override;
  void zoom() override;
  void activate() override;
  void start_window_move() override;
  // Follows the desktop's setting: zoom (the default), minimise or nothing.
  void title_bar_double_click() override;
  float drag_threshold() const override;
  void prompt(const PromptOptions& options, PromptAnswer answer) override;
  bool dismiss_prompt() override;

  // Delivers `event` through the same road as the desktop's own input (a scripted run's
  // synthetic input); true when something handled it.
  bool dispatch_input(const InputEvent& event) { return deliver(event); }

  // The GTK window; null once it has been destroyed.
  GtkWindow* gtk_window() const { return window_; }
  // The window's input method context (tests speak for the input method through it).
  GtkIMContext* input_method() const { return im_; }
  // Frames painted on screen so far.
  std::uint64_t painted_frames() const { return painted_; }
  // Device pixels handed to the renderer as new pixels so far; what a frame left unchanged the
  // renderer already holds.
  std::uint64_t uploaded_pixels() const { return uploaded_; }
  // Makes the drawing area's picture of the current frame (its snapshot).
  void snapshot(GtkSnapshot* snapshot, int width, int height);
  bool is_closed() const { return window_ == nullptr; }
  // The platform's appearance changed.
  void appearance_changed();

 private:
  bool deliver(const InputEvent& event);
  void update_tiles();
  void drop_tiles();
  void on_destroyed();
  void update_cursor_location();
  void connect_input();
  void schedule_draw();

  // Signal handlers (user data is the window).
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static void on_resize(GtkDrawingArea* area, int width, int height, gpointer self);
  static gboolean on_close_request(GtkWindow* window, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_area_unrealize(GtkWidget* widget, gpointer self);
  static void on_map(GtkWidget* widget, gpointer self);
  static void on_active(GObject* object, GParamSpec* spec, gpointer self);
  static void on_scale(GObject* object, GParamSpec* spec, gpointer self);
  static gboolean on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer self);
  static void on_key_released(GtkEventControllerKey* controller, guint keyval, guint keycode,
                              GdkModifierType state, gpointer self);
  static void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void on_released(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void on_motion(GtkEventControllerMotion* controller, double x, double y, gpointer self);
  static void on_enter(GtkEventControllerMotion* controller, double x, double y, gpointer self);
  static void on_leave(GtkEventControllerMotion* controller, gpointer self);
  static gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy,
                            gpointer self);
  static void on_scroll_begin(GtkEventControllerScroll* controller, gpointer self);
  static void on_scroll_end(GtkEventControllerScroll* controller, gpointer self);
  static void on_pinch_begin(GtkGesture* gesture, GdkEventSequence* sequence, gpointer self);
  static void on_pinch_scale(GtkGestureZoom* gesture, double scale, gpointer self);
  static void on_pinch_end(GtkGesture* gesture, GdkEventSequence* sequence, gpointer self);
  static gboolean on_held_input(gpointer self);
  static void on_commit(GtkIMContext* im, const char* text, gpointer self);
  static void on_preedit_changed(GtkIMContext* im, gpointer self);
  static gboolean on_retrieve_surrounding(GtkIMContext* im, gpointer self);
  static gboolean on_delete_surrounding(GtkIMContext* im, int offset, int count, gpointer self);

  GtkPlatform& platform_;
  GtkWindow* window_ = nullptr;        // owned by GTK while shown; null once destroyed
  GtkWidget* area_ = nullptr;          // the drawing area, a child of window_
  GtkIMContext* im_ = nullptr;         // owned
  std::vector<GObject*> controllers_;  // the area's event controllers (owned by the area)
  GtkWidget* prompt_ = nullptr;        // the prompt showing over the window, if any
  PromptAnswer prompt_answer_;
  PlatformWindowCallbacks callbacks_;
  Bounds requested_;
  bool focus_on_map_ = true;
  Size size_;
  std::optional<Scene> scene_;
  RasterCanvas canvas_;  // the pixels shown, repainted where a new frame changed them
  // The canvas in tiles, row by row, `tile_columns_` a row; each texture is owned.
  std::vector<GdkTexture*> tiles_;
  int tile_columns_ = 0;
  std::pair<int, int> tiles_size_{0, 0};  // the device size the tiles cover
  std::uint64_t uploaded_ = 0;
  bool frame_requested_ = true;
  bool in_draw_ = false;
  guint tick_ = 0;  // the pending tick callback that queues the next draw; 0 when none
  std::uint64_t painted_ = 0;

  // Pointer state between events.
  Point pointer_{0, 0};
  std::optional<MouseButton> pressed_;
  std::optional<Point> pinch_origin_;
  double pinch_scale_ = 1;
  bool scrolling_ = false;

  // Key press in flight: the input method's commit during it becomes the keystroke's text.
  std::optional<Keystroke> pending_key_;
  std::optional<std::string> committed_;
  bool in_key_press_ = false;

  // Input that came while the application was in the middle of an update (the main loop
  // turned inside it, waiting for the clipboard), kept in order until the update ends.
  std::vector<InputEvent> held_input_;
  guint held_source_ = 0;  // the timeout that hands the held input on; 0 when none
};

}  // namespace ui::gtk
