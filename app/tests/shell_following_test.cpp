/*
 * Checks what a shell does when its page changes: which usage counter a deed adds to, how the
 * title and the edited flag are worked out, and what a notification does to messages, history,
 * outline and find bar. The counting tests use a bare application whose Counting global writes
 * into the fixture, so a test moves time by changing seconds and reads the result from added. The
 * later tests open whole windows, act through edit, move_caret, repaint or deed, and read the
 * shell's fields afterwards. Much of what they guard is tied to the engine state: a new state
 * triggers work, a repeated one must not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings.hpp"
#include "app/shell/following.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "ui/app.hpp"

namespace quenna_app::shell::following {
namespace {

using telemetry::counting::Counting;

// An application whose usage counting records what it adds and reads a settable clock.
class DeedCountingTest : public ::testing::Test {
 protected:
  // Both lambdas capture this, so they use the fixture's current values on each call: assigning to
  // seconds is enough to move the clock. The starting time, 1,700,000,000, falls on second 20 of
  // its minute, because 28,333,333 × 60 is 1,699,999,980.
  DeedCountingTest() {
    app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
    Counting counting;
    counting.minute_clock = [this] { return seconds / 60; };
    counting.add = [this](UsageEvent e) { added.push_back(e); };
    app->set_global(std::move(counting));
  }
  // Replaces the whole settings store, with only telemetry differing from the defaults. An empty
  // optional stands for a setting that was never chosen, which is distinct from false.
  void set_telemetry(std::optional<bool> on) {
    settings::Store store;
    store.settings.telemetry = on;
    app->set_global(std::move(store));
  }

  std::shared_ptr<ui::App> app;
  std::int64_t seconds = 1'700'000'000;
  std::vector<UsageEvent> added;
};

TEST_F(DeedCountingTest, EachDeedAddsToItsCounter) {
  struct Case {
    std::uint8_t deed;
    std::string_view counter;
  };
  // The literals are written out rather than taken from the code under test, so renaming a counter
  // or renumbering a deed fails here.
  const Case cases[] = {
      {0, "writing.active_minutes"},
      {1, "take.forked"},
      {2, "take.cycled"},
      {3, "take.chosen"},
      {4, "take.deleted"},
      {5, "take.collapsed"},
      {6, "takes.opened"},
      {7, "takes.stacked"},
      {8, "takes.compared"},
      {9, "heading.set"},
      {10, "spelling.learned"},
      {11, "spelling.ignored"},
      {12, "spelling.corrected"},
      {13, "comment.visited"},
      {14, "find.replaced"},
  };
  for (const Case& c : cases) {
    // Cleared on each round so that the size check sees this deed alone.
    added.clear();
    count_deed(*app, c.deed);
    // An assert, because the next line reads added[0]. The deed is cast since a uint8_t would
    // print as a character.
    ASSERT_EQ(added.size(), 1u) << int(c.deed);
    EXPECT_EQ(telemetry::counting::name(added[0]), c.counter) << int(c.deed);
  }
  // The page names each deed's counter too; the two must never drift apart.
  for (std::uint8_t deed = 0; deed < 15; ++deed) {
    // The dereference relies on counter_of_deed having a value for 0 to 14. A deed added to the
    // page needs a counter here as well, and both loop bounds must grow with it.
    EXPECT_EQ(
        telemetry::counting::name(*counter_of_deed(deed)),
        quenna_canvas::document::usage_counter(static_cast<quenna_canvas::document::Deed>(deed)))
        << int(deed);
  }
  // The indexes the tally files them under.
  EXPECT_EQ(static_cast<int>(*counter_of_deed(0)), 1);
  // Deed numbers and tally indexes are separate numberings: deeds 13 and 14 are neighbours, yet
  // they are filed under 25 and 35. One cannot be cast to the other.
  EXPECT_EQ(static_cast<int>(*counter_of_deed(13)), 25);
  EXPECT_EQ(static_cast<int>(*counter_of_deed(14)), 35);
  added.clear();
  // 15 is the first number past the table, and an unknown deed must be ignored without adding
  // anything.
  count_deed(*app, 15);
  EXPECT_TRUE(added.empty());
}

TEST_F(DeedCountingTest, TelemetryFalseCountsNothingAndUnsetCounts) {
  set_telemetry(false);
  count_deed(*app, 1);
  count_deed(*app, 0);
  EXPECT_TRUE(added.empty());
  // The minute must stay unmarked while telemetry is off. Had the typed deed marked it, typing
  // later in that same minute with telemetry on would go uncounted.
  EXPECT_FALSE(app->global<Counting>().last_active_minute.has_value());
  set_telemetry(std::nullopt);
  count_deed(*app, 1);
  set_telemetry(true);
  count_deed(*app, 2);
  EXPECT_EQ(added, (std::vector{UsageEvent::TakeForked, UsageEvent::TakeCycled}));
}

TEST_F(DeedCountingTest, WithoutCountingNothingIsCounted) {
  // With the global gone there is neither a clock nor a sink, so count_deed has to look for it
  // before using it, for typing as well as for other deeds.
  app->remove_global<Counting>();
  count_deed(*app, 1);
  count_deed(*app, 0);
  EXPECT_TRUE(added.empty());
}

TEST_F(DeedCountingTest, TypingCountsOneActiveMinutePerClockMinute) {
  // 90 seconds of typing, one key a second, from second 50 of a minute: seconds 50–59, the
  // whole next minute and 0–20 of the one after.
  std::int64_t minute_start = (seconds / 60) * 60;
  // The bounds are inclusive, so 91 deeds are sent. Divided by 60, s gives 0 for 50 to 59, 1 for
  // 60 to 119 and 2 for 120 to 140: three different minutes, hence three counts.
  for (int s = 50; s <= 140; ++s) {
    seconds = minute_start + s;
    count_deed(*app, 0);
  }
  EXPECT_EQ(added.size(), 3u);
  // The mark holds the latest minute counted, not the first: 140 / 60 = 2 minutes after the
  // starting one.
  EXPECT_EQ(app->global<Counting>().last_active_minute, minute_start / 60 + 2);
}

TEST(Counting, NamesFollowTheTallyOrder) {
  using telemetry::counting::name;
  EXPECT_EQ(name(UsageEvent::AppLaunched), "app.launched");
  EXPECT_EQ(name(UsageEvent::ExportMarkdown), "export.markdown");
  EXPECT_EQ(name(UsageEvent::TakesSelectedFromCode), "takes.selected_from_code");
  EXPECT_EQ(name(UsageEvent::PaneExportAll), "pane.export_all");
  EXPECT_EQ(name(UsageEvent::FeedbackEmailed), "feedback.emailed");
}

TEST(ShellTitle, NameThenEmDashThenQuenna) {
  // The three escaped bytes are the em dash in UTF-8. The name is used as given, so a file's
  // extension stays in the title.
  EXPECT_EQ(title_for("Untitled"), "Untitled \xE2\x80\x94 Quenna");
  EXPECT_EQ(title_for("Book.quenna"), "Book.quenna \xE2\x80\x94 Quenna");
}

}  // namespace
}  // namespace quenna_app::shell::following

namespace quenna_app::shell::following {
namespace {

TEST(ShellState, OneStateInTwoOrdersReadsAsOne) {
  using zorl_common::ID;
  zorl_internal::version::Frontiers ab{ID{1, 5}, ID{2, 7}};
  zorl_internal::version::Frontiers ba{ID{2, 7}, ID{1, 5}};
  // The order in which the ids are listed carries no meaning. If it changed the result, an
  // unchanged document would look like a new state and be compared and recorded again.
  EXPECT_EQ(state_of(ab), state_of(ba));
  EXPECT_NE(state_of(ab), state_of(zorl_internal::version::Frontiers{ID{1, 5}}));
  EXPECT_TRUE(state_of(zorl_internal::version::Frontiers{}).empty());
}

}  // namespace
}  // namespace quenna_app::shell::following

#include "app/tests/shell_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna_app::shell {
namespace {

using quenna::testing::id;
using quenna_canvas::document::Deed;
using telemetry::counting::UsageEvent;

class ShellFollowingTest : public quenna_app::testing::ShellFixture {
 protected:
  // Returns the flag as the shell last worked it out; nothing is compared at this point.
  bool edited(const quenna_app::window::Open& open) { return shell(open).edited; }
};

TEST_F(ShellFollowingTest, EditedAnswersByComparingWithTheFile) {
  using quenna::session::Session;
  struct Case {
    const char* what;
    std::function<void(Session&)> change;
    bool edited;
  };
  // What counts is the content reached, not whether something was done: the first two cases change
  // the document and come back, and must read as unedited.
  const Case cases[] = {
      {"type then delete",
       [](Session& s) {
         ASSERT_TRUE(s.insert("q"));
         ASSERT_TRUE(s.backspace(1));
       },
       false},
      {"another take and back",
       [](Session& s) {
         ASSERT_TRUE(s.select_alternative(id(6), id(9)));
         ASSERT_TRUE(s.select_alternative(id(6), id(7)));
       },
       false},
      {"left on another take", [](Session& s) { ASSERT_TRUE(s.select_alternative(id(6), id(9))); },
       true},
      {"typed", [](Session& s) { ASSERT_TRUE(s.insert("q")); }, true},
  };
  // The file names the take it shows, as a written file does; or it has never recorded one,
  // and shows the first.
  quenna::document::Document naming = quenna::testing::alt_document();
  // Node 6 holds the alternatives and 7 is its first take, so this entry names the same take that
  // is shown when there is no entry.
  naming.configuration[id(6)] = id(7);
  quenna::document::Document silent = quenna::testing::alt_document();
  // With silent, going to take 9 and back to 7 must still read as unedited, although the file has
  // no entry for node 6. Comparing the configurations entry by entry would not be enough.
  for (const quenna::document::Document* written :
       std::initializer_list<const quenna::document::Document*>{&naming, &silent}) {
    for (const Case& c : cases) {
      // A clone, because both written documents are reused for all the cases and each case needs a
      // fresh window.
      quenna_app::window::Open open = this->open(holding(written->clone()));
      ASSERT_FALSE(edited(open)) << c.what;
      edit(open, [&](Session& s) { c.change(s); });
      EXPECT_EQ(edited(open), c.edited) << c.what << (written == &silent ? ", no entry" : "");
    }
  }
}

TEST_F(ShellFollowingTest, ImportedIsEditedUntilWritten) {
  document::OpenDocument doc = document::OpenDocument::empty_numbered(1);
  doc.imported_from = "/tmp/notes.md";
  quenna_app::window::Open open = this->open(std::move(doc));
  EXPECT_TRUE(edited(open));
  // The title takes the import's name without its extension. It carries no edited mark even though
  // the flag is true; the mark is put before it in the platform window's title.
  EXPECT_EQ(shell(open).title, "notes \xE2\x80\x94 Quenna");
  // A write leaves the import behind and empties the cache.
  with_shell(open, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.document.imported_from.reset();
    s.document.path = "/tmp/notes.quenna";
    // The engine state has not moved since the window opened, so an answer kept for that state has
    // to be dropped before sync compares again.
    s.document.compared = {};
    s.sync(w, cx);
  });
  EXPECT_FALSE(edited(open));
  EXPECT_EQ(shell(open).title, "notes.quenna \xE2\x80\x94 Quenna");
  // The export name loses the extension that the title keeps.
  EXPECT_EQ(shell(open).export_pane.read(*app).name, "notes");
}

TEST_F(ShellFollowingTest, CaretMovesAnswerFromTheCache) {
  quenna_app::window::Open open = this->open(holding(quenna::testing::alt_document()));
  // The file changes behind the cache's back: only a new engine state would notice.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) {
    // A fresh comparison would now find the page and the file different. The flag staying false
    // after the caret move therefore proves that nothing was compared again.
    s.document.file.document.root = quenna::node::Node::seq(id(1), {});
  });
  move_caret(open, 1);
  repaint(open);
  EXPECT_FALSE(edited(open));
  // The insert makes a new engine state, which the cached answer does not cover, so the altered
  // file is noticed at last.
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("q")); });
  EXPECT_TRUE(edited(open));
}

// The title is set when the name or the edited mark before it changes, and only then.
TEST_F(ShellFollowingTest, TitleIsSetOnlyWhenTheNameChanges) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  ui::HeadlessWindow& platform_window = *platform.last_window();
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("q")); });
  EXPECT_EQ(platform_window.title(), "\xE2\x80\xA2 Untitled \xE2\x80\x94 Quenna");
  // A sentinel written straight to the platform window. The second insert changes neither name nor
  // mark, so any needless title update would overwrite it.
  platform_window.set_title("set elsewhere");
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("q")); });
  EXPECT_EQ(platform_window.title(), "set elsewhere");
  with_shell(open, [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.document.path = "/tmp/Book.quenna.json";
    s.sync(w, cx);
  });
  EXPECT_EQ(platform_window.title(), "\xE2\x80\xA2 Book.quenna.json \xE2\x80\x94 Quenna");
  // Both parts of .quenna.json are removed for the export name, while the title keeps them.
  EXPECT_EQ(shell(open).export_pane.read(*app).name, "Book");
}

TEST_F(ShellFollowingTest, CaretMovesAndRepaintsLeaveAPassingMessage) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Puts up a message marked as passing, the kind that the next real edit takes away.
  auto pass = [&] {
    with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) {
      s.message = "Exported Untitled.md";
      s.passing = true;
    });
  };
  // The page as it opens counts as seen: its first notification starts no pause.
  repaint(open);
  EXPECT_FALSE(shell(open).pause.has_value());
  std::size_t before = shell(open).history.steps.size();
  pass();
  move_caret(open, 0);
  repaint(open);
  EXPECT_EQ(shell(open).message, "Exported Untitled.md");
  EXPECT_EQ(shell(open).history.steps.size(), before);

  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("q")); });
  EXPECT_FALSE(shell(open).message.has_value());
  EXPECT_FALSE(shell(open).passing);
  // A new baseline, since the edit has just recorded at least one step.
  std::size_t steps = shell(open).history.steps.size();
  EXPECT_GT(steps, before);

  // More notifications of the same engine state: nothing is recorded, the message stays.
  pass();
  repaint(open);
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>& cx) {
    view.refresh(cx);
    cx.notify();
  });
  // Lets the queued notifications run out, so the checks below see their effects rather than the
  // state before them.
  app->run_until_parked();
  EXPECT_EQ(shell(open).message, "Exported Untitled.md");
  EXPECT_EQ(shell(open).history.steps.size(), steps);

  // A status message that is not passing stays through an edit.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.passing = false; });
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("r")); });
  EXPECT_EQ(shell(open).message, "Exported Untitled.md");
}

TEST_F(ShellFollowingTest, FindCountGoesToTheFindBarOnEveryNotification) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  shell(open).find_bar.update(*app, [](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>&) {
    // Stale figures that the page, which has no search running, would never report. The caret move
    // alone must replace them with no current match and a count of 0.
    bar.current = 3;
    bar.count = 9;
  });
  move_caret(open, 0);
  EXPECT_FALSE(shell(open).find_bar.read(*app).current.has_value());
  EXPECT_EQ(shell(open).find_bar.read(*app).count, 0u);
}

TEST_F(ShellFollowingTest, OutlineKeepsTheLiveDocumentWhileTheHistoryIsOpen) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) { s.history_shown = true; });
  // Counts how often the pane was given the history, so the difference shows whether one edit
  // handed it over once or repeatedly.
  std::size_t sources = shell(open).history_pane.read(*app).sources;
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("hello")); });
  const auto& outline = shell(open).outline.read(*app);
  ASSERT_TRUE(outline.reading);
  EXPECT_TRUE(outline.reading->root == page(open).read(*app).session.document.root);
  // The map is given the history once for the new state.
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, sources + 1);
}

TEST_F(ShellFollowingTest, DeedsFromThePageAreCounted) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  deed(open, Deed::Forked);
  deed(open, Deed::Replaced);
  deed(open, Deed::Replaced);
  // Unlike typing, these deeds are not merged within a minute: two replacements give two entries,
  // in the order they happened.
  EXPECT_EQ(counted, (std::vector{UsageEvent::TakeForked, UsageEvent::FindReplaced,
                                  UsageEvent::FindReplaced}));
}

TEST_F(ShellFollowingTest, TypingInTwoWindowsWithinAMinuteCountsOneMinute) {
  quenna_app::window::Open first = this->open(document::OpenDocument::empty_numbered(1));
  quenna_app::window::Open second = this->open(document::OpenDocument::empty_numbered(2));
  // Starts at second 5 of a minute. Adding 30 gives second 35, still the same minute; adding 30
  // more gives 65, which is second 5 of the next one.
  seconds = (seconds / 60) * 60 + 5;
  deed(first, Deed::Typed);
  seconds += 30;
  deed(second, Deed::Typed);
  deed(first, Deed::Typed);
  // The last active minute belongs to the application, not to a window, so typing in the second
  // window adds nothing to a minute the first has already counted.
  EXPECT_EQ(counted, (std::vector{UsageEvent::WritingActiveMinutes}));
  seconds += 30;
  deed(second, Deed::Typed);
  EXPECT_EQ(counted.size(), 2u);
}

}  // namespace
}  // namespace quenna_app::shell
