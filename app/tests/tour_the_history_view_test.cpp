/*
 * Checks the text that the history map probes print, and runs the whole history scenario against a
 * stored transcript. The plain tests build a painted graph by hand with the helpers below, set
 * just the parts a probe reads, and compare strings, so they need no window. Positions inside the
 * graph are relative to its corner at (10, 500); the functions that return a point to press add
 * that corner. The scenario test masks what varies between machines before it compares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/history_graph.hpp"
#include "app/history_pane/commands.hpp"
#include "app/tests/history_map_fixture.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/map.hpp"
#include "app/tour/the_history_view.hpp"
#include "app/tour/the_menu_on_the_map.hpp"
#include "core/checkpoint.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
using history_graph::Painted;
using history_map::model::Level;
using history_map::model::Place;
using history_map::model::PlaceIndex;
using history_map::model::Places;
using history_map::testing::place_at;
using history_map::testing::track_of;
using quenna_app::testing::file_bytes;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

// A graph drawn 400 x 200 at (10, 500), holding `tracks`.
Painted drawn(std::vector<Places> tracks = {}) {
  Painted p;
  p.ready = true;
  p.bounds = {10, 500, 400, 200};
  p.spacing = 72;
  // The fractions show how each number is printed: scale 1.25 reads as step 1.2, content 812.4 as
  // 812 and scroll 30.5 as 30.
  p.scale = 1.25F;
  p.content = 812.4F;
  p.scroll = 30.5F;
  p.tracks = std::make_shared<const std::vector<Places>>(std::move(tracks));
  return p;
}

// A marker at x on track 0, place `index`.
history_map::layout::Marker marker_at(float x, bool current = false, std::size_t index = 2) {
  history_map::layout::Marker m;
  m.index = index;
  m.place.current = current;
  m.x = x;
  m.y = 84.6F;
  return m;
}

Place current(Place place) {
  place.current = true;
  return place;
}

TEST(TourMap, AnUndrawnGraphSaysSoInEveryProbeThatReadsIt) {
  // A default graph is not ready. Three of the probes pad their label to six columns and so share
  // one expected line; the marker probe pads to nine.
  const Painted never;
  const std::string six = "drive: frost  the graph has not been drawn\n";
  EXPECT_EQ(map::map_lines(never, "frost"), six);
  EXPECT_EQ(map::pane_height_lines(never, 267, "frost"), six);
  EXPECT_EQ(map::tooltip_lines(never, "frost"), six);
  EXPECT_EQ(map::marker_lines(never, map::Page{}, "frost"),
            "drive: frost     the graph has not been drawn\n");
  // The history line has no such case: it reads the shell, not the graph.
  EXPECT_EQ(map::history_lines(map::Panes{}, "frost"),
            "drive: frost  history closed \xC2\xB7 Overview \xC2\xB7 Day \xC2\xB7 canvas live "
            "\xC2\xB7 outline away \xC2\xB7 0 checkpoints \xC2\xB7 bar \"\"\n");
}

TEST(TourMap, TheMarkerIsMeasuredFromTheGraphsCentre) {
  struct Case {
    std::optional<float> x;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, "marker nowhere"},
                                         {200, "marker +0px of the centre"},
                                         {150.4F, "marker -50px of the centre"},
                                         {259.6F, "marker +60px of the centre"}}) {
    Painted p = drawn();
    if (c.x) p.marker = marker_at(*c.x);
    const std::string got = map::map_lines(p, "fit");
    EXPECT_NE(got.find(" \xC2\xB7 " + c.says + " \xC2\xB7 no present moment\n"), std::string::npos)
        << got;
  }
}

// Empty lists keep their heading and the space after it, so an empty map still prints all four
// lines.
TEST(TourMap, AnEmptyMapPrintsEachListsWordAlone) {
  Painted p = drawn();
  p.now = 388.5F;
  EXPECT_EQ(map::map_lines(p, "frost"),
            "drive: frost  0 rings (0 filled) \xC2\xB7 0 dots \xC2\xB7 0 tracks \xC2\xB7 0 curves "
            "\xC2\xB7 0 rules \xC2\xB7 gap 72 \xC2\xB7 step 1.2 \xC2\xB7 scroll 30 of 812 \xC2\xB7 "
            "0 left out \xC2\xB7 marker nowhere \xC2\xB7 now at 388\n"
            "drive:        tracks \n"
            "drive:        rings \n"
            "drive:        it says \n");
}

TEST(TourMap, TheListsReadEveryTrackRingAndWordInPaintOrder) {
  Painted p = drawn();
  p.lines = {{0, 120.4F, 12, 380.6F, true}, {1, 48, 96, 200, false}};
  p.rings = {{0, 5.5F, {40, 120}, 0, {}, 12, 2}, {1, 5.5F, {200.5F, 48}, 1, {}, 12, 2}};
  // The text itself holds quotes, which the printed form escapes, and the colour's last part, 0.5,
  // becomes ink 50%.
  p.written = {{"\"Dec\"", 12, 30.4F, {0, 0, 0, 0.5F}, 20, 11}};
  // The first mark keeps its default kind and is the one counted as a track; the joint is the
  // curve and the tick the rule. The track count therefore comes from the marks, which is why it
  // says 1 while the list below it names two lines.
  p.marks.resize(3);
  p.marks[1].kind = history_graph::MarkKind::Joint;
  p.marks[2].kind = history_graph::MarkKind::Tick;
  p.dots.resize(4);
  const std::string got = map::map_lines(p, "band");
  EXPECT_TRUE(
      got.starts_with("drive: band   2 rings (1 filled) \xC2\xB7 4 dots \xC2\xB7 1 tracks "
                      "\xC2\xB7 1 curves \xC2\xB7 1 rules \xC2\xB7"))
      << got;
  // The literal is split after the arrow because a hex escape takes in every hex digit that
  // follows it, so 381 joined on would be read as part of the escape.
  EXPECT_NE(got.find("drive:        tracks t0 main@y120 12\xE2\x86\x92"
                     "381 \xC2\xB7 "
                     "t1 path@y48 96\xE2\x86\x92"
                     "200\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("drive:        rings t0@40,120\xC3\x98"
                     "12.0 \xC2\xB7 t1@200,48\xC3\x98"
                     "12.0 head\n"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("drive:        it says \"\\\"Dec\\\"\"@12,30 11px at ink 50%\n"),
            std::string::npos)
      << got;
}

// The closing flag picks the side: false reads over the marker, true under it. Without a second
// text the slash goes too. Sizes keep their fraction, as in 120.5x22, while positions are rounded,
// 12.4 and 30.6 to 12,31.
TEST(TourMap, TheLabelReadsItsTextsSizeAndSide) {
  struct Case {
    std::optional<history_graph::PaintedLabel> label;
    std::string says;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "no label"},
      {history_graph::PaintedLabel{"the close", "16 Dec, 09:30", 12.4F, 30.6F, 96, 36, false},
       "\"the close\" / \"16 Dec, 09:30\" 96x36 at 12,31 over the marker"},
      {history_graph::PaintedLabel{"16 Dec", std::nullopt, 0, 130, 120.5F, 22, true},
       "\"16 Dec\" 120.5x22 at 0,130 under it"},
  };
  for (const Case& c : cases) {
    Painted p = drawn();
    p.label = c.label;
    EXPECT_EQ(map::label_text(p), c.says);
  }
}

TEST(TourMap, WhereTheMarkerIsReadsThePageBesideTheMap) {
  Painted p = drawn();
  EXPECT_EQ(map::marker_lines(p, map::Page{}, "open"),
            "drive: open      the map holds nowhere to stand\n");
  p.marker = marker_at(150.4F);
  map::Page page;
  page.bar = "Reading 16 Dec";
  page.reading = true;
  page.blocks = 7;
  page.scroll = 12.5F;
  page.full = 2400.4F;
  // The excerpt is cut after 28 characters, not bytes: a curly quote is three bytes long but
  // counts as one, and the cut falls just after the space that follows the comma.
  page.text = "\xE2\x80\x9CThe frost came\xE2\x80\x9D overnight, without ceremony.";
  page.rows = 11;
  page.outline_reading = true;
  EXPECT_EQ(map::marker_lines(p, page, "alt-left"),
            "drive: alt-left  line 0 frame 2 at 150,85 \xC2\xB7 label no label\n"
            "drive:           bar \"Reading 16 Dec\" \xC2\xB7 words \"\" \xC2\xB7 canvas read only "
            "\xC2\xB7 7 blocks, scroll 12 of 2400, reads \"\xE2\x80\x9CThe frost "
            "came\xE2\x80\x9D overnight, \"\xE2\x80\xA6 \xC2\xB7 the reading has not been drawn "
            "\xC2\xB7 outline 11 rows (read only)\n");
  page.words = "1,204 words";
  // The pair is a start and a length: 96 + 380 gives the 476 in the line. The pane's 461 is the
  // graph's top, 500, less the 39 of the band above it.
  page.held = std::pair(96.0F, 380.0F);
  page.reading = false;
  page.outline_reading = false;
  const std::string got = map::marker_lines(p, page, "secondary-3");
  EXPECT_TRUE(got.starts_with("drive: secondary-3 line 0")) << got;
  EXPECT_NE(got.find("words \"1,204 words\" \xC2\xB7 canvas live"), std::string::npos) << got;
  EXPECT_NE(got.find("\xC2\xB7 held to 96..476, pane at 461 \xC2\xB7 outline 11 rows\n"),
            std::string::npos)
      << got;
}

TEST(TourMap, CheckpointsSayTheirNamesOrWhoMadeThem) {
  using quenna::checkpoint::Checkpoint;
  EXPECT_EQ(map::checkpoints_say({}), "");
  // A name is printed with its quotes escaped. Where there is none, the second field decides
  // between the app's own and a checkpoint with no message.
  const std::vector<Checkpoint> all = {
      {"say \"when\"", false, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {std::nullopt, false, std::nullopt},
  };
  EXPECT_EQ(map::checkpoints_say(all), "\"say \\\"when\\\"\", (the app's own), (no message)");
}

TEST(TourMap, TheTooltipTellsItsNameOrThatItHasNone) {
  Painted p = drawn();
  EXPECT_EQ(map::tooltip_lines(p, "away"),
            "drive: away   the pointer is on no ring and nothing is told\n");
  // The position 40.5 reads 40 and the height 44.4 reads 44. When the name is reset the time
  // remains, and the line says outright that there is no name.
  p.tooltip = history_graph::PaintedTooltip{"16 Dec, 09:30", "the close", 40.5F, 12, 140, 44.4F};
  EXPECT_EQ(map::tooltip_lines(p, "hover"),
            "drive: hover  the ring tells \"the close\" over \"16 Dec, 09:30\" in a pill 140x44 at "
            "40,12\n");
  p.tooltip->name.reset();
  EXPECT_EQ(
      map::tooltip_lines(p, "hover"),
      "drive: hover  the ring tells no name and \"16 Dec, 09:30\" in a pill 140x44 at 40,12\n");
}

// The pane takes the band's 39 and the graph's 200 together, 239, and the 267 on offer is reported
// without stretching it. Here the tracks are counted from the lines, not from the marks as in
// map_lines.
TEST(TourMap, TheHeightIsTheGraphAndTheBandWhateverFits) {
  Painted p = drawn();
  p.lines.resize(2);
  EXPECT_EQ(map::pane_height_lines(p, 267, "height"),
            "drive: height pane 239px \xC2\xB7 band 39 + graph 200 \xC2\xB7 fits 267 \xC2\xB7 2 "
            "tracks at a 72px gap\n");
  EXPECT_EQ(map::history_lines(map::Panes{true, true, Level::Week, true, false, 4, "saved"},
                               "secondary-3"),
            "drive: secondary-3 history open \xC2\xB7 Timeline \xC2\xB7 Week \xC2\xB7 canvas read "
            "only \xC2\xB7 outline away \xC2\xB7 4 checkpoints \xC2\xB7 bar \"saved\"\n");
}

TEST(TourMenuOnTheMap, TheTargetIsTheFirstNamedPastCheckpointInsideTheGraph) {
  using the_menu_on_the_map::Target;
  struct Case {
    std::string what;
    std::vector<Places> tracks;
    std::optional<Target> target;
  };
  // A place has to be named, not current, and strictly inside the graph, so x 0 and x 400 are both
  // refused. In the last case 450 lies past the width, and the search goes on to the next track,
  // where 120.5 and 20.5 plus the corner (10, 500) give (130.5, 520.5), on track 1 at place 0.
  const std::vector<Case> cases = {
      {"no places", {}, std::nullopt},
      {"only the present step is named",
       {track_of(1, 80, 0, {current(place_at(1, 40, "now"))})},
       std::nullopt},
      {"unnamed and at the edges",
       {track_of(1, 80, 0,
                 {place_at(1, 40, std::optional<std::string>()), place_at(2, 0, "left edge"),
                  place_at(3, 400, "right edge")})},
       std::nullopt},
      {"the first that qualifies, lines in order",
       {track_of(1, 80, 0, {place_at(1, 40), place_at(2, 450, "past the width")}),
        track_of(2, 20.5F, 1, {place_at(3, 120.5F, "the opening"), place_at(4, 200, "later")},
                 PlaceIndex{0, 0})},
       Target{130.5F, 520.5F, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(the_menu_on_the_map::target(drawn(c.tracks)), c.target) << c.what;
  }
  EXPECT_EQ(the_menu_on_the_map::menu_line(false, {}),
            "drive: rclick menu open false \xC2\xB7 offers []\n");
  EXPECT_EQ(the_menu_on_the_map::menu_line(true, {"Continue from here", "Name \"it\""}),
            "drive: rclick menu open true \xC2\xB7 offers [\"Continue from here\", \"Name "
            "\\\"it\\\"\"]\n");
}

TEST(TourMenuOnTheMap, TheFieldsKindIsWhatItNames) {
  using history_pane::Names;
  EXPECT_EQ(the_menu_on_the_map::kind_of(Names{Names::Checkpoint{}}), "checkpoint");
  EXPECT_EQ(the_menu_on_the_map::kind_of(Names{Names::NewCheckpoint{}}), "new checkpoint");
  EXPECT_EQ(the_menu_on_the_map::kind_of(Names{Names::Path{}}), "path");
}

TEST(TourHistoryView, TheHeadIsThePresentStepAndTheMarkerIsOnItOrNot) {
  struct Case {
    std::vector<Places> tracks;
    std::optional<history_map::layout::Marker> marker;
    std::string says;
  };
  // place_at without a name argument gives a step the writer took, while an empty optional gives a
  // checkpoint with no name, read as one the app made. The search for the head goes past the first
  // track: in the last case it is on the second, at 96.
  const std::vector<Case> cases = {
      {{track_of(1, 80, 0, {place_at(1, 40, "the opening")})},
       std::nullopt,
       "drive: drawn  the map has no head\n"},
      {{track_of(1, 80, 0, {place_at(1, 40), current(place_at(2, 300.4F, "the close"))})},
       marker_at(300.4F, true, 1),
       "drive: drawn  the head is the checkpoint \"the close\" at 300 \xC2\xB7 the marker is on "
       "it\n"},
      {{track_of(1, 80, 0, {current(place_at(1, 40, std::optional<std::string>()))})},
       marker_at(12),
       "drive: drawn  the head is a checkpoint the app made at 40 \xC2\xB7 the marker is "
       "elsewhere\n"},
      {{track_of(1, 80, 0, {place_at(1, 40, "the opening")}),
        track_of(2, 20, 1, {current(place_at(2, 96))}, PlaceIndex{0, 0})},
       std::nullopt,
       "drive: drawn  the head is a step the writer took at 96 \xC2\xB7 the marker is nowhere\n"},
  };
  for (const Case& c : cases) {
    Painted p = drawn(c.tracks);
    p.marker = c.marker;
    EXPECT_EQ(the_history_view::head_line(p, "drawn"), c.says);
  }
}

TEST(TourHistoryView, TheWindowFollowsTheHeadUntilItIsMovedOrTheMarkerLeaves) {
  const std::string_view writers = "the window is the writer's; the notice offers the head";
  const std::string_view follows = "the window follows the head; no notice";
  // The head is place 1 of track 0. A window that was moved is the writer's even with the marker
  // on the head. Otherwise a missing marker follows, and a marker off the head does not; {3, 0}
  // names a track this graph lacks and counts as off the head.
  const Painted p = drawn({track_of(1, 80, 0, {place_at(1, 40), current(place_at(2, 96))})});
  struct Case {
    bool moved;
    std::optional<PlaceIndex> marker;
    std::string_view says;
  };
  for (const Case& c : std::vector<Case>{{true, PlaceIndex{0, 1}, writers},
                                         {false, std::nullopt, follows},
                                         {false, PlaceIndex{0, 1}, follows},
                                         {false, PlaceIndex{0, 0}, writers},
                                         {false, PlaceIndex{3, 0}, writers}}) {
    EXPECT_EQ(the_history_view::following_text(p, c.moved, c.marker), c.says);
  }
  // No head painted and no marker put: it follows all the same.
  EXPECT_EQ(the_history_view::following_text(drawn(), false, std::nullopt), follows);
}

TEST(TourHistoryView, OnlyRingsInsideTheGraphArePressedOrRestedOn) {
  // The graph is 400 x 200 at (10, 500); the layout keeps rings well past both edges.
  Painted p = drawn();
  const auto ring = [](float x, float y, std::uint32_t filled = 0) {
    return history_graph::Ring{filled, 5.5F, {x, y}, 0, {}, 12, 2};
  };
  // Edges count as inside here, unlike for the menu's target: 400,0 and 0,200 are kept and become
  // (410, 500) and (10, 700). The rings at -26, -300 and 401 across, and the one 240 down, are
  // outside. The ring at 40,84 is inside but carries 1 in its first field and is passed over.
  p.rings = {ring(-26, 84), ring(-300, 84), ring(40, 84, 1), ring(120.5F, 84),
             ring(401, 84), ring(200, 240), ring(400, 0),    ring(0, 200)};
  EXPECT_EQ(the_history_view::open_rings(p, 1), (std::vector<ui::Point>{{130.5F, 584}}));
  EXPECT_EQ(the_history_view::open_rings(p, 2),
            (std::vector<ui::Point>{{130.5F, 584}, {410, 500}}));
  // The number asked for is a limit, so 5 yields the three there are.
  EXPECT_EQ(the_history_view::open_rings(p, 5),
            (std::vector<ui::Point>{{130.5F, 584}, {410, 500}, {10, 700}}));
  p.rings = {ring(-26, 84), ring(40, 84, 1)};
  EXPECT_TRUE(the_history_view::open_rings(p, 2).empty());
}

TEST(TourHistoryView, ThePauseAndTypingLinesSayWhatHappened) {
  // The flag is printed turned round: true gives false here, and false gives true below.
  EXPECT_EQ(the_history_view::written_line(std::nullopt, true),
            "drive: pause  written to no file: false\n");
  // Only the file name is shown, and the byte FF, which is not valid UTF-8, comes out as the
  // replacement character EF BF BD.
  EXPECT_EQ(the_history_view::written_line(fs::path("/tmp/x/orch\xFF"
                                                    "ard.quenna.json"),
                                           false),
            "drive: pause  written to orch\xEF\xBF\xBD"
            "ard.quenna.json: true\n");
  EXPECT_EQ(the_history_view::typed_line(true, std::nullopt),
            "drive: typed  canvas live \xC2\xB7 the session holds the operations it held \xC2\xB7 "
            "the canvas still reads \"\"\xE2\x80\xA6\n");
  // The excerpt is cut at 28 characters, as in the marker line: nine x's and the first nineteen
  // characters after them.
  EXPECT_EQ(the_history_view::typed_line(false, "xxxxxxxxxThe orchard in the first year"),
            "drive: typed  canvas read only \xC2\xB7 the session MOVED \xC2\xB7 the canvas still "
            "reads \"xxxxxxxxxThe orchard in the \"\xE2\x80\xA6\n");
}

// The scenario's lines with what depends on the faces, the clock and the machine masked:
// paths, pixel positions and sizes, times of day and dates, and how many rules of the time grid
// fall inside the map, which shifts with the time of day.
std::string faces_and_clock_masked(std::string line) {
  // The masks run in order, each on what the one before left. In held to 96..476 the mask for to
  // takes the 96, and the later one for two dots takes the 476. The mask for of asks for a
  // separator after the number, so a count followed by anything else stays and is still compared.
  // Quoted text holding a time is replaced whole. Being static, the patterns are compiled once.
  static const std::vector<std::pair<std::regex, std::string>> masks = {
      {std::regex("/[^ ]+"), "<path>"},
      {std::regex("[-+]?[0-9]+(\\.[0-9]+)?px"), "<n>px"},
      {std::regex("[0-9]+ rules"), "<n> rules"},
      {std::regex("-?[0-9]+(\\.[0-9]+)?,-?[0-9]+(\\.[0-9]+)?"), "<x>,<y>"},
      {std::regex("[0-9]+(\\.[0-9]+)?x[0-9]+(\\.[0-9]+)?"), "<w>x<h>"},
      {std::regex("@y-?[0-9]+"), "@y<y>"},
      {std::regex("-?[0-9]+\xE2\x86\x92-?[0-9]+"), "<x>\xE2\x86\x92<x>"},
      {std::regex("(scroll|now at|gap|step|graph|fits|to|pane at) -?[0-9]+(\\.[0-9]+)?"), "$1 <n>"},
      {std::regex("of -?[0-9]+(\\.[0-9]+)?( \xC2\xB7|,)"), "of <n>$2"},
      {std::regex("\\.\\.-?[0-9]+"), "..<n>"},
      {std::regex("at -?[0-9]+ \xC2\xB7 the marker"), "at <x> \xC2\xB7 the marker"},
      {std::regex("\"[^\"]*[0-9]:[0-9][0-9][^\"]*\""), "\"<time>\""},
      {std::regex("it says .*"), "it says <words>"},
  };
  for (const auto& [pattern, with] : masks) line = std::regex_replace(line, pattern, with);
  return line;
}

class TourHistoryViewScene : public quenna_app::testing::ScenarioHarness {};

// The stored text is compared whole, so a change to the wording, the number or the order of the
// lines needs the stored copy changed with it.
TEST_F(TourHistoryViewScene, TheHistoryViewReadsAsItsCopyOnTheTestClock) {
  open_the_window();
  const Lines got = lines([](Scene s) {
    return the_history_view::the_history_view(s.pace, s.shell, s.window, s.async, false);
  });
  // The click lands on a ring: the marker moves off where the last key left it; and each hover
  // rests on a ring that tells its name or time.
  const auto starting = [&](std::string_view start) {
    Lines out;
    for (const std::string& line : got) {
      if (line.starts_with(start)) out.push_back(line);
    }
    return out;
  };
  const Lines right = starting("drive: right ");
  const Lines click = starting("drive: click ");
  ASSERT_EQ(right.size(), 1U);
  ASSERT_EQ(click.size(), 1U);
  // The comparison starts at the word line, because the labels right and click would make the two
  // differ on their own.
  EXPECT_NE(click[0].substr(click[0].find("line ")), right[0].substr(right[0].find("line ")));
  const Lines hovers = starting("drive: hover ");
  ASSERT_EQ(hovers.size(), 2U);
  for (const std::string& hover : hovers) {
    EXPECT_TRUE(hover.starts_with("drive: hover  the ring tells ")) << hover;
  }
  // The naming field opened with the checkpoint's name selected: what was typed replaced it.
  EXPECT_NE(std::ranges::find(got, "drive: name   the field holds Some(\"the opening, kept\")"),
            got.end())
      << ::testing::PrintToString(starting("drive: name "));
  std::string all;
  // The harness hands lines over without their newline, so it is put back to match the stored
  // text.
  for (const std::string& line : got) all += faces_and_clock_masked(line) + "\n";
  const char* data = std::getenv("QUENNA_TEST_DATA");
  // A path cannot be built from a null pointer, so a missing variable has to stop the test before
  // the next line.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(all, file_bytes(fs::path(data) / "tour_the_history_view.txt")) << all;
}

}  // namespace
}  // namespace quenna_app::tour
