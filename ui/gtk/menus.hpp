#pragma once

// The application's menu bar on GTK: our menu model becomes a GMenu on the GTK application,
// each action item an application action ("app.menu-<n>") that hands the item's action to the
// platform's listener. Items show the keystroke their action is bound to; the key itself is
// not registered with GTK, so keys keep reaching our own keymap first. The desktop has no
// Services menu: that item is left out.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/platform.hpp"

namespace ui::gtk {

// A menu label with GTK's mnemonic marker escaped, so it shows as written.
std::string menu_label(std::string_view label);

class MenuBar {
 public:
  MenuBar() = default;
  ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // Replaces the application's menu bar with `menus`.
  void set(GtkApplication* application, std::vector<Menu> menus, const Keymap& keymap);
  void on_action(std::function<void(const Action&)> f) { listener_ = std::move(f); }
  // Withdraws the menu bar's actions from the application (before it goes).
  void detach();
  // The menu bar's model; null before the first `set`.
  GMenuModel* model() const { return model_ == nullptr ? nullptr : G_MENU_MODEL(model_); }

 private:
  void build(GMenu* into, const std::vector<MenuItem>& items, const Keymap& keymap);
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);

  GtkApplication* application_ = nullptr;               // not owned
  GMenu* model_ = nullptr;                              // owned
  std::vector<std::shared_ptr<const Action>> actions_;  // by action number
  std::function<void(const Action&)> listener_;
};

}  // namespace ui::gtk
