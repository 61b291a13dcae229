#pragma once

// Elements: what a view builds each frame. An element goes through three passes: it requests
// its layout node (and its children's), then with its bounds known it prepaints (claims
// hitboxes, prepares what painting needs) and paints (adds primitives to the scene and
// registers its input listeners). Elements live for one frame; what must last lives in the
// views or in state the window keeps per element id.
//
// `Div` is the general box: a flex container with a background, border, corner radii, shadows,
// text style, children, and pointer handling (clicks with counts, hover and hover groups,
// tooltips, cursor styles, scrolling, typed drag and drop). `Text` is a run of text in the
// inherited style; `Canvas` paints with closures; `Deferred` paints its child after the rest.

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/geometry.hpp"
#include "ui/layout.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace ui {

class App;

// The interface of an element.
class Element {
 public:
  virtual ~Element() = default;
  // The element's id, which names its state between frames and nests its children's.
  virtual std::optional<std::string> element_id() const { return std::nullopt; }
  // Requests the element's layout node (children first) and answers it.
  virtual LayoutId request_layout(Window& window, App& app) = 0;
  // With the element's bounds known: hitboxes and preparation.
  virtual void prepaint(Bounds bounds, Window& window, App& app) = 0;
  // Primitives and listeners.
  virtual void paint(Bounds bounds, Window& window, App& app) = 0;
};

// An element of any type, owned; drives the passes and pushes the element's id around them.
class AnyElement {
 public:
  AnyElement() = default;
  template <typename E>
  requires std::derived_from<std::decay_t<E>, Element> AnyElement(
      E&& element)  // NOLINT(google-explicit-constructor): elements convert freely
      : element_(std::make_unique<std::decay_t<E>>(std::forward<E>(element))) {}
  explicit AnyElement(std::unique_ptr<Element> element) : element_(std::move(element)) {}

  explicit operator bool() const { return element_ != nullptr; }
  Element* get() const { return element_.get(); }

  LayoutId request_layout(Window& window, App& app);
  void prepaint(Window& window, App& app);
  void paint(Window& window, App& app);
  // The bounds from the last layout (moved by the offset in force).
  Bounds bounds(const Window& window) const;
  LayoutId layout_id() const { return layout_id_; }

 private:
  std::unique_ptr<Element> element_;
  LayoutId layout_id_ = static_cast<LayoutId>(-1);
};

// A shadow under a box: colour, offset, blur radius and spread.
struct BoxShadow {
  Hsla color;
  Point offset;
  float blur_radius = 0;
  float spread_radius = 0;
};

// The look and layout of a box.
struct Style {
  LayoutStyle layout;
  std::optional<Hsla> background;
  Hsla border_color = Hsla::transparent();
  Edges border_widths;
  Corners corner_radii;
  std::vector<BoxShadow> shadows;
  TextStyleRefinement text;
  std::optional<CursorStyle> cursor;
};

// Changes to a style applied while hovered or dragged over.
using StyleRefinement = std::function<void(Style&)>;

// Shared scroll state of a scrolling box: its offset (0 at the start, negative once scrolled
// down or right), its bounds and its content's size, as of the last frame.
class ScrollHandle {
 public:
  ScrollHandle() : state_(std::make_shared<State>()) {}
  Point offset() const { return state_->offset; }
  void set_offset(Point offset) { state_->offset = offset; }
  Bounds bounds() const { return state_->bounds; }
  Size content_size() const { return state_->content; }
  // The largest scroll distance along each axis (positive numbers).
  Point max_offset() const;
  friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) {
    return a.state_ == b.state_;
  }

 private:
  friend class Div;
  struct State {
    Point offset;
    Bounds bounds;
    Size content;
  };
  std::shared_ptr<State> state_;
};

// A click: the press and the release over the same element.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

// A pointer move while a drag carrying `T` is in progress.
template <typename T>
struct DragMoveEvent {
  Point position;
  Bounds bounds;  // the listening element's bounds
  const T& value;
};

class Div;
Div div();

// A flex box with children and pointer handling. Builder methods take and give the box by
// value (`div().flex_row().gap(px(4)).child(...)`).
class Div : public Element {
 public:
  Div() = default;
  Div(Div&&) = default;
  Div& operator=(Div&&) = default;

  // --- identity and children ---
  Div&& id(std::string id) &&;
  Div&& child(AnyElement child) &&;
  Div&& children(std::vector<AnyElement> children) &&;
  // Direct access for styles the builders do not cover.
  Style& style() { return style_; }
  Div&& with_style(const std::function<void(Style&)>& f) &&;

