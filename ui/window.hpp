#pragma once

// A window: it draws its element tree each frame (layout, prepaint, paint) into a scene, keeps
// what the frame registered (hitboxes, mouse listeners, cursor styles, the tooltip, the input
// handler, per-element state) and dispatches input to it.
//
// Frames are one behind: input is hit-tested against, and dispatched to, what the last drawn
// frame registered. Handlers that change state ask for a redraw (`refresh`); the backend then
// draws the next frame. Keys are the exception: once the keyboard has moved, the next key
// draws a frame first, since the last one routes keys to where the keyboard was.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "ui/action.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/layout.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "ui/text.hpp"

namespace ui {

class App;
class AnyElement;
class Window;

// An area of the frame that takes part in hit testing. Hitboxes registered later lie above
// earlier ones; an occluding hitbox hides those below it from the pointer.
struct Hitbox {
  std::uint64_t id = 0;
  Bounds bounds;  // clipped to the content mask it was registered under
  bool occludes = false;
  // True when the pointer was over this hitbox at the last hit test (last frame's geometry).
  bool is_hovered(const Window& window) const;
};

// What the input method talks to while an element holds the keyboard. Ranges are in UTF-16
// units of the element's text.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // The text of `range`, and the range actually covered (it may be adjusted to the text).
  virtual std::optional<std::string> text_for_range(Utf16Range range,
                                                    std::optional<Utf16Range>& adjusted,
                                                    Window& window, App& app) = 0;
  virtual std::optional<Utf16Selection> selected_text_range(bool ignore_disabled_input,
                                                            Window& window, App& app) = 0;
  virtual std::optional<Utf16Range> marked_text_range(Window& window, App& app) = 0;
  virtual void unmark_text(Window& window, App& app) = 0;
  // Replaces `range` (the selection or marked text when absent) with `text`.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                     Window& window, App& app) = 0;
  // Replaces `range` with `text` and marks it as being composed.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range,
                                              std::string_view text,
                                              std::optional<Utf16Range> new_selected_range,
                                              Window& window, App& app) = 0;
  // Window bounds of the text in `range`, for placing the input method's candidates.
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Window& window, App& app) = 0;
  virtual std::optional<std::size_t> character_index_for_point(Point point, Window& window,
                                                               App& app) = 0;
};

// A tooltip for this frame: text, or an element built by `render`, shown near `anchor`.
struct Tooltip {
  std::string text;
  std::function<AnyElement(Window&, App&)> render;
  Bounds anchor;  // the control it tells of
  Bounds box;     // where the frame drew it: set when painted
};

// Where a tooltip box of `box` size goes for a control at `anchor` in a window of `window`
// size: below the control, or above it when there is no room below, and always inside the
// window.
Point tooltip_origin(Bounds anchor, Size box, Size window);

// What a drag carries while it lasts: a typed value and the element drawn at the pointer.
struct ActiveDrag {
  std::type_index type = typeid(void);
  std::shared_ptr<void> value;
  std::function<AnyElement(Window&, App&)> preview;
  Point cursor_offset;  // the pointer's place in the preview
  Point position;       // the pointer's place in the window

  template <typename T>
  const T* get() const {
    return type == typeid(T) ? static_cast<const T*>(value.get()) : nullptr;
  }
};

// The style of text in force for an element: inherited from its ancestors, refined by each.
struct TextStyle {
  std::string family = "Inter";
  std::vector<std::string> fallbacks = {"DejaVu Sans"};
  float size = 16;
  // Height of one line: px, rems, or a fraction of the font size (1.3 by default).
  Length line_height = Length::fraction(1.3f);
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  Hsla color = Hsla::black();
  bool wrap = true;       // false keeps text on one line
  bool truncate = false;  // a line too long ends in an ellipsis
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;

  Font font() const { return Font{family, {}, fallbacks, weight, style}; }
  float line_height_px(float rem_size) const;
};

// Changes an element makes to the text style it inherits.
struct TextStyleRefinement {
  std::optional<std::string> family;
  std::optional<float> size;       // logical pixels
  std::optional<float> size_rems;  // multiples of the root font size; wins over `size`
  std::optional<Length> line_height;
  std::optional<float> weight;
  std::optional<FontStyle> style;
  std::optional<Hsla> color;
  std::optional<bool> wrap;
  std::optional<bool> truncate;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;

