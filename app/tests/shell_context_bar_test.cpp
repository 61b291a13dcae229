#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/shell/context_bar.hpp"
#include "app/tests/shell_fixture.hpp"
#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "core/tests/test_ids.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::shell {
namespace {

using quenna::testing::id;
using Open = quenna_app::window::Open;
namespace bar = quenna_app::context_bar;

UI_UNIT_ACTION(BarCycleNext, "quenna::CycleNext");
UI_UNIT_ACTION(BarStackTakes, "quenna::StackTakes");
UI_UNIT_ACTION(BarCompare, "quenna::Compare");

// "ab" (2), choice point 6 with the takes "xx" (7), "yy" (8) and "zz" (9), the second shown,
// then " end" (10): flat offsets 0-2 "ab", 2-4 the shown take, 4-8 " end".
quenna::document::Document three_takes() {
  using quenna::node::Node;
  quenna::document::Document doc{
      Node::seq(id(1), {Node::text(id(2), "ab"),
                        Node::alt(id(6), {Node::text(id(7), "xx"), Node::text(id(8), "yy"),
                                          Node::text(id(9), "zz")}),
                        Node::text(id(10), " end")}),
      {},
      {}};
  doc.configuration[id(6)] = id(8);
  return doc;
}

// Which trim level a list of pieces is: the number of commands in its "More" menu.
std::optional<std::size_t> level_of(const std::optional<bar::Pieces>& pieces) {
  if (!pieces) return std::nullopt;
  for (const bar::Piece& piece : pieces->pieces) {
    if (const auto* more = std::get_if<bar::Piece::More>(&piece.value)) {
      return more->commands.size();
    }
  }
  return 0;
}

class ShellContextBarTest : public quenna_app::testing::ShellFixture {
 protected:
  std::optional<bar::Pieces> pieces(const Open& open) {
    return shell(open).context_bar(window_of(open), *app);
  }
  void draw(const Open& open) { settled(open); }
  void set_width(const Open& open, std::optional<float> width) {
    open.shell.update(*app, [&](Shell& s, ui::Context<Shell>&) {
      if (width) s.context_bar_memory.set(*width);
    });
  }
  template <class F>
  void on_page(const Open& open, F&& f) {
    page(open).update(*app, [&](DocumentView& view, ui::Context<DocumentView>&) { f(view); });
  }
};

TEST_F(ShellContextBarTest, CaretInTheSecondOfThreeTakes) {
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  std::optional<bar::Pieces> got = pieces(open);
  ASSERT_TRUE(got.has_value());
  ASSERT_GE(got->pieces.size(), 3u);
  EXPECT_EQ(got->pieces[1], (bar::Piece{bar::Piece::Count{2, 3}}));

  // Out of the take, with nothing selected: no bar.
  move_caret(open, 0);
  EXPECT_FALSE(pieces(open).has_value());
}

TEST_F(ShellContextBarTest, NarrowingStepsThroughTheLevels) {
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  // Before the column was measured (a window's first frame) the fullest list is taken.
  ASSERT_FALSE(shell(open).context_bar_memory.get().has_value());
  EXPECT_EQ(level_of(pieces(open)), 0u);

  bar::Measure measure = context_bar::interface_measure(window_of(open), *app);
  const bar::Situation in_take{bar::Situation::InTake{2, 3}};
  float widths[3];
  for (int level = 0; level < 3; ++level) {
    widths[level] = bar::estimate_width(bar::pieces_at(in_take, level), measure);
  }
  ASSERT_GT(widths[0], widths[1]);
  ASSERT_GT(widths[1], widths[2]);
  struct Case {
    float column;
    std::optional<std::size_t> level;
  };
  const Case cases[] = {
      {widths[0] + 32, 0}, {widths[0] + 31, 1}, {widths[1] + 32, 1},
      {widths[1] + 31, 2}, {widths[2] + 32, 2}, {widths[2] + 31, std::nullopt},
      {10, std::nullopt},  // less than the margin: no room at all
  };
  for (const Case& c : cases) {
    set_width(open, c.column);
    EXPECT_EQ(level_of(pieces(open)), c.level) << "column " << c.column;
  }
  EXPECT_EQ(context_bar::room(shell(open).context_bar_memory), 0);
}

TEST_F(ShellContextBarTest, TheRenderMeasuresTheColumnAndSetsThePageInset) {
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  std::size_t notified = 0;
  ui::Subscription watch =
      app->observe(page(open), [&](const ui::Entity<DocumentView>&, ui::App&) { ++notified; });
  draw(open);
  // Outline (280) and its 1 px handle take the rest of the 1100 px window.
  EXPECT_EQ(shell(open).context_bar_memory.get(), 1100.0f - 280 - 1);
  EXPECT_TRUE(shell(open).context_bar_pieces.has_value());
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 44);

