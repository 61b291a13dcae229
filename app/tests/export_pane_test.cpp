/*
 * Drives the Export All pane as its user and the shell would: label texts first, then a live pane
 * over a page on the headless platform. A test opens a document, changes the pane through update,
 * reads its state or the drawn frame back, and looks at the events it heard. Exports run on a
 * pool, and tests that need to look at a running job hold its writes at the gate. Such a test must
 * open the gate before it runs the app until parked, because the writers cannot finish before
 * that.
 */
#include "app/export_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/export_pane/render.hpp"
#include "app/shell/saving.hpp"
#include "app/tests/export_pane_desk.hpp"
#include "fmt/format.h"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/theme.hpp"
#include "ui/scene.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace quenna_app::export_pane {
namespace {

using quenna::Natural;
using namespace quenna_app::export_pane::testing;

// No count gives the bare verb, one gives the singular, and larger numbers are grouped in threes.
TEST(ExportPaneLabels, GoButtonAndCloseTooltip) {
  const std::vector<std::pair<std::optional<Natural>, std::string>> cases = {
      {std::nullopt, "Export"},
      {Natural(1), "Export 1 File"},
      {Natural(2), "Export 2 Files"},
      {Natural(1000), "Export 1,000 Files"},
      {Natural(1234567), "Export 1,234,567 Files"},
  };
  for (const auto& [count, label] : cases) EXPECT_EQ(render::go_label(count), label);
  EXPECT_EQ(render::close_tooltip(false), "Hide Export All");
  EXPECT_EQ(render::close_tooltip(true), "Cancel");
}

// Zero threads selects the default of 4, while a nonzero number such as 3 is taken as given. A
// pane not yet shown points at the current folder and has run no job.
TEST(ExportPaneLabels, MadeWithItsDefaults) {
  const ExportPane none = ExportPane::make(0);
  EXPECT_EQ(none.threads, 4u);
  EXPECT_EQ(none.batch, 32u);
  EXPECT_EQ(none.parent, std::filesystem::path("."));
  EXPECT_EQ(none.destination, std::filesystem::path("."));
  EXPECT_EQ(none.jobs, 0u);
  EXPECT_EQ(ExportPane::make(3).threads, 3u);
  EXPECT_GE(processors_online(), 1u);
}

// The three wanted texts are the full path with the home folder as "~", the leading folders as
// drawn, and the last part. The limit of 38 characters is for the last two together; the full text
// is never cut. The home folder matches by whole path parts, so a neighbour whose name merely
// begins with the same letters keeps its full path, and a slash at the end of the home path makes
// no difference.
TEST(ExportPaneLabels, DestinationTexts) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    std::filesystem::path path;
    std::optional<std::filesystem::path> home;
    render::Destination want;
  };
  const std::string forty(40, 'n');
  // Each of the 36 letters takes two bytes in UTF-8. With "~/" that makes 38 characters but 74
  // bytes, so a limit counted in bytes would shorten it.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 36; ++i) s += "\u00e9";
    return s;
  }();
  // In the long case the full text has 44 characters. Keeping "~/aaaa/…/" and four folders before
  // "Chapter" makes 36; a fifth folder, "cccc/", would make 41 and is dropped. A last part of 40
  // characters is kept whole even though it breaks the limit alone, since it names the folder to
  // be written.
  const std::vector<Case> cases = {
      {"/home/ann", home, {"~", "", "~"}},
      {"/home/ann/Books/Chapter", home, {"~/Books/Chapter", "~/Books/", "Chapter"}},
      {"/home/ann/Books/Chapter", "/home/ann/", {"~/Books/Chapter", "~/Books/", "Chapter"}},
      {"/home/anna/Chapter", home, {"/home/anna/Chapter", "/home/anna/", "Chapter"}},
      {"/home/ann/Books", std::nullopt, {"/home/ann/Books", "/home/ann/", "Books"}},
      // Long: first two parts, "…", as many last parts as fit in 38.
      {"/home/ann/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/Chapter",
       home,
       {"~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/Chapter", "~/aaaa/…/dddd/eeee/ffff/gggg/",
        "Chapter"}},
      // The second part alone is too long: only the first part is kept.
      {"/" + std::string(30, 'x') + "/b/Chapter",
       std::nullopt,
       {"/" + std::string(30, 'x') + "/b/Chapter", "/…/b/", "Chapter"}},
      // Three parts only: the second stage.
      {"/home/ann/" + forty + "/Book", home, {"~/" + forty + "/Book", "~/…/", "Book"}},
      // The last part alone is too long.
      {"/home/ann/" + forty, home, {"~/" + forty, "…/", forty}},
      // 38 characters, many more bytes: as it is.
      {"/home/ann/" + accents, home, {"~/" + accents, "~/", accents}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::destination(c.path, c.home), c.want) << c.path;
  }
  // The long case is at most 38 characters, and one more character makes it shorten.
  EXPECT_EQ(render::shorten("~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggggg"),
            "~/aaaa/bbbb/cccc/dddd/eeee/ffff/gggggg");
  // At 39 characters "bbbb/" gives way to "…/", which leaves 36. The first two parts stay, and the
  // rest is filled from the end.
  EXPECT_EQ(render::shorten("~/aaaa/bbbb/cccc/dddd/eeee/ffff/ggggggg"),
            "~/aaaa/…/cccc/dddd/eeee/ffff/ggggggg");
}