  void apply_to(TextStyle& style, float rem_size) const;
  void merge(const TextStyleRefinement& other);
  // True when it changes nothing.
  bool is_empty() const {
    return !family && !size && !size_rems && !line_height && !weight && !style && !color && !wrap &&
           !truncate && !underline && !strikethrough;
  }
};

// A window. Mouse listeners hear an event in the capture phase from the back-most element to
// the front-most, then in the bubble phase the other way round (front-most first).
class Window {
 public:
  // A window on `platform_window`, drawing the elements `root` builds each frame.
  Window(App& app, std::unique_ptr<PlatformWindow> platform_window);
  // A window opened on `platform` with `options`, shaping text with the platform's text system.
  Window(App& app, Platform& platform, const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() const { return app_; }
  PlatformWindow& platform_window() const { return *platform_; }

  // --- what the window shows ---

  // The function that builds the window's root element each frame.
  void set_root(std::function<AnyElement(Window&, App&)> root);
  // Draws a frame now: runs the next-frame callbacks, builds, lays out, prepaints and paints
  // the tree, presents the scene, and then runs the deferred effects.
  void draw();
  // Asks for a new frame (after a state change).
  void refresh();
  // Asks for another frame after this one, for animations.
  void request_animation_frame() { refresh(); }
  // True when a frame was asked for since the last one was drawn.
  bool is_dirty() const { return dirty_; }
  // The scene of the last drawn frame.
  const Scene& scene() const { return rendered_.scene; }
  // How many frames were drawn.
  std::uint64_t frame_count() const { return frame_count_; }
  // Whether frames keep the ids of the elements they lay out, for tests and the scripted run
  // to read the element tree back (off by default).
  void record_element_ids(bool on) { record_ids_ = on; }
  // The ids of the elements the last frame laid out, in the order their layout was asked
  // for (parents before children); empty unless recording.
  const std::vector<std::string>& element_ids() const { return rendered_.element_ids; }
  // Notes an element's id while its layout is asked for (a no-op unless recording).
  void note_element_id(const std::string& id) {
    if (record_ids_) next_.element_ids.push_back(id);
  }

  // --- window facts ---

  Size viewport_size() const { return viewport_size_; }
  float scale_factor() const { return scale_factor_; }
  Appearance appearance() const { return appearance_; }
  // `callback` runs whenever the appearance changes, until the subscription is dropped.
  std::shared_ptr<void> observe_appearance(std::function<void(Window&, App&)> callback);
  Bounds bounds() const { return platform_->bounds(); }
  bool is_active() const { return active_; }
  float rem_size() const { return rem_size_; }
  void set_rem_size(float rem_size) { rem_size_ = rem_size; }
  std::shared_ptr<TextSystem> text_system() const { return text_system_; }
  void set_text_system(std::shared_ptr<TextSystem> text_system);
  // The pointer's last known position in the window.
  Point mouse_position() const { return mouse_position_; }
  std::optional<MouseButton> pressed_button() const { return pressed_button_; }
  Modifiers modifiers() const { return modifiers_; }

  void set_title(std::string_view title) { platform_->set_title(title); }
  // Moves the window with the pointer, as a press on a title bar does.
  void start_window_move() { platform_->start_window_move(); }
  // What a double click on a title bar does on this desktop.
  void title_bar_double_click() { platform_->title_bar_double_click(); }
  // Asks the user's permission to close (`should_close`), then closes.
  void close() { platform_->close(); }
  // Decides whether a request to close goes ahead (by default it does).
  void set_should_close(std::function<bool(Window&, App&)> should_close) {
    should_close_ = std::move(should_close);
  }
  // Runs once the window has closed.
  void on_closed(std::function<void(Window&, App&)> closed) { closed_ = std::move(closed); }
  bool is_closed() const { return is_closed_; }

  // --- input ---

  // Dispatches an event from the backend; true when a listener stopped it or it was a key
  // handled by the key hook.
  bool dispatch_event(const InputEvent& event);
  // The keyboard focus and the dispatch of keys and actions along it (last frame's tree).
  WindowFocus& focus() { return focus_; }
  const WindowFocus& focus() const { return focus_; }
  // Gives `handle` the keyboard (and redraws).
  void focus(const FocusHandle& handle) { focus_.focus(handle, app_); }
  void blur() { focus_.blur(app_); }
  // The element that takes the keyboard when nothing holds it, or when the element that held
  // it was not drawn in the last frame and nothing around it can take it (a window's page).
  void set_default_focus(const FocusHandle& handle) { focus_.set_fallback(handle); }
  bool is_focused(const FocusHandle& handle) const { return focus_.is_focused(handle); }
  bool contains_focused(const FocusHandle& handle) const { return focus_.contains_focused(handle); }
  // Dispatches `action` along the focus path, then to the application; true when taken.
  bool dispatch_action(const Action& action) { return focus_.dispatch_action(action, app_); }
  // The outcome of the last key press dispatched.
  KeyOutcome last_key_outcome() const { return last_key_outcome_; }
  // Draws a frame now when the keyboard moved since the last frame was built, so that the key
  // or text that comes next reaches the element holding it, not the one the last frame routed
  // to; otherwise does nothing. Keys and the input method's edits call it first.
  void catch_up_with_keyboard();
  // Keys that reach `handle` while it holds the keyboard leave the application's catch-up work
  // (`App::catch_up_later`) for the next frame: a writer typing into a page. Any other input
  // brings the views up to date first. One holder per window; a later call replaces it.
  void let_keys_wait_for_frame(const FocusHandle& handle) { keys_wait_for_frame_ = handle.id(); }
  // Inside a listener: no further listener hears this event.
  void stop_propagation() { propagating_ = false; }
  // Inside a listener: marks the event's default action as done; later listeners can ask.
  void prevent_default() { default_prevented_ = true; }
  bool default_prevented() const { return default_prevented_; }
  // The drag in progress, if any.
  const std::optional<ActiveDrag>& active_drag() const { return active_drag_; }
  void start_drag(ActiveDrag drag);
  void end_drag();
  // The input handler the last frame registered (the element holding the keyboard).
  const std::shared_ptr<InputHandler>& input_handler() const { return rendered_.input_handler; }
  // The tooltip the last frame registered.
  const std::optional<Tooltip>& tooltip() const { return rendered_.tooltip; }
  // The cursor style the last frame asked for under the pointer.
  CursorStyle cursor_style() const { return cursor_; }

  // --- for elements, during the passes of a frame ---

  LayoutEngine& layout_engine() { return layout_; }
  // A node's bounds, moved by the offset in force (scrolling).
  Bounds layout_bounds(LayoutId id) const;
  // Runs `f` with `id` pushed on the element id path (no push when absent).
  template <typename F>
  decltype(auto) with_element_id(const std::optional<std::string>& id, F&& f) {
    if (!id) return std::forward<F>(f)();
    element_path_.push_back(*id);
    struct Pop {
      Window& w;
      ~Pop() { w.element_path_.pop_back(); }
    } pop{*this};
    return std::forward<F>(f)();
  }
  // The path of element ids in force, joined by "/".
  std::string global_element_id() const;
  // State of type `S` kept for the element id path in force; made by `S{}` on first use and
  // kept while the element is drawn in consecutive frames. Asking outside any element id is a
  // broken invariant.
  template <typename S>
  S& element_state(std::string_view slot = {}) {
    return *static_cast<S*>(element_state_slot(
        typeid(S), slot, [] { return std::shared_ptr<void>(std::make_shared<S>()); }));
  }
  // Runs `f` with the content mask narrowed to `mask` (and rounded as it is, when it rounds).
  template <typename F>
  decltype(auto) with_content_mask(const ContentMask& mask, F&& f) {
    ContentMask previous = content_mask_;
    content_mask_.bounds = content_mask_.bounds.intersect(mask.bounds);
    if (mask.is_rounded()) {
      content_mask_.rounded = mask.rounded;
      content_mask_.corner_radii = mask.corner_radii;
    }
    struct Restore {
      Window& w;
      ContentMask m;
      ~Restore() { w.content_mask_ = m; }
    } restore{*this, previous};
    return std::forward<F>(f)();
  }
  const ContentMask& content_mask() const { return content_mask_; }
  // Runs `f` with every layout bound moved by `offset` more.
  template <typename F>
  decltype(auto) with_element_offset(Point offset, F&& f) {
    Point previous = element_offset_;
    element_offset_ = element_offset_ + offset;
    struct Restore {
      Window& w;
      Point p;
      ~Restore() { w.element_offset_ = p; }
    } restore{*this, previous};
    return std::forward<F>(f)();
  }
  Point element_offset() const { return element_offset_; }
  // Runs `f` with the text style refined by `refinement`.
  template <typename F>
  decltype(auto) with_text_style(const TextStyleRefinement& refinement, F&& f) {
    // Most boxes refine nothing: the style in force stays, uncopied.
    if (refinement.is_empty()) return std::forward<F>(f)();
    TextStyle style = text_styles_.back();
    refinement.apply_to(style, rem_size_);
    text_styles_.push_back(std::move(style));
    struct Pop {
      Window& w;
      ~Pop() { w.text_styles_.pop_back(); }
    } pop{*this};
    return std::forward<F>(f)();
  }
  const TextStyle& text_style() const { return text_styles_.back(); }

  // Claims an area for hit testing in this frame (prepaint).
  Hitbox insert_hitbox(Bounds bounds, bool occludes = false);
  // Names the hitbox of a hover group while `f` runs (prepaint and paint).
  template <typename F>
  decltype(auto) with_group(const std::string& name, const Hitbox& hitbox, F&& f) {
    groups_.emplace_back(name, hitbox);
    struct Pop {
      Window& w;
      ~Pop() { w.groups_.pop_back(); }
    } pop{*this};
    return std::forward<F>(f)();
  }
  // The innermost hitbox of the hover group `name` in force, if any.
  std::optional<Hitbox> group_hitbox(std::string_view name) const;
  // True when the pointer was over the hitbox `id` at the last hit test.
  bool is_hovered(std::uint64_t id) const;
  // Asks for `style` while the pointer is over `hitbox` (paint).
  void set_cursor_style(CursorStyle style, const Hitbox& hitbox);
  // Shows `tooltip` for this frame (prepaint or paint).
  void set_tooltip(Tooltip tooltip);
  // Shows `tooltip` once the pointer has rested over `hitbox` for the tooltip delay (paint;
  // ask in every frame while the pointer is over it).
  void request_tooltip(Tooltip tooltip, const Hitbox& hitbox);
  // How long the pointer rests on a box before its tooltip shows.
  static constexpr std::chrono::milliseconds kTooltipDelay{500};
  // The room kept between a tooltip and its control, and between it and the window's edges.
  static constexpr float kTooltipMargin = 4;
  // Registers the element that holds `focus` as the input method's handler (paint); text
  // typed while it is focused goes to `replace_text_in_range` with no range.
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);
  // The dispatch tree being built this frame; elements push a node around their children.
  DispatchTree& dispatch_tree() { return next_.dispatch; }
  // Hears mouse events of type `E` until the next frame replaces this one (paint).
  template <typename E, typename F>
  void on_mouse_event(F&& f) {
    next_.mouse_listeners.push_back(
        {typeid(E), [f = std::forward<F>(f)](const void* event, DispatchPhase phase, Window& w,
                                             App& app) mutable {
           f(*static_cast<const E*>(event), phase, w, app);
         }});
  }
  // Runs `f` after the frame being drawn is presented.
  void defer(std::function<void(Window&, App&)> f);
  // Lays out and paints `element` after the main tree, above it; higher priorities later.
  void defer_draw(AnyElement element, Point offset, int priority);
  // Adds a primitive to the frame's scene, clipped to the content mask in force.
  void paint_quad(Quad quad);
  void paint_shadows(Bounds bounds, Corners corner_radii, const std::vector<Shadow>& shadows);
  void paint_path(Path path);
  void paint_underline(Underline underline);
  // Paints a shaped line with its top-left corner at `origin`, rows `line_height` apart.
  std::expected<void, TextError> paint_line(const ShapedLine& line, Point origin,
                                            float line_height);
  Scene& scene_being_painted() { return next_.scene; }
  // Keeps `value` alive until the next frame replaces this one (subscriptions of the views
  // drawn).
  void keep_for_frame(std::shared_ptr<void> value) { next_.kept.push_back(std::move(value)); }