  move_caret(open, 0);
  notified = 0;
  draw(open);
  EXPECT_FALSE(shell(open).context_bar_pieces.has_value());
  // The bar holds and fades over the foot of the column: the page keeps its room till it is gone.
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 44);
  app->advance_clock(std::chrono::milliseconds(299));
  draw(open);
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 44);
  app->advance_clock(std::chrono::milliseconds(1));
  draw(open);
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 0);
  // Changing the inset asks the page for nothing.
  EXPECT_EQ(notified, 0u);
}

TEST_F(ShellContextBarTest, WhenThereIsNoBar) {
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  ASSERT_TRUE(pieces(open).has_value());

  // Switched off in the settings; unset shows it.
  app->set_global(settings::Store{});
  app->global<settings::Store>().settings.show_context_bar = false;
  EXPECT_FALSE(pieces(open).has_value());
  app->global<settings::Store>().settings.show_context_bar.reset();
  EXPECT_TRUE(pieces(open).has_value());

  // A find field holding the keyboard hides it; the page taking the keyboard back with the
  // bar still open brings it back.
  open.shell.update(*app, [](Shell& s, ui::Context<Shell>& cx) {
    s.find_bar_open = true;
    cx.notify();
  });
  draw(open);
  ui::kit::focus_input(window_of(open), *app, shell(open).find_bar.read(*app).needle);
  EXPECT_FALSE(pieces(open).has_value());
  with_shell(open,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
  EXPECT_TRUE(pieces(open).has_value());
}

TEST_F(ShellContextBarTest, StackComparisonAndSelection) {
  Open open = this->open(holding(three_takes()));

  on_page(open, [](DocumentView& view) {
    view.stack = quenna_canvas::document::stack::Stack{id(6), {}};
  });
  std::optional<bar::Pieces> stacked = pieces(open);
  ASSERT_TRUE(stacked.has_value());
  EXPECT_EQ(stacked->pieces[1], (bar::Piece{bar::Piece::Count{2, 3}}));
  // The keyboard is not on a row of the stack: Select is disabled.
  EXPECT_EQ(stacked->pieces[4], (bar::Piece{bar::Piece::Command{false, bar::TakeCommand::Select}}));
  on_page(open, [](DocumentView& view) {
    view.edited_column = quenna_canvas::document::frame::ColumnId::row(id(7));
  });
  EXPECT_EQ(pieces(open)->pieces[4],
            (bar::Piece{bar::Piece::Command{true, bar::TakeCommand::Select}}));

  // A stack on a choice point the document does not hold: no bar.
  on_page(open, [](DocumentView& view) {
    view.stack = quenna_canvas::document::stack::Stack{id(40), {}};
  });
  EXPECT_FALSE(pieces(open).has_value());

  // A comparison counts the compared take.
  on_page(open, [](DocumentView& view) {
    view.stack.reset();
    view.edited_column = quenna_canvas::document::frame::ColumnId::page();
    quenna_canvas::document::comparison::Comparison compared;
    compared.alt = id(6);
    compared.take = id(9);
    view.comparison = std::move(compared);
  });
  std::optional<bar::Pieces> comparing = pieces(open);
  ASSERT_TRUE(comparing.has_value());
  EXPECT_EQ(comparing->pieces[1], (bar::Piece{bar::Piece::Count{3, 3}}));
  EXPECT_EQ(comparing->pieces[5],
            (bar::Piece{bar::Piece::Command{true, bar::TakeCommand::CloseComparison}}));
  on_page(open, [](DocumentView& view) { view.comparison.reset(); });

  // A selection within "ab" can become a take; one reaching into the take cannot.
  on_page(open, [](DocumentView& view) {
    view.session.select_in(std::nullopt, 0, 1, quenna::cursor::Bias::Before);
  });
  std::optional<bar::Pieces> selected = pieces(open);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->pieces[0],
            (bar::Piece{bar::Piece::Command{true, bar::TakeCommand::AddTake}}));
  on_page(open, [](DocumentView& view) {
    view.session.select_in(std::nullopt, 3, 6, quenna::cursor::Bias::After);
  });
  selected = pieces(open);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->pieces[0],
            (bar::Piece{bar::Piece::Command{false, bar::TakeCommand::AddTake}}));
}