  // --- layout ---
  Div&& flex_row() &&;
  Div&& flex_col() &&;
  Div&& hidden() &&;
  Div&& w(Length width) &&;
  Div&& h(Length height) &&;
  Div&& size(Length both) &&;
  Div&& size_full() &&;
  Div&& min_w(Length width) &&;
  Div&& min_h(Length height) &&;
  Div&& max_w(Length width) &&;
  Div&& max_h(Length height) &&;
  Div&& p(Length all) &&;
  Div&& px(Length horizontal) &&;
  Div&& py(Length vertical) &&;
  Div&& pt(Length top) &&;
  Div&& pr(Length right) &&;
  Div&& pb(Length bottom) &&;
  Div&& pl(Length left) &&;
  Div&& ml(Length left) &&;
  Div&& mr(Length right) &&;
  Div&& mt(Length top) &&;
  Div&& mb(Length bottom) &&;
  Div&& gap(Length gap) &&;
  Div&& flex_grow(float grow = 1) &&;
  Div&& flex_shrink(float shrink = 1) &&;
  Div&& flex_none() &&;
  Div&& flex_1() &&;  // grow 1, shrink 1, basis 0
  Div&& flex_basis(Length basis) &&;
  Div&& items(Align align) &&;
  Div&& self_align(Align align) &&;
  Div&& justify(Justify justify) &&;
  Div&& absolute() &&;
  Div&& relative() &&;
  Div&& top(Length l) &&;
  Div&& right(Length l) &&;
  Div&& bottom(Length l) &&;
  Div&& left(Length l) &&;
  Div&& inset(Length l) &&;
  Div&& overflow_hidden() &&;
  // Scrolls vertically; the offset lives in `handle` (or in element state without one).
  Div&& overflow_y_scroll() &&;
  Div&& overflow_x_scroll() &&;
  Div&& track_scroll(ScrollHandle handle) &&;

  // --- look ---
  Div&& bg(Hsla color) &&;
  Div&& border(Edges widths, Hsla color) &&;
  Div&& rounded(float radius) &&;
  Div&& shadow(std::vector<BoxShadow> shadows) &&;
  Div&& text_color(Hsla color) &&;
  Div&& text_size(float size) &&;
  Div&& text_size_rems(float rems) &&;
  Div&& font_family(std::string family) &&;
  Div&& font_weight(float weight) &&;
  Div&& italic() &&;
  Div&& line_height(Length height) &&;
  Div&& whitespace_nowrap() &&;
  Div&& truncate() &&;  // one line, ending in an ellipsis when too long
  Div&& cursor(CursorStyle style) &&;
  // A style applied while the pointer is over the box.
  Div&& hover(StyleRefinement refinement) &&;
  // Names this box's hitbox as the hover group `name` for its descendants.
  Div&& group(std::string name) &&;
  // A style applied while the pointer is over the group `name`'s box.
  Div&& group_hover(std::string name, StyleRefinement refinement) &&;
  // Hides the boxes below from the pointer.
  Div&& occlude() &&;

  // --- pointer ---
  using MouseDownHandler = std::function<void(const MouseDownEvent&, Window&, App&)>;
  using MouseUpHandler = std::function<void(const MouseUpEvent&, Window&, App&)>;
  using MouseMoveHandler = std::function<void(const MouseMoveEvent&, Window&, App&)>;
  using ScrollHandler = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
  // A press of `button` over the box (bubble phase).
  Div&& on_mouse_down(MouseButton button, MouseDownHandler handler) &&;
  // A release of `button` over the box (bubble phase).
  Div&& on_mouse_up(MouseButton button, MouseUpHandler handler) &&;
  // A press of `button` anywhere but over the box (capture phase).
  Div&& on_mouse_down_out(MouseButton button, MouseDownHandler handler) &&;
  // A release of `button` anywhere but over the box (capture phase).
  Div&& on_mouse_up_out(MouseButton button, MouseUpHandler handler) &&;
  // A pointer move anywhere while the box is in the frame (bubble phase).
  Div&& on_mouse_move(MouseMoveHandler handler) &&;
  Div&& on_scroll_wheel(ScrollHandler handler) &&;
  // A press and release of the left button over the box. Needs an id: a box without one
  // stops the program when painted.
  Div&& on_click(std::function<void(const ClickEvent&, Window&, App&)> handler) &&;
  // The pointer entered (true) or left (false) the box.
  Div&& on_hover(std::function<void(bool, Window&, App&)> handler) &&;
  // Stops presses of the left button from reaching the boxes behind this one.
  Div&& stop_mouse_down_propagation() &&;
  // A text tooltip shown while the pointer rests over the box (after the window's tooltip
  // delay).
  Div&& tooltip(std::string text) &&;
  Div&& tooltip(std::function<AnyElement(Window&, App&)> render) &&;