 private:
  struct MouseListener {
    std::type_index type;
    std::function<void(const void*, DispatchPhase, Window&, App&)> callback;
  };
  struct CursorRequest {
    std::uint64_t hitbox;
    CursorStyle style;
  };
  struct DeferredDraw {
    std::shared_ptr<AnyElement> element;
    Point offset;
    int priority;
    std::size_t order;
    std::vector<std::string> path;
  };
  struct Frame {
    Scene scene;
    std::vector<Hitbox> hitboxes;
    std::vector<MouseListener> mouse_listeners;
    std::vector<CursorRequest> cursors;
    std::optional<Tooltip> tooltip;
    std::shared_ptr<InputHandler> input_handler;
    absl::flat_hash_map<std::string, std::shared_ptr<void>> element_states;
    std::vector<DeferredDraw> deferred_draws;
    std::vector<std::function<void(Window&, App&)>> deferred;
    std::vector<std::shared_ptr<void>> kept;
    DispatchTree dispatch;
    std::vector<std::string> element_ids;
  };

  void* element_state_slot(std::type_index type, std::string_view slot,
                           std::shared_ptr<void> (*make)());
  void hit_test();
  void update_cursor();
  void dispatch_mouse(const void* event, std::type_index type);
  void draw_tree(AnyElement& root, Size available, Point origin);
  void paint_drag_and_tooltip();

