/*
 * Draws the shell's window without a screen and checks its layout: which elements appear and in
 * what order, how wide and high the panes become, and how drags, scrolling and toggles change
 * them. Most tests open a window, alter the Shell through `change`, draw until the frames settle,
 * then read element ids, split sizes or the painted scene. Changes add up within a test, since
 * later steps start from the shell the earlier ones left. The sizing rules are also called
 * directly as plain functions, with tables of numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/shell/window.hpp"
#include "app/tests/shell_fixture.hpp"
#include "app/view_state.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "canvas/reading.hpp"
#include "canvas/tests/page_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::shell {
namespace {

using quenna::testing::id;
using Open = quenna_app::window::Open;

// The ids the window's layout names, and the kit's around them that tell its structure.
const std::set<std::string>& layout_ids() {
  // Built once, on the first call, so the returned reference stays valid. `dump` drops ids that
  // are not in this set, so a new layout id must be added here before the tree tests can see it.
  // "comments-pane" is not listed, which is why its own test searches the unfiltered ids.
  static const std::set<std::string> ids = {
      "title-bar-content",
      "outline-toggle",
      "outline-toggle-button",
      "outline-toggle-glyph",
      "title-bar-name",
      "title-bar-trailing",
      "comments-toggle",
      "comments-toggle-button",
      "comments-toggle-glyph",
      "history-toggle",
      "history-toggle-button",
      "history-toggle-glyph",
      "application-menu-bar",
      "menu-0",
      "menu-popover-0",
      "menu-trigger-0",
      "dialog-title-bar",
      "window",
      "shell",
      "outline-pane",
      "quenna-and-comments",
      "quenna-pane",
      "quenna-canvas",
      "quenna-document",
      "reading-pane",
      "quenna-reading",
      "context-bar",
      "status-bar",
      "settings-problem-notice",
      "settings-problem-open-file",
      "status-hint",
      "update-notice",
      "word-count",
  };
  return ids;
}

// The title bar's ids in layout order, while no menu is open. Comparisons are exact, so reordering
// the bar means reordering this list.
const std::vector<std::string> kTitle = {
    "title-bar-content",    "outline-toggle",         "outline-toggle-button",
    "outline-toggle-glyph", "title-bar-name",         "title-bar-trailing",
    "comments-toggle",      "comments-toggle-button", "comments-toggle-glyph",
    "history-toggle",       "history-toggle-button",  "history-toggle-glyph",
};

// Flattens the parts in the order given, so an expected tree can be put together from shared
// pieces.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class ShellWindowTest : public quenna_app::testing::ShellFixture {
 protected:
  // Draws the window until it asks for no more frames (the measuring canvas asks once).
  ui::Window& drawn(const Open& open) {
    // Recording is switched on before the frames are drawn, since the ids come from the frames
    // that follow.
    window_of(open).record_element_ids(true);
    return settled(open);
  }
  // The layout's ids the last frame laid out, in order.
  std::vector<std::string> dump(const Open& open) {
    std::vector<std::string> out;
    for (const std::string& i : drawn(open).element_ids()) {
      // The filter keeps order and repeats, so an element laid out twice shows up twice and fails
      // the comparison.
      if (layout_ids().contains(i)) out.push_back(i);
    }
    return out;
  }
  // Runs `f` on the shell and then notifies, so the next draw takes up fields that were set
  // directly.
  template <class F>
  void change(const Open& open, F&& f) {
    open.shell.update(*app, [&](Shell& s, ui::Context<Shell>& cx) {
      f(s);
      cx.notify();
    });
  }
};

// A past version's prose of `count` paragraphs.
std::shared_ptr<const quenna_canvas::reading::Prose> some_past_version(std::size_t count = 3) {
  auto prose = std::make_shared<quenna_canvas::reading::Prose>();
  // Only `rendered` is filled in; the other fields keep their defaults, which is enough to lay out
  // and scroll the text.
  prose->rendered =
      quenna_canvas::page_fixture::rendered_of(quenna_canvas::page_fixture::paragraphs(count));
  return prose;
}

// The ids of the editable page. They are missing while a past version is shown, when
// "reading-pane" and "quenna-reading" stand in their place.
const std::vector<std::string> kLivePageIds = {"quenna-pane", "quenna-canvas", "quenna-document"};

TEST_F(ShellWindowTest, ElementTreesInIdOrder) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));

  // With outline, side pane and history all hidden there is nothing to split, so neither "window"
  // nor "shell" nor "quenna-and-comments" appears. Each step below brings back the split it needs.
  change(open, [](Shell& s) { s.outline_shown = false; });
  EXPECT_EQ(dump(open), joined({kTitle, kLivePageIds, {"status-bar"}}));

  change(open, [](Shell& s) {
    s.outline_shown = true;
    s.side_pane = SidePane::Comments;
  });
  EXPECT_EQ(dump(open), joined({kTitle,
                                {"shell", "outline-pane", "quenna-and-comments"},
                                kLivePageIds,
                                {"status-bar"}}));

  // Showing the history adds the outer "window" split. Without a side pane, "quenna-and-comments"
  // goes and the page sits directly beside the outline.
  change(open, [](Shell& s) {
    s.side_pane.reset();
    s.history_shown = true;
  });
  EXPECT_EQ(dump(open),
            joined({kTitle, {"window", "shell", "outline-pane"}, kLivePageIds, {"status-bar"}}));

  // A past version beside the comments pane: the read-only page, and an empty panel.
  change(open, [](Shell& s) {
    s.side_pane = SidePane::Comments;
    s.reading_prose = some_past_version();
  });
  // The past version's words are counted.
  EXPECT_EQ(dump(open), joined({kTitle,
                                {"window", "shell", "outline-pane", "quenna-and-comments",
                                 "reading-pane", "quenna-reading", "status-bar", "word-count"}}));
  // The empty panel has no id in the list, so it is found by what it paints: a quad in the bars'
  // colour, 280 px wide give or take one for rounding.
  const ui::Hsla bars = ui::kit::theme(*app).colors.bars;
  const auto quads = window_of(open).scene().all<ui::Quad>();
  EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [&](const ui::Quad* q) {
    return q->background == bars && q->bounds.width >= 279 && q->bounds.width <= 281;
  }));

  // The panes are closed again, so the dialog's strip is the only difference from the first tree
  // of this test.
  change(open, [](Shell& s) {
    s.reading_prose.reset();
    s.side_pane.reset();
    s.history_shown = false;
    s.outline_shown = false;
  });
  // The builder returns the dialog unchanged; an empty one is enough to bring up the strip.
  ui::kit::open_dialog(window_of(open), *app,
                       [](ui::kit::Dialog d, ui::Window&, ui::App&) { return d; });
  EXPECT_EQ(dump(open), joined({kTitle, {"dialog-title-bar"}, kLivePageIds, {"status-bar"}}));
}

TEST(ShellWindowLayout, PanesGiveWayBeforeThePageFallsBelowAReadableMeasure) {
  using window::PaneWant;
  // `outline` and `side` are the widths asked for, with no value for a closed pane, which then
  // gets 0.
  struct Case {
    const char* name;
    float row;
    std::optional<PaneWant> outline;
    std::optional<PaneWant> side;
    float outline_width;
    float side_width;
  };
  // The flag says whether the pane may narrow; a width chosen by the writer has false.
  const PaneWant first{280, true};
  // The page keeps 300 and the panes share the rest, down to 160 each. At 700, 400 is left and
  // each gets 200. At 500, 200 is left, and 100 each is raised to 160. A single pane at 500 gets
  // the whole 200. With 300 fixed at 700, the other has 100 left and is raised to 160.
  const Case cases[] = {
      {"room enough: as they are", 1100, first, first, 280, 280},
      {"700 px: both narrow alike", 700, first, first, 200, 200},
      {"never below the minimum", 500, first, first, 160, 160},
      {"one pane alone takes what the row spares", 700, std::nullopt, first, 0, 280},
      {"one pane alone narrows", 500, std::nullopt, first, 0, 200},
      {"a width the writer chose stays; the other gives way", 700, PaneWant{300, false}, first, 300,
       160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const window::PaneRoom room = window::give_way(c.row, c.outline, c.side, 300);
    EXPECT_FLOAT_EQ(room.outline, c.outline_width);
    EXPECT_FLOAT_EQ(room.side, c.side_width);
  }
}

// In a window 720 px wide with the outline and the comments open, the panes narrow so that the
// page keeps its measure: the page column holds 30 characters of its face, and a heading is
// drawn without breaking a word (at the panes' first widths the column would hold 7).
TEST_F(ShellWindowTest, ANarrowWindowKeepsThePageReadable) {
  using quenna::node::MarkerKind;
  using quenna::node::Node;
  using quenna::testing::id;
  // A section heading followed by a paragraph. The heading's words are the ones looked for in the
  // painted text below.
  quenna::document::Document book{
      Node::seq(id(1),
                {Node::marker(id(2), MarkerKind::section(quenna::node::HeadingLevel(1))),
                 Node::text(id(3), "The Street of Lamps"), Node::marker(id(4), MarkerKind::para()),
                 Node::text(id(5), "The harbour lamps came on one by one.")}),
      {},
      {}};
  Open open = this->open(holding(std::move(book)));
  platform.last_window()->simulate_resize({720, 760}, 1);
  change(open, [](Shell& s) {
    s.outline_shown = true;
    s.side_pane = SidePane::Comments;
  });
  // Drawn twice before anything is read, so the checks look at a layout that has had a second
  // round to settle.
  drawn(open);
  drawn(open);
  const auto& typography = page(open).read(*app).typography;
  const float column = page(open).read(*app).frame.get().column_width;
  // `advance` is per unit of type size, so advance times size is one character's width in pixels.
  // The 1 allows for rounding.
  EXPECT_GE(column, 30 * typography.advance * typography.size - 1);
  // The splits are nested: the outer one has the outline first, the inner one has the side pane
  // second.
  const auto& outer = shell(open).outline_split.read(*app).sizes();
  const auto& inner = shell(open).side_split.read(*app).sizes();
  ASSERT_EQ(outer.size(), 2u);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_GE(outer[0], window::kPanelMin);
  EXPECT_GE(inner[1], window::kPanelMin);
  // Being below the first widths shows that the panes really gave way, and that the window was not
  // simply wide enough.
  EXPECT_LT(outer[0], window::kPanelInitial);
  EXPECT_LT(inner[1], window::kPanelInitial);
  // Every painted piece of the heading ends at a word's end.
  std::string heading;
  for (const ui::GlyphRun* run : window_of(open).scene().all<ui::GlyphRun>()) {
    if (run->text.find("Str") == std::string::npos && run->text.find("Lam") == std::string::npos) {
      continue;
    }
    heading += run->text;
    // A run holding "Str" without the whole of "Street" means that the word was broken across
    // lines.
    for (const std::string_view word : {"Street", "Lamps"}) {
      if (run->text.find(word.substr(0, 3)) != std::string::npos) {
        EXPECT_NE(run->text.find(word), std::string::npos) << "[" << run->text << "]";
      }
    }
  }
  // Guards the loop above, which would pass without checking a thing if no heading text had been
  // painted.
  EXPECT_NE(heading.find("Street"), std::string::npos);
}

TEST_F(ShellWindowTest, TheCommentsSideShowsTheCommentsPane) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Each call draws first, so it answers for the shell as it is now.
  auto shows_pane = [&] {
    const std::vector<std::string>& ids = drawn(open).element_ids();
    return std::find(ids.begin(), ids.end(), "comments-pane") != ids.end();
  };
  EXPECT_FALSE(shows_pane());
  change(open, [](Shell& s) { s.side_pane = SidePane::Comments; });
  EXPECT_TRUE(shows_pane());
  // `side_pane` is still Comments here; showing the past version is enough to take the pane away.
  change(open, [](Shell& s) { s.reading_prose = some_past_version(); });
  EXPECT_FALSE(shows_pane()) << "not beside a past version";
}

TEST_F(ShellWindowTest, OpenMenuShowsTheApplicationMenuBarInstead) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  change(open, [](Shell& s) {
    s.outline_shown = false;
    s.menus = {ui::Menu{"File",
                        {ui::MenuItem::separator(), ui::MenuItem::submenu("Recent", {}),
                         ui::MenuItem::services()}}};
    // The popups are rebuilt when this number differs from `menus_built`, so a change to `menus`
    // has to raise it.
    ++s.menus_version;
    // An index into `menus`; it is also the number at the end of the "menu-0" ids expected below.
    s.open_menu = 0;
  });
  EXPECT_EQ(dump(open),
            (std::vector<std::string>{"title-bar-content", "application-menu-bar", "menu-0",
                                      "menu-popover-0", "menu-trigger-0", "quenna-pane",
                                      "quenna-canvas", "quenna-document", "status-bar"}));
  const Shell& s = shell(open);
  EXPECT_EQ(s.menus_built, s.menus_version);
  ASSERT_EQ(s.menu_popups.size(), 1u);
  EXPECT_EQ(s.menu_popups[0].first, "File");
  // A leading separator is dropped, a submenu stays a submenu (greyed while it has nothing to
  // pick), the services menu is skipped.
  const auto& items = s.menu_popups[0].second.read(*app).items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, ui::kit::MenuItem::Kind::Submenu);
  EXPECT_EQ(items[0].label, "Recent");
  EXPECT_FALSE(s.menu_popups[0].second.read(*app).has_enabled_item());

  // An unchanged version keeps the popups built.
  ui::Entity<ui::kit::PopupMenu> built = s.menu_popups[0].second;
  // Called only to draw another frame; the ids it returns are not needed.
  dump(open);
  EXPECT_EQ(shell(open).menu_popups[0].second, built);
}

TEST_F(ShellWindowTest, TogglesShowTheirStateAndColours) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  change(open, [](Shell& s) { s.side_pane = SidePane::ExportAll; });
  ui::Window& w = drawn(open);
  auto outline = ui::kit::find(w, *app, "outline-toggle-button");
  auto comments = ui::kit::find(w, *app, "comments-toggle-button");
  auto history = ui::kit::find(w, *app, "history-toggle-button");
  ASSERT_TRUE(outline && comments && history);
  EXPECT_TRUE(outline->selected);
  // A tooltip names what a click would do, so a pane that is shown says "Hide".
  EXPECT_EQ(outline->tooltip, "Hide Outline");
  // The Export All pane in the side slot leaves the comments toggle off.
  EXPECT_FALSE(comments->selected);
  EXPECT_EQ(comments->tooltip, "Show Comments");
  EXPECT_FALSE(history->selected);
  EXPECT_EQ(history->tooltip, "Show History");

  const ui::Hsla fg{0.1f, 0.2f, 0.3f, 0.8f};
  const ui::Hsla take = quenna_canvas::palette::Palette::light().accent;
  // The first flag gives the accent colour untouched. Otherwise the foreground is kept and only
  // its alpha is scaled: 0.8 becomes 0.52 when the second flag is set and 0.6 when it is not.
  EXPECT_EQ(window::toggle_glyph_color(true, false, fg, take), take);
  EXPECT_FLOAT_EQ(window::toggle_glyph_color(false, true, fg, take).a, 0.8f * 0.65f);
  EXPECT_FLOAT_EQ(window::toggle_glyph_color(false, false, fg, take).a, 0.8f * 0.75f);
  EXPECT_EQ(window::toggle_glyph_color(false, false, fg, take).l, fg.l);
}

TEST_F(ShellWindowTest, TheDialogStripMovesTheWindow) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  ui::HeadlessWindow& headless = *platform.last_window();
  ui::kit::open_dialog(window_of(open), *app,
                       [](ui::kit::Dialog d, ui::Window&, ui::App&) { return d; });
  drawn(open);
  // A press then a move along the top 34 px starts one window move.
  headless.simulate_mouse_move({500, 10});
  headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, {500, 10}, {}, 1});
  // Two moves within one press, to show that the window move starts once and not once per event.
  headless.simulate_mouse_move({510, 12}, ui::MouseButton::Left);
  headless.simulate_mouse_move({520, 14}, ui::MouseButton::Left);
  headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, {520, 14}, {}, 1});
  EXPECT_EQ(headless.window_moves(), 1);
  // A release ends the press: a later move does nothing.
  headless.simulate_mouse_move({530, 14});
  EXPECT_EQ(headless.window_moves(), 1);
  headless.simulate_click({500, 10});
  // The last argument is the click count. The single click before it must not count as a double
  // click, hence the total of 1.
  headless.simulate_click({500, 10}, 2);
  EXPECT_EQ(headless.title_bar_double_clicks(), 1);
}

TEST_F(ShellWindowTest, ALongNameLeavesTheTogglesInPlace) {
  document::OpenDocument doc = document::OpenDocument::empty_numbered(1);
  // The name is far longer than the bar, so it has to be cut short instead of pushing the toggles
  // out.
  doc.path = "/tmp/" + std::string(400, 'n') + ".quenna";
  Open open = this->open(std::move(doc));
  ui::Window& w = drawn(open);
  for (std::string_view id : {"comments-toggle-button", "history-toggle-button"}) {
    auto button = ui::kit::find(w, *app, id);
    ASSERT_TRUE(button.has_value()) << id;
    // The right edge may reach 1100 − 19 = 1081, with half a pixel for rounding. The width check
    // below catches a button squeezed by the name instead of pushed.
    EXPECT_LE(button->bounds.x + button->bounds.width, 1100 - 19 + 0.5f) << id;
    EXPECT_GT(button->bounds.width, 19) << id;
  }
}

TEST_F(ShellWindowTest, HistoryHeights) {
  struct Case {
    std::optional<float> remembered;
    float fits;
    float viewport;
    float height;
  };
  // Without a remembered height the pane takes what fits, up to half the viewport; a remembered
  // height replaces that. Either is then held between 120 and `history_max`. For 500 in 250, half
  // is 125 and the maximum cuts it to 121.
  const Case cases[] = {
      {std::nullopt, 300, 900, 300},  // fits below half
      {std::nullopt, 800, 900, 450},  // half the viewport
      {std::nullopt, 50, 900, 120},   // never below 120
      {std::nullopt, 500, 250, 121},  // 250 − 182 is below 121: the maximum is 121
      {700, 100, 900, 700},           // a remembered height wins
      {800, 100, 900, 718},           // within 900 − 182
      {60, 100, 900, 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window::history_height(c.remembered, c.fits, c.viewport), c.height)
        << c.fits << " in " << c.viewport;
  }
  EXPECT_EQ(window::history_max(900), 718);
  // 250 − 182 is 68, which would lie under the minimum of 120; the floor of 121 keeps the range
  // from turning inside out.
  EXPECT_EQ(window::history_max(250), 121);

  // In a window 900 px high the pane opens at its fitting height.
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  platform.last_window()->simulate_resize({1100, 900}, 1);
  change(open, [](Shell& s) { s.history_shown = true; });
  drawn(open);
  const float fits = shell(open).history_pane.read(*app).fits();
  const auto& sizes = shell(open).history_split.read(*app).sizes();
  ASSERT_EQ(sizes.size(), 2u);
  // 450 is half of the 900 px set above.
  EXPECT_EQ(sizes[1], std::min(fits, 450.0f));
}

TEST_F(ShellWindowTest, SplitDragsKeepTheirRangesAndTheShellKeepsTheSizes) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  ui::HeadlessWindow& headless = *platform.last_window();
  headless.simulate_resize({1100, 760}, 1);
  change(open, [](Shell& s) { s.side_pane = SidePane::Comments; });
  drawn(open);
  // Draws after the press, the move and the release, so each event meets the layout that the one
  // before it produced.
  auto drag = [&](ui::Point from, ui::Point to) {
    headless.simulate_mouse_move(from);
    headless.simulate_input(ui::MouseDownEvent{ui::MouseButton::Left, from, {}, 1});
    drawn(open);
    headless.simulate_mouse_move(to, ui::MouseButton::Left);
    drawn(open);
    headless.simulate_input(ui::MouseUpEvent{ui::MouseButton::Left, to, {}, 1});
    drawn(open);
  };

  // The outline's handle lies at its 280 px edge.
  drag({280.5f, 300}, {40, 300});
  EXPECT_EQ(shell(open).outline_width, 160);
  drag({160.5f, 300}, {900, 300});
  EXPECT_EQ(shell(open).outline_width, 420);

  // The side panel's handle: dragged right it stops at 160, left at 420.
  const float side_edge = 1100 - 280;
  // The side panel grows leftwards, so its handle lies at the window's width less its own: 819.5
  // at first, then 939.5 once it is 160 wide.
  drag({side_edge - 0.5f, 300}, {1090, 300});
  EXPECT_EQ(shell(open).side_width, 160);
  drag({1100 - 160 - 0.5f, 300}, {500, 300});
  EXPECT_EQ(shell(open).side_width, 420);
  // The canvas column between them still has its 100 px.
  const auto& outer = shell(open).outline_split.read(*app).sizes();
  ASSERT_EQ(outer.size(), 2u);
  // The outer split's second size spans canvas, handle and side panel, so the panel's 420 and the
  // handle's pixel are taken off to leave the canvas.
  EXPECT_GE(outer[1] - 420 - 1, 100);

  // The history pane: its height is remembered as the writer drags it.
  change(open, [](Shell& s) {
    s.side_pane.reset();
    s.history_shown = true;
  });
  drawn(open);
  // The history pane sits on the status bar, so its top edge is the window's height less the bar
  // and less the pane's own size.
  const float top =
      760 - window::kStatusBarHeight - shell(open).history_split.read(*app).sizes()[1];
  drag({300, top - 0.5f}, {300, top - 100.5f});
  ASSERT_TRUE(shell(open).pane_height.has_value());
  EXPECT_EQ(*shell(open).pane_height, shell(open).history_split.read(*app).sizes()[1]);
  EXPECT_GT(*shell(open).pane_height, 200);
}

TEST_F(ShellWindowTest, ResizeCallbacksNeedEnoughSizes) {
  // The store must be installed for the height to be kept outside the shell, where this test reads
  // it back.
  app->set_global(view_state::Store{});
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  const std::string identity = shell(open).document.identity();
  open.shell.update(*app, [&](Shell& s, ui::Context<Shell>&) {
    // Each callback needs two sizes. With none or one it must leave the shell's value alone, not
    // read past the end.
    window::keep_outline_width(s, {});
    window::keep_side_width(s, std::vector<float>{300});
    window::keep_history_height(s, std::vector<float>{300}, *app);
    EXPECT_EQ(s.outline_width, 280);
    EXPECT_EQ(s.side_width, 280);
    EXPECT_FALSE(s.pane_height.has_value());
    // The outline is the first size of its split, while the side pane and the history are the
    // second of theirs; the other number is ignored.
    window::keep_outline_width(s, std::vector<float>{200, 600});
    window::keep_side_width(s, std::vector<float>{600, 300});
    window::keep_history_height(s, std::vector<float>{500, 180}, *app);
    EXPECT_EQ(s.outline_width, 200);
    EXPECT_EQ(s.side_width, 300);
    EXPECT_EQ(s.pane_height, 180);
  });
  // The new height went through the view state; the same height again changes nothing.
  EXPECT_EQ(view_state::read(*app, identity).pane_height, 180);
  // With the records emptied, a second write of 180 would show up again. The missing value proves
  // that an equal height is not written.
  app->global<view_state::Store>().records.clear();
  open.shell.update(*app, [&](Shell& s, ui::Context<Shell>&) {
    window::keep_history_height(s, std::vector<float>{500, 180}, *app);
  });
  EXPECT_FALSE(view_state::read(*app, identity).pane_height.has_value());
}

TEST_F(ShellWindowTest, ReadingScrollStaysWithinTheContent) {
  struct Case {
    float offset, delta;
    bool lines;
    float content, viewport, expected;
  };
  // A negative delta scrolls down, and a delta in lines counts 16 px each. The result is held
  // between 0 and content less viewport: 1400 + 200 is 1600, held at 2000 − 500 = 1500. For 300 in
  // 500 that limit would be negative, so 0 is the only position.
  const Case cases[] = {
      {0, -100, false, 300, 500, 0},         // shorter than its viewport
      {0, -3, true, 2000, 500, 48},          // three lines of 16 px
      {1400, -200, false, 2000, 500, 1500},  // stops at the end
      {100, 300, false, 2000, 500, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window::scrolled(c.offset, c.delta, c.lines, c.content, c.viewport), c.expected);
  }
}

TEST_F(ShellWindowTest, TheWheelScrollsAPastVersionWithinItsContent) {
  Open open = this->open(document::OpenDocument::empty_numbered(1));
  ui::HeadlessWindow& headless = *platform.last_window();
  // Changes the type size on the live page, to show that the past version takes its typography
  // from there.
  shell(open).canvas.update(
      *app, [](DocumentView& v, ui::Context<DocumentView>&) { v.typography.size = 22; });
  change(open, [](Shell& s) { s.reading_prose = some_past_version(200); });
  drawn(open);
  // A copy, so later frames can't alter the bounds and height that the expected offsets are worked
  // out from.
  const quenna_canvas::reading::ReadingFrame first = shell(open).reading_frame.get();
  ASSERT_TRUE(first.painted);
  ASSERT_FALSE(first.words.empty());
  // Set in the page's typography.
  EXPECT_EQ(first.words[0].size, 22);
  const float end = first.content_height - first.bounds.height;
  // The steps below need room: 48 px down, and 100 px back from the end.
  ASSERT_GT(end, 1000);

  const ui::Point over{first.bounds.x + first.bounds.width / 2, first.bounds.y + 100};
  headless.simulate_scroll(over, {0, -3}, true);
  // The shell's offset changes with the event itself; the painted frame has it only after the next
  // draw.
  EXPECT_EQ(shell(open).reading_scroll, 48);
  drawn(open);
  EXPECT_EQ(shell(open).reading_frame.get().scroll, 48);
  // A distance far beyond the content, to reach the limit exactly whatever the text's height.
  headless.simulate_scroll(over, {0, -1e6f});
  EXPECT_EQ(shell(open).reading_scroll, end);
  headless.simulate_scroll(over, {0, 100});
  EXPECT_EQ(shell(open).reading_scroll, end - 100);
  headless.simulate_scroll(over, {0, 1e6f});
  EXPECT_EQ(shell(open).reading_scroll, 0);

  // A version shorter than its viewport does not move.
  change(open, [](Shell& s) { s.reading_prose = some_past_version(1); });
  drawn(open);
  // Five lines would be 80 px if there were something to scroll.
  headless.simulate_scroll(over, {0, -5}, true);
  EXPECT_EQ(shell(open).reading_scroll, 0);
}

// Compares no pixels: it passes once the picture has been written, and prints the path so that a
// person can look at it.
TEST_F(ShellWindowTest, HeadlessPicture) {
  Open open = this->open(holding(quenna::testing::alt_document()));
  change(open, [](Shell& s) {
    s.side_pane = SidePane::Comments;
    s.history_shown = true;
    s.message = "Exported Untitled 019a-1.md";
  });
  move_caret(open, 3);  // inside the take: the context bar shows
  drawn(open);
  // The bar's fade-in and width slide run to their end.
  app->advance_clock(std::chrono::milliseconds(100));
  drawn(open);
  const std::string path = std::string(QUENNA_BINARY_DIR) + "/shell_window.png";
  ASSERT_TRUE(platform.last_window()->write_png(path).has_value());
  std::printf("window layout picture: %s\n", path.c_str());
}

}  // namespace
}  // namespace quenna_app::shell
