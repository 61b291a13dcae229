#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/export_pane.hpp"
#include "app/menus/actions.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "canvas/document.hpp"
#include "core/checkpoint.hpp"
#include "core/export.hpp"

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
    shell(open).export_pane.update(*app,
                                   [&](ExportPane& p, ui::Context<ExportPane>& cx) { f(p, cx); });
    app->run_until_parked();
  }
  // The pane speaks to the shell, as its buttons and jobs make it.
  void pane_says(const window::Open& open, ExportPaneEvent event) {
    with_pane(open, [&](ExportPane&, ui::Context<ExportPane>& cx) { cx.emit(event); });
  }
};

TEST_F(ShellExportAllTest, ExportAllToWordTakesTheCommentsPanesPlace) {
  window::Open open = book_window();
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
  with_pane(open, [&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.set_checked(stormy, false, cx);
    p.parent = "/kept";
  });
  ASSERT_FALSE(pane(open).checklist.is_checked(stormy));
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
  EXPECT_TRUE(act(open, m::FocusComments{}));
  pane_says(open, ExportPaneEvent{ExportPaneEvent::Close{}});
  EXPECT_EQ(shell(open).side_pane, SidePane::Comments);
}

TEST_F(ShellExportAllTest, ToggleExportAllCancelsARunningJobAndHidesAnIdlePane) {
  window::Open open = book_window();
  EXPECT_TRUE(act(open, m::ToggleExportAll{}));
  EXPECT_EQ(shell(open).side_pane, SidePane::ExportAll);
  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>&) { p.running.emplace(); });

  EXPECT_TRUE(act(open, m::ToggleExportAll{}));
  EXPECT_EQ(shell(open).side_pane, SidePane::ExportAll);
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
    s.history = quenna::checkpoint::History::make_default();
  });
  ASSERT_FALSE(shell(open).history.current().has_value());

  with_pane(open, [](ExportPane& p, ui::Context<ExportPane>& cx) { p.press_go(cx); });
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
