/*
 * Backs an application window with a GTK window that holds one drawing area, and turns GTK signals
 * into the owner's callbacks and input events. A frame goes from request_frame or present through
 * schedule_draw to GTK's snapshot, where the owner builds a scene, the canvas rasterises it and
 * tiles of textures carry it to the renderer. Keys pass the input method before delivery, and
 * input that arrives during an application update is queued and handed on in order. Once GTK has
 * destroyed the window, window_ is null and calls that need it do nothing or fall back to
 * defaults.
 */
#include "ui/gtk/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ui/gtk/backend.hpp"
#include "ui/gtk/dialogs.hpp"
#include "ui/gtk/input.hpp"
#include "ui/gtk/x11.hpp"
#include "ui/raster.hpp"

namespace ui::gtk {

namespace {

// Lines a wheel step scrolls.
constexpr float kLinesPerWheelStep = 3;

// The canvas reaches the screen in tiles of this many device pixels.
constexpr int kTileWidth = 256;
// Tiles at the right and bottom edges are cut to the canvas and may be smaller.
constexpr int kTileHeight = 64;

// The area's object data holds its GtkPlatformWindow under this key. The pointer is borrowed, so
// the destructor clears it.
constexpr const char* kOwnerKey = "quenna-platform-window";

// A drawing area whose snapshot the window makes: the canvas as tiles of textures. A tile the
// frame did not change keeps its texture, which the renderer has already uploaded and sees as
// unchanged, so a frame uploads and redraws only the tiles its damage touches.
struct CanvasArea {
  // GObject treats a pointer to this struct as a pointer to its parent, so the parent must stay
  // the first member.
  GtkDrawingArea parent;
};
struct CanvasAreaClass {
  // First for the same reason: class_init casts this struct to GtkWidgetClass.
  GtkDrawingAreaClass parent;
};

// A class function gets no user data, so the window is looked up on the widget. With no owner set
// the area draws nothing.
void canvas_area_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* owner = static_cast<GtkPlatformWindow*>(g_object_get_data(G_OBJECT(widget), kOwnerKey));
  if (owner != nullptr) {
    owner->snapshot(snapshot, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
  }
}

void canvas_area_class_init(gpointer type_class, gpointer) {
  // Replaces the drawing area's own snapshot, so a draw function set on this widget would not run.
  // The "resize" signal is still inherited.
  GTK_WIDGET_CLASS(type_class)->snapshot = canvas_area_snapshot;
}

GType canvas_area_type() {
  // A GType name can be registered once per process; the static makes later calls reuse the first
  // result.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_DRAWING_AREA, "QuennaCanvasArea", sizeof(CanvasAreaClass), canvas_area_class_init,
      sizeof(CanvasArea), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

GtkPlatformWindow* self_of(gpointer data) { return static_cast<GtkPlatformWindow*>(data); }

// Reads the event the controller is handling right now, so it is meant to be called from inside
// that controller's signal handlers.
Modifiers current_modifiers(GtkEventController* controller) {
  return modifiers_from_state(gtk_event_controller_get_current_event_state(controller));
}

// The names are the CSS cursor names that gtk_widget_set_cursor_from_name understands.
const char* cursor_name(CursorStyle style) {
  switch (style) {
    case CursorStyle::Arrow:
      return "default";
    case CursorStyle::IBeam:
      return "text";
    case CursorStyle::PointingHand:
      return "pointer";
    case CursorStyle::ClosedHand:
      return "grabbing";
    case CursorStyle::OpenHand:
      return "grab";
    case CursorStyle::ResizeLeftRight:
      return "ew-resize";
    case CursorStyle::ResizeUpDown:
      return "ns-resize";
    case CursorStyle::OperationNotAllowed:
      return "not-allowed";
  }
  return "default";
}

}  // namespace

GtkPlatformWindow::GtkPlatformWindow(GtkPlatform& platform, const WindowOptions& options)
    : platform_(platform),
      requested_(options.bounds),
      focus_on_map_(options.focus && !platform.activation_forbidden()),
      size_(options.bounds.size()) {
  GtkApplication* app = platform_.application();
  // An application window belongs to its GtkApplication, which has to be registered before windows
  // are added. Without that a plain window is made, which shows no application menu bar.
  GtkWidget* window = app != nullptr && g_application_get_is_registered(G_APPLICATION(app))
                          ? gtk_application_window_new(app)
                          : gtk_window_new();
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(options.bounds.width)),
                              static_cast<int>(std::lround(options.bounds.height)));

  area_ = GTK_WIDGET(g_object_new(canvas_area_type(), nullptr));
  g_object_set_data(G_OBJECT(area_), kOwnerKey, this);
  // A drawing area takes no focus by default, and the key controller attached to it hears keys
  // only while the focus is there.
  gtk_widget_set_focusable(area_, TRUE);
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  g_signal_connect(area_, "resize", G_CALLBACK(on_resize), this);
  g_signal_connect(area_, "unrealize", G_CALLBACK(on_area_unrealize), this);
  gtk_window_set_child(window_, area_);

  g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  connect_input();

