/*
 * Checks that a list of menus becomes a GTK menu bar, and that activating an item's GAction hands
 * the matching application action back to the platform's callback. The first test needs no
 * display: it asks the keystroke and label helpers about a bare keymap. The second installs menus
 * on the fixture's platform, reads them back through GMenuModel and fires actions by the names
 * found there. Attribute strings and linked models come back owned by the caller, hence the frees
 * and unrefs between checks.
 */
#include "ui/gtk/menus.hpp"

#include <gtest/gtest.h>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {
namespace {

UI_UNIT_ACTION(Save, "quenna_app::Save");
UI_UNIT_ACTION(Undo, "quenna::Undo");
UI_UNIT_ACTION(ToggleSpellcheck, "quenna_app::ToggleSpellcheck");
UI_UNIT_ACTION(Markdown, "quenna_app::ExportMarkdown");

// An item without a label gives an empty string. The "s" format hands out an allocated copy, freed
// here once the std::string has its own.
std::string label_of(GMenuModel* model, int index) {
  char* label = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
    return "";
  }
  std::string out = label;
  g_free(label);
  return out;
}

TEST(MenuKeys, TheMenuShowsTheBindingThatWouldFire) {
  Keymap keymap;
  // Save has three bindings. The last is a chord of two keystrokes, and the expected answer passes
  // over it to the later of the two single ones.
  keymap.add_bindings(
      {KeyBinding::make("cmd-s", Save()), KeyBinding::make("cmd-z", Undo(), "Editor"),
       KeyBinding::make("cmd-shift-s", Save()), KeyBinding::make("cmd-k cmd-s", Save())});
  EXPECT_EQ(menu_keystroke(keymap, Save())->text(), "cmd-shift-s");  // the later binding
  EXPECT_EQ(menu_keystroke(keymap, Undo())->text(), "cmd-z");        // one in a context will do
  EXPECT_EQ(menu_keystroke(keymap, ToggleSpellcheck()), std::nullopt);
  // In a GTK menu label a single underscore marks the mnemonic letter, so a literal one has to be
  // doubled.
  EXPECT_EQ(menu_label("Save_As"), "Save__As");
}

using MenusTest = GtkTest;

TEST_F(MenusTest, MenuBarFollowsTheModelAndHandsBackThePickedAction) {
  Keymap keymap;
  keymap.add_bindings({KeyBinding::make("cmd-s", Save()), KeyBinding::make("cmd-z", Undo())});
  std::vector<Menu> menus{
      {"File",
       {MenuItem::action_item("Save", Save()), MenuItem::separator(),
        MenuItem::submenu("Export To", {MenuItem::action_item("Markdown…", Markdown())})}},
      {"Edit",
       {MenuItem::action_item("Undo", Undo(), MenuRole::Undo), MenuItem::services(),
        MenuItem::action_item("Check Spelling While Typing", ToggleSpellcheck(), std::nullopt,
                              true)}},
  };
  std::vector<std::string> picked;
  platform->on_menu_action([&](const Action& a) { picked.push_back(std::string(a.name())); });
  platform->set_menus(menus, keymap);

  GMenuModel* bar = gtk_application_get_menubar(platform->application());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(bar), 2);
  EXPECT_EQ(label_of(bar, 0), "File");
  GMenuModel* file = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
  // Two sections: the separator divides them.
  ASSERT_EQ(g_menu_model_get_n_items(file), 2);
  GMenuModel* first = g_menu_model_get_item_link(file, 0, G_MENU_LINK_SECTION);
  EXPECT_EQ(label_of(first, 0), "Save");
  char* accel = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, "accel", "s", &accel));
  // The keymap's "cmd" is the Control key in GTK's accelerator syntax.
  EXPECT_STREQ(accel, "<Control>s");
  g_free(accel);
  char* action = nullptr;
  ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, G_MENU_ATTRIBUTE_ACTION, "s", &action));
  // Copied because the name is used again at the end, after the menus it came from have been
  // replaced.
  std::string save_action = action;
  g_free(action);
  g_object_unref(first);
  g_object_unref(file);

  // The Services menu has no place on this desktop; the checked item holds a checked state.
  GMenuModel* edit = g_menu_model_get_item_link(bar, 1, G_MENU_LINK_SUBMENU);
  GMenuModel* edit_items = g_menu_model_get_item_link(edit, 0, G_MENU_LINK_SECTION);
  // The model lists three entries here; without Services two remain, so the spelling item sits at
  // index 1.
  ASSERT_EQ(g_menu_model_get_n_items(edit_items), 2);
  action = nullptr;
  ASSERT_TRUE(
      g_menu_model_get_item_attribute(edit_items, 1, G_MENU_ATTRIBUTE_ACTION, "s", &action));
  std::string spelling_action = action;
  g_free(action);
  g_object_unref(edit_items);
  g_object_unref(edit);
  // Menu items name actions with an "app." prefix that the action group itself does not use;
  // substr(4) cuts those four characters off.
  GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(platform->application()),
                                                    spelling_action.substr(4).c_str());
  // An action without a state gives null here, so this also proves that the item was made
  // checkable.
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(g_variant_get_boolean(state));
  g_variant_unref(state);

  ASSERT_EQ(save_action.substr(0, 4), "app.");
  g_action_group_activate_action(G_ACTION_GROUP(platform->application()),
                                 save_action.substr(4).c_str(), nullptr);
  EXPECT_EQ(picked, std::vector<std::string>{"quenna_app::Save"});

  // A rebuild replaces the table: the same action name now picks the new item.
  platform->set_menus({{"File", {MenuItem::action_item("Undo", Undo())}}}, keymap);
  g_action_group_activate_action(G_ACTION_GROUP(platform->application()),
                                 save_action.substr(4).c_str(), nullptr);
  EXPECT_EQ(picked, (std::vector<std::string>{"quenna_app::Save", "quenna::Undo"}));
}

}  // namespace
}  // namespace ui::gtk::testing
