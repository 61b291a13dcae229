// Every keystroke the welcome sheet and the menus show, pressed as the desktop delivers it:
// the key the shown name stands for, with its modifiers, through the X keyboard map, then
// through the platform's key translation. The keystroke that comes out must dispatch the
// action the sheet or the menu named.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/keymap.hpp"
#include "app/menus.hpp"
#include "app/welcome.hpp"
#include "ui/gtk/input.hpp"
#include "ui/keymap.hpp"
#include "ui/platform.hpp"

namespace quenna_app {
namespace {

struct Shown {
  std::string where;  // the row or the menu item
  std::shared_ptr<const ui::Action> action;
};

// What the desktop hands the window when the writer presses `pressed` (the keys as shown):
// the keyval of the key at the shown key's place, under the modifiers held.
std::optional<ui::Keystroke> as_delivered(GdkDisplay* display, const ui::Keystroke& pressed) {
  const std::optional<std::string> accel = ui::gtk::accelerator_of(pressed);
  if (!accel) return std::nullopt;
  guint keyval = 0;
  GdkModifierType held{};
  if (!gtk_accelerator_parse(accel->c_str(), &keyval, &held)) return std::nullopt;
  GdkKeymapKey* keys = nullptr;
  int count = 0;
  if (!gdk_display_map_keyval(display, keyval, &keys, &count) || count == 0) return std::nullopt;
  // The key that gives the shown symbol without modifiers: its first level.
  GdkKeymapKey key = keys[0];
  for (int i = 0; i < count; ++i) {
    if (keys[i].level == 0 && keys[i].group == 0) key = keys[i];
  }
  g_free(keys);
  guint delivered = 0;
  if (!gdk_display_translate_key(display, key.keycode, held, key.group, &delivered, nullptr,
                                 nullptr, nullptr)) {
    return std::nullopt;
  }
  return ui::gtk::keystroke_from_key(delivered, held);
}

void collect(const std::vector<ui::MenuItem>& items, const std::string& path,
             std::vector<Shown>& out) {
  for (const ui::MenuItem& item : items) {
    if (item.kind == ui::MenuItem::Kind::Submenu)
      collect(item.items, path + item.label + " > ", out);
    if (item.kind == ui::MenuItem::Kind::Action && item.action) {
      out.push_back({path + item.label, item.action});
    }
  }
}

TEST(ShownKeys, EveryShownKeystrokeDoesWhatItsRowOrItemSays) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display to translate keys with";
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  ui::Keymap keymap;
  keymap.add_bindings(menus::key_tables());
  // Where the keyboard is while the writer types: the page.
  const ui::KeyContext page(welcome::kKeyContext);
  const std::span<const ui::KeyContext> stack(&page, 1);

  std::vector<Shown> shown;
  for (const welcome::KeyRow& row : welcome::key_rows()) {
    for (const auto& action : row.actions) shown.push_back({std::string(row.title), action});
  }
  for (const ui::Menu& menu : menus::menu_bar(menus::MenuState{})) {
    collect(menu.items, menu.name + " > ", shown);
  }

  std::size_t pressed_count = 0;
  bool compare_seen = false;
  for (const Shown& s : shown) {
    const ui::KeyBinding* binding = keymap.highest_precedence_binding(*s.action, stack);
    if (binding == nullptr || binding->keystrokes.size() != 1) continue;
    const ui::Keystroke pressed = keymap::as_pressed(binding->keystrokes.front());
    SCOPED_TRACE(s.where + ": " + pressed.display());
    const std::optional<ui::Keystroke> delivered = as_delivered(display, pressed);
    ASSERT_TRUE(delivered.has_value());
    const std::vector<const ui::KeyBinding*> found = keymap.bindings_for_input(*delivered, stack);
    ASSERT_FALSE(found.empty()) << delivered->text();
    EXPECT_TRUE(found.front()->action->equals(*s.action))
        << delivered->text() << " dispatches " << found.front()->action->name();
    ++pressed_count;
    if (pressed.display() == "Ctrl+Shift+\\") compare_seen = true;
  }
  EXPECT_GT(pressed_count, 20u);
  EXPECT_TRUE(compare_seen);
}

}  // namespace
}  // namespace quenna_app