  platform_.add_window(this);
  // Comes after the signals are connected, since showing the window runs on_realize and on_map.
  // Presenting asks the desktop for activation; making the window visible does not.
  if (focus_on_map_) {
    gtk_window_present(window_);
  } else {
    gtk_widget_set_visible(window, TRUE);
  }
  // Chooses the focus widget within this window; it does not pull the desktop's focus to the
  // window.
  gtk_widget_grab_focus(area_);
}

// Works in two situations: GTK has already destroyed the window, so window_ and area_ are null and
// only the leftovers are released, or the window still lives and is taken down here.
GtkPlatformWindow::~GtkPlatformWindow() {
  platform_.remove_window(this);
  drop_tiles();
  // The timer carries this object as its data and would otherwise fire after it is gone.
  if (held_source_ != 0) g_source_remove(held_source_);
  if (prompt_ != nullptr) {
    g_signal_handlers_disconnect_by_data(prompt_, this);
    gtk_window_destroy(GTK_WINDOW(prompt_));
  }
  if (im_ != nullptr) {
    g_signal_handlers_disconnect_by_data(im_, this);
    // After on_destroyed the area is null and on_area_unrealize has had its chance to detach the
    // input method.
    if (area_ != nullptr) gtk_im_context_set_client_widget(im_, nullptr);
    g_object_unref(im_);
  }
  if (window_ != nullptr) {
    // Our handlers must not hear the window's destruction: the owner is going away.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(area_, this);
    // The area owns its controllers; this list only borrows them, so they are disconnected but not
    // released.
    for (GObject* controller : controllers_) g_signal_handlers_disconnect_by_data(controller, this);
    g_object_set_data(G_OBJECT(area_), kOwnerKey, nullptr);
    // A pending tick also carries this object as its data.
    if (tick_ != 0) gtk_widget_remove_tick_callback(area_, tick_);
    GtkWindow* window = window_;
    // Cleared first, so that anything reached during the destruction finds the window already
    // gone.
    window_ = nullptr;
    gtk_window_destroy(window);
  }
}

// Attaches the event controllers to the area, which takes ownership of them. Each is also noted in
// controllers_ so that the destructor can disconnect its handlers.
void GtkPlatformWindow::connect_input() {
  auto* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(on_key_released), this);
  gtk_widget_add_controller(area_, keys);
  controllers_.push_back(G_OBJECT(keys));

  auto* click = gtk_gesture_click_new();
  // Button 0 means any button; a click gesture otherwise listens to the primary one alone.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(on_pressed), this);
  g_signal_connect(click, "released", G_CALLBACK(on_released), this);
  gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(click));
  controllers_.push_back(G_OBJECT(click));

  auto* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(on_motion), this);
  g_signal_connect(motion, "enter", G_CALLBACK(on_enter), this);
  g_signal_connect(motion, "leave", G_CALLBACK(on_leave), this);
  gtk_widget_add_controller(area_, motion);
  controllers_.push_back(G_OBJECT(motion));

  auto* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(scroll, "scroll", G_CALLBACK(on_scroll), this);
  g_signal_connect(scroll, "scroll-begin", G_CALLBACK(on_scroll_begin), this);
  g_signal_connect(scroll, "scroll-end", G_CALLBACK(on_scroll_end), this);
  gtk_widget_add_controller(area_, scroll);
  controllers_.push_back(G_OBJECT(scroll));

  auto* zoom = gtk_gesture_zoom_new();
  g_signal_connect(zoom, "begin", G_CALLBACK(on_pinch_begin), this);
  g_signal_connect(zoom, "scale-changed", G_CALLBACK(on_pinch_scale), this);
  g_signal_connect(zoom, "end", G_CALLBACK(on_pinch_end), this);
  gtk_widget_add_controller(area_, GTK_EVENT_CONTROLLER(zoom));
  controllers_.push_back(G_OBJECT(zoom));

  // The input method is not given to the key controller. on_key_pressed passes keys to it by hand,
  // which lets shortcuts bypass it and lets committed text be joined to the keystroke.
  im_ = gtk_im_multicontext_new();
  gtk_im_context_set_client_widget(im_, area_);
  g_signal_connect(im_, "commit", G_CALLBACK(on_commit), this);
  g_signal_connect(im_, "preedit-changed", G_CALLBACK(on_preedit_changed), this);
  g_signal_connect(im_, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), this);
  g_signal_connect(im_, "delete-surrounding", G_CALLBACK(on_delete_surrounding), this);
}

// --- window facts ---

Bounds GtkPlatformWindow::bounds() const {
  // The size is the area's last known one. The position comes from X11 when it can be read, and
  // otherwise stays the one that was asked for.
  Bounds b = requested_;
  b.width = size_.width;
  b.height = size_.height;
  if (window_ != nullptr) {
    if (auto origin = x11_origin(gtk_native_get_surface(GTK_NATIVE(window_)))) {
      b.x = origin->x;
      b.y = origin->y;
    }
  }
  return b;
}