// More done than expected is held at 100 percent, and a total of zero gives 0 without dividing by
// it.
TEST(ExportPaneLabels, Progress) {
  EXPECT_FLOAT_EQ(render::progress_percent(32, 128), 25.0f);
  EXPECT_FLOAT_EQ(render::progress_percent(200, 100), 100.0f);
  EXPECT_FLOAT_EQ(render::progress_percent(5, 0), 0.0f);
  EXPECT_EQ(render::progress_text(1234, 1234567), "1,234 of 1,234,567");
}

using ExportPaneView = ExportPaneDesk;

// Goes through the lines by their index in the nested document: 0 is the heading, 1 choice point
// 10, 2 take 11, 4 choice point 20, 5 take 21 and 9 take 31. With 12 and 32 off, choice point 10
// has two takes left and choice point 30 has one.
TEST_F(ExportPaneView, LinesLookAndAct) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(12), false, cx);
    p.set_checked(nid(32), false, cx);
  });
  const Checklist& list = read().checklist;
  ASSERT_EQ(list.items.size(), 11u);
  // Tallies are worked out anew on each call, from the same list the line comes from, so the two
  // cannot disagree.
  auto look_at = [&](std::size_t i, bool running = false, bool dark = false) {
    return render::look(list, list.tallies(), list.items[i], running, dark);
  };
  // Heading, and choice point 10 with one take of three off.
  EXPECT_EQ(look_at(0), (render::Look{}));
  // The fields are dimmed, text strength, opacity of the line, box frozen, tooltip, count. The
  // count shows on a choice point some of whose takes are off.
  EXPECT_EQ(look_at(1), (render::Look{false, 1, 1, false, std::nullopt, "2 of 3"}));
  // A plain take; dark.
  EXPECT_EQ(look_at(2), (render::Look{false, 0.7f, 1, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(look_at(2, false, true).text_alpha, 0.6f);
  // Inside unchecked take 12: dimmed, no count, boxes frozen without a tooltip.
  EXPECT_EQ(look_at(4), (render::Look{true, 0.55f, 0.6f, false, std::nullopt, std::nullopt}));
  // A box inside an unchecked take is frozen too, but unlike the last checked take it gets no
  // tooltip.
  EXPECT_EQ(look_at(5), (render::Look{true, 0.55f, 0.6f, true, std::nullopt, std::nullopt}));
  EXPECT_EQ(look_at(5, false, true).text_alpha, 0.4f);
  // The only checked take of choice point 30.
  EXPECT_EQ(look_at(9),
            (render::Look{false, 0.7f, 1, true, std::string(render::kKeepsOneTake), std::nullopt}));
  // While a job runs every box is frozen and the whole list is drawn at half strength.
  EXPECT_TRUE(look_at(2, true).check_disabled);
  EXPECT_EQ(look_at(2, true).opacity, 0.5f);
  // The two reductions multiply: 0.6 for a dimmed line times 0.5 for a running job.
  EXPECT_EQ(look_at(4, true).opacity, 0.3f);
}

// While a job runs, go, the check boxes and Select All do nothing, and cancel marks the job
// without removing it. The writers are still held at that point, so running is there to be read.
TEST_F(ExportPaneView, ButtonsEmitOnlyWhenIdle) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.press_go(cx);
    p.press_close(cx);
  });
  EXPECT_EQ(heard,
            (std::vector<ExportPaneEvent>{{ExportPaneEvent::Go{}}, {ExportPaneEvent::Close{}}}));
  // Drops the two events heard so far, so that the later check for silence is about the running
  // job alone.
  heard.clear();
  hold_writes();
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.press_go(cx);
    p.set_checked(nid(11), false, cx);
    p.select_all(cx);
    p.cancel(cx);
  });
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_TRUE(read().running->cancelled);
  // Must come before running until parked: that waits for the pool, and the pool's writers wait at
  // the gate.
  gate->let_through();
  app->run_until_parked();

  // Nothing to number: no go.
  replace_document(document_of(nseq(1, {npara(2), nalt(10, {})})));
  heard.clear();
  // The choice point has no takes, so there is no count and the go button has nothing to ask for.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_go(cx); });
  EXPECT_TRUE(heard.empty());
}

