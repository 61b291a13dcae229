/*
 * Checks how the shell answers events from its parts: commands from the history pane, resized
 * splits, the find bar and the outline. The first two tests call the helper functions for labels,
 * sizes and match stepping directly. The others send an event or command as the part itself would,
 * let the pending work run, and then read the shell's message, its counters, the page and the
 * keyboard holder. The message and the counters stay until changed or cleared, so a test compares
 * them with the value before or resets them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/history_map/labels.hpp"
#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/shell/window.hpp"
#include "app/tests/shell_fixture.hpp"
#include "canvas/document/keys.hpp"
#include "core/clock.hpp"
#include "core/session.hpp"
#include "core/tests/test_ids.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/undo/apply.hpp"

namespace quenna_app::shell {
namespace {

using history_map::model::CheckpointMark;
using history_map::model::Since;
using history_pane::At;
using history_pane::Command;
using quenna::DateTime;
using quenna::checkpoint::Step;
using quenna::session::Session;
using telemetry::counting::UsageEvent;

// A fixed present for the label functions, so that "today" and "yesterday" do not depend on when
// the tests run.
const DateTime kNoon = DateTime::from_civil(2026, 12, 12, 12, 0, 0, 0);

// Labels for where writing continues from: the time of the checkpoint, followed by its name or, if
// it has none, by the number of steps since.
TEST(ShellSubscriptionsLabel, ContinuingLabelByThePositionsSince) {
  struct Case {
    const char* name;
    std::optional<Since> since;
    std::optional<std::string> expected;
  };
  const DateTime nine = DateTime::from_civil(2026, 12, 12, 9, 7, 0, 0);
  const quenna::Ulid step = quenna::testing::id(1);
  // The cases go from least to most known. Without a `since` there is no label; without a
  // checkpoint it is "the first draft", even with 4 steps counted. A name wins over the step
  // count, 0 steps add nothing, and 1 takes the singular.
  const Case cases[] = {
      {"no since", std::nullopt, std::nullopt},
      {"no checkpoint before", Since{std::nullopt, 4, nine}, "the first draft"},
      {"named", Since{CheckpointMark{step, "Draft"}, 3, nine}, "today 09:07 \u00b7 Draft"},
      {"unnamed, on it", Since{CheckpointMark{step, std::nullopt}, 0, nine}, "today 09:07"},
      {"unnamed, one on", Since{CheckpointMark{step, std::nullopt}, 1, nine},
       "today 09:07 \u00b7 1 step on"},
      {"unnamed, two on", Since{CheckpointMark{step, std::nullopt}, 2, nine},
       "today 09:07 \u00b7 2 steps on"},
  };
  for (const Case& c : cases) {
    // Just `since` is filled in, as the label is built from that and the present alone.
    At at;
    at.since = c.since;
    EXPECT_EQ(subscriptions::continuing_label(at, kNoon), c.expected) << c.name;
  }
  // The when is the UTC day's words.
  At yesterday;
  yesterday.since = Since{CheckpointMark{step, std::nullopt}, 0,
                          DateTime::from_civil(2026, 12, 11, 23, 59, 0, 0)};
  // This checkpoint is 12 hours and 1 minute before noon, yet it counts as yesterday: the calendar
  // day decides, not the hours gone by.
  EXPECT_EQ(subscriptions::continuing_label(yesterday, kNoon), "yesterday 23:59");

  // A step's own label uses the same wording but takes a pointer. Null stands for the time before
  // the first step and gives "the first draft".
  Step named;
  named.at = nine;
  EXPECT_EQ(subscriptions::step_label(&named, kNoon), "today 09:07");
  named.checkpoint = quenna::checkpoint::Checkpoint{"Draft", false, std::nullopt};
  EXPECT_EQ(subscriptions::step_label(&named, kNoon), "today 09:07 \u00b7 Draft");
  EXPECT_EQ(subscriptions::step_label(nullptr, kNoon), "the first draft");
}

TEST(ShellSubscriptionsSizes, LastPanelHistoryHeightAndMatchStepping) {
  using V = std::vector<float>;
  // With no panel or a single one there is no neighbour to give or take space, so the sizes come
  // back as they were. For 500 and 300 with a last panel of 200, the first takes up the rest of
  // the 800 and becomes 600.
  EXPECT_EQ(subscriptions::with_last_panel(V{}, 200), V{});
  EXPECT_EQ(subscriptions::with_last_panel(V{500}, 200), V{500});
  EXPECT_EQ(subscriptions::with_last_panel(V{500, 300}, 200), (V{600, 200}));
  EXPECT_EQ(subscriptions::with_last_panel(V{280, 500, 300}, 200), (V{280, 200, 300}));

  struct Stepping {
    std::optional<std::size_t> current;
    std::size_t count;
    bool forward;
    std::optional<std::size_t> expected;
  };
  // With no current match, stepping forward starts at 0 and backward at the last one. Past either
  // end it wraps: from 2 of 3 forward to 0, from 0 back to 2. A current index beyond the count,
  // such as 7 of 3, goes to 0, and with no matches the answer is empty.
  const Stepping steps[] = {
      {std::nullopt, 0, true, std::nullopt},
      {std::nullopt, 3, true, 0},
      {std::nullopt, 3, false, 2},
      {0, 3, true, 1},
      {2, 3, true, 0},
      {0, 3, false, 2},
      {1, 3, false, 0},
      {0, 1, true, 0},
      {0, 1, false, 0},
      {7, 3, true, 0},
  };
  for (const Stepping& s : steps) {
    // The 99 in the failure text stands for "no current match".
    EXPECT_EQ(subscriptions::stepped_match(s.current, s.count, s.forward), s.expected)
        << s.current.value_or(99) << " of " << s.count << (s.forward ? " next" : " previous");
  }
}

// Adds to the shell fixture a document with some history, and short ways to build a position in it
// and to count usage events.
class ShellSubscriptionsTest : public quenna_app::testing::ShellFixture {
 protected:
  // A new document with the first checkpoint, then three typed steps (a caret placed between
  // them ends each).
  quenna_app::window::Open written() {
    quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
    std::size_t at = 0;
    for (const char* text : {"a", "b", "c"}) {
      // The assertion sits in a lambda, so a failed insert is reported but does not stop the loop
      // around it.
      edit(open, [&](Session& s) { ASSERT_TRUE(s.insert(text)); });
      // The caret moves to 1, 2 and 3, just behind the letter typed. Without these moves the three
      // letters would not be separate steps.
      move_caret(open, ++at);
    }
    with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { s.record(cx); });
    return open;
  }
  // Needs a history with at least one checkpoint, as written() leaves it. The reference points
  // into the shell's history, so take what you need from it before a command changes that history.
  const Step& first_checkpoint(const quenna_app::window::Open& open) {
    return *shell(open).history.checkpoints().front();
  }
  // Builds the position that the history pane would send along with a command. `since` is passed
  // separately, so that a test can pair a step with a label that does not match it.
  At at_step(const Step& step, Since since) {
    At at;
    at.step = step.id;
    at.version = step.version;
    at.since = since;
    return at;
  }
  std::size_t times_counted(UsageEvent event) {
    return static_cast<std::size_t>(std::count(counted.begin(), counted.end(), event));
  }
};

// Continuing from an earlier step adds a path, writes without asking, counts one usage event and
// gives the keyboard to the page. The message names the step by the position's label or, if there
// is none, by the step's own.
TEST_F(ShellSubscriptionsTest, ContinueFromReportsItsLabelAndTakesEveryStep) {
  struct Case {
    const char* name;
    std::optional<std::string> checkpoint_name;
    std::size_t steps;
    bool since;
    std::string label;  // after the when, "" for the when alone
  };
  const Case cases[] = {
      {"unnamed two on", std::nullopt, 2, true, " \u00b7 2 steps on"},
      {"unnamed one on", std::nullopt, 1, true, " \u00b7 1 step on"},
      {"unnamed on it", std::nullopt, 0, true, ""},
      {"named", "Draft", 5, true, " \u00b7 Draft"},
      {"no label: the step's own", std::nullopt, 0, false, ""},
  };
  // Each case starts with a new window, so its write and marker counters begin at zero. The usage
  // events are collected by the fixture across windows and must be cleared by hand.
  for (const Case& c : cases) {
    counted.clear();
    quenna_app::window::Open open = written();
    const Step& step = first_checkpoint(open);
    At at = at_step(step, Since{CheckpointMark{step.id, c.checkpoint_name}, c.steps, step.at});
    // The last case drops `since`, so the message has to fall back on the step itself, whose
    // checkpoint has no name: just the time remains.
    if (!c.since) at.since.reset();
    // The checkpoint was made a moment ago by the running clock, so the expected words are
    // computed the same way instead of being written out. This is done before the command, while
    // the reference to the step is still good.
    std::string when = history_map::labels::when_words(step.at, quenna::clock::now());
    std::size_t paths = shell(open).history.paths.size();

    from_the_history_pane(open, Command{Command::ContinueFrom{at}});

    const Shell& s = shell(open);
    EXPECT_EQ(s.message, "Continuing from " + when + c.label) << c.name;
    // One more path than before, whichever label was used; the label affects nothing but the
    // message.
    EXPECT_EQ(s.history.paths.size(), paths + 1) << c.name;
    EXPECT_EQ(times_counted(UsageEvent::PathContinued), 1u) << c.name;
    EXPECT_EQ(s.writes_without_asking, 1u) << c.name;
    EXPECT_EQ(s.history_pane.read(*app).markers_dropped, 1u) << c.name;
    // The page is in its reading state but not showing the prose of an old version, so the writer
    // can go on typing at once.
    EXPECT_TRUE(s.reading.has_value()) << c.name;
    EXPECT_FALSE(s.reading_prose) << c.name;
    EXPECT_EQ(s.keyboard(window_of(open), *app), KeyboardHolder::Page) << c.name;
  }

  // Without a label and a step no checkpoint of the history: "the first draft" is not
  // reached, the step is unknown and the history says so.
  quenna_app::window::Open open = written();
  counted.clear();
  At unknown = at_step(first_checkpoint(open), Since{std::nullopt, 0, kNoon});
  // The position would be labelled "the first draft", but id 77 belongs to no step. The command
  // must fail on the step before that label can turn into a success message.
  unknown.step = quenna::testing::id(77);
  from_the_history_pane(open, Command{Command::ContinueFrom{unknown}});
  EXPECT_NE(shell(open).message, std::nullopt);
  // rfind with position 0 looks at the very start alone, so this says that the message does not
  // begin with "Continuing".
  EXPECT_EQ(shell(open).message->rfind("Continuing", 0), std::string::npos);
  EXPECT_EQ(times_counted(UsageEvent::PathContinued), 0u);
  EXPECT_EQ(shell(open).writes_without_asking, 0u);
}

// The counters run on through the whole test. Writes go 0, 1, 1, 2, 3: they rise for a change and
// stay for a command that is refused or finds nothing to do.
TEST_F(ShellSubscriptionsTest, CheckpointAndPathCommandsWriteOnlyWhenTheyChangeSomething) {
  quenna_app::window::Open open = written();
  // The reference stays bound to the shell throughout, so later expectations read its present
  // state and not a copy.
  const Shell& s = shell(open);

  // An unknown step: nothing at all.
  from_the_history_pane(open, Command{Command::NameCheckpoint{"Lost", quenna::testing::id(77)}});
  EXPECT_EQ(s.message, std::nullopt);
  EXPECT_EQ(s.writes_without_asking, 0u);
  EXPECT_EQ(times_counted(UsageEvent::CheckpointNamed), 0u);

  // Naming the first checkpoint.
  quenna::checkpoint::StepId first = first_checkpoint(open).id;
  // The id was copied out of the step first, since naming changes the history that the step is
  // kept in.
  from_the_history_pane(open, Command{Command::NameCheckpoint{"Opening", first}});
  EXPECT_EQ(first_checkpoint(open).checkpoint->name, "Opening");
  EXPECT_EQ(s.writes_without_asking, 1u);
  EXPECT_EQ(times_counted(UsageEvent::CheckpointNamed), 1u);

  // Adding a checkpoint at the present when nothing changed since the last one.
  with_shell(open, [](Shell& sh, ui::Window&, ui::Context<Shell>& cx) { sh.mark(cx); });
  // The mark above makes the last checkpoint the present one, so the position built from it is 0
  // steps on.
  const Step& present = *s.history.checkpoints().back();
  At here = at_step(present, Since{CheckpointMark{present.id, std::nullopt}, 0, present.at});
  // Says that the position is the present. The case further down, which adds a checkpoint to a
  // past step, leaves this flag as at_step made it.
  here.current = true;
  from_the_history_pane(open, Command{Command::AddCheckpoint{here, std::nullopt}});
  // The refusal is told to the writer, but nothing is written and no event is counted.
  EXPECT_EQ(s.message, "the quenna is already at a checkpoint");
  EXPECT_EQ(s.writes_without_asking, 1u);
  EXPECT_EQ(times_counted(UsageEvent::CheckpointAdded), 0u);

  // Adding one at an unflagged past step flags it.
  auto unflagged = std::find_if(s.history.steps.begin(), s.history.steps.end(),
                                [](const Step& step) { return !step.checkpoint; });
  // Relies on the typed steps having no checkpoint of their own; the found step is read from here
  // on.
  ASSERT_NE(unflagged, s.history.steps.end());
  quenna::checkpoint::StepId past = unflagged->id;
  At there = at_step(*unflagged, Since{std::nullopt, 1, unflagged->at});
  from_the_history_pane(open, Command{Command::AddCheckpoint{there, "Middle"}});
  // Looks the step up again by its copied id, because the command may have changed the list and
  // the earlier iterator could no longer be relied on.
  auto flagged = std::find_if(s.history.steps.begin(), s.history.steps.end(),
                              [&](const Step& step) { return step.id == past; });
  ASSERT_TRUE(flagged->checkpoint.has_value());
  EXPECT_EQ(flagged->checkpoint->name, "Middle");
  EXPECT_EQ(s.writes_without_asking, 2u);
  EXPECT_EQ(times_counted(UsageEvent::CheckpointAdded), 1u);

  // Naming the trunk, then a new path with the same name.
  quenna::checkpoint::PathId trunk = s.history.on;
  from_the_history_pane(open, Command{Command::NamePath{"Main", trunk}});
  EXPECT_EQ(s.writes_without_asking, 3u);
  EXPECT_EQ(times_counted(UsageEvent::PathNamed), 1u);
  with_shell(open, [&](Shell& sh, ui::Window& w, ui::Context<Shell>& cx) {
    // Calls the shell directly and not through the pane, as all that is needed here is a second
    // path to stand on.
    sh.continue_from_step(first, "here", w, cx);
  });
  ASSERT_NE(s.history.on, trunk);
  // Read after the new path was made, so that a write caused by making it does not count against
  // the refused name.
  std::size_t writes = s.writes_without_asking;
  from_the_history_pane(open, Command{Command::NamePath{"Main", s.history.on}});
  EXPECT_EQ(s.message, "There is already a path called Main");
  EXPECT_EQ(s.writes_without_asking, writes);
  EXPECT_EQ(times_counted(UsageEvent::PathNamed), 1u);
}

// When a split changes its length, the shell hands the side panels back their own sizes and lets
// the content take the difference.
TEST_F(ShellSubscriptionsTest, SplitsKeepTheirPanelsWhenTheWindowResizes) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Sets the sizes and notifies, as a resize does, then runs the pending work in which the shell
  // corrects them. What it returns are the sizes after that correction.
  auto resize = [&](const ui::Entity<ui::kit::ResizableState>& group, std::vector<float> sizes) {
    group.update(*app, [&](ui::kit::ResizableState& g, ui::Context<ui::kit::ResizableState>& cx) {
      g.set_sizes(std::move(sizes));
      cx.notify();
    });
    app->run_until_parked();
    return group.read(*app).sizes();
  };
  using V = std::vector<float>;
  EXPECT_EQ(resize(shell(open).outline_split, {400, 700}), (V{280, 700}));
  // The side panel goes back to 280 and the page gets the remaining 820 of 1100. The next sizes,
  // 900 and 200, also add up to 1100, so they are kept as given.
  EXPECT_EQ(resize(shell(open).side_split, {700, 400}), (V{820, 280}));
  // The same length again changes nothing.
  EXPECT_EQ(resize(shell(open).side_split, {900, 200}), (V{900, 200}));
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.pane_height = 300; });
  // The remembered height of 300 is given to the history, which leaves 400 of the 700 to the page.
  EXPECT_EQ(resize(shell(open).history_split, {500, 200}), (V{400, 300}));
  // Without a remembered height: what fits the history, within half the viewport.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.pane_height.reset(); });
  float viewport = window_of(open).viewport_size().height;
  float fits = shell(open).history_pane.read(*app).fits();
  float expected = window::history_height(std::nullopt, fits, viewport);
  // Half the viewport is then over 200, above the lower bound of 120, so the two bounds in the
  // next expectation cannot cross.
  ASSERT_GT(viewport, 400);
  EXPECT_EQ(expected, std::max(120.0f, std::min(fits, viewport / 2)));
  // The total is 800 where it was 700 before, so the split counts as resized and the heights are
  // worked out anew.
  EXPECT_EQ(resize(shell(open).history_split, {600, 200}), (V{800 - expected, expected}));
}

// Search events from the find bar set up, step through and end the search kept by the page.
TEST_F(ShellSubscriptionsTest, FindBarSearchSetsTheNeedleAndStepsWrapAround) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Emits the event from the find bar entity itself, so that it reaches the shell through its
  // subscription. The case flag is on for every event, which lets the test see it carried over,
  // while whole_word is left at its default.
  auto say = [&](find_bar::FindEvent::Tag tag, std::string text = {}) {
    find_bar::FindEvent event;
    event.tag = tag;
    event.text = std::move(text);
    event.case_sensitive = true;
    shell(open).find_bar.update(
        *app, [&](find_bar::FindBar&, ui::Context<find_bar::FindBar>& cx) { cx.emit(event); });
    app->run_until_parked();
  };
  // Goes straight through `finding`, so it may be called just while a search is on.
  auto current = [&] { return page(open).read(*app).finding->current; };
  using Tag = find_bar::FindEvent::Tag;

  say(Tag::Next);  // no search: nothing
  EXPECT_FALSE(page(open).read(*app).finding.has_value());

  say(Tag::Query, "ab");
  ASSERT_TRUE(page(open).read(*app).finding.has_value());
  EXPECT_EQ(page(open).read(*app).finding->needle, "ab");
  EXPECT_TRUE(page(open).read(*app).finding->case_sensitive);
  EXPECT_FALSE(page(open).read(*app).finding->whole_word);
  say(Tag::Next);  // no matches: nothing
  EXPECT_EQ(current(), std::nullopt);

  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // The document is empty and has no match of its own, so three ranges are put in by hand.
    // Stepping works with their number and not with the text.
    view.finding->matches = {{0, 2}, {5, 7}, {9, 11}};
  });
  // Starting with no current match, Next goes 0, 1, 2 and wraps to 0; Previous then wraps back to
  // 2 and goes on to 1.
  const std::pair<Tag, std::optional<std::size_t>> steps[] = {
      {Tag::Next, 0}, {Tag::Next, 1},     {Tag::Next, 2},
      {Tag::Next, 0}, {Tag::Previous, 2}, {Tag::Previous, 1},
  };
  for (const auto& [tag, expected] : steps) {
    say(tag);
    EXPECT_EQ(current(), expected);
    // A step also asks the page to bring the match into view, even when it wraps.
    EXPECT_TRUE(page(open).read(*app).reveal_match.get());
  }

  say(Tag::Query, "");  // an empty needle ends the search
  EXPECT_FALSE(page(open).read(*app).finding.has_value());
  say(Tag::Previous);
  EXPECT_FALSE(page(open).read(*app).finding.has_value());
}

// Undo and redo given in the find bar change the page's text, not the needle being typed.
TEST_F(ShellSubscriptionsTest, FindBarUndoAndRedoActOnThePage) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  edit(open, [](Session& s) { ASSERT_TRUE(s.insert("word")); });
  auto say = [&](find_bar::FindEvent::Tag tag) {
    find_bar::FindEvent event;
    event.tag = tag;
    shell(open).find_bar.update(
        *app, [&](find_bar::FindBar&, ui::Context<find_bar::FindBar>& cx) { cx.emit(event); });
    app->run_until_parked();
  };
  auto text = [&] { return page(open).read(*app).rendered->text; };
  // Makes sure that the word was there at first, otherwise its absence after the undo would prove
  // nothing.
  ASSERT_NE(text().find("word"), std::string::npos);
  say(find_bar::FindEvent::Tag::Undo);
  EXPECT_EQ(text().find("word"), std::string::npos);
  say(find_bar::FindEvent::Tag::Redo);
  EXPECT_NE(text().find("word"), std::string::npos);
}

// If a step cannot be applied, it is dropped, the text stays as it was and the shell says so, for
// undo and redo alike and from both the page and the find bar.
TEST_F(ShellSubscriptionsTest, AnUndoOrRedoThatDropsAStepShowsTheNotice) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  edit(open, [](Session& s) { ASSERT_TRUE(s.insert("word")); });
  // Leaves "wor" with two steps to undo: the deletion on top and the typing under it.
  edit(open, [](Session& s) { ASSERT_TRUE(s.backspace(1)); });
  auto text = [&] { return page(open).read(*app).rendered->text; };
  // Makes one application fail. The undo that meets the failure uses it up, so it has to be set
  // again before the redo.
  auto cannot_apply = [] {
    zorl_internal::undo::inject_apply_failure_for_testing(
        zorl_common::ZorlError::Unknown{"could not apply"});
  };
  auto clear_message = [&] {
    with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.message.reset(); });
  };
  ASSERT_NE(text().find("wor"), std::string::npos);

  // From the page's key.
  cannot_apply();
  EXPECT_TRUE(settled(open).dispatch_action(quenna_canvas::document::keys::Undo{}));
  app->run_until_parked();
  EXPECT_EQ(shell(open).message, "that change could not be undone");
  // The shell has taken the notice out of the session and turned it into its message, so it will
  // not be reported twice.
  EXPECT_FALSE(page(open).read(*app).session.step_notice.has_value());
  // "wor" is still there but "word" is not, so the deletion was not undone. Both checks are
  // needed, since "wor" would also be found in "word".
  EXPECT_NE(text().find("wor"), std::string::npos);
  EXPECT_EQ(text().find("word"), std::string::npos);

  // From the find bar; the step before the dropped one is undone next, with no notice.
  auto say = [&](find_bar::FindEvent::Tag tag) {
    find_bar::FindEvent event;
    event.tag = tag;
    shell(open).find_bar.update(
        *app, [&](find_bar::FindBar&, ui::Context<find_bar::FindBar>& cx) { cx.emit(event); });
    app->run_until_parked();
  };
  clear_message();
  // The failed step is gone, so this undo reaches the typing and removes the text.
  say(find_bar::FindEvent::Tag::Undo);
  EXPECT_EQ(text().find("wor"), std::string::npos);
  EXPECT_NE(shell(open).message, "that change could not be undone");
  cannot_apply();
  say(find_bar::FindEvent::Tag::Redo);
  EXPECT_EQ(shell(open).message, "that change could not be undone");
  // The redo would have brought the typing back; as it failed, the page stays without it.
  EXPECT_EQ(text().find("wor"), std::string::npos);
}

// A close event matters just while the find bar is open, when it ends the search and returns the
// keyboard to the page. A notice from the outline goes to both the error output and the status
// message.
TEST_F(ShellSubscriptionsTest, FindBarCloseActsOnlyWhileOpenAndOutlineMessagesReport) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  auto close = [&] {
    shell(open).find_bar.update(*app, [](find_bar::FindBar&, ui::Context<find_bar::FindBar>& cx) {
      find_bar::FindEvent event;
      event.tag = find_bar::FindEvent::Tag::Close;
      cx.emit(event);
    });
    app->run_until_parked();
  };
  // The focus is given to the outline, so that a close which wrongly acted would show by moving it
  // to the page.
  window_of(open).focus(shell(open).outline.read(*app).focus);
  close();  // closed already: the keyboard stays where it is
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Outline);
  // An open search ends with its current match selected, the caret at the match's end.
  edit(open, [](Session& s) { ASSERT_TRUE(s.insert("one two one")); });
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // The search is set up by hand. In "one two one" the matches are at 0 to 3 and 8 to 11, and
    // current 1 picks the second, so the caret must end at 11.
    view.finding.emplace();
    view.finding->needle = "one";
    view.finding->matches = {{0, 3}, {8, 11}};
    view.finding->current = 1;
  });
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.find_bar_open = true; });
  close();
  EXPECT_FALSE(shell(open).find_bar_open);
  EXPECT_EQ(shell(open).keyboard(window_of(open), *app), KeyboardHolder::Page);
  EXPECT_FALSE(page(open).read(*app).finding.has_value());
  EXPECT_EQ(page(open).read(*app).session.selected_text(), "one");
  EXPECT_EQ(page(open).read(*app).session.cursor_offset(), 11u);

  ::testing::internal::CaptureStderr();
  // The capture has to be running before the notice is emitted, and the pending work must be done
  // before the captured text is fetched.
  shell(open).outline.update(
      *app, [](quenna_app::outline::Outline&, ui::Context<quenna_app::outline::Outline>& cx) {
        cx.emit(quenna_app::outline::OutlineEvent{
            quenna_app::outline::OutlineEvent::Notice{"the outline has a fault"}});
      });
  app->run_until_parked();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quenna: the outline has a fault\n");
  EXPECT_EQ(shell(open).message, "the outline has a fault");
  EXPECT_FALSE(shell(open).passing);
}

}  // namespace
}  // namespace quenna_app::shell
