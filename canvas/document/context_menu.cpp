/*
 * Builds the page's context menu in two steps. DocumentView::menu_entries reduces the view's state
 * to two flags and an optional misspelling, entries turns those into a plain list, and popup hands
 * that list to the kit's menu. Because entries works from its arguments and not from the view,
 * lists can be built and compared with operator== without a window.
 */
#include "canvas/document/context_menu.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "canvas/spelling.hpp"
#include "core/editor_ops.hpp"

namespace quenna_canvas::document {

namespace context_menu {

namespace {

// Guesses shown for one word at most.
constexpr std::size_t kMenuGuesses = 3;

// `A` must derive from ui::Action, and the arguments go to its constructor. The result is shared
// and const, so copies of an entry can hold the same action.
template <class A, class... Args>
std::shared_ptr<const ui::Action> menu_action(Args&&... args) {
  return std::make_shared<const A>(std::forward<Args>(args)...);
}

}  // namespace

MenuEntry MenuEntry::item(std::string label, std::shared_ptr<const ui::Action> action) {
  return MenuEntry{Kind::Item, std::move(label), std::move(action)};
}

MenuEntry MenuEntry::separator() { return MenuEntry{Kind::Separator, {}, nullptr}; }

MenuEntry MenuEntry::disabled(std::string label) {
  return MenuEntry{Kind::Disabled, std::move(label), nullptr};
}

// Actions are compared by value through equals, not by pointer, so two separately built lists can
// match. Separators and disabled entries have no action: two nulls are equal, one null is not, and
// the check keeps equals from being reached through a null pointer.
bool operator==(const MenuEntry& a, const MenuEntry& b) {
  if (a.kind != b.kind || a.label != b.label) return false;
  if (!a.action || !b.action) return !a.action && !b.action;
  return a.action->equals(*b.action);
}

// Each separator is added straight after a real entry and the list always ends on one, so no two
// separators meet. Keep that when adding a group.
std::vector<MenuEntry> entries(bool selection, bool in_choice_point,
                               const std::optional<Misspelling>& misspelled,
                               spelling::SpellChecker& checker) {
  using namespace keys;
  std::vector<MenuEntry> out;
  if (misspelled) {
    const std::vector<std::string> guesses = checker.guesses(misspelled->word);
    // Five guesses show the first three, two show both, and none gives the disabled line below
    // instead.
    const std::size_t shown = std::min(guesses.size(), kMenuGuesses);
    for (std::size_t i = 0; i < shown; ++i) {
      // The action carries the word's range as it was when the menu was built, along with the
      // guess itself.
      out.push_back(MenuEntry::item(
          guesses[i], menu_action<ReplaceWord>(misspelled->start, misspelled->end, guesses[i])));
    }
    if (guesses.empty()) out.push_back(MenuEntry::disabled("No Guesses Found"));
    out.push_back(MenuEntry::item("Learn Spelling", menu_action<LearnSpelling>()));
    out.push_back(MenuEntry::item("Ignore Spelling", menu_action<IgnoreSpelling>()));
    out.push_back(MenuEntry::separator());
  }
  if (selection) {
    out.push_back(MenuEntry::item("Cut", menu_action<Cut>()));
    out.push_back(MenuEntry::item("Copy", menu_action<Copy>()));
  }
  out.push_back(MenuEntry::item("Paste", menu_action<Paste>()));
  out.push_back(MenuEntry::separator());
  // Add Take needs either a selection or a choice point, while the entries that cycle, settle or
  // delete need the choice point. Select All appears only when there is neither.
  if (selection || in_choice_point) {
    out.push_back(MenuEntry::item("Add Take", menu_action<Fork>()));
    if (in_choice_point) {
      out.push_back(MenuEntry::item("Next Take", menu_action<CycleNext>()));
      out.push_back(MenuEntry::item("Previous Take", menu_action<CyclePrevious>()));
      out.push_back(MenuEntry::separator());
      out.push_back(MenuEntry::item("Settle Take", menu_action<Collapse>()));
      out.push_back(MenuEntry::item("Delete Take", menu_action<DeleteAlternative>()));
    }
    if (selection) {
      out.push_back(MenuEntry::separator());
      out.push_back(MenuEntry::item("Add Comment", menu_action<AddComment>()));
    }
  } else {
    out.push_back(MenuEntry::item("Select All", menu_action<SelectAll>()));
  }
  return out;
}

ui::kit::PopupMenu popup(const std::vector<MenuEntry>& list, const ui::FocusHandle& context) {
  // The focus handle is set before the entries go in, and it is where their actions are dispatched
  // from.
  ui::kit::PopupMenu menu;
  menu.action_context(context);
  for (const MenuEntry& entry : list) {
    switch (entry.kind) {
      case MenuEntry::Kind::Item:
        menu.item(entry.label, entry.action);
        break;
      case MenuEntry::Kind::Disabled:
        menu.disabled(entry.label);
        break;
      case MenuEntry::Kind::Separator:
        menu.separator();
        break;
    }
  }
  return menu;
}

}  // namespace context_menu

std::vector<context_menu::MenuEntry> DocumentView::menu_entries() const {
  // A selection whose anchor and head coincide, say both at 7, is just a caret and must not offer
  // Cut or Copy.
  const bool selected =
      session.selection.has_value() && session.selection->anchor != session.selection->head;
  // The caret's run goes along with its offset, because where two runs meet one offset fits both
  // the end of the first and the start of the second. Without a caret it stays empty.
  std::optional<quenna::Ulid> run;
  if (session.caret) run = session.caret->node;
  const bool in_choice_point =
      quenna::editor_ops::find_innermost_alt_in_map(session.document.root,
                                                    session.document.configuration, *map(),
                                                    session.cursor_offset(), run)
          .has_value();
  // The checker is dereferenced even when no word is misspelled, so spell_checker must be set
  // before a menu is asked for.
  return context_menu::entries(selected, in_choice_point, misspelling_at_cursor(), *spell_checker);
}

}  // namespace quenna_canvas::document
