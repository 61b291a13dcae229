/*
 * Keeps which part of the history map is on view and turns pointer, wheel, key and button input
 * into changes of that state. A render copies the state into a graph element, which calls back
 * through `Reach` inside an update of the pane. Placing a view takes two steps: a request is left
 * in `placements`, then `store_follow` takes the scroll for it and clears the request. Command
 * buttons go round as well: a click only emits `BandCommand`, and `handle` makes the change.
 * `scroll_at` picks the slot for scroll and request, so a new layout or level must be set before
 * it is asked.
 */
#include "app/history_pane.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <functional>
#include <utility>

#include "app/history_map/actions.hpp"
#include "app/history_map/paths.hpp"
#include "core/clock.hpp"
#include "ui/element.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/toggle_group.hpp"

namespace quenna_app::history_pane {
namespace {

namespace actions = history_map::actions;
using ui::Length;

// Smaller zoom changes than this are no change.
constexpr float kZoomEpsilon = 1.1920929e-7F;
// One step in and one step out cancel, 1 to 1.25 and back to 1, unless a limit cut one of them
// short: from 1 the tenth step in would be about 9.3 and stops at `kMaxZoom`.
constexpr float kZoomStep = 1.25F;
// Pixel wheel distance per level step.
constexpr float kWheelStep = 60;
// Scroll of the scripted run's step towards the start.
constexpr float kStartwards = 80;

// The map's colours of one appearance.
struct MapLook {
  ui::Hsla path;
  ui::Hsla now;
  std::array<float, 7> alphas;
};

// Asked again at each render, so a change of theme reaches the map with the next frame. The dark
// set has lighter colours and lower alphas than the light one.
MapLook map_look(bool dark) {
  if (dark) {
    return {{0.7302F, 0.84F, 0.7549F, 1},
            {0.0311F, 0.8519F, 0.6294F, 1},
            {0.5F, 0.45F, 0.35F, 0.3F, 0.25F, 0.2F, 0.11F}};
  }
  return {{0.736F, 0.4122F, 0.4804F, 1},
          {0.0246F, 0.7469F, 0.4804F, 1},
          {0.6F, 0.55F, 0.45F, 0.4F, 0.35F, 0.3F, 0.15F}};
}

// Answers null for indices outside what was last painted, since a marker can outlast the places it
// was set on. The pointer borrows from `painted.tracks`, so use it before the next paint can
// replace them.
const history_map::model::Place* place_of(const Painted& painted, std::size_t track,
                                          std::size_t place) {
  const std::vector<history_map::model::Places>& tracks = *painted.tracks;
  if (track >= tracks.size() || place >= tracks[track].places.size()) return nullptr;
  return &tracks[track].places[place];
}

// What the graph asks of the pane, carried out on the pane inside its update.
class Reach : public history_graph::GraphPane {
 public:
  // Holds bare references to the pane and its update context, so a `Reach` must not outlive the
  // update it was made in. `render` makes one on the stack for each call from the graph.
  Reach(HistoryPane& pane, ui::Context<HistoryPane>& cx) : pane_(pane), cx_(cx) {}
  void put_the_marker(std::size_t track, std::size_t place) override {
    pane_.put_the_marker(track, place, cx_);
  }
  void open_menu(std::size_t track, std::size_t place) override {
    pane_.open_the_menu(track, place, cx_);
  }
  void set_hovered(std::optional<quenna::checkpoint::StepId> step) override {
    pane_.set_hovered(step, cx_);
  }
  void start_pan(float x) override { pane_.start_pan(x, cx_); }
  void continue_pan(float x) override { pane_.continue_pan(x, cx_); }
  void end_pan() override { pane_.end_pan(cx_); }
  void shift_view(float shift) override { pane_.shift_view(shift, cx_); }
  void zoom_overview(float shift, float x) override { pane_.zoom_overview(shift, x, cx_); }
  void pinch_overview(float delta, float x) override { pane_.pinch_overview(delta, x, cx_); }
  void step_level(const ui::ScrollWheelEvent& wheel) override { pane_.step_level(wheel, cx_); }
  void store_follow(float scroll) override { pane_.store_follow(scroll, cx_); }