float GtkPlatformWindow::scale_factor() const {
  // GTK reports a whole number of device pixels per logical pixel here.
  return window_ == nullptr ? 1.0f
                            : static_cast<float>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Appearance GtkPlatformWindow::appearance() const { return platform_.appearance(); }

bool GtkPlatformWindow::is_active() const {
  return window_ != nullptr && gtk_window_is_active(window_);
}

void GtkPlatformWindow::set_title(std::string_view title) {
  if (window_ == nullptr) return;
  // A string_view need not end in a zero byte, which GTK's C string does.
  std::string text(title);
  gtk_window_set_title(window_, text.c_str());
}

void GtkPlatformWindow::set_cursor_style(CursorStyle style) {
  if (area_ != nullptr && window_ != nullptr) {
    gtk_widget_set_cursor_from_name(area_, cursor_name(style));
  }
}

void GtkPlatformWindow::resize(Size content_size) {
  if (window_ == nullptr) return;
  // In GTK 4 a new default size also resizes a window already on screen. size_ stays as it is
  // until on_resize reports what was really given.
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(content_size.width)),
                              static_cast<int>(std::lround(content_size.height)));
}

void GtkPlatformWindow::minimize() {
  if (window_ != nullptr) gtk_window_minimize(window_);
}

void GtkPlatformWindow::zoom() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void GtkPlatformWindow::activate() {
  // When the platform forbids activation the call is dropped, just as the constructor then shows
  // the window without presenting it.
  if (window_ == nullptr || platform_.activation_forbidden()) return;
  gtk_window_present(window_);
}

void GtkPlatformWindow::start_window_move() {
  if (window_ == nullptr) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  // There is no surface before the window is realized, and then nothing to move.
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return;
  // Begins the move as a drag with button 1 from the last stored pointer position; from then on
  // the window system carries it.
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, 1, pointer_.x, pointer_.y,
                          GDK_CURRENT_TIME);
}

float GtkPlatformWindow::drag_threshold() const {
  if (window_ == nullptr) return PlatformWindow::drag_threshold();
  int threshold = 0;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-dnd-drag-threshold", &threshold,
               nullptr);
  // A setting of zero or less would turn any click into a drag, so the common default is used
  // instead.
  return threshold > 0 ? static_cast<float>(threshold) : PlatformWindow::drag_threshold();
}

void GtkPlatformWindow::title_bar_double_click() {
  if (window_ == nullptr) return;
  char* action = nullptr;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-titlebar-double-click", &action,
               nullptr);
  // No setting counts as "toggle-maximize". A value other than the two handled below does nothing.
  std::string what = action == nullptr ? "toggle-maximize" : action;
  g_free(action);
  if (what == "toggle-maximize") {
    zoom();
  } else if (what == "minimize") {
    minimize();
  }
}

// --- frames ---

void GtkPlatformWindow::request_frame() {
  // A flag and not a count: several requests before the next snapshot lead to one callback there.
  frame_requested_ = true;
  schedule_draw();
}

void GtkPlatformWindow::schedule_draw() {
  if (area_ == nullptr || window_ == nullptr) return;
  if (!in_draw_) {
    // Queued at once, the draw is this frame's: the frame clock starts it as input allows.
    gtk_widget_queue_draw(area_);
    return;
  }
  // One pending tick is enough; further requests from the same draw share it.
  if (tick_ != 0) return;
  // GTK forgets a draw queued while it paints the area (the area's "needs drawing" mark is
  // cleared when its paint ends), and a frame asked for inside our draw would be lost with it.
  // The frame clock's next tick queues that draw where it counts.
  tick_ = gtk_widget_add_tick_callback(area_, on_tick, this, nullptr);
}

gboolean GtkPlatformWindow::on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
  auto* self = self_of(data);
  // The callback removes itself by its return value, so the id is forgotten here; otherwise
  // schedule_draw would believe a tick was still pending and the destructor would remove a dead
  // one.
  self->tick_ = 0;
  gtk_widget_queue_draw(widget);
  return G_SOURCE_REMOVE;
}

void GtkPlatformWindow::present(const Scene& scene) {
  // Keeps its own copy, because GTK may ask for the picture again at any time, long after the
  // caller's scene is gone.
  scene_ = scene;
  // When the owner presents from inside its frame callback, the snapshot under way picks up the
  // new scene by itself, so no second draw is queued.
  if (!in_draw_) schedule_draw();
  update_cursor_location();
}