TEST_F(ShellContextBarTest, TheBarsButtonsSendThePageItsCommandAndHideTheBar) {
  // The page's own action type, when the application has one, is not this test's.
  const bool ours = app->actions().find(BarCycleNext::kName) == nullptr;
  if (ours) app->actions().add(ui::unit_action<BarCycleNext>());
  int cycled = 0;
  app->on_action<BarCycleNext>([&](const BarCycleNext&, ui::ActionContext&) { ++cycled; });
  app->set_global(settings::Store{});
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  draw(open);
  ui::Window& w = window_of(open);
  auto next = ui::kit::find(w, *app, "context-bar-next-take");
  ASSERT_TRUE(next.has_value());
  platform.last_window()->simulate_click(
      {next->bounds.x + next->bounds.width / 2, next->bounds.y + next->bounds.height / 2});
  if (ours) {
    EXPECT_EQ(cycled, 1);
  }

  auto hide = ui::kit::find(w, *app, "context-bar-hide");
  ASSERT_TRUE(hide.has_value());
  platform.last_window()->simulate_click(
      {hide->bounds.x + hide->bounds.width / 2, hide->bounds.y + hide->bounds.height / 2});
  EXPECT_EQ(settings::current(*app).show_context_bar, false);
  draw(open);
  EXPECT_FALSE(shell(open).context_bar_pieces.has_value());
}

