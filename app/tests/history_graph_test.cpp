#include "app/history_graph.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/history_map_fixture.hpp"
#include "ui/element.hpp"
#include "ui/tests/kit_fixture.hpp"

namespace quenna_app::history_graph {
namespace {

using history_map::testing::map_id;
using history_map::testing::map_path;
using history_map::testing::map_step;
using history_map::testing::source_of;
using history_map::testing::utc;
using quenna::checkpoint::Step;

const DateTime kGraphNow = utc(2026, 12, 12, 12);
const ui::Hsla kInk{0.6F, 0.1F, 0.1F, 1};
const ui::Hsla kLightPath{0.736F, 0.4122F, 0.4804F, 1};
const ui::Hsla kLightNow{0.0246F, 0.7469F, 0.4804F, 1};
constexpr std::array<float, 7> kLightLadder{0.6F, 0.55F, 0.45F, 0.4F, 0.35F, 0.3F, 0.15F};

Step graph_step(std::uint64_t id, std::optional<std::uint64_t> parent, std::uint64_t path,
                DateTime at, std::optional<std::optional<std::string>> checkpoint = std::nullopt) {
  Step out = map_step(id, parent, path, at.seconds);
  out.at = at;
  if (checkpoint) out.checkpoint = quenna::checkpoint::Checkpoint{*checkpoint, false, {}};
  return out;
}

// A trunk "Main" of three steps (09:00 with the checkpoint "Draft one", 09:30, 10:00 current)
// and the path "Idea" forked from its first step (09:10 with an unnamed checkpoint, 09:40).
std::shared_ptr<const Source> fixture_history() {
  std::vector<quenna::checkpoint::Path> paths{map_path(1), map_path(2, 1)};
  paths[0].name = "Main";
  paths[1].name = "Idea";
  auto source = std::make_shared<Source>(source_of(
      paths,
      {graph_step(1, std::nullopt, 1, utc(2026, 12, 12, 9), "Draft one"),
       graph_step(2, 1, 1, utc(2026, 12, 12, 9, 30)), graph_step(3, 2, 1, utc(2026, 12, 12, 10)),
       graph_step(10, 1, 2, utc(2026, 12, 12, 9, 10), std::optional<std::string>{}),
       graph_step(11, 10, 2, utc(2026, 12, 12, 9, 40))},
      1));
  source->current = source->steps_by_path[map_id(1)][2];
  return source;
}

// A pane that records what the element asks of it and keeps the little state a pane keeps.
class RecordingPane : public GraphPane {
 public:
  std::vector<std::string> calls;
  std::uint8_t follow = 0;
  float scroll = 0;

  void put_the_marker(std::size_t track, std::size_t place) override {
    calls.push_back("marker " + std::to_string(track) + " " + std::to_string(place));
  }
  void open_menu(std::size_t track, std::size_t place) override {
    calls.push_back("menu " + std::to_string(track) + " " + std::to_string(place));
  }
  void set_hovered(std::optional<StepId> step) override {
    calls.push_back("hover " + (step ? std::to_string(step->lo) : std::string("none")));
    hovered = step;
  }
  // The checkpoint last reported hovered, which a pane draws its hover card for.
  std::optional<StepId> hovered;
  void start_pan(float x) override { calls.push_back("pan start " + num(x)); }
  void continue_pan(float x) override { calls.push_back("pan " + num(x)); }
  void end_pan() override { calls.push_back("pan end"); }
  void shift_view(float shift) override { calls.push_back("shift " + num(shift)); }
  void zoom_overview(float shift, float x) override {
    calls.push_back("zoom " + num(shift) + " at " + num(x));
  }
  void pinch_overview(float delta, float x) override {
    calls.push_back("pinch " + num(delta) + " at " + num(x));
  }
  void step_level(const ui::ScrollWheelEvent& wheel) override {
    calls.push_back("level " + num(wheel.delta.y));
  }
  void store_follow(float s) override {
    calls.push_back("follow " + num(s));
    // As the pane does: a request still set is cleared and its scroll kept.
    if (follow != 0) {
      follow = 0;
      scroll = s;
    }
  }