void GtkPlatformWindow::snapshot(GtkSnapshot* snapshot, int width, int height) {
  // True just while the owner's callback runs: present then queues nothing, and a new frame
  // request goes through a tick.
  in_draw_ = true;
  if (frame_requested_) {
    // Cleared before the callback, so that a request made inside it stands for the next frame and
    // is not wiped out.
    frame_requested_ = false;
    if (callbacks_.request_frame) callbacks_.request_frame();
  }
  in_draw_ = false;
  // Shows wherever the scene leaves the canvas unpainted, and before the first scene arrives.
  Hsla clear = appearance() == Appearance::Dark ? Hsla{0, 0, 0.12f, 1} : Hsla::white();
  // The canvas repaints only what changed since the frame it showed last, and shows the same
  // pixels as a full raster of the scene.
  float scale = scale_factor();
  canvas_.draw(scene_ ? *scene_ : Scene{},
               Size{static_cast<float>(width), static_cast<float>(height)}, scale, clear);
  // Must follow the draw, as it reads the pixels and the damage which that draw left behind.
  update_tiles();
  // Tiles lie row by row. With two columns, tile 5 is column 1 of row 2, at device pixel 256, 128;
  // at scale 2 that is logical position 128, 64. With no tiles the loop does not run, so a column
  // count of zero divides nothing.
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    int x = static_cast<int>(i % tile_columns_) * kTileWidth;
    int y = static_cast<int>(i / tile_columns_) * kTileHeight;
    graphene_rect_t at =
        GRAPHENE_RECT_INIT(static_cast<float>(x) / scale, static_cast<float>(y) / scale,
                           static_cast<float>(gdk_texture_get_width(tiles_[i])) / scale,
                           static_cast<float>(gdk_texture_get_height(tiles_[i])) / scale);
    gtk_snapshot_append_texture(snapshot, tiles_[i], &at);
  }
  // Counts snapshots, including those GTK asks for without a frame request.
  ++painted_;
}

// Gives up this object's references to the textures. The zeroed size no longer matches any real
// canvas, so the next update_tiles builds the whole grid again.
void GtkPlatformWindow::drop_tiles() {
  for (GdkTexture* tile : tiles_) {
    if (tile != nullptr) g_object_unref(tile);
  }
  tiles_.clear();
  tile_columns_ = 0;
  tiles_size_ = {0, 0};
}

// Works in two passes: first the slots whose pixels are out of date are emptied, then empty slots
// get a new texture cut from the canvas.
void GtkPlatformWindow::update_tiles() {
  RasterCanvas::Pixels pixels = canvas_.pixels();
  if (pixels.data == nullptr) {
    drop_tiles();
    return;
  }
  // Rounds up so that a partial tile covers the rest. A canvas of 360 by 220 pixels gives (360 +
  // 255) / 256 = 2 columns and (220 + 63) / 64 = 4 rows; the last column is 104 pixels wide and
  // the last row 28 high.
  int columns = (pixels.width + kTileWidth - 1) / kTileWidth;
  int rows = (pixels.height + kTileHeight - 1) / kTileHeight;
  // With another size the old grid no longer lines up, so the damage is not consulted and every
  // slot starts empty.
  if (tiles_size_.first != pixels.width || tiles_size_.second != pixels.height) {
    drop_tiles();
    tiles_.assign(static_cast<std::size_t>(columns) * rows, nullptr);
    tile_columns_ = columns;
    tiles_size_ = {pixels.width, pixels.height};
  } else {
    // A tile the frame repainted any pixel of is made again.
    for (const Bounds& r : canvas_.damage()) {
      // Damage from x = 250 to 260 touches columns 250 / 256 = 0 to 259 / 256 = 1. The one taken
      // off the right edge matters when damage ends exactly at 256: 255 / 256 = 0 leaves the next
      // column alone. The clamps keep the indices inside the grid.
      int left = std::max(0, static_cast<int>(r.x) / kTileWidth);
      int top = std::max(0, static_cast<int>(r.y) / kTileHeight);
      int right = std::min(columns - 1, (static_cast<int>(std::ceil(r.right())) - 1) / kTileWidth);
      int bottom = std::min(rows - 1, (static_cast<int>(std::ceil(r.bottom())) - 1) / kTileHeight);
      for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
          // A reference to the slot itself, so that setting it to null marks the tile for the pass
          // below.
          GdkTexture*& tile = tiles_[static_cast<std::size_t>(row) * columns + column];
          if (tile != nullptr) g_object_unref(tile);
          tile = nullptr;
        }
      }
    }
  }
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i] != nullptr) continue;
    int x = static_cast<int>(i % columns) * kTileWidth;
    int y = static_cast<int>(i / columns) * kTileHeight;
    int w = std::min(kTileWidth, pixels.width - x);
    int h = std::min(kTileHeight, pixels.height - y);
    std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    // The pixels are copied because a texture must not change after it is made, while the canvas
    // is painted over by later frames.
    auto* bytes = static_cast<std::uint8_t*>(g_malloc(row_bytes * h));
    for (int row = 0; row < h; ++row) {
      // Copied row by row: a canvas row is pixels.stride bytes long, while the tile's rows are
      // packed with no gap.
      std::memcpy(bytes + row_bytes * row,
                  pixels.data + static_cast<std::size_t>(y + row) * pixels.stride +
                      static_cast<std::size_t>(x) * 4,
                  row_bytes);
    }
    // The GBytes takes over the buffer and frees it with its last reference. The texture holds
    // one, so ours is dropped below.
    GBytes* data = g_bytes_new_take(bytes, row_bytes * h);
    tiles_[i] = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, data, row_bytes);
    g_bytes_unref(data);
    // Counts the pixels of rebuilt tiles and not just the damaged ones: a single changed pixel in
    // a full tile adds 256 * 64 = 16384.
    uploaded_ += static_cast<std::uint64_t>(w) * h;
  }
}

