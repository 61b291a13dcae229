#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/find_bar.hpp"
#include "app/menus/actions.hpp"
#include "app/shell/finding.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "canvas/document.hpp"

namespace quenna_app::testing {
namespace {

namespace m = quenna_app::menus;
using quenna::session::Selection;

// "cat" stands at characters 2, 9 and 16.
constexpr const char* kCats = "a cat, a cat, a cat";

class ShellFindingTest : public ShellPanesFixture {
 protected:
  window::Open cats() {
    window::Open open = window_over(document::OpenDocument::empty_numbered(1));
    edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert(kCats)); });
    move_caret(open, 0);
    return open;
  }
  void select(const window::Open& open, std::size_t from, std::size_t to) {
    page(open).update(*app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.session.select_in(std::nullopt, from, to, quenna::cursor::Bias::After);
      cx.notify();
    });
    app->run_until_parked();
  }
  // Puts `text` into the bar's needle without a search, as a closed bar keeps it.
  void needle(const window::Open& open, std::string text) {
    shell(open).find_bar.update(*app,
                                [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
                                  bar.preset(std::move(text), cx);
                                });
    app->run_until_parked();
  }
  std::string needle_of(const window::Open& open) {
    return shell(open).find_bar.read(*app).showing(*app).text;
  }
  const std::optional<quenna_canvas::document::find::Finding>& finding(const window::Open& open) {
    return page(open).read(*app).finding;
  }
  std::optional<Selection> selection(const window::Open& open) {
    return page(open).read(*app).session.selection;
  }
};

TEST(ShellFindingRows, TheReplaceRowAfterAnOpening) {
  struct Case {
    bool find_only, was_closed, shown, after;
  };
  const Case cases[] = {
      {true, true, true, false},   {true, true, false, false}, {true, false, true, true},
      {true, false, false, false}, {false, true, false, true}, {false, true, true, true},
      {false, false, false, true}, {false, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::finding::replace_row_after(c.find_only, c.was_closed, c.shown), c.after)
        << c.find_only << c.was_closed << c.shown;
  }
}

TEST_F(ShellFindingTest, FindOpensWithoutTheReplaceRowAndCountsEachOpeningOnce) {
  window::Open open = cats();
  shell(open).find_bar.update(*app, [](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>&) {
    bar.replace_row = true;
  });
  EXPECT_TRUE(act(open, m::Find{}));
  EXPECT_TRUE(shell(open).find_bar_open);
  EXPECT_FALSE(shell(open).find_bar.read(*app).replace_row);
  EXPECT_EQ(keyboard(open), KeyboardHolder::FindBar);

  EXPECT_TRUE(act(open, m::FindAndReplace{}));
  EXPECT_TRUE(shell(open).find_bar.read(*app).replace_row);
  // An open bar keeps its row.
  EXPECT_TRUE(act(open, m::Find{}));
  EXPECT_TRUE(shell(open).find_bar.read(*app).replace_row);
  EXPECT_EQ(counted, std::vector<UsageEvent>{UsageEvent::FindOpened});
}

TEST_F(ShellFindingTest, ASelectionSeedsTheNeedleAndIsFoundAtOnce) {
  window::Open open = cats();
  select(open, 9, 12);
  EXPECT_TRUE(act(open, m::Find{}));
  EXPECT_EQ(needle_of(open), "cat");
  ASSERT_TRUE(finding(open).has_value());
  EXPECT_EQ(finding(open)->matches.size(), 3u);
  EXPECT_TRUE(finding(open)->current.has_value());

  // A caret without a selection leaves the needle as it is.
  ui::Window& w = window_of(open);
  shell(open).find_bar.update(*app,
                              [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
                                bar.pressed(find_bar::FindControl::Close, w, cx);
                              });
  app->run_until_parked();
  ASSERT_FALSE(shell(open).find_bar_open);
  needle(open, "dog");
  move_caret(open, 3);
  EXPECT_TRUE(act(open, m::FindAndReplace{}));
  EXPECT_EQ(needle_of(open), "dog");
  ASSERT_TRUE(finding(open).has_value());
  EXPECT_TRUE(finding(open)->matches.empty());
}

