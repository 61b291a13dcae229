/*
 * Drives a document view over a small document with one choice point and checks what the view
 * keeps, resets and announces. The fixture ties an application, a headless window and the view
 * together, and its subscriptions append what the view emits to vectors that the tests read
 * afterwards. A typical test edits the session inside `update`, calls `refresh`, and then compares
 * the rendering and the recorded events with known values. The order matters: `rendered` is read
 * after a refresh, while `map` is asked directly and follows the session's commits by itself. The
 * remaining tests cover going back to a recorded step, the choice of the text being edited, and
 * the numbers and counter names of the deeds.
 */
#include "canvas/document.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/spans.hpp"
#include "core/checkpoint.hpp"
#include "core/document.hpp"
#include "core/history.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document::document_view_test {

using quenna::Ulid;
using quenna::node::Node;
using quenna::session::Session;

// The first half is fixed at 9, so the same small number gives an equal id wherever it is used. A
// test can therefore name a node of `take_document` without holding on to it: `node_id(8)` is the
// take "zw".
Ulid node_id(std::uint64_t n) { return Ulid{9, n}; }

// "ab" (2), then choice point 6 with takes "xy" (7) and "zw" (8), then " end" (10), the first
// take shown: "abxy end".
quenna::document::Document take_document() {
  // Shown with its first take the text has 8 characters: "ab" is [0, 2), "xy" is [2, 4) and " end"
  // is [4, 8). The offsets and lengths in the tests below count on this layout. The configuration
  // is left empty, so the first take is shown by default and not by an entry for node 6.
  return quenna::document::Document{
      Node::seq(node_id(1), {Node::text(node_id(2), "ab"),
                             Node::alt(node_id(6), {Node::text(node_id(7), "xy"),
                                                    Node::text(node_id(8), "zw")}),
                             Node::text(node_id(10), " end")}),
      {},
      {}};
}