void GtkPlatformWindow::on_resize(GtkDrawingArea*, int width, int height, gpointer data) {
  auto* self = self_of(data);
  Size size{static_cast<float>(width), static_cast<float>(height)};
  // size_ starts as the requested size, so a first allocation of exactly that size calls nobody.
  if (size == self->size_) return;
  // Stored before the callback, which may ask for bounds().
  self->size_ = size;
  if (self->callbacks_.resize) self->callbacks_.resize(size, self->scale_factor());
}

void GtkPlatformWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = self_of(data);
  // The logical size is the same, but it now covers another number of device pixels, so the owner
  // is told through the same callback.
  if (self->callbacks_.resize) self->callbacks_.resize(self->size_, self->scale_factor());
}

void GtkPlatformWindow::appearance_changed() {
  if (callbacks_.appearance_changed) callbacks_.appearance_changed();
  // The clear colour depends on the appearance, so a redraw is due even if the owner does nothing.
  // This alone does not ask the owner for a new frame.
  schedule_draw();
}

// --- life ---

void GtkPlatformWindow::close() {
  // Takes the same path as the desktop's close button: close-request comes first, so should_close
  // can still refuse.
  if (window_ != nullptr) gtk_window_close(window_);
}

gboolean GtkPlatformWindow::on_close_request(GtkWindow*, gpointer data) {
  auto* self = self_of(data);
  // TRUE stops GTK's own handler, which would destroy the window. With no callback set, the window
  // closes.
  if (self->callbacks_.should_close && !self->callbacks_.should_close()) return TRUE;
  return FALSE;
}

void GtkPlatformWindow::on_destroy(GtkWidget*, gpointer data) { self_of(data)->on_destroyed(); }

void GtkPlatformWindow::on_destroyed() {
  if (window_ == nullptr) return;
  // GTK is already taking the window apart, so the pointers are forgotten and not released. They
  // are cleared before the owner hears of it, so calls it makes from `closed` find no window.
  window_ = nullptr;
  area_ = nullptr;
  tick_ = 0;  // went with the area
  drop_tiles();
  controllers_.clear();
  // The owner may drop this object from inside `closed`.
  auto closed = callbacks_.closed;
  // No member may be touched after this call. The local copy keeps the function itself alive while
  // it runs.
  if (closed) closed();
}

void GtkPlatformWindow::on_area_unrealize(GtkWidget*, gpointer data) {
  // The input method lets go of the area while it is still whole.
  auto* self = self_of(data);
  if (self->im_ != nullptr) gtk_im_context_set_client_widget(self->im_, nullptr);
}

void GtkPlatformWindow::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = self_of(data);
  // The surface first exists at realize, and the hint has to be in place before the window is
  // mapped.
  if (!self->focus_on_map_) x11_no_focus_on_map(gtk_native_get_surface(GTK_NATIVE(widget)));
}

void GtkPlatformWindow::on_map(GtkWidget* widget, gpointer data) {
  auto* self = self_of(data);
  // GTK 4 has no call of its own to place a window, so the requested position is applied through
  // X11 once the window is mapped.
  x11_move(gtk_native_get_surface(GTK_NATIVE(widget)),
           static_cast<int>(std::lround(self->requested_.x)),
           static_cast<int>(std::lround(self->requested_.y)));
}

void GtkPlatformWindow::on_active(GObject*, GParamSpec*, gpointer data) {
  auto* self = self_of(data);
  bool active = self->is_active();
  // The input method follows the window's activity, since the area is the one widget here that
  // takes text.
  if (self->im_ != nullptr) {
    if (active) {
      gtk_im_context_focus_in(self->im_);
    } else {
      gtk_im_context_focus_out(self->im_);
    }
  }
  if (self->callbacks_.active_changed) self->callbacks_.active_changed(active);
}

// --- prompts ---

void GtkPlatformWindow::prompt(const PromptOptions& options, PromptAnswer answer) {
  // A window that is gone answers at once with no choice, so the caller is not left waiting.
  if (window_ == nullptr) {
    if (answer) answer(std::nullopt);
    return;
  }
  // Ends an earlier prompt before its stored answer is overwritten below; the window keeps one
  // prompt at a time.
  dismiss_prompt();
  prompt_answer_ = std::move(answer);
  prompt_ = show_prompt(window_, options, [this](std::optional<std::size_t> index) {
    // Both members are emptied before the answer is called, because it may open another prompt,
    // whose state must not be wiped afterwards.
    prompt_ = nullptr;
    auto answer = std::move(prompt_answer_);
    prompt_answer_ = nullptr;
    if (answer) answer(index);
  });
}

bool GtkPlatformWindow::dismiss_prompt() {
  if (prompt_ == nullptr) return false;
  // prompt_ is cleared by the callback given to show_prompt, not here.
  gtk_dialog_response(GTK_DIALOG(prompt_), GTK_RESPONSE_NONE);
  return true;
}

// --- input ---