 private:
  static std::string num(float v) {
    std::string out = std::to_string(v);
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out;
  }
};

// A headless window showing one graph element, built afresh each frame from `pane`'s state and
// the fields below, at the window's top-left corner.
struct HistoryGraph : ui::kit::testing::KitFixture {
  std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
  std::shared_ptr<Painted> painted = std::make_shared<Painted>();
  std::shared_ptr<const Source> source = fixture_history();
  std::optional<PlaceIndex> marker;
  std::optional<StepId> hovered;
  Level level = Level::Day;
  float width = 600;
  float height = 300;
  float zoom = 1;
  bool hand = false;
  bool dragging = false;
  bool pane_gone = false;

  HistoryGraph() { headless.simulate_resize({800, 500}, 1); }

  void draw(float scroll, std::uint8_t follow = 0) {
    pane->scroll = scroll;
    pane->follow = follow;
    window->set_root([this](ui::Window&, ui::App&) {
      GraphElement e;
      std::weak_ptr<RecordingPane> weak = pane;
      const bool gone = pane_gone;
      e.pane = [weak, gone](
                   ui::App&,
                   const std::function<void(GraphPane&)>& f) -> std::expected<void, ui::AppError> {
        auto p = weak.lock();
        if (!p || gone) return std::unexpected(ui::AppError::EntityReleased);
        f(*p);
        return {};
      };
      e.painted = painted;
      e.source = source;
      e.marker = marker;
      e.now = kGraphNow;
      e.hovered = hovered;
      e.level = level;
      e.follow = pane->follow;
      e.zoom = zoom;
      e.scroll = pane->scroll;
      e.ink = kInk;
      e.path_colour = kLightPath;
      e.now_colour = kLightNow;
      e.surface = ui::Hsla::white();
      e.alphas = kLightLadder;
      e.hand = hand;
      e.dragging = dragging;
      return ui::AnyElement(
          ui::div().w(ui::Length::px(width)).h(ui::Length::px(height)).child(std::move(e)));
    });
    window->draw();
    settle();
  }
  void redraw() {
    window->refresh();
    settle();
  }
};

std::vector<MarkKind> kinds_of(const Painted& p) {
  std::vector<MarkKind> out;
  for (const GraphMark& m : p.marks) out.push_back(m.kind);
  return out;
}

std::vector<std::string> texts_of(const Painted& p) {
  std::vector<std::string> out;
  for (const Written& w : p.written) out.push_back(w.text);
  return out;
}

const Written* written(const Painted& p, const std::string& text) {
  for (const Written& w : p.written) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

// At Day, scrolled by 1000 in a 600 × 300 element: 09:00 lies at x 220, each hour 96 px
// further; the trunk's row at y 204, the fork's at 132; now (12:00) at 508.
TEST_F(HistoryGraph, PaintsAndRecordsTheFixtureMap) {
  draw(1000);
  const Painted& p = *painted;
  ASSERT_TRUE(p.ready);
  EXPECT_EQ(p.bounds, (ui::Bounds{0, 0, 600, 300}));
  EXPECT_EQ(p.scroll, 1000);
  EXPECT_EQ(p.spacing, 72);
  ASSERT_EQ(p.tracks->size(), 2U);

  // Marks: the hours 07:00 to 12:00 on screen, both paths, the fork joint, start and now.
  using K = MarkKind;
  EXPECT_EQ(kinds_of(p), (std::vector<K>{K::Tick, K::Tick, K::Tick, K::Tick, K::Tick, K::Tick,
                                         K::Path, K::Path, K::Joint, K::Start, K::Now}));
  std::vector<float> tick_xs;
  for (const GraphMark* m : p.marks_of(K::Tick)) {
    tick_xs.push_back(m->from.x);
    EXPECT_EQ(m->dashed, 1U);  // no hour here starts a day
    EXPECT_EQ(m->from.y, 36);
    EXPECT_EQ(m->to.y, 300);
    EXPECT_EQ(m->colour, at_alpha(kInk, 0.15F));
  }
  EXPECT_EQ(tick_xs, (std::vector<float>{28, 124, 220, 316, 412, 508}));
  const GraphMark& trunk = *p.marks_of(K::Path)[0];
  EXPECT_EQ(trunk.from, (ui::Point{202, 204}));  // from the start, 18 px before 09:00
  EXPECT_EQ(trunk.to, (ui::Point{316, 204}));
  EXPECT_EQ(trunk.width, 2);
  EXPECT_EQ(trunk.colour, at_alpha(kInk, 0.3F));
  const GraphMark& idea = *p.marks_of(K::Path)[1];
  EXPECT_EQ(idea.from, (ui::Point{236, 132}));
  EXPECT_EQ(idea.colour, at_alpha(kLightPath, 0.7F));
  const GraphMark& joint = *p.marks_of(K::Joint)[0];
  EXPECT_EQ(joint.bent, 1U);
  EXPECT_EQ(joint.radius, 16);
  EXPECT_EQ(joint.from, (ui::Point{220, 204}));
  EXPECT_EQ(joint.to, (ui::Point{236, 132}));
  const GraphMark& start = *p.marks_of(K::Start)[0];
  EXPECT_EQ(start.from, (ui::Point{202, 198}));
  EXPECT_EQ(start.to, (ui::Point{202, 210}));
  const GraphMark& now = *p.marks_of(K::Now)[0];
  EXPECT_EQ(now.from, (ui::Point{508, 36}));
  EXPECT_EQ(now.colour, kLightNow);
  ASSERT_TRUE(p.now);
  EXPECT_EQ(*p.now, 508);

  EXPECT_EQ(p.lines,
            (std::vector<PaintedLine>{{0, 204, 202, 316, true}, {1, 132, 236, 284, false}}));
  // The trunk's checkpoint in ink, the fork's in the path colour; neither is current.
  EXPECT_EQ(p.rings, (std::vector<Ring>{{0, 5.5F, {220, 204}, 0, kInk, 12, 2},
                                        {0, 5.5F, {236, 132}, 1, kLightPath, 12, 2}}));
  EXPECT_EQ(p.dots, (std::vector<Dot>{
                        {kInk, {268, 204}, 4}, {kInk, {316, 204}, 4}, {kInk, {284, 132}, 4}}));

  // The marker stands on the current step, on the trunk: its label below it.
  ASSERT_TRUE(p.marker);
  EXPECT_EQ(p.marker->index, 2U);
  ASSERT_TRUE(p.ring);
  EXPECT_EQ(*p.ring, (Ring{1, 10, {316, 204}, 0, kInk, 20, 2}));
  ASSERT_TRUE(p.label);
  EXPECT_EQ(p.label->first, "Sat 12 Dec, 10:00");
  EXPECT_FALSE(p.label->second);
  EXPECT_TRUE(p.label->below);
  EXPECT_EQ(p.label->width, 6 * 17 + 20);
  EXPECT_EQ(p.label->height, 22);
  EXPECT_EQ(p.label->x, 316 - 61);
  EXPECT_EQ(p.label->y, 204 + 24);
  EXPECT_FALSE(p.tooltip);
  EXPECT_FALSE(p.cursor);

  EXPECT_EQ(texts_of(p),
            (std::vector<std::string>{"07:00", "08:00", "09:00", "10:00", "11:00", "12:00",
                                      "SAT 12 DEC", "Now", "Idea", "Sat 12 Dec, 10:00"}));
  const Written* first = written(p, "07:00");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->x, 33);
  EXPECT_EQ(first->y, 18);
  EXPECT_EQ(first->size, 11);
  EXPECT_EQ(first->colour, at_alpha(kInk, 0.45F));
  EXPECT_GT(first->width, 0);
  const Written* now_text = written(p, "Now");
  ASSERT_NE(now_text, nullptr);
  EXPECT_EQ(now_text->x, 513);
  EXPECT_EQ(now_text->y, 38);
  const Written* name = written(p, "Idea");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->x, 296);
  EXPECT_FLOAT_EQ(name->y, 132 - 8.4F);
  EXPECT_EQ(name->size, 12);
  const Written* date = written(p, "Sat 12 Dec, 10:00");
  ASSERT_NE(date, nullptr);
  // Centred in its box, one line of 22 px.
  EXPECT_FLOAT_EQ(date->x + date->width / 2, 255 + 61);
  EXPECT_FLOAT_EQ(date->y, 228 + (22 - 15.4F) / 2);
  // Something was painted into the element.
  EXPECT_FALSE(window->scene().all<ui::Path>().empty());
}

TEST_F(HistoryGraph, TickMarksStopAPixelOffTheEdge) {
  // Midnight of the 12th lies at 356 − scroll: at −1, −1.5 and −50.
  struct Case {
    float scroll;
    float first_mark;
    bool midnight_label;
  };
  const Case cases[] = {{357, -1, true}, {357.5F, 94.5F, true}, {406, 46, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scroll);
    draw(c.scroll);
    const auto ticks = painted->marks_of(MarkKind::Tick);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front()->from.x, c.first_mark);
    // The midnight tick begins a day: its label is written, and its mark is solid.
    const Written* midnight = written(*painted, "00:00");
    ASSERT_EQ(midnight != nullptr, c.midnight_label);
    EXPECT_EQ(midnight->x, 356 - c.scroll + 5);
    if (c.first_mark == -1) {
      EXPECT_EQ(ticks.front()->dashed, 0U);
    }
    // In x order, as the map's ticks.
    for (std::size_t i = 1; i < ticks.size(); ++i)
      EXPECT_LT(ticks[i - 1]->from.x, ticks[i]->from.x);
  }
}

