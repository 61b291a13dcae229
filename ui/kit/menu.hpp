#pragma once

// Popup menus: a list of entries (enabled items with an action, disabled items, separators,
// submenus), drawn as a raised box. Up/Down move the highlight over enabled items, Enter
// picks, Escape closes. A submenu opens beside its row when the pointer rests on it, or by
// Right or Enter on its row, and Left or Escape goes back out of it. A picked item
// dispatches its action from the menu's action context (the element whose focus handle is
// given, as though it had received the key), or runs its handler. Items show the keys bound
// to their action in that context; a checked item shows a check mark.
//
// `ContextMenu` wraps an element and opens its menu at the pointer on a right press.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/action.hpp"
#include "ui/focus.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

class PopupMenu;

struct MenuItem {
  enum class Kind { Item, Disabled, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string label;
  std::shared_ptr<const Action> action;
  std::function<void(Window&, App&)> handler;
  bool checked = false;                      // shows a check mark
  std::shared_ptr<const PopupMenu> submenu;  // Submenu only
};

class PopupMenu {
 public:
  // An enabled item dispatching `action`, with a check mark when `checked`.
  PopupMenu& item(std::string label, std::shared_ptr<const Action> action, bool checked = false);
  // An enabled item running `handler`.
  PopupMenu& item(std::string label, std::function<void(Window&, App&)> handler);
  // A greyed item that does nothing.
  PopupMenu& disabled(std::string label, bool checked = false);
  // A row opening `items` beside it; greyed when none of them is enabled. The submenu's items
  // are dispatched from its own action context, else from this menu's.
  PopupMenu& submenu(std::string label, PopupMenu items);
  // Whether any item can be picked (in a submenu or not).
  bool has_enabled_item() const;
  // A separator, added only after an item that is not already a separator.
  PopupMenu& separator();
  // Where the items' actions are dispatched from (the focused element when not given).
  PopupMenu& action_context(FocusHandle handle);

  const std::vector<MenuItem>& items() const { return items_; }
  const std::optional<FocusHandle>& context() const { return context_; }
  // Runs the item at `index` (nothing for separators and disabled items).
  void pick(std::size_t index, Window& window, App& app) const;

 private:
  std::vector<MenuItem> items_;
  std::optional<FocusHandle> context_;
};

// The element of a menu. `on_dismiss` runs after an item was picked or on Escape.
class Menu : public Component {
 public:
  Menu(std::string id, PopupMenu menu) : id_(std::move(id)), menu_(std::move(menu)) {}
  Menu on_dismiss(std::function<void(Window&, App&)> f) &&;
  // Takes the keyboard on its first frame.
  Menu autofocus() &&;
  // With the keyboard taken, highlights the first enabled item.
  Menu highlight_first() &&;
  Menu min_width(float pixels) &&;
  // Left (-1) or Right (+1) that the menu has no use for: a menu bar moves to the menu beside.
  Menu on_across(std::function<void(int, Window&, App&)> f) &&;
  // Escape runs `f` in place of closing: a submenu goes back to its parent menu.
  Menu on_escape(std::function<void(Window&, App&)> f) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  PopupMenu menu_;
  std::function<void(Window&, App&)> on_dismiss_;
  std::function<void(int, Window&, App&)> on_across_;
  std::function<void(Window&, App&)> on_escape_;
  bool autofocus_ = false;
  bool highlight_first_ = false;
  float min_width_ = 160;
};

class ContextMenu : public Component {
 public:
  ContextMenu(std::string id, AnyElement child) : id_(std::move(id)), child_(std::move(child)) {}
  // Builds the menu each time it is shown.
  ContextMenu menu(std::function<PopupMenu(Window&, App&)> build) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  AnyElement child_;
  std::function<PopupMenu(Window&, App&)> build_;
};

}  // namespace ui::kit
