#include "ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "zorl-common/die.hpp"

namespace ui {

bool Hitbox::is_hovered(const Window& window) const { return window.is_hovered(id); }

namespace {

// The input method's side of the element that holds the keyboard in the last drawn frame. Its
// edits first bring that frame up to date when the keyboard has moved since (its queries do
// not: the backend asks them while a frame is being presented).
class WindowInputAdapter final : public PlatformInputHandler {
 public:
  explicit WindowInputAdapter(Window& window) : window_(window) {}

  std::optional<std::string> text_for_range(Utf16Range range,
                                            std::optional<Utf16Range>& adjusted) override {
    auto h = handler();
    return h ? h->text_for_range(range, adjusted, window_, window_.app()) : std::nullopt;
  }
  std::optional<Utf16Selection> selected_text_range(bool ignore_disabled_input) override {
    auto h = handler();
    return h ? h->selected_text_range(ignore_disabled_input, window_, window_.app()) : std::nullopt;
  }
  std::optional<Utf16Range> marked_text_range() override {
    auto h = handler();
    return h ? h->marked_text_range(window_, window_.app()) : std::nullopt;
  }
  void unmark_text() override {
    if (auto h = current_handler()) h->unmark_text(window_, window_.app());
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    if (auto h = current_handler()) h->replace_text_in_range(range, text, window_, window_.app());
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> new_selected_range) override {
    if (auto h = current_handler()) {
      h->replace_and_mark_text_in_range(range, text, new_selected_range, window_, window_.app());
    }
  }
  std::optional<Bounds> bounds_for_range(Utf16Range range) override {
    auto h = handler();
    return h ? h->bounds_for_range(range, window_, window_.app()) : std::nullopt;
  }
  std::optional<std::size_t> character_index_for_point(Point point) override {
    auto h = handler();
    return h ? h->character_index_for_point(point, window_, window_.app()) : std::nullopt;
  }

 private:
  // Held for the call: a handler may draw a frame that replaces the registered one.
  std::shared_ptr<InputHandler> handler() const { return window_.input_handler(); }
  std::shared_ptr<InputHandler> current_handler() const {
    window_.catch_up_with_keyboard();
    return handler();
  }

