/*
 * Opens headless windows through ShellFixture and checks the Shell behind each one: its first
 * state, how its panes react to the page, what seating another document renews or keeps, who holds
 * the keyboard, and how shells share an exchange. A test acts on the page or the shell, lets
 * queued work run, then reads the entities again through `*app`. References from `shell(open)`
 * stay bound to the live shell, so values needed for a before-and-after comparison are copied
 * first.
 */
#include "app/shell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/exchange.hpp"
#include "app/shell/following.hpp"
#include "app/tests/shell_fixture.hpp"
#include "core/tests/session_fixture.hpp"
#include "core/tests/test_ids.hpp"

namespace quenna_app::shell {
namespace {

using quenna::testing::id;

class ShellTest : public quenna_app::testing::ShellFixture {};

TEST_F(ShellTest, NewWindowStartsAsTheTableSays) {
  quenna_app::window::Open open =
      this->open(document::OpenDocument::empty_numbered(1), "could not open x: no");
  const Shell& s = shell(open);
  EXPECT_TRUE(s.outline_shown);
  EXPECT_FALSE(s.side_pane.has_value());
  EXPECT_FALSE(s.history_shown);
  EXPECT_FALSE(s.find_bar_open);
  EXPECT_TRUE(s.spellcheck);
  EXPECT_FALSE(s.edited);
  EXPECT_FALSE(s.passing);
  EXPECT_EQ(s.message, "could not open x: no");
  EXPECT_FALSE(s.failed_write.has_value());
  // The bytes \xE2\x80\x94 are an em dash in UTF-8. The space after them also ends the last hex
  // escape, which would otherwise take in a hex digit that followed it.
  EXPECT_EQ(s.title, "Untitled \xE2\x80\x94 Quenna");
  // The shell keeps the title and the platform window has its own, so both are compared.
  EXPECT_EQ(platform.last_window()->title(), "Untitled \xE2\x80\x94 Quenna");
  EXPECT_EQ(s.outline_width, 280);
  EXPECT_EQ(s.side_width, 280);
  EXPECT_EQ(s.pause_length, std::chrono::seconds(30));
  EXPECT_FALSE(s.pane_height.has_value());
  // A new document begins on a checkpoint at its first version.
  ASSERT_EQ(s.history.steps.size(), 1u);
  EXPECT_TRUE(s.history.steps[0].checkpoint.has_value());
  EXPECT_EQ(s.history.paths.size(), 1u);

  const DocumentView& view = s.canvas.read(*app);
  EXPECT_EQ(view.bottom_reserve, 44);
  EXPECT_TRUE(view.spell_check);
  // The test sets no focus itself, so opening the window must already have put it on the page.
  EXPECT_EQ(s.keyboard(window_of(open), *app), KeyboardHolder::Page);

  const auto& pane = s.export_pane.read(*app);
  EXPECT_EQ(pane.format(*app), quenna::export_::Format::Markdown);
  EXPECT_GE(pane.threads, 1u);
  EXPECT_EQ(pane.name, "Untitled");
  const auto& history = s.history_pane.read(*app);
  // Comparing the label and not the index keeps this check true if the levels change order.
  EXPECT_EQ(history.levels[history.chosen], "Day");
  EXPECT_EQ(s.find_bar.read(*app).needle.read(*app).placeholder(), "Find");
  EXPECT_EQ(s.find_bar.read(*app).replacement.read(*app).placeholder(), "Replace With");
  EXPECT_EQ(s.comments.read(*app).author.name, "Writer");

  // The window is the only member of a fresh exchange.
  auto members = s.exchange.read(*app).windows();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0], open.shell);
}

TEST_F(ShellTest, WindowOnADocumentWithHistoryTakesACopyOfIt) {
  document::OpenDocument doc = document::OpenDocument::empty_numbered(1);
  quenna::checkpoint::History history = quenna::checkpoint::History::make_default();
  // The document gets a copy and is then moved into the window, so the local `history` remains to
  // compare with.
  doc.history = history;
  quenna_app::window::Open open = this->open(std::move(doc));
  EXPECT_EQ(shell(open).history.on, history.on);
  EXPECT_EQ(shell(open).history_pane.read(*app).sources, 1u);
}