// The message is streamed only when the expectation fails, because the gtest macro skips the
// stream on success; `error()` is therefore not called on a result that holds a value. A failure
// is not fatal, so the calling test carries on.
void must(const quenna::session::Result<void>& result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

// A view over `take_document` in an application with a test clock and one headless window;
// the view's events are written down as they arrive.
struct ViewFixture : ::testing::Test {
  // Members are initialised in declaration order, and the later ones use the earlier: the
  // application takes the clock, and the window takes the application and the platform. Moving one
  // of them up would hand over an object not yet built.
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  std::unique_ptr<ui::Window> window =
      std::make_unique<ui::Window>(*app, platform, ui::WindowOptions{{0, 0, 800, 600}, "v", true});
  ui::Entity<DocumentView> view;
  std::vector<ViewEvent> events;
  std::vector<CommentFollowed> followed;
  int notified = 0;
  std::vector<ui::Subscription> subscriptions;

  ViewFixture() {
    // The view has to exist before the subscriptions below, since each of them is made on it. The
    // recorders therefore start empty and do not cover what happens while the view is being built.
    view = app->new_entity<DocumentView>([](ui::Context<DocumentView>& cx) {
      return DocumentView::with_session(Session(take_document()), typography::Typography{}, cx);
    });
    // The callbacks capture `this` and write into members of the fixture, so the subscriptions
    // must not outlive it. Keeping them in a vector holds them for the whole test and lets the
    // destructor end them at a chosen moment.
    subscriptions.push_back(
        app->subscribe<ViewEvent>(view, [this](const ui::Entity<DocumentView>&, const ViewEvent& e,
                                               ui::App&) { events.push_back(e); }));
    subscriptions.push_back(app->subscribe<CommentFollowed>(
        view, [this](const ui::Entity<DocumentView>&, const CommentFollowed& e, ui::App&) {
          followed.push_back(e);
        }));
    subscriptions.push_back(
        app->observe(view, [this](const ui::Entity<DocumentView>&, ui::App&) { ++notified; }));
  }
  // Tears down from the dependent end: first the callbacks that point into the fixture, then the
  // view handle, then the window, all while the application and the platform are still alive.
  ~ViewFixture() override {
    subscriptions.clear();
    view = {};
    window.reset();
  }

  const DocumentView& read() const { return view.read(*app); }
  template <typename F>
  decltype(auto) update(F&& f) {
    // With `decltype(auto)` the caller gets exactly what `f` returns, a reference included. The
    // view and its context are valid for `f` during the call, which is how the tests reach the
    // mutable state.
    return view.update(*app, std::forward<F>(f));
  }
  void refresh() {
    update([](DocumentView& v, ui::Context<DocumentView>& cx) { v.refresh(cx); });
  }
};

TEST_F(ViewFixture, WithSessionGivesTheInitialState) {
  const DocumentView& v = read();
  const frame::Frame frame = v.frame.get();
  // The cast gives null for a checker of another type, so a wrong default shows up as a failed row
  // of the table instead of ending the test.
  auto* no_spelling = dynamic_cast<spelling::NoSpelling*>(v.spell_checker.get());
  // The conditions are all evaluated while the table is built, before a row is reported. A
  // condition that follows a pointer must therefore test it first in the same expression, as the
  // rows for the rendering and the empty frame do.
  const struct {
    const char* state;
    bool holds;
  } table[] = {
      {"rendered is the session's document",
       v.rendered != nullptr && v.rendered->text == "abxy end" &&
           *v.rendered ==
               spans::render_with(v.session.document.root, v.session.document.configuration)},
      {"no cached map", !v.map_cache.get().has_value()},
      {"refocus clear", !v.refocus},
      {"keyboard on the page", v.edited_column == frame::ColumnId::page()},
      {"caret bias after", v.caret_bias},
      {"no goal x", !v.goal_x.has_value()},
      {"no selection-start alternatives", v.selection_start_alternatives.empty()},
      {"caret visible", v.caret_visible},
      {"not dragging", !v.dragging},
      {"no marked text", !v.marked_text.has_value()},
      {"no word being typed", !v.word_being_typed.has_value()},
      {"no chooser", !v.chooser.has_value()},
      {"no stack", !v.stack.has_value()},
      {"no comparison", !v.comparison.has_value()},
      {"nothing hovered", !v.hovered_choice_point && !v.hovered_stack_row},
      {"no offered name", !v.offered_name.has_value() && !v.hover_task.has_value()},
      {"no flash", !v.flashing.has_value()},
      {"no finding", !v.finding.has_value()},
      {"spell checker is NoSpelling", no_spelling != nullptr},
      {"spell check on", v.spell_check},
      {"no sweep", !v.sweep_task.has_value()},
      {"no comment read", !v.comment_read.has_value()},
      {"no comment followed", !v.last_followed_comment.has_value()},
      {"no remote carets", v.remote_anchors.empty()},
      {"no bottom reserve", v.bottom_reserve == 0},
      {"empty frame", !frame.painted && frame.page != nullptr && frame.page->blocks.empty()},
      {"reveal caret set", v.reveal_caret.get()},
      {"no reveal span", !v.reveal_span.get().has_value()},
      {"reveal match clear", !v.reveal_match.get()},
      {"no reveal offset", !v.reveal_offset.get().has_value()},
      {"no last width", !v.last_width.get().has_value()},
      {"cells held by the view alone", v.frame.use_count() == 1 && v.prepared.use_count() == 1},
  };
  // Expectations that do not stop the test let one run list every state that is off, each by its
  // name.
  for (const auto& row : table) EXPECT_TRUE(row.holds) << row.state;
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(followed.empty());
}

TEST(NoSpelling, MarksNothingAndStaysAtGenerationZero) {
  spelling::NoSpelling checker;
  EXPECT_TRUE(checker.misspelled("teh wrod is speled wrogn").empty());
  EXPECT_TRUE(checker.guesses("teh").empty());
  // Learning and ignoring are called with words that occur in the next text. The generation must
  // still be 0 afterwards, so a reader that compares generations sees no change from this checker.
  checker.learn("teh");
  checker.ignore("wrod");
  EXPECT_TRUE(checker.misspelled("teh wrod").empty());
  EXPECT_EQ(checker.generation(), 0u);
}

TEST_F(ViewFixture, RefreshEmitsOneChangedAndRendersAgain) {
  // Holding the old handle keeps the old rendering alive. Its address cannot be reused, so the
  // inequality below really means that a new object was made.
  const SharedRendered before = read().rendered;
  // Nothing changed: still one event and a new handle.
  refresh();
  EXPECT_EQ(events, (std::vector<ViewEvent>{ViewEvent::Changed}));
  // The first comparison is between handles and the second between contents: the refresh gives
  // another object with an equal value.
  EXPECT_NE(read().rendered, before);
  EXPECT_EQ(*read().rendered, *before);
  // The exact number of notifications is left open. The count is kept so that the second refresh
  // can be checked to add to it.
  const int notified_once = notified;
  EXPECT_GE(notified_once, 1);

  update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.session.goto_biased(0, quenna::cursor::Bias::After);
    must(v.session.insert("Q"));
    // The typed word, the goal x and the cleared reveal flag are planted by hand so that the reset
    // is visible. With default values the expectations after the refresh would hold even if it
    // left them alone.
    v.word_being_typed = TypedWord{frame::ColumnKind::Page, 0, 1};
    v.goal_x = 12.5f;
    v.reveal_caret.set(false);
    v.refresh(cx);
  });
  EXPECT_EQ(events, (std::vector<ViewEvent>{ViewEvent::Changed, ViewEvent::Changed}));
  EXPECT_GT(notified, notified_once);
  const DocumentView& v = read();
  EXPECT_EQ(v.rendered->text, "Qabxy end");
  EXPECT_FALSE(v.word_being_typed.has_value());
  EXPECT_FALSE(v.goal_x.has_value());
  EXPECT_TRUE(v.reveal_caret.get());
}