bool GtkPlatformWindow::deliver(const InputEvent& event) {
  // Delivered now, the event would reach views the update has lent out; and input that
  // comes after held input waits behind it, so that none overtakes another.
  if (platform_.application_is_updating() || !held_input_.empty()) {
    held_input_.push_back(event);
    // One timer serves the whole queue; it tries again every millisecond until the update is over.
    if (held_source_ == 0) held_source_ = g_timeout_add(1, on_held_input, this);
    // Nobody knows yet whether the event will be used. Reporting it as handled keeps GTK from also
    // acting on it.
    return true;
  }
  bool handled = callbacks_.input ? callbacks_.input(event) : false;
  // The event may have moved the text cursor, which the input method's popup has to follow.
  update_cursor_location();
  return handled;
}

gboolean GtkPlatformWindow::on_held_input(gpointer data) {
  auto* self = self_of(data);
  // Keeps the same timer running while the update lasts.
  if (self->platform_.application_is_updating()) return G_SOURCE_CONTINUE;
  self->held_source_ = 0;
  // Takes the whole queue out first, so that events added while these are handed on cannot disturb
  // the loop.
  std::vector<InputEvent> held = std::exchange(self->held_input_, {});
  for (std::size_t i = 0; i < held.size(); ++i) {
    // An event handed on may start another update that waits; the rest wait again, in front
    // of anything that came meanwhile.
    if (self->platform_.application_is_updating()) {
      // With A, B and C held, suppose A starts an update and D arrives meanwhile. D is then alone
      // in the queue, and putting B and C in front restores the order B, C, D.
      self->held_input_.insert(self->held_input_.begin(), held.begin() + i, held.end());
      // deliver may have started a timer already when it queued an event during this loop.
      if (self->held_source_ == 0) self->held_source_ = g_timeout_add(1, on_held_input, self);
      break;
    }
    if (self->callbacks_.input) self->callbacks_.input(held[i]);
  }
  self->update_cursor_location();
  return G_SOURCE_REMOVE;
}

gboolean GtkPlatformWindow::on_key_pressed(GtkEventControllerKey* controller, guint keyval,
                                           guint keycode, GdkModifierType state, gpointer data) {
  auto* self = self_of(data);
  auto keystroke = keystroke_from_key(keyval, state);
  Modifiers modifiers = modifiers_from_state(state);
  // A shortcut on another layout (Cyrillic, Greek...) names the key of the basic layout.
  if (keystroke && (modifiers.platform || modifiers.control) && keystroke->key.size() > 1 &&
      static_cast<unsigned char>(keystroke->key[0]) >= 0x80) {
    // A first byte of 0x80 or more means a character outside ASCII. The same physical key is
    // looked up again in layout group 0; if that gives nothing, the original keystroke stays.
    GdkDisplay* display = gtk_widget_get_display(self->area_);
    guint basic = 0;
    if (gdk_display_translate_key(display, keycode, state, 0, &basic, nullptr, nullptr, nullptr)) {
      if (auto translated = keystroke_from_key(basic, state)) keystroke = translated;
    }
  }
  // The input method sees the key first; a character it commits during the press becomes
  // the keystroke's text, so bindings still come before typing.
  bool filtered = false;
  // Keys pressed with control or the platform modifier skip the input method, so it cannot swallow
  // a shortcut.
  if (self->im_ != nullptr && !(modifiers.platform || modifiers.control)) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    if (event != nullptr) {
      // Tells on_commit to collect text in committed_ instead of inserting it. What an earlier
      // press left there is dropped first.
      self->in_key_press_ = true;
      self->committed_.reset();
      filtered = gtk_im_context_filter_keypress(self->im_, event);
      self->in_key_press_ = false;
    }
  }
  if (filtered) {
    auto committed = std::move(self->committed_);
    self->committed_.reset();
    if (!committed) return TRUE;  // composing: the preedit shows it
    // There is text but no keystroke to carry it, so it goes straight to the text handler, or
    // nowhere when there is none.
    if (!keystroke) {
      if (auto* handler =
              self->callbacks_.input_handler ? self->callbacks_.input_handler() : nullptr) {
        handler->replace_text_in_range(std::nullopt, *committed);
      }
      return TRUE;
    }
    // A dead acute followed by "e" arrives here as the key "e" with the text "é".
    keystroke->key_char = *committed;
  }
  // FALSE lets GTK offer the key to other handlers.
  if (!keystroke) return FALSE;
  return self->deliver(KeyDownEvent{*keystroke, false});
}

void GtkPlatformWindow::on_key_released(GtkEventControllerKey* controller, guint keyval, guint,
                                        GdkModifierType state, gpointer data) {
  auto* self = self_of(data);
  if (self->im_ != nullptr) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    // A release the input method takes for itself produces no key-up event.
    if (event != nullptr && gtk_im_context_filter_keypress(self->im_, event)) return;
  }
  if (auto keystroke = keystroke_from_key(keyval, state)) self->deliver(KeyUpEvent{*keystroke});
}