TEST_F(HistoryGraph, ShortLinesAndCoarseLevelsDrawLess) {
  // A fork of one step has a line record but no path mark.
  auto one = std::make_shared<Source>(*fixture_history());
  one->steps_by_path[map_id(2)].pop_back();
  source = one;
  draw(1000);
  ASSERT_EQ(painted->lines.size(), 2U);
  EXPECT_EQ(painted->lines[1].x0, painted->lines[1].x1);
  EXPECT_EQ(painted->marks_of(MarkKind::Path).size(), 1U);

  // At Month and Year plain steps get no dots; checkpoints and the live current step do.
  source = fixture_history();
  for (Level coarse : {Level::Month, Level::Year}) {
    level = coarse;
    draw(0, 2);
    EXPECT_EQ(painted->rings.size(), 2U) << static_cast<int>(coarse);
    ASSERT_EQ(painted->dots.size(), 1U) << static_cast<int>(coarse);
    // The one dot is the current step, where the marker stands.
    EXPECT_EQ(painted->dots[0].centre, (ui::Point{painted->marker->x, painted->marker->y}));
  }
}

TEST_F(HistoryGraph, AFreshMapDrawsTheTallStartAndNoMarker) {
  auto fresh = std::make_shared<Source>(*fixture_history());
  auto& trunk = fresh->steps_by_path[map_id(1)];
  trunk[0].checkpoint.reset();
  trunk[0].kind = quenna::kind::Kind::Load{};
  fresh->current = trunk[0];
  source = fresh;
  draw(1000);
  const auto starts = painted->marks_of(MarkKind::Start);
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0]->to.y - starts[0]->from.y, 20);
  EXPECT_EQ(starts[0]->from.x, 220);  // right at the load step
  EXPECT_TRUE(painted->marker);
  EXPECT_FALSE(painted->ring);
  EXPECT_FALSE(painted->label);
  // The load step is shown as a filled ring, not live.
  EXPECT_EQ(painted->rings.front().centre, (ui::Point{220, 204}));
  EXPECT_EQ(painted->rings.front().filled, 1U);
}