// Typing patches the rendering and renews only the typed runs among those it was made from;
// an edit of the structure after it splices against those runs, which must be the typed ones.
TEST_F(ViewFixture, TheRenderingFollowsTypingAndAStructuralEditAfterIt) {
  // Compares the view's incremental state with one computed from scratch. The runs are turned into
  // strings and checked here, which shows the differing run on failure; the rendering is compared
  // as a whole and returned, so the caller can name the step.
  const auto as_fresh = [](const DocumentView& v) {
    const quenna::document::Document& d = v.session.document;
    std::vector<std::string> runs;
    for (const quenna::rope::Rope& run : v.rendered_from->runs) runs.push_back(run.to_string());
    std::vector<std::string> fresh_runs;
    for (const quenna::rope::Rope& run : spans::shown_runs(d.root, d.configuration).runs) {
      fresh_runs.push_back(run.to_string());
    }
    EXPECT_EQ(runs, fresh_runs);
    return *v.rendered == spans::render_with(d.root, d.configuration);
  };
  // Offset 2 in " end" lies between "e" and "n". Typing "k" and "l" there makes the run " eklnd",
  // and the caret ends up after the "l", which is where the break below cuts.
  update([](DocumentView& v, ui::Context<DocumentView>&) { v.session.set_cursor(node_id(10), 2); });
  for (const char* typed : {"k", "l"}) {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      must(v.session.insert(typed));
      v.refresh(cx);
    });
    // A change must be recorded here. Equal text alone would not tell a patch from a complete
    // rendering, since both give the same result.
    EXPECT_TRUE(read().rendered_change.has_value()) << "patched, not rendered whole";
    EXPECT_TRUE(as_fresh(read())) << typed;
  }
  EXPECT_EQ(read().rendered->text, "abxy eklnd");
  update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    must(v.session.break_at_cursor(quenna::node::MarkerKind::para()));
    v.refresh(cx);
  });
  EXPECT_TRUE(read().rendered_change.has_value()) << "spliced, not rendered whole";
  EXPECT_TRUE(as_fresh(read()));
  // The break shows as two newlines between the blocks, which is why "ekl" and "nd" stand that far
  // apart.
  EXPECT_EQ(read().rendered->text, "abxy ekl\n\nnd");
}

TEST_F(ViewFixture, RefreshClosesAnOpenChooserAndRefocusesOnlyThen) {
  const struct {
    bool chooser;
    bool refocus_before;
    // The expected flag is the old flag or an open chooser: closing a chooser sets it, and a
    // refresh without one leaves it as it was. The third row shows that a pending refocus is not
    // lost.
    bool refocus_after;
  } cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      if (c.chooser) v.chooser = alternatives::Chooser{};
      v.refocus = c.refocus_before;
      v.refresh(cx);
      EXPECT_FALSE(v.chooser.has_value());
      EXPECT_EQ(v.refocus, c.refocus_after) << c.chooser << c.refocus_before;
    });
  }
  // Three cases ran on the same view, one refresh in each, so closing a chooser adds no event of
  // its own.
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(ViewFixture, RefreshReadsAnOpenComparisonAgain) {
  update([](DocumentView& v, ui::Context<DocumentView>& cx) {
    // Reads the document as if take 8 were chosen at choice point 6, while the page goes on
    // showing take 7. Both texts have 8 characters.
    v.comparison = comparison::Comparison::read(v, node_id(6), node_id(8));
    EXPECT_EQ(v.comparison->rendered->text, "abzw end");
    EXPECT_EQ(v.comparison->configuration.at(node_id(6)), node_id(8));
    EXPECT_EQ(v.comparison->map->len, 8u);
    // Offset 8 is the end of the page, in the run after the choice point. That run belongs to both
    // readings, so the "!" must appear in the comparison as well as on the page.
    v.session.goto_biased(8, quenna::cursor::Bias::After);
    must(v.session.insert("!"));
    v.refresh(cx);
    ASSERT_TRUE(v.comparison.has_value());
    EXPECT_EQ(v.comparison->alt, node_id(6));
    EXPECT_EQ(v.comparison->take, node_id(8));
    EXPECT_EQ(v.comparison->rendered->text, "abzw end!");
    EXPECT_EQ(v.rendered->text, "abxy end!");
  });
}