TEST_F(ShellTest, OutlineListsTheDocumentsProblems) {
  quenna::document::Document doc = quenna::testing::alt_document();
  // The added entry names an alt the document lacks, which gives the outline exactly one problem
  // to list.
  doc.configuration[id(40)] = id(41);
  quenna_app::window::Open open = this->open(holding(std::move(doc)));
  const auto& outline = shell(open).outline.read(*app);
  ASSERT_EQ(outline.issues->size(), 1u);
  // With position 0, `rfind` can match only at the start, so this is a prefix check. What follows
  // the prefix is left open and is printed on failure.
  EXPECT_EQ((*outline.issues)[0].rfind("Orphan configuration: references non-existent alt ", 0), 0u)
      << (*outline.issues)[0];
  EXPECT_GE(outline.reads, 1u);
}

TEST_F(ShellTest, PanesFollowThePageTheyWereMadeFor) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  const auto outline_reads = shell(open).outline.read(*app).reads;
  const auto outline_follows = shell(open).outline.read(*app).follows;
  const auto comment_reads = shell(open).comments.read(*app).rereads;
  // A caret move changes no text. The outline must follow it without reading the document again,
  // so `follows` grows while both read counters stand still; the insertion below must then raise
  // them.
  move_caret(open, 0);
  EXPECT_EQ(shell(open).outline.read(*app).reads, outline_reads);
  EXPECT_GT(shell(open).outline.read(*app).follows, outline_follows);
  EXPECT_EQ(shell(open).comments.read(*app).rereads, comment_reads);
  // ASSERT_TRUE returns only from the lambda it stands in, so after a failed insertion the test
  // still runs on to the checks below.
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("a")); });
  EXPECT_GT(shell(open).outline.read(*app).reads, outline_reads);
  EXPECT_GT(shell(open).comments.read(*app).rereads, comment_reads);
}

TEST_F(ShellTest, CommentsPaneMarksTheThreadThePageReads) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // The event is emitted straight from the page, so the document needs no comment in it. The pane
  // is read only after `run_until_parked`, when the event has been delivered.
  page(open).update(*app, [](DocumentView&, ui::Context<DocumentView>& cx) {
    cx.emit(quenna_canvas::document::CommentFollowed{id(77)});
  });
  app->run_until_parked();
  EXPECT_EQ(shell(open).comments.read(*app).read, id(77));
  page(open).update(*app, [](DocumentView&, ui::Context<DocumentView>& cx) {
    cx.emit(quenna_canvas::document::CommentFollowed{std::nullopt});
  });
  app->run_until_parked();
  EXPECT_FALSE(shell(open).comments.read(*app).read.has_value());
}

TEST_F(ShellTest, EveryPageIsGivenTheApplicationsSpellChecker) {
  auto checker = std::make_shared<quenna_canvas::spelling::NoSpelling>();
  // The global is set before the window opens, so the checker is there when the shell and its page
  // are made.
  app->set_global(Spelling{checker});
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  // Shared pointers compare by address: page and shell must hold this very object, not another
  // NoSpelling.
  EXPECT_EQ(page(open).read(*app).spell_checker, checker);
  EXPECT_EQ(shell(open).spelling, checker);
}

