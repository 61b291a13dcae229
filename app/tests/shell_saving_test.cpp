/*
 * Drives the shell through its ways of saving and checks the files on disk, the shell's own fields
 * and the usage counts. Save and Save As may ask through a panel, which waits in save_panels until
 * the test answers it, while write_to and save_to are handed a path and write_without_asking uses
 * the one the document already has. A path the test picks lies under the fixture's dir, so an
 * empty dir shows that nothing was written there. A panel answered directly, without
 * answer_save_panel, needs the app run until parked before its effect can be checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/tests/panels_fixture.hpp"
#include "core/bundle.hpp"
#include "core/import.hpp"

namespace quenna_app::testing {
namespace {

namespace fs = std::filesystem;
using telemetry::counting::UsageEvent;

class ShellSaving : public PanelsFixture {};

// The document starts with neither a path nor an import source, so Save has to ask, and the
// proposed folder falls back to the working directory.
TEST_F(ShellSaving, SaveOnANewDocumentAsksInTheWorkingDirectoryAndWritesABundle) {
  window::Open open = ShellFixture::open(document::OpenDocument::empty_numbered(1));
  type(open, "hello");
  ASSERT_TRUE(shell(open).edited);
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.save(w, cx); });
  ASSERT_EQ(save_panels.size(), 1u);
  EXPECT_EQ(save_panels[0].folder, fs::current_path());
  EXPECT_EQ(save_panels[0].name, "Untitled.quenna");

  // The answer lies in another folder than the one proposed, so the checks below show that the
  // panel's answer decides the path.
  const fs::path target = dir / "Untitled.quenna";
  answer_save_panel(target);
  // A zip archive begins with the letters PK, which tells a bundle from the JSON form without
  // unpacking it.
  EXPECT_TRUE(bytes_of(target).starts_with("PK"));
  const shell::Shell& s = shell(open);
  EXPECT_EQ(s.document.path, target);
  EXPECT_FALSE(s.edited);
  EXPECT_EQ(s.message, std::nullopt);
  EXPECT_TRUE(s.document.snapshot.has_value());
  EXPECT_EQ(count_of(UsageEvent::DocumentSaved), 1u);
  // The history written holds a checkpoint at the saved state, and the file reads back.
  auto back = document::OpenDocument::read(target);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->history.has_value());
  EXPECT_EQ(back->notice, document::kNoticeNone);

  // A second Save goes to the same file without asking; unedited, it is not counted again.
  with_shell(open, [](shell::Shell& s2, ui::Window& w, auto& cx) { s2.save(w, cx); });
  // The first panel left the list when it was answered, so an empty list here means that no second
  // one was opened.
  EXPECT_TRUE(save_panels.empty());
  EXPECT_EQ(count_of(UsageEvent::DocumentSaved), 1u);
}

TEST_F(ShellSaving, SaveAsToAJsonNameWritesJsonAndMovesTheWindowThere) {
  window::Open open = saved("first.quenna", "text");
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.save_as(w, cx); });
  ASSERT_EQ(save_panels.size(), 1u);
  EXPECT_EQ(save_panels[0].folder, dir);
  EXPECT_EQ(save_panels[0].name, "first.quenna");
  // Taken before the answer, because building the starting file with saved() may already have
  // counted.
  const std::size_t before = count_of(UsageEvent::DocumentSaved);
  answer_save_panel(dir / "second.quenna.json");
  // The name's ending picks the format: the same document that was a .quenna bundle is now written
  // as a JSON object.
  EXPECT_TRUE(bytes_of(dir / "second.quenna.json").starts_with("{"));
  EXPECT_EQ(shell(open).document.path, dir / "second.quenna.json");
  // Another path counts even unedited.
  EXPECT_EQ(count_of(UsageEvent::DocumentSaved), before + 1);

  // A cancelled or failed panel writes nothing and leaves the window as it is.
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.save_as(w, cx); });
  answer_save_panel(std::nullopt);
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.save_as(w, cx); });
  // A platform error goes straight to the panel's callback, so the list is cleared and the app run
  // by hand afterwards. The path check below covers both this failure and the cancel before it.
  save_panels.front().answer(std::unexpected(ui::PlatformError::Unavailable));
  save_panels.clear();
  app->run_until_parked();
  EXPECT_EQ(shell(open).document.path, dir / "second.quenna.json");
}

// Follows one failure note through its life: set by the first failed quiet write, kept silent on a
// repeat, untouched by a failure at another path, and cleared once the same path can be written.
TEST_F(ShellSaving, AFailingQuietWriteIsToldOnceAndASuccessClearsIt) {
  window::Open open = saved("kept.quenna", "text");
  // The folder "gone" does not exist yet, so a write to this path fails until the test creates it.
  const fs::path blocked = dir / "gone" / "kept.quenna";
  with_shell(open, [&](shell::Shell& s, ui::Window&, auto&) { s.document.path = blocked; });
  type(open, " more");
  // The message names the file without its folder. The system's reason follows the colon and
  // differs between platforms, so the checks compare the beginning alone.
  const std::string failure = "could not save kept.quenna: ";

  ::testing::internal::CaptureStderr();
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.write_without_asking(w, cx); });
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.write_without_asking(w, cx); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("quenna: " + failure)) << said;
  // Each report ends in one newline, so a single newline over two failed writes proves that the
  // second stayed silent.
  EXPECT_EQ(std::ranges::count(said, '\n'), 1) << "told twice: " << said;
  ASSERT_TRUE(shell(open).message.has_value());
  EXPECT_TRUE(shell(open).message->starts_with(failure));
  // The note and the shown message hold the same text. That equality lets a later success
  // recognise its own message and leave a different one alone.
  EXPECT_EQ(shell(open).failed_write, shell(open).message);
  EXPECT_TRUE(shell(open).edited);

  // A failed write elsewhere leaves the note as it was.
  const std::optional<std::string> note = shell(open).failed_write;
  ::testing::internal::CaptureStderr();
  // write_to reports failure through its return value, and the document must keep its old path
  // when the new one could not be written.
  with_shell(open, [&](shell::Shell& s, ui::Window& w, auto& cx) {
    EXPECT_FALSE(s.write_to(dir / "none" / "other.quenna", w, cx));
  });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell(open).failed_write, note);
  EXPECT_EQ(shell(open).document.path, blocked);

  // Shown again, then the folder appears: the quiet write clears the note it showed.
  with_shell(open, [&](shell::Shell& s, ui::Window&, auto&) { s.message = note; });
  fs::create_directory(dir / "gone");
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.write_without_asking(w, cx); });
  EXPECT_EQ(shell(open).failed_write, std::nullopt);
  EXPECT_EQ(shell(open).message, std::nullopt);
  EXPECT_FALSE(shell(open).edited);
  EXPECT_TRUE(fs::exists(blocked));

  // A success leaves any other message alone.
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) {
    // By now failed_write is empty, so this message matches no note and has to survive the
    // successful write.
    s.message = "something else";
    s.write_without_asking(w, cx);
  });
  EXPECT_EQ(shell(open).message, "something else");
}

// Without a path there is nowhere to write quietly: the edit stays unsaved, and no path is made up
// for it.
TEST_F(ShellSaving, AQuietWriteWithoutAFileDoesNothing) {
  window::Open open = ShellFixture::open(document::OpenDocument::empty_numbered(1));
  type(open, "text");
  with_shell(open, [](shell::Shell& s, ui::Window& w, auto& cx) { s.write_without_asking(w, cx); });
  EXPECT_TRUE(shell(open).edited);
  EXPECT_EQ(shell(open).document.path, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir));
}

// Opening a file is no change of it: with its last step no checkpoint, the pause neither marks
// nor writes until the writer edits, in a new window or in place of an untouched document.
TEST_F(ShellSaving, ThePauseFollowsTheWritersEditsNotTheOpening) {
  const fs::path target = dir / "draft.quenna";
  {
    window::Open first = saved("draft.quenna", "hello");
    type(first, " world");
    // write_to saves the typed step without making a checkpoint of it, which gives the file the
    // last step the loop asserts on after reading it.
    ASSERT_TRUE(with_shell(first, [&](shell::Shell& s, ui::Window& w, auto& cx) {
      return s.write_to(target, w, cx);
    }));
    window_of(first).close();
    app->run_until_parked();
  }
  // The clock is moved 31 seconds, long enough for the pause to act: the same call after an edit
  // below yields a checkpoint and a write.
  auto pause = [&] {
    app->advance_clock(std::chrono::seconds(31));
    app->run_until_parked();
  };
  // The second round reads the file the first round left, so each round has to end with a last
  // step that is no checkpoint.
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "in a new window");
    auto read = document::OpenDocument::read(target);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->history.has_value());
    ASSERT_FALSE(read->history->steps.back().checkpoint.has_value());
    const std::string bytes = bytes_of(target);
    // Equal bytes alone would not reveal a rewrite with the same content, so the modification time
    // is compared as well.
    const fs::file_time_type written_at = fs::last_write_time(target);

    // In place, the window starts on an untouched empty document and open_a_quenna reads the file
    // itself. Otherwise the document read above is moved into the window, and read must not be
    // used after that.
    window::Open open =
        ShellFixture::open(in_place ? document::OpenDocument::empty_numbered(1) : std::move(*read));
    if (in_place) {
      with_shell(open,
                 [&](shell::Shell& s, ui::Window& w, auto& cx) { s.open_a_quenna(target, w, cx); });
      app->run_until_parked();
      ASSERT_EQ(shell(open).document.path, target);
    }
    settled(open);  // the frames a real window draws as it opens
    // Counted after the opening frames have been drawn, so that the comparison covers the pause
    // and nothing before it.
    const std::size_t checkpoints = shell(open).history.checkpoints().size();
    pause();
    EXPECT_EQ(shell(open).history.checkpoints().size(), checkpoints);
    EXPECT_EQ(shell(open).writes_without_asking, 0u);
    EXPECT_EQ(bytes_of(target), bytes);
    EXPECT_EQ(fs::last_write_time(target), written_at);

    type(open, "!");
    pause();
    // One edit followed by one pause gives exactly one more checkpoint and one quiet write.
    EXPECT_EQ(shell(open).history.checkpoints().size(), checkpoints + 1);
    EXPECT_EQ(shell(open).writes_without_asking, 1u);
    EXPECT_NE(bytes_of(target), bytes);

    // Back to a last step that is no checkpoint for the next round.
    type(open, "?");
    ASSERT_TRUE(with_shell(
        open, [&](shell::Shell& s, ui::Window& w, auto& cx) { return s.write_to(target, w, cx); }));
    window_of(open).close();
    app->run_until_parked();
  }
}

TEST_F(ShellSaving, SavingAnImportEndsTheImportAndCounts) {
  std::ofstream(dir / "notes.md") << "# Notes\n\nSome text.\n";
  auto imported = document::OpenDocument::read(dir / "notes.md");
  ASSERT_TRUE(imported.has_value());
  window::Open open = ShellFixture::open(std::move(*imported));
  // An imported document has no path of its own yet, so dialogs open beside the file it was read
  // from.
  EXPECT_EQ(shell(open).where_a_dialog_opens(), dir);
  // save_to also does the bookkeeping of a save: the import source is dropped, the new path is
  // taken and the save is counted once.
  ASSERT_TRUE(with_shell(open, [&](shell::Shell& s, ui::Window& w, auto& cx) {
    return s.save_to(dir / "notes.quenna", w, cx);
  }));
  EXPECT_EQ(shell(open).document.imported_from, std::nullopt);
  EXPECT_EQ(shell(open).document.path, dir / "notes.quenna");
  EXPECT_EQ(count_of(UsageEvent::DocumentSaved), 1u);
}

TEST_F(ShellSaving, PanelsOpenInTheDocumentsFolderElseTheWorkingDirectory) {
  struct Case {
    std::optional<fs::path> saved, imported;
    fs::path expected;
  };
  const fs::path here = fs::current_path();
  // A saved path wins over an import source, and its parent is taken from the text alone:
  // "/w/a/.." gives "/w/a", and the bare name "b.quenna" gives an empty folder. The root has no
  // folder above it and falls back to the working directory, as does a document with neither path.
  const std::vector<Case> cases = {
      {fs::path("/w/a/b.quenna"), std::nullopt, "/w/a"},
      {std::nullopt, fs::path("/w/c/d.md"), "/w/c"},
      {fs::path("/w/a/b.quenna"), fs::path("/w/c/d.md"), "/w/a"},
      {fs::path("b.quenna"), std::nullopt, ""},
      {fs::path("/w/a/.."), std::nullopt, "/w/a"},
      {fs::path("/"), std::nullopt, here},
      {std::nullopt, std::nullopt, here},
  };
  window::Open open = ShellFixture::open(document::OpenDocument::empty_numbered(1));
  for (const Case& c : cases) {
    // The fields are set directly, so none of these paths has to exist on disk.
    with_shell(open, [&](shell::Shell& s, ui::Window&, auto&) {
      s.document.path = c.saved;
      s.document.imported_from = c.imported;
    });
    EXPECT_EQ(shell(open).where_a_dialog_opens(), c.expected)
        << c.saved.value_or("-") << " " << c.imported.value_or("-");
  }
}

}  // namespace
}  // namespace quenna_app::testing
