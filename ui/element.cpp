/*
 * Carries a tree of elements through three passes per frame, in fixed order: request_layout hands
 * nodes to the layout engine and keeps their ids, prepaint places hitboxes and settles scrolling,
 * and paint draws and registers listeners. A box relies on what the earlier passes stored in it,
 * above all its layout id, hitbox and scroll handle. Painting moves the handlers out of the box
 * into the window, so an element serves one paint and is built anew for the next. What must
 * outlast a frame, such as a pending click, lives in shared handles or in the window's state under
 * the element's id.
 */
#include "ui/element.hpp"

#include <algorithm>
#include <cmath>

#include "absl/container/inlined_vector.h"
#include "zorl-common/die.hpp"

namespace ui {

// ---------------------------------------------------------------------------------------------
// AnyElement

LayoutId AnyElement::request_layout(Window& window, App& app) {
  // The id is noted in this pass only, so once per frame, while the id scope is opened in all
  // three passes. State looked up in prepaint and in paint therefore falls under the same id.
  // Without an id the scope is still entered, with an empty optional.
  std::optional<std::string> id = element_->element_id();
  if (id) window.note_element_id(*id);
  layout_id_ = window.with_element_id(id, [&] { return element_->request_layout(window, app); });
  return layout_id_;
}

// Needs the id that request_layout stored, and the tree computed in between, since the bounds are
// looked up from that id and not kept in the element.
void AnyElement::prepaint(Window& window, App& app) {
  Bounds b = window.layout_bounds(layout_id_);
  window.with_element_id(element_->element_id(), [&] { element_->prepaint(b, window, app); });
}

void AnyElement::paint(Window& window, App& app) {
  Bounds b = window.layout_bounds(layout_id_);
  window.with_element_id(element_->element_id(), [&] { element_->paint(b, window, app); });
}

Bounds AnyElement::bounds(const Window& window) const { return window.layout_bounds(layout_id_); }

Point ScrollHandle::max_offset() const {
  // How far the content overruns the box on each axis, and zero where it fits. Content 900 high in
  // a box 300 high gives 600; as offsets are kept negative, the valid range is then -600 to 0.
  // Both sizes are those the last prepaint recorded.
  return {std::max(state_->content.width - state_->bounds.width, 0.0f),
          std::max(state_->content.height - state_->bounds.height, 0.0f)};
}

// ---------------------------------------------------------------------------------------------
// Div builders

Div&& Div::id(std::string id) && {
  id_ = std::move(id);
  return std::move(*this);
}
Div&& Div::child(AnyElement child) && {
  // An empty element is dropped here, and likewise in children(), so the passes can call every
  // stored child without a test.
  if (child) children_.push_back(std::move(child));
  return std::move(*this);
}
Div&& Div::children(std::vector<AnyElement> children) && {
  for (AnyElement& c : children) {
    if (c) children_.push_back(std::move(c));
  }
  return std::move(*this);
}
Div&& Div::with_style(const std::function<void(Style&)>& f) && {
  // Runs at once on the base style, so it sees what earlier builders set, and later builders can
  // overwrite what it sets.
  f(style_);
  return std::move(*this);
}

// Builders that set one thing; COMMA stands for a comma between two parameters.
#define COMMA ,
// The body is pasted as it stands, so it may hold several statements parted by semicolons, but a
// bare comma outside parentheses would split it into another macro argument. In a parameter list
// COMMA does that job, as it expands only after the arguments have been told apart. An empty param
// makes a builder without parameters.
#define UI_DIV_SETTER(name, param, body) \
  Div&& Div::name(param)&& {             \
    body;                                \
    return std::move(*this);             \
  }

// Where two builders touch the same field the later call wins, so p followed by pl changes the
// left side alone. Some also adjust a neighbouring field: scrolling on one axis turns the other
// from Visible to Hidden but leaves Scroll alone, so asking for both axes works in either order.
// Each of the two text sizes clears the other, so that just one of them is ever set.
UI_DIV_SETTER(flex_row, , style_.layout.direction = FlexDirection::Row)
UI_DIV_SETTER(flex_col, , style_.layout.direction = FlexDirection::Column)
UI_DIV_SETTER(hidden, , style_.layout.display = Display::None)
UI_DIV_SETTER(w, Length l, style_.layout.width = l)
UI_DIV_SETTER(h, Length l, style_.layout.height = l)
UI_DIV_SETTER(size, Length l, style_.layout.width = style_.layout.height = l)
UI_DIV_SETTER(size_full, , style_.layout.width = style_.layout.height = Length::full())
UI_DIV_SETTER(min_w, Length l, style_.layout.min_width = l)
UI_DIV_SETTER(min_h, Length l, style_.layout.min_height = l)
UI_DIV_SETTER(max_w, Length l, style_.layout.max_width = l)
UI_DIV_SETTER(max_h, Length l, style_.layout.max_height = l)
UI_DIV_SETTER(p, Length l, style_.layout.padding = LengthEdges::all(l))
UI_DIV_SETTER(px, Length l, style_.layout.padding.left = style_.layout.padding.right = l)
UI_DIV_SETTER(py, Length l, style_.layout.padding.top = style_.layout.padding.bottom = l)
UI_DIV_SETTER(pt, Length l, style_.layout.padding.top = l)
UI_DIV_SETTER(pr, Length l, style_.layout.padding.right = l)
UI_DIV_SETTER(pb, Length l, style_.layout.padding.bottom = l)
UI_DIV_SETTER(pl, Length l, style_.layout.padding.left = l)
UI_DIV_SETTER(ml, Length l, style_.layout.margin.left = l)
UI_DIV_SETTER(mr, Length l, style_.layout.margin.right = l)
UI_DIV_SETTER(mt, Length l, style_.layout.margin.top = l)
UI_DIV_SETTER(mb, Length l, style_.layout.margin.bottom = l)
UI_DIV_SETTER(gap, Length l, style_.layout.gap = l)
UI_DIV_SETTER(flex_grow, float g, style_.layout.flex_grow = g)
UI_DIV_SETTER(flex_shrink, float s, style_.layout.flex_shrink = s)
UI_DIV_SETTER(flex_none, , style_.layout.flex_grow = 0; style_.layout.flex_shrink = 0)
UI_DIV_SETTER(flex_1, , style_.layout.flex_grow = 1; style_.layout.flex_shrink = 1;
              style_.layout.flex_basis = Length::px(0))
UI_DIV_SETTER(flex_basis, Length l, style_.layout.flex_basis = l)
UI_DIV_SETTER(items, Align a, style_.layout.align_items = a)
UI_DIV_SETTER(self_align, Align a, style_.layout.align_self = a)
UI_DIV_SETTER(justify, Justify j, style_.layout.justify_content = j)
UI_DIV_SETTER(absolute, , style_.layout.position = Position::Absolute)
UI_DIV_SETTER(relative, , style_.layout.position = Position::Relative)
UI_DIV_SETTER(top, Length l, style_.layout.inset.top = l)
UI_DIV_SETTER(right, Length l, style_.layout.inset.right = l)
UI_DIV_SETTER(bottom, Length l, style_.layout.inset.bottom = l)
UI_DIV_SETTER(left, Length l, style_.layout.inset.left = l)
UI_DIV_SETTER(inset, Length l,
              style_.layout.inset.top = style_.layout.inset.right = style_.layout.inset.bottom =
                  style_.layout.inset.left = l)
UI_DIV_SETTER(overflow_hidden, ,
              style_.layout.overflow_x = style_.layout.overflow_y = Overflow::Hidden)
UI_DIV_SETTER(overflow_y_scroll, , style_.layout.overflow_y = Overflow::Scroll;
              if (style_.layout.overflow_x == Overflow::Visible)
                  style_.layout.overflow_x = Overflow::Hidden)
UI_DIV_SETTER(overflow_x_scroll, , style_.layout.overflow_x = Overflow::Scroll;
              if (style_.layout.overflow_y == Overflow::Visible)
                  style_.layout.overflow_y = Overflow::Hidden)
UI_DIV_SETTER(track_scroll, ScrollHandle handle, scroll_ = std::move(handle))
UI_DIV_SETTER(bg, Hsla c, style_.background = c)
UI_DIV_SETTER(border, Edges widths COMMA Hsla color, style_.border_widths = widths;
              style_.border_color = color)
UI_DIV_SETTER(rounded, float r, style_.corner_radii = Corners::all(r))
UI_DIV_SETTER(shadow, std::vector<BoxShadow> s, style_.shadows = std::move(s))
UI_DIV_SETTER(text_color, Hsla c, style_.text.color = c)
UI_DIV_SETTER(text_size, float s, style_.text.size = s; style_.text.size_rems.reset())
UI_DIV_SETTER(text_size_rems, float r, style_.text.size_rems = r; style_.text.size.reset())
UI_DIV_SETTER(font_family, std::string f, style_.text.family = std::move(f))
UI_DIV_SETTER(font_weight, float w, style_.text.weight = w)
UI_DIV_SETTER(italic, , style_.text.style = FontStyle::Italic)
UI_DIV_SETTER(line_height, Length l, style_.text.line_height = l)
UI_DIV_SETTER(whitespace_nowrap, , style_.text.wrap = false)
UI_DIV_SETTER(truncate, , style_.text.wrap = false; style_.text.truncate = true)
UI_DIV_SETTER(cursor, CursorStyle c, style_.cursor = c)
UI_DIV_SETTER(hover, StyleRefinement r, hover_style_ = std::move(r))
UI_DIV_SETTER(group, std::string name, group_ = std::move(name))
UI_DIV_SETTER(group_hover, std::string name COMMA StyleRefinement r,
              group_hover_styles_.emplace_back(std::move(name), std::move(r)))
UI_DIV_SETTER(occlude, , occlude_ = true)
UI_DIV_SETTER(on_mouse_down, MouseButton b COMMA MouseDownHandler h,
              mouse_down_.emplace_back(b, std::move(h)))
UI_DIV_SETTER(on_mouse_up, MouseButton b COMMA MouseUpHandler h,
              mouse_up_.emplace_back(b, std::move(h)))
UI_DIV_SETTER(on_mouse_up_out, MouseButton b COMMA MouseUpHandler h,
              mouse_up_out_.emplace_back(b, std::move(h)))
UI_DIV_SETTER(on_mouse_down_out, MouseButton b COMMA MouseDownHandler h,
              mouse_down_out_.emplace_back(b, std::move(h)))
UI_DIV_SETTER(on_mouse_move, MouseMoveHandler h, mouse_move_.push_back(std::move(h)))
UI_DIV_SETTER(on_scroll_wheel, ScrollHandler h, scroll_wheel_.push_back(std::move(h)))
UI_DIV_SETTER(on_click, std::function<void(const ClickEvent&, Window&, App&)> h,
              click_.push_back(std::move(h)))
UI_DIV_SETTER(on_hover, std::function<void(bool, Window&, App&)> h,
              hover_handlers_.push_back(std::move(h)))
UI_DIV_SETTER(stop_mouse_down_propagation, , stop_mouse_down_ = true)
Div&& Div::tooltip(std::string text) && {
  // Either overload replaces the whole tooltip, so the last call wins and text and renderer are
  // not combined. The anchor stays unset until paint, where the bounds are known.
  tooltip_ = Tooltip{std::move(text), {}, {}, {}};
  return std::move(*this);
}
Div&& Div::tooltip(std::function<AnyElement(Window&, App&)> render) && {
  tooltip_ = Tooltip{{}, std::move(render), {}, {}};
  return std::move(*this);
}

// Capture and bubble key handlers share one list, each with its phase beside it, so
// register_dispatch adds them in the order they were given.
UI_DIV_SETTER(key_context, std::string c, key_context_ = std::move(c))
UI_DIV_SETTER(track_focus, FocusHandle h, focus_ = std::move(h))
UI_DIV_SETTER(on_key_down, std::function<void(const KeyDownEvent&, Window&, KeyEventContext&)> f,
              key_down_.emplace_back(DispatchPhase::Bubble, std::move(f)))
UI_DIV_SETTER(capture_key_down,
              std::function<void(const KeyDownEvent&, Window&, KeyEventContext&)> f,
              key_down_.emplace_back(DispatchPhase::Capture, std::move(f)))
UI_DIV_SETTER(on_key_up, std::function<void(const KeyUpEvent&, Window&, KeyEventContext&)> f,
              key_up_.push_back(std::move(f)))
UI_DIV_SETTER(on_focus_lost, std::function<void(Window&, App&)> f,
              focus_lost_.push_back(std::move(f)))

#undef UI_DIV_SETTER
#undef COMMA

// ---------------------------------------------------------------------------------------------
// Div passes

bool Div::takes_part_in_dispatch() const {
  // Decides whether paint pushes a dispatch node at all. It has to name whatever register_dispatch
  // hands to the tree: a kind missing here would go unregistered on a box that has nothing else in
  // the list.
  return key_context_ || focus_ || !action_listeners_.empty() || !key_down_.empty() ||
         !key_up_.empty() || !focus_lost_.empty();
}

// Fills the node that paint has just pushed, so it must run after push_node and before the
// children push theirs. The handlers are moved into the tree, which leaves the box's own lists
// with spent functions. The closures hold a plain pointer to the window, so they must not be
// called once the window is gone.
void Div::register_dispatch(Window& window) {
  DispatchTree& tree = window.dispatch_tree();
  Window* w = &window;
  if (focus_) tree.set_focus(*focus_);
  if (key_context_) tree.set_key_context(KeyContext(*key_context_));
  for (ActionListener& l : action_listeners_) {
    tree.add_action_listener(
        l.type, l.phase,
        [w, f = std::move(l.f)](const Action& a, ActionContext& cx) { f(a, *w, cx); });
  }
  for (auto& [phase, f] : key_down_) {
    tree.on_key_down(
        [w, f = std::move(f)](const KeyDownEvent& e, KeyEventContext& cx) { f(e, *w, cx); }, phase);
  }
  for (auto& f : key_up_) {
    tree.on_key_up(
        [w, f = std::move(f)](const KeyUpEvent& e, KeyEventContext& cx) { f(e, *w, cx); });
  }
  for (auto& f : focus_lost_) {
    tree.on_focus_lost([w, f = std::move(f)](App& app) { f(*w, app); });
  }
}

bool Div::needs_hitbox() const {
  // The cursor, the tooltip and the mouse listeners are installed in paint only if prepaint made a
  // hitbox, and that is settled here. Group hover styles are not in the list because they test the
  // hitbox of the named group, not the box's own.
  return focus_ || hover_style_ || group_ || occlude_ || style_.cursor || !mouse_down_.empty() ||
         !mouse_up_.empty() || !mouse_up_out_.empty() || !mouse_down_out_.empty() ||
         !mouse_move_.empty() || !scroll_wheel_.empty() || !click_.empty() ||
         !hover_handlers_.empty() || stop_mouse_down_ || tooltip_ || drag_ || !drops_.empty() ||
         style_.layout.overflow_x == Overflow::Scroll ||
         style_.layout.overflow_y == Overflow::Scroll;
}

const Style& Div::effective_style(const Window& window, std::optional<Style>& refined) const {
  // Refinements are applied in the order they were added, and the box's own hover style after
  // them, so it wins where both set a field. A name with no group in scope is skipped. Paint opens
  // the box's own group later than this, so a name here refers to a group around the box.
  for (const auto& [name, refine] : group_hover_styles_) {
    if (auto g = window.group_hitbox(name); g && g->is_hovered(window)) {
      // The style is copied only once something applies, so a box that is not hovered costs no
      // copy. The result may refer to the caller's optional, which must live as long as the result
      // is used.
      if (!refined) refined = style_;
      refine(*refined);
    }
  }
  if (hover_style_ && hitbox_ && hitbox_->is_hovered(window)) {
    if (!refined) refined = style_;
    (*hover_style_)(*refined);
  }
  return refined ? *refined : style_;
}

std::optional<ScrollHandle> Div::scroll_state(Window& window) {
  bool scrolls =
      style_.layout.overflow_x == Overflow::Scroll || style_.layout.overflow_y == Overflow::Scroll;
  if (!scrolls) return std::nullopt;
  // A handle given by the caller comes first, then one kept under the element's id. With neither,
  // the box gets a fresh handle whose position is not carried to the next frame, so a scrolling
  // box needs one of the two to stay where it was scrolled.
  if (scroll_) return scroll_;
  if (id_) return window.element_state<ScrollHandle>("scroll");
  return ScrollHandle();
}

LayoutId Div::request_layout(Window& window, App& app) {
  // The text style is in force while the children request their layout, because text leaves read
  // the window's current style at that moment. Children go first, since the box's own node is
  // requested with their ids; up to 16 of them fit without a heap allocation. The base style is
  // used here, so hovering does not change sizes.
  return window.with_text_style(style_.text, [&] {
    absl::InlinedVector<LayoutId, 16> ids;
    ids.reserve(children_.size());
    for (AnyElement& c : children_) ids.push_back(c.request_layout(window, app));
    layout_id_ = window.layout_engine().request_layout(style_.layout, ids);
    return layout_id_;
  });
}

void Div::prepaint(Bounds bounds, Window& window, App& app) {
  // A box that is not displayed makes no hitbox and skips its children. Paint makes the same test,
  // so children that were never prepainted are not painted either.
  if (style_.layout.display == Display::None) return;
  if (needs_hitbox()) hitbox_ = window.insert_hitbox(bounds, occlude_);
  Point offset;
  if (auto scroll = scroll_state(window)) {
    // Kept in the box so that paint and the wheel listener work on this very handle, even when it
    // came from the element's state or was just made.
    scroll_ = scroll;
    Size content = window.layout_engine().content_size(layout_id_);
    // The handle must know this frame's sizes before max_offset is asked, or the limit would be
    // that of an earlier layout.
    scroll->state_->bounds = bounds;
    scroll->state_->content = content;
    Point max = scroll->max_offset();
    Point o = scroll->offset();
    // The offset is clamped anew in each prepaint because the content may have shrunk or the box
    // grown. With content 1000 high in a box of 400 the limit is 600, so -700 becomes -600; if the
    // content drops to 300 the limit is 0 and the offset returns to 0. An axis that does not
    // scroll is held at 0. The clamped value is written back for other holders of the handle to
    // see.
    o.x = style_.layout.overflow_x == Overflow::Scroll ? std::clamp(o.x, -max.x, 0.0f) : 0;
    o.y = style_.layout.overflow_y == Overflow::Scroll ? std::clamp(o.y, -max.y, 0.0f) : 0;
    scroll->set_offset(o);
    offset = o;
  }
  // One axis that is not Visible is enough to set the mask, which is given the box's whole bounds.
  bool clips = style_.layout.overflow_x != Overflow::Visible ||
               style_.layout.overflow_y != Overflow::Visible;
  auto run = [&] {
    window.with_text_style(style_.text, [&] {
      auto children = [&] {
        window.with_element_offset(offset, [&] {
          for (AnyElement& c : children_) c.prepaint(window, app);
        });
      };
      if (clips) {
        window.with_content_mask(ContentMask{bounds, bounds, style_.corner_radii}, children);
      } else {
        children();
      }
    });
  };
  // The group is in scope for the children only while run executes. Paint has to open it again
  // around its own pass, where the group hover styles look it up.
  if (group_ && hitbox_) {
    window.with_group(*group_, *hitbox_, run);
  } else {
    run();
  }
}

void Div::paint(Bounds bounds, Window& window, App& app) {
  if (style_.layout.display == Display::None) return;
  // Clicks and drags span frames, so their state lives under the element's id.
  if ((!click_.empty() || drag_) && !id_) {
    zorl_common::die("a box with a click or drag handler has no element id");
  }
  // Declared at this level because style may refer into it until the end of the function.
  std::optional<Style> refined;
  const Style& style = effective_style(window, refined);
  if (!style.shadows.empty()) {
    std::vector<Shadow> shadows;
    for (const BoxShadow& s : style.shadows) {
      Shadow out;
      // The spread grows the rectangle on all four sides, so the size gains it twice. A box at
      // (10, 10) of 100 by 40, with offset (0, 2) and spread 4, casts from (6, 8) with a size of
      // 108 by 48.
      out.bounds = {bounds.x + s.offset.x - s.spread_radius,
                    bounds.y + s.offset.y - s.spread_radius, bounds.width + 2 * s.spread_radius,
                    bounds.height + 2 * s.spread_radius};
      Corners r = style.corner_radii;
      float g = s.spread_radius;
      // Corners grow with the spread so that the curve stays parallel to the box's own: radius 8
      // with spread 4 gives 12. A negative spread shrinks them, and the floor of 0 keeps spread
      // -10 from making a negative radius.
      out.corner_radii = {std::max(r.top_left + g, 0.0f), std::max(r.top_right + g, 0.0f),
                          std::max(r.bottom_right + g, 0.0f), std::max(r.bottom_left + g, 0.0f)};
      out.color = s.color;
      out.blur_radius = s.blur_radius;
      shadows.push_back(out);
    }
    window.paint_shadows(bounds, style.corner_radii, shadows);
  }
  const Edges& bw = style.border_widths;
  // A border counts only if its colour has some opacity and at least one side has a width. With no
  // border and no visible background the quad is left out; a border alone is drawn over a
  // transparent background.
  bool has_border =
      style.border_color.a > 0 && (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0);
  if ((style.background && style.background->a > 0) || has_border) {
    Quad q;
    q.bounds = bounds;
    q.background = style.background.value_or(Hsla::transparent());
    q.border_color = style.border_color;
    q.border_widths = bw;
    q.corner_radii = style.corner_radii;
    window.paint_quad(q);
  }
  bool dispatch = takes_part_in_dispatch();
  if (dispatch) {
    window.dispatch_tree().push_node();
    register_dispatch(window);
  }
  // Pops the node when paint returns, which is after the children have painted, so their nodes
  // nest under this one. Being a destructor, it keeps push and pop paired even if a child throws.
  struct PopNode {
    Window& w;
    bool active;
    ~PopNode() {
      if (active) w.dispatch_tree().pop_node();
    }
  } pop_node{window, dispatch};
  if (hitbox_) {
    if (style.cursor) window.set_cursor_style(*style.cursor, *hitbox_);
    if (tooltip_ && hitbox_->is_hovered(window)) {
      // The anchor is set on a copy, since it depends on this frame's bounds, and the box's own
      // tooltip stays as it was built.
      Tooltip t = *tooltip_;
      t.anchor = bounds;
      window.request_tooltip(std::move(t), *hitbox_);
    }
    // The box's listeners go in before its children's, so that in the bubble phase the
    // children hear an event first.
    paint_listeners(bounds, window);
  }
  // In a scrolling box this is the offset that prepaint clamped, so the children are painted where
  // their hitboxes were placed.
  Point offset = scroll_ ? scroll_->offset() : Point{};
  bool clips = style_.layout.overflow_x != Overflow::Visible ||
               style_.layout.overflow_y != Overflow::Visible;
  auto run = [&] {
    window.with_text_style(style.text, [&] {
      auto children = [&] {
        window.with_element_offset(offset, [&] {
          for (AnyElement& c : children_) c.paint(window, app);
        });
      };
      if (clips) {
        // Children are clipped to the box's rounded corners, as its background is.
        window.with_content_mask(ContentMask{bounds, bounds, style.corner_radii}, children);
      } else {
        children();
      }
    });
  };
  if (group_ && hitbox_) {
    window.with_group(*group_, *hitbox_, run);
  } else {
    run();
  }
}

void Div::paint_listeners(Bounds bounds, Window& window) {
  // The listeners run after this call has returned, so each keeps its own copy of the hitbox and
  // takes its handler by move. Ordinary handlers act in the bubble phase with the pointer over the
  // box. The ones for presses and releases outside it act in the capture phase, so stopping the
  // event in the bubble phase does not hide it from them.
  Hitbox hitbox = *hitbox_;
  // A left press gives this box the focus unless the focus is already within its handle. Without
  // that test, pressing beside a focused field inside the box would take the focus away from the
  // field.
  if (focus_) {
    window.on_mouse_event<MouseDownEvent>(
        [hitbox, focus = *focus_](const MouseDownEvent& e, DispatchPhase phase, Window& w, App&) {
          if (phase == DispatchPhase::Bubble && e.button == MouseButton::Left &&
              hitbox.is_hovered(w) && !w.contains_focused(focus)) {
            w.focus(focus);
          }
        });
  }
  for (auto& [button, handler] : mouse_down_) {
    window.on_mouse_event<MouseDownEvent>(
        [hitbox, button = button, handler = std::move(handler)](
            const MouseDownEvent& e, DispatchPhase phase, Window& w, App& app) {
          if (phase == DispatchPhase::Bubble && e.button == button && hitbox.is_hovered(w)) {
            handler(e, w, app);
          }
        });
  }
  if (stop_mouse_down_) {
    window.on_mouse_event<MouseDownEvent>([hitbox](const MouseDownEvent& e, DispatchPhase phase,
                                                   Window& w, App&) {
      if (phase == DispatchPhase::Bubble && e.button == MouseButton::Left && hitbox.is_hovered(w)) {
        w.stop_propagation();
      }
    });
  }
  for (auto& [button, handler] : mouse_up_) {
    window.on_mouse_event<MouseUpEvent>(
        [hitbox, button = button, handler = std::move(handler)](
            const MouseUpEvent& e, DispatchPhase phase, Window& w, App& app) {
          if (phase == DispatchPhase::Bubble && e.button == button && hitbox.is_hovered(w)) {
            handler(e, w, app);
          }
        });
  }
  for (auto& [button, handler] : mouse_up_out_) {
    window.on_mouse_event<MouseUpEvent>(
        [hitbox, button = button, handler = std::move(handler)](
            const MouseUpEvent& e, DispatchPhase phase, Window& w, App& app) {
          if (phase == DispatchPhase::Capture && e.button == button && !hitbox.is_hovered(w)) {
            handler(e, w, app);
          }
        });
  }
  for (auto& [button, handler] : mouse_down_out_) {
    window.on_mouse_event<MouseDownEvent>(
        [hitbox, button = button, handler = std::move(handler)](
            const MouseDownEvent& e, DispatchPhase phase, Window& w, App& app) {
          if (phase == DispatchPhase::Capture && e.button == button && !hitbox.is_hovered(w)) {
            handler(e, w, app);
          }
        });
  }
  for (auto& handler : mouse_move_) {
    window.on_mouse_event<MouseMoveEvent>([handler = std::move(handler)](const MouseMoveEvent& e,
                                                                         DispatchPhase phase,
                                                                         Window& w, App& app) {
      if (phase == DispatchPhase::Bubble) handler(e, w, app);
    });
  }
  for (auto& handler : scroll_wheel_) {
    window.on_mouse_event<ScrollWheelEvent>(
        [hitbox, handler = std::move(handler)](const ScrollWheelEvent& e, DispatchPhase phase,
                                               Window& w, App& app) {
          if (phase == DispatchPhase::Bubble && hitbox.is_hovered(w)) handler(e, w, app);
        });
  }
  if (scroll_) {
    // The copy shares its state with the handle in the box, so the listener reads the sizes and
    // offset current at the time of the event, and its change is seen by the next prepaint.
    ScrollHandle handle = *scroll_;
    bool sx = style_.layout.overflow_x == Overflow::Scroll;
    bool sy = style_.layout.overflow_y == Overflow::Scroll;
    window.on_mouse_event<ScrollWheelEvent>([hitbox, handle, sx, sy](const ScrollWheelEvent& e,
                                                                     DispatchPhase phase, Window& w,
                                                                     App&) mutable {
      if (phase != DispatchPhase::Bubble || !hitbox.is_hovered(w)) return;
      Point delta = e.pixel_delta(16);
      Point max = handle.max_offset();
      Point o = handle.offset();
      // A scrolling axis moves and is clamped, the other keeps its value. With a limit of 600, an
      // offset of -580 and a delta of -40 stop at -600.
      Point next{sx ? std::clamp(o.x + delta.x, -max.x, 0.0f) : o.x,
                 sy ? std::clamp(o.y + delta.y, -max.y, 0.0f) : o.y};
      // At the end of the range nothing moves and the event is left to travel on, so a scrolling
      // box around this one can take it. Stopping it before this test would leave the outer box
      // stuck.
      if (next == o) return;
      handle.set_offset(next);
      w.stop_propagation();
      w.refresh();
    });
  }
  if (!click_.empty() && id_) {
    // The press is kept under the element's id behind a shared pointer. If a redraw comes between
    // press and release, the new frame's listeners find the same press and the click still counts.
    auto& pending = window.element_state<std::shared_ptr<std::optional<MouseDownEvent>>>("click");
    if (!pending) pending = std::make_shared<std::optional<MouseDownEvent>>();
    auto down = pending;
    window.on_mouse_event<MouseDownEvent>([hitbox, down](const MouseDownEvent& e,
                                                         DispatchPhase phase, Window& w, App&) {
      if (phase == DispatchPhase::Bubble && e.button == MouseButton::Left && hitbox.is_hovered(w)) {
        *down = e;
      }
    });
    window.on_mouse_event<MouseUpEvent>(
        [hitbox, down, handlers = std::move(click_)](const MouseUpEvent& e, DispatchPhase phase,
                                                     Window& w, App& app) {
          if (e.button != MouseButton::Left) return;
          if (phase == DispatchPhase::Capture) {
            // A left release elsewhere cancels the press. This is done in the capture phase, so
            // that a handler stopping the event cannot leave an old press behind to pair with some
            // later release.
            if (!hitbox.is_hovered(w)) down->reset();
            return;
          }
          if (!*down || !hitbox.is_hovered(w)) return;
          // The click takes its own copy of the press, which is then cleared before the handlers
          // run, so whatever they set off does not find it still pending.
          ClickEvent click{**down, e};
          down->reset();
          for (const auto& h : handlers) h(click, w, app);
        });
  }
  if (!hover_handlers_.empty()) {
    // Starts from the hover state at paint, so handlers hear only changes seen by later mouse
    // moves and are not called again by a mere repaint. The flag is shared because the listener
    // must remember the last state it reported.
    auto was = std::make_shared<bool>(hitbox.is_hovered(window));
    window.on_mouse_event<MouseMoveEvent>(
        [hitbox, was, handlers = std::move(hover_handlers_)](
            const MouseMoveEvent&, DispatchPhase phase, Window& w, App& app) {
          if (phase != DispatchPhase::Capture) return;
          bool now = hitbox.is_hovered(w);
          if (now == *was) return;
          *was = now;
          for (const auto& h : handlers) h(now, w, app);
        });
  }
  if (drag_ && id_) {
    // As with clicks, the point of the press is kept under the element's id, so a redraw before
    // the pointer has moved far enough does not lose the drag.
    auto& pressed = window.element_state<std::shared_ptr<std::optional<Point>>>("drag");
    if (!pressed) pressed = std::make_shared<std::optional<Point>>();
    auto at = pressed;
    window.on_mouse_event<MouseDownEvent>([hitbox, at](const MouseDownEvent& e, DispatchPhase phase,
                                                       Window& w, App&) {
      if (phase == DispatchPhase::Bubble && e.button == MouseButton::Left && hitbox.is_hovered(w)) {
        *at = e.position;
      }
    });
    window.on_mouse_event<MouseMoveEvent>([at, bounds, source = *drag_](const MouseMoveEvent& e,
                                                                        DispatchPhase phase,
                                                                        Window& w, App& app) {
      // There is no hover test, so a quick pull that leaves the box before passing the threshold
      // still starts the drag. A drag already under way blocks a second one.
      if (phase != DispatchPhase::Bubble || !*at || w.active_drag()) return;
      // A move without the left button held means that the release was not seen here, so the press
      // is forgotten rather than turned into a drag.
      if (e.pressed_button != MouseButton::Left) {
        at->reset();
        return;
      }
      // Measured in a straight line from the press, and it must exceed the threshold: with a
      // threshold of 5, a move of (3, 4) is exactly 5 and does not start a drag, while (3, 5)
      // does.
      Point d = e.position - **at;
      // The desktop's threshold: a press that wobbles a little stays a click.
      if (std::hypot(d.x, d.y) <= w.platform_window().drag_threshold()) return;
      ActiveDrag drag;
      drag.type = source.type;
      drag.value = source.value;
      drag.preview = source.preview(w, app);
      // Taken from the press, not from the current position, so the preview is held at the point
      // that was grabbed. A press at (110, 55) on a box at (100, 50) gives (10, 5).
      drag.cursor_offset = **at - bounds.origin();
      drag.position = e.position;
      at->reset();
      w.start_drag(std::move(drag));
    });
    window.on_mouse_event<MouseUpEvent>(
        [at](const MouseUpEvent&, DispatchPhase phase, Window&, App&) {
          // Any release ends the wait, whichever the button and wherever the pointer is.
          if (phase == DispatchPhase::Capture) at->reset();
        });
  }
  for (auto& move : drag_moves_) {
    window.on_mouse_event<MouseMoveEvent>([bounds, move = std::move(move)](const MouseMoveEvent& e,
                                                                           DispatchPhase phase,
                                                                           Window& w, App& app) {
      // Called for every move during a drag, with the pointer over the box or not. The handler
      // gets the position and the box's bounds and has to judge for itself whether the pointer is
      // inside.
      if (phase == DispatchPhase::Bubble && w.active_drag()) {
        move(*w.active_drag(), e.position, bounds, w, app);
      }
    });
  }
  if (!drops_.empty()) {
    window.on_mouse_event<MouseUpEvent>([hitbox, drops = std::move(drops_)](const MouseUpEvent& e,
                                                                            DispatchPhase phase,
                                                                            Window& w, App& app) {
      if (phase != DispatchPhase::Bubble || e.button != MouseButton::Left || !w.active_drag() ||
          !hitbox.is_hovered(w)) {
        return;
      }
      // The handlers get a copy, so the one being read stays whole even if a handler ends the
      // window's drag.
      ActiveDrag drag = *w.active_drag();
      for (const auto& drop : drops) {
        // Handlers are tried in the order given until one accepts. A refusal goes on to the next,
        // and if all refuse, the event travels on to other boxes.
        if (drop(drag, w, app)) {
          w.stop_propagation();
          break;
        }
      }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Text

void Text::State::shape(const std::string& text, std::optional<float> width) {
  // Layout may measure the same width repeatedly, and this spares shaping again. No lines never
  // counts as a hit, so text whose shaping failed is tried again on the next call.
  if (!lines.empty() && this->width == width) return;
  ShapeOptions options;
  // Truncation takes precedence over wrapping. With neither, no width is passed and the lines keep
  // their natural length, though the width is still recorded for the test above.
  if (style.truncate) {
    options.truncate_width = width;
  } else if (style.wrap) {
    options.wrap_width = width;
  }
  auto shaped = system->shape_text(text, style.size, runs, options);
  // A failure leaves no lines, so the text then measures zero high and paints nothing.
  lines = shaped ? std::move(*shaped) : std::vector<SharedLine>{};
  this->width = width;
}

LayoutId Text::request_layout(Window& window, App&) {
  // Reads the style that the enclosing boxes have put in force, so it is right only inside their
  // layout pass.
  TextStyle style = window.text_style();
  float line_height = style.line_height_px(window.rem_size());
  std::vector<TextRun> runs;
  if (runs_) {
    runs = *runs_;
  } else {
    // Without runs from the caller a single run spans the whole text. Its length is in bytes, as
    // std::string counts them.
    TextRun run;
    run.len = text_.size();
    run.font = style.font();
    run.color = style.color;
    run.underline = style.underline;
    run.strikethrough = style.strikethrough;
    runs.push_back(std::move(run));
  }
  // The measure function below, prepaint and paint all work on this shared state, so it has to be
  // filled before the engine measures.
  state_->line_height = line_height;
  state_->system = window.text_system();
  state_->style = std::move(style);
  state_->runs = std::move(runs);
  LayoutStyle layout;
  // The layout engine keeps the measure function for this frame only; the state never holds
  // it, so nothing owns the state in a loop.
  return window.layout_engine().request_measured_layout(
      layout,
      [state = state_, text = text_, line_height](
          std::optional<float> known_w, std::optional<float>, AvailableSpace aw, AvailableSpace) {
        // A width fixed by the engine comes first, then the room available. For the minimum
        // content width the text is shaped at 0, and for the maximum no width is set, which gives
        // the natural length.
        std::optional<float> width = known_w;
        if (!width && aw.is_definite()) width = aw.value;
        if (!width && aw.kind == AvailableSpace::Kind::MinContent) width = 0.0f;
        state->shape(text, width);
        Size size;
        // A shaped line may cover several rows once wrapped. The width is that of the widest row
        // and the height counts all rows: at a line height of 20, one line with rows of 120 and 80
        // measures 120 by 40.
        for (const SharedLine& line : state->lines) {
          float widest = 0;
          for (std::size_t r = 0; r < line->row_count(); ++r) {
            widest = std::max(widest, line->row_width(r));
          }
          size.width = std::max(size.width, widest);
          size.height += line_height * static_cast<float>(line->row_count());
        }
        // A width fixed by the engine is returned unchanged, even when the rows turn out narrower
        // or wider.
        if (known_w) size.width = *known_w;
        return size;
      });
}

void Text::prepaint(Bounds bounds, Window&, App&) {
  // The layout may have measured at several widths; the lines must fit the one it settled on.
  bool fits = true;
  for (const SharedLine& line : state_->lines) {
    for (std::size_t r = 0; r < line->row_count(); ++r) {
      // The half pixel allows for rounding: in a box 200 wide, a row of 200.4 still fits and one
      // of 200.6 does not.
      if (line->row_width(r) > bounds.width + 0.5f) fits = false;
    }
  }
  // Empty lines are shaped here too, but only once request_layout has supplied the text system.
  if ((!fits && state_->fits_width) || (state_->lines.empty() && state_->system)) {
    state_->shape(text_, bounds.width);
  }
}

void Text::paint(Bounds bounds, Window& window, App&) {
  float y = bounds.y;
  for (const SharedLine& line : state_->lines) {
    (void)window.paint_line(*line, {bounds.x, y}, state_->line_height);
    // Steps by the same line height and row count as the measuring did, so the painted stack is as
    // high as the space it was given.
    y += state_->line_height * static_cast<float>(line->row_count());
  }
}

// ---------------------------------------------------------------------------------------------
// Canvas, Measured, Deferred

LayoutId Canvas::request_layout(Window& window, App&) {
  // A leaf without children or a measure function, so its size comes from its style and the room
  // its parent gives it.
  return window.layout_engine().request_layout(style_, {});
}
void Canvas::prepaint(Bounds bounds, Window& window, App& app) {
  if (prepaint_) prepaint_(bounds, window, app);
}
void Canvas::paint(Bounds bounds, Window& window, App& app) {
  if (paint_) paint_(bounds, window, app);
}

LayoutId Measured::request_layout(Window& window, App&) {
  return window.layout_engine().request_measured_layout(style_, measure_);
}
void Measured::prepaint(Bounds bounds, Window& window, App& app) {
  if (prepaint_) prepaint_(bounds, window, app);
}
void Measured::paint(Bounds bounds, Window& window, App& app) {
  if (paint_) paint_(bounds, window, app);
}

LayoutId Deferred::request_layout(Window& window, App& app) {
  // Returns the child's own id and adds no node, so the child takes its usual place in the layout
  // although it is drawn later.
  return child_.request_layout(window, app);
}
void Deferred::prepaint(Bounds, Window& window, App&) {
  // The child is moved to the window together with the element offset in force now, because the
  // scopes of the enclosing boxes will have closed by the time it is drawn. Nothing is left here
  // for paint to do.
  window.defer_draw(std::move(child_), window.element_offset(), priority_);
}
void Deferred::paint(Bounds, Window&, App&) {}

}  // namespace ui