// Follows the marks through four events. An edit of the page keeps those whose takes still exist,
// while Select All, showing the pane again and hearing another page each clear them.
TEST_F(ExportPaneView, MarksSurviveEditsUntilShownAgain) {
  open(nested_document());
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(31), false, cx);
    p.set_checked(nid(11), false, cx);
  });
  // Without 11 choice point 10 has 2 + 1 versions, and without 31 choice point 30 has one: 3 × 1 =
  // 3.
  EXPECT_EQ(read().count, Natural(3));
  // The page drops take 11: its mark goes, the other stays, the count follows.
  replace_document(document_of(
      nseq(1, {nsection(2, 1), ntext(3, "Title"), npara(4), ntext(5, "Open "),
               nalt(10, {nseq(12, {ntext(13, "two "), nalt(20, {ntext(21, "x"), ntext(22, "y")})}),
                         ntext(14, "three")}),
               npara(6), ntext(7, "End "), nalt(30, {ntext(31, "p"), ntext(32, "q")})})));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(31)}));
  // Take 11 was already off, so dropping it from the page leaves the number as it was.
  EXPECT_EQ(read().count, Natural(3));
  // Select All; then shown again after another uncheck: every mark on.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.select_all(cx); });
  // Two versions through take 12 plus take 14, times both takes of choice point 30: (2 + 1) × 2 =
  // 6.
  EXPECT_EQ(read().count, Natural(6));
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(31), false, cx);
    p.show(dir, "Book", cx);
  });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_EQ(read().destination, dir / "Book");
  // A new page (another session) resets the marks too.
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_checked(nid(31), false, cx); });
  // The new page holds take 31 under the same id, so pruning alone would keep its mark. Only the
  // change of session can clear it.
  auto other = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(quenna::session::Session(nested_document()),
                                      quenna_canvas::typography::Typography{}, cx);
  });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.hear(other, cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  EXPECT_EQ(read().count, Natural(8));
}

// A running job owns its folder from the start. Showing the pane meanwhile changes the name for
// the next export but neither the parent folder nor the marks, and the job still ends in
// "Chapter".
TEST_F(ExportPaneView, ShowingWhileRunningKeepsTheJobsFolder) {
  open(nested_document());
  hold_writes();
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_checked(nid(31), false, cx); });
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.show(dir / "elsewhere", "Book", cx);
    p.choose_the_parent(cx);  // no panel while running
  });
  EXPECT_EQ(read().parent, dir);
  EXPECT_EQ(read().name, "Book");
  EXPECT_EQ(read().destination, dir / "Book");
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(31)}));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.set_stem("Novel", cx); });
  EXPECT_EQ(read().destination, dir / "Novel");
  gate->let_through();
  app->run_until_parked();
  // Take 31 was off when the job began, so (1 + 2 + 1) × 1 = 4 files.
  EXPECT_EQ(said(), (std::vector<std::string>{"Exported 4 files to Chapter"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "Chapter"));
}