  // --- keyboard ---
  // Declares a key context ("Quenna") for the bindings that apply inside the box.
  Div&& key_context(std::string context) &&;
  // The box holds the keyboard while `handle` is focused; a left press on it focuses it
  // unless the keyboard is already inside it.
  Div&& track_focus(FocusHandle handle) &&;
  // Hears actions of type `A` on the way back up from the focused element (bubble).
  template <typename A>
  Div&& on_action(std::function<void(const A&, Window&, App&)> handler) && {
    action_listeners_.push_back(
        {typeid(A), DispatchPhase::Bubble,
         [handler = std::move(handler)](const Action& a, Window& w, ActionContext& cx) {
           handler(static_cast<const A&>(a), w, cx.app());
         }});
    return std::move(*this);
  }
  // As `on_action`, with the dispatch's context, so that the handler may pass the action on
  // (`ActionContext::propagate`) when it has nothing to do with it.
  template <typename A>
  Div&& on_action_with_context(std::function<void(const A&, Window&, ActionContext&)> handler) && {
    action_listeners_.push_back(
        {typeid(A), DispatchPhase::Bubble,
         [handler = std::move(handler)](const Action& a, Window& w, ActionContext& cx) {
           handler(static_cast<const A&>(a), w, cx);
         }});
    return std::move(*this);
  }
  // Hears actions of type `A` on the way back up, taking one only when `handler` answers true;
  // false passes it on to the elements around the box.
  template <typename A>
  Div&& on_action_when(std::function<bool(const A&, Window&, App&)> handler) && {
    return std::move(*this).template on_action_with_context<A>(
        [handler = std::move(handler)](const A& a, Window& w, ActionContext& cx) {
          if (!handler(a, w, cx.app())) cx.propagate();
        });
  }
  // Hears actions of type `A` on the way down, before the focused element (capture).
  template <typename A>
  Div&& capture_action(std::function<void(const A&, Window&, App&)> handler) && {
    action_listeners_.push_back(
        {typeid(A), DispatchPhase::Capture,
         [handler = std::move(handler)](const Action& a, Window& w, ActionContext& cx) {
           handler(static_cast<const A&>(a), w, cx.app());
         }});
    return std::move(*this);
  }
  // Raw key presses and releases inside the box (bubble), and the keyboard leaving it.
  Div&& on_key_down(std::function<void(const KeyDownEvent&, Window&, KeyEventContext&)> f) &&;
  Div&& capture_key_down(std::function<void(const KeyDownEvent&, Window&, KeyEventContext&)> f) &&;
  Div&& on_key_up(std::function<void(const KeyUpEvent&, Window&, KeyEventContext&)> f) &&;
  Div&& on_focus_lost(std::function<void(Window&, App&)> f) &&;

  // --- drag and drop ---
  // Starts a drag carrying `value` when the left button is pressed on the box and moved;
  // `preview(value, window, app)` runs once at the start and gives the renderer of the
  // element drawn at the pointer. Needs an id.
  template <typename T>
  Div&& on_drag(
      T value,
      std::function<std::function<AnyElement(Window&, App&)>(const T&, Window&, App&)> preview) && {
    auto shared = std::make_shared<T>(std::move(value));
    drag_ =
        DragSource{typeid(T), shared, [preview = std::move(preview), shared](Window& w, App& app) {
                     return preview(*shared, w, app);
                   }};
    return std::move(*this);
  }
  // Pointer moves while a drag carrying `T` is in progress (anywhere in the window).
  template <typename T>
  Div&& on_drag_move(std::function<void(const DragMoveEvent<T>&, Window&, App&)> handler) && {
    drag_moves_.push_back([handler = std::move(handler)](const ActiveDrag& drag, Point position,
                                                         Bounds bounds, Window& w, App& app) {
      if (const T* value = drag.get<T>())
        handler(DragMoveEvent<T>{position, bounds, *value}, w, app);
    });
    return std::move(*this);
  }
  // A drag carrying `T` released over the box.
  template <typename T>
  Div&& on_drop(std::function<void(const T&, Window&, App&)> handler) && {
    drops_.push_back([handler = std::move(handler)](const ActiveDrag& drag, Window& w, App& app) {
      if (const T* value = drag.get<T>()) {
        handler(*value, w, app);
        return true;
      }
      return false;
    });
    return std::move(*this);
  }

