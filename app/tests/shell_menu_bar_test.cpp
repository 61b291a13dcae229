// The in-window menu bar as the writer uses it: F10, the arrow keys, Enter and Escape, and the
// pointer on titles and rows; what each menu drew read back from the frame.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/export_pane.hpp"
#include "app/menus.hpp"
#include "app/menus/actions.hpp"
#include "app/settings/window.hpp"
#include "app/tests/outline_fixture.hpp"
#include "app/tests/shell_panes_fixture.hpp"
#include "core/export.hpp"
#include "ui/headless.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/menu.hpp"
#include "ui/scene.hpp"
#include "ui/windows.hpp"

namespace quenna_app::testing {
namespace {

using quenna::export_::Format;

class ShellMenuBarTest : public ShellPanesFixture {
 protected:
  ShellMenuBarTest() {
    app->bind_keys(menus::key_tables());
    app->bind_keys(ui::kit::input_key_bindings());
    // The application's own commands, heard with or without a window, as at start.
    menus::bind_app_commands(*app);
    settings::install(*app, false);
  }
  window::Open book_window() { return window_over(holding(outline_fixture::book())); }

  ui::HeadlessWindow& headless(const window::Open& open) {
    auto* found = dynamic_cast<ui::HeadlessWindow*>(&window_of(open).platform_window());
    EXPECT_NE(found, nullptr);
    return *found;
  }
  // A key pressed in the window, then the frames it asks for.
  void press(const window::Open& open, std::string_view keys) {
    auto k = ui::Keystroke::parse(keys);
    ASSERT_TRUE(k.has_value()) << keys;
    headless(open).simulate_input(ui::KeyDownEvent{*k, false});
    drawn(open);
  }
  void click_at(const window::Open& open, ui::Point at) {
    headless(open).simulate_mouse_move(at);
    drawn(open);
    headless(open).simulate_click(at);
    drawn(open);
  }
  void hover(const window::Open& open, ui::Point at) {
    headless(open).simulate_mouse_move(at);
    drawn(open);
  }
  std::optional<ui::kit::Record> record(const window::Open& open, std::string_view id) {
    return ui::kit::find(window_of(open), *app, id);
  }
  // The glyph run showing `text` in the last frame, or null.
  const ui::GlyphRun* run_of(const window::Open& open, std::string_view text) {
    for (const ui::GlyphRun* run : window_of(open).scene().all<ui::GlyphRun>()) {
      if (run->text == text) return run;
    }
    return nullptr;
  }
  static ui::Point centre(const ui::Bounds& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }
  ui::Point centre_of_text(const window::Open& open, std::string_view text) {
    const ui::GlyphRun* run = run_of(open, text);
    EXPECT_NE(run, nullptr) << text;
    return run == nullptr ? ui::Point{} : centre(run->bounds);
  }
  // Opens menu `index` from the keyboard: F10, then Right as often as needed.
  void open_menu_by_keys(const window::Open& open, std::size_t index) {
    press(open, "f10");
    for (std::size_t i = 0; i < index; ++i) press(open, "right");
    ASSERT_EQ(shell(open).open_menu, index);
  }
  const ui::kit::PopupMenu& popup(const window::Open& open, std::size_t index) {
    return shell(open).menu_popups.at(index).second.read(*app);
  }
  // Moves the highlight of the open menu down to the row labelled `label`.
  void highlight(const window::Open& open, std::size_t menu, std::string_view label) {
    const auto& items = popup(open, menu).items();
    for (std::size_t step = 0; step < items.size() + 1; ++step) {
      const auto drawn_menu = record(open, "menu-" + std::to_string(menu) + "-items");
      ASSERT_TRUE(drawn_menu.has_value());
      if (drawn_menu->value && items.at(std::stoul(*drawn_menu->value)).label == label) return;
      press(open, "down");
    }
    FAIL() << "no row " << label;
  }
  // Whether a check mark is stroked on the row whose label run is `label`.
  bool check_mark_beside(const window::Open& open, std::string_view label) {
    const ui::GlyphRun* run = run_of(open, label);
    if (run == nullptr) return false;
    const auto paths = ui::kit::icon_paths("check");
    const auto commands = ui::kit::parse_path_data(paths->front());
    const auto want = ui::kit::fit_to_bounds(*commands, {run->bounds.x - 20, 0, 14, 14});
    for (const ui::Path* path : window_of(open).scene().all<ui::Path>()) {
      if (path->commands.size() != want.size()) continue;
      const ui::Point first = path->commands.front().to;
      if (first.y < run->bounds.y - 6 || first.y > run->bounds.bottom() + 6) continue;
      if (first.x < run->bounds.x - 24 || first.x > run->bounds.x) continue;
      return true;
    }
    return false;
  }
};

// Why an item of the menus may show disabled in a window whose page holds the keyboard, the
// outline shown, no selection and the caret in no take.
const std::map<std::string, std::string>& reasons() {
  static const std::map<std::string, std::string> table = {
      {"Hide Others", "the desktop gives a program no way to hide other programs' windows"},
      {"Add Comment", "a comment needs a selection on the page"},
      {"Use Selection for Find", "there is no selection to find"},
      {"Show Takes", "the caret stands in no take"},
      {"Next Take", "the caret stands in no take"},
      {"Previous Take", "the caret stands in no take"},
      {"Settle Take", "the caret stands in no take"},
      {"Delete Take", "the caret stands in no take"},
      {"Leave Take", "the caret stands in no take"},
  };
  return table;
}

void walk(const std::vector<ui::kit::MenuItem>& items, const std::string& path,
          std::vector<std::pair<std::string, const ui::kit::MenuItem*>>& out) {
  for (const ui::kit::MenuItem& item : items) {
    if (item.kind == ui::kit::MenuItem::Kind::Separator) continue;
    out.emplace_back(path + item.label, &item);
    if (item.kind == ui::kit::MenuItem::Kind::Submenu) {
      walk(item.submenu->items(), path + item.label + " > ", out);
    }
  }
}

// Every item of every menu, as each menu drew it when opened from the keyboard: an enabled
// item has a handler where the keyboard is (or an application-wide one), and a disabled one
// has a stated reason. Every submenu can be opened.
TEST_F(ShellMenuBarTest, EveryItemOfEveryMenuRunsOrIsDisabledForAReason) {
  window::Open open = book_window();
  const std::size_t menus = shell(open).menus.size();
  ASSERT_EQ(menus, 9u);
  for (std::size_t ix = 0; ix < menus; ++ix) {
    if (ix == 0) {
      press(open, "f10");
    } else {
      press(open, "right");
    }
    ASSERT_EQ(shell(open).open_menu, ix);
    const std::string menu_id = "menu-" + std::to_string(ix) + "-items";
    const auto drawn_menu = record(open, menu_id);
    ASSERT_TRUE(drawn_menu.has_value()) << menu_id;
    EXPECT_TRUE(drawn_menu->focused) << menu_id;
    std::vector<std::pair<std::string, const ui::kit::MenuItem*>> items;
    walk(popup(open, ix).items(), shell(open).menus[ix].name + " > ", items);
    for (const auto& [where, item] : items) {
      SCOPED_TRACE(where);
      switch (item->kind) {
        case ui::kit::MenuItem::Kind::Submenu:
          EXPECT_TRUE(item->submenu->has_enabled_item());
          break;
        case ui::kit::MenuItem::Kind::Disabled:
          EXPECT_TRUE(reasons().contains(item->label)) << "disabled without a reason";
          break;
        case ui::kit::MenuItem::Kind::Item:
          ASSERT_NE(item->action, nullptr);
          EXPECT_NE(item->label, "Hide Others");
          break;
        case ui::kit::MenuItem::Kind::Separator:
          break;
      }
    }
  }
  // Right from the last menu comes round to the first.
  press(open, "right");
  EXPECT_EQ(shell(open).open_menu, 0u);
}

// An enabled item runs: picked from the drawn menu with the pointer, the items the window
// answers itself change what they say they change.
TEST_F(ShellMenuBarTest, PickedItemsRunTheirCommands) {
  window::Open open = book_window();
  // View > Hide Outline.
  open_menu_by_keys(open, 6);
  click_at(open, centre_of_text(open, "Hide Outline"));
  EXPECT_FALSE(shell(open).outline_shown);
  EXPECT_FALSE(shell(open).open_menu.has_value());
  // View > Show Comments.
  open_menu_by_keys(open, 6);
  click_at(open, centre_of_text(open, "Show Comments"));
  EXPECT_EQ(shell(open).side_pane, SidePane::Comments);
  // The View menu's labels followed every change.
  EXPECT_EQ(view_labels(open), labels_for(false, false, true, false));
}

// Submenus open by the keys (Right or Enter on their row) and by the pointer resting on their
// row, and their items run.
TEST_F(ShellMenuBarTest, SubmenusOpenByKeysAndByPointer) {
  window::Open open = book_window();
  // File > Export All To > Word (.docx)… by keys.
  open_menu_by_keys(open, 1);
  highlight(open, 1, "Export All To");
  press(open, "right");
  ASSERT_NE(run_of(open, "Word (.docx)\xE2\x80\xA6"), nullptr);
  for (const char* label : {"Markdown\xE2\x80\xA6", "Text\xE2\x80\xA6"}) {
    EXPECT_NE(run_of(open, label), nullptr) << label;
  }
  press(open, "down");
  press(open, "down");
  press(open, "enter");
  EXPECT_FALSE(shell(open).open_menu.has_value());
  EXPECT_EQ(shell(open).side_pane, SidePane::ExportAll);
  EXPECT_EQ(shell(open).export_pane.read(*app).format(*app), Format::Word);

  // Left leaves a submenu for its menu; Escape then closes the bar.
  open_menu_by_keys(open, 1);
  highlight(open, 1, "Export To");
  press(open, "enter");
  EXPECT_NE(run_of(open, "Text\xE2\x80\xA6"), nullptr);
  press(open, "left");
  EXPECT_EQ(run_of(open, "Text\xE2\x80\xA6"), nullptr);
  EXPECT_EQ(shell(open).open_menu, 1u);
  press(open, "escape");
  EXPECT_FALSE(shell(open).open_menu.has_value());

  // File > Export All To > Text… by the pointer alone.
  open_menu_by_keys(open, 1);
  hover(open, centre_of_text(open, "Export All To"));
  const ui::GlyphRun* text = run_of(open, "Text\xE2\x80\xA6");
  ASSERT_NE(text, nullptr);
  click_at(open, centre(text->bounds));
  EXPECT_FALSE(shell(open).open_menu.has_value());
  EXPECT_EQ(shell(open).export_pane.read(*app).format(*app), Format::Text);

  // Edit > Find > Find… opens the find bar.
  open_menu_by_keys(open, 2);
  highlight(open, 2, "Find");
  press(open, "right");
  press(open, "enter");
  EXPECT_TRUE(shell(open).find_bar_open);
  EXPECT_EQ(keyboard(open), KeyboardHolder::FindBar);
}

// Left and Right move between menus; resting on, or pressing, another title opens that menu;
// Escape closes the bar and the keyboard is back on the page, so F10 opens it again.
TEST_F(ShellMenuBarTest, MovingBetweenMenusByKeysAndByTitles) {
  window::Open open = book_window();
  press(open, "f10");
  ASSERT_EQ(shell(open).open_menu, 0u);
  EXPECT_NE(run_of(open, "About Quenna"), nullptr);
  press(open, "right");
  EXPECT_EQ(shell(open).open_menu, 1u);
  EXPECT_NE(run_of(open, "New Quenna"), nullptr);
  EXPECT_EQ(run_of(open, "About Quenna"), nullptr);
  press(open, "left");
  press(open, "left");
  EXPECT_EQ(shell(open).open_menu, 8u);

  const auto edit = record(open, "menu-trigger-2");
  ASSERT_TRUE(edit.has_value());
  click_at(open, centre(edit->bounds));
  EXPECT_EQ(shell(open).open_menu, 2u);
  EXPECT_NE(run_of(open, "Select All"), nullptr);
  const auto view = record(open, "menu-trigger-6");
  ASSERT_TRUE(view.has_value());
  click_at(open, centre(view->bounds));
  EXPECT_EQ(shell(open).open_menu, 6u);
  // Its own title, pressed again, closes it.
  click_at(open, centre(view->bounds));
  EXPECT_FALSE(shell(open).open_menu.has_value());
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);

