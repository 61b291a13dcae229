/*
 * Runs menu actions against a headless window and checks what the shell and its Export All pane
 * make of them. A test opens a window over a sample document, sends an action through act, then
 * reads the shell's fields: the side pane shown, the keyboard's holder, the message and the
 * counted usage events. Other steps go in at the pane itself, which answers the shell with emitted
 * events, so the app has to run until nothing is pending before the shell is read. Checks that
 * depend on layout, such as scrolling, also need a frame drawn first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "canvas/document.hpp"
#include "core/checkpoint.hpp"
#include "core/export.hpp"
#include "core/node.hpp"
#include "fmt/format.h"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/scene.hpp"

namespace quenna_app::testing {
namespace {

namespace m = quenna_app::menus;
using export_pane::ExportPane;
using export_pane::ExportPaneEvent;
using quenna::export_::Format;

class ShellExportAllTest : public ShellPanesFixture {
 protected:
  window::Open book_window() { return window_over(holding(outline_fixture::book())); }
  const ExportPane& pane(const window::Open& open) { return shell(open).export_pane.read(*app); }
  template <class F>
  void with_pane(const window::Open& open, F&& f) {
    // The callback works on the live pane inside the update. Events it emits reach the shell in
    // the run that follows, so the shell can be checked as soon as this returns.
    shell(open).export_pane.update(*app,
                                   [&](ExportPane& p, ui::Context<ExportPane>& cx) { f(p, cx); });
    app->run_until_parked();
  }
  // The pane speaks to the shell, as its buttons and jobs make it.
  void pane_says(const window::Open& open, ExportPaneEvent event) {
    with_pane(open, [&](ExportPane&, ui::Context<ExportPane>& cx) { cx.emit(event); });
  }
};

// Forty paragraphs, each ending in a choice point of the takes "w{i}a" and "w{i}b": a
// checklist of 120 lines, taller than the pane with the history open under it.
quenna::document::Document many_takes() {
  using quenna::node::Node;
  std::vector<Node> nodes;
  for (std::uint64_t i = 0; i < 40; ++i) {
    // Ten ids are set aside for each paragraph and five are used: paragraph 0 has 100 to 104,
    // paragraph 39 has 490 to 494. None meets another or the root's id 1.
    const std::uint64_t base = 100 + 10 * i;
    nodes.push_back(Node::marker(outline_fixture::nid(base), quenna::node::MarkerKind::para()));
    nodes.push_back(Node::text(outline_fixture::nid(base + 1), "Paragraph " + std::to_string(i)));
    nodes.push_back(
        Node::alt(outline_fixture::nid(base + 2),
                  {Node::text(outline_fixture::nid(base + 3), fmt::format("w{}a", i)),
                   Node::text(outline_fixture::nid(base + 4), fmt::format("w{}b", i))}));
  }
  return quenna::document::Document{Node::seq(outline_fixture::nid(1), std::move(nodes)), {}, {}};
}

// With the history pane open the Export All pane is short: its checklist keeps to the room
// above the pane's foot, shows a scrollbar, and scrolls by the wheel and by the keys, which
// bring the selected line into view; the lines drawn are those inside the list's room.
TEST_F(ShellExportAllTest, WithTheHistoryOpenALongChecklistScrolls) {
  window::Open open = window_over(holding(many_takes()));
  ASSERT_TRUE(act(open, m::ToggleHistory{}));
  ASSERT_TRUE(act(open, m::ExportAll{Format::Markdown}));
  ui::Window& w = drawn(open);
  ui::HeadlessWindow& headless = *platform.last_window();
  ASSERT_EQ(pane(open).checklist.items.size(), 120u);
  // The handle is a copy that still follows the pane's list: after the wheel, the offset read from
  // it has gone below zero.
  ui::ScrollHandle list = pane(open).list_scroll;
  const ui::Bounds room = list.bounds();
  ASSERT_GT(room.height, 0);
  const auto go = ui::kit::find(w, *app, "export-files");
  ASSERT_TRUE(go.has_value());
  EXPECT_LE(room.bottom(), go->bounds.y);
  EXPECT_GT(list.content_size().height, room.height);
  // Whether the last frame drew `text` inside the list's room.
  const auto in_view = [&](std::string_view text) {
    for (const ui::GlyphRun* run : headless.last_scene()->all<ui::GlyphRun>()) {
      if (run->text != text) continue;
      // Both edges must lie in the room, so a line cut off at the top or foot does not count as
      // seen.
      if (run->bounds.y >= room.y && run->bounds.bottom() <= room.bottom()) return true;
    }
    return false;
  };
  EXPECT_TRUE(in_view("w0a"));
  EXPECT_FALSE(in_view("w39b"));

  const auto bar = ui::kit::find(w, *app, "export-scrollbar");
  ASSERT_TRUE(bar.has_value());
  EXPECT_TRUE(bar->value.has_value()) << "no thumb";

  // The pointer sits in the middle of the list so that the wheel goes to it and not to the page. A
  // negative delta moves towards the end, and 96 px is enough to push the first take's line out.
  headless.simulate_scroll({room.x + room.width / 2, room.y + room.height / 2}, {0, -96});
  drawn(open);
  EXPECT_LT(list.offset().y, 0);
  EXPECT_FALSE(in_view("w0a"));

  // A step far beyond the 120 lines stops at the last one, the second take of paragraph 39.
  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>& cx) { p.step(100000, cx); });
  drawn(open);
  EXPECT_TRUE(in_view("w39b"));
}

TEST_F(ShellExportAllTest, ExportAllToWordTakesTheCommentsPanesPlace) {
  window::Open open = book_window();
  // Comments must hold the side pane first, or the action would have nothing to replace. A usage
  // event raised here is dropped by the clear below, so the single PaneExportAll found later
  // belongs to the action alone.
  with_shell(open,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_comments(w, cx); });
  counted.clear();
  EXPECT_TRUE(act(open, m::ExportAll{Format::Word}));
  const Shell& s = shell(open);
  EXPECT_EQ(s.side_pane, SidePane::ExportAll);
  EXPECT_EQ(pane(open).format(*app), Format::Word);
  EXPECT_EQ(view_labels(open), labels_for(true, false, false, true));
  EXPECT_EQ(keyboard(open), KeyboardHolder::ExportAll);
  EXPECT_EQ(counted, std::vector<UsageEvent>{UsageEvent::PaneExportAll});
  EXPECT_EQ(pane(open).parent, s.where_a_dialog_opens());
  EXPECT_EQ(pane(open).name, s.document.stem());
  EXPECT_FALSE(pane(open).checklist.items.empty());
}

TEST_F(ShellExportAllTest, ASecondExportAllChangesOnlyTheFormatAndTheFocus) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ExportAll{Format::Word}));
  const quenna::Ulid stormy = outline_fixture::nid(113);
  // Two changes the pane would lose if it were filled again: an unchecked line and a folder that
  // differs from the one an opening sets.
  with_pane(open, [&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(stormy, false, cx);
    p.parent = "/kept";
  });
  ASSERT_FALSE(pane(open).checklist.is_checked(stormy));
  // The keyboard leaves the pane here, so finding it there afterwards shows that the second action
  // moved it back.
  with_shell(open,
             [](Shell& s, ui::Window& w, ui::Context<Shell>& cx) { s.focus_the_canvas(w, cx); });
  counted.clear();

  EXPECT_TRUE(act(open, m::ExportAll{Format::Text}));
  EXPECT_EQ(pane(open).format(*app), Format::Text);
  EXPECT_FALSE(pane(open).checklist.is_checked(stormy));
  EXPECT_EQ(pane(open).parent, std::filesystem::path("/kept"));
  EXPECT_EQ(keyboard(open), KeyboardHolder::ExportAll);
  EXPECT_TRUE(counted.empty());
}

TEST_F(ShellExportAllTest, APaneMessagePassesAtTheNextEdit) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::FocusExportAll{}));
  // A pane message, a failure too, is shown and not printed.
  ::testing::internal::CaptureStderr();
  pane_says(open, ExportPaneEvent{ExportPaneEvent::Said{"Could not make x: denied"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell(open).message, std::optional<std::string>("Could not make x: denied"));
  EXPECT_TRUE(shell(open).passing);
  edit(open, [](quenna::session::Session& s) { ASSERT_TRUE(s.insert("z")); });
  EXPECT_FALSE(shell(open).message.has_value());
}

TEST_F(ShellExportAllTest, ThePaneClosingHandsItsKeyboardToThePage) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::FocusExportAll{}));
  ASSERT_EQ(keyboard(open), KeyboardHolder::ExportAll);
  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_close(cx); });
  EXPECT_FALSE(shell(open).side_pane.has_value());
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  EXPECT_EQ(view_labels(open), labels_for(true, false, false, false));

  // Held elsewhere, the keyboard stays; a closing of a hidden pane changes nothing.
  EXPECT_TRUE(act(open, m::FocusExportAll{}));
  EXPECT_TRUE(act(open, m::FocusOutline{}));
  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_close(cx); });
  EXPECT_EQ(keyboard(open), KeyboardHolder::Outline);
  // Comments now has the side pane's place. A Close from the pane it replaced must not shut it, so
  // the shell has to tell which pane is showing.
  EXPECT_TRUE(act(open, m::FocusComments{}));
  pane_says(open, ExportPaneEvent{ExportPaneEvent::Close{}});
  EXPECT_EQ(shell(open).side_pane, SidePane::Comments);
}

TEST_F(ShellExportAllTest, ToggleExportAllCancelsARunningJobAndHidesAnIdlePane) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ToggleExportAll{}));
  EXPECT_EQ(shell(open).side_pane, SidePane::ExportAll);
  // An empty job record stands in for real work: nothing runs behind it, so it stays until the
  // test resets it, and the toggle meets a job that cannot finish early.
  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>&) { p.running.emplace(); });

  EXPECT_TRUE(act(open, m::ToggleExportAll{}));
  EXPECT_EQ(shell(open).side_pane, SidePane::ExportAll);
  // Cancelling only sets the flag; the record stays, and the pane with it, until the job is over.
  ASSERT_TRUE(pane(open).running.has_value());
  EXPECT_TRUE(pane(open).running->cancelled);

  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>&) { p.running.reset(); });
  EXPECT_TRUE(act(open, m::ToggleExportAll{}));
  EXPECT_FALSE(shell(open).side_pane.has_value());
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
}

TEST_F(ShellExportAllTest, GoWritesEveryVersionAtTheCurrentStep) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "shell-export-all-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in the string's own buffer, so the folder path is
  // taken from it only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ExportAll{Format::Text}));
  with_pane(open, [&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.parent = folder;
    p.set_stem("Book", cx);
  });
  // Without a current step the history records one first.
  with_shell(open, [](Shell& s, ui::Window&, ui::Context<Shell>&) {
    // A default history has no current step. The assertion below makes sure of that, since
    // otherwise the step found after the job would prove nothing.
    s.history = quenna::checkpoint::History::make_default();
  });
  ASSERT_FALSE(shell(open).history.current().has_value());

  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_go(cx); });
  // Each round moves the test clock 100 ms and lets pending work run. The loop ends once the job
  // record is cleared, or after 200 rounds (20 s of test time), so a stuck job fails the checks
  // below instead of hanging.
  for (int i = 0; i < 200 && pane(open).running; ++i) {
    app->advance_clock(std::chrono::milliseconds(100));
    app->run_until_parked();
  }
  EXPECT_EQ(pane(open).jobs, 1u);
  EXPECT_TRUE(shell(open).history.current().has_value());
  EXPECT_FALSE(pane(open).running.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Book"));
  // The job's report is a passing message.
  EXPECT_TRUE(shell(open).message.has_value());
  EXPECT_TRUE(shell(open).passing);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quenna_app::testing
