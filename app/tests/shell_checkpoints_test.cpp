/*
 * Checks when a shell flags a step of its history as a checkpoint, when it writes the document
 * without asking, and where a flagged step goes next. Time passes only through `wait`, which makes
 * the pause after an edit exact to the second. `mark` flags the present step, gives the history to
 * the window's own pane and, if another window is on the same document, defers a hand-over until
 * the update ends. The pane's `sources` count shows how often it was given a history, so the tests
 * can tell one delivery from two.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/checkpoints.hpp"
#include "app/tests/shell_fixture.hpp"
#include "core/checkpoint.hpp"
#include "core/session.hpp"

namespace quenna_app::shell {
namespace {

using quenna::session::Session;
using Secs = std::chrono::seconds;

class ShellCheckpointsTest : public quenna_app::testing::ShellFixture {
 protected:
  std::size_t checkpoints(const quenna_app::window::Open& open) {
    return shell(open).history.checkpoints().size();
  }
  void type(const quenna_app::window::Open& open, const char* text) {
    edit(open, [&](Session& s) { ASSERT_TRUE(s.insert(text)); });
  }
  // Moving the clock only makes timers due; running until parked lets them act before the test
  // looks.
  void wait(Secs by) {
    app->advance_clock(by);
    app->run_until_parked();
  }
};

TEST_F(ShellCheckpointsTest, PauseMarksAndWritesThirtySecondsAfterTheLastEdit) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  ASSERT_EQ(checkpoints(open), 1u);  // the new document's own

  type(open, "a");
  wait(Secs(20));
  type(open, "b");  // postpones the pause
  wait(Secs(20));
  // 40 seconds have passed since "a" but only 20 since "b", so a pause counted from the first edit
  // would already have fired.
  EXPECT_EQ(checkpoints(open), 1u);
  EXPECT_EQ(shell(open).writes_without_asking, 0u);

  // This brings the time since "b" to 20 + 10 = 30 seconds.
  wait(Secs(10));
  EXPECT_EQ(checkpoints(open), 2u);
  EXPECT_EQ(shell(open).writes_without_asking, 1u);
  // The checkpoint stands at the present version.
  const Shell& s = shell(open);
  auto flagged = s.history.checkpoints();
  // The versions are compared by their operations: the newest checkpoint must cover what the live
  // document holds now, including "b".
  EXPECT_EQ(flagged.back()->version.operations(),
            quenna::checkpoint::Version{page(open).read(*app).session.peer.doc()->state_frontiers()}
                .operations());

  // Nothing more without another edit.
  wait(Secs(60));
  EXPECT_EQ(checkpoints(open), 2u);
  EXPECT_EQ(shell(open).writes_without_asking, 1u);
}

// The edit starts a pause and the window closes before it ends. The wait of 31 seconds goes past
// the 30, so a timer that outlived its window would show as a second checkpoint or a write.
TEST_F(ShellCheckpointsTest, PauseOfAClosedWindowDoesNothing) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  type(open, "a");
  window_of(open).close();
  app->run_until_parked();
  wait(Secs(31));
  // Read through the handle the test still holds, since the window is gone. The one checkpoint is
  // the new document's own.
  EXPECT_EQ(open.shell.read(*app).history.checkpoints().size(), 1u);
  EXPECT_EQ(open.shell.read(*app).writes_without_asking, 0u);
}

// The pause writes when it flagged a step or the window is still edited: a checkpoint taken
// by hand (as Save does) is not rewritten by the pause, a document still edited is.
TEST_F(ShellCheckpointsTest, PauseWritesOnlyANewCheckpointOrAnEditedDocument) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Typed and taken back: a new engine state, but the text equals the file.
  type(open, "a");
  // Insert and delete leave the text as it was, so the shell is not edited, yet both are
  // operations and move the version on.
  edit(open, [](Session& s) { ASSERT_TRUE(s.backspace(1)); });
  ASSERT_FALSE(shell(open).edited);
  // The step is flagged by hand before the pause ends. The pause then finds no new step to flag
  // and no edit, and has neither reason to write.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { s.mark(cx); });
  wait(Secs(30));
  EXPECT_EQ(shell(open).writes_without_asking, 0u);

  type(open, "b");
  ASSERT_TRUE(shell(open).edited);
  // Again the pause finds its step flagged already, but the document is still edited, and that
  // alone is enough for one write.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { s.mark(cx); });
  wait(Secs(30));
  EXPECT_EQ(shell(open).writes_without_asking, 1u);
}

// A second mark at an unchanged version answers nothing and does not give the pane its history
// again. The two checkpoints at the end are the new document's own and the one marked here.
TEST_F(ShellCheckpointsTest, MarkFlagsTheStepOnceAtAVersion) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  type(open, "hello");
  // Read after typing, so that only what `mark` delivers is counted from here on.
  std::size_t sources = shell(open).history_pane.read(*app).sources;
  auto first =
      with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { return s.mark(cx); });
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->checkpoint.has_value());
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, sources + 1);
  auto again =
      with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { return s.mark(cx); });
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, sources + 1);
  EXPECT_EQ(checkpoints(open), 2u);
}

// What decides is whether the document has a path of its own. New and imported documents have none
// and start with one checkpoint; those with a path start with none, with or without a history.
TEST_F(ShellCheckpointsTest, OnlyANewOrImportedDocumentBeginsOnACheckpoint) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> path;
    std::optional<std::filesystem::path> imported_from;
    bool with_history;
    std::size_t expected;
  };
  const Case cases[] = {
      {"new", std::nullopt, std::nullopt, false, 1},
      {"imported", std::nullopt, "/tmp/draft.md", false, 1},
      {"bundle", "/tmp/draft.quenna", std::nullopt, false, 0},
      {"json", "/tmp/draft.quenna.json", std::nullopt, false, 0},
      {"bundle with history", "/tmp/draft.quenna", std::nullopt, true, 0},
  };
  for (const Case& c : cases) {
    document::OpenDocument doc = document::OpenDocument::empty_numbered(1);
    // Only the fields are set. The test creates no files at these paths.
    doc.path = c.path;
    doc.imported_from = c.imported_from;
    if (c.with_history) doc.history = quenna::checkpoint::History::make_default();
    quenna_app::window::Open open = this->open(std::move(doc));
    EXPECT_EQ(checkpoints(open), c.expected) << c.name;
  }
}

// The pane can get a history in two ways, and they treat the view differently: a replacement keeps
// where the writer put it, while a first source resets the placement and clears `moved`.
TEST_F(ShellCheckpointsTest, GraphGetsAReplacementOrAFirstSourceAfterRecording) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  auto placed = [&] {
    shell(open).history_pane.update(
        *app, [](history_pane::HistoryPane& pane, ui::Context<history_pane::HistoryPane>&) {
          // Stands in for a writer moving the view by hand. The value differs from the 2 expected
          // after a fresh fit, so the two outcomes cannot be confused.
          pane.placements[0] = 0;
          pane.moved = true;
        });
  };
  placed();
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    s.give_the_graph_the_history(cx);
  });
  // A view the writer moved keeps its place under a new history.
  EXPECT_EQ(shell(open).history_pane.read(*app).placements[0], 0);

  // Steps typed but not yet recorded reach the map's first source.
  page(open).update(*app, [](DocumentView& view, ui::Context<DocumentView>&) {
    // Goes straight to the view's session, so the shell's history does not hold this step yet when
    // its size is read below.
    ASSERT_TRUE(view.session.insert("unrecorded"));
  });
  std::size_t steps = shell(open).history.steps.size();
  with_shell(open,
             [](Shell& s, ui::Window&, ui::Context<Shell>& cx) { s.give_the_graph_a_quenna(cx); });
  const auto& pane = shell(open).history_pane.read(*app);
  // A first history fits every view afresh.
  EXPECT_EQ(pane.placements[0], 2);
  EXPECT_FALSE(pane.moved);
  EXPECT_GT(shell(open).history.steps.size(), steps);
  ASSERT_TRUE(pane.source != nullptr);
  // The source must be built after the recording. Built before it, its current step would be an
  // older one than the last in the history.
  EXPECT_EQ(pane.source->current->id, shell(open).history.steps.back().id);
}

// Follows one marked step from the first window to the second. Delivery waits until the sender's
// update is over, and the receiver must not send the step back.
TEST_F(ShellCheckpointsTest, HandOverReachesTheOtherWindowOnceWithoutEcho) {
  quenna_app::window::Open first = this->open(document::OpenDocument::empty_numbered(1));
  quenna_app::window::Open second = open_beside(first);
  ASSERT_EQ(shell(first).exchange.read(*app).windows().size(), 2u);
  type(first, "words");

  // Both counts are taken after typing and before the mark, so each difference below belongs to
  // the mark alone.
  std::size_t first_sources = shell(first).history_pane.read(*app).sources;
  std::size_t second_sources = shell(second).history_pane.read(*app).sources;
  std::optional<quenna::checkpoint::Step> marked;
  with_shell(first, [&](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    marked = s.mark(cx);
    ASSERT_TRUE(marked.has_value());
    // Deferred: the other window has nothing yet.
    EXPECT_TRUE(s.share_deferred);
  });
  // The update is over: the hand-over has run.
  const auto& theirs = shell(second).history;
  // The other window has a history of its own, so the step is looked up by its id and not by its
  // position.
  auto found = std::find_if(theirs.steps.begin(), theirs.steps.end(),
                            [&](const auto& step) { return step.id == marked->id; });
  ASSERT_NE(found, theirs.steps.end());
  EXPECT_TRUE(found->checkpoint.has_value());
  // One more, not two: the flagged step arrives in a single delivery.
  EXPECT_EQ(shell(second).history_pane.read(*app).sources, second_sources + 1);
  // The sender's own map was given the history once by `mark`; nothing came back.
  EXPECT_EQ(shell(first).history_pane.read(*app).sources, first_sources + 1);
  EXPECT_FALSE(shell(first).share_deferred);
}

// With no other window on the document there is nobody to hand the step to. The flag is read
// inside the same update, before a deferred hand-over could have run and cleared it.
TEST_F(ShellCheckpointsTest, AloneNothingIsDeferred) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  type(open, "words");
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    ASSERT_TRUE(s.mark(cx).has_value());
    EXPECT_FALSE(s.share_deferred);
  });
}

TEST_F(ShellCheckpointsTest, AClosedWindowNoLongerReceivesOrCountsAsLive) {
  quenna_app::window::Open first = this->open(document::OpenDocument::empty_numbered(1));
  {
    // The inner block drops the test's handle as well as closing the window, so nothing here keeps
    // the second shell in use when the first marks its step.
    quenna_app::window::Open second = open_beside(first);
    window_of(second).close();
    app->run_until_parked();
  }
  type(first, "words");
  with_shell(first, [](Shell& s, ui::Window&, ui::Context<Shell>& cx) {
    ASSERT_TRUE(s.mark(cx).has_value());
    EXPECT_FALSE(s.share_deferred);
  });
}

}  // namespace
}  // namespace quenna_app::shell