TEST_F(ShellFindingTest, SteppingWrapsAroundTheMatches) {
  struct Case {
    const char* name;
    std::optional<std::size_t> current;
    bool forward;
    std::optional<std::size_t> after;
  };
  const std::vector<Case> cases = {
      {"next from the last", 2, true, 0},        {"next from the first", 0, true, 1},
      {"previous from the first", 0, false, 2},  {"previous with none", std::nullopt, false, 2},
      {"next with none", std::nullopt, true, 0}, {"previous from the middle", 1, false, 0},
  };
  window::Open open = cats();
  needle(open, "cat");
  EXPECT_TRUE(act(open, m::Find{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page(open).update(*app, [&](DocumentView& v, ui::Context<DocumentView>&) {
      v.finding->current = c.current;
      v.reveal_match.set(false);
    });
    if (c.forward) {
      EXPECT_TRUE(act(open, m::FindNext{}));
    } else {
      EXPECT_TRUE(act(open, m::FindPrevious{}));
    }
    ASSERT_TRUE(finding(open).has_value());
    EXPECT_EQ(finding(open)->current, c.after);
  }
}

TEST_F(ShellFindingTest, ASingleMatchStaysCurrentAndIsRevealedAgain) {
  window::Open open = cats();
  needle(open, "a cat, a cat, a");
  EXPECT_TRUE(act(open, m::Find{}));
  page(open).update(*app,
                    [](DocumentView& v, ui::Context<DocumentView>&) { v.reveal_match.set(false); });
  with_shell(open, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.step_the_search(true, w, cx);
  });
  EXPECT_EQ(finding(open)->current, std::optional<std::size_t>(0));
  EXPECT_TRUE(page(open).read(*app).reveal_match.get());
}

TEST_F(ShellFindingTest, FindNextWithTheBarClosedSelectsOneStepFromTheCaretAndLeavesNoHighlights) {
  window::Open open = cats();
  needle(open, "cat");
  move_caret(open, 4);
  EXPECT_TRUE(act(open, m::FindNext{}));
  EXPECT_FALSE(shell(open).find_bar_open);
  // The search from the caret makes the first match current; one step goes to the second.
  EXPECT_EQ(selection(open), (Selection{9, 12}));
  EXPECT_FALSE(finding(open).has_value());

  EXPECT_TRUE(act(open, m::FindPrevious{}));
  // From the caret at 12 the second match is current again; one step back is the first.
  EXPECT_EQ(selection(open), (Selection{2, 5}));
  EXPECT_FALSE(finding(open).has_value());
}

TEST_F(ShellFindingTest, AnEmptyNeedleHasNothingToFind) {
  window::Open open = cats();
  select(open, 2, 5);
  needle(open, "");
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.message = "earlier"; });
  EXPECT_TRUE(act(open, m::FindNext{}));
  EXPECT_EQ(shell(open).message,
            std::optional<std::string>(std::string(shell::finding::kNothingToFind)));
  EXPECT_EQ(selection(open), (Selection{2, 5}));
  EXPECT_FALSE(finding(open).has_value());

  // The next step with a needle takes the message away.
  needle(open, "cat");
  EXPECT_TRUE(act(open, m::FindNext{}));
  EXPECT_FALSE(shell(open).message.has_value());
}

TEST_F(ShellFindingTest, UseSelectionForFindFillsAClosedBarWithoutSearching) {
  window::Open open = cats();
  needle(open, "dog");
  move_caret(open, 3);
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "dog");

  select(open, 2, 5);
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "cat");
  EXPECT_FALSE(shell(open).find_bar_open);
  EXPECT_FALSE(finding(open).has_value());
  EXPECT_EQ(selection(open), (Selection{2, 5}));
}

TEST_F(ShellFindingTest, UseSelectionForFindSearchesWithTheBarOpen) {
  window::Open open = cats();
  EXPECT_TRUE(act(open, m::Find{}));
  select(open, 9, 12);
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "cat");
  ASSERT_TRUE(finding(open).has_value());
  EXPECT_EQ(finding(open)->needle, "cat");
  EXPECT_EQ(finding(open)->matches.size(), 3u);
}

}  // namespace
}  // namespace quenna_app::testing