  App& app_;
  std::unique_ptr<PlatformWindow> platform_;
  std::shared_ptr<TextSystem> text_system_;
  std::function<AnyElement(Window&, App&)> root_;
  std::function<bool(Window&, App&)> should_close_;
  std::function<void(Window&, App&)> closed_;
  bool is_closed_ = false;
  WindowFocus focus_;
  std::optional<FocusId> keys_wait_for_frame_;
  std::optional<FocusId> frame_focus_;  // what held the keyboard when the last frame was built
  KeyOutcome last_key_outcome_ = KeyOutcome::Ignored;

  Frame rendered_;  // the last drawn frame: hit tests and input go here
  Frame next_;      // the frame being drawn
  LayoutEngine layout_;

  std::vector<std::string> element_path_;
  ContentMask content_mask_;
  Point element_offset_;
  std::vector<TextStyle> text_styles_{TextStyle{}};
  std::vector<std::pair<std::string, Hitbox>> groups_;
  std::uint64_t next_hitbox_ = 1;
  std::size_t deferred_order_ = 0;

  std::vector<std::uint64_t> hovered_;  // hitboxes under the pointer, front-most first
  Point mouse_position_{-1e9f, -1e9f};
  std::optional<MouseButton> pressed_button_;
  Modifiers modifiers_;
  bool propagating_ = true;
  bool default_prevented_ = false;
  std::optional<ActiveDrag> active_drag_;
  CursorStyle cursor_ = CursorStyle::Arrow;

  Size viewport_size_;
  float scale_factor_ = 1;
  float rem_size_ = 16;
  Appearance appearance_ = Appearance::Light;
  bool active_ = false;
  bool dirty_ = true;
  bool drawing_ = false;
  bool record_ids_ = false;
  bool dirty_after_draw_ = false;
  std::uint64_t frame_count_ = 0;
  std::vector<std::weak_ptr<std::function<void(Window&, App&)>>> appearance_observers_;
  // The box whose tooltip waits out its delay: its hitbox, since when, and the timer that
  // redraws when the delay is over.
  struct PendingTooltip {
    std::uint64_t hitbox = 0;
    Instant since;
    Timer timer;
    bool seen_this_frame = false;
  };
  PendingTooltip pending_tooltip_;
};

}  // namespace ui
