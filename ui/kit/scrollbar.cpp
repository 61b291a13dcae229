/*
 * Draws a scrollbar thumb from a scroll handle's box, content size and offset, and turns drags of
 * the thumb back into offsets. A press stores the pointer's coordinate in state kept under the
 * scrollbar's id, each move scrolls by the distance since the last one, and a release clears it.
 * As the handle's sizes come from layout, a deferred check redraws when the thumb was built from
 * old ones.
 */
#include "ui/kit/scrollbar.hpp"

#include <algorithm>
#include <memory>

#include "fmt/format.h"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"

namespace ui::kit {

std::optional<ThumbGeometry> thumb_geometry(float track, float view, float content, float offset,
                                            float min_thumb) {
  // Written as negated comparisons so that NaN sizes also give no thumb. Past this point `content
  // - view` is above zero and safe to divide by.
  if (!(content > view) || !(view > 0) || !(track > 0)) return std::nullopt;
  // For a track and view of 200 and a content of 800 the thumb is 50 long; a content of 4000 would
  // give 10, raised to 24. The lower bound is capped at the track because std::clamp needs its
  // bounds in order.
  float length = std::clamp(track * view / content, std::min(min_thumb, track), track);
  float max_offset = content - view;
  float scrolled = std::clamp(0.0f - offset, 0.0f, max_offset);  // never -0 in the record
  // In the example with 800, an offset of -300 is half of the 600 that can be scrolled, so the
  // thumb starts at half of the free 150, at 75.
  float start = (track - length) * (scrolled / max_offset);
  return ThumbGeometry{start, length};
}

Scrollbar Scrollbar::horizontal() && {
  horizontal_ = true;
  return std::move(*this);
}

AnyElement Scrollbar::render(Window& window, App& app) {
  const Theme& t = theme(app);
  ScrollHandle handle = handle_;
  bool horizontal = horizontal_;
  Bounds view = handle.bounds();
  Size content = handle.content_size();
  float track = horizontal ? view.width : view.height;
  // The track is as long as the scrolled box, so the same length serves as track and view.
  auto thumb = thumb_geometry(track, track, horizontal ? content.width : content.height,
                              horizontal ? handle.offset().x : handle.offset().y);
  // The pointer's last coordinate along the bar while dragging, none otherwise. It has to outlive
  // the frame, since each drag step asks for a redraw.
  auto grab = window.with_element_id(id_, [&] {
    auto& slot = window.element_state<std::shared_ptr<std::optional<float>>>("grab");
    if (!slot) slot = std::make_shared<std::optional<float>>();
    return slot;
  });

  Div layer = div().id(id_).absolute().top(Length::px(0)).left(Length::px(0)).size_full();
  if (thumb) {
    Div bar = div().id("thumb").absolute().rounded(kWidth / 2 - 1).bg(t.colors.scrollbar_thumb);
    if (horizontal) {
      std::move(bar)
          .bottom(Length::px(1))
          .left(Length::px(thumb->start))
          .w(Length::px(thumb->length))
          .h(Length::px(kWidth - 2));
    } else {
      std::move(bar)
          .right(Length::px(1))
          .top(Length::px(thumb->start))
          .h(Length::px(thumb->length))
          .w(Length::px(kWidth - 2));
    }
    float length = thumb->length;
    std::move(bar)
        .on_mouse_down(MouseButton::Left,
                       [grab, horizontal](const MouseDownEvent& e, Window& w, App&) {
                         *grab = horizontal ? e.position.x : e.position.y;
                         // Keeps the press from also reaching what lies under the thumb.
                         w.stop_propagation();
                       })
        .on_mouse_up_out(MouseButton::Left,
                         [grab](const MouseUpEvent&, Window&, App&) { grab->reset(); })
        .on_mouse_up(MouseButton::Left,
                     [grab](const MouseUpEvent&, Window&, App&) { grab->reset(); });
    // Moves are watched on the whole layer, not the thumb, so that a drag goes on when the pointer
    // slips off the narrow bar.
    std::move(layer)
        .child(std::move(bar))
        .on_mouse_move(
            [grab, handle, horizontal, track, length](const MouseMoveEvent& e, Window& w, App&) {
              // The button is checked too, so a move without the left button held never scrolls,
              // even if a grab is still stored.
              if (!*grab || e.pressed_button != MouseButton::Left) return;
              float at = horizontal ? e.position.x : e.position.y;
              float delta = at - **grab;
              **grab = at;
              ScrollHandle h = handle;
              Point max = h.max_offset();
              float room = track - length;
              // A track no longer than the minimum thumb is filled by it, which leaves no room to
              // drag and would divide by zero below.
              if (room <= 0) return;
              float max_along = horizontal ? max.x : max.y;
              // Scales thumb travel to content travel: with 150 of room and 600 to scroll, a move
              // of 15 pixels scrolls 60.
              float change = delta / room * max_along;
              Point o = h.offset();
              if (horizontal) {
                // Offsets run from -max to 0, so dragging forward subtracts.
                o.x = std::clamp(o.x - change, -max.x, 0.0f);
              } else {
                o.y = std::clamp(o.y - change, -max.y, 0.0f);
              }
              h.set_offset(o);
              w.refresh();
            });
  }
  // The handle learns its box and content only when the scrolled box is laid out, after this
  // render: when they differ from what the thumb was drawn from, draw again.
  window.defer([handle, horizontal, track, content](Window& w, App&) {
    Bounds now = handle.bounds();
    Size now_content = handle.content_size();
    float now_track = horizontal ? now.width : now.height;
    bool same_content =
        horizontal ? now_content.width == content.width : now_content.height == content.height;
    // Refreshing only on a difference ends the redraws once the sizes have settled.
    if (now_track != track || !same_content) w.refresh();
  });
  Record r;
  r.id = id_;
  r.kind = "scrollbar";
  if (thumb) r.value = fmt::format("{} {}", thumb->start, thumb->length);
  report(std::move(r));
  return layer;
}

}  // namespace ui::kit