// Keeps the answer callbacks of the panels and calls them later, in an order of the test's
// choosing. That allows a panel to be open while a job starts.
TEST_F(ExportPaneView, FolderPanelChoosesTheParent) {
  std::vector<ui::PathPromptOptions> asked;
  std::vector<ui::PathsAnswer> answers;
  shell::Panels panels;
  panels.paths = [&](const ui::PathPromptOptions& options, ui::PathsAnswer answer) {
    asked.push_back(options);
    answers.push_back(std::move(answer));
  };
  app->set_global(std::move(panels));
  open(nested_document());
  // Made after the pane was shown, when "Chapter" was still free. The name is looked for again
  // when an answer arrives, which is how the destination becomes "Chapter 2" under an unchanged
  // parent.
  std::filesystem::create_directory(dir / "Chapter");
  for (int i = 0; i < 3; ++i) {
    update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.choose_the_parent(cx); });
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(asked[0].files);
  EXPECT_TRUE(asked[0].directories);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_EQ(asked[0].prompt, "Choose");
  // Cancelled, failed: nothing changes.
  answers[0](std::optional<std::vector<std::filesystem::path>>{});
  answers[1](std::unexpected(ui::PlatformError::Unavailable));
  app->run_until_parked();
  EXPECT_EQ(read().parent, dir);
  // With two folders answered the first is taken.
  answers[2](std::optional<std::vector<std::filesystem::path>>{{dir, dir / "other"}});
  app->run_until_parked();
  EXPECT_EQ(read().parent, dir);
  EXPECT_EQ(read().destination, dir / "Chapter 2");

  // An answer that comes while a job runs is for the next export only.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.choose_the_parent(cx); });
  hold_writes();
  // The panel has to be asked for before this, since none opens while a job runs.
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  answers[3](std::optional<std::vector<std::filesystem::path>>{{dir / "next"}});
  // Runs just the ready work on the UI thread. Running until parked would wait for writers that
  // the gate still holds.
  run_ready();
  EXPECT_EQ(read().parent, dir / "next");
  EXPECT_EQ(read().destination, dir / "next" / "Chapter");
  // The job keeps the folder it started with, while the destination already names the next one.
  // "next" does not exist yet, so nothing there is called "Chapter" and no number is added.
  EXPECT_EQ(read().running->folder, dir / "Chapter 2");
  gate->let_through();
  app->run_until_parked();
  EXPECT_EQ(said(), (std::vector<std::string>{"Exported 8 files to Chapter 2"}));
  EXPECT_EQ(read().destination, dir / "next" / "Chapter");
}

// The stops are choice points and takes; headings are passed over. In the nested document they run
// 10, 11, 12, 20, 21, 22, 14, 30, 31, 32. The selection is kept as a row key, not an index, so it
// can outlive its line after an edit, and the end of the test shows what happens then.
TEST_F(ExportPaneView, KeysMoveOverChoicePointsAndTakes) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  open(document_of(nseq(1, {nsection(2, 1), ntext(3, "Only a heading")})));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  // The list takes the focus even when it has no stop to select.
  EXPECT_TRUE(window.is_focused(read().list_focus));

  replace_document(nested_document());
  const std::ptrdiff_t most = std::numeric_limits<std::ptrdiff_t>::max();
  const std::ptrdiff_t least = std::numeric_limits<std::ptrdiff_t>::min();
  struct Case {
    std::ptrdiff_t delta;
    std::string want;
  };
  // Each move starts where the one before ended. From 11, two steps pass 12 and reach 20. From
  // there, the fourth stop, adding the greatest delta to the position would overflow, so the move
  // has to be limited before the sum.
  const std::vector<Case> moves = {
      {-1, choice_key_of(10)},  // from nothing: the first stop either way
      {-1, choice_key_of(10)},  // held at the top
      {1, take_key_of(11)},       {2, choice_key_of(20)},
      {most, take_key_of(32)},    {1, take_key_of(32)},  // held at the bottom
      {least, choice_key_of(10)},
  };
  for (const Case& m : moves) {
    update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(m.delta, cx); });
    EXPECT_EQ(read().selected, m.want) << m.delta;
  }

  // Space on a choice point and enter on a take do nothing.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  // The step goes to take 11, and show_row leaves the selection on it.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.step(1, cx);
    p.show_row(cx);
  });
  EXPECT_EQ(read().selected, take_key_of(11));
  // Space on a take toggles it; on the last checked take of its choice point, nothing.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(11)}));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.check_row(cx); });
  EXPECT_TRUE(read().checklist.unchecked.empty());
  // With 32 off, 31 is the last checked take of choice point 30. The largest step goes to 32
  // whatever was selected, and one step back reaches 31, where the toggle is refused.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(32), false, cx);
    p.step(most, cx);
    p.step(-1, cx);
    p.check_row(cx);
  });
  EXPECT_EQ(read().selected, take_key_of(31));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(32)}));

  // Enter on a choice point reveals it; revealing one without a line clears the selection.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.step(-1, cx);
    p.step(-1, cx);
  });
  // Going up from 31 passes choice point 30 and lands on 14, the last take of 10, not on a take of
  // the nested choice point.
  EXPECT_EQ(read().selected, take_key_of(14));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(20), cx); });
  EXPECT_EQ(read().selected, choice_key_of(20));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(77), cx); });
  EXPECT_EQ(read().selected, std::nullopt);
  // The page flashes a choice point it shows.
  EXPECT_FALSE(page.read(*app).flashing);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(10), cx); });
  ASSERT_TRUE(page.read(*app).flashing);
  EXPECT_EQ(page.read(*app).flashing->alt, nid(10));

  // A selection whose line vanished: the next move starts at the first stop, and so does
  // taking the keyboard.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.reveal(nid(30), cx); });
  replace_document(document_of(nseq(1, {npara(2), ntext(3, "x "), nalt(40, {ntext(41, "a")})})));
  // The edit leaves the selection alone even though its line is gone; the next move puts it right.
  EXPECT_EQ(read().selected, choice_key_of(30));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  EXPECT_EQ(read().selected, choice_key_of(40));
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(1, cx); });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  // Take 41 still has its line, so taking the keyboard keeps it and does not go back to the first
  // stop.
  EXPECT_EQ(read().selected, take_key_of(41));
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.selected = "gone"; });
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  EXPECT_EQ(read().selected, choice_key_of(40));
}