 private:
  HistoryPane& pane_;
  ui::Context<HistoryPane>& cx_;
};

}  // namespace

ui::AnyElement band_words(std::string label) {
  return ui::AnyElement(ui::div()
                            .text_size(11)
                            .line_height(Length::px(14))
                            .whitespace_nowrap()
                            .child(ui::Text(std::move(label))));
}

// The click leaves the pane's state alone and only emits the value; the change comes when `handle`
// is given the command. The handler holds the pane weakly, so a button does not keep it alive.
ui::AnyElement command(const ui::WeakEntity<HistoryPane>& self, std::string id, std::string label,
                       std::uint8_t value) {
  return ui::AnyElement(
      ui::kit::Button(std::move(id))
          .small()
          .accessible_label(label)
          .child(ui::AnyElement(ui::div().px(Length::px(2)).child(band_words(label))))
          .on_click([self, value](const ui::ClickEvent&, ui::Window&, ui::App& app) {
            (void)self.update(app, [&](HistoryPane&, ui::Context<HistoryPane>& cx) {
              cx.emit(BandCommand{value});
            });
          }));
}

HistoryPane HistoryPane::make() {
  HistoryPane pane;
  // The order must be that of `Level`: `set_level` stores the enum's number as an index into this
  // list, while `level` reads the entry back by its text.
  pane.levels = {"Hour", "Day", "Week", "Month", "Year"};
  pane.chosen = 1;
  return pane;
}

Level HistoryPane::level() const {
  // An index past the end falls back to Day, which keeps `scroll_at` within the view slots.
  if (chosen >= levels.size()) return Level::Day;
  const std::string& text = levels[chosen];
  if (text == "Hour") return Level::Hour;
  if (text == "Week") return Level::Week;
  if (text == "Month") return Level::Month;
  if (text == "Year") return Level::Year;
  return Level::Day;
}

// The result indexes both `placements` and `scrolls`, which have six slots: 0 for the overview,
// then 1 for Hour up to 5 for Year.
std::size_t HistoryPane::scroll_at() const {
  return layout == 0 ? 0 : 1 + static_cast<std::size_t>(level());
}

void HistoryPane::keep_view() { view = scroll_at(); }

namespace {
// Each chain takes 72 px and an empty history counts as one chain. Three chains need 216 + 84 + 39
// + 76 = 415 px in the time line and 379 px in the overview.
float history_fitting_height(std::size_t chains, bool timeline) {
  return static_cast<float>(std::max<std::size_t>(chains, 1)) * 72 + 84 + 39 +
         (timeline ? 76.0F : 40.0F);
}
}  // namespace

// Builds the chains of the whole tree just to count them. The member overload uses the count
// `show` stored, which is cheap enough for every frame.
float HistoryPane::fits(const Source* source, bool timeline) {
  return history_fitting_height(source ? history_map::paths::chains(*source).size() : 1, timeline);
}

float HistoryPane::fits() const { return history_fitting_height(chains, layout == 1); }

Painted HistoryPane::painted() const { return *painted_cell; }

// Also false without a marker, or when its place is no longer painted, so callers that treat "no
// marker" as being on the current place must test for that themselves.
bool HistoryPane::marker_on_current() const {
  if (!marker) return false;
  const history_map::model::Place* at = place_of(*painted_cell, marker->track, marker->place);
  return at != nullptr && at->current;
}

bool HistoryPane::follow_shown() const {
  return painted_cell->ready && (moved || (marker && !marker_on_current()));
}

void HistoryPane::show(Source next, bool first, ui::Context<HistoryPane>& cx) {
  ++sources;
  // Counted before `next` is moved into the shared source below.
  chains = history_map::paths::chains(next).size();
  if (first) {
    // An old document's places mean nothing in a new one.
    marker.reset();
    hovered.reset();
    menu.reset();
    naming.reset();
    moved = false;
    // Every view gets a new fit, not just the one shown, so a view opened later does not start at
    // the old document's scroll. Layout, level and zoom are kept.
    placements.assign(placements.size(), 2);
    source = std::make_shared<const Source>(std::move(next));
    cx.notify();
    return;
  }
  // Read before the marker is reset, and against the last paint, which still describes the old
  // history at this point.
  const bool on_current = marker_on_current();
  // The new history is fitted only if the writer was neither looking elsewhere nor standing on a
  // past step; otherwise the view stays put while the history grows.
  const bool fit = !moved && (!marker || on_current);
  // A marker on the current place is let go rather than kept by index, so it goes on to the new
  // current place instead of staying on what is now a past step.
  if (on_current) marker.reset();
  source = std::make_shared<const Source>(std::move(next));
  if (fit) placements[scroll_at()] = 2;
  cx.notify();
}

void HistoryPane::take_the_keyboard(bool fit, ui::Window& window, ui::Context<HistoryPane>& cx) {
  // `moved` is left as it was, so "Return to now" can still show after this fit.
  if (fit) placements[scroll_at()] = 2;
  window.focus(focus);
  cx.notify();
}

void HistoryPane::drop_the_marker(ui::Context<HistoryPane>& cx) {
  // Counts every call, including one that finds no marker set.
  ++markers_dropped;
  marker.reset();
  cx.notify();
}

void HistoryPane::put_the_marker(std::size_t track, std::size_t place,
                                 ui::Context<HistoryPane>& cx) {
  const PlaceIndex to{track, place};
  if (marker == to) return;
  // With no marker set, the graph may still have painted one. Choosing that very place changes
  // nothing, so the marker stays unset and keeps following the current place.
  if (!marker && painted_cell->marker && painted_cell->marker->track == track &&
      painted_cell->marker->index == place) {
    return;
  }
  marker = to;
  cx.notify();
  // The marker is stored even when the indices name no painted place, but then there is no version
  // to tell and `Moved` is not emitted.
  if (const history_map::model::Place* at = place_of(*painted_cell, track, place)) {
    cx.emit(Moved{at->version, at->current});
  }
}

void HistoryPane::handle(BandCommand command, ui::Context<HistoryPane>& cx) {
  const std::size_t at = scroll_at();
  switch (command.byte) {
    case 0:
    // Looks for the first current place in the last paint. `break` leaves only the inner loop, so
    // `found` is what ends the outer one. If no place is current, the marker stays where it is and
    // the view is still centred on it.
    case kReturnToNow: {
      const std::vector<history_map::model::Places>& tracks = *painted_cell->tracks;
      bool found = false;
      for (std::size_t t = 0; t < tracks.size() && !found; ++t) {
        for (std::size_t p = 0; p < tracks[t].places.size(); ++p) {
          if (tracks[t].places[p].current) {
            put_the_marker(t, p, cx);
            found = true;
            break;
          }
        }
      }
      // Cleared so that "Return to now" goes away once the marker is on the current place.
      moved = false;
      placements[at] = 1;
      break;
    }
    case 1:
      placements[at] = 1;
      break;
    case 2:
      // Set directly instead of through `rezoom`: the fit requested next brings its own scroll, so
      // there is no point to hold in place.
      zoom = 1;
      placements[at] = 2;
      break;
    case 3:
      // Half the painted width as anchor keeps the middle of the map where it is.
      rezoom(zoom * kZoomStep, painted_cell->bounds.width / 2, cx);
      break;
    case 4:
      rezoom(zoom / kZoomStep, painted_cell->bounds.width / 2, cx);
      break;
    default:
      break;
  }
  cx.notify();
}

void HistoryPane::rezoom(float next, float anchor, ui::Context<HistoryPane>& cx) {
  next = std::clamp(next, kMinZoom, kMaxZoom);
  // Written as a negation so that a NaN, which passes through the clamp, is turned away too. A
  // zoom already at its limit also ends here, without marking the view as moved.
  if (!(std::fabs(next - zoom) >= kZoomEpsilon)) return;
  moved = true;
  // Keeps the map point under `anchor` still. From zoom 1 to 1.25 with anchor 400 and scroll 100,
  // the point at 500 goes to 625, so the scroll becomes 225. It divides by the old zoom and must
  // come before the assignment below.
  scrolls[0] = next / zoom * (anchor + scrolls[0]) - anchor;
  zoom = next;
  cx.notify();
}

// Only the time line is held to its content; the overview may be scrolled past its edges. The
// limits come from the last paint, and content narrower than the element leaves 0 as the only
// scroll.
void HistoryPane::clamp_scroll() {
  if (layout != 1) return;
  const float most = std::max(painted_cell->content - painted_cell->bounds.width, 0.0F);
  float& scroll = scrolls[scroll_at()];
  scroll = std::clamp(scroll, 0.0F, most);
}

void HistoryPane::start_pan(float x, ui::Context<HistoryPane>& cx) {
  dragging = true;
  last_x = x;
  cx.notify();
}

void HistoryPane::continue_pan(float x, ui::Context<HistoryPane>& cx) {
  if (!dragging) return;
  // Dragging right from 100 to 130 lowers the scroll by 30, so the map follows the pointer.
  // `last_x` advances even when the scroll is clamped, so turning back at an edge moves the map at
  // once.
  scrolls[scroll_at()] += last_x - x;
  last_x = x;
  moved = true;
  clamp_scroll();
  cx.notify();
}

void HistoryPane::end_pan(ui::Context<HistoryPane>& cx) {
  if (!dragging) return;
  dragging = false;
  cx.notify();
}

void HistoryPane::shift_view(float shift, ui::Context<HistoryPane>& cx) {
  scrolls[scroll_at()] += shift;
  moved = true;
  clamp_scroll();
  cx.notify();
}

void HistoryPane::zoom_overview(float shift, float x, ui::Context<HistoryPane>& cx) {
  // A shift of 50 multiplies the zoom by 0.75 and one of -50 by 1.25. From 200 up the factor is
  // zero or negative, and the clamp in `rezoom` turns that into `kMinZoom`.
  rezoom(zoom * (1 - shift / 200), x, cx);
}

void HistoryPane::pinch_overview(float delta, float x, ui::Context<HistoryPane>& cx) {
  rezoom(zoom * (1 + delta), x, cx);
}

void HistoryPane::step_level(const ui::ScrollWheelEvent& event, ui::Context<HistoryPane>& cx) {
  // Distance left over from an earlier gesture must not count towards this one.
  if (event.touch_phase == ui::TouchPhase::Started) wheel = 0;
  int steps = 0;  // positive: finer
  if (event.in_lines) {
    // A wheel that reports lines gives one step per event, however large its delta.
    if (event.delta.y > 0) steps = 1;
    if (event.delta.y < 0) steps = -1;
    wheel = 0;
  } else {
    wheel += event.delta.y;
    // Pixel distance is saved up across events: 130 gives two steps and leaves 10 for the next
    // event.
    while (wheel >= kWheelStep) {
      wheel -= kWheelStep;
      ++steps;
    }
    while (wheel <= -kWheelStep) {
      wheel += kWheelStep;
      --steps;
    }
  }
  const int now = static_cast<int>(level());
  // Finer levels have lower numbers, hence the subtraction: one step finer from Week (2) is Day
  // (1). At either end the clamp gives the same level again, and the view is not fitted anew.
  const int next =
      std::clamp(now - steps, static_cast<int>(Level::Hour), static_cast<int>(Level::Year));
  if (next != now) set_level(static_cast<Level>(next), cx);
}

void HistoryPane::set_level(Level next, ui::Context<HistoryPane>& cx, bool tell_select) {
  chosen = static_cast<std::size_t>(next);
  // False when the select itself reported the choice, as it already shows it. Before the first
  // frame there is no select; `render` later makes it with `chosen`.
  if (tell_select && level_select) {
    cx.update(*level_select, [&](ui::kit::SelectState& s, ui::Context<ui::kit::SelectState>& sc) {
      s.set_selected_index(chosen);
      sc.notify();
    });
  }
  // Must follow the change of `chosen`, from which the view is worked out. In the overview it
  // stays 0.
  keep_view();
  // The chosen level's own view fits, also when chosen from the overview.
  placements[1 + chosen] = 2;
  cx.notify();
}

void HistoryPane::set_hovered(std::optional<quenna::checkpoint::StepId> step,
                              ui::Context<HistoryPane>& cx) {
  hovered = step;
  cx.notify();
}

void HistoryPane::store_follow(float scroll, ui::Context<HistoryPane>& cx) {
  const std::size_t at = scroll_at();
  // Without a waiting request the scroll is ignored, so a late answer cannot undo a pan made
  // since. Clearing the request below makes each one count once.
  if (placements[at] == 0) return;
  placements[at] = 0;
  scrolls[at] = scroll;
  cx.notify();
}

void HistoryPane::shift_by(float d, float map_width, float element_width,
                           ui::Context<HistoryPane>& cx) {
  moved = true;
  float& scroll = scrolls[scroll_at()];
  scroll -= d;
  // Clamped with the sizes passed in rather than the last painted ones that `clamp_scroll` uses.
  if (layout == 1) scroll = std::clamp(scroll, 0.0F, std::max(map_width - element_width, 0.0F));
  cx.notify();
}

void HistoryPane::shift_towards_start(ui::Context<HistoryPane>& cx) {
  moved = true;
  scrolls[scroll_at()] -= kStartwards;
  clamp_scroll();
  cx.notify();
}

void HistoryPane::set_layout(std::uint8_t value, ui::Context<HistoryPane>& cx) {
  // 0 is the overview and 1 the time line; nothing else names a layout.
  if (value > 1 || value == layout) return;
  layout = value;
  // Follows the change of `layout`, so that the fit below is asked of the view being opened.
  keep_view();
  placements[scroll_at()] = 2;
  cx.notify();
}

void HistoryPane::choose_level(Level next, ui::Context<HistoryPane>& cx) {
  // A number past Year would index beyond the six view slots. Choosing a level does not change the
  // layout; from the overview it sets the level the time line will open with.
  if (next > Level::Year) return;
  set_level(next, cx);
}

void HistoryPane::space_down(ui::Context<HistoryPane>& cx) {
  // Key repeat sends further presses while Space is held; they need no new frame.
  if (hand) return;
  hand = true;
  cx.notify();
}

void HistoryPane::space_up(ui::Context<HistoryPane>& cx) {
  if (!hand) return;
  hand = false;
  cx.notify();
}

void HistoryPane::keyboard_left(ui::Context<HistoryPane>& cx) {
  if (!hand && !dragging) return;
  // With the keyboard elsewhere the release of Space may never be heard here, which would leave
  // the pane stuck in panning, so both the hand and the drag end now.
  hand = false;
  dragging = false;
  cx.notify();
}

ui::AnyElement HistoryPane::render(ui::Window& window, ui::Context<HistoryPane>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const ui::Hsla surface = theme.colors.background;
  const ui::Hsla ink = theme.colors.foreground;
  const MapLook look = map_look(theme.is_dark());
  const ui::WeakEntity<HistoryPane> self = cx.weak_entity();
  if (std::exchange(refocus, false)) {
    // After the frame: the field losing the keyboard is heard by this pane.
    window.defer([handle = focus](ui::Window& w, ui::App&) { w.focus(handle); });
  }

  if (!level_select) {
    level_select = ui::kit::make_select(app, ui::kit::text_items(levels), chosen);
    level_watch = cx.subscribe<ui::kit::SelectEvent>(
        *level_select, [](HistoryPane& pane, const ui::Entity<ui::kit::SelectState>&,
                          const ui::kit::SelectEvent& event, ui::Context<HistoryPane>& pc) {
          // Checked before the cast, since the level's number becomes an index into the view
          // slots.
          if (event.index > static_cast<std::size_t>(Level::Year)) return;
          pane.set_level(static_cast<Level>(event.index), pc, false);
        });
  }

  auto emit = [self](std::uint8_t value) {
    return [self, value](const ui::ClickEvent&, ui::Window&, ui::App& a) {
      (void)self.update(
          a, [&](HistoryPane&, ui::Context<HistoryPane>& pc) { pc.emit(BandCommand{value}); });
    };
  };
  ui::Div band = ui::div()
                     .id("history-band")
                     .flex_row()
                     .w(Length::full())
                     .min_h(Length::px(38))
                     .flex_none()
                     .pt(Length::px(7))
                     .pb(Length::px(7))
                     .px(Length::px(14))
                     .gap(Length::px(7))
                     .items(ui::Align::Center)
                     .justify(ui::Justify::End)
                     .bg(surface)
                     .border(ui::Edges{0, 0, 1, 0}, ui::kit::with_alpha_factor(ink, 0.08F));
  std::move(band).child(command(self, "history-now", "Now", 0));
  std::move(band).child(ui::kit::Button("history-centre")
                            .box(24, 24)
                            .tooltip("Centre")
                            .accessible_label("Centre")
                            .child(ui::AnyElement(ui::div()
                                                      .id("history-centre-glyph")
                                                      .flex_none()
                                                      .child(ui::kit::Icon("locate").size(14))))
                            .on_click(emit(1)));
  // The level matters only to the time line, while zoom acts on the overview's scroll, so each
  // layout gets only the controls that affect it.
  if (layout == 1) {
    std::move(band).child(ui::div().flex_none().child(
        ui::kit::Select("history-level", *level_select).width(80).height(24).text_size(11)));
  } else {
    std::move(band)
        .child(command(self, "history-fit", "Fit", 2))
        .child(command(self, "history-zoom-out", "\u2212", 4))
        .child(command(self, "history-zoom-in", "+", 3));
  }
  std::move(band).child(
      ui::div()
          .id("history-layout-box")
          .flex_none()
          .child(ui::kit::ToggleGroup("history-layout")
                     .toggle("history-overview", "Overview", 0)
                     .toggle("history-timeline", "Timeline", 1)
                     .selected(static_cast<int>(layout))
                     .toggle_size(24, 10)
                     .text(11, 14)
                     .on_select([self](int value, ui::Window&, ui::App& a) {
                       (void)self.update(a, [&](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
                         // Tested before narrowing to eight bits, where 256 would turn into 0 and
                         // pass as the overview.
                         if (value == 0 || value == 1)
                           pane.set_layout(static_cast<std::uint8_t>(value), pc);
                       });
                     })));

  const std::size_t at = scroll_at();
  history_graph::GraphElement graph;
  // The graph changes the pane only through this call. `Reach` lives just as long as `f` runs, so
  // the graph must not keep the reference it is given.
  graph.pane = [self](ui::App& a, const std::function<void(history_graph::GraphPane&)>& f)
      -> std::expected<void, ui::AppError> {
    return self.update(a, [&](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
      Reach reach(pane, pc);
      f(reach);
    });
  };
  // Shared, not copied: what the graph writes here while painting is what the marker, menu and
  // scroll limits read afterwards.
  graph.painted = painted_cell;
  graph.source = source;
  graph.marker = marker;
  graph.now = quenna::clock::now();
  graph.hovered = hovered;
  graph.level = layout == 1 ? level() : Level::Overview;
  // Passed on without being cleared, so a request lasts over further frames until `store_follow`
  // answers it.
  graph.follow = placements[at];
  graph.zoom = zoom;
  graph.scroll = scrolls[at];
  graph.ink = ink;
  graph.path_colour = look.path;
  graph.now_colour = look.now;
  graph.surface = surface;
  graph.alphas = look.alphas;
  // Spaces typed in the naming field also reach the pane's key handlers, so the hand is held back
  // while a name is being entered.
  graph.hand = hand && !naming;
  graph.dragging = dragging;

  ui::Div area = ui::div()
                     .id("history-graph")
                     .relative()
                     .w(Length::full())
                     .flex_1()
                     .min_h(Length::px(0))
                     .child(ui::AnyElement(std::move(graph)));
  if (follow_shown()) {
    std::move(area).child(
        ui::div()
            .absolute()
            .right(Length::px(12))
            .bottom(Length::px(12))
            .child(command(self, "history-follow", "Return to now", kReturnToNow)));
  }
  // Added after the graph and the follow button, so the menu and the naming field come last among
  // the area's children.
  render_overlays(area, window, cx);

  ui::Div root =
      ui::div()
          .id("history-pane")
          .flex_col()
          .size_full()
          .min_w(Length::px(0))
          .bg(surface)
          .key_context("History")
          .track_focus(focus)
          .on_key_down([self](const ui::KeyDownEvent& e, ui::Window&, ui::KeyEventContext& kc) {
            // Never consumed: a space typed in the naming field reaches the field.
            if (e.keystroke.key != "space") return;
            (void)self.update(kc.app(), [](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
              pane.space_down(pc);
            });
          })
          .on_key_up([self](const ui::KeyUpEvent& e, ui::Window&, ui::KeyEventContext& kc) {
            if (e.keystroke.key != "space") return;
            (void)self.update(kc.app(), [](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
              pane.space_up(pc);
            });
          })
          .on_focus_lost([self](ui::Window&, ui::App& a) {
            // Heard later: the pane itself hands the keyboard to its naming field.
            a.defer([self](ui::App& later) {
              (void)self.update(later, [](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
                pane.keyboard_left(pc);
              });
            });
          });
  add_action_handlers(root, self);
  return ui::AnyElement(std::move(root)
                            .child(ui::AnyElement(std::move(band)))
                            .child(ui::AnyElement(std::move(area))));
}

}  // namespace quenna_app::history_pane
