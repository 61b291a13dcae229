/*
 * Checks which pane has the keyboard, which panes are shown and what the usage counting records
 * when focus and toggle actions run on a document window. A test opens a window over a sample
 * book, brings its panes into a starting state by calling the shell directly, then runs an action
 * and reads the shell and its panes back. Other tests compare the panes' read counters before and
 * after, to show when a pane rereads the page and when it leaves its content alone. The last ones
 * cover a past version shown in place of the page, and the start of a comment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/outline.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "core/session.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"

namespace quenna_app::testing {
namespace {

namespace m = quenna_app::menus;
using FocusStart = std::function<void(shell::Shell&, ui::Window&, ui::Context<shell::Shell>&)>;

class ShellFocusTest : public ShellPanesFixture {
 protected:
  window::Open book_window() { return window_over(holding(outline_fixture::book())); }
  // Selects characters [from, to) of the page.
  void select_on_the_page(const window::Open& open, std::size_t from, std::size_t to) {
    page(open).update(*app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.session.select_in(std::nullopt, from, to, quenna::cursor::Bias::After);
      cx.notify();
    });
    app->run_until_parked();
  }
};

// Where the window starts from before the action.
void focus_start_plain(shell::Shell&, ui::Window&, ui::Context<shell::Shell>&) {}
// The outline is shown in a new window, so one toggle hides it.
void focus_start_outline_hidden(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
  s.toggle_outline(w, cx);
}
// Focuses the outline's handle directly instead of going through the shell, so the keyboard moves
// and the shell's pane state is left as it was.
void focus_start_in_the_outline(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>&) {
  w.focus(s.outline.read(w.app()).focus);
}
void focus_start_in_comments(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
  s.focus_comments(w, cx);
}
void focus_start_export_all(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
  s.focus_export_all(w, cx);
}
void focus_start_in_history(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
  s.focus_history(w, cx);
}
// Leaves the history open with the keyboard back on the page. FocusHistory then has to move the
// keyboard without opening anything.
void focus_start_history_page(shell::Shell& s, ui::Window& w, ui::Context<shell::Shell>& cx) {
  s.focus_history(w, cx);
  s.focus_the_canvas(w, cx);
}

TEST_F(ShellFocusTest, FocusActionsOverPaneStates) {
  using K = KeyboardHolder;
  using E = UsageEvent;
  // Case keeps a reference to its action, so the actions are named locals that outlive the table.
  // Temporaries written into the rows would be gone once the table is built.
  const m::FocusOutline focus_outline;
  const m::FocusQuenna focus_quenna;
  const m::FocusHistory focus_history;
  const m::FocusComments focus_comments;
  const m::FocusExportAll focus_export_all;
  const m::ToggleOutline toggle_outline;
  const m::ToggleHistory toggle_history;
  const m::ToggleComments toggle_comments;
  // The first three fields set the case up; those from keyboard on are what must hold after the
  // action. An empty side means that neither Comments nor Export All is shown.
  struct Case {
    const char* name;
    FocusStart start;
    const ui::Action& action;
    K keyboard;
    bool outline;
    bool history;
    std::optional<SidePane> side;
    std::vector<E> counts;
  };
  // Focus actions show a hidden pane and never hide the one they name, while toggles do both. A
  // pane is counted when it appears, not when it is hidden or focused while already shown.
  // Comments and Export All share one place, so ToggleComments over Export All switches panes
  // instead of closing. Showing the outline by toggle leaves the keyboard on the page, unlike the
  // other toggles. FocusQuenna from the history also closes the history.
  const std::vector<Case> cases = {
      {"FocusOutline, shown", focus_start_plain, focus_outline, K::Outline, true, false, {}, {}},
      {"FocusOutline, hidden",
       focus_start_outline_hidden,
       focus_outline,
       K::Outline,
       true,
       false,
       {},
       {E::PaneOutline}},
      {"ToggleOutline, page", focus_start_plain, toggle_outline, K::Page, false, false, {}, {}},
      {"ToggleOutline, hidden",
       focus_start_outline_hidden,
       toggle_outline,
       K::Page,
       true,
       false,
       {},
       {E::PaneOutline}},
      {"FocusQuenna, outline",
       focus_start_in_the_outline,
       focus_quenna,
       K::Page,
       true,
       false,
       {},
       {}},
      {"FocusComments, none",
       focus_start_plain,
       focus_comments,
       K::Comments,
       true,
       false,
       SidePane::Comments,
       {E::PaneComments}},
      {"FocusComments, shown",
       focus_start_in_comments,
       focus_comments,
       K::Comments,
       true,
       false,
       SidePane::Comments,
       {}},
      {"FocusComments, Export All",
       focus_start_export_all,
       focus_comments,
       K::Comments,
       true,
       false,
       SidePane::Comments,
       {E::PaneComments}},
      {"ToggleComments, none",
       focus_start_plain,
       toggle_comments,
       K::Comments,
       true,
       false,
       SidePane::Comments,
       {E::PaneComments}},
      {"ToggleComments, inside",
       focus_start_in_comments,
       toggle_comments,
       K::Page,
       true,
       false,
       {},
       {}},
      {"ToggleComments, Export All",
       focus_start_export_all,
       toggle_comments,
       K::Comments,
       true,
       false,
       SidePane::Comments,
       {E::PaneComments}},
      {"FocusExportAll, comments",
       focus_start_in_comments,
       focus_export_all,
       K::ExportAll,
       true,
       false,
       SidePane::ExportAll,
       {E::PaneExportAll}},
      {"FocusHistory, hidden",
       focus_start_plain,
       focus_history,
       K::History,
       true,
       true,
       {},
       {E::PaneHistory}},
      {"FocusHistory, open",
       focus_start_history_page,
       focus_history,
       K::History,
       true,
       true,
       {},
       {}},
      {"ToggleHistory, hidden",
       focus_start_plain,
       toggle_history,
       K::History,
       true,
       true,
       {},
       {E::PaneHistory}},
      {"ToggleHistory, open", focus_start_in_history, toggle_history, K::Page, true, false, {}, {}},
      {"FocusQuenna, history", focus_start_in_history, focus_quenna, K::Page, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so panes left open by one case cannot change the next.
    window::Open open = book_window();
    with_shell(open, c.start);
    drawn(open);
    // The start may itself have opened panes and been counted. Clearing here leaves only what the
    // action adds: "FocusComments, shown" expects nothing, although its start opened the comments.
    counted.clear();

    EXPECT_TRUE(act(open, c.action));
    const Shell& s = shell(open);
    EXPECT_EQ(keyboard(open), c.keyboard);
    EXPECT_EQ(s.outline_shown, c.outline);
    EXPECT_EQ(s.history_shown, c.history);
    EXPECT_EQ(s.side_pane, c.side);
    EXPECT_EQ(counted, c.counts);
    // The labels depend on which panes are visible, so they must agree with the shell's state
    // after each action.
    EXPECT_EQ(view_labels(open), labels_for(c.outline, c.history, c.side == SidePane::Comments,
                                            c.side == SidePane::ExportAll));
    // The reading of a past version goes with the history pane.
    EXPECT_EQ(s.reading.has_value(), c.history);
  }
}

TEST_F(ShellFocusTest, ToggleOutlineTwiceFromInsideLeavesTheKeyboardOnThePage) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  ASSERT_EQ(keyboard(open), KeyboardHolder::Outline);
  // The outline has the keyboard when it is hidden, so the keyboard must move to the page and not
  // stay with a pane that is no longer shown.
  EXPECT_TRUE(act(open, m::ToggleOutline{}));
  EXPECT_FALSE(shell(open).outline_shown);
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  EXPECT_TRUE(act(open, m::ToggleOutline{}));
  EXPECT_TRUE(shell(open).outline_shown);
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  // Only the second toggle brings the outline into view. The focus at the start found it shown
  // already, and hiding is not counted.
  EXPECT_EQ(counted, std::vector<UsageEvent>{UsageEvent::PaneOutline});
}

TEST_F(ShellFocusTest, ABurstOfKeysOnThePageIsReadByThePanesOnceAtTheFrame) {
  window::Open open = book_window();
  // The comments must be shown for their rereads to be tested, but the keyboard goes back to the
  // page so that the letters are typed there.
  with_shell(open, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.focus_comments(w, cx);
    s.focus_the_canvas(w, cx);
  });
  ui::Window& w = drawn(open);
  ASSERT_EQ(keyboard(open), KeyboardHolder::Page);
  // The baselines are taken after the window was drawn, so the reads made while opening the panes
  // are not mistaken for reads of the burst.
  const std::size_t reads = shell(open).outline.read(*app).reads;
  const std::size_t rereads = shell(open).comments.read(*app).rereads;
  const std::size_t frames = w.frame_count();

  // Five letters, each with key down and key up, and no draw between them. A read for each key
  // would raise the counters by up to five instead of one.
  for (char c : std::string_view("quick")) {
    ui::Keystroke k = *ui::Keystroke::parse(std::string(1, c));
    k.key_char = std::string(1, c);
    platform.last_window()->simulate_input(ui::KeyDownEvent{k, false});
    platform.last_window()->simulate_input(ui::KeyUpEvent{k});
  }
  // Typed, not yet read by the panes: no frame came between the keys.
  EXPECT_NE(page(open).read(*app).rendered->text.find("quick"), std::string::npos);
  EXPECT_EQ(shell(open).outline.read(*app).reads, reads);
  EXPECT_EQ(shell(open).comments.read(*app).rereads, rereads);

  // The next frame reads the burst once, and paints the page and the panes in one go.
  platform.last_window()->draw_if_requested();
  EXPECT_EQ(w.frame_count(), frames + 1);
  EXPECT_EQ(shell(open).outline.read(*app).reads, reads + 1);
  EXPECT_EQ(shell(open).comments.read(*app).rereads, rereads + 1);
  // Reading inside the frame must not ask for another frame; otherwise one burst would cost two.
  EXPECT_FALSE(w.is_dirty());
}

TEST_F(ShellFocusTest, AHiddenOutlineReadsThePagesChangesOnlyWhenShownAgain) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ToggleOutline{}));
  ASSERT_FALSE(shell(open).outline_shown);
  const std::size_t reads = shell(open).outline.read(*app).reads;
  // Two edits, each followed by a draw, give the hidden outline two chances to read. Its counter
  // must not move for either.
  for (const char* word : {"Hidden ", "still "}) {
    edit(open, [&](quenna::session::Session& s) { (void)s.insert(word); });
    drawn(open);
  }
  EXPECT_EQ(shell(open).outline.read(*app).reads, reads);

  EXPECT_TRUE(act(open, m::ToggleOutline{}));
  // One read on showing catches up with both edits, however many were made while the outline was
  // hidden.
  EXPECT_EQ(shell(open).outline.read(*app).reads, reads + 1);
  bool listed = false;
  // The two words were inserted one after the other, so a row naming both proves that the read saw
  // the latest text and not just the first edit.
  for (const outline::Outline::Row& row : *shell(open).outline.read(*app).rows) {
    listed = listed || row.name.find("Hidden still ") != std::string::npos;
  }
  EXPECT_TRUE(listed);
}

TEST_F(ShellFocusTest, FocusOutlineSelectsTheClosedSectionStandingForTheCaretsRow) {
  window::Open open = book_window();
  const std::string text = page(open).read(*app).rendered->text;
  const std::size_t third = text.find("Third.");
  ASSERT_NE(third, std::string::npos);
  // Two characters into "Third.", so the caret is inside that text and not on the border with what
  // comes before it.
  move_caret(open, third + 2);
  std::string part;
  with_shell(open, [&](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    // Hides the outline first, so that FocusOutline has to show it and choose the row in the same
    // action.
    s.toggle_outline(w, cx);
    cx.update(s.outline, [&](outline::Outline& o, ui::Context<outline::Outline>& oc) {
      for (const outline::Outline::Row& row : *o.rows) {
        // The key is copied before the rebuild, since the rows it is read from are the ones being
        // rebuilt. It also names the row expected at the end.
        if (row.name == "Part") part = row.key;
      }
      // Closing "Part" takes the caret's own row out of the list, so the closed section has to
      // stand for it.
      o.open[part] = false;
      o.rebuild(oc);
    });
  });
  ASSERT_FALSE(part.empty());
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  const outline::Outline& pane = shell(open).outline.read(*app);
  const outline::Outline::Row* selected = pane.selected_row(*app);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->key, part);
  EXPECT_EQ(keyboard(open), KeyboardHolder::Outline);
}

TEST_F(ShellFocusTest, TheHistoryPaneStartsItsViewAfreshOnlyWhenItOpens) {
  window::Open open = book_window();
  // A view scrolled away with no request to follow: only a fit brings it back.
  const auto scroll_away = [&] {
    shell(open).history_pane.update(
        *app, [](history_pane::HistoryPane& p, ui::Context<history_pane::HistoryPane>&) {
          p.placements[p.scroll_at()] = 0;
          p.scrolls[p.scroll_at()] = 123;
        });
  };
  const auto scroll = [&] {
    const history_pane::HistoryPane& pane = shell(open).history_pane.read(*app);
    return pane.scrolls[pane.scroll_at()];
  };
  scroll_away();
  // The pane counts how often it gets its sources. Opening adds one; focusing the open pane later
  // must add none, so both checks use this same baseline.
  const std::size_t sources = shell(open).history_pane.read(*app).sources;
  EXPECT_TRUE(act(open, m::FocusHistory{}));
  EXPECT_NE(scroll(), 123);
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, sources + 1);
  ASSERT_TRUE(shell(open).reading.has_value());
  // A past version shown: focusing the open pane again must keep it, not read the present.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    // A clone of the present document stands in for a past version. What matters is that a reading
    // is shown, not how its text differs.
    s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
  });
  // Kept to compare identity: the same prose object at the end shows that the reading was not
  // built anew, which equal text alone could not.
  const auto shown = shell(open).reading_prose;
  ASSERT_NE(shown, nullptr);

  scroll_away();
  // The keyboard elsewhere (the page is not drawn while a past version shows).
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  ASSERT_EQ(keyboard(open), KeyboardHolder::Outline);
  // Taken just before the second FocusHistory, so the comparison covers that action alone and not
  // what the move to the outline may have done.
  const float kept = scroll();
  EXPECT_TRUE(act(open, m::FocusHistory{}));
  EXPECT_EQ(scroll(), kept);
  EXPECT_EQ(shell(open).history_pane.read(*app).placements[0], 0);
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, sources + 1);
  EXPECT_TRUE(shell(open).reading.has_value());
  EXPECT_EQ(shell(open).reading_prose, shown);
  EXPECT_EQ(keyboard(open), KeyboardHolder::History);
}

TEST_F(ShellFocusTest, ClosingTheHistoryEndsTheReadingOfAPastVersion) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ToggleHistory{}));
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
    // Any value but 0 will do: it makes the reset on closing visible.
    s.reading_scroll = 40;
  });
  // Confirms that the outline lists the past version before the close. Without this, the null
  // check afterwards could pass without anything having been undone.
  ASSERT_NE(shell(open).outline.read(*app).reading, nullptr);
  EXPECT_TRUE(act(open, m::ToggleHistory{}));
  const Shell& s = shell(open);
  // The outline reads the page again.
  EXPECT_EQ(s.outline.read(*app).reading, nullptr);
  EXPECT_FALSE(s.history_shown);
  EXPECT_FALSE(s.reading.has_value());
  EXPECT_FALSE(s.reading_prose);
  EXPECT_EQ(s.reading_scroll, 0);
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
}

TEST_F(ShellFocusTest, WhileAPastVersionShowsTheKeyboardOnThePageStillReachesTheWindow) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ToggleHistory{}));
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    s.show_the_reading(cx.read(s.canvas).session.document.clone(), true, cx);
  });
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  // Hiding the outline that holds the keyboard hands it to the page, drawn as the reading.
  EXPECT_TRUE(act(open, m::ToggleOutline{}));
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  // The action starts from a keyboard that is on the page while the reading is drawn in its place.
  // If that focus led nowhere, the action would not reach the shell and the outline could not take
  // the keyboard.
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  EXPECT_EQ(keyboard(open), KeyboardHolder::Outline);
}

TEST_F(ShellFocusTest, AddCommentShowsTheCommentsAndStartsOneOnTheSelection) {
  window::Open open = book_window();
  // The comments pane is still closed here, so the one action has to show it, start the comment
  // and move the keyboard.
  select_on_the_page(open, 0, 4);
  EXPECT_TRUE(act(open, quenna_canvas::document::keys::AddComment{}));
  const Shell& s = shell(open);
  EXPECT_EQ(s.side_pane, SidePane::Comments);
  EXPECT_TRUE(s.comments.read(*app).adding.has_value());
  EXPECT_EQ(keyboard(open), KeyboardHolder::Comments);
  EXPECT_EQ(counted, std::vector<UsageEvent>{UsageEvent::PaneComments});
}

TEST_F(ShellFocusTest, AddCommentWithoutASelectionDoesNothingInTheWindow) {
  window::Open open = book_window();
  move_caret(open, 2);
  // The result is left unchecked on purpose: the test speaks only of the window, where no pane
  // opens, no comment starts and nothing is counted.
  act(open, quenna_canvas::document::keys::AddComment{});
  EXPECT_FALSE(shell(open).side_pane.has_value());
  EXPECT_FALSE(shell(open).comments.read(*app).adding.has_value());
  EXPECT_TRUE(counted.empty());
}

}  // namespace
}  // namespace quenna_app::testing