TEST_F(HistoryGraph, MarkerLabelsAboveOrBelowWithinTheBox) {
  // On the fork's checkpoint (unnamed): above the marker, one line.
  marker = PlaceIndex{1, 0};
  draw(1000);
  ASSERT_TRUE(painted->label);
  EXPECT_FALSE(painted->label->below);
  EXPECT_EQ(painted->label->y, 132 - 24 - 22);
  // On the named trunk checkpoint: two lines, at least 120 wide, below.
  marker = PlaceIndex{0, 0};
  draw(1000);
  ASSERT_TRUE(painted->label);
  EXPECT_EQ(painted->label->first, "Draft one");
  EXPECT_EQ(painted->label->second, "Sat 12 Dec, 09:00");
  EXPECT_EQ(painted->label->width, 122);
  EXPECT_EQ(painted->label->height, 34);
  EXPECT_TRUE(painted->label->below);
  EXPECT_EQ(texts_of(*painted).back(), "Sat 12 Dec, 09:00");
  ASSERT_GE(painted->written.size(), 2U);
  const Written& top = painted->written[painted->written.size() - 2];
  EXPECT_EQ(top.text, "Draft one");
  EXPECT_FLOAT_EQ(top.y, painted->label->y + (17 - 15.4F) / 2);
  EXPECT_EQ(top.colour, kInk);
  EXPECT_EQ(painted->written.back().colour, at_alpha(kInk, 0.55F));

  // A long name is held to 300; near the top the box stays top + 6 down.
  auto named = std::make_shared<Source>(*fixture_history());
  named->steps_by_path[map_id(2)][0].checkpoint->name = std::string(60, 'n');
  source = named;
  marker = PlaceIndex{1, 0};
  height = 150;  // the fork's row lies near the top
  draw(1000);
  ASSERT_TRUE(painted->label);
  EXPECT_EQ(painted->label->width, 300);
  EXPECT_EQ(painted->label->y, 36 + 6);

  // An element narrower than the box plus 12 px puts it at x 6.
  height = 300;
  width = 100;
  marker = PlaceIndex{0, 0};
  source = fixture_history();
  draw(1000);
  ASSERT_TRUE(painted->label);
  EXPECT_EQ(painted->label->x, 6);

  // In the overview an unnamed place has no label but its ring.
  width = 600;
  level = Level::Overview;
  marker = PlaceIndex{0, 2};
  draw(0);
  EXPECT_FALSE(painted->label);
  EXPECT_TRUE(painted->ring);
  marker = PlaceIndex{0, 0};
  draw(0);
  ASSERT_TRUE(painted->label);
  EXPECT_EQ(painted->label->first, "Draft one");
  EXPECT_FALSE(painted->label->second);
  EXPECT_EQ(painted->label->width, 100);
}

