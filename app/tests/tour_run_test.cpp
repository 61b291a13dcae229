/*
 * Tests the tour's running parts: the pacing helpers, the whole run from first line to last, and
 * the files it writes and opens. Time comes from the app's own clock, which moves when a test or a
 * task advances it, so waits are checked to the millisecond without real delay, and drawing is
 * checked by the window's frame count. A second kind of window, whose root never draws the page,
 * drives the paths where the layout never arrives. Printed lines are collected with lines() and
 * compared whole or by their start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/examples.hpp"
#include "app/tests/support/scenario.hpp"
#include "app/tour/files.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/run.hpp"
#include "app/tour/shell.hpp"
#include "canvas/fixture.hpp"
#include "core/file.hpp"
#include "ui/element.hpp"

namespace quenna_app::tour {
namespace {

namespace fs = std::filesystem;
namespace fixture = quenna_canvas::fixture;
using namespace std::chrono_literals;
using quenna_app::testing::file_bytes;
using quenna_app::testing::Scene;
using Lines = std::vector<std::string>;

const std::string kLayoutLine = "drive: layout the canvas did not lay out in 60 frames";
const std::string kStopLine =
    "drive: stopped the window never laid the canvas out, so there is no geometry";

class TourRun : public quenna_app::testing::ScenarioHarness {
 protected:
  // Read before and after a step; the tests compare differences, because opening a window may
  // already have drawn some frames.
  std::uint64_t frames() { return window_of(*opened).frame_count(); }
  // A window whose root never draws the page, so the page never lays out.
  void open_a_window_that_never_lays_out() {
    // The document is a normal one. The root is replaced after opening with an empty element, so
    // frames are still drawn but the canvas is not part of them.
    opened.emplace(open(holding(fixture::plain("The frost came overnight."))));
    window_of(*opened).set_root(
        [](ui::Window&, ui::App&) { return ui::AnyElement(ui::div().size_full()); });
  }
  std::string pid_text() { return std::to_string(files::pid(*app)); }
  // Dereferences the document's path, so it may be called only once the window holds a document
  // that has one, not on an untitled start.
  const fs::path& held_path() { return *opened->shell.read(*app).document.path; }
  // Puts the keyboard on the page.
  void focus_the_page() {
    with_shell(*opened,
               [](quenna_app::shell::Shell& s, ui::Window& w,
                  ui::Context<quenna_app::shell::Shell>& cx) { s.focus_the_canvas(w, cx); });
    settled(*opened);
  }
  // The callback counts into the caller's variable through a pointer, so that variable must
  // outlive the run. Both paths start out unset; a test that wants the save and the bundle fills
  // them in.
  run::Drive drive(int* done) {
    return run::Drive{
        opened->window, opened->shell, 250ms, false, std::nullopt, std::nullopt, [done](ui::App&) {
          ++*done;
        }};
  }
};

TEST_F(TourRun, TickWaitsThePaceThenDrawsTwice) {
  open_the_window(fixture::plain("The frost came overnight."));
  const std::uint64_t before = frames();
  ui::TaskHandle task = app->spawn([w = opened->window](ui::AsyncApp async) {
    return pacing::tick(std::move(async), w, 250ms);
  });
  // Lets the new task run up to its wait before the clock moves, so that the 249 and 1
  // milliseconds are measured against a wait already begun.
  app->run_until_parked();
  app->advance_clock(249ms);
  // One millisecond short of the pace nothing has been drawn yet: both draws come after the wait,
  // not one on each side of it.
  EXPECT_EQ(frames(), before);
  app->advance_clock(1ms);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(frames(), before + 2);

  // Both windows drawn twice, after one wait.
  const window::Open second = open(holding(fixture::plain("A second window.")));
  const std::uint64_t second_before = window_of(second).frame_count();
  const std::uint64_t first_before = frames();
  ui::TaskHandle both = app->spawn([a = opened->window, b = second.window](ui::AsyncApp async) {
    return pacing::tick_both(std::move(async), a, b, 500ms);
  });
  app->run_until_parked();
  // A single 500ms wait serves both windows. Two waits in a row would leave the task unfinished at
  // this total.
  app->advance_clock(499ms);
  EXPECT_EQ(frames(), first_before);
  app->advance_clock(1ms);
  EXPECT_TRUE(both.is_finished());
  EXPECT_EQ(frames(), first_before + 2);
  EXPECT_EQ(window_of(second).frame_count(), second_before + 2);
}

TEST_F(TourRun, AShotIsSilentAndInstantWithoutTheFlagAndHoldsTenSecondsWithIt) {
  open_the_window(fixture::plain("The frost came overnight."));
  ui::Instant start = app->now();
  EXPECT_EQ(lines([](Scene s) { return pacing::shot(s.async, "the stack", false); }), Lines{});
  // An equal clock shows that the shot without its flag does not wait at all, rather than waiting
  // briefly.
  EXPECT_EQ(app->now(), start);

  const std::uint64_t before = frames();
  EXPECT_EQ(lines([](Scene s) { return pacing::shot(s.async, "the stack", true); }),
            Lines{"drive: shots  the stack \xE2\x80\x94 capture it now"});
  EXPECT_EQ(app->now() - start, std::chrono::duration_cast<ui::Duration>(10s));
  // Ten seconds pass with no new frame, so the picture stays as it was for the whole time it can
  // be captured.
  EXPECT_EQ(frames(), before);
}

TEST_F(TourRun, LaidOutAnswersAtTheFirstDrawOfALaidOutPage) {
  open_the_window(fixture::plain("The frost came overnight."));
  const ui::Instant start = app->now();
  const std::uint64_t before = frames();
  // Starts as the opposite of the expected answer, so the test also fails if the awaited call
  // never assigns it. The other answers in these tests are set up the same way.
  bool answer = false;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              answer = co_await pacing::laid_out(s.async, page(*opened), s.window);
            }),
            Lines{});
  EXPECT_TRUE(answer);
  // One draw and no time passed: the page is drawn before it is examined, and the wait comes after
  // a draw that did not suffice.
  EXPECT_EQ(frames(), before + 1);
  EXPECT_EQ(app->now(), start);
}

TEST_F(TourRun, LaidOutGivesUpAfterSixtyDrawsAndSixtyWaits) {
  open_a_window_that_never_lays_out();
  const ui::Instant start = app->now();
  const std::uint64_t before = frames();
  bool answer = true;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              answer = co_await pacing::laid_out(s.async, page(*opened), s.window);
            }),
            Lines{kLayoutLine});
  EXPECT_FALSE(answer);
  EXPECT_EQ(frames(), before + 60);
  // Sixty waits adding up to 960ms come to 16ms each, so the last draw is followed by a wait as
  // well.
  EXPECT_EQ(app->now() - start, std::chrono::duration_cast<ui::Duration>(960ms));
  // Giving up is reported but does not end the app; that is left to geometry_point, as the layout
  // stop test shows.
  EXPECT_FALSE(app->has_quit());
}

TEST(TourPacing, GeometryNeedsAPositiveViewportAndAPlacedBlock) {
  quenna_canvas::document::frame::Frame frame;
  EXPECT_FALSE(pacing::has_geometry(frame));
  // Being painted with a height of 300 is still not enough while the frame has no placed block.
  frame.painted = true;
  frame.visible.height = 300;
  EXPECT_FALSE(pacing::has_geometry(frame)) << "no placed block";
}

TEST_F(TourRun, TheLayoutStopComesAfterLaidOutsLineAndQuits) {
  open_a_window_that_never_lays_out();
  bool goes_on = true;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              // Wraps the same wait as laid_out, then adds the stop line and quits, so the order
              // of the two lines is part of what is checked.
              goes_on = co_await run::geometry_point(s.async, page(*opened), s.window);
            }),
            (Lines{kLayoutLine, kStopLine}));
  EXPECT_FALSE(goes_on);
  EXPECT_TRUE(app->has_quit());
}

TEST_F(TourRun, TheRunEndsDoneWhenThePageHoldsTheKeyboard) {
  open_the_window(fixture::plain("The frost came overnight."));
  // The run refuses to start when nothing holds the keyboard, so the page is focused first.
  focus_the_page();
  int done = 0;
  const Lines got = lines([&, d = drive(&done)](Scene s) { return run::run_tour(s.async, d); });
  // The fixed lines are read up to got[8] and two more are read from the end, so a shorter list
  // must stop here.
  ASSERT_GE(got.size(), 10u) << ::testing::PrintToString(got);
  EXPECT_TRUE(got[0].starts_with("drive: appearance light \xC2\xB7 theme light \xC2\xB7 page #"))
      << got[0];
  EXPECT_TRUE(got[1].starts_with("drive: start  title ")) << got[1];
  EXPECT_EQ(got[2], "drive:        text \"The frost came overnight.\"");
  EXPECT_EQ(got[3], "drive: start  keyboard the quenna");
  // The outline pane's toggle comes between the start and the orchard.
  EXPECT_EQ(got[4], "drive: toggle outline away");
  EXPECT_EQ(got[5], "drive: toggle outline showing");
  // The close keystroke over the untitled document, refused, then the orchard.
  EXPECT_TRUE(
      got[6].starts_with("drive: close  \xE2\x8C\x98W over an untitled quenna: the close "
                         "was refused"))
      << got[6];
  EXPECT_TRUE(got[7].starts_with("drive: sheet  ")) << got[7];
  EXPECT_EQ(got[8], "drive: opening " + quenna_app::examples::orchard().string());
  // The run's own window closed by its close button last: the run still ends done.
  EXPECT_TRUE(got[got.size() - 2].starts_with(
      "drive: close   the quenna window, the welcome open \xC2\xB7 "))
      << got[got.size() - 2];
  EXPECT_EQ(got.back(), "drive: done");
  // The callback has to run exactly once; a count is kept rather than a flag so that a second call
  // would show.
  EXPECT_EQ(done, 1);
  // Asserted before the next line dereferences it: the global is absent until the run has ended.
  ASSERT_NE(app->try_global<run::Ended>(), nullptr);
  EXPECT_TRUE(app->try_global<run::Ended>()->complete);
  EXPECT_TRUE(app->has_quit());
}

TEST_F(TourRun, TheOrchardIsSavedBundledAndReopenedWithTheSameText) {
  open_the_window(fixture::plain("The frost came overnight."));
  focus_the_page();
  int done = 0;
  run::Drive d = drive(&done);
  // Giving the drive both paths makes the run save, bundle, reopen and reread. They lie in the
  // test's own folder.
  d.save_path = folder / "quenna-drive-1.quenna.json";
  d.bundle_path = folder / "quenna-drive-1.quenna";
  const Lines got = lines([&, d](Scene s) { return run::run_tour(s.async, d); });
  // The last line that starts so: a report line of the same label comes before it.
  const auto find = [&](std::string_view start) {
    const auto at = std::find_if(got.rbegin(), got.rend(),
                                 [&](const std::string& l) { return l.starts_with(start); });
    // A missing line comes back as an empty string, so the starts_with and ends_with checks that
    // use it fail instead of reading past the end.
    return at == got.rend() ? std::string() : *at;
  };
  EXPECT_EQ(find("drive: saving to "), "drive: saving to " + d.save_path->string());
  const std::string bundle = find("drive: bundle ");
  EXPECT_TRUE(bundle.ends_with("notice None")) << ::testing::PrintToString(got);
  EXPECT_TRUE(find("drive: reopen same text: ").starts_with("drive: reopen same text: true ("))
      << ::testing::PrintToString(got);
  // The file saved at the start still holds the page's text at the close, and is deleted then.
  EXPECT_TRUE(find("drive: reread same text: ").starts_with("drive: reread same text: true ("))
      << ::testing::PrintToString(got);
  // The reread has to come before the deletion, and the line checked above shows that it did read
  // the same text.
  EXPECT_FALSE(fs::exists(*d.save_path)) << "the save file is deleted after the reread";
  EXPECT_FALSE(fs::exists(*d.bundle_path)) << "the bundle is deleted after the reopen";
  // The choice from the outline, the breaks and the new paragraph are each undone.
  for (const std::string_view line : {"drive: undo   the text is back: true",
                                      "drive: undo   the last paragraph is gone again: true",
                                      "drive:        the text changed: true"}) {
    // These are compared as whole lines, so a report ending in false does not match.
    EXPECT_NE(std::ranges::find(got, line), got.end()) << line << ::testing::PrintToString(got);
  }
  EXPECT_FALSE(
      find("drive: \xE2\x8C\xAB      the alternative is a character shorter: true").empty())
      << ::testing::PrintToString(got);
  // The forks, the cut and paste and the cycling.
  for (const std::string_view line :
       {"drive: undo   the quenna is back: true",
        "drive: \xE2\x8C\xA6      \"still there\" is in the text: false \xC2\xB7 the variant holds "
        "2 alternatives",
        "drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92   the phrase is back: true",
        "drive: cycle  \xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x92 1 \xE2\x86\x92 2 \xC2\xB7 "
        "\xE2\x8C\x98\xE2\x8C\xA5\xE2\x86\x90 2 \xE2\x86\x92 1"}) {
    EXPECT_NE(std::ranges::find(got, line), got.end()) << line << ::testing::PrintToString(got);
  }
  EXPECT_TRUE(find("drive: \xE2\x8C\x98V     ").ends_with("new id: true"))
      << ::testing::PrintToString(got);
  EXPECT_EQ(got.back(), "drive: done");
}

TEST_F(TourRun, TheRunStopsWhenNothingHoldsTheKeyboardAtTheStart) {
  open_a_window_that_never_lays_out();
  // Takes the keyboard away from the window, which is the condition the run checks for at its
  // start.
  window_of(*opened).blur();
  int done = 0;
  const Lines got = lines([&, d = drive(&done)](Scene s) { return run::run_tour(s.async, d); });
  // Five lines and no more: the run stops on the missing keyboard before it reports on the layout,
  // although this window would fail there too.
  ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[3], "drive: start  keyboard nothing");
  EXPECT_EQ(got[4],
            "drive: stopped nothing in the window holds the keyboard, so no key would reach it");
  // A stopped run calls the callback as well, so the call alone does not tell success; Ended's
  // complete flag does.
  EXPECT_EQ(done, 1);
  ASSERT_NE(app->try_global<run::Ended>(), nullptr);
  EXPECT_FALSE(app->try_global<run::Ended>()->complete);
  EXPECT_TRUE(app->has_quit());
}

TEST_F(TourRun, AFixtureIsWrittenAloneInThePrivateFolderAndOpened) {
  open_the_window(fixture::plain("The untitled start."));
  std::optional<std::pair<fs::path, input::View>> got;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              got = co_await files::open_fixture(s.async, "drag", fixture::chapters(), s.shell,
                                                 s.window, s.pace);
            }),
            Lines{});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, folder / ("quenna-drag-" + pid_text() + ".quenna.json"));
  EXPECT_EQ(held_path(), got->first);
  // The view handed back has to be that of the page now in the window, since opening the fixture
  // replaced the untitled start.
  EXPECT_EQ(got->second.entity_id(), page(*opened).entity_id());
  EXPECT_NE(tour::shell::report_lines(opened->shell, "x", *app).find("One"), std::string::npos);

  auto file = quenna::file::read(file_bytes(got->first));
  // Reads the file back from disk to show that it holds the document alone, with no history and no
  // starred entries.
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->history.has_value());
  EXPECT_TRUE(file->starred.empty());
  EXPECT_TRUE(fs::exists(got->first)) << "the caller removes it";
}

TEST_F(TourRun, AFixtureThatCannotBeWrittenOrLaidOutSaysSoAndLeavesNoFile) {
  open_the_window(fixture::plain("The untitled start."));
  // The folder "missing" is never created, so the write fails before anything is opened. The 7 is
  // the number that appears in the file name checked at the end of the test.
  app->set_global(files::Place{folder / "missing", 7});
  bool answered = true;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              answered = (co_await files::open_fixture(s.async, "drag", fixture::chapters(),
                                                       s.shell, s.window, s.pace))
                             .has_value();
            }),
            Lines{"drive: drag could not be written: No such file or directory"});
  EXPECT_FALSE(answered);
  EXPECT_FALSE(opened->shell.read(*app).document.path.has_value()) << "the window untouched";

  app->set_global(files::Place{folder, 7});
  // Drops the first window before the second is made, so the shell and window passed below are
  // those of the one that never lays out.
  opened.reset();
  open_a_window_that_never_lays_out();
  answered = true;
  EXPECT_EQ(lines([&](Scene s) -> ui::Task<void> {
              answered = (co_await files::open_fixture(s.async, "drag", fixture::chapters(),
                                                       s.shell, s.window, s.pace))
                             .has_value();
            }),
            (Lines{kLayoutLine, "drive: drag the canvas has not been drawn"}));
  EXPECT_FALSE(answered);
  // Here the write succeeded and the layout failed, so open_fixture has to remove the file itself;
  // on success that is left to the caller.
  EXPECT_FALSE(fs::exists(folder / "quenna-drag-7.quenna.json"));
}

TEST_F(TourRun, AnExampleIsCopiedIntoAPrivateFolderAndTheCopyOpened) {
  open_the_window(fixture::plain("The untitled start."));
  const fs::path example = folder / "examples" / "frost.quenna.json";
  fs::create_directories(example.parent_path());
  quenna::file::QuennaFile file;
  file.document = fixture::with_prefix("The frost came ");
  const std::string before = quenna::file::write(file).value();
  // The stream is a temporary, closed and flushed at the end of this statement, so the example is
  // complete on disk before it is copied.
  std::ofstream(example, std::ios::binary) << before;
  const auto open_the_example = [example](Scene s) {
    return files::open_a_quenna(s.async, s.shell, s.window, s.pace, example);
  };
  EXPECT_EQ(lines(open_the_example), Lines{});
  const fs::path copies = folder / ("quenna-drive-" + pid_text() + "-examples");
  EXPECT_EQ(held_path(), copies / "frost.quenna.json");
  EXPECT_EQ(file_bytes(held_path()), before);
  // The tour edits what it opens, so the original must keep its bytes while the window holds the
  // copy.
  EXPECT_EQ(file_bytes(example), before);
  EXPECT_NE(tour::shell::shown(opened->shell, *app).find("The frost came "), std::string::npos);
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(copies.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: full access for the
  // owner and none for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Again: the earlier copy is replaced.
  EXPECT_EQ(lines(open_the_example), Lines{});

  // The earlier copy is still open at this point, so a failed copy can be seen to leave the window
  // as it was.
  const fs::path missing = folder / "no-such.quenna";
  EXPECT_EQ(
      lines([missing](Scene s) {
        return files::open_a_quenna(s.async, s.shell, s.window, s.pace, missing);
      }),
      Lines{"drive: " + missing.string() + " could not be copied: No such file or directory"});
  EXPECT_EQ(held_path(), copies / "frost.quenna.json") << "nothing else opened";

  // Removes the whole folder with the copies in it, not just the files made by the last call.
  files::remove_the_folder(*app);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace quenna_app::tour
