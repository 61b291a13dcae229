#pragma once

// Popup menus: a list of entries (enabled items with an action, disabled items, separators),
// drawn as a raised box. Up/Down move the highlight over enabled items, Enter picks, Escape
// closes. A picked item dispatches its action from the menu's action context (the element
// whose focus handle is given, as though it had received the key), or runs its handler.
// Items show the keys bound to their action in that context.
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

struct MenuItem {
  enum class Kind { Item, Disabled, Separator };
  Kind kind = Kind::Item;
  std::string label;
  std::shared_ptr<const Action> action;
  std::function<void(Window&, App&)> handler;
};

class PopupMenu {
 public:
  // An enabled item dispatching `action`.
  PopupMenu& item(std::string label, std::shared_ptr<const Action> action);
  // An enabled item running `handler`.
  PopupMenu& item(std::string label, std::function<void(Window&, App&)> handler);
  // A greyed item that does nothing.
  PopupMenu& disabled(std::string label);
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
  Menu min_width(float pixels) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  PopupMenu menu_;
  std::function<void(Window&, App&)> on_dismiss_;
  bool autofocus_ = false;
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