TEST_F(ViewFixture, MapIsSharedUntilACommitChangesTheVersion) {
  update([](DocumentView& v, ui::Context<DocumentView>&) {
    // The returned handle is held throughout, so the comparisons below are between live objects.
    // An equal handle means that the cached map was given out again; a different one means that it
    // was built anew.
    const auto first = v.map();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->len, 8u);
    EXPECT_EQ(v.map(), first);
    // A placement commits nothing.
    v.session.goto_biased(3, quenna::cursor::Bias::After);
    EXPECT_EQ(v.map(), first);

    // The insert is a commit, so the next call must build a map of 8 + 1 = 9 characters. No
    // refresh is involved: `map` notices the change when it is asked.
    must(v.session.insert("Z"));
    const auto second = v.map();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->len, 9u);
    EXPECT_EQ(v.map(), second);
  });
}

TEST(DocumentViewDeathTest, MapCalledWhileItsCacheIsBorrowedStops) {
  // In this style the child process runs the test binary again from the start instead of going on
  // from a fork. The whole setup therefore stands inside the statement, where the child builds its
  // own application and view.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto app = ui::App::create(ui::AppOptions{std::make_shared<ui::TestClock>(), 1});
        auto view = app->new_entity<DocumentView>([](ui::Context<DocumentView>& cx) {
          return DocumentView::with_session(Session(take_document()), typography::Typography{}, cx);
        });
        const DocumentView& v = view.read(*app);
        auto held = v.map_cache.borrow_mut();
        (void)v.map();
      },
      "cell: already borrowed");
}

TEST_F(ViewFixture, ContinueFromAStepThatCannotBeContinuedChangesNothing) {
  quenna::checkpoint::History history = quenna::checkpoint::History::make_default();
  update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.session.record(history);
    v.session.goto_biased(3, quenna::cursor::Bias::After);
    // The column, the mark and the goal x are given values that a successful continue would reset,
    // as the next test shows. A reset made before the step was looked up would be caught here.
    v.edited_column = frame::ColumnId::row(node_id(8));
    v.marked_text = CharRange{1, 3};
    v.goal_x = 40;
    const auto caret = v.session.caret;

    // The history holds no step with id 77, so the lookup fails.
    const auto result = v.continue_from(history, node_id(77), *window, cx);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<quenna::history::HistoryError::CheckpointNotFound>());
    EXPECT_EQ(v.session.caret, caret);
    EXPECT_EQ(v.edited_column, frame::ColumnId::row(node_id(8)));
    EXPECT_EQ(v.marked_text, (CharRange{1, 3}));
    EXPECT_EQ(v.goal_x, 40.0f);
  });
  EXPECT_TRUE(events.empty());
}