TEST_F(HistoryGraph, HoverPicksTheNearestCheckpointWithinTenPixels) {
  // Two trunk checkpoints 14 px apart: 09:00 at 220 and 09:08:45 at 234.
  auto close = std::make_shared<Source>(
      source_of({map_path(1)},
                {graph_step(1, std::nullopt, 1, utc(2026, 12, 12, 9), "one"),
                 graph_step(2, 1, 1, utc(2026, 12, 12, 9, 8, 45), "two"),
                 graph_step(3, 2, 1, utc(2026, 12, 12, 10))},
                1));
  source = close;
  draw(1000);
  const float y = painted->lines[0].y;
  headless.simulate_mouse_move({226, y});          // 6 px from one, 8 from two
  headless.simulate_mouse_move({228, y});          // 8 from one, 6 from two
  headless.simulate_mouse_move({250, y});          // 30 and 16: none
  headless.simulate_mouse_move({234, y + 10.5F});  // just beyond 10 px
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"hover 1", "hover 2", "hover none"}));

  // The hover label of the hovered checkpoint; a gone step gives none.
  hovered = map_id(2);
  draw(1000);
  ASSERT_TRUE(painted->tooltip);
  EXPECT_EQ(painted->tooltip->when, "today 09:08");
  EXPECT_EQ(painted->tooltip->name, "two");
  EXPECT_EQ(painted->tooltip->width, 6 * 11 + 16);
  EXPECT_EQ(painted->tooltip->height, 34);
  EXPECT_EQ(painted->tooltip->y, y - 16 - 34);
  EXPECT_EQ(texts_of(*painted).back(), "today 09:08");
  hovered = map_id(99);
  draw(1000);
  EXPECT_FALSE(painted->tooltip);
}

// The hover card goes when the pointer leaves the map, whether for elsewhere in the window or
// out of the window; a frame drawn from what the pane heard then paints no card.
TEST_F(HistoryGraph, TheHoverCardGoesWhenThePointerLeavesTheMap) {
  draw(1000);
  const float y = painted->lines[0].y;
  const auto follow_the_pane = [&] {
    hovered = pane->hovered;
    draw(1000);
  };
  for (const bool out_of_window : {false, true}) {
    SCOPED_TRACE(out_of_window ? "out of the window" : "elsewhere in the window");
    pane->calls.clear();
    headless.simulate_mouse_move({222, y});
    follow_the_pane();
    ASSERT_TRUE(painted->tooltip);
    EXPECT_EQ(painted->tooltip->name, "Draft one");
    if (out_of_window) {
      headless.simulate_input(ui::MouseExitEvent{{-1, -1}, std::nullopt, {}});
    } else {
      headless.simulate_mouse_move({700, 450});  // beside and below the 600 × 300 map
    }
    follow_the_pane();
    EXPECT_FALSE(painted->tooltip);
    EXPECT_EQ(pane->calls, (std::vector<std::string>{"hover 1", "hover none"}));
  }
}

