/*
 * Drives the find bar of a real document window on the headless platform and checks what the bar,
 * the page and the shell hold afterwards. The tests set up a short text with known match
 * positions, change the selection, the caret or the needle, then run a menu action or press a
 * control of the bar. Results are read from where they live: the needle from the bar, the matches
 * and the current one from the page's view, and the message and open state from the shell. The
 * helpers that change state run the app until it is parked, so queued effects are settled before
 * anything is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/find_bar.hpp"
#include "app/menus.hpp"
#include "app/menus/actions.hpp"
#include "app/shell/finding.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "canvas/document.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/input.hpp"
#include "ui/scene.hpp"

namespace quenna_app::testing {
namespace {

namespace m = quenna_app::menus;
using quenna::session::Selection;

// "cat" stands at characters 2, 9 and 16.
constexpr const char* kCats = "a cat, a cat, a cat";

class ShellFindingTest : public ShellPanesFixture {
 protected:
  // The caret is set after the insertion, so a search that starts from the caret has a known
  // origin: 0, before the first match.
  window::Open cats() {
    window::Open open = window_over(document::OpenDocument::empty_numbered(1));
    // ASSERT_TRUE needs a function returning void and leaves only the lambda, so after a failed
    // insert the test is marked failed but cats() still returns its window.
    edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert(kCats)); });
    move_caret(open, 0);
    return open;
  }
  // Selects characters [from, to) directly in the session, so no key binding or menu action takes
  // part. On kCats, 9 and 12 give the second "cat".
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
  // The reference leads into the page's own view, so each call shows the present state. Copy the
  // value to compare before with after.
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
  // All eight combinations of the three inputs. Find and Replace gives the row in its four cases;
  // Find alone gives it only when the bar was already open and showed it, as in {true, false,
  // true, true}.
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
  // The row is switched on while the bar is closed, so that the first Find has something to take
  // away; a row already off would prove nothing.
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
  // Three actions ran, but only the first found the bar closed, so only one opening is counted.
  EXPECT_EQ(counted, std::vector<UsageEvent>{UsageEvent::FindOpened});
}

TEST_F(ShellFindingTest, ASelectionSeedsTheNeedleAndIsFoundAtOnce) {
  window::Open open = cats();
  // Takes the second match, not the first, and gives the bar no needle beforehand: the "cat" read
  // below can only come from the selection.
  select(open, 9, 12);
  EXPECT_TRUE(act(open, m::Find{}));
  EXPECT_EQ(needle_of(open), "cat");
  ASSERT_TRUE(finding(open).has_value());
  EXPECT_EQ(finding(open)->matches.size(), 3u);
  EXPECT_TRUE(finding(open)->current.has_value());

  // A caret without a selection leaves the needle as it is.
  ui::Window& w = window_of(open);
  // Closes the bar through its own control. The half below needs a closed bar, because it checks
  // what an opening does to a needle that was kept.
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
  // "dog" is not in the text. A finding with no matches means that a search ran and found nothing,
  // which differs from having no finding at all.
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
  // With three matches the indexes are 0 to 2. Forward from 2 wraps to 0 and backward from 0 wraps
  // to 2; with none current, forward enters at 0 and backward at 2.
  const std::vector<Case> cases = {
      {"next from the last", 2, true, 0},        {"next from the first", 0, true, 1},
      {"previous from the first", 0, false, 2},  {"previous with none", std::nullopt, false, 2},
      {"next with none", std::nullopt, true, 0}, {"previous from the middle", 1, false, 0},
  };
  window::Open open = cats();
  needle(open, "cat");
  // Opening the bar runs the search that puts a finding on the page. The loop writes through
  // v.finding, so the finding must exist before the first case.
  EXPECT_TRUE(act(open, m::Find{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the current match by hand, so a case does not depend on where the one before it ended.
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
  // This needle has 15 of the text's 19 characters and fits only at 0, so there is exactly one
  // match.
  needle(open, "a cat, a cat, a");
  EXPECT_TRUE(act(open, m::Find{}));
  // A step from the only match lands on the same match, so the index cannot show that anything
  // happened. Clearing the flag first makes its return to true the sign that the step revealed the
  // match again.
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
  // Character 4 lies inside the first match, [2, 5).
  move_caret(open, 4);
  EXPECT_TRUE(act(open, m::FindNext{}));
  EXPECT_FALSE(shell(open).find_bar_open);
  // The search from the caret makes the first match current; one step goes to the second.
  EXPECT_EQ(selection(open), (Selection{9, 12}));
  // The finding served only the step. With the bar closed it must be gone again, or the page would
  // keep highlights that no open bar accounts for.
  EXPECT_FALSE(finding(open).has_value());

  EXPECT_TRUE(act(open, m::FindPrevious{}));
  // From the caret at 12 the second match is current again; one step back is the first.
  EXPECT_EQ(selection(open), (Selection{2, 5}));
  EXPECT_FALSE(finding(open).has_value());
}

TEST_F(ShellFindingTest, AnEmptyNeedleHasNothingToFind) {
  window::Open open = cats();
  // The selected "cat" must not be taken as the needle here: unlike Find, FindNext keeps to what
  // the bar holds. The selection must also be the same afterwards.
  select(open, 2, 5);
  needle(open, "");
  // Plants an older message, so the test sees it replaced and not merely a message set where none
  // was.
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
  // With a caret only, the action still counts as handled, but the needle stays "dog".
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "dog");

  select(open, 2, 5);
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "cat");
  // The needle changes while the bar stays closed, no finding appears and the selection does not
  // move. A later FindNext can then start from that needle.
  EXPECT_FALSE(shell(open).find_bar_open);
  EXPECT_FALSE(finding(open).has_value());
  EXPECT_EQ(selection(open), (Selection{2, 5}));
}

TEST_F(ShellFindingTest, UseSelectionForFindSearchesWithTheBarOpen) {
  window::Open open = cats();
  EXPECT_TRUE(act(open, m::Find{}));
  // The selection is made after the bar opened, so Find cannot have seeded the needle; only
  // UseSelectionForFind can have set it.
  select(open, 9, 12);
  EXPECT_TRUE(act(open, m::UseSelectionForFind{}));
  EXPECT_EQ(needle_of(open), "cat");
  ASSERT_TRUE(finding(open).has_value());
  EXPECT_EQ(finding(open)->needle, "cat");
  EXPECT_EQ(finding(open)->matches.size(), 3u);
}

// The window draws the find bar itself: every control inside the window, the needle's text
// and the count, and the page's first line below the bar, not under it.
TEST_F(ShellFindingTest, TheOpenBarDrawsEveryControlAboveThePage) {
  window::Open open = cats();
  EXPECT_TRUE(act(open, m::FindAndReplace{}));
  // seed, unlike preset, also starts the search when the bar is open, and the count looked for
  // below needs that search.
  shell(open).find_bar.update(*app, [](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
    bar.seed("cat", cx);
  });
  ui::Window& w = drawn(open);
  const ui::Bounds whole{0, 0, w.viewport_size().width, w.viewport_size().height};
  float bar_bottom = 0;
  // Covers the controls with the values 0 to 7. A control added beyond them is checked only once
  // this bound is raised.
  for (std::uint8_t value = 0; value < 8; ++value) {
    const std::string id =
        std::string(find_bar::id_base(static_cast<find_bar::FindControl>(value))) + "-button";
    const std::optional<ui::kit::Record> button = ui::kit::find(w, *app, id);
    ASSERT_TRUE(button.has_value()) << id;
    EXPECT_EQ(button->bounds.size(), (ui::Size{20, 20})) << id;
    EXPECT_TRUE(whole.contains(button->bounds.origin())) << id;
    // Keeps the lowest edge seen over buttons and fields, so the page is compared with the whole
    // bar and not with one of its rows.
    bar_bottom = std::max(bar_bottom, button->bounds.bottom());
  }
  for (const char* id : {"find-needle-input", "find-replacement-input"}) {
    const std::optional<ui::kit::Record> input = ui::kit::find(w, *app, id);
    ASSERT_TRUE(input.has_value()) << id;
    EXPECT_GT(input->bounds.width, 200) << id;
    EXPECT_EQ(input->bounds.height, 28) << id;
    bar_bottom = std::max(bar_bottom, input->bounds.bottom());
  }
  // The page's column starts where the bar does; the outline at its left lists the text too.
  const float column_left = ui::kit::find(w, *app, "find-case-sensitive-button")->bounds.x - 8;
  bool needle_drawn = false;
  bool count_drawn = false;
  // Starts at the window's bottom edge. If no run of the page's text is found it stays there, and
  // the last expectation fails instead of passing on nothing.
  float page_top = whole.height;
  for (const ui::GlyphRun* run : w.scene().all<ui::GlyphRun>()) {
    if (run->text == "cat") needle_drawn = true;
    if (run->text == "1 of 3" || run->text == "3 matches") count_drawn = true;
    // The comma keeps the needle's own "cat" from passing for page text, and the left limit leaves
    // out the outline's copy of the line.
    if (run->text.find("a cat,") != std::string::npos && run->bounds.x >= column_left) {
      page_top = std::min(page_top, run->bounds.y);
    }
  }
  EXPECT_TRUE(needle_drawn);
  EXPECT_TRUE(count_drawn);
  EXPECT_GE(page_top, bar_bottom);
  EXPECT_LT(page_top, whole.height);
}

// Enter in the replacement field replaces the current match; Replace All the rest; Escape in
// a field puts the bar away and gives the keyboard back to the page.
TEST_F(ShellFindingTest, ReplaceWorksAndEscapeClosesTheBar) {
  window::Open open = cats();
  // The fields get Enter and Escape through these bindings, so they are bound before any key is
  // sent.
  app->bind_keys(ui::kit::input_key_bindings());
  EXPECT_TRUE(act(open, m::FindAndReplace{}));
  shell(open).find_bar.update(*app, [](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
    bar.seed("cat", cx);
  });
  ASSERT_TRUE(finding(open).has_value());
  ASSERT_EQ(finding(open)->matches.size(), 3u);
  const ui::Entity<ui::kit::InputState> replacement = shell(open).find_bar.read(*app).replacement;
  replacement.update(*app, [](ui::kit::InputState& input, ui::Context<ui::kit::InputState>&) {
    input.set_text("dog");
  });
  ui::kit::focus_input(drawn(open), *app, replacement);
  auto* headless = dynamic_cast<ui::HeadlessWindow*>(&drawn(open).platform_window());
  ASSERT_NE(headless, nullptr);
  // Sends one key, settles its effects and draws, so the next key or lookup meets a window that is
  // up to date.
  const auto press = [&](std::string_view keys) {
    headless->simulate_input(ui::KeyDownEvent{*ui::Keystroke::parse(keys), false});
    app->run_until_parked();
    drawn(open);
  };
  // Enter replaces only the current match, so of three matches two are left for Replace All.
  press("enter");
  EXPECT_EQ(finding(open)->matches.size(), 2u);
  shell(open).find_bar.update(*app,
                              [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& cx) {
                                bar.pressed(find_bar::FindControl::ReplaceAll, window_of(open), cx);
                              });
  app->run_until_parked();
  EXPECT_TRUE(finding(open)->matches.empty());
  // "dog" is as long as "cat", so 19 characters still cover the whole text after three
  // replacements.
  select(open, 0, 19);
  EXPECT_EQ(page(open).read(*app).session.selected_text(), "a dog, a dog, a dog");

  // The escape has to come from a field of the bar, so the keyboard is put there again first.
  ui::kit::focus_input(drawn(open), *app, replacement);
  drawn(open);
  press("escape");
  EXPECT_FALSE(shell(open).find_bar_open);
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  EXPECT_FALSE(ui::kit::find(drawn(open), *app, "find-close-button").has_value());
}

// Keys come faster than frames: Ctrl+F and the letters after it arrive before the bar was ever
// drawn, then Ctrl+2 hands the keyboard back to the page and more letters follow, all with no
// frame in between. Each letter lands where the keyboard is when it comes.
TEST_F(ShellFindingTest, KeysTypedAheadOfTheNextFrameFollowTheKeyboard) {
  window::Open open = cats();
  // Both tables are needed: the menu keys for cmd-f and cmd-2, and the input keys for the needle's
  // field.
  app->bind_keys(menus::key_tables());
  app->bind_keys(ui::kit::input_key_bindings());
  auto* headless = dynamic_cast<ui::HeadlessWindow*>(&window_of(open).platform_window());
  ASSERT_NE(headless, nullptr);
  // Neither parks the app nor draws. Doing either here would give the bar time to settle between
  // keys and remove the very case under test.
  const auto press = [&](ui::Keystroke key) {
    headless->simulate_input(ui::KeyDownEvent{key, false});
    headless->simulate_input(ui::KeyUpEvent{key});
  };
  const auto type = [&](std::string_view letters) {
    for (char c : letters) {
      ui::Keystroke key = *ui::Keystroke::parse(std::string(1, c));
      key.key_char = std::string(1, c);
      press(key);
    }
  };
  press(*ui::Keystroke::parse("cmd-f"));
  type("dog");
  app->run_until_parked();
  EXPECT_EQ(needle_of(open), "dog");
  EXPECT_EQ(keyboard(open), KeyboardHolder::FindBar);

  press(*ui::Keystroke::parse("cmd-2"));
  type("xy");
  app->run_until_parked();
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  EXPECT_EQ(needle_of(open), "dog");
  // The caret stood at 0, so "xy" comes first: 2 typed characters and the 19 of kCats make 21.
  select(open, 0, 21);
  EXPECT_EQ(page(open).read(*app).session.selected_text(), std::string("xy") + kCats);
}

}  // namespace
}  // namespace quenna_app::testing