// Covers the way from a key press to the pane, which the tests that call step and check_row
// directly skip. Actions are registered first, then bound to keys, and the pane is drawn and
// focused before a key is sent.
TEST_F(ExportPaneView, KeysReachTheListThroughItsBindings) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  register_actions(app->actions());
  app->bind_keys(key_bindings());
  open(nested_document());
  ui::set_root_view(window, pane);
  window.draw();
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.take_the_keyboard(window, cx); });
  window.draw();
  // Taking the keyboard selected choice point 10, so "down" moves to take 11 and "space" unchecks
  // it.
  for (const char* key : {"down", "space"}) {
    window.dispatch_event(ui::KeyDownEvent{ui::Keystroke::parse(key).value(), false});
    app->run_until_parked();
    window.draw();
  }
  EXPECT_EQ(read().selected, take_key_of(11));
  EXPECT_EQ(read().checklist.unchecked, (checklist::Unchecked{nid(11)}));
  ASSERT_NE(app->actions().find("quenna_app::CheckRow"), nullptr);
  EXPECT_EQ(app->actions().find("quenna_app::CheckRow")->documentation,
            "Check or uncheck the take on the row.");
}

// Lines are costly to read on each edit, so a pane nobody sees just notes that they are stale. The
// rebuild counter shows when the page was really read.
TEST_F(ExportPaneView, AHiddenPaneReadsThePageOnlyWhenShown) {
  // Made and hearing the page, never shown: edits of the page only mark its lines stale.
  open(nested_document());
  // Replaces the pane that open made, because that one was already shown.
  pane = app->new_entity<ExportPane>([&](ui::Context<ExportPane>& cx) {
    ExportPane made = ExportPane::make(4);
    made.hear(page, cx);
    return made;
  });
  // Each call uses new ids for the choice point and its takes, so the ids in the checklist tell
  // which edit it was read from.
  const auto north = [](std::uint64_t choice) {
    return document_of(
        nseq(1, {npara(2), ntext(3, "Go "),
                 nalt(choice, {ntext(choice + 1, "north"), ntext(choice + 2, "south")})}));
  };
  const auto choices = [&] {
    std::vector<quenna::Ulid> out;
    for (const Item& item : read().checklist.items) {
      if (const auto* choice = item.choice()) out.push_back(choice->choice);
    }
    return out;
  };
  replace_document(north(40));
  EXPECT_EQ(read().rebuilds, 0u);
  EXPECT_TRUE(read().stale);
  // These lines come from hear, which read the page once as it was then.
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(10), nid(20), nid(30)}));
  // Shown: the lines are the page's again.
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.show(dir, "Book", cx); });
  EXPECT_FALSE(read().stale);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(40)}));

  // Drawn in a window, an edit is read at once.
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  ui::set_root_view(window, pane);
  window.draw();
  replace_document(north(50));
  // Still just one: showing the pane and drawing it first did not count as rebuilds, the edit did.
  EXPECT_EQ(read().rebuilds, 1u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(50)}));
  // A frame drawn without it hides it: the next edits wait.
  window.set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
  window.draw();
  replace_document(north(60));
  replace_document(north(70));
  // Two edits came while it was hidden, and neither was read.
  EXPECT_EQ(read().rebuilds, 1u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(50)}));
  // Drawn again, it reads the page before it builds its lines.
  ui::set_root_view(window, pane);
  window.draw();
  // Both missed edits cost one rebuild, and the lines go straight to the last document; 60 is
  // never listed.
  EXPECT_EQ(read().rebuilds, 2u);
  EXPECT_EQ(choices(), (std::vector<quenna::Ulid>{nid(70)}));
  ui::kit::forget_window(window, *app);
}

