/*
 * Lays the history map out, draws it and turns pointer input over it into calls on the pane.
 * `prepaint` makes the layout, moves the scroll if a follow was asked for and inserts the hitbox.
 * `paint` relies on those results: it first turns the map into a `Painted` record of marks, rings
 * and dots, then draws from that record, adding labels and texts to it on the way. At the end the
 * record moves into the pane's cell, and pointer handlers are registered that share one `Handlers`
 * object describing the frame just drawn.
 */
#include "app/history_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include "app/history_map/labels.hpp"
#include "ui/scene.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"

namespace quenna_app::history_graph {
namespace {

using history_map::layout::Line;
using history_map::layout::Spot;
using history_map::layout::View;
namespace spot = history_map::layout::spot;
using ui::Hsla;
using ui::Point;

// Bezier handle length of a quarter circle, as a fraction of its radius.
constexpr float kQuarterArc = 0.5522847F;
// How near a checkpoint's centre the pointer must come to hover it.
constexpr float kHoverReach = 10;

// Characters, not bytes: label widths grow with what the reader sees.
std::size_t characters(const std::string& text) {
  // UTF-8 continuation bytes have the bit form 10xxxxxx, so the mask leaves 0x80 and they are not
  // counted: "é" is the two bytes C3 A9 and counts as 1. A combining accent stored as its own code
  // point still adds 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The lower bound is applied last, so it wins when `hi` is below `lo`; std::clamp has undefined
// behaviour in that case.
float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// x clamped so a box of `width` stays 6 px inside the element; at 6 when it cannot.
float box_x(float centre, float width, float element_width) {
  // In an element 300 wide, a box of 100 centred at 290 would start at 240 and is moved to 194, so
  // it ends at 294. In an element 90 wide the upper bound would be -16; it is raised to 6, and the
  // box runs past the right edge.
  return clamp_to(centre - width / 2, 6, std::max(element_width - width - 6, 6.0F));
}

// A checkpoint's centre on the map, for hover.
struct HoverSpot {
  StepId step;
  Point centre;
};

// What the frame's pointer handlers need, shared among them.
struct Handlers {
  PaneReach pane;
  ui::Hitbox hitbox;
  // The element's corner in the window. Pointer events arrive in window coordinates, so this is
  // subtracted before they are compared with the map or handed to the pane.
  Point origin;
  std::shared_ptr<const std::vector<Places>> tracks;
  std::vector<HoverSpot> checkpoints;
  // Starts as the element's value and is then updated by the move handler, so that several moves
  // between two frames are compared with the last report and not with the state at paint time.
  std::optional<StepId> hovered;
  Level level = Level::Day;
  bool hand = false;
  bool dragging = false;

  // An unset pane is skipped silently; a pane that cannot be reached is logged and the event is
  // dropped. Callers pass lambdas that capture their locals by reference, so `pane` has to run `f`
  // before it returns and must not keep it.
  void reach(ui::App& app, const std::function<void(GraphPane&)>& f) const {
    if (!pane) return;
    if (auto done = pane(app, f); !done) {
      std::fprintf(stderr, "history map: the pane was not reached: %s\n",
                   std::string(ui::message(done.error())).c_str());
    }
  }
  std::optional<PlaceIndex> place_at(Point p) const {
    return history_map::model::nearest(*tracks, p.x - origin.x, p.y - origin.y);
  }
  std::optional<StepId> checkpoint_near(Point p) const {
    const Point at{p.x - origin.x, p.y - origin.y};
    std::optional<StepId> best;
    float best_distance = std::numeric_limits<float>::infinity();
    for (const HoverSpot& spot : checkpoints) {
      const float d = std::hypot(spot.centre.x - at.x, spot.centre.y - at.y);
      // The strict comparison keeps the first of two equally near checkpoints; one exactly 10 px
      // away still counts as hovered.
      if (d <= kHoverReach && d < best_distance) {
        best = spot.step;
        best_distance = d;
      }
    }
    return best;
  }
};

// The handlers share `h` by pointer, which keeps the frame's data alive for as long as the window
// holds them, independent of the element. Each one acts in the bubble phase alone, so an event
// seen in both phases is not handled twice.
void register_handlers(ui::Window& window, std::shared_ptr<Handlers> h) {
  using ui::DispatchPhase;
  window.on_mouse_event<ui::MouseDownEvent>(
      [h](const ui::MouseDownEvent& e, DispatchPhase phase, ui::Window& w, ui::App& app) {
        if (phase != DispatchPhase::Bubble || !h->hitbox.is_hovered(w)) return;
        const float x = e.position.x - h->origin.x;
        if (e.button == ui::MouseButton::Left) {
          if (auto hit = h->place_at(e.position)) {
            h->reach(app, [&](GraphPane& p) { p.put_the_marker(hit->track, hit->place); });
          }
        } else if (e.button == ui::MouseButton::Right) {
          if (auto hit = h->place_at(e.position)) {
            // Stopped before the menu is opened, and only on a hit: a right click that finds no
            // place is left to travel on to other handlers.
            w.stop_propagation();
            h->reach(app, [&](GraphPane& p) { p.open_menu(hit->track, hit->place); });
          }
        }
        // This is a separate test, not another branch: with the hand on, a left press both places
        // the marker and starts a pan. The middle button pans whether the hand is on or not.
        if ((e.button == ui::MouseButton::Left && h->hand) || e.button == ui::MouseButton::Middle) {
          h->reach(app, [&](GraphPane& p) { p.start_pan(x); });
        }
      });
  window.on_mouse_event<ui::MouseMoveEvent>(
      [h](const ui::MouseMoveEvent& e, DispatchPhase phase, ui::Window& w, ui::App& app) {
        if (phase != DispatchPhase::Bubble) return;
        const bool over = h->hitbox.is_hovered(w);
        const bool left_held = e.pressed_button == ui::MouseButton::Left;
        if (over && left_held) {
          if (auto hit = h->place_at(e.position)) {
            h->reach(app, [&](GraphPane& p) { p.put_the_marker(hit->track, hit->place); });
          }
        }
        // There is no hover test here, so a pan goes on when the pointer leaves the map.
        // `dragging` is the value from the frame's paint, so moves are passed on once a frame has
        // been painted with it set.
        if (h->dragging) {
          const float x = e.position.x - h->origin.x;
          h->reach(app, [&](GraphPane& p) { p.continue_pan(x); });
        }
        // Off the map (elsewhere in the window, or out of it) nothing is hovered, so the
        // hover card goes with the pointer.
        const std::optional<StepId> now_hovered =
            over && !left_held ? h->checkpoint_near(e.position) : std::nullopt;
        // Only a change is reported, so resting the pointer costs no re-render.
        if (now_hovered != h->hovered) {
          h->hovered = now_hovered;
          h->reach(app, [&](GraphPane& p) { p.set_hovered(now_hovered); });
        }
      });
  window.on_mouse_event<ui::MouseUpEvent>(
      [h](const ui::MouseUpEvent&, DispatchPhase phase, ui::Window&, ui::App& app) {
        if (phase != DispatchPhase::Bubble) return;
        // Sent for the release of any button, wherever the pointer is, so that a pan that ended
        // off the map is still closed. The pane therefore also gets this call when no pan was
        // running.
        h->reach(app, [](GraphPane& p) { p.end_pan(); });
      });
  window.on_mouse_event<ui::ScrollWheelEvent>(
      [h](const ui::ScrollWheelEvent& e, DispatchPhase phase, ui::Window& w, ui::App& app) {
        if (phase != DispatchPhase::Bubble || !h->hitbox.is_hovered(w)) return;
        const Point delta = e.pixel_delta(16);
        // Both wheel axes become one horizontal amount: a delta of (0, -16) gives 16, and (5, 0)
        // gives 5. In the overview the plain wheel zooms and shift turns it into a scroll; at the
        // other levels the plain wheel scrolls and the platform key steps the level.
        const float shift = delta.x - delta.y;
        const float x = e.position.x - h->origin.x;
        if (h->level == Level::Overview && !e.modifiers.shift) {
          h->reach(app, [&](GraphPane& p) { p.zoom_overview(shift, x); });
        } else if (h->level != Level::Overview && e.modifiers.platform) {
          h->reach(app, [&](GraphPane& p) { p.step_level(e); });
        } else {
          h->reach(app, [&](GraphPane& p) { p.shift_view(shift); });
        }
      });
  window.on_mouse_event<ui::PinchEvent>([h](const ui::PinchEvent& e, DispatchPhase phase,
                                            ui::Window& w, ui::App& app) {
    if (phase != DispatchPhase::Bubble || h->level != Level::Overview || !h->hitbox.is_hovered(w)) {
      return;
    }
    const float x = e.position.x - h->origin.x;
    h->reach(app, [&](GraphPane& p) { p.pinch_overview(e.delta, x); });
  });
}

// Paints the record into the window.
class Brush {
 public:
  Brush(ui::Window& window, Point origin, Hsla surface)
      : window_(window), origin_(origin), surface_(surface) {}

  Point at(Point p) const { return {origin_.x + p.x, origin_.y + p.y}; }

  void stroke(const GraphMark& mark) {
    ui::PathBuilder path;
    path.tolerance(0.1F).miter_limit(4);
    if (mark.dashed != 0) path.dash({mark.dash[0], mark.dash[1]});
    const float r = mark.radius;
    // Example for the first bent case, from (0, 0) to (20, 30) with radius 8: `k` is about 4.42,
    // the line runs to (12, 0), the curve goes through the controls (16.42, 0) and (20, 3.58) to
    // (20, 8), and a line finishes at (20, 30). The radius has to fit both legs, or the path would
    // double back.
    const float k = kQuarterArc * r;
    if (mark.bent == 0) {
      path.move_to(at(mark.from)).line_to(at(mark.to));
    } else if (mark.from.y <= mark.to.y) {
      // Across, a clockwise quarter turn, then down.
      path.move_to(at(mark.from))
          .line_to(at({mark.to.x - r, mark.from.y}))
          .curve_to(at({mark.to.x - r + k, mark.from.y}), at({mark.to.x, mark.from.y + r - k}),
                    at({mark.to.x, mark.from.y + r}))
          .line_to(at(mark.to));
    } else {
      // Up, a quarter turn, then across.
      path.move_to(at(mark.from))
          .line_to(at({mark.from.x, mark.to.y + r}))
          .curve_to(at({mark.from.x, mark.to.y + r - k}), at({mark.from.x + r - k, mark.to.y}),
                    at({mark.from.x + r, mark.to.y}))
          .line_to(at(mark.to));
    }
    window_.paint_path(path.stroke(mark.width, mark.colour));
  }

  // Draws the mark as a filled upright box centred on `from.x`, with its ends rounded by half the
  // width. `to.x` is not used, and `from.y` must be the upper end, since the height is `to.y -
  // from.y`.
  void bar(const GraphMark& mark) {
    ui::Quad quad;
    quad.bounds = {origin_.x + mark.from.x - mark.width / 2, origin_.y + mark.from.y, mark.width,
                   mark.to.y - mark.from.y};
    quad.background = mark.colour;
    quad.corner_radii = ui::Corners::all(mark.width / 2);
    window_.paint_quad(quad);
  }

  void circle(Point centre, float diameter, Hsla fill, float border = 0,
              Hsla border_colour = Hsla::transparent()) {
    ui::Quad quad;
    quad.bounds = {origin_.x + centre.x - diameter / 2, origin_.y + centre.y - diameter / 2,
                   diameter, diameter};
    quad.background = fill;
    quad.border_color = border_colour;
    quad.border_widths = ui::Edges::all(border);
    quad.corner_radii = ui::Corners::all(diameter / 2);
    window_.paint_quad(quad);
  }

  void ring(const Ring& ring) {
    // The outer circle is filled with the surface colour, which hides the track running beneath
    // it, so rings have to be drawn after the lines.
    circle(ring.centre, ring.outer, surface_, ring.border, ring.colour);
    if (ring.filled != 0) circle(ring.centre, ring.inner, ring.colour);
  }

  void box(float x, float y, float width, float height, Hsla border) {
    ui::Quad quad;
    quad.bounds = {origin_.x + x, origin_.y + y, width, height};
    quad.background = surface_;
    quad.border_color = border;
    quad.border_widths = ui::Edges::all(1);
    quad.corner_radii = ui::Corners::all(4);
    window_.paint_quad(quad);
  }

  void triangle(Point a, Point b, Point c, Hsla colour) {
    ui::PathBuilder path;
    path.move_to(at(a)).line_to(at(b)).line_to(at(c)).close();
    window_.paint_path(path.fill(colour));
  }

 private:
  ui::Window& window_;
  Point origin_;
  Hsla surface_;
};

}  // namespace

Hsla at_alpha(Hsla colour, float ladder) {
  // NaN is caught first because std::clamp would pass it through; it gives a fully transparent
  // colour. The factor scales the colour's own alpha: 0.5 with a ladder value of 0.7 becomes 0.35.
  const float a = std::isnan(ladder) ? 0.0F : std::clamp(ladder, 0.0F, 1.0F);
  return colour.with_alpha(colour.a * a);
}

// The pointers lead into `marks`, so they stop being valid when that vector grows or the record is
// replaced.
std::vector<const GraphMark*> Painted::marks_of(MarkKind kind) const {
  std::vector<const GraphMark*> out;
  for (const GraphMark& mark : marks) {
    if (mark.kind == kind) out.push_back(&mark);
  }
  return out;
}

ui::LayoutId GraphElement::request_layout(ui::Window& window, ui::App&) {
  ui::LayoutStyle style;
  style.width = ui::Length::full();
  style.height = ui::Length::full();
  return window.layout_engine().request_layout(style, {});
}

void GraphElement::prepaint(ui::Bounds bounds, ui::Window& window, ui::App&) {
  // Takes the scroll as a parameter because a follow request may need a second layout at another
  // scroll. Without a source the map is empty, and the rest of the frame runs on it as usual.
  const auto lay = [&](float at_scroll) {
    if (!source) return Map{};
    return history_map::layout::lay_out(*source, level, now,
                                        View{bounds.width, bounds.height, zoom, at_scroll}, marker);
  };
  Map map = lay(scroll);
  followed_.reset();
  if (follow != 0) {
    std::optional<double> target;
    // A fit request falls back to centring on the marker when the map is wider than the element,
    // since it could not all be shown. Without a marker, or with nothing drawn, there is no target
    // and the scroll stays as it is.
    if (follow == 1 || map.width > bounds.width) {
      if (map.marker) target = map.marker->x;
    } else {
      // Fit: the middle of everything drawn.
      std::optional<double> lo;
      std::optional<double> hi;
      const auto take = [&](double x) {
        lo = lo ? std::min(*lo, x) : x;
        hi = hi ? std::max(*hi, x) : x;
      };
      for (const Line& line : map.lines) {
        for (const Spot& s : line.spots) take(s.x);
      }
      if (map.start) take(map.start->x);
      if (lo) target = (*lo + *hi) / 2;
    }
    if (target) {
      // The target is an x in the element at the current scroll, so the scroll is added back
      // first. With scroll 100, target 500 and width 600 the result is 100 + 500 - 300 = 300; if
      // the map is 800 wide, the clamp outside the overview brings it down to 200. The overview is
      // not clamped and may get a negative scroll.
      double next = static_cast<double>(scroll) + *target - bounds.width / 2.0;
      if (level != Level::Overview) {
        next = std::clamp(next, 0.0, std::max(static_cast<double>(map.width) - bounds.width, 0.0));
      }
      // A second layout only when the view really moves.
      if (std::abs(next - scroll) > 0.01) {
        followed_ = static_cast<float>(next);
        map = lay(*followed_);
      }
    }
  }
  // `lay` has used the scroll by now. Storing the new one here makes `paint` record the scroll
  // that the kept map was laid out with.
  if (followed_) scroll = *followed_;
  map_ = std::move(map);
  hitbox_ = window.insert_hitbox(bounds);
}

void GraphElement::paint(ui::Bounds bounds, ui::Window& window, ui::App&) {
  // An empty map stands in if no layout is held, so that the code below can read it without
  // further checks.
  if (!map_) map_.emplace();
  const Map& map = *map_;
  const float width = bounds.width;
  const float height = bounds.height;
  // `n` counts from 1 to 7, matching the names a1 to a7; 0 would wrap round to a huge index.
  const auto a = [&](int n) { return alphas[static_cast<std::size_t>(n - 1)]; };
  const Hsla path_line = at_alpha(path_colour, 0.7F);

  Painted rec;
  rec.marker = map.marker;
  rec.bounds = bounds;
  rec.now = map.now_x;
  rec.tracks = map.tracks;
  rec.culled = map.culled;
  rec.spacing = map.spacing;
  rec.scale = map.scale;
  rec.content = map.width;
  rec.scroll = scroll;

  // 1. Marks, in recording order, then lines, rings and dots.
  const auto mark = [&](MarkKind kind, Point from, Point to, float w, Hsla colour) -> GraphMark& {
    // The reference returned points into `rec.marks` and is good until the next mark is added, so
    // callers finish setting the dash or bend before they record another.
    GraphMark& m = rec.marks.emplace_back();
    m.kind = kind;
    m.from = from;
    m.to = to;
    m.width = w;
    m.colour = colour;
    return m;
  };
  for (const auto& tick : map.ticks) {
    if (tick.x < -1 || tick.x > width + 1) continue;
    GraphMark& m = mark(MarkKind::Tick, {tick.x, 36}, {tick.x, height}, 1,
                        at_alpha(ink, tick.major ? a(4) : a(7)));
    m.dashed = tick.major ? 0 : 1;
  }
  if (map.elision) {
    mark(MarkKind::Elision, {map.elision->x, map.elision->y - 10},
         {map.elision->x, map.elision->y + 10}, 3, at_alpha(ink, a(4)));
  }
  for (const Line& line : map.lines) {
    // A line without length gets no stroke, yet it is still recorded in `rec.lines` below.
    if (std::abs(line.x1 - line.x0) < 0.01F) continue;
    mark(MarkKind::Path, {line.x0, line.y}, {line.x1, line.y}, 2,
         line.trunk ? at_alpha(ink, a(6)) : path_line);
  }
  for (const auto& joint : map.joints) {
    GraphMark& m =
        mark(MarkKind::Joint, {joint.from_x, joint.from_y}, {joint.to_x, joint.to_y}, 2, path_line);
    m.bent = 1;
    m.radius = joint.radius;
  }
  if (map.start) {
    const float h = map.fresh ? 10 : 6;
    mark(MarkKind::Start, {map.start->x, map.start->y - h}, {map.start->x, map.start->y + h}, 2,
         ink);
  }
  // A "now" outside the element gets no mark, while `rec.now` keeps its position for readers of
  // the record.
  if (map.now_x && *map.now_x >= 0 && *map.now_x <= width) {
    mark(MarkKind::Now, {*map.now_x, map.top}, {*map.now_x, height}, 1, now_colour);
  }
  std::vector<HoverSpot> checkpoints;
  for (const Line& line : map.lines) {
    rec.lines.push_back(PaintedLine{line.row, line.y, line.x0, line.x1, line.trunk});
  }
  // At the month and year levels plain steps get no dots; checkpoints and the current state are
  // still shown there.
  const bool plain_steps = level != Level::Month && level != Level::Year;
  for (const Line& line : map.lines) {
    for (const Spot& s : line.spots) {
      const Hsla ring_colour = s.trunk ? ink : path_colour;
      const Point centre{s.x, s.y};
      if (const auto* c = std::get_if<spot::Checkpoint>(&s.kind)) {
        rec.rings.push_back(Ring{c->current ? 1U : 0U, 5.5F, centre, s.row, ring_colour, 12, 2});
        checkpoints.push_back({c->step, centre});
      } else if (std::holds_alternative<spot::Step>(s.kind)) {
        if (plain_steps) rec.dots.push_back(Dot{ink, centre, 4});
      } else if (std::get<spot::Current>(s.kind).live) {
        // A live current state looks like a plain step but is drawn at all levels; one that is not
        // live gets a filled ring like the current checkpoint. It is not added to `checkpoints`,
        // so it cannot be hovered.
        rec.dots.push_back(Dot{ink, centre, 4});
      } else {
        rec.rings.push_back(Ring{1, 5.5F, centre, s.row, ring_colour, 12, 2});
      }
    }
  }

  // 2. The cursor.
  if (dragging) {
    rec.cursor = ui::CursorStyle::ClosedHand;
  } else if (hand) {
    rec.cursor = ui::CursorStyle::OpenHand;
  }
  // The hitbox comes from `prepaint` of the same frame and limits the cursor to the map's area.
  if (rec.cursor) window.set_cursor_style(*rec.cursor, hitbox_);

  // 3. The hovered checkpoint.
  struct Anchor {
    Point at;
    std::optional<std::string> name;
    DateTime when;
  };
  std::optional<Anchor> anchor;
  for (const Line& line : map.lines) {
    for (const Spot& s : line.spots) {
      const auto* c = std::get_if<spot::Checkpoint>(&s.kind);
      // The first match is kept. If the hovered checkpoint is no longer among the spots of this
      // map, the anchor stays empty and no hover label is drawn.
      if (!anchor && hovered && c && c->step == *hovered)
        anchor = Anchor{{s.x, s.y}, c->name, c->at};
    }
  }

  const Point origin = bounds.origin();
  // 4. Everything is clipped to the element.
  window.with_content_mask(ui::ContentMask(bounds), [&] {
    Brush brush(window, origin, surface);
    // 5 to 8. Marks, dots, rings, and a fresh map's start bar on top.
    for (const GraphMark& m : rec.marks) {
      // On a fresh map the start mark is stroked here in its turn and drawn again as a bar after
      // the dots and rings, so that they cannot cover it.
      if (m.kind == MarkKind::Start && !map.fresh) {
        brush.bar(m);
      } else {
        brush.stroke(m);
      }
    }
    for (const Dot& dot : rec.dots) brush.circle(dot.centre, dot.diameter, dot.colour);
    for (const Ring& ring : rec.rings) brush.ring(ring);
    if (map.fresh) {
      for (const GraphMark* m : rec.marks_of(MarkKind::Start)) brush.bar(*m);
    }

    // 9. The marker and its label.
    if (map.marker && !map.fresh) {
      const Marker& marker_at = *map.marker;
      const auto& name = marker_at.place.checkpoint ? marker_at.place.checkpoint->name
                                                    : std::optional<std::string>{};
      std::optional<PaintedLabel> label;
      // Outside the overview the label has the name with the date beneath it, or the date alone.
      // The overview shows just the name, so an unnamed place gets a marker without a label there.
      if (level != Level::Overview) {
        const std::string date = history_map::labels::day_and_time(marker_at.place.at);
        label = name ? PaintedLabel{*name, date} : PaintedLabel{date, std::nullopt};
      } else if (name) {
        label = PaintedLabel{*name, std::nullopt};
      }
      if (label) {
        const bool two = label->second.has_value();
        const std::size_t chars =
            std::max(characters(label->first), two ? characters(*label->second) : 0);
        // The width is estimated at 6 px a character plus 20, without shaping the text. A name of
        // 5 characters over a date of 16 gives 116, raised to the two-line minimum of 120; from 47
        // characters on it stays at 300.
        label->width = clamp_to(6 * static_cast<float>(chars) + 20, two ? 120 : 100, 300);
        label->height = two ? 34 : 22;
        label->x = box_x(marker_at.x, label->width, width);
        label->below = marker_at.trunk;
        // Below the marker the box is held 6 px above the element's bottom, above the marker 6 px
        // under `map.top`. If the element is too low for both, the inner maximum lets the top
        // limit win.
        label->y = label->below ? std::min(marker_at.y + 24,
                                           std::max(height - label->height - 6, map.top + 6))
                                : std::max(marker_at.y - 24 - label->height, map.top + 6);
        brush.box(label->x, label->y, label->width, label->height, at_alpha(ink, a(7)));
        // The pointer follows the marker but stays 10 px inside the box, so its base of 10 px
        // keeps clear of the rounded corners. With the box at 6 and the marker at 3, the tip is at
        // 16.
        const float tip_x = clamp_to(marker_at.x, label->x + 10, label->x + label->width - 10);
        const Hsla pointer = at_alpha(ink, a(5));
        if (label->below) {
          brush.triangle({tip_x - 5, label->y}, {tip_x + 5, label->y}, {tip_x, label->y - 5},
                         pointer);
        } else {
          const float base = label->y + label->height;
          brush.triangle({tip_x - 5, base}, {tip_x + 5, base}, {tip_x, base + 5}, pointer);
        }
        rec.label = std::move(label);
      }
      // `map.lines` is indexed by track here; a track beyond it is recorded with row 0 instead of
      // reading past the end.
      const unsigned row = marker_at.track < map.lines.size() ? map.lines[marker_at.track].row : 0;
      rec.ring = Ring{1, 10, {marker_at.x, marker_at.y}, row, ink, 20, 2};
      brush.circle(rec.ring->centre, 20, surface, 2, ink);
      brush.circle(rec.ring->centre, 10, ink);
    }

    // 10. The hover label.
    if (anchor) {
      PaintedTooltip tip{history_map::labels::when_words(anchor->when, now), anchor->name};
      const std::size_t chars =
          std::max(characters(tip.when), tip.name ? characters(*tip.name) : 0);
      tip.width = clamp_to(6 * static_cast<float>(chars) + 16, 64, 300);
      tip.height = tip.name ? 34 : 22;
      tip.x = box_x(anchor->at.x, tip.width, width);
      // The hover label goes above when it fits: for a checkpoint at y 100 with a name, the top
      // would be 100 - 16 - 34 = 50, which needs `map.top` to be at most 44. Otherwise it goes
      // below, held inside the element as the marker label is.
      const float above = anchor->at.y - 16 - tip.height;
      tip.y = above >= map.top + 6
                  ? above
                  : std::min(anchor->at.y + 16, std::max(height - tip.height - 6, map.top + 6));
      brush.box(tip.x, tip.y, tip.width, tip.height, at_alpha(ink, a(7)));
      rec.tooltip = std::move(tip);
    }

    // 11. Texts.
    const auto words = [&](const std::string& text, Hsla colour, bool centred, float x, float y,
                           float size, float weight) {
      if (text.empty()) return;
      ui::TextStyle style = window.text_style();
      style.size = size;
      style.weight = weight;
      style.color = colour;
      ui::TextRun run;
      // The run length is in bytes, not characters, and a single run covers the whole text.
      run.len = text.size();
      run.font = style.font();
      run.color = colour;
      auto shaped = window.text_system()->shape_line(text, size, std::span(&run, 1));
      const float shaped_width = shaped ? (*shaped)->width() : 0;
      if (centred) x -= shaped_width / 2;
      if (shaped) {
        (void)window.paint_line(**shaped, {origin.x + x, origin.y + y},
                                style.line_height_px(window.rem_size()));
      }
      // Recorded even if shaping failed; the width is then 0, nothing was drawn, and a centred
      // text keeps its unshifted x. The position is stored without the origin, as the rest of the
      // record is.
      rec.written.push_back(Written{text, x, y, colour, shaped_width, size});
    };
    for (const auto& tick : map.ticks) {
      // The margin of 60 px on the left keeps the label of a tick that has just scrolled out,
      // since its text begins to the right of the tick and may still reach into view.
      if (tick.x < -60 || tick.x > width) continue;
      if (tick.heading) words(*tick.heading, at_alpha(ink, a(1)), false, tick.x + 6, 2, 11, 400);
      words(tick.label, at_alpha(ink, tick.major ? a(1) : a(3)), false, tick.x + 5, 18, 11, 400);
    }
    if (map.pinned) words(*map.pinned, at_alpha(ink, a(1)), false, 6, 2, 11, 400);
    if (map.now_x && *map.now_x >= 0 && *map.now_x <= width) {
      words("Now", now_colour, false, *map.now_x + 5, map.top + 2, 11, 500);
    }
    for (const Line& line : map.lines) {
      if (!line.label) continue;
      const auto& l = *line.label;
      words(l.text, path_colour, l.centred, l.x, l.centred ? l.y - 22 : l.y - 8.4F, 12, 400);
    }
    const auto box_lines = [&](float x, float y, float w, float h,
                               const std::vector<std::pair<std::string, bool>>& lines) {
      // The box height is shared equally: two lines in 34 px get 17 each with a pad of 0.8, one
      // line in 22 px gets a pad of 3.3. `lines` must not be empty, and both callers below put at
      // least one in.
      const float line_height = h / static_cast<float>(lines.size());
      const float pad = (line_height - 15.4F) / 2;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const bool strong = lines[k].second;
        words(lines[k].first, strong ? ink : at_alpha(ink, a(2)), true, x + w / 2,
              y + pad + static_cast<float>(k) * line_height, 11, strong ? 600 : 400);
      }
    };
    if (rec.label) {
      std::vector<std::pair<std::string, bool>> lines{{rec.label->first, true}};
      if (rec.label->second) lines.emplace_back(*rec.label->second, false);
      box_lines(rec.label->x, rec.label->y, rec.label->width, rec.label->height, lines);
    }
    if (rec.tooltip) {
      std::vector<std::pair<std::string, bool>> lines;
      if (rec.tooltip->name) lines.emplace_back(*rec.tooltip->name, true);
      lines.emplace_back(rec.tooltip->when, false);
      box_lines(rec.tooltip->x, rec.tooltip->y, rec.tooltip->width, rec.tooltip->height, lines);
    }
  });

