/*
 * Drives the shell's New and Open commands over headless windows and checks which window ends up
 * with the document. New takes the smallest number no unsaved document holds. Open leaves a file
 * alone in its own window, raises another window that holds it, fills an untouched new window, or
 * else adds a window. The tests issue a command through `with_shell`, let the app run until parked
 * because windows open deferred, then read the roster, the status message and the counted usage
 * events.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/opening.hpp"
#include "app/tests/panels_fixture.hpp"
#include "core/bundle.hpp"

namespace quenna_app::testing {
namespace {

namespace fs = std::filesystem;
using telemetry::counting::UsageEvent;

class ShellOpening : public PanelsFixture {
 protected:
  // In window order, which the numbering test relies on when it takes the last entry as the newest
  // window's number.
  std::vector<std::uint32_t> numbers() {
    std::vector<std::uint32_t> out;
    for (const window::Open& o : window::still_open(*app)) {
      out.push_back(o.shell.read(*app).document.number);
    }
    return out;
  }
  // The cast is unchecked, so the window must belong to the headless platform.
  ui::HeadlessWindow& headless(const window::Open& o) {
    return static_cast<ui::HeadlessWindow&>(window_of(o).platform_window());
  }
  // Runs the app until parked before returning, so a caller can check the roster straight away.
  void open_a_quenna(const window::Open& in, const fs::path& path) {
    with_shell(in, [&](shell::Shell& s, ui::Window& w, auto& cx) { s.open_a_quenna(path, w, cx); });
    app->run_until_parked();
  }
};

// No numbers gives 1, a gap is filled before the end is extended (1 and 3 give 2), and the order
// of the input does not matter (2, 1, 3 give 4).
TEST_F(ShellOpening, TheFirstFreeNumberIsTheSmallestNotTaken) {
  EXPECT_EQ(shell::opening::first_free_number({}), 1u);
  EXPECT_EQ(shell::opening::first_free_number({1, 3}), 2u);
  EXPECT_EQ(shell::opening::first_free_number({2, 1, 3}), 4u);
}

// The expected origin comes from (1920 - 1100) / 2 = 410 and (1080 - 760) / 2 = 160, each moved by
// 2 × 36 = 72 for the two windows already open.
TEST_F(ShellOpening, NewTakesTheFreeNumberAndCascades) {
  window::Open first = open(document::OpenDocument::empty_numbered(1));
  window::Open third = open(document::OpenDocument::empty_numbered(3));
  with_shell(first, [](shell::Shell& s, ui::Window& w, auto& cx) {
    s.new_quenna(w, cx);
    // Deferred: nothing opens inside the command.
    EXPECT_EQ(window::roster(cx.app()).size(), 2u);
  });
  app->run_until_parked();
  std::vector<window::Open> now = window::roster(*app);
  ASSERT_EQ(now.size(), 3u);
  const shell::Shell& made = now[2].shell.read(*app);
  EXPECT_EQ(made.document.number, 2u);
  EXPECT_EQ(made.document.name(), "Untitled 2");
  EXPECT_TRUE(made.scripted);
  // Centred on the 1920 × 1080 display, then 36 px per open window (two of them).
  EXPECT_EQ(headless(now[2]).bounds(), (ui::Bounds{410 + 72, 160 + 72, 1100, 760}));
  EXPECT_EQ(std::ranges::count(counted, UsageEvent::DocumentCreated), 1);

  // A saved document no longer holds its number.
  with_shell(third, [&](shell::Shell& s, ui::Window& w, auto& cx) {
    EXPECT_TRUE(s.save_to(dir / "three.quenna", w, cx));
  });
  // The unsaved documents now hold 1 and 2, so 3 is free again although the window that had it is
  // still open.
  with_shell(first, [](shell::Shell& s, ui::Window& w, auto& cx) { s.new_quenna(w, cx); });
  app->run_until_parked();
  EXPECT_EQ(numbers().back(), 3u);
}

TEST_F(ShellOpening, OpenPicksTheRightWindowForTheFile) {
  window::Open holder = saved("held.quenna", "held");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything opens it.
  std::ofstream(dir / "notes.md") << "# Notes\n";
  window::Open untouched = open(document::OpenDocument::empty_numbered(2));
  window::Open edited = open(document::OpenDocument::empty_numbered(3));
  type(edited, "busy");
  // A scripted window raises no other, so the flag has to be off for the activations below to
  // happen.
  with_shell(untouched, [](shell::Shell& s, ui::Window&, auto&) { s.scripted = false; });
  with_shell(edited, [](shell::Shell& s, ui::Window&, auto&) { s.scripted = false; });

  // This window's own file: nothing.
  open_a_quenna(holder, dir / "." / "held.quenna");
  // The extra "." spells the held file differently; were it not recognised as the same file, a
  // fourth window would appear here.
  EXPECT_EQ(window::roster(*app).size(), 3u);
  EXPECT_EQ(headless(holder).activations(), 0);

  // Another window's file raises that window, from any window; a scripted one raises nothing.
  open_a_quenna(untouched, dir / "held.quenna");
  open_a_quenna(edited, dir / "held.quenna");
  // One activation from each of the two windows that asked.
  EXPECT_EQ(headless(holder).activations(), 2);
  with_shell(edited, [](shell::Shell& s, ui::Window&, auto&) { s.scripted = true; });
  open_a_quenna(edited, dir / "held.quenna");
  EXPECT_EQ(headless(holder).activations(), 2);
  EXPECT_EQ(window::roster(*app).size(), 3u);
  // Looking for a window that already holds the file comes before reusing an untouched one, so
  // this window stayed empty.
  EXPECT_EQ(shell(untouched).document.path, std::nullopt);

  // An untouched new window takes the file; an edited one opens a new window.
  open_a_quenna(untouched, dir / "notes.md");
  EXPECT_EQ(shell(untouched).document.imported_from, dir / "notes.md");
  EXPECT_EQ(window::roster(*app).size(), 3u);
  EXPECT_EQ(std::ranges::count(counted, UsageEvent::DocumentImported), 1);
  open_a_quenna(edited, dir / "notes.md");
  // The first window already shows notes.md, but as an import and not as its own file, so it is
  // not raised and the file is imported a second time.
  ASSERT_EQ(window::roster(*app).size(), 4u);
  EXPECT_EQ(window::roster(*app).back().shell.read(*app).document.imported_from, dir / "notes.md");
  EXPECT_EQ(std::ranges::count(counted, UsageEvent::DocumentImported), 2);
  EXPECT_EQ(shell(edited).document.number, 3u);
}

TEST_F(ShellOpening, AnUnreadableSnapshotOpensFromItsTextWithItsNotice) {
  document::OpenDocument plain = document::OpenDocument::empty_numbered(1);
  // Not a readable snapshot, while the text written beside it is sound, which forces the fallback
  // to the text.
  const std::vector<std::uint8_t> garbage = {'n', 'o', 'p', 'e'};
  ASSERT_TRUE(quenna::bundle::write_path(dir / "bad.quenna", plain.file,
                                         std::span<const std::uint8_t>(garbage), std::nullopt));
  const std::optional<std::string> notice =
      "this quenna's history could not be read; it opened from the text saved beside it";

  // In place: told on standard error and in the status bar.
  window::Open untouched = open(document::OpenDocument::empty_numbered(1));
  ::testing::internal::CaptureStderr();
  open_a_quenna(untouched, dir / "bad.quenna");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "quenna: " + *notice + "\n");
  EXPECT_EQ(shell(untouched).message, notice);
  EXPECT_EQ(shell(untouched).document.notice, document::kNoticeUnreadable);
  // Falling back to the text still counts as an ordinary open.
  EXPECT_EQ(std::ranges::count(counted, UsageEvent::DocumentOpened), 1);

  // Beside an edited window: the new window's first message.
  window::Open edited = open(document::OpenDocument::empty_numbered(2));
  type(edited, "busy");
  // The copy needs its own name: bad.quenna is now held by the first window, and opening it again
  // would raise that window instead of adding one.
  fs::copy_file(dir / "bad.quenna", dir / "bad2.quenna");
  open_a_quenna(edited, dir / "bad2.quenna");
  ASSERT_EQ(window::roster(*app).size(), 3u);
  EXPECT_EQ(window::roster(*app).back().shell.read(*app).message, notice);

  // A file that cannot be read changes nothing but the message.
  ::testing::internal::CaptureStderr();
  open_a_quenna(edited, dir / "missing.quenna");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quenna: could not read missing.quenna: No such file or directory\n");
  // The status bar gets the same sentence without the "quenna: " prefix, and both name the file
  // without its directory.
  EXPECT_EQ(shell(edited).message, "could not read missing.quenna: No such file or directory");
  EXPECT_EQ(window::roster(*app).size(), 3u);
}

TEST_F(ShellOpening, TheOpenPanelOpensOnlyTheFirstPath) {
  window::Open holder = saved("a.quenna", "a");
  fs::copy_file(dir / "a.quenna", dir / "b.quenna");
  fs::copy_file(dir / "a.quenna", dir / "c.quenna");
  with_shell(holder, [](shell::Shell& s, ui::Window& w, auto& cx) { s.open(w, cx); });
  // The panel's answer is a stored callback, so no file opens until the test calls it with paths.
  ASSERT_EQ(open_panels.size(), 1u);
  EXPECT_EQ(open_requests[0].prompt, "Open");
  EXPECT_TRUE(open_requests[0].files);
  EXPECT_FALSE(open_requests[0].directories || open_requests[0].multiple);
  // Two paths are handed over even though the request allowed only one; a second window for
  // c.quenna would make the roster three.
  open_panels[0](std::vector<fs::path>{dir / "b.quenna", dir / "c.quenna"});
  app->run_until_parked();
  std::vector<window::Open> now = window::roster(*app);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].shell.read(*app).document.path, dir / "b.quenna");
}

}  // namespace
}  // namespace quenna_app::testing