void GtkPlatformWindow::on_commit(GtkIMContext*, const char* text, gpointer data) {
  auto* self = self_of(data);
  if (text == nullptr) return;
  if (self->in_key_press_) {
    // An input method may commit more than once during a single press; the pieces are joined in
    // order.
    if (self->committed_) {
      *self->committed_ += text;
    } else {
      self->committed_ = text;
    }
    return;
  }
  // Composition finished outside a key press (the input method's own timing).
  PlatformInputHandler* handler =
      self->callbacks_.input_handler ? self->callbacks_.input_handler() : nullptr;
  // Without a handler no view is taking text, and the commit is dropped.
  if (handler != nullptr) handler->replace_text_in_range(std::nullopt, text);
}

void GtkPlatformWindow::on_preedit_changed(GtkIMContext* im, gpointer data) {
  auto* self = self_of(data);
  PlatformInputHandler* handler =
      self->callbacks_.input_handler ? self->callbacks_.input_handler() : nullptr;
  if (handler == nullptr) return;
  char* text = nullptr;
  int cursor = 0;
  // The string is allocated for the caller. The cursor is counted in characters, not bytes.
  gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
  std::string preedit = text == nullptr ? "" : text;
  g_free(text);
  // An empty preedit means the composition ended or was cancelled. Text is removed only if some is
  // marked, so an empty report with nothing composed leaves the document alone.
  if (preedit.empty()) {
    if (handler->marked_text_range()) handler->replace_text_in_range(std::nullopt, "");
    return;
  }
  // The handler's ranges count UTF-16 units, and a character beyond U+FFFF takes two of them but
  // counts as one for GTK.
  std::size_t at = preedit_cursor_utf16(preedit, cursor);
  handler->replace_and_mark_text_in_range(std::nullopt, preedit, Utf16Range{at, at});
  self->update_cursor_location();
}

gboolean GtkPlatformWindow::on_retrieve_surrounding(GtkIMContext* im, gpointer data) {
  auto* self = self_of(data);
  // The text cannot be read while an update holds it; the input method asks again.
  if (self->platform_.application_is_updating()) return FALSE;
  PlatformInputHandler* handler =
      self->callbacks_.input_handler ? self->callbacks_.input_handler() : nullptr;
  if (handler == nullptr) return FALSE;
  auto surrounding = surrounding_text(*handler);
  if (!surrounding) return FALSE;
  // The length, cursor and anchor are byte offsets into the UTF-8 text. Cursor and anchor differ
  // when something is selected.
  gtk_im_context_set_surrounding_with_selection(im, surrounding->text.c_str(),
                                                static_cast<int>(surrounding->text.size()),
                                                surrounding->cursor_byte, surrounding->anchor_byte);
  return TRUE;
}

gboolean GtkPlatformWindow::on_delete_surrounding(GtkIMContext*, int offset, int count,
                                                  gpointer data) {
  auto* self = self_of(data);
  // The text cannot be read while an update holds it; the input method asks again.
  if (self->platform_.application_is_updating()) return FALSE;
  PlatformInputHandler* handler =
      self->callbacks_.input_handler ? self->callbacks_.input_handler() : nullptr;
  if (handler == nullptr) return FALSE;
  // GTK gives the offset in characters relative to the cursor: offset -1 with count 1 means the
  // character just before it. The handler needs a range in its own units.
  auto range = surrounding_delete_range(*handler, offset, count);
  if (!range) return FALSE;
  handler->replace_text_in_range(*range, "");
  return TRUE;
}

// Tells the input method where the text cursor is, so that its candidate list opens beside it. It
// gives up quietly when there is no handler, selection or known bounds.
void GtkPlatformWindow::update_cursor_location() {
  if (im_ == nullptr || window_ == nullptr || !callbacks_.input_handler) return;
  PlatformInputHandler* handler = callbacks_.input_handler();
  if (handler == nullptr) return;
  auto selection = handler->selected_text_range(false);
  if (!selection) return;
  // The cursor sits at the moving end of the selection: for 3 to 8 that is 8, or 3 when the
  // selection was made backwards.
  Utf16Range at = selection->reversed ? Utf16Range{selection->range.start, selection->range.start}
                                      : Utf16Range{selection->range.end, selection->range.end};
  auto bounds = handler->bounds_for_range(at);
  if (!bounds) return;
  // A bare cursor may have no width, so both sides are kept at one pixel or more.
  GdkRectangle rect{static_cast<int>(bounds->x), static_cast<int>(bounds->y),
                    std::max(1, static_cast<int>(bounds->width)),
                    std::max(1, static_cast<int>(bounds->height))};
  gtk_im_context_set_cursor_location(im_, &rect);
}