// The list builds only the lines near its view, so the scroll range and the jump to a far line
// must follow from the line height alone. The test compares both with sums made from 32 px lines.
TEST_F(ExportPaneView, ALongChecklistKeepsItsScrollRangeAndScrollsToTheKeys) {
  // 1,000 paragraphs, each with a choice point of takes "w{i}a" and "w{i}b".
  std::vector<quenna::node::Node> nodes;
  // Ids step by ten and each paragraph uses five of them, so none collide. Each paragraph adds one
  // choice line and two take lines, 3,000 in all.
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::uint64_t base = 100 + 10 * i;
    nodes.push_back(npara(base));
    nodes.push_back(ntext(base + 1, fmt::format("P{} ", i)));
    nodes.push_back(nalt(base + 2, {ntext(base + 3, fmt::format("w{}a", i)),
                                    ntext(base + 4, fmt::format("w{}b", i))}));
  }
  open(document_of(nseq(1, std::move(nodes))));
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  ui::set_root_view(window, pane);
  window.draw();
  window.draw();
  const std::size_t lines = read().checklist.items.size();
  ASSERT_GE(lines, 3000u);
  // A copy of the handle still moves and reads the pane's own list, so setting its offset below
  // scrolls what is drawn.
  ui::ScrollHandle scroll = read().list_scroll;
  // Every line counts in the scroll range: 32 px each, and the list's padding of 4 and 8.
  EXPECT_FLOAT_EQ(scroll.content_size().height, 32.0f * static_cast<float>(lines) + 12);

  // Scrolled to the end, the keys go to the first choice point, far above: the list scrolls
  // back to it although its line was not built.
  scroll.set_offset({0, -scroll.max_offset().y});
  window.draw();
  // Nothing is selected yet, so a step of any size lands on the first stop.
  update([](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(-100000, cx); });
  window.draw();
  window.draw();
  const auto& items = read().checklist.items;
  const auto first = std::ranges::find_if(items, [](const Item& i) { return i.choice(); });
  ASSERT_NE(first, items.end());
  // Its line at the top of the view, below the list's top padding of 4.
  EXPECT_FLOAT_EQ(scroll.offset().y, -(4 + 32.0f * static_cast<float>(first - items.begin())));
  ui::kit::forget_window(window, *app);
}

// The glyph run that shows `text` exactly, or null.
const ui::GlyphRun* run_of(const ui::Window& window, std::string_view text) {
  // Matches a whole run, so text cut short or split over two runs is not found. The pointer leads
  // into the window's present scene; read it before drawing again.
  for (const ui::GlyphRun* run : window.scene().all<ui::GlyphRun>()) {
    if (run->text == text) return run;
  }
  return nullptr;
}

// Right and bottom edges may stick out by 0.01 px for rounding. Left and top get no such margin.
bool inside(const ui::Bounds& inner, const ui::Bounds& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() + 0.01f &&
         inner.bottom() <= outer.bottom() + 0.01f;
}