  Window& window_;
};

}  // namespace

float TextStyle::line_height_px(float rem_size) const {
  switch (line_height.kind) {
    case Length::Kind::Px:
      return line_height.value;
    case Length::Kind::Rems:
      return line_height.value * rem_size;
    case Length::Kind::Fraction:
      return line_height.value * size;
    case Length::Kind::Auto:
      break;
  }
  return 1.3f * size;
}

void TextStyleRefinement::apply_to(TextStyle& style, float rem_size) const {
  if (family) style.family = *family;
  if (size) style.size = *size;
  if (size_rems) style.size = *size_rems * rem_size;
  if (line_height) style.line_height = *line_height;
  if (weight) style.weight = *weight;
  if (this->style) style.style = *this->style;
  if (color) style.color = *color;
  if (wrap) style.wrap = *wrap;
  if (truncate) style.truncate = *truncate;
  if (underline) style.underline = *underline;
  if (strikethrough) style.strikethrough = *strikethrough;
}

void TextStyleRefinement::merge(const TextStyleRefinement& other) {
  if (other.family) family = other.family;
  if (other.size) size = other.size;
  if (other.size_rems) size_rems = other.size_rems;
  if (other.line_height) line_height = other.line_height;
  if (other.weight) weight = other.weight;
  if (other.style) style = other.style;
  if (other.color) color = other.color;
  if (other.wrap) wrap = other.wrap;
  if (other.truncate) truncate = other.truncate;
  if (other.underline) underline = other.underline;
  if (other.strikethrough) strikethrough = other.strikethrough;
}

Window::Window(App& app, std::unique_ptr<PlatformWindow> platform_window)
    : app_(app), platform_(std::move(platform_window)), text_system_(shared_text_system()) {
  viewport_size_ = platform_->content_size();
  scale_factor_ = platform_->scale_factor();
  appearance_ = platform_->appearance();
  active_ = platform_->is_active();
  PlatformWindowCallbacks callbacks;
  callbacks.input = [this](const InputEvent& event) { return dispatch_event(event); };
  callbacks.resize = [this](Size size, float scale) {
    viewport_size_ = size;
    scale_factor_ = scale;
    refresh();
  };
  callbacks.appearance_changed = [this] {
    appearance_ = platform_->appearance();
    auto observers = appearance_observers_;
    for (const auto& weak : observers) {
      if (auto f = weak.lock()) (*f)(*this, app_);
    }
    refresh();
  };
  callbacks.request_frame = [this] {
    if (!dirty_) return;
    // A frame the platform offers inside an update (its run loop turned while the clipboard
    // is read) would read views the update has lent out: it waits for the next one.
    if (app_.is_updating()) {
      platform_->request_frame();
      return;
    }
    draw();
  };
  callbacks.active_changed = [this](bool active) {
    active_ = active;
    refresh();
  };
  callbacks.should_close = [this] { return should_close_ ? should_close_(*this, app_) : true; };
  callbacks.closed = [this] {
    is_closed_ = true;
    if (closed_) closed_(*this, app_);
  };
  auto input_adapter = std::make_shared<WindowInputAdapter>(*this);
  callbacks.input_handler = [this, input_adapter]() -> PlatformInputHandler* {
    // Once the keyboard has moved, text may be meant for an element the last frame did not
    // register; the adapter's edits find it.
    const bool moved = focus_.focused() != frame_focus_;
    return rendered_.input_handler || moved ? input_adapter.get() : nullptr;
  };
  platform_->set_callbacks(std::move(callbacks));
  focus_.set_on_change([this](App&) { refresh(); });
}

Window::Window(App& app, Platform& platform, const WindowOptions& options)
    : Window(app, platform.open_window(options)) {
  text_system_ = platform.text_system();
}

Window::~Window() = default;

std::shared_ptr<void> Window::observe_appearance(std::function<void(Window&, App&)> callback) {
  auto shared = std::make_shared<std::function<void(Window&, App&)>>(std::move(callback));
  appearance_observers_.push_back(shared);
  std::erase_if(appearance_observers_, [](const auto& weak) { return weak.expired(); });
  return shared;
}

void Window::set_text_system(std::shared_ptr<TextSystem> text_system) {
  text_system_ = std::move(text_system);
  refresh();
}

void Window::set_root(std::function<AnyElement(Window&, App&)> root) {
  root_ = std::move(root);
  refresh();
}

void Window::refresh() {
  if (drawing_) {
    // Asked during a frame: the next frame follows this one.
    dirty_after_draw_ = true;
    return;
  }
  // Asked again even while already dirty: a window must never wait, dirty, on a frame its
  // backend no longer means to draw. Backends fold repeated requests into one frame.
  dirty_ = true;
  platform_->request_frame();
}

Bounds Window::layout_bounds(LayoutId id) const {
  return layout_.bounds(id).offset(element_offset_);
}

std::string Window::global_element_id() const {
  std::string out;
  for (const std::string& part : element_path_) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

void* Window::element_state_slot(std::type_index type, std::string_view slot,
                                 std::shared_ptr<void> (*make)()) {
  if (element_path_.empty()) zorl_common::die("element state asked for outside an element id");
  // Built in place: this runs for many elements in every frame.
  const char* type_name = type.name();
  std::size_t length = slot.size() + std::char_traits<char>::length(type_name) + 2;
  for (const std::string& part : element_path_) length += part.size() + 1;
  std::string key;
  key.reserve(length);
  for (const std::string& part : element_path_) {
    if (!key.empty()) key += '/';
    key += part;
  }
  key += '#';
  key += type_name;
  key += '#';
  key += slot;
  auto found = next_.element_states.find(key);
  if (found != next_.element_states.end()) return found->second.get();
  auto previous = rendered_.element_states.find(key);
  std::shared_ptr<void> state =
      previous != rendered_.element_states.end() ? previous->second : make();
  void* raw = state.get();
  next_.element_states.emplace(std::move(key), std::move(state));
  return raw;
}

Hitbox Window::insert_hitbox(Bounds bounds, bool occludes) {
  Hitbox hitbox{next_hitbox_++, bounds.intersect(content_mask_.bounds), occludes};
  next_.hitboxes.push_back(hitbox);
  return hitbox;
}

bool Window::is_hovered(std::uint64_t hitbox) const {
  return std::find(hovered_.begin(), hovered_.end(), hitbox) != hovered_.end();
}

std::optional<Hitbox> Window::group_hitbox(std::string_view name) const {
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

void Window::set_cursor_style(CursorStyle style, const Hitbox& hitbox) {
  next_.cursors.push_back({hitbox.id, style});
}

void Window::set_tooltip(Tooltip tooltip) { next_.tooltip = std::move(tooltip); }

void Window::request_tooltip(Tooltip tooltip, const Hitbox& hitbox) {
  Instant now = app_.now();
  if (pending_tooltip_.hitbox != hitbox.id) {
    pending_tooltip_.hitbox = hitbox.id;
    pending_tooltip_.since = now;
    pending_tooltip_.timer = app_.foreground().after(kTooltipDelay, [this] { refresh(); });
  }
  pending_tooltip_.seen_this_frame = true;
  if (now - pending_tooltip_.since >= kTooltipDelay) set_tooltip(std::move(tooltip));
}

void Window::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  if (!focus_.is_focused(focus)) return;
  next_.input_handler = handler;
  next_.dispatch.set_text_input(focus, [this, handler](std::string_view text, App& app) {
    handler->replace_text_in_range(std::nullopt, text, *this, app);
  });
}

void Window::defer(std::function<void(Window&, App&)> f) { next_.deferred.push_back(std::move(f)); }

void Window::defer_draw(AnyElement element, Point offset, int priority) {
  next_.deferred_draws.push_back({std::make_shared<AnyElement>(std::move(element)), offset,
                                  priority, deferred_order_++, element_path_});
}

void Window::paint_quad(Quad quad) {
  quad.mask = content_mask_;
  next_.scene.primitives.emplace_back(std::move(quad));
}

void Window::paint_shadows(Bounds bounds, Corners corner_radii,
                           const std::vector<Shadow>& shadows) {
  for (Shadow s : shadows) {
    s.mask = content_mask_;
    if (s.bounds.width == 0 && s.bounds.height == 0) s.bounds = bounds;
    if (s.corner_radii == Corners{}) s.corner_radii = corner_radii;
    next_.scene.primitives.emplace_back(std::move(s));
  }
}

void Window::paint_path(Path path) {
  path.mask = content_mask_;
  next_.scene.primitives.emplace_back(std::move(path));
}

void Window::paint_underline(Underline underline) {
  underline.mask = content_mask_;
  next_.scene.primitives.emplace_back(std::move(underline));
}

std::expected<void, TextError> Window::paint_line(const ShapedLine& line, Point origin,
                                                  float line_height) {
  return line.paint(next_.scene, content_mask_, origin, line_height);
}

void Window::draw_tree(AnyElement& root, Size available, Point origin) {
  LayoutId id = root.request_layout(*this, app_);
  layout_.compute_layout(id, available, origin);
  root.prepaint(*this, app_);
  root.paint(*this, app_);
}

void Window::draw() {
  if (drawing_) zorl_common::die("a window drew a frame inside its own frame");
  drawing_ = true;
  // The views catch up with the changes made since the last frame; what that asks to be drawn
  // is this frame.
  app_.catch_up();
  dirty_ = false;
  dirty_after_draw_ = false;
  app_.run_frame_callbacks();
  // Recorded before building: a keyboard moved while the frame is built (a menu taking it as
  // it opens) leaves the frame's routing partly for the old holder.
  frame_focus_ = focus_.focused();
  next_ = Frame{};
  // A frame is much like the last one: room for as much, so that its lists do not grow step
  // by step.
  next_.scene.primitives.reserve(rendered_.scene.primitives.size());
  next_.hitboxes.reserve(rendered_.hitboxes.size());
  next_.mouse_listeners.reserve(rendered_.mouse_listeners.size());
  next_.element_states.reserve(rendered_.element_states.size());
  layout_.clear();
  layout_.set_rem_size(rem_size_);
  next_hitbox_ = 1;
  deferred_order_ = 0;
  element_path_.clear();
  groups_.clear();
  content_mask_ = ContentMask{{0, 0, viewport_size_.width, viewport_size_.height}};
  element_offset_ = {};
  text_styles_.assign(1, TextStyle{});
  next_.dispatch.push_node();  // the window's root node

  if (root_) {
    AnyElement root = root_(*this, app_);
    if (root) {
      LayoutId id = root.request_layout(*this, app_);
      layout_.compute_layout(id, viewport_size_);
      root.prepaint(*this, app_);
      // Deferred children are prepainted after the tree, lowest priority first, and painted in
      // the same order above it. One may defer another (a submenu inside a menu): those come
      // in a later round, above the ones that deferred them.
      std::vector<DeferredDraw> deferred;
      const auto by_priority = [](const auto& a, const auto& b) { return a.priority < b.priority; };
      auto run_deferred = [&](std::span<DeferredDraw> draws, bool paint) {
        for (DeferredDraw& d : draws) {
          std::vector<std::string> saved = std::move(element_path_);
          element_path_ = d.path;
          ContentMask mask = content_mask_;
          content_mask_ = ContentMask{{0, 0, viewport_size_.width, viewport_size_.height}};
          with_element_offset(d.offset, [&] {
            if (paint) {
              d.element->paint(*this, app_);
            } else {
              d.element->prepaint(*this, app_);
            }
          });
          content_mask_ = mask;
          element_path_ = std::move(saved);
        }
      };
      while (!next_.deferred_draws.empty()) {
        std::vector<DeferredDraw> round = std::move(next_.deferred_draws);
        next_.deferred_draws.clear();
        std::stable_sort(round.begin(), round.end(), by_priority);
        run_deferred(round, false);
        for (DeferredDraw& d : round) deferred.push_back(std::move(d));
      }
      std::stable_sort(deferred.begin(), deferred.end(), by_priority);
      root.paint(*this, app_);
      run_deferred(deferred, true);
    }
  }
  paint_drag_and_tooltip();
  next_.dispatch.pop_node();
  focus_.set_tree(std::move(next_.dispatch));
  // A tooltip whose box was not asked about this frame (the pointer left it) starts over.
  if (!pending_tooltip_.seen_this_frame) pending_tooltip_ = PendingTooltip{};
  pending_tooltip_.seen_this_frame = false;

  rendered_ = std::move(next_);
  next_ = Frame{};
  ++frame_count_;
  drawing_ = false;
  // The keyboard never stays with an element this frame no longer drew. A keyboard moved while
  // the frame was built is left to the mover: what it went to may be drawn only next frame.
  if (focus_.focused() == frame_focus_) focus_.recover(app_);
  // The new frame may have moved boxes under a pointer that stood still: hover looks follow
  // in the next frame.
  std::vector<std::uint64_t> previous = hovered_;
  hit_test();
  if (hovered_ != previous) dirty_after_draw_ = true;
  platform_->present(rendered_.scene);
  auto deferred = std::move(rendered_.deferred);
  rendered_.deferred.clear();
  for (auto& f : deferred) f(*this, app_);
  if (dirty_after_draw_) {
    dirty_after_draw_ = false;
    refresh();
  }
}

void Window::paint_drag_and_tooltip() {
  auto draw_overlay = [&](AnyElement element, Point at) {
    if (!element) return;
    element_path_.clear();
    content_mask_ = ContentMask{{0, 0, viewport_size_.width, viewport_size_.height}};
    element_offset_ = {};
    LayoutId id = element.request_layout(*this, app_);
    layout_.compute_layout(id, viewport_size_, at);
    element.prepaint(*this, app_);
    element.paint(*this, app_);
  };
  if (active_drag_ && active_drag_->preview) {
    draw_overlay(active_drag_->preview(*this, app_),
                 active_drag_->position - active_drag_->cursor_offset);
  }
  if (next_.tooltip) {
    Tooltip& t = *next_.tooltip;
    AnyElement box;
    if (t.render) {
      box = t.render(*this, app_);
    } else if (!t.text.empty()) {
      // A plain text tooltip: the text on a light card with an edge.
      Hsla paper = appearance_ == Appearance::Dark ? Hsla{0, 0, 0.2f, 1} : Hsla{0, 0, 1, 1};
      Hsla ink = appearance_ == Appearance::Dark ? Hsla{0, 0, 0.93f, 1} : Hsla{0, 0, 0.11f, 1};
      box = div()
                .bg(paper)
                .border(Edges::all(1), ink.with_alpha(0.15f))
                .rounded(4)
                .px(Length::px(8))
                .py(Length::px(4))
                .text_size(12)
                .text_color(ink)
                .whitespace_nowrap()
                .child(text(t.text));
    }
    if (box) {
      element_path_.clear();
      content_mask_ = ContentMask{{0, 0, viewport_size_.width, viewport_size_.height}};
      element_offset_ = {};
      LayoutId id = box.request_layout(*this, app_);
      const Size most{std::max(viewport_size_.width - 2 * kTooltipMargin, 0.0f),
                      std::max(viewport_size_.height - 2 * kTooltipMargin, 0.0f)};
      const Bounds anchor = t.anchor;
      const Size window = viewport_size_;
      Point placed;
      const Size size = layout_.compute_fitted_layout(id, most, [&](Size own) {
        placed = tooltip_origin(anchor, own, window);
        return placed;
      });
      t.box = Bounds{placed.x, placed.y, size.width, size.height};
      box.prepaint(*this, app_);
      box.paint(*this, app_);
    }
  }
}

Point tooltip_origin(Bounds anchor, Size box, Size window) {
  const float margin = Window::kTooltipMargin;
  // Below the control, its left edges lined up; above it when there is no room below.
  float x = anchor.x;
  float y = anchor.bottom() + margin;
  if (y + box.height > window.height - margin) y = anchor.y - margin - box.height;
  x = std::min(x, window.width - margin - box.width);
  y = std::min(y, window.height - margin - box.height);
  return Point{std::max(x, margin), std::max(y, margin)};
}

void Window::hit_test() {
  hovered_.clear();
  for (auto it = rendered_.hitboxes.rbegin(); it != rendered_.hitboxes.rend(); ++it) {
    if (!it->bounds.contains(mouse_position_)) continue;
    hovered_.push_back(it->id);
    if (it->occludes) break;
  }
  update_cursor();
}

void Window::update_cursor() {
  CursorStyle style = CursorStyle::Arrow;
  // The front-most hitbox under the pointer that asked for a style decides.
  for (std::uint64_t id : hovered_) {
    bool found = false;
    for (auto it = rendered_.cursors.rbegin(); it != rendered_.cursors.rend(); ++it) {
      if (it->hitbox == id) {
        style = it->style;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (style != cursor_) {
    cursor_ = style;
    platform_->set_cursor_style(style);
  }
}

void Window::dispatch_mouse(const void* event, std::type_index type) {
  propagating_ = true;
  default_prevented_ = false;
  // Listeners are copied: a handler may refresh or redraw, replacing the frame.
  std::vector<MouseListener> listeners = rendered_.mouse_listeners;
  for (const MouseListener& l : listeners) {
    if (!propagating_) break;
    if (l.type == type) l.callback(event, DispatchPhase::Capture, *this, app_);
  }
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    if (!propagating_) break;
    if (it->type == type) it->callback(event, DispatchPhase::Bubble, *this, app_);
  }
}

void Window::start_drag(ActiveDrag drag) {
  active_drag_ = std::move(drag);
  refresh();
}

void Window::end_drag() {
  if (!active_drag_) return;
  active_drag_.reset();
  refresh();
}

void Window::catch_up_with_keyboard() {
  // Keys are routed through the last frame's dispatch tree, which knows the element that held
  // the keyboard then: after a key that moves it (a shortcut into a field), the keys that follow
  // before the next frame would go to the old holder, or nowhere. Typing that leaves the
  // keyboard in place draws nothing here: a burst of it still makes one frame.
  if (drawing_ || is_closed_ || focus_.focused() == frame_focus_) return;
  draw();
}

bool Window::dispatch_event(const InputEvent& event) {
  // Keys for the holder that lets them wait leave the catch-up work to the next frame.
  const auto catch_up_before_key = [&] {
    catch_up_with_keyboard();
    if (!keys_wait_for_frame_ || focus_.focused() != keys_wait_for_frame_) app_.catch_up();
  };
  if (const auto* key = std::get_if<KeyDownEvent>(&event)) {
    modifiers_ = key->keystroke.modifiers;
    catch_up_before_key();
    last_key_outcome_ = focus_.dispatch_key_down(*key, app_);
    return last_key_outcome_ != KeyOutcome::Ignored;
  }
  if (const auto* key = std::get_if<KeyUpEvent>(&event)) {
    modifiers_ = key->keystroke.modifiers;
    catch_up_before_key();
    return focus_.dispatch_key_up(*key, app_);
  }
  app_.catch_up();
  std::vector<std::uint64_t> hovered_before = hovered_;
  bool handled = false;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseDownEvent>) {
          mouse_position_ = e.position;
          pressed_button_ = e.button;
          modifiers_ = e.modifiers;
        } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
          mouse_position_ = e.position;
          pressed_button_.reset();
          modifiers_ = e.modifiers;
        } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
          mouse_position_ = e.position;
          pressed_button_ = e.pressed_button;
          modifiers_ = e.modifiers;
          if (active_drag_) {
            active_drag_->position = e.position;
            refresh();
          }
        } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
          mouse_position_ = {-1e9f, -1e9f};
          modifiers_ = e.modifiers;
        } else if constexpr (std::is_same_v<E, ScrollWheelEvent> || std::is_same_v<E, PinchEvent>) {
          mouse_position_ = e.position;
          modifiers_ = e.modifiers;
        }
        hit_test();
        if constexpr (std::is_same_v<E, MouseExitEvent>) {
          // Leaving the window reads as a move to nowhere for hover handlers.
          MouseMoveEvent move{mouse_position_, e.pressed_button, e.modifiers};
          dispatch_mouse(&move, typeid(MouseMoveEvent));
        } else if constexpr (!std::is_same_v<E, KeyDownEvent> && !std::is_same_v<E, KeyUpEvent>) {
          dispatch_mouse(&e, typeid(E));
        }
        handled = !propagating_;
        if constexpr (std::is_same_v<E, MouseUpEvent>) {
          if (active_drag_) end_drag();
        }
      },
      event);
  if (hovered_ != hovered_before) refresh();
  return handled;
}

}  // namespace ui