  // --- element passes ---
  std::optional<std::string> element_id() const override { return id_; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  struct DragSource {
    std::type_index type;
    std::shared_ptr<void> value;
    std::function<std::function<AnyElement(Window&, App&)>(Window&, App&)> preview;
  };
  struct ActionListener {
    std::type_index type;
    DispatchPhase phase;
    std::function<void(const Action&, Window&, ActionContext&)> f;
  };
  bool needs_hitbox() const;
  bool takes_part_in_dispatch() const;
  void register_dispatch(Window& window);
  // The style to paint with: the box's own, or `refined` filled with it as hover and hover
  // groups change it.
  const Style& effective_style(const Window& window, std::optional<Style>& refined) const;
  std::optional<ScrollHandle> scroll_state(Window& window);
  void paint_listeners(Bounds bounds, Window& window);

  std::optional<std::string> id_;
  Style style_;
  std::vector<AnyElement> children_;
  std::optional<ScrollHandle> scroll_;
  std::optional<StyleRefinement> hover_style_;
  std::optional<std::string> group_;
  std::vector<std::pair<std::string, StyleRefinement>> group_hover_styles_;
  bool occlude_ = false;
  std::vector<std::pair<MouseButton, MouseDownHandler>> mouse_down_;
  std::vector<std::pair<MouseButton, MouseUpHandler>> mouse_up_;
  std::vector<std::pair<MouseButton, MouseUpHandler>> mouse_up_out_;
  std::vector<std::pair<MouseButton, MouseDownHandler>> mouse_down_out_;
  std::vector<MouseMoveHandler> mouse_move_;
  std::vector<ScrollHandler> scroll_wheel_;
  std::vector<std::function<void(const ClickEvent&, Window&, App&)>> click_;
  std::vector<std::function<void(bool, Window&, App&)>> hover_handlers_;
  bool stop_mouse_down_ = false;
  std::optional<Tooltip> tooltip_;
  std::optional<DragSource> drag_;
  std::vector<std::function<void(const ActiveDrag&, Point, Bounds, Window&, App&)>> drag_moves_;
  std::vector<std::function<bool(const ActiveDrag&, Window&, App&)>> drops_;

  std::optional<std::string> key_context_;
  std::optional<FocusHandle> focus_;
  std::vector<ActionListener> action_listeners_;
  std::vector<
      std::pair<DispatchPhase, std::function<void(const KeyDownEvent&, Window&, KeyEventContext&)>>>
      key_down_;
  std::vector<std::function<void(const KeyUpEvent&, Window&, KeyEventContext&)>> key_up_;
  std::vector<std::function<void(Window&, App&)>> focus_lost_;
  LayoutId layout_id_ = 0;
  std::optional<Hitbox> hitbox_;
};

inline Div div() { return Div(); }

// Text in the inherited text style, wrapped to the width it is given (or kept on one line, or
// truncated with an ellipsis, as the style says).
class Text : public Element {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  // Text with its own runs (lengths in bytes covering the text); the style gives size and
  // line height only.
  Text(std::string text, std::vector<TextRun> runs)
      : text_(std::move(text)), runs_(std::move(runs)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;
  // The lines shaped at the last measurement (for tests and hit testing).
  const std::vector<SharedLine>& lines() const { return state_->lines; }

 private:
  // What shaping needs and what it made. Shared by the element and the measure function it
  // hands the layout engine; it holds nothing that owns it back, so it goes with the frame.
  struct State {
    std::vector<SharedLine> lines;
    float line_height = 0;
    std::optional<float> width;
    bool fits_width = false;  // wrapped or truncated to the width it is given
    // Set by request_layout; empty until the element has been laid out.
    std::shared_ptr<TextSystem> system;
    TextStyle style;
    std::vector<TextRun> runs;
    // Shapes the text to `width` (none: unbounded) unless it already is.
    void shape(const std::string& text, std::optional<float> width);
  };
  std::string text_;
  std::optional<std::vector<TextRun>> runs_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline Text text(std::string s) { return Text(std::move(s)); }

// A box that paints with closures: `prepaint(bounds, window, app)` then `paint(bounds, window,
// app)`.
class Canvas : public Element {
 public:
  using Pass = std::function<void(Bounds, Window&, App&)>;
  Canvas(Pass prepaint, Pass paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}
  Canvas&& layout(LayoutStyle style) && {
    style_ = std::move(style);
    return std::move(*this);
  }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  LayoutStyle style_;
  Pass prepaint_;
  Pass paint_;
};

// A leaf with a measure function and its own passes, for elements that size themselves.
class Measured : public Element {
 public:
  Measured(LayoutStyle style, MeasureFn measure, Canvas::Pass prepaint, Canvas::Pass paint)
      : style_(std::move(style)),
        measure_(std::move(measure)),
        prepaint_(std::move(prepaint)),
        paint_(std::move(paint)) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  LayoutStyle style_;
  MeasureFn measure_;
  Canvas::Pass prepaint_;
  Canvas::Pass paint_;
};

// Lays out its child in place but prepaints and paints it after the rest of the frame, above
// it; among deferred children, higher priorities come later (on top).
class Deferred : public Element {
 public:
  Deferred(AnyElement child, int priority) : child_(std::move(child)), priority_(priority) {}
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  AnyElement child_;
  int priority_;
};

inline Deferred deferred(AnyElement child, int priority = 0) {
  return Deferred(std::move(child), priority);
}

}  // namespace ui