// Whether the frame stroked every path of icon `name` at 16 px, between `top` and `bottom`:
// each path's commands, relative to their first point, match a drawn path's.
bool icon_drawn(const ui::Window& window, std::string_view name, float top, float bottom) {
  const auto paths = ui::kit::icon_paths(name);
  // An unknown icon counts as not drawn. Expecting false therefore proves something only beside a
  // check where the same icon is found.
  if (!paths || paths->empty()) return false;
  for (std::string_view data : *paths) {
    const auto commands = ui::kit::parse_path_data(data);
    if (!commands || commands->empty()) return false;
    const std::vector<ui::PathCommand> want =
        ui::kit::fit_to_bounds(*commands, ui::Bounds{0, 0, 16, 16});
    bool found = false;
    for (const ui::Path* path : window.scene().all<ui::Path>()) {
      if (path->commands.size() != want.size()) continue;
      const ui::Point origin = path->commands.front().to;
      // Only the first point of a path has to lie in the band. This keeps the same icon on another
      // line from counting.
      if (origin.y < top || origin.y > bottom) continue;
      bool same = true;
      for (std::size_t i = 0; i < want.size() && same; ++i) {
        const ui::Point got{path->commands[i].to.x - origin.x, path->commands[i].to.y - origin.y};
        const ui::Point wanted{want[i].to.x - want.front().to.x, want[i].to.y - want.front().to.y};
        // Compares the kind and end point of each command, after moving both paths to their first
        // point. Position does not matter, size and shape do.
        same = path->commands[i].kind == want[i].kind && std::abs(got.x - wanted.x) < 0.01f &&
               std::abs(got.y - wanted.y) < 0.01f;
      }
      if (same) found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Every line shows its text, a heading its own level's icon, a take its check box; the format
// select shows its whole choice; the go button is drawn inside the window at every height.
TEST_F(ExportPaneView, DrawsEveryLineTheSelectAndTheGoButton) {
  const auto document = document_of(
      nseq(1, {nsection(2, 1), ntext(3, "Title"), nsection(6, 2), ntext(7, "Part"), npara(4),
               ntext(5, "Open a b c d e f "), nalt(10, {ntext(11, "one"), ntext(12, "two x")})}));
  // Three heights in two themes give six frames, each with a window, page and pane of its own. The
  // lower heights are where the go button could be pushed out of the window.
  for (const float height : {600.0f, 420.0f, 340.0f}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(fmt::format("{} px {}", height, dark ? "dark" : "light"));
      ui::kit::theme(*app) = dark ? ui::kit::Theme::dark() : ui::kit::Theme::light();
      ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, height}, "export", true});
      open(document);
      ui::set_root_view(window, pane);
      window.draw();
      const ui::Bounds whole{0, 0, 320, height};

      for (const char* text : {"Title", "Part", "Open a b c…", "one", "two x"}) {
        const ui::GlyphRun* run = run_of(window, text);
        ASSERT_NE(run, nullptr) << text;
        EXPECT_TRUE(inside(run->bounds, whole)) << text;
        EXPECT_GE(run->bounds.x, 36) << text;  // after its icon or box slot
      }
      const ui::GlyphRun* title = run_of(window, "Title");
      const ui::GlyphRun* part = run_of(window, "Part");
      // The band reaches from 12 px above the text to its bottom, enough for an icon centred on
      // the same line.
      EXPECT_TRUE(icon_drawn(window, "heading-1", title->bounds.y - 12, title->bounds.bottom()));
      EXPECT_TRUE(icon_drawn(window, "heading-2", part->bounds.y - 12, part->bounds.bottom()));
      // The same icon was found beside "Title" just above, so its absence here means that a level
      // 2 heading gets another one.
      EXPECT_FALSE(icon_drawn(window, "heading-1", part->bounds.y - 12, part->bounds.bottom()));
      const ui::GlyphRun* choice = run_of(window, "Open a b c…");
      EXPECT_TRUE(icon_drawn(window, "git-branch", choice->bounds.y - 12, choice->bounds.bottom()));
      EXPECT_NE(run_of(window, "2 of 2"), nullptr);
      for (std::uint64_t take : {11, 12}) {
        const auto box = ui::kit::find(window, *app, "check-" + nid(take).to_string());
        ASSERT_TRUE(box.has_value()) << take;
        EXPECT_EQ(box->kind, "checkbox");
        EXPECT_TRUE(box->selected);
        EXPECT_GE(box->bounds.width, 12);
        EXPECT_TRUE(inside(box->bounds, whole));
      }

      const auto format = ui::kit::find(window, *app, "export-format");
      ASSERT_TRUE(format.has_value());
      EXPECT_TRUE(inside(format->bounds, whole));
      const ui::GlyphRun* chosen = run_of(window, "Markdown");
      ASSERT_NE(chosen, nullptr);
      EXPECT_TRUE(inside(chosen->bounds, format->bounds));
      EXPECT_GT(format->bounds.width, 150);

      const auto go = ui::kit::find(window, *app, "export-files");
      ASSERT_TRUE(go.has_value());
      // One choice point with two checked takes makes two versions, hence two files.
      EXPECT_EQ(go->label, "Export 2 Files");
      EXPECT_TRUE(inside(go->bounds, whole));
      EXPECT_GT(go->bounds.width, 200);
      EXPECT_GE(go->bounds.height, 20);
      const ui::GlyphRun* go_text = run_of(window, "Export 2 Files");
      ASSERT_NE(go_text, nullptr);
      EXPECT_TRUE(inside(go_text->bounds, go->bounds));
      ui::kit::forget_window(window, *app);
    }
  }
}

