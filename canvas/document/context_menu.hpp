#pragma once

// The page's context menu: a plain list of entries built fresh from the view each time the
// menu is shown, and the popup the kit draws from it. Every enabled entry dispatches a canvas
// action to the view, so the menu does what the keys do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/document/spelling.hpp"
#include "ui/action.hpp"
#include "ui/focus.hpp"
#include "ui/kit/menu.hpp"

namespace quenna_canvas::spelling {
class SpellChecker;
}  // namespace quenna_canvas::spelling

namespace quenna_canvas::document::context_menu {

// One entry of the menu.
struct MenuEntry {
  enum class Kind : std::uint8_t {
    Item,       // enabled: `label` dispatching `action`
    Separator,  // a line
    Disabled,   // greyed `label` that does nothing
  };
  Kind kind = Kind::Separator;
  std::string label;
  std::shared_ptr<const ui::Action> action;

  static MenuEntry item(std::string label, std::shared_ptr<const ui::Action> action);
  static MenuEntry separator();
  static MenuEntry disabled(std::string label);

  // Same kind and label, and equal actions.
  friend bool operator==(const MenuEntry& a, const MenuEntry& b);
};

// The entries for what the view holds: a non-empty selection, a caret in a choice point, a
// misspelled word at the caret (whose guesses `checker` gives).
std::vector<MenuEntry> entries(bool selection, bool in_choice_point,
                               const std::optional<Misspelling>& misspelled,
                               spelling::SpellChecker& checker);

// The popup of `list`, its actions dispatched from `context`. A separator goes in only after
// an entry that is not one, so the popup neither starts with one nor shows two in a row.
ui::kit::PopupMenu popup(const std::vector<MenuEntry>& list, const ui::FocusHandle& context);

}  // namespace quenna_canvas::document::context_menu