TEST_F(ShellContextBarTest, TheMoreButtonOffersWhatDidNotFit) {
  if (app->actions().find(BarStackTakes::kName) == nullptr) {
    app->actions().add(ui::unit_action<BarStackTakes>());
  }
  if (app->actions().find(BarCompare::kName) == nullptr) {
    app->actions().add(ui::unit_action<BarCompare>());
  }
  Open open = this->open(holding(three_takes()));
  move_caret(open, 3);
  // A window whose canvas column (beside the 280 px outline and its handle) holds the most
  // trimmed bar only.
  bar::Measure measure = context_bar::interface_measure(window_of(open), *app);
  const float trimmed =
      bar::estimate_width(bar::pieces_at(bar::Situation{bar::Situation::InTake{2, 3}}, 2), measure);
  platform.last_window()->simulate_resize({trimmed + 32 + 4 + 281, 600}, 1);
  draw(open);
  ASSERT_EQ(level_of(shell(open).context_bar_pieces), 2u);
  auto texts = [&] {
    std::vector<std::string> out;
    for (const ui::GlyphRun* run : window_of(open).scene().all<ui::GlyphRun>()) {
      out.push_back(run->text);
    }
    return out;
  };
  auto shows = [&](std::string_view text) {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  EXPECT_FALSE(shows("Compare"));
  auto more = ui::kit::find(window_of(open), *app, "context-bar-more");
  ASSERT_TRUE(more.has_value());
  platform.last_window()->simulate_click(
      {more->bounds.x + more->bounds.width / 2, more->bounds.y + more->bounds.height / 2});
  draw(open);
  EXPECT_TRUE(shows("Stack Takes"));
  EXPECT_TRUE(shows("Compare"));
}

// The context bar element's ids in the window's last frame, in order.
std::vector<std::string> bar_ids_drawn(ui::Window& window) {
  std::vector<std::string> out;
  for (const std::string& drawn : window.element_ids()) {
    if (drawn.starts_with("context-bar")) out.push_back(drawn);
  }
  return out;
}

bool bar_ids_hold(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_F(ShellContextBarTest, TheWindowPlacesTheElementAndItsHideButtonSwitchesTheSettingOff) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "shell-context-bar-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  settings::Store store;
  store.path = folder / "settings.json";
  app->set_global(std::move(store));
  Open open = this->open(holding(three_takes()));
  ui::Window& w = window_of(open);
  w.record_element_ids(true);
  move_caret(open, 3);
  draw(open);
  app->advance_clock(std::chrono::milliseconds(100));  // past the fade-in
  draw(open);
  std::vector<std::string> ids = bar_ids_drawn(w);
  for (std::string_view id :
       {"context-bar", "context-bar-row", "context-bar-previous-take-tip", "context-bar-count",
        "context-bar-next-take-tip", "context-bar-add-take-tip", "context-bar-compare-tip",
        "context-bar-hide-tip", "context-bar-hide"}) {
    EXPECT_TRUE(bar_ids_hold(ids, id)) << id;
  }
  auto bar = ui::kit::find(w, *app, "context-bar-hide");
  ASSERT_TRUE(bar.has_value());
  EXPECT_FALSE(w.is_dirty());  // shown: no more frames asked for

  // The caret leaving every take: the bar stays through its hold, drawn by the same memory.
  move_caret(open, 0);
  draw(open);
  EXPECT_TRUE(bar_ids_hold(bar_ids_drawn(w), "context-bar"));
  // Back within the hold: the same appearance goes on, with no fade-in.
  move_caret(open, 3);
  draw(open);
  EXPECT_FALSE(w.is_dirty());

  platform.last_window()->simulate_click(
      {bar->bounds.x + bar->bounds.width / 2, bar->bounds.y + bar->bounds.height / 2});
  EXPECT_EQ(settings::current(*app).show_context_bar, false);
  std::ifstream written(folder / "settings.json");
  const std::string text{std::istreambuf_iterator<char>(written), {}};
  EXPECT_NE(text.find("\"show_context_bar\": false"), std::string::npos) << text;
  draw(open);
  EXPECT_FALSE(shell(open).context_bar_pieces.has_value());
  // The page keeps its room while the bar fades out, and gives it up with the bar.
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 44);
  app->advance_clock(std::chrono::milliseconds(300));
  draw(open);
  EXPECT_TRUE(bar_ids_drawn(w).empty());
  EXPECT_EQ(page(open).read(*app).bottom_reserve, 0);

  // A window opened with the setting off never draws the bar.
  Open other = this->open(holding(three_takes()));
  window_of(other).record_element_ids(true);
  move_caret(other, 3);
  draw(other);
  EXPECT_TRUE(bar_ids_drawn(window_of(other)).empty());
  std::filesystem::remove_all(folder);
}

// A book long enough to scroll, ending in a choice point: forty paragraphs, then "The last
// words " and the takes "stay" and "go" (the first shown). The caret in the takes brings the bar.
quenna::document::Document long_book_ending_in_takes() {
  using quenna::node::MarkerKind;
  using quenna::node::Node;
  std::vector<Node> children;
  for (std::uint64_t i = 0; i < 40; ++i) {
    children.push_back(
        Node::text(id(100 + i), "A paragraph of the long book, line " + std::to_string(i) + "."));
    children.push_back(Node::marker(id(200 + i), MarkerKind::para()));
  }
  children.push_back(Node::text(id(300), "The last words "));
  children.push_back(Node::alt(id(301), {Node::text(id(302), "stay"), Node::text(id(303), "go")}));
  quenna::document::Document doc{Node::seq(id(1), std::move(children)), {}, {}};
  doc.configuration[id(301)] = id(302);
  return doc;
}