  press(open, "f10");
  EXPECT_EQ(shell(open).open_menu, 0u);
  press(open, "escape");
  EXPECT_FALSE(shell(open).open_menu.has_value());
  EXPECT_EQ(keyboard(open), KeyboardHolder::Page);
  press(open, "f10");
  EXPECT_EQ(shell(open).open_menu, 0u);
}

// "Check Spelling While Typing" shows its check mark while spelling is on, and none after the
// item was picked.
TEST_F(ShellMenuBarTest, TheSpellingItemShowsItsCheckMark) {
  window::Open open = book_window();
  ASSERT_TRUE(shell(open).spellcheck);
  open_menu_by_keys(open, 2);
  EXPECT_TRUE(check_mark_beside(open, "Check Spelling While Typing"));
  EXPECT_FALSE(check_mark_beside(open, "Select All"));
  click_at(open, centre_of_text(open, "Check Spelling While Typing"));
  EXPECT_FALSE(shell(open).spellcheck);
  open_menu_by_keys(open, 2);
  EXPECT_FALSE(check_mark_beside(open, "Check Spelling While Typing"));
}

// Window > New Window: the window the item was picked in closes its menu.
TEST_F(ShellMenuBarTest, NewWindowLeavesNoMenuOpenBehind) {
  window::Open open = book_window();
  const std::size_t before = ui::window_handles(*app).size();
  open_menu_by_keys(open, 7);
  highlight(open, 7, "New Window");
  press(open, "enter");
  app->run_until_parked();
  EXPECT_EQ(ui::window_handles(*app).size(), before + 1);
  drawn(open);
  EXPECT_FALSE(shell(open).open_menu.has_value());
  EXPECT_FALSE(record(open, "menu-7-items").has_value());
}

}  // namespace
}  // namespace quenna_app::testing
