/*
 * Turns the ui menus into a GMenu tree and routes a picked item back to the listener. `set`
 * withdraws the old actions, empties the table and builds anew; `build` calls itself for submenus,
 * stores each item's action in actions_ and names the GTK action after its index there.
 * on_activate reads the index back out of the name. The action names on the application and the
 * entries of actions_ therefore have to change together.
 */
#include "ui/gtk/menus.hpp"

#include <charconv>

#include "ui/gtk/input.hpp"

namespace ui::gtk {

namespace {

constexpr std::string_view kActionPrefix = "menu-";

}  // namespace

// Doubles each underscore: "save_as" becomes "save__as", which GTK shows with a single one.
std::string menu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

MenuBar::~MenuBar() {
  detach();
  if (model_ != nullptr) g_object_unref(model_);
}

void MenuBar::detach() {
  // The names are rebuilt from the size of actions_, so this has to run before the table is
  // cleared. The destructor needs it too, because the "activate" handlers hold a raw `this`.
  if (application_ != nullptr) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      std::string name = std::string(kActionPrefix) + std::to_string(i);
      g_action_map_remove_action(G_ACTION_MAP(application_), name.c_str());
    }
  }
  application_ = nullptr;
}

void MenuBar::set(GtkApplication* application, std::vector<Menu> menus, const Keymap& keymap) {
  detach();
  application_ = application;
  actions_.clear();
  GMenu* bar = g_menu_new();
  for (const Menu& menu : menus) {
    GMenu* submenu = g_menu_new();
    build(submenu, menu.items, keymap);
    g_menu_append_submenu(bar, menu_label(menu.name).c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  if (application_ != nullptr) gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  if (model_ != nullptr) g_object_unref(model_);
  model_ = bar;
}

void MenuBar::build(GMenu* into, const std::vector<MenuItem>& items, const Keymap& keymap) {
  // Separators divide a GTK menu into sections.
  GMenu* section = g_menu_new();
  auto close_section = [&] {
    // An empty section is not appended, so leading, trailing or doubled separators leave no trace
    // in the menu.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(into, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
  };
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        close_section();
        section = g_menu_new();
        break;
      case MenuItem::Kind::Services:
        break;
      case MenuItem::Kind::Submenu: {
        GMenu* submenu = g_menu_new();
        build(submenu, item.items, keymap);
        g_menu_append_submenu(section, menu_label(item.label).c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
        break;
      }
      case MenuItem::Kind::Action: {
        if (!item.action) break;
        // Menus and submenus share one table, so a number is not used twice: after three stored
        // actions the next is "menu-3".
        std::string name = std::string(kActionPrefix) + std::to_string(actions_.size());
        actions_.push_back(item.action);
        // The TRUE state makes GTK show the item as checked. As a handler is connected to
        // "activate", GSimpleAction does not toggle the state by itself.
        GSimpleAction* action =
            item.checked
                ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(TRUE))
                : g_simple_action_new(name.c_str(), nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(on_activate), this);
        if (application_ != nullptr)
          g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
        g_object_unref(action);
        std::string detailed = "app." + name;
        GMenuItem* entry = g_menu_item_new(menu_label(item.label).c_str(), detailed.c_str());
        if (auto keystroke = menu_keystroke(keymap, *item.action)) {
          if (auto accel = accelerator_of(*keystroke)) {
            g_menu_item_set_attribute(entry, "accel", "s", accel->c_str());
          }
        }
        g_menu_append_item(section, entry);
        g_object_unref(entry);
        break;
      }
    }
  }
  close_section();
}

void MenuBar::on_activate(GSimpleAction* action, GVariant*, gpointer self) {
  auto* bar = static_cast<MenuBar*>(self);
  std::string_view name = g_action_get_name(G_ACTION(action));
  if (!name.starts_with(kActionPrefix)) return;
  name.remove_prefix(kActionPrefix.size());
  std::size_t index = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  // The whole rest of the name must be a number inside the table: with two actions, "menu-1" is
  // found and "menu-2" is ignored.
  if (error != std::errc() || end != name.data() + name.size() || index >= bar->actions_.size()) {
    return;
  }
  // The listener may rebuild the menus, dropping the table.
  std::shared_ptr<const Action> picked = bar->actions_[index];
  if (bar->listener_) bar->listener_(*picked);
}

}  // namespace ui::gtk