TEST_F(HistoryGraph, FollowCentresOrFitsOnceAndIsStoredAfterTheFrame) {
  // Centre on the marker (10:00 lies at 1316 − scroll).
  draw(0, 1);
  EXPECT_EQ(painted->scroll, 1316 - 300);
  EXPECT_EQ(painted->marker->x, 300);
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"follow 1016"}));
  EXPECT_EQ(pane->follow, 0);
  // The next frame follows no more: the scroll stays where the pane stored it.
  redraw();
  EXPECT_EQ(pane->calls.size(), 1U);
  EXPECT_EQ(painted->scroll, 1016);

  // Already centred: no second layout, nothing to store.
  pane->calls.clear();
  draw(1016, 1);
  EXPECT_TRUE(pane->calls.empty());
  draw(1016.005F, 1);
  EXPECT_TRUE(pane->calls.empty());

  // Centring on another place.
  pane->calls.clear();
  marker = PlaceIndex{0, 0};
  draw(500, 1);
  // 09:00 at 1220 − 500 = 720; centring asks 500 + 720 − 300 = 920.
  EXPECT_EQ(painted->scroll, 920);
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"follow 920"}));
  // Fit, with a map wider than the element: as centring.
  source = fixture_history();
  marker.reset();
  draw(0, 2);
  EXPECT_EQ(painted->scroll, 1016);
  // Fit in the overview, with a map narrower than the element: the middle of all spots and
  // the start (56 − 18 … 56 + 2 × 120 = 38 … 296; middle 167), not clamped.
  level = Level::Overview;
  draw(0, 2);
  EXPECT_EQ(painted->scale, 120);
  EXPECT_FLOAT_EQ(painted->scroll, 167 - 300);
}

TEST_F(HistoryGraph, PointerInputReachesThePane) {
  draw(1000);
  // Left press on a place puts the marker there; right press opens the menu.
  headless.simulate_mouse_move({270, 206});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {270, 206}, {}, 1});
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, {270, 206}, {}, 1});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Right, {236, 130}, {}, 1});
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Right, {236, 130}, {}, 1});
  // Far from every track: nothing but the pan end of the release.
  headless.simulate_mouse_move({400, 60});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {400, 60}, {}, 1});
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, {400, 60}, {}, 1});
  // The middle button pans.
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Middle, {400, 60}, {}, 1});
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"marker 0 1", "pan end", "menu 1 0", "pan end",
                                                   "pan end", "pan start 400"}));
  // No hover was reported: nothing was hovered before, and nothing is under these points.
  pane->calls.clear();

  // Dragging with the left button moves the marker over places.
  headless.simulate_mouse_move({318, 204}, ui::MouseButton::Left);
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"marker 0 2"}));
  pane->calls.clear();

  // A pan in progress moves and ends outside the element too.
  dragging = true;
  draw(1000);
  EXPECT_EQ(painted->cursor, ui::CursorStyle::ClosedHand);
  headless.simulate_mouse_move({700, 400});
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Middle, {700, 400}, {}, 1});
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"pan 700", "pan end"}));
  dragging = false;
  pane->calls.clear();

  // Hand mode: a left press pans (and still moves the marker on a place).
  hand = true;
  draw(1000);
  EXPECT_EQ(painted->cursor, ui::CursorStyle::OpenHand);
  headless.simulate_mouse_move({100, 60});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {100, 60}, {}, 1});
  EXPECT_EQ(pane->calls, (std::vector<std::string>{"pan start 100"}));
}