void GtkPlatformWindow::on_pressed(GtkGestureClick* gesture, int n_press, double x, double y,
                                   gpointer data) {
  auto* self = self_of(data);
  auto button =
      mouse_button_from_number(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
  // Buttons without a counterpart in the application's own set are ignored.
  if (!button) return;
  if (self->area_ != nullptr) gtk_widget_grab_focus(self->area_);
  self->pointer_ = {static_cast<float>(x), static_cast<float>(y)};
  // Remembered so that motion and leave events can say which button is held during a drag.
  self->pressed_ = button;
  self->deliver(MouseDownEvent{*button, self->pointer_,
                               current_modifiers(GTK_EVENT_CONTROLLER(gesture)), n_press});
}

void GtkPlatformWindow::on_released(GtkGestureClick* gesture, int n_press, double x, double y,
                                    gpointer data) {
  auto* self = self_of(data);
  auto button =
      mouse_button_from_number(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
  if (!button) return;
  self->pointer_ = {static_cast<float>(x), static_cast<float>(y)};
  // Cleared before delivery, so a move that follows no longer counts as a drag.
  self->pressed_.reset();
  self->deliver(MouseUpEvent{*button, self->pointer_,
                             current_modifiers(GTK_EVENT_CONTROLLER(gesture)), n_press});
}

void GtkPlatformWindow::on_motion(GtkEventControllerMotion* controller, double x, double y,
                                  gpointer data) {
  auto* self = self_of(data);
  // Scroll events and window moves use this position too, as GTK gives them none of their own.
  self->pointer_ = {static_cast<float>(x), static_cast<float>(y)};
  self->deliver(MouseMoveEvent{self->pointer_, self->pressed_,
                               current_modifiers(GTK_EVENT_CONTROLLER(controller))});
}

void GtkPlatformWindow::on_enter(GtkEventControllerMotion* controller, double x, double y,
                                 gpointer data) {
  // Entering counts as a move, so the view under the pointer is known before the pointer moves
  // again.
  on_motion(controller, x, y, data);
}

void GtkPlatformWindow::on_leave(GtkEventControllerMotion* controller, gpointer data) {
  auto* self = self_of(data);
  // A leave signal has no coordinates; the last known position stands in.
  self->deliver(MouseExitEvent{self->pointer_, self->pressed_,
                               current_modifiers(GTK_EVENT_CONTROLLER(controller))});
}

gboolean GtkPlatformWindow::on_scroll(GtkEventControllerScroll* controller, double dx, double dy,
                                      gpointer data) {
  auto* self = self_of(data);
  ScrollWheelEvent e;
  e.position = self->pointer_;
  e.modifiers = current_modifiers(GTK_EVENT_CONTROLLER(controller));
  e.in_lines = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL;
  // One wheel step down, dy = 1, becomes -3 lines. On a touchpad dy = 12 becomes -12 pixels.
  float factor = e.in_lines ? kLinesPerWheelStep : 1.0f;
  // The desktop counts down and right as positive; we count the way the content moves.
  e.delta = {static_cast<float>(-dx) * factor, static_cast<float>(-dy) * factor};
  e.touch_phase = TouchPhase::Moved;
  // The first movement after on_scroll_begin is sent as Started and the rest as Moved. Wheel steps
  // remain Moved throughout.
  if (self->scrolling_ && !e.in_lines) {
    self->scrolling_ = false;
    e.touch_phase = TouchPhase::Started;
  }
  return self->deliver(e);
}

void GtkPlatformWindow::on_scroll_begin(GtkEventControllerScroll*, gpointer data) {
  // Sends nothing yet, since there is no distance to report; on_scroll turns the flag into the
  // Started phase.
  self_of(data)->scrolling_ = true;
}

void GtkPlatformWindow::on_scroll_end(GtkEventControllerScroll* controller, gpointer data) {
  auto* self = self_of(data);
  // Also covers a gesture that ended without any movement, which would otherwise mark the next
  // one.
  self->scrolling_ = false;
  ScrollWheelEvent e;
  e.position = self->pointer_;
  e.modifiers = current_modifiers(GTK_EVENT_CONTROLLER(controller));
  e.touch_phase = TouchPhase::Ended;
  self->deliver(e);
}

void GtkPlatformWindow::on_pinch_begin(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
  auto* self = self_of(data);
  double x = 0, y = 0;
  gtk_gesture_get_bounding_box_center(gesture, &x, &y);
  // The centre at the start is kept for the whole gesture, so the zoom stays anchored there while
  // the fingers drift.
  self->pinch_origin_ = Point{static_cast<float>(x), static_cast<float>(y)};
  self->pinch_scale_ = 1;
  self->deliver(PinchEvent{*self->pinch_origin_, 0,
                           current_modifiers(GTK_EVENT_CONTROLLER(gesture)), TouchPhase::Started});
}

void GtkPlatformWindow::on_pinch_scale(GtkGestureZoom* gesture, double scale, gpointer data) {
  auto* self = self_of(data);
  // GTK reports the scale relative to the gesture's start, while the event carries the change
  // since the last one: 1.0, 1.2, 1.5 gives 0.2 and then 0.3.
  float delta = static_cast<float>(scale - self->pinch_scale_);
  self->pinch_scale_ = scale;
  self->deliver(PinchEvent{self->pinch_origin_.value_or(self->pointer_), delta,
                           current_modifiers(GTK_EVENT_CONTROLLER(gesture)), TouchPhase::Moved});
}

void GtkPlatformWindow::on_pinch_end(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
  auto* self = self_of(data);
  self->deliver(PinchEvent{self->pinch_origin_.value_or(self->pointer_), 0,
                           current_modifiers(GTK_EVENT_CONTROLLER(gesture)), TouchPhase::Ended});
  // Reset after the event above, which still needs the origin.
  self->pinch_origin_.reset();
}

}  // namespace ui::gtk