TEST_F(ShellTest, ShowSessionSeatsAnotherDocument) {
  quenna_app::window::Open open =
      this->open(document::OpenDocument::empty_numbered(1), "a message");
  // The edit moves the old page away from its opening state, so `seen` has a value that the next
  // document's state can be told from.
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("a")); });
  const Shell& before = shell(open);
  // `before` refers to the live shell and will show the new entities after `show_session`. These
  // copies keep the old ones, and keep them alive, so a new entity can't be mistaken for an old
  // one.
  auto old_page = before.canvas;
  auto old_outline = before.outline;
  auto old_comments = before.comments;
  auto old_exchange = before.exchange;
  auto find_bar = before.find_bar;
  auto history_pane = before.history_pane;
  auto export_pane = before.export_pane;
  auto splits = std::vector{before.outline_split, before.side_split, before.history_split};
  auto seen = before.seen;
  ASSERT_TRUE(seen.has_value());

  // Two of these values belong to the old document and must be cleared. `spellcheck` belongs to
  // the window, so it must survive and reach the new page as `spell_check == false`.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) {
    s.failed_write = "the disk is full";
    s.reading_scroll = 120;
    s.spellcheck = false;
  });
  document::OpenDocument next = document::OpenDocument::empty_numbered(2);
  // The session is taken while `next` is still whole, because the call below moves `next` away.
  quenna::session::Session session = next.session();
  with_shell(open, [&](Shell& s, ui::Window& w, ui::Context<Shell>& cx) {
    s.show_session(std::move(next), std::move(session), w, cx);
    // The new page's state as it opens counts as seen, so showing it starts no pause.
    EXPECT_NE(s.seen, seen);
    // This is checked inside the same update, before `run_until_parked` lets queued notifications
    // run, so a later one can't have put `seen` right.
    EXPECT_EQ(s.seen,
              shell::following::state_of(cx.read(s.canvas).session.peer.doc()->state_frontiers()));
  });
  app->run_until_parked();

  const Shell& after = shell(open);
  EXPECT_FALSE(after.message.has_value());
  EXPECT_FALSE(after.failed_write.has_value());
  EXPECT_FALSE(after.reading.has_value());
  EXPECT_FALSE(after.reading_prose);
  EXPECT_EQ(after.reading_scroll, 0);
  EXPECT_NE(after.canvas, old_page);
  EXPECT_NE(after.outline, old_outline);
  EXPECT_NE(after.comments, old_comments);
  EXPECT_NE(after.exchange, old_exchange);
  // The find bar, the history and export panes and the three splits are kept as the same entities;
  // only what is tied to one page was made anew.
  EXPECT_EQ(after.find_bar, find_bar);
  EXPECT_EQ(after.history_pane, history_pane);
  EXPECT_EQ(after.export_pane, export_pane);
  EXPECT_EQ(after.outline_split, splits[0]);
  EXPECT_EQ(after.side_split, splits[1]);
  EXPECT_EQ(after.history_split, splits[2]);
  EXPECT_FALSE(after.canvas.read(*app).spell_check);
  EXPECT_EQ(after.canvas.read(*app).bottom_reserve, 44);
  EXPECT_EQ(after.title, "Untitled 2 \xE2\x80\x94 Quenna");
  EXPECT_EQ(after.export_pane.read(*app).name, "Untitled 2");
  EXPECT_EQ(after.keyboard(window_of(open), *app), KeyboardHolder::Page);
  // The fresh exchange holds this window with its new page; the old one is left.
  const auto& members = after.exchange.read(*app).members();
  ASSERT_EQ(members.size(), 1u);
  // Entity ids are compared because an exchange is joined with downgraded handles, not with the
  // entities themselves.
  EXPECT_EQ(members[0].canvas.entity_id(), after.canvas.entity_id());
  // The new panes follow the new page.
  auto reads = after.outline.read(*app).reads;
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("b")); });
  EXPECT_GT(shell(open).outline.read(*app).reads, reads);
}