TEST_F(ViewFixture, ContinueFromAStepPutsTheKeyboardOnThePage) {
  quenna::checkpoint::History history = quenna::checkpoint::History::make_default();
  update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.session.record(history);
    // The first step was recorded before any edit, so it stands for "abxy end" with take 7 shown.
    const quenna::checkpoint::StepId loaded = history.steps.front().id;
    // Both a choice and a text edit follow the recorded step. Going back has to undo the two of
    // them for the page to read "abxy end" again.
    must(v.session.select_alternative(node_id(6), node_id(8)));
    must(v.session.insert("Q"));
    v.session.record(history);
    // This refresh accounts for the first `Changed` in the list at the end; the second comes from
    // `continue_from`.
    v.refresh(cx);
    v.edited_column = frame::ColumnId::row(node_id(8));
    v.marked_text = CharRange{0, 1};
    v.goal_x = 7;

    const auto result = v.continue_from(history, loaded, *window, cx);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->step.id, loaded);
    EXPECT_EQ(v.rendered->text, "abxy end");
    EXPECT_EQ(v.edited_column, frame::ColumnId::page());
    EXPECT_FALSE(v.marked_text.has_value());
    EXPECT_FALSE(v.goal_x.has_value());
  });
  EXPECT_TRUE(window->is_focused(read().focus));
  // The caret placed at the start announces itself after the refresh.
  EXPECT_EQ(events, (std::vector<ViewEvent>{ViewEvent::Changed, ViewEvent::Changed,
                                            ViewEvent::CaretMoved}));
}

TEST_F(ViewFixture, EditedTextFollowsTheColumnThatHoldsTheKeyboard) {
  update([](DocumentView& v, ui::Context<DocumentView>&) {
    spans::Rendered row_rendered;
    // The text "row" matches no rendering of the document, so the row's handle cannot be confused
    // with the page or the comparison.
    row_rendered.text = "row";
    auto row_text = std::make_shared<const spans::Rendered>(row_rendered);
    stack::Stack stack{node_id(6), {}};
    stack::StackRow row;
    row.take = node_id(7);
    row.rendered = row_text;
    stack.rows.push_back(row);
    auto compared = comparison::Comparison::read(v, node_id(6), node_id(8));
    const SharedRendered page = v.rendered;
    // The page is the fallback: when the column named by `edited` is not there, because the stack
    // is closed, the row is missing or the comparison is closed, the page's rendering is expected.
    // The handles are compared, so an equal copy would not pass.
    const struct {
      const char* name;
      frame::ColumnId edited;
      bool stack_open;
      bool comparison_open;
      SharedRendered expected;
    } cases[] = {
        {"page", frame::ColumnId::page(), true, false, page},
        {"stack row", frame::ColumnId::row(node_id(7)), true, false, row_text},
        {"missing stack row", frame::ColumnId::row(node_id(8)), true, false, page},
        {"row without a stack", frame::ColumnId::row(node_id(7)), false, false, page},
        {"comparison", frame::ColumnId::comparison(), false, true, compared.rendered},
        {"comparison closed", frame::ColumnId::comparison(), false, false, page},
    };
    for (const auto& c : cases) {
      v.edited_column = c.edited;
      v.stack = c.stack_open ? std::optional(stack) : std::nullopt;
      v.comparison = c.comparison_open ? std::optional(compared) : std::nullopt;
      EXPECT_EQ(v.edited_text(), c.expected) << c.name;
    }
  });
}

TEST(DocumentViewEvents, ValuesAndUsageCounters) {
  EXPECT_EQ(static_cast<int>(ViewEvent::Changed), 0);
  EXPECT_EQ(static_cast<int>(ViewEvent::CaretMoved), 1);
  const struct {
    Deed deed;
    int value;
    const char* counter;
  } table[] = {
      {Deed::Typed, 0, "writing.active_minutes"},
      {Deed::Forked, 1, "take.forked"},
      {Deed::Cycled, 2, "take.cycled"},
      {Deed::Chosen, 3, "take.chosen"},
      {Deed::TakeDeleted, 4, "take.deleted"},
      {Deed::Collapsed, 5, "take.collapsed"},
      {Deed::TakesOpened, 6, "takes.opened"},
      {Deed::Stacked, 7, "takes.stacked"},
      {Deed::Compared, 8, "takes.compared"},
      {Deed::HeadingSet, 9, "heading.set"},
      {Deed::SpellingLearned, 10, "spelling.learned"},
      {Deed::SpellingIgnored, 11, "spelling.ignored"},
      {Deed::SpellingCorrected, 12, "spelling.corrected"},
      {Deed::CommentVisited, 13, "comment.visited"},
      {Deed::Replaced, 14, "find.replaced"},
  };
  // Fixes the number and the counter name of each listed deed together, so inserting or reordering
  // a deed in the middle fails here.
  for (const auto& row : table) {
    EXPECT_EQ(static_cast<int>(row.deed), row.value);
    EXPECT_EQ(usage_counter(row.deed), row.counter) << row.value;
  }
}

}  // namespace quenna_canvas::document::document_view_test
