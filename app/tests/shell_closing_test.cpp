/*
 * Checks what happens to a document when its window closes, alone or because the application quits
 * or restarts. A table sets up a state, closes it for either reason, answers the prompt where one
 * is expected, and then looks at the window, the file on disk and the restart mark. The later
 * tests cover several windows, where prompts come one at a time and one Cancel stops the whole
 * quit. Prompts, save panels and launches are collected by the fixture, so each answer is given by
 * the test itself.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/restart.hpp"
#include "app/shell.hpp"
#include "app/shell/closing.hpp"
#include "app/tests/panels_fixture.hpp"

namespace quenna_app::testing {
namespace {

namespace fs = std::filesystem;
using shell::CloseReason;

// One application per case of the closing table.
struct ClosingWorld : PanelsFixture {
  // The body is pure virtual in gtest, so it needs a definition before the fixture can be made as
  // a plain local object. For such an object gtest calls neither SetUp nor TearDown; only
  // constructor and destructor run.
  void TestBody() override {}
  using PanelsFixture::answer_prompt;
  using PanelsFixture::answer_save_panel;
  using PanelsFixture::app;
  using PanelsFixture::bytes_of;
  using PanelsFixture::dir;
  using PanelsFixture::is_open;
  using PanelsFixture::launches;
  using PanelsFixture::open_beside;
  using PanelsFixture::prompts;
  using PanelsFixture::save_panels;
  using PanelsFixture::saved;
  using PanelsFixture::shell;
  using PanelsFixture::type;
  using PanelsFixture::with_shell;
  window::Open open_new() { return ShellFixture::open(document::OpenDocument::empty_numbered(1)); }
};

// The state a document is in when closing begins. Closing and Sibling are new documents with text
// typed in, so they would be asked about if their state did not prevent it. Noted is a saved
// document with a failed write on record and a path in a folder that does not exist.
enum class Start { Closing, Sibling, EditedSaved, UnEditedSaved, Untouched, EditedNew, Noted };

TEST(ShellClosing, StatesAnswersAndReasonsDecideWhatIsWrittenAndWhatCloses) {
  struct Case {
    const char* what;
    Start start;
    std::optional<std::size_t> answer;  // the prompt's, when one is expected
    bool writable = false;              // a noted file's folder is back before the answer
    bool closes = false;
    bool written = false;
    bool window_only = false;  // a closing window is no longer asked while quitting
  };
  // As an example, "noted: Save succeeds" answers 0 with the folder back, so the file is written
  // and the window closes. Without the folder the same answer writes nothing and the window stays.
  // An index outside the three answers, such as 7, counts as Cancel.
  const std::vector<Case> cases = {
      {"closing already", Start::Closing, std::nullopt, false, true, false, true},
      {"a live sibling", Start::Sibling, std::nullopt, false, true, false},
      {"edited with a file", Start::EditedSaved, std::nullopt, false, true, true},
      {"unedited with a file", Start::UnEditedSaved, std::nullopt, false, true, false},
      {"untouched new", Start::Untouched, std::nullopt, false, true, false},
      {"new: Save", Start::EditedNew, 0, false, true, true},
      {"new: Cancel", Start::EditedNew, 1, false, false, false},
      {"new: Delete", Start::EditedNew, 2, false, true, false},
      {"new: another index", Start::EditedNew, 7, false, false, false},
      {"noted: Save fails again", Start::Noted, 0, false, false, false},
      {"noted: Save succeeds", Start::Noted, 0, true, true, true},
      {"noted: Cancel", Start::Noted, 1, true, false, false},
      {"noted: Delete", Start::Noted, 2, true, true, false},
  };
  for (const Case& c : cases) {
    for (CloseReason reason : {CloseReason::Window, CloseReason::Quitting}) {
      // A window already closing is not asked again during a quit, so that pairing has nothing to
      // check.
      if (c.window_only && reason == CloseReason::Quitting) continue;
      const std::string what =
          std::string(c.what) + (reason == CloseReason::Quitting ? " (quitting)" : " (window)");
      // A new world for each pairing keeps prompts, launches and files of one case out of the
      // next.
      ClosingWorld world;
      const fs::path file = world.dir / "doc.quenna";
      const fs::path noted = world.dir / "gone" / "doc.quenna";
      std::optional<window::Open> sibling;
      window::Open open = [&] {
        switch (c.start) {
          case Start::EditedSaved:
          case Start::UnEditedSaved:
          case Start::Noted:
            return world.saved("doc.quenna", "text");
          default:
            return world.open_new();
        }
      }();
      if (c.start != Start::Untouched && c.start != Start::UnEditedSaved) world.type(open, " more");
      if (c.start == Start::Closing) {
        world.with_shell(open, [](shell::Shell& s, ui::Window&, auto&) { s.closing = true; });
      }
      // Opened after the typing, so the document is edited and still closes without a prompt or a
      // write: the sibling keeps it.
      if (c.start == Start::Sibling) sibling = world.open_beside(open);
      if (c.start == Start::Noted) {
        world.with_shell(open, [&](shell::Shell& s, ui::Window&, auto&) {
          // Redirected after the file was saved and edited, so later writes aim at the missing
          // folder while doc.quenna keeps its bytes.
          s.document.path = noted;
          s.failed_write = "could not save doc.quenna: gone";
        });
      }
      const std::string before = ClosingWorld::bytes_of(file);
      // Marked in every case, so the end can tell the reasons apart: closing one window leaves the
      // mark alone, while a quit uses it up or gives it up.
      restart::mark(*world.app);

      ::testing::internal::CaptureStderr();
      if (reason == CloseReason::Window) {
        world.with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.close_window(w, cx); });
      } else {
        shell::closing::close_every_window(*world.app);
      }
      world.app->run_until_parked();
      if (c.answer) {
        // An assertion and not an expectation, since the next lines read the first prompt.
        ASSERT_EQ(world.prompts.size(), 1u) << what;
        const ui::PromptOptions& asked = world.prompts[0].options;
        EXPECT_EQ(asked.answers, (std::vector<std::string>{"Save", "Cancel", "Delete"})) << what;
        EXPECT_EQ(asked.default_answer, 0u) << what;
        if (c.start == Start::EditedNew) {
          EXPECT_EQ(asked.message, "Do you want to keep this new document \u201cUntitled\u201d?")
              << what;
        } else {
          EXPECT_EQ(asked.message, "The document \u201cdoc.quenna\u201d could not be saved.") << what;
        }
        // Made only while the prompt is up. The prompt thus still comes from the failing path, and
        // just a Save given as the answer finds the folder.
        if (c.writable) fs::create_directory(world.dir / "gone");
        world.answer_prompt(*c.answer);
        // A new document has no path, so Save leads to a second question, where to put the file.
        // The window has to outlive that panel, or cancelling it would lose the text.
        if (c.start == Start::EditedNew && *c.answer == 0) {
          ASSERT_EQ(world.save_panels.size(), 1u) << what;
          EXPECT_TRUE(world.is_open(open)) << what << ": open until a file is written";
          world.answer_save_panel(world.dir / "new.quenna");
        }
      } else {
        EXPECT_TRUE(world.prompts.empty()) << what;
      }
      ::testing::internal::GetCapturedStderr();

      EXPECT_EQ(!world.is_open(open), c.closes) << what;
      bool written = false;
      // Where a write would show depends on the state: the file chosen in the panel, the noted
      // path, or changed bytes in doc.quenna.
      switch (c.start) {
        case Start::EditedNew:
          written = fs::exists(world.dir / "new.quenna");
          break;
        case Start::Noted:
          written = fs::exists(noted);
          break;
        default:
          written = ClosingWorld::bytes_of(file) != before;
      }
      EXPECT_EQ(written, c.written) << what;
      if (reason == CloseReason::Window) {
        EXPECT_TRUE(restart::is_restarting(*world.app)) << what;
        EXPECT_EQ(world.launches, 0) << what;
      } else {
        // Everything closed: restarted once; anything kept open: the restart is given up.
        EXPECT_FALSE(restart::is_restarting(*world.app)) << what;
        EXPECT_EQ(world.launches, c.closes ? 1 : 0) << what;
      }
    }
  }
}

class ShellQuitting : public PanelsFixture {};

// Quits twice over the same two documents: first with a Cancel, which must leave everything as it
// was, then with Delete for both.
TEST_F(ShellQuitting, TwoEditedNewDocumentsAreAskedForOneAfterTheOther) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  window::Open second = open(document::OpenDocument::empty_numbered(2));
  type(first, "one");
  type(second, "two");

  shell::closing::close_every_window(*app);
  app->run_until_parked();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].window, first.window);
  answer_prompt(shell::closing::kCancel);
  EXPECT_TRUE(is_open(first));
  EXPECT_TRUE(is_open(second));
  EXPECT_FALSE(app->has_quit());
  // The Cancel ends the round, so the second document is not asked about at all.
  EXPECT_TRUE(prompts.empty());

  shell::closing::close_every_window(*app);
  app->run_until_parked();
  answer_prompt(shell::closing::kDelete);
  EXPECT_FALSE(is_open(first));
  // The answered prompt has left the list, so the one at index 0 now belongs to the second window.
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].window, second.window);
  EXPECT_EQ(prompts[0].options.message,
            "Do you want to keep this new document \u201cUntitled 2\u201d?");
  answer_prompt(shell::closing::kDelete);
  EXPECT_FALSE(is_open(second));
  // The application quits only after the last window has gone. No restart was marked, so nothing
  // is launched.
  EXPECT_TRUE(app->has_quit());
  EXPECT_EQ(launches, 0);
}

// A document with a file is written without a prompt, and an untouched new one just closes. Two
// windows close, yet there is a single launch, and the mark is gone afterwards.
TEST_F(ShellQuitting, ARestartWritesAnEditedSavedDocumentClosesAllAndRelaunchesOnce) {
  window::Open kept = saved("kept.quenna", "text");
  window::Open untouched = open(document::OpenDocument::empty_numbered(2));
  type(kept, " and more");
  // Without a pending edit there would be nothing to write, and the comparison of bytes below
  // could not succeed.
  ASSERT_TRUE(shell(kept).edited);
  const std::string before = bytes_of(dir / "kept.quenna");
  restart::mark(*app);
  shell::closing::close_every_window(*app);
  app->run_until_parked();
  EXPECT_TRUE(prompts.empty());
  EXPECT_FALSE(is_open(kept));
  EXPECT_FALSE(is_open(untouched));
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(restart::is_restarting(*app));
  EXPECT_NE(bytes_of(dir / "kept.quenna"), before);
  // Changed bytes alone could be a damaged file, so it is also read back as a document.
  EXPECT_TRUE(document::OpenDocument::read(dir / "kept.quenna").has_value());
}

}  // namespace
}  // namespace quenna_app::testing
