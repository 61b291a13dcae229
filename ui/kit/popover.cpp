/*
 * Places floating boxes inside the window and builds the popover on top of that. A box is laid out
 * in its normal place, then Anchored measures it in prepaint, works out where it should go and
 * shifts both prepaint and paint by the same offset. Popover::render keeps its open flag, the last
 * closing press and the earlier keyboard holder in one shared record under its id, and the
 * handlers of the trigger and the box both work on it. A press outside is noticed by a canvas that
 * fills the box and listens to mouse presses from there.
 */
#include "ui/kit/popover.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/app.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// With a viewport 600 high, an anchor from 550 to 580 and a box 100 high, below would be 584 to
// 684, past the limit of 592, so the box goes above at 550 - 4 - 100 = 446. If above does not fit
// either, it is pushed up from the bottom margin and may cover the anchor.
Point anchored_position(Bounds anchor, Size size, Size viewport, float gap, float margin) {
  float y = anchor.bottom() + gap;
  if (y + size.height > viewport.height - margin) {
    float above = anchor.y - gap - size.height;
    y = above >= margin ? above : std::max(margin, viewport.height - margin - size.height);
  }
  float x = anchor.x;
  x = std::min(x, viewport.width - margin - size.width);
  // The left margin is applied last so that it wins: a box 300 wide in a viewport of 200 gets -108
  // from the line before and ends at 8, with its left edge visible.
  x = std::max(x, margin);
  return {x, y};
}

LayoutId Anchored::request_layout(Window& window, App& app) {
  return child_.request_layout(window, app);
}

// Needs the child's layout to be done, since the size to place is read from its laid out bounds.
void Anchored::prepaint(Bounds, Window& window, App& app) {
  Bounds laid = child_.bounds(window);
  Size viewport = window.viewport_size();
  Point target;
  if (anchor_) {
    target = anchored_position(*anchor_, laid.size(), viewport);
  } else {
    // An empty anchor at the laid out corner with no gap makes "below" mean "where it already is".
    // A box laid at y 500 and 150 high in a viewport of 600 flips to 350.
    target = anchored_position({laid.x, laid.y, 0, 0}, laid.size(), viewport, 0);
    if (laid.bottom() <= viewport.height - 8) target.y = laid.y;
  }
  // Kept as a member because paint has to shift the child by the same amount as prepaint did.
  offset_ = target - laid.origin();
  window.with_element_offset(offset_, [&] { child_.prepaint(window, app); });
}

void Anchored::paint(Bounds, Window& window, App& app) {
  window.with_element_offset(offset_, [&] { child_.paint(window, app); });
}

AnyElement overlay(AnyElement child, std::optional<Bounds> anchor, int priority) {
  return deferred(Anchored(std::move(child), anchor), priority);
}

Div surface(App& app) {
  const Theme& t = theme(app);
  Div d = div()
              .flex_col()
              .bg(t.colors.popover)
              .text_color(t.colors.popover_foreground)
              .border(Edges::all(1), t.colors.border)
              .rounded(t.radius)
              .occlude();
  // The setters change the object they are called on, so `d` is still the div to return after the
  // move.
  if (t.shadows) std::move(d).shadow({BoxShadow{Hsla{0, 0, 0, 0.12f}, {0, 4}, 12, 0}});
  return d;
}