  // 12. The record replaces the last one.
  rec.ready = true;
  // Copied before the record is moved away; afterwards `rec.tracks` would be null, and the
  // handlers need the same places as the frame.
  const auto tracks = rec.tracks;
  if (painted) *painted = std::move(rec);

  // 13. A follow result goes to the pane after the frame.
  if (followed_ && pane) {
    // The closure takes copies of the pane handle and the scroll because it runs later and must
    // not depend on the element. The temporary `Handlers` is there for `reach`, which logs if the
    // pane is gone by then.
    window.defer([reach = pane, followed = *followed_](ui::Window&, ui::App& app) {
      Handlers h;
      h.pane = reach;
      h.reach(app, [&](GraphPane& p) { p.store_follow(followed); });
    });
  }

  // 14. Pointer handlers for the frame.
  auto handlers = std::make_shared<Handlers>();
  handlers->pane = pane;
  handlers->hitbox = hitbox_;
  handlers->origin = origin;
  handlers->tracks = tracks;
  // The spots can be moved because nothing after this uses them; they were collected from the map
  // drawn in this frame, so hovering matches what is on screen.
  handlers->checkpoints = std::move(checkpoints);
  handlers->hovered = hovered;
  handlers->level = level;
  handlers->hand = hand;
  handlers->dragging = dragging;
  register_handlers(window, std::move(handlers));
  // Dropped so that a later paint cannot reuse this frame's layout; the next `prepaint` makes a
  // new one.
  map_.reset();
}

}  // namespace quenna_app::history_graph