// With the pointer alone: the select chooses Word, and the go button
// asks the shell to write.
TEST_F(ExportPaneView, ExportsWithThePointerAlone) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 480}, "export", true});
  // Has to come after the window is made, since it asks the platform for the latest one.
  ui::HeadlessWindow* headless = platform.last_window();
  open(nested_document());
  ui::set_root_view(window, pane);
  const auto settle = [&] {
    app->run_until_parked();
    window.draw();
    // Draws again while the window is dirty, at most four times, so a view that keeps asking for
    // frames cannot hang the test.
    for (int i = 0; i < 4 && window.is_dirty(); ++i) {
      app->run_until_parked();
      window.draw();
    }
  };
  const auto click = [&](std::string_view id) {
    const auto drawn = ui::kit::find(window, *app, id);
    // Inside the lambda a failed assertion leaves the lambda only; the test itself goes on and
    // fails at its later checks.
    ASSERT_TRUE(drawn.has_value()) << id;
    const ui::Point at{drawn->bounds.x + drawn->bounds.width / 2,
                       drawn->bounds.y + drawn->bounds.height / 2};
    // Moves the pointer there and draws before clicking, as a real pointer hovers before it
    // presses.
    headless->simulate_mouse_move(at);
    settle();
    headless->simulate_click(at);
    settle();
  };
  settle();
  click("export-format");
  const ui::GlyphRun* word = run_of(window, "Word (.docx)");
  ASSERT_NE(word, nullptr);
  // The open choice is found by its text and clicked just inside the left edge of that text,
  // halfway down.
  headless->simulate_click({word->bounds.x + 4, word->bounds.y + word->bounds.height / 2});
  settle();
  EXPECT_EQ(read().format(*app), Format::Word);

  heard.clear();
  click("export-files");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ExportPaneEvent::Go>(heard.front().value));
  ui::kit::forget_window(window, *app);
}

// Compares the drawn controls before, during and after a job. The gate keeps the job alive while
// the middle frame is drawn.
TEST_F(ExportPaneView, DrawsIdleAndRunning) {
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 320, 600}, "export", true});
  open(nested_document());
  ui::set_root_view(window, pane);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(nid(12), false, cx);
    p.reveal(nid(10), cx);
  });
  window.draw();
  EXPECT_TRUE(ui::kit::find(window, *app, "export-files").has_value());
  EXPECT_FALSE(ui::kit::find(window, *app, "export-cancel").has_value());
  hold_writes();
  export_at(quenna::Ulid::from_parts(1, 0, 0));
  // Set by hand, as the test clock is not moved here and the next frame has to show the progress.
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.running->slow = true; });
  window.draw();
  // Running: Cancel and the progress in place of the go button; the boxes frozen.
  EXPECT_FALSE(ui::kit::find(window, *app, "export-files").has_value());
  const auto cancel = ui::kit::find(window, *app, "export-cancel");
  ASSERT_TRUE(cancel.has_value());
  EXPECT_TRUE(inside(cancel->bounds, ui::Bounds{0, 0, 320, 600}));
  EXPECT_TRUE(ui::kit::find(window, *app, "export-progress").has_value());
  // Take 14 is checked as well, so 11 is not the last one of its choice point. Only the running
  // job can have frozen its box.
  EXPECT_TRUE(ui::kit::find(window, *app, "check-" + nid(11).to_string())->disabled);
  gate->let_through();
  app->run_until_parked();
  window.draw();
  // The job is cleared once its writes are done and the app has parked, and the next frame has the
  // go button back.
  EXPECT_FALSE(read().running);
  EXPECT_TRUE(ui::kit::find(window, *app, "export-files").has_value());
  ui::kit::forget_window(window, *app);
}

}  // namespace
}  // namespace quenna_app::export_pane