TEST_F(ShellTest, KeyboardAnswersByFocus) {
  quenna_app::window::Open open = this->open(document::OpenDocument::empty_numbered(1));
  ui::Window& w = window_of(open);
  const Shell& s = shell(open);
  const ui::FocusHandle needle = s.find_bar.read(*app).needle.read(*app).focus_handle();
  // A stand-in for a past version's prose: the keyboard only asks whether one is shown.
  auto past = std::shared_ptr<const quenna_canvas::reading::Prose>(
      std::make_shared<int>(0), reinterpret_cast<const quenna_canvas::reading::Prose*>(&w));

  struct Case {
    const char* what;
    std::function<void(Shell&)> set;
    // No value means that the window is blurred, so nothing holds the focus.
    std::optional<ui::FocusHandle> focus;
    KeyboardHolder expected;
  };
  // Focus alone is not enough for the panes that can be hidden. The needle, for instance, answers
  // FindBar only while the bar is open and no past version is shown; otherwise the answer is None.
  const Case cases[] = {
      {"page", [](Shell&) {}, s.canvas.read(*app).focus, KeyboardHolder::Page},
      {"outline", [](Shell&) {}, s.outline.read(*app).focus, KeyboardHolder::Outline},
      {"find bar", [](Shell& x) { x.find_bar_open = true; }, needle, KeyboardHolder::FindBar},
      {"find bar closed", [](Shell&) {}, needle, KeyboardHolder::None},
      {"find bar over a past version",
       [&](Shell& x) {
         x.find_bar_open = true;
         x.reading_prose = past;
       },
       needle, KeyboardHolder::None},
      {"history", [](Shell& x) { x.history_shown = true; }, s.history_pane.read(*app).focus,
       KeyboardHolder::History},
      {"history hidden", [](Shell&) {}, s.history_pane.read(*app).focus, KeyboardHolder::None},
      {"comments", [](Shell& x) { x.side_pane = SidePane::Comments; }, s.comments.read(*app).focus,
       KeyboardHolder::Comments},
      {"comments not in the slot", [](Shell& x) { x.side_pane = SidePane::ExportAll; },
       s.comments.read(*app).focus, KeyboardHolder::None},
      {"export all", [](Shell& x) { x.side_pane = SidePane::ExportAll; },
       s.export_pane.read(*app).focus, KeyboardHolder::ExportAll},
      {"nothing", [](Shell&) {}, std::nullopt, KeyboardHolder::None},
  };
  for (const Case& c : cases) {
    // The cases share one window, so the four fields are put back first. Without this, an open
    // find bar would leak into "find bar closed".
    with_shell(open, [&](Shell& x, ui::Window&, ui::Context<Shell>&) {
      x.find_bar_open = false;
      x.history_shown = false;
      x.side_pane.reset();
      x.reading_prose.reset();
      c.set(x);
    });
    if (c.focus) {
      w.focus(*c.focus);
    } else {
      w.blur();
    }
    EXPECT_EQ(shell(open).keyboard(w, *app), c.expected) << c.what;
  }
}

TEST_F(ShellTest, AnotherShellOverTheSameExchangeJoinsIt) {
  quenna_app::window::Open first = this->open(document::OpenDocument::empty_numbered(1));
  // This handle keeps the exchange at hand for the second shell, which is built over it instead of
  // starting its own.
  auto exchange = shell(first).exchange;
  std::optional<quenna_app::window::Open> second =
      quenna_app::window::open(*app, true, [&](ui::Window& w, ui::App& a) {
        document::OpenDocument doc = document::OpenDocument::empty_numbered(1);
        quenna::session::Session session = doc.session();
        return Shell::over(std::move(doc), std::move(session),
                           quenna::checkpoint::History::make_default(), exchange, std::nullopt,
                           true, nullptr, w, a);
      });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(exchange.read(*app).windows(),
            (std::vector<ui::Entity<Shell>>{first.shell, second->shell}));
  EXPECT_EQ(exchange.read(*app).canvases().size(), 2u);

  // Joining again with the same shell keeps one member, in its place, with the new page.
  auto replacement = Shell::canvas_on(document::OpenDocument::empty_numbered(3).session(), nullptr,
                                      window_of(first), *app);
  exchange.update(*app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& cx) {
    e.join(first.shell.downgrade(), replacement.downgrade(), cx);
  });
  ASSERT_EQ(exchange.read(*app).members().size(), 2u);
  EXPECT_EQ(exchange.read(*app).members()[0].canvas.entity_id(), replacement.entity_id());

  // A closed window drops out of `windows` at once and of the members when forgotten.
  window_of(*second).close();
  // Closing the window leaves this test holding the shell through `second`, so that handle is
  // dropped too before the queued work runs.
  second.reset();
  app->run_until_parked();
  EXPECT_EQ(exchange.read(*app).windows(), (std::vector<ui::Entity<Shell>>{first.shell}));
  exchange.update(*app, [&](exchange::Exchange& e, ui::Context<exchange::Exchange>& cx) {
    e.forget_the_closed(cx.app());
  });
  EXPECT_EQ(exchange.read(*app).members().size(), 1u);
  // With one member left there is nobody to share with, so `sharing` has no value.
  EXPECT_FALSE(exchange.read(*app).sharing(*app).has_value());
}

}  // namespace
}  // namespace quenna_app::shell