TEST_F(HistoryGraph, TheWheelGoesByLevelAndModifiers) {
  struct Case {
    Level level;
    ui::Point delta;
    bool in_lines;
    ui::Modifiers modifiers;
    std::string call;
  };
  ui::Modifiers shift;
  shift.shift = true;
  ui::Modifiers cmd;
  cmd.platform = true;
  const Case cases[] = {
      {Level::Day, {0, 2}, true, {}, "shift -32"},  // lines × 16; shift = dx − dy
      {Level::Day, {10, 4}, false, {}, "shift 6"},
      {Level::Day, {0, 3}, true, cmd, "level 3"},  // ⌘ steps the level
      {Level::Day, {0, 3}, true, shift, "shift -48"},
      {Level::Overview, {0, 1}, true, {}, "zoom -16 at 300"},
      {Level::Overview, {0, 1}, true, shift, "shift -16"},
      {Level::Overview, {0, 1}, true, cmd, "zoom -16 at 300"},
  };
  for (const auto& c : cases) {
    level = c.level;
    draw(0);
    pane->calls.clear();
    headless.simulate_mouse_move({300, 100});
    pane->calls.clear();
    headless.simulate_input(
        ui::ScrollWheelEvent{{300, 100}, c.delta, c.in_lines, c.modifiers, ui::TouchPhase::Moved});
    EXPECT_EQ(pane->calls, std::vector<std::string>{c.call}) << c.call;
  }
  // Pinch zooms the overview only.
  for (Level l : {Level::Overview, Level::Day}) {
    level = l;
    draw(0);
    headless.simulate_mouse_move({300, 100});
    pane->calls.clear();
    headless.simulate_input(ui::PinchEvent{{300, 100}, 0.25F, {}, ui::TouchPhase::Moved});
    EXPECT_EQ(pane->calls, l == Level::Overview ? std::vector<std::string>{"pinch 0.25 at 300"}
                                                : std::vector<std::string>{});
  }
  // Outside the element the wheel does nothing.
  level = Level::Day;
  width = 200;
  draw(0);
  headless.simulate_mouse_move({300, 100});
  pane->calls.clear();
  headless.simulate_input(
      ui::ScrollWheelEvent{{300, 100}, {0, 1}, true, {}, ui::TouchPhase::Moved});
  EXPECT_TRUE(pane->calls.empty());
}

TEST_F(HistoryGraph, AGonePaneChangesNothing) {
  pane_gone = true;
  ::testing::internal::CaptureStderr();
  draw(0, 1);  // the follow result cannot be stored
  headless.simulate_mouse_move({1316 - 1016, 204});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {300, 204}, {}, 1});
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pane->calls.empty());
  EXPECT_NE(errors.find("history map: the pane was not reached"), std::string::npos);
  EXPECT_TRUE(painted->ready);
}

TEST_F(HistoryGraph, NoSourcePaintsTheEmptyMap) {
  source.reset();
  draw(0, 2);
  EXPECT_TRUE(painted->ready);
  EXPECT_TRUE(painted->marks.empty());
  EXPECT_TRUE(painted->written.empty());
  EXPECT_FALSE(painted->label);
  EXPECT_FALSE(painted->ring);
  EXPECT_TRUE(painted->tracks->empty());
  EXPECT_TRUE(pane->calls.empty());
}

// Pictures to look at, light and dark, beside the test program (or in QUENNA_SHOT_DIR).
TEST_F(HistoryGraph, WritesPicturesLightAndDark) {
  const char* wanted = std::getenv("QUENNA_SHOT_DIR");
  const std::filesystem::path dir =
      wanted ? std::filesystem::path(wanted)
             : std::filesystem::canonical("/proc/self/exe").parent_path();
  struct Look {
    const char* name;
    ui::Hsla ink;
    ui::Hsla path;
    ui::Hsla now;
    ui::Hsla surface;
  };
  const Look looks[] = {
      {"light", {0, 0, 0.1F, 1}, kLightPath, kLightNow, {0, 0, 1, 1}},
      {"dark",
       {0, 0, 0.92F, 1},
       {0.7302F, 0.84F, 0.7549F, 1},
       {0.0311F, 0.8519F, 0.6294F, 1},
       {0, 0, 0.12F, 1}},
  };
  marker = PlaceIndex{0, 0};
  hovered = map_id(10);
  for (const Look& look : looks) {
    window->set_root([&](ui::Window&, ui::App&) {
      GraphElement e;
      e.painted = painted;
      e.source = source;
      e.marker = marker;
      e.now = kGraphNow;
      e.hovered = hovered;
      e.level = Level::Day;
      e.scroll = 1000;
      e.ink = look.ink;
      e.path_colour = look.path;
      e.now_colour = look.now;
      e.surface = look.surface;
      e.alphas = std::string(look.name) == "dark"
                     ? std::array<float, 7>{0.5F, 0.45F, 0.35F, 0.3F, 0.25F, 0.2F, 0.11F}
                     : kLightLadder;
      return ui::AnyElement(ui::div()
                                .w(ui::Length::px(600))
                                .h(ui::Length::px(300))
                                .bg(look.surface)
                                .child(std::move(e)));
    });
    window->draw();
    settle();
    const auto png = dir / (std::string("history-graph-") + look.name + ".png");
    ASSERT_TRUE(headless.write_png(png, look.surface).has_value());
    EXPECT_GT(std::filesystem::file_size(png), 1000U);
  }
}

}  // namespace
}  // namespace quenna_app::history_graph