AnyElement press_outside_listener(std::function<void(Window&, App&)> on_outside) {
  auto f = std::make_shared<std::function<void(Window&, App&)>>(std::move(on_outside));
  LayoutStyle ls;
  ls.position = Position::Absolute;
  // Zero insets on all sides stretch the canvas over its parent, so its bounds are the box to test
  // presses against.
  ls.inset = {Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
  return Canvas([](Bounds, Window&, App&) {},
                [f](Bounds bounds, Window& window, App&) {
                  window.on_mouse_event<MouseDownEvent>(
                      [f, bounds](const MouseDownEvent& e, DispatchPhase phase, Window& w, App& a) {
                        // Acting in the capture phase alone handles a press once, and before the
                        // bubble handlers of whatever was pressed.
                        if (phase != DispatchPhase::Capture || bounds.contains(e.position)) return;
                        (*f)(w, a);
                      });
                })
      .layout(ls);
}

// Each setter consumes the popover and returns it, so calls chain on a temporary; a named popover
// needs std::move.
Popover Popover::trigger(AnyElement trigger) && {
  trigger_ = std::move(trigger);
  return std::move(*this);
}
Popover Popover::content(std::function<AnyElement(Window&, App&)> content) && {
  content_ = std::move(content);
  return std::move(*this);
}
Popover Popover::open(bool open) && {
  open_ = open;
  return std::move(*this);
}
Popover Popover::on_close(std::function<void(Window&, App&)> f) && {
  on_close_ = std::move(f);
  return std::move(*this);
}

AnyElement Popover::render(Window& window, App& app) {
  // The popover's own open state, and where the press that last closed it from outside was (so
  // that the same press on the trigger does not open it again).
  struct Own {
    bool open = false;
    std::optional<Point> closed_by;
    std::optional<FocusId> before;  // what held the keyboard when it opened
  };
  // The record is held by shared pointer so that handlers from this frame and later frames change
  // the same state.
  auto own = window.with_element_id(id_, [&] {
    auto& slot = window.element_state<std::shared_ptr<Own>>("open");
    if (!slot) slot = std::make_shared<Own>();
    return slot;
  });
  bool controlled = open_.has_value();
  bool is_open = controlled ? *open_ : own->open;
  FocusHandle focus = kept_focus(window, id_, false);
  auto on_close = std::make_shared<std::function<void(Window&, App&)>>(std::move(on_close_));
  // For a controlled popover this changes no open state: it asks for a redraw and tells the owner,
  // who has to pass the new value to `open`.
  auto close = [own, controlled, on_close](Window& w, App& a) {
    if (!controlled) own->open = false;
    w.refresh();
    if (*on_close) (*on_close)(w, a);
  };

  Div root = div().id(id_).relative().flex_none();
  Div trigger = div().id("trigger");
  // A controlled popover gets no handlers on its trigger, so opening it is wholly up to the owner.
  if (!controlled) {
    auto toggle = [own, focus](Window& w) {
      own->open = !own->open;
      if (own->open) {
        // Has to be read before the next line moves the keyboard into the box.
        own->before = w.focus().focused();
        w.focus(focus);
      }
      w.refresh();
    };
    // Opens on the release, after the press has given the trigger the keyboard; or by Enter
    // or Space on the trigger.
    std::move(trigger)
        .on_click([own, toggle](const ClickEvent& e, Window& w, App&) {
          // A press at (40, 12) on the trigger of an open popover is outside the box, so it closes
          // it and stores that point; the click that follows has the same down position and is
          // dropped. The exchange clears the point, so at most one click is swallowed.
          if (std::exchange(own->closed_by, std::nullopt) == e.down.position) return;
          toggle(w);
        })
        .on_key_down([toggle](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
          const Keystroke& k = e.keystroke;
          if (k.modifiers.any() || (k.key != "enter" && k.key != "space")) return;
          cx.stop_propagation();
          toggle(w);
        });
  }
  if (trigger_) std::move(trigger).child(std::move(trigger_));
  std::move(root).child(std::move(trigger));
  // The content callback runs only while the popover is open, so a closed one builds nothing.
  if (is_open && content_) {
    Div box = surface(app)
                  .id("content")
                  .absolute()
                  .top(Length::fraction(1))
                  .left(Length::px(0))
                  .mt(Length::px(4))
                  .p(Length::px(4))
                  .track_focus(focus)
                  .on_key_down([close, own](const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
                    if (e.keystroke.key != "escape" || e.keystroke.modifiers.any()) return;
                    // Keeps handlers further out from acting on the same Escape.
                    cx.stop_propagation();
                    // The keyboard goes back to where it was (the trigger, usually).
                    if (auto before = std::exchange(own->before, std::nullopt)) {
                      // Only the toggle fills `before`, so a controlled popover leaves the
                      // keyboard where it is.
                      if (auto handle = focus_handle_of(w, *before)) w.focus(*handle);
                    }
                    close(w, cx.app());
                  })
                  .child(content_(window, app))
                  .child(press_outside_listener([close, own](Window& w, App& a) {
                    // Stored before closing, for the trigger's click handler to compare with.
                    own->closed_by = w.mouse_position();
                    close(w, a);
                  }));
    std::move(root).child(overlay(std::move(box)));
  }
  Record r;
  r.id = id_;
  r.kind = "popover";
  r.selected = is_open;
  report(std::move(r));
  return root;
}

}  // namespace ui::kit
