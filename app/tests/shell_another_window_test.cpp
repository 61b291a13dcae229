/*
 * Runs the command that opens a second window on a document already open, and compares the two
 * windows. `another` sends the action through the source window, lets the application settle and
 * finds the new window by how the roster has grown; the tests then read both shells, sessions and
 * headless platform windows. Identity, focus and message belong to one window, while the exchange
 * and the cell of a resumed peer are shared. The last two tests cover failure: how a shell reports
 * it, and what error a session gets from bytes it cannot read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/menus.hpp"
#include "app/shell.hpp"
#include "app/shell/another_window.hpp"
#include "app/shell/closing.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/tests/panels_fixture.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/render.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna_app::testing {
namespace {

namespace fs = std::filesystem;
using quenna::session::Session;

// A window that is no document window, as the settings window is.
struct AnotherWindowPanelView {
  ui::AnyElement render(ui::Window&, ui::Context<AnotherWindowPanelView>&) {
    return ui::AnyElement(ui::div());
  }
};

class ShellAnotherWindow : public PanelsFixture {
 protected:
  // Runs the command in `from` and answers the window it made; none when the roster did
  // not grow.
  std::optional<window::Open> another(const window::Open& from) {
    // Taken before the action is sent, because growth of the roster is the sign that a window
    // opened.
    const std::size_t before = window::roster(*app).size();
    // Through the window, as the menu and the keys send it.
    ui::Window& w = window_of(from);
    w.draw();
    EXPECT_TRUE(w.dispatch_action(menus::OpenAnotherWindow{}));
    // The roster is read again only once pending work has run, so a window opened after the
    // dispatch returns is counted too.
    app->run_until_parked();
    std::vector<window::Open> now = window::roster(*app);
    if (now.size() == before) return std::nullopt;
    EXPECT_EQ(now.size(), before + 1);
    // This is the new window as long as the roster appends; the check for exactly one more keeps a
    // second, unexpected window from passing unnoticed.
    return now.back();
  }
  const Session& session(const window::Open& o) { return page(o).read(*app).session; }
  // Answers the text of the window's own session. A document that cannot be rendered gives a
  // placeholder, so a comparison fails readably instead of dereferencing an empty result.
  std::string text(const window::Open& o) {
    auto rendered =
        quenna::render::render(session(o).document.root, session(o).document.configuration);
    return rendered ? *rendered : "(unrenderable)";
  }
  // The cast is unchecked, so it holds only while the fixture's platform makes headless windows.
  ui::HeadlessWindow& headless(const window::Open& o) {
    return static_cast<ui::HeadlessWindow&>(window_of(o).platform_window());
  }
};

TEST_F(ShellAnotherWindow, StartsAtTheCaretOnTheSameExchangeWithAPeerOfItsOwn) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  type(first, "One paragraph of words");
  move_caret(first, 7);
  // A message has to stand before the command runs, or its absence at the end would prove nothing.
  with_shell(first, [](shell::Shell& s, ui::Window&, auto&) { s.message = "Exported x"; });

  std::optional<window::Open> second = another(first);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(text(*second), "One paragraph of words");
  // Offset 7 lies inside the second word, after "One par", so neither a caret reset to the start
  // nor one put at the end would pass.
  EXPECT_EQ(session(*second).cursor_offset(), 7u);
  // Each window edits a replica of its own. Two replicas writing under one peer id would give
  // different operations the same identity.
  EXPECT_NE(session(*second).peer.doc()->peer_id(), session(first).peer.doc()->peer_id());
  EXPECT_FALSE(session(*second).peer.doc()->is_detached());
  // One exchange, both windows its members.
  EXPECT_EQ(shell(*second).exchange.entity_id(), shell(first).exchange.entity_id());
  EXPECT_EQ(shell(first).exchange.read(*app).windows().size(), 2u);
  // The document is copied, but the cell of a resumed peer is one for both.
  EXPECT_EQ(shell(*second).document.peer.get(), shell(first).document.peer.get());
  // The history came along: the first window's steps are the second's.
  EXPECT_EQ(shell(*second).history.steps.size(), shell(first).history.steps.size());
  // The current window's message goes on success.
  EXPECT_EQ(shell(first).message, std::nullopt);
  EXPECT_EQ(shell(*second).message, std::nullopt);
}

// A window that shows an earlier version must hand on that version and not the newest text. The
// version is taken between two inserts and the first window is moved back to it, so "early" and
// "early and late" tell the two outcomes apart.
TEST_F(ShellAnotherWindow, StartsAtThePastVersionTheFirstShows) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  type(first, "early");
  std::optional<quenna::collaboration::version::Version> before;
  edit(first, [&](Session& s) {
    // Read before the insert within the same edit, so it names the state that holds just "early".
    before = quenna::collaboration::version::Version{s.peer.doc()->state_frontiers()};
    ASSERT_TRUE(s.insert(" and late"));
  });
  edit(first, [&](Session& s) {
    ASSERT_TRUE(s.peer.move_to(*before));
    // Moving the peer is followed by a projection, so that the session's document, which `text`
    // renders, shows the version moved to.
    s.project();
  });
  // Both preconditions are asserted here, since without them the second window could match for the
  // wrong reason.
  ASSERT_TRUE(session(first).peer.doc()->is_detached());
  ASSERT_EQ(text(first), "early");

  std::optional<window::Open> second = another(first);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(session(*second).peer.doc()->is_detached());
  EXPECT_EQ(text(*second), "early");
}

TEST_F(ShellAnotherWindow, KeepsTheUntitledNumberAndTheImportPath) {
  // Number 3 with no other document open, so a twin numbered afresh from 1 would be noticed.
  window::Open untitled = open(document::OpenDocument::empty_numbered(3));
  std::optional<window::Open> twin = another(untitled);
  ASSERT_TRUE(twin.has_value());
  EXPECT_EQ(shell(*twin).document.number, 3u);
  EXPECT_EQ(shell(*twin).title, shell(untitled).title);
  EXPECT_EQ(headless(*twin).title(), headless(untitled).title());

  document::OpenDocument imported = document::OpenDocument::empty_numbered(1);
  // An imported document has a source but no path of its own. The copy must keep that difference:
  // `imported_from` stays set, `path` stays empty, and the name is the file's without its
  // extension.
  imported.imported_from = dir / "notes.md";
  window::Open notes = open(std::move(imported));
  std::optional<window::Open> beside = another(notes);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(shell(*beside).document.imported_from, dir / "notes.md");
  EXPECT_EQ(shell(*beside).document.path, std::nullopt);
  EXPECT_EQ(shell(*beside).document.name(), "notes");
  // Saving from the new window asks where, since the import is not the document's file.
  with_shell(*beside, [](shell::Shell& s, ui::Window& w, auto& cx) { s.save(w, cx); });
  app->run_until_parked();
  ASSERT_EQ(save_panels.size(), 1u);
  // The panel starts in the folder of the import, though the import itself is not written to.
  EXPECT_EQ(save_panels.front().folder, dir);
}

// The offset depends on how many windows are open when the command runs, not on how many were ever
// made. Centring gives (1920 - 1100) / 2 = 410 and (1080 - 760) / 2 = 160, and each open window
// adds 36 to both.
TEST_F(ShellAnotherWindow, CascadesFromTheCentreByEveryOpenWindow) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  std::optional<window::Open> second = another(first);
  ASSERT_TRUE(second.has_value());
  // Centred on the 1920 × 1080 display, then 36 px for the one window open.
  EXPECT_EQ(headless(*second).bounds(), (ui::Bounds{410 + 36, 160 + 36, 1100, 760}));
  // Closed so that it drops out of the count. Were it still counted, the third window would stand
  // at 3 × 36 = 108 from the centre instead of 72.
  ui::find_window(*app, second->window)->close();
  app->run_until_parked();
  ASSERT_FALSE(is_open(*second));

  // A settings window counts too.
  ui::WindowOptions panel_options;
  panel_options.focus = false;
  (void)ui::open_window<AnotherWindowPanelView>(
      *app, platform, panel_options,
      [](ui::Window&, ui::App& a) { return a.new_entity(AnotherWindowPanelView{}); });
  std::optional<window::Open> third = another(first);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(headless(*third).bounds(), (ui::Bounds{410 + 72, 160 + 72, 1100, 760}));
}

// The second window inherits `scripted` from the first, and the flag decides two things: whether
// the new window takes the focus, and whether it may close with unsaved text without a prompt.
TEST_F(ShellAnotherWindow, ScriptedTakesNoFocusAndClosesWithoutAsking) {
  for (bool scripted : {true, false}) {
    SCOPED_TRACE(scripted ? "scripted" : "not scripted");
    // Both rounds share one fixture, so prompts left from the first would spoil the count in the
    // second.
    prompts.clear();
    std::optional<window::Open> second;
    {
      window::Open first = open(document::OpenDocument::empty_numbered(1));
      with_shell(first, [&](shell::Shell& s, ui::Window&, auto&) { s.scripted = scripted; });
      second = another(first);
      ASSERT_TRUE(second.has_value());
      // With the first window closed, the second is the last one on the document, and closing it
      // can no longer leave the text with a sibling.
      ui::find_window(*app, first.window)->close();
    }
    app->run_until_parked();
    EXPECT_EQ(shell(*second).scripted, scripted);
    EXPECT_EQ(headless(*second).is_active(), !scripted);
    // Alone and edited, an untitled document asks before closing, unless the run is scripted.
    type(*second, "unsaved");
    ui::find_window(*app, second->window)->close();
    app->run_until_parked();
    EXPECT_EQ(is_open(*second), !scripted);
    EXPECT_EQ(prompts.size(), scripted ? 0u : 1u);
    // Only the round that is not scripted leaves a prompt open; Delete lets its window go without
    // a save.
    if (!scripted) answer_prompt(shell::closing::kDelete);
  }
}

TEST_F(ShellAnotherWindow, AFailureIsPrintedAndOutlastsTheNextEdit) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  ::testing::internal::CaptureStderr();
  with_shell(first, [](shell::Shell& s, ui::Window&, auto& cx) {
    // Set beforehand to stand for an earlier passing message. The report must still be there after
    // the edit below, whatever the flag was when it arrived.
    s.passing = true;
    shell::subscriptions::report(s, std::string(shell::another_window::kCouldNotOpen), cx);
  });
  // The printed line has a program prefix and a line break that the message kept in the shell
  // lacks.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quenna: could not open another window on this quenna\n");
  type(first, "more");
  EXPECT_EQ(shell(first).message, "could not open another window on this quenna");
  EXPECT_EQ(window::roster(*app).size(), 1u);
}

// Needs no application, since the session is built from bytes alone. Three arbitrary bytes are not
// a document, so an error must come back in place of a session.
TEST(AnotherWindowSession, AFailingSessionSaysWhy) {
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  auto made = shell::another_window::session_at(garbage, std::nullopt, 0);
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("could not open another window on this quenna: "))
      << made.error();
  // The 2 is the length of ": ", so the check demands at least one character of reason after it.
  EXPECT_GT(made.error().size(), shell::another_window::kCouldNotOpen.size() + 2);
}

}  // namespace
}  // namespace quenna_app::testing
