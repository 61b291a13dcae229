/*
 * Builds popup menus as plain lists of entries and draws them as elements that answer keys, hover
 * and clicks. Every render takes the entries afresh, while the highlight, the open submenu and the
 * previous keyboard holder live in element state under the menu's id, so handlers change that
 * memory and ask for a refresh. Picking closes first and runs the entry second, because closing
 * gives the keyboard back. A submenu is a nested menu inside its row, and its dismissal runs the
 * parent's closing, which unwinds the whole chain. The context menu keeps just the press position,
 * and an empty position means closed.
 */
#include "ui/kit/menu.hpp"

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "ui/kit/icon.hpp"
#include "ui/kit/key_caps.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/window.hpp"

namespace ui::kit {

// Leaves the handler empty, which is how `pick` knows to dispatch the action. The shared pointer
// lets copies of the menu refer to one action object.
PopupMenu& PopupMenu::item(std::string label, std::shared_ptr<const Action> action, bool checked) {
  items_.push_back(
      {MenuItem::Kind::Item, std::move(label), std::move(action), {}, checked, nullptr});
  return *this;
}

PopupMenu& PopupMenu::item(std::string label, std::function<void(Window&, App&)> handler) {
  items_.push_back(
      {MenuItem::Kind::Item, std::move(label), nullptr, std::move(handler), false, nullptr});
  return *this;
}

PopupMenu& PopupMenu::disabled(std::string label, bool checked) {
  items_.push_back({MenuItem::Kind::Disabled, std::move(label), nullptr, {}, checked, nullptr});
  return *this;
}

// The context is copied here, at the time of the call, so `action_context` has to come before
// `submenu` for the entries to inherit it. A context the submenu already has is kept. The entries
// are then frozen behind a const pointer, which copies of this menu share.
PopupMenu& PopupMenu::submenu(std::string label, PopupMenu items) {
  if (!items.context_) items.context_ = context_;
  items_.push_back({MenuItem::Kind::Submenu,
                    std::move(label),
                    nullptr,
                    {},
                    false,
                    std::make_shared<const PopupMenu>(std::move(items))});
  return *this;
}

// Recurses, so a submenu counts only if something deeper can be picked; an empty menu, or one of
// just separators and disabled entries, gives false.
bool PopupMenu::has_enabled_item() const {
  for (const MenuItem& item : items_) {
    if (item.kind == MenuItem::Kind::Item) return true;
    if (item.kind == MenuItem::Kind::Submenu && item.submenu->has_enabled_item()) return true;
  }
  return false;
}

// A leading or doubled separator is dropped, so callers can add groups conditionally without
// checking whether the group before was empty. A trailing one stays.
PopupMenu& PopupMenu::separator() {
  if (!items_.empty() && items_.back().kind != MenuItem::Kind::Separator) {
    items_.push_back({MenuItem::Kind::Separator, {}, nullptr, {}, false, nullptr});
  }
  return *this;
}

PopupMenu& PopupMenu::action_context(FocusHandle handle) {
  context_ = std::move(handle);
  return *this;
}

// An index past the end or an entry of another kind is ignored, submenus included. A handler wins
// over an action when both are set.
void PopupMenu::pick(std::size_t index, Window& window, App& app) const {
  if (index >= items_.size() || items_[index].kind != MenuItem::Kind::Item) return;
  const MenuItem& item = items_[index];
  if (item.handler) {
    item.handler(window, app);
  } else if (item.action) {
    // Without a context the target depends on the window's state at this moment, so the menu must
    // have given the keyboard back before this runs.
    if (context_) {
      window.focus().dispatch_action_on(*context_, *item.action, app);
    } else {
      window.dispatch_action(*item.action);
    }
  }
}

// The setters work on a temporary and return it by move, so they chain in one expression; a named
// menu needs `std::move` first.
Menu Menu::on_dismiss(std::function<void(Window&, App&)> f) && {
  on_dismiss_ = std::move(f);
  return std::move(*this);
}
Menu Menu::autofocus() && {
  autofocus_ = true;
  return std::move(*this);
}
Menu Menu::highlight_first() && {
  highlight_first_ = true;
  return std::move(*this);
}
Menu Menu::min_width(float pixels) && {
  min_width_ = pixels;
  return std::move(*this);
}
Menu Menu::on_across(std::function<void(int, Window&, App&)> f) && {
  on_across_ = std::move(f);
  return std::move(*this);
}
Menu Menu::on_escape(std::function<void(Window&, App&)> f) && {
  on_escape_ = std::move(f);
  return std::move(*this);
}

namespace {

// Shared by the handlers of successive frames. The indexes count all entries, separators included,
// so they match `items()` directly.
struct MenuMemory {
  std::optional<std::size_t> highlighted;
  // Stops later frames from taking the keyboard again after it has moved elsewhere.
  bool focused_once = false;
  std::optional<FocusId> previous;  // what held the keyboard before the menu took it
  std::optional<std::size_t> open_submenu;
  bool submenu_by_keys = false;  // the open submenu takes the keyboard
};

// The one rule for both keyboard steps and enabled rows, so the highlight cannot step onto a
// greyed row.
bool pickable(const MenuItem& item) {
  return item.kind == MenuItem::Kind::Item ||
         (item.kind == MenuItem::Kind::Submenu && item.submenu->has_enabled_item());
}

// Finds the next pickable entry in the direction of `delta` (1 or -1), wrapping at the ends. With
// no start it begins just outside the list: for three entries, -1 starts at 3 and tries 2 first,
// while 1 starts at -1 and tries 0 first. The n tries end on the start itself, so a sole pickable
// entry keeps the highlight; if there is none, the result is empty.
std::optional<std::size_t> step(const std::vector<MenuItem>& items, std::optional<std::size_t> from,
                                int delta) {
  int n = static_cast<int>(items.size());
  if (n == 0) return std::nullopt;
  int at = from ? static_cast<int>(*from) : (delta > 0 ? -1 : n);
  for (int i = 0; i < n; ++i) {
    // Adding n keeps the left side of % from going negative: from 0 with delta -1 and n = 3, (0 -
    // 1 + 3) % 3 = 2.
    at = (at + delta + n) % n;
    if (pickable(items[at])) return static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

}  // namespace

AnyElement Menu::render(Window& window, App& app) {
  const Theme& t = theme(app);
  // The slot holds a shared pointer so that handlers can capture the memory itself and still reach
  // it after this render has returned.
  auto memory = window.with_element_id(id_, [&] {
    auto& slot = window.element_state<std::shared_ptr<MenuMemory>>("menu");
    if (!slot) slot = std::make_shared<MenuMemory>();
    return slot;
  });
  FocusHandle focus = kept_focus(window, id_, false);
  // Handlers run after render returns, so they share ownership of the entries. This empties
  // `menu_`; everything below reads `menu`.
  auto menu = std::make_shared<PopupMenu>(std::move(menu_));
  if (autofocus_ && !memory->focused_once) {
    memory->focused_once = true;
    // Must be read before the focus call below, or the menu would record itself as the previous
    // holder.
    memory->previous = window.focus().focused();
    window.focus(focus);
    if (highlight_first_ && !memory->highlighted) {
      memory->highlighted = step(menu->items(), std::nullopt, 1);
    }
  }
  auto dismiss = std::make_shared<std::function<void(Window&, App&)>>(std::move(on_dismiss_));
  auto across = std::make_shared<std::function<void(int, Window&, App&)>>(std::move(on_across_));
  auto escape = std::make_shared<std::function<void(Window&, App&)>>(std::move(on_escape_));
  // Gives the keyboard back and closes; a picked action then goes where the keyboard was.
  auto close = [memory, dismiss, focus](Window& w, App& a) {
    // Restores the keyboard only while this menu still holds it, so focus that has moved elsewhere
    // is left alone. In a chain opened by keys, the submenu's close focuses the parent menu, then
    // its dismiss runs the parent's close, which finds itself focused and focuses the original
    // element.
    if (memory->previous && w.is_focused(focus)) {
      if (auto previous = focus_handle_of(w, *memory->previous)) w.focus(*previous);
    }
    if (*dismiss) (*dismiss)(w, a);
  };
  auto pick = [menu, close](std::size_t index, Window& w, App& a) {
    // Checked before closing, so Enter on an entry that is not a plain item leaves the menu open.
    if (index >= menu->items().size() || menu->items()[index].kind != MenuItem::Kind::Item) return;
    // Closing comes first so that an action without a context reaches the element that had the
    // keyboard, not the menu. The captured `menu` keeps the entry alive even if the owner drops
    // the menu while closing.
    close(w, a);
    menu->pick(index, w, a);
    w.refresh();
  };
  auto open_submenu = [memory](std::size_t index, bool by_keys) {
    memory->open_submenu = index;
    memory->submenu_by_keys = by_keys;
    memory->highlighted = index;
  };
  const std::vector<MenuItem>& items = menu->items();
  Div box =
      div()
          .id(id_)
          .key_context("Menu")
          .track_focus(focus)
          .flex_col()
          .min_w(Length::px(min_width_))
          .text_size(13)
          .on_key_down([menu, memory, pick, close, across, escape, open_submenu](
                           const KeyDownEvent& e, Window& w, KeyEventContext& cx) {
            const Keystroke& k = e.keystroke;
            // Returning without stopping propagation lets shortcuts with modifiers go on to other
            // handlers.
            if (k.modifiers.any()) return;
            const std::optional<std::size_t> at = memory->highlighted;
            const bool on_submenu = at && menu->items()[*at].kind == MenuItem::Kind::Submenu &&
                                    menu->items()[*at].submenu->has_enabled_item();
            if (k.key == "down" || k.key == "up") {
              memory->highlighted =
                  step(menu->items(), memory->highlighted, k.key == "down" ? 1 : -1);
              // The highlight has left the submenu's row, so its box must not stay open beside it.
              memory->open_submenu.reset();
            } else if ((k.key == "right" || k.key == "enter" || k.key == "space") && on_submenu) {
              // This branch stands before the pick and the across branches: on a usable submenu
              // row Enter must open rather than pick, and Right must open rather than move to a
              // neighbouring menu.
              open_submenu(*at, true);
            } else if (k.key == "enter" || k.key == "space") {
              // With nothing highlighted the key does nothing, but it is still consumed below.
              if (at) pick(*at, w, cx.app());
            } else if (k.key == "escape") {
              if (*escape) {
                (*escape)(w, cx.app());
              } else {
                close(w, cx.app());
              }
            } else if ((k.key == "left" || k.key == "right") && *across) {
              (*across)(k.key == "left" ? -1 : 1, w, cx.app());
            } else {
              // Unused keys go on to outer handlers, among them Left and Right when no across
              // callback is set.
              return;
            }
            // A submenu is a descendant of its parent menu's element, so a key it has used must
            // stop here or the parent could act on it too.
            cx.stop_propagation();
            w.refresh();
          });
  // One checked entry, even a disabled one, reserves the mark column in every row so that the
  // labels line up; with none checked the column is left out.
  const bool checks = std::ranges::any_of(items, [](const MenuItem& i) { return i.checked; });
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    if (item.kind == MenuItem::Kind::Separator) {
      std::move(box).child(
          div().h(Length::px(1)).mt(Length::px(4)).mb(Length::px(4)).bg(t.colors.separator));
      continue;
    }
    const bool submenu = item.kind == MenuItem::Kind::Submenu;
    const bool enabled = pickable(item);
    Div label = div().flex_row().items(Align::Center).gap(Length::px(6));
    if (checks) {
      Div mark = div().w(Length::px(14)).h(Length::px(14)).flex_none();
      if (item.checked) std::move(mark).child(Icon("check").size(14));
      std::move(label).child(std::move(mark));
    }
    std::move(label).child(Text(item.label));
    Div row = div()
                  .id(fmt::format("item-{}", i))
                  .relative()
                  .flex_row()
                  .items(Align::Center)
                  .justify(Justify::SpaceBetween)
                  .gap(Length::px(16))
                  .h(Length::px(26))
                  .px(Length::px(8))
                  .rounded(4)
                  .whitespace_nowrap()
                  .child(std::move(label));
    if (enabled) {
      Hsla hover = t.colors.accent;
      std::move(row)
          .cursor(CursorStyle::PointingHand)
          .hover([hover](Style& s) { s.background = hover; })
          .on_hover([memory, i, submenu](bool entered, Window& w, App&) {
            // Leaving a row keeps its highlight, so the arrow keys continue from where the pointer
            // last was.
            if (!entered) return;
            // The pointer's row is the highlighted one. Resting on another row closes an open
            // submenu; on a submenu's row opens it.
            memory->highlighted = i;
            // Nothing changes when this row's submenu is already open, so one opened by keys keeps
            // its keyboard mode as the pointer crosses the row.
            if (submenu && memory->open_submenu != i) {
              memory->open_submenu = i;
              memory->submenu_by_keys = false;
            } else if (!submenu && memory->open_submenu) {
              memory->open_submenu.reset();
            }
            w.refresh();
          });
      if (submenu) {
        // Opens without taking the keyboard, which stays with this menu.
        std::move(row).on_click([memory, open_submenu, i](const ClickEvent&, Window& w, App&) {
          open_submenu(i, false);
          w.refresh();
        });
      } else {
        std::move(row).on_click([pick, i](const ClickEvent&, Window& w, App& a) { pick(i, w, a); });
      }
      if (memory->highlighted == i || memory->open_submenu == i) {
        std::move(row).bg(t.colors.accent);
      }
      if (item.action) {
        std::optional<Keystroke> keys;
        // The hint is looked up from the same context that `pick` dispatches to, so the keys shown
        // belong to the place where the action will run.
        if (menu->context()) {
          if (const KeyBinding* b =
                  window.focus().highest_precedence_binding(*item.action, *menu->context(), app);
              b && !b->keystrokes.empty()) {
            keys = b->keystrokes.front();
          }
        } else {
          keys = keystroke_for(*item.action, window, app);
        }
        if (keys) {
          std::move(row).child(div()
                                   .text_color(t.colors.muted_foreground)
                                   .text_size(12)
                                   .child(Text(key_caps_text(*keys))));
        }
      }
    } else {
      std::move(row).text_color(t.colors.muted_foreground);
    }
    if (submenu) {
      std::move(row).child(Icon("chevron-right").size(14));
      // A submenu with nothing pickable is greyed and is not drawn even if its index is remembered
      // as open.
      if (enabled && memory->open_submenu == i) {
        // Left and Escape come back to this menu; a pick closes the whole chain.
        auto back = [memory, focus](Window& w, App&) {
          // The keyboard has to return to this menu here, because the submenu's element is no
          // longer built on the next frame.
          memory->open_submenu.reset();
          w.focus(focus);
          w.refresh();
        };
        // The id joins the parent's id and the row index, for instance "edit-sub-2", which gives
        // each level its own memory. The entries are copied because a menu consumes its list when
        // rendered.
        Menu inner = Menu(fmt::format("{}-sub-{}", id_, i), *item.submenu)
                         .on_dismiss(close)
                         .on_escape(back)
                         .on_across([back, across](int delta, Window& w, App& a) {
                           // Left (-1) goes back one level, while Right (1) is handed outward, so
                           // a menu bar can move on even from inside a submenu.
                           if (delta < 0) {
                             back(w, a);
                           } else if (*across) {
                             (*across)(delta, w, a);
                           }
                         });
        // Opened by pointer, the submenu leaves the keyboard here; opened by keys, it takes it and
        // starts on its first pickable entry.
        if (memory->submenu_by_keys) inner = std::move(inner).autofocus().highlight_first();
        std::move(row).child(overlay(surface(app)
                                         .absolute()
                                         .top(Length::px(-5))
                                         .left(Length::fraction(1))
                                         .ml(Length::px(4))
                                         .p(Length::px(4))
                                         .child(std::move(inner)),
                                     std::nullopt, 70));
      }
    }
    std::move(box).child(std::move(row));
  }
  // The record describes the menu as text: entries Copy, separator, Paste give "Copy · — · Paste",
  // and a highlight on Paste gives the value 2, since separators count.
  Record r;
  r.id = id_;
  r.kind = "menu";
  for (const MenuItem& item : items) {
    if (!r.label.empty()) r.label += " · ";
    r.label += item.kind == MenuItem::Kind::Separator ? "—" : item.label;
  }
  if (memory->highlighted) r.value = std::to_string(*memory->highlighted);
  r.focused = window.is_focused(focus);
  report(std::move(r));
  return box;
}

ContextMenu ContextMenu::menu(std::function<PopupMenu(Window&, App&)> build) && {
  build_ = std::move(build);
  return std::move(*this);
}

AnyElement ContextMenu::render(Window& window, App& app) {
  // Kept across frames and shared with the handlers; a position means the menu is open there.
  auto at = window.with_element_id(id_, [&] {
    auto& slot = window.element_state<std::shared_ptr<std::optional<Point>>>("at");
    if (!slot) slot = std::make_shared<std::optional<Point>>();
    return slot;
  });
  Div root = div()
                 .id(id_)
                 .relative()
                 .size_full()
                 .on_mouse_down(MouseButton::Right,
                                [at](const MouseDownEvent& e, Window& w, App&) {
                                  *at = e.position;
                                  w.refresh();
                                })
                 .child(std::move(child_));
  // `build_` runs on every render while the menu is open, not once per opening, so it should be
  // cheap and free of side effects.
  if (*at && build_) {
    // Serves both a dismissal by the menu and a press outside it; clearing the position is what
    // removes the menu from the next frame.
    auto close = [at](Window& w, App&) {
      at->reset();
      w.refresh();
    };
    Div box = surface(app)
                  .absolute()
                  .top(Length::px(0))
                  .left(Length::px(0))
                  .p(Length::px(4))
                  .child(Menu("context-menu", build_(window, app)).autofocus().on_dismiss(close))
                  .child(press_outside_listener(close));
    // A zero-sized anchor at the press point places the box by the pointer rather than by the
    // wrapped element.
    std::move(root).child(overlay(std::move(box), Bounds{(*at)->x, (*at)->y, 0, 0}, 60));
  }
  return root;
}

}  // namespace ui::kit