// Scrolled to its end, the page brings its last line up clear of the floating bar: the glyph
// run of the last line ends above the bar's buttons, in the frame the window drew.
TEST_F(ShellContextBarTest, TheLastLineScrollsClearOfTheBar) {
  Open open = this->open(holding(long_book_ending_in_takes()));
  ui::Window& w = window_of(open);
  const std::size_t end = page(open).read(*app).rendered->characters() + 1;
  move_caret(open, end - 2);
  draw(open);
  app->advance_clock(std::chrono::milliseconds(100));  // past the fade-in
  draw(open);
  ui::HeadlessWindow& headless = *platform.last_window();
  for (int i = 0; i < 10; ++i) {
    headless.simulate_scroll({400, 300}, {0, -2000});
    draw(open);
  }
  const auto hide = ui::kit::find(w, *app, "context-bar-hide");
  ASSERT_TRUE(hide.has_value());
  const ui::GlyphRun* last = nullptr;
  for (const ui::GlyphRun* run : headless.last_scene()->all<ui::GlyphRun>()) {
    if (run->text.find("The last words") != std::string::npos) last = run;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->bounds.y + last->bounds.height, hide->bounds.y);
  EXPECT_GT(last->bounds.y, 0);
}

// A cut at the end of the book takes the selection, and with it the bar, away: while the bar
// holds and fades over the foot of the column, the page's last line stays clear of it in every
// frame the window draws.
TEST_F(ShellContextBarTest, AfterACutTheLastLineStaysClearOfTheFadingBar) {
  Open open = this->open(holding(long_book_ending_in_takes()));
  ui::Window& w = window_of(open);
  ui::HeadlessWindow& headless = *platform.last_window();
  const std::size_t end = page(open).read(*app).rendered->characters();
  // "last " of "The last words ", selected: the bar offers a take of it.
  const std::size_t last = end - std::string_view("last words stay").size();
  page(open).update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.session.select_in(std::nullopt, last, last + 5, quenna::cursor::Bias::After);
    cx.notify();
  });
  app->run_until_parked();
  draw(open);
  app->advance_clock(std::chrono::milliseconds(100));  // past the fade-in
  draw(open);
  for (int i = 0; i < 10; ++i) {
    headless.simulate_scroll({400, 300}, {0, -2000});
    draw(open);
  }
  ASSERT_TRUE(shell(open).context_bar_pieces.has_value());

  // The cut is the page's own command: it reaches the page that holds the keyboard.
  with_shell(open,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
  ASSERT_TRUE(settled(open).dispatch_action(quenna_canvas::document::keys::Cut{}));
  app->run_until_parked();
  ASSERT_EQ(page(open).read(*app).rendered->characters(), end - 5);
  // Just after the cut, in the hold, and fading out.
  for (const int later : {0, 150, 100}) {
    app->advance_clock(std::chrono::milliseconds(later));
    draw(open);
    const auto bar = ui::kit::find(w, *app, "context-bar-hide");
    ASSERT_TRUE(bar.has_value()) << later;
    const ui::GlyphRun* line = nullptr;
    for (const ui::GlyphRun* run : headless.last_scene()->all<ui::GlyphRun>()) {
      if (run->text.find("The words") != std::string::npos) line = run;
    }
    ASSERT_NE(line, nullptr) << later;
    EXPECT_LE(line->bounds.y + line->bounds.height, bar->bounds.y) << later;
  }
}

}  // namespace

}  // namespace quenna_app::shell
