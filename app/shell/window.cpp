/*
 * Builds the window's element tree for each frame and works out the pane sizes that depend on the
 * window's size. `Shell::render` first brings the menu popups, the context bar pieces and the
 * page's bottom reserve up to date, then nests the panes from the history split inward to the
 * canvas column, because the inner builders read that state. Drags run the other way: the splits'
 * resize callbacks write the new sizes back to the shell, which they hold weakly. The menu bar
 * works likewise, its callbacks changing `open_menu` and its two flags on the shell and asking for
 * a frame that draws the result.
 */
#include "app/shell/window.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/appearance.hpp"
#include "app/context_bar/element.hpp"
#include "app/settings/choose.hpp"
#include "app/shell.hpp"
#include "app/shell/context_bar.hpp"
#include "app/shell/handlers.hpp"
#include "app/view_state.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "canvas/reading.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/dialog.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/panels.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/scrollbar.hpp"
#include "ui/kit/theme.hpp"
#include "ui/kit/title_bar.hpp"
#include "ui/kit/transition.hpp"
#include "ui/view.hpp"

namespace quenna_app::shell::window {

// The height left for the history pane once the bars and the room for the panes above are taken
// off. In a very low window that could turn negative, so it stops at `kHistoryFloor`.
float history_max(float viewport_height) {
  return std::max(viewport_height - kTitleBarHeight - kStatusBarHeight - kPanesRowRoom,
                  kHistoryFloor);
}

float history_height(std::optional<float> remembered, float fits, float viewport_height) {
  // Without a remembered height the pane takes what fits its content, up to half the window: in a
  // viewport of 800, content of 300 gives 300 and content of 600 gives 400, before the limits
  // below.
  const float wanted = remembered ? *remembered : std::min(fits, viewport_height * 0.5f);
  // The upper limit is applied last, so it wins should it fall below `kHistoryMin`; `std::clamp`
  // is undefined when its limits cross like that.
  return std::min(std::max(wanted, kHistoryMin), history_max(viewport_height));
}

ui::Hsla toggle_glyph_color(bool on, bool dark, ui::Hsla foreground, ui::Hsla take) {
  if (on) return take;
  return ui::kit::with_alpha_factor(foreground, dark ? 0.65f : 0.75f);
}

// The new scroll offset after a wheel event; a negative delta moves further down. With content
// 1000 and viewport 600 the furthest offset is 400, so from 100 a delta of -40 pixels gives 140,
// and from 390 it stops at 400.
float scrolled(float offset, float delta_y, bool in_lines, float content_height,
               float viewport_height) {
  const float delta = in_lines ? delta_y * kWheelLine : delta_y;
  // Content shorter than the viewport gives 0 rather than a negative limit, which keeps the
  // clamp's range valid and brings the offset back to the top.
  const float furthest = std::max(0.0f, content_height - viewport_height);
  return std::clamp(offset - delta, 0.0f, furthest);
}

// Narrows the yielding panes when they and the readable column together want more than the row
// has. Each gives in proportion to what it has above `kPanelMin`: with 100 and 50 to spare and 60
// too much, the outline gives 40 and the side pane 20.
PaneRoom give_way(float row, std::optional<PaneWant> outline, std::optional<PaneWant> side,
                  float readable) {
  const auto wanted = [](std::optional<PaneWant> pane) {
    // An absent pane takes no width. A present one is brought within the panel limits first, so
    // the spare room computed below is never negative.
    return pane ? std::clamp(pane->width, kPanelMin, kPanelMax) : 0.0f;
  };
  PaneRoom room{wanted(outline), wanted(side)};
  const float over = room.outline + room.side + readable - row;
  // A pane that does not yield has nothing to spare, so its share of the cut comes out as 0.
  const float outline_spare = outline && outline->yields ? room.outline - kPanelMin : 0;
  const float side_spare = side && side->yields ? room.side - kPanelMin : 0;
  const float spare = outline_spare + side_spare;
  // The test on `spare` also guards the divisions below, as it is 0 when no pane may yield or each
  // yielding one is already at its minimum.
  if (over <= 0 || spare <= 0) return room;
  // Capped at the spare room, so no pane goes below `kPanelMin`. Whatever is still lacking comes
  // out of the column.
  const float given = std::min(over, spare);
  room.outline -= given * outline_spare / spare;
  room.side -= given * side_spare / spare;
  return room;
}

// `advance` is a fraction of the font size: 0.6 at size 16 makes 9.6 pixels a character. The two
// line heights are the left and right padding that `canvas_column` puts around the page.
float readable_width(const quenna_canvas::typography::Typography& typography, float line_height) {
  return kReadableCharacters * typography.advance * typography.size + 2 * line_height;
}

void keep_outline_width(Shell& shell, std::span<const float> sizes) {
  // A group that has no sizes yet must not overwrite the kept width.
  if (sizes.empty()) return;
  shell.outline_width = sizes[0];
}

void keep_side_width(Shell& shell, std::span<const float> sizes) {
  // The side pane is the second panel, so a single size says nothing about it.
  if (sizes.size() < 2) return;
  shell.side_width = sizes[1];
}

void keep_history_height(Shell& shell, std::span<const float> sizes, ui::App& app) {
  std::optional<float> height = view_state::history_height(sizes);
  // A callback that repeats the height already kept stops here, so it records nothing; sizes that
  // yield no height leave the old one in place.
  if (!height || shell.pane_height == height) return;
  shell.pane_height = height;
  view_state::record_pane_height(app, shell.document.identity(), *height);
}

}  // namespace quenna_app::shell::window

namespace quenna_app::shell {

namespace {

using ui::Length;

// The outline toggle's glyph: a stroked drawing on a 24 × 24 view box.
ui::kit::Icon outline_glyph() {
  return ui::kit::Icon::from_paths({"M8 5h13", "M13 12h8", "M13 19h8", "M3 10a2 2 0 0 0 2 2h3",
                                    "M3 5v12a2 2 0 0 0 2 2h3"})
      .stroke_width(2.75f);
}

// The action registered under `name`, or none when this application does not know it.
std::shared_ptr<const ui::Action> action_named(std::string_view name, ui::App& app) {
  auto built = app.actions().build(name, nullptr);
  if (!built) return nullptr;
  return std::shared_ptr<const ui::Action>(std::move(*built));
}

// Dispatches the action registered under `name` along the focus path.
void dispatch_named(std::string_view name, ui::Window& window, ui::App& app) {
  // An unknown name gives no action, and the click then does nothing.
  if (std::shared_ptr<const ui::Action> action = action_named(name, app)) {
    window.dispatch_action(*action);
  }
}

// What one title bar toggle needs for a frame. The two action names are apart because the tooltip
// may show one action's key while the click dispatches another, as the history toggle does.
struct Toggle {
  std::string base;  // "outline-toggle": the box; "-button" and "-glyph" follow it
  bool on = false;
  std::string text;  // tooltip and accessible label
  std::string_view tooltip_action;
  std::string_view click_action;
};

ui::AnyElement toggle_element(Toggle toggle, ui::kit::Icon glyph, ui::Hsla color, ui::App& app) {
  // The click handler outlives `toggle`, so it keeps its own string instead of a view. The box
  // around the button stops the press from travelling on to the title bar.
  std::string click(toggle.click_action);
  return ui::div()
      .id(toggle.base)
      .flex_none()
      .stop_mouse_down_propagation()
      .child(ui::kit::Button(toggle.base + "-button")
                 .ghost()
                 .xsmall()
                 .box(window::kToggleSize, window::kToggleSize)
                 .selected(toggle.on)
                 .accessible_label(toggle.text)
                 .tooltip(toggle.text, action_named(toggle.tooltip_action, app))
                 .child(std::move(glyph)
                            .size(window::kToggleGlyph)
                            .color(color)
                            .id(toggle.base + "-glyph"))
                 .on_click([click](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
                   dispatch_named(click, w, a);
                 }));
}

// The strip along the top of the window while a dialog covers it: a press and a move there
// move the window, a double click acts as on a title bar.
ui::AnyElement dialog_drag_strip(ui::Window& window, ui::App& app) {
  // The strip is rebuilt every frame, so the pressed flag lives in the window's element state. The
  // handlers share it by pointer, and a press seen in one frame still counts for a move in the
  // next.
  std::shared_ptr<bool> pressed = window.with_element_id(std::string("dialog-title-bar"), [&] {
    auto& slot = window.element_state<std::shared_ptr<bool>>("pressed");
    // Made only the first time; later frames find the same flag.
    if (!slot) slot = std::make_shared<bool>(false);
    return slot;
  });
  auto clear = [pressed](const ui::MouseDownEvent&, ui::Window&, ui::App&) { *pressed = false; };
  ui::Div strip =
      ui::div()
          .id("dialog-title-bar")
          .absolute()
          .top(Length::px(0))
          .left(Length::px(0))
          .w(Length::full())
          .h(Length::px(window::kTitleBarHeight))
          .on_mouse_down(ui::MouseButton::Left,
                         [pressed](const ui::MouseDownEvent& e, ui::Window& w, ui::App&) {
                           // The second press of a double click clears the flag, so a slight
                           // movement afterwards does not also start moving the window.
                           if (e.click_count == 2) {
                             *pressed = false;
                             w.title_bar_double_click();
                             return;
                           }
                           *pressed = true;
                         })
          .on_mouse_up(ui::MouseButton::Left, [pressed](const ui::MouseUpEvent&, ui::Window&,
                                                        ui::App&) { *pressed = false; })
          .on_mouse_down_out(ui::MouseButton::Left, clear)
          .on_mouse_down_out(ui::MouseButton::Right, clear)
          .on_mouse_move([pressed](const ui::MouseMoveEvent& e, ui::Window& w, ui::App&) {
            if (!*pressed) return;
            // The pointer's move may be heard outside the strip too; only one within its height
            // starts the window move.
            if (e.position.y < 0 || e.position.y >= window::kTitleBarHeight) return;
            *pressed = false;
            // The flag is cleared just before this, so one press starts one window move however
            // many moves follow.
            w.start_window_move();
          });
  // Painted after everything else: above the kit's dialog layers, which are deferred at 100
  // and one more for each dialog above the first.
  const int above_dialogs = 100 + static_cast<int>(ui::kit::open_dialog_count(window, app));
  // With two dialogs open the layers are at 100 and 101 and the strip goes to 102.
  return ui::deferred(ui::AnyElement(std::move(strip)), above_dialogs);
}

// Whether `action` has a handler where the keyboard is: an element on the last frame's focus
// path, or an application-wide listener. A command without one shows disabled.
bool available(const ui::Window& window, ui::App& app, const ui::Action& action) {
  const ui::DispatchTree& tree = window.focus().tree();
  std::vector<ui::DispatchNodeId> path;
  if (std::optional<ui::FocusId> id = window.focus().focused()) {
    if (std::optional<ui::DispatchNodeId> node = tree.node_for_focus(*id)) {
      path = tree.path_to(*node);
    }
  }
  // With no focus, or a focused element that the last frame did not draw, only node 0 is asked, so
  // handlers placed there still enable their commands.
  if (path.empty() && !tree.empty()) path.push_back(0);
  for (ui::DispatchNodeId node : path) {
    for (const auto& listener : tree.nodes()[node].action_listeners) {
      // Only the action's type is compared, so two actions of one type with different values are
      // available together.
      if (listener.type == action.type()) return true;
    }
  }
  return app.has_global_listener(action.type());
}

// Builds one menu level and calls itself for submenus, handing the same focus context down.
// Availability is judged here and not when the menu opens, so the popup is a snapshot of where the
// keyboard was at the last frame.
ui::kit::PopupMenu popup_of(const std::vector<ui::MenuItem>& items,
                            const std::optional<ui::FocusHandle>& context, const ui::Window& window,
                            ui::App& app) {
  ui::kit::PopupMenu popup;
  if (context) popup.action_context(*context);
  for (const ui::MenuItem& item : items) {
    switch (item.kind) {
      case ui::MenuItem::Kind::Separator:
        // Drops a separator at the top or right after another one. Since services entries add
        // nothing, separator, services, separator comes out as a single line.
        if (!popup.items().empty() &&
            popup.items().back().kind != ui::kit::MenuItem::Kind::Separator) {
          popup.separator();
        }
        break;
      case ui::MenuItem::Kind::Submenu:
        popup.submenu(item.label, popup_of(item.items, context, window, app));
        break;
      case ui::MenuItem::Kind::Services:
        break;
      case ui::MenuItem::Kind::Action:
        // An entry without an action is left out altogether, not shown disabled.
        if (!item.action) break;
        if (available(window, app, *item.action)) {
          popup.item(item.label, item.action, item.checked);
        } else {
          popup.disabled(item.label, item.checked);
        }
        break;
    }
  }
  return popup;
}

// The in-window application menus, rebuilt from the menu model: every popup's actions go out
// from the element that holds the keyboard now.
void rebuild_menu_popups(Shell& shell, ui::Window& window, ui::Context<Shell>& cx) {
  // The menu takes the keyboard when it opens, so the element that holds it now is captured
  // beforehand; with no focus the popups get no context.
  std::optional<ui::FocusHandle> focused;
  if (std::optional<ui::FocusId> id = window.focus().focused()) {
    focused = ui::kit::focus_handle_of(window, *id);
  }
  // The new popups follow the order of `menus`. That index is what `open_menu` holds and what the
  // trigger ids end in.
  shell.menu_popups.clear();
  for (const ui::Menu& menu : shell.menus) {
    shell.menu_popups.emplace_back(menu.name,
                                   cx.new_entity(popup_of(menu.items, focused, window, cx.app())));
  }
}

// The title of the menu bar under the pointer, from where the last frame drew the titles.
std::optional<std::size_t> title_under_pointer(const Shell& shell, ui::Window& window,
                                               ui::App& app) {
  for (std::size_t ix = 0; ix < shell.menu_popups.size(); ++ix) {
    // Must match the trigger button's id in `application_menu_bar`, or no title is ever found
    // under the pointer.
    const std::string id = "menu-trigger-" + std::to_string(ix);
    const std::optional<ui::kit::Record> drawn = ui::kit::find(window, app, id);
    if (drawn && drawn->bounds.contains(window.mouse_position())) return ix;
  }
  return std::nullopt;
}

// The menu bar in place of the title contents while a menu is open.
ui::AnyElement application_menu_bar(const Shell& shell, ui::Context<Shell>& cx) {
  std::vector<ui::AnyElement> boxes;
  // The callbacks hold the shell weakly, so the elements of a frame do not keep it alive.
  ui::WeakEntity<Shell> self = cx.weak_entity();
  const std::size_t count = shell.menu_popups.size();
  for (std::size_t ix = 0; ix < count; ++ix) {
    const std::string number = std::to_string(ix);
    ui::Entity<ui::kit::PopupMenu> popup = shell.menu_popups[ix].second;
    // Resting on another title while a menu is open opens that one, as a desktop menu bar does.
    auto enter = [self, ix](bool entered, ui::Window& w, ui::App& a) {
      if (!entered) return;
      (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
        // Hovering only switches menus: with none open it opens nothing, and on the open menu's
        // own title it leaves the flags as they are.
        if (!s.open_menu || *s.open_menu == ix) return;
        s.open_menu = ix;
        s.menu_by_keys = false;
        // Marks the menu as opened by hover, so a press on its title keeps it open the first time
        // and closes it the second.
        s.menu_by_press = false;
        w.refresh();
      });
    };
    // A press outside the open menu: on another title it opens that title's menu; on the open
    // menu's own title it closes the bar when that press opened it; anywhere else it closes.
    auto pressed_outside = [self, ix](ui::Window& w, ui::App& a) {
      (void)self.update(a, [&](Shell& s, ui::Context<Shell>& scx) {
        // Compares with this popover's own index, so once `open_menu` has moved to another title
        // the callback of the old one does nothing.
        if (s.open_menu != ix) return;
        const std::optional<std::size_t> title = title_under_pointer(s, w, a);
        // Pressing the open menu's own title closes the bar only if a press opened it. After
        // hovering, `menu_by_press` is false, so that press lands here, leaves the same menu open
        // and sets the flag.
        if (title && (*title != ix || !s.menu_by_press)) {
          s.open_menu = title;
          s.menu_by_keys = false;
          s.menu_by_press = true;
          w.refresh();
          return;
        }
        s.close_the_menu_bar(w, scx);
      });
    };
    auto across = [self, count](int delta, ui::Window& w, ui::App& a) {
      (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
        if (!s.open_menu || count == 0) return;
        const auto n = static_cast<std::ptrdiff_t>(count);
        const auto at = static_cast<std::ptrdiff_t>(*s.open_menu);
        // A C++ remainder keeps the sign of the dividend, hence the added `n`: with 4 menus, one
        // step left from 0 is -1, then 3, and one step right from 3 gives 0. The signed copies
        // above keep -1 from wrapping.
        s.open_menu = static_cast<std::size_t>(((at + delta) % n + n) % n);
        // Makes the next frame highlight the menu's first entry, so the arrow keys can go on from
        // there.
        s.menu_by_keys = true;
        s.menu_by_press = false;
        w.refresh();
      });
    };
    auto dismissed = [self](ui::Window& w, ui::App& a) {
      (void)self.update(a,
                        [&](Shell& s, ui::Context<Shell>& scx) { s.close_the_menu_bar(w, scx); });
    };
    // Copied now because the content closure runs later and must not reach back into `shell`.
    const bool keys = shell.menu_by_keys;
    auto items = [popup, number, across, dismissed, keys](ui::Window&, ui::App& a) {
      ui::kit::Menu menu = ui::kit::Menu("menu-" + number + "-items", popup.read(a))
                               .autofocus()
                               .on_across(across)
                               .on_dismiss(dismissed);
      if (keys) menu = std::move(menu).highlight_first();
      return ui::AnyElement(std::move(menu));
    };
    boxes.push_back(ui::div()
                        .id("menu-" + number)
                        .flex_none()
                        .on_hover(std::move(enter))
                        .child(ui::kit::Popover("menu-popover-" + number)
                                   .open(shell.open_menu == ix)
                                   // A press on a title must not take the keyboard: the
                                   // title goes when the bar closes.
                                   .trigger(ui::kit::Button("menu-trigger-" + number)
                                                .ghost()
                                                .xsmall()
                                                .not_tab_stop()
                                                .selected(shell.open_menu == ix)
                                                .label(shell.menu_popups[ix].first))
                                   .content(std::move(items))
                                   .on_close(std::move(pressed_outside))));
  }
  return ui::div()
      .id("application-menu-bar")
      .flex_row()
      .items(ui::Align::Center)
      .flex_1()
      .h(Length::full())
      .min_w(Length::px(0))
      .gap(Length::rems(0.25f))
      .children(std::move(boxes));
}

// The document's name, over the whole area between the outline toggle and the trailing group;
// the caller puts the edited mark before it while there are unsaved changes.
ui::AnyElement name_area(std::string stem, const ui::kit::Theme& theme) {
  // The name is laid absolutely inside its box, so a long one cannot widen the title bar or push
  // the toggles away; it is cut short at the box's edge.
  return ui::div()
      .flex_1()
      .h(Length::full())
      .min_w(Length::px(0))
      .relative()
      .child(
          ui::div()
              .id("title-bar-name")
              .absolute()
              .inset(Length::px(0))
              .flex_row()
              .items(ui::Align::Center)
              .pl(Length::rems(0.25f))
              .pr(Length::rems(0.5f))
              .text_size_rems(0.875f)
              .text_color(theme.colors.muted_foreground)
              .child(ui::div().min_w(Length::px(0)).truncate().child(ui::text(std::move(stem)))));
}

// The title bar's contents: the outline toggle and the name at the left, the comments and
// history toggles at the right; while a menu is open, the menu bar instead.
ui::AnyElement title_contents(const Shell& shell, ui::Context<Shell>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);
  ui::Div title = ui::div()
                      .id("title-bar-content")
                      .flex_row()
                      .items(ui::Align::Center)
                      .flex_1()
                      .h(Length::full())
                      .justify(ui::Justify::SpaceBetween)
                      .pr(Length::px(19));
  ui::Div left = ui::div().flex_row().items(ui::Align::Center).gap(Length::rems(0.25f));
  // With a menu open the toggles and the name are not built at all, so the menu bar has the whole
  // width. The left group stays as an empty box.
  if (shell.open_menu) {
    return std::move(title)
        .child(std::move(left).flex_none())
        .child(application_menu_bar(shell, cx));
  }

  const bool dark = theme.is_dark();
  const ui::Hsla take = quenna_canvas::palette::Palette::of(dark).accent;
  auto color = [&](bool on) {
    return window::toggle_glyph_color(on, dark, theme.colors.foreground, take);
  };
  const bool outline = shell.outline_shown;
  // False both when no side pane is open and when the export pane has that place, so the toggle
  // then offers to show the comments.
  const bool comments = shell.side_pane == SidePane::Comments;
  const bool history = shell.history_shown;
  // The history toggle's tooltip always names `ToggleHistory`, but its click dispatches
  // `FocusHistory` while the pane is hidden and `FocusQuenna` while it is shown.
  ui::Div trailing =
      ui::div()
          .id("title-bar-trailing")
          .flex_row()
          .items(ui::Align::Center)
          .flex_none()
          .gap(Length::rems(0.25f))
          .child(toggle_element(
              Toggle{"comments-toggle", comments, comments ? "Hide Comments" : "Show Comments",
                     "quenna_app::ToggleComments", "quenna_app::ToggleComments"},
              ui::kit::icon("message-square"), color(comments), app))
          .child(toggle_element(
              Toggle{"history-toggle", history, history ? "Hide History" : "Show History",
                     "quenna_app::ToggleHistory",
                     history ? "quenna_app::FocusQuenna" : "quenna_app::FocusHistory"},
              ui::kit::icon("clock"), color(history), app));
  return std::move(title)
      .child(std::move(left)
                 .flex_1()
                 .h(Length::full())
                 .min_w(Length::px(0))
                 .child(toggle_element(
                     Toggle{"outline-toggle", outline, outline ? "Hide Outline" : "Show Outline",
                            "quenna_app::ToggleOutline", "quenna_app::ToggleOutline"},
                     outline_glyph(), color(outline), app))
                 .child(name_area(shell.edited ? "\u2022 " + shell.document.stem()
                                               : shell.document.stem(),
                                  theme)))
      .child(std::move(trailing));
}

// The status bar: the settings notice, the message or the hints, and the sharing state at the
// left; the update notice and the word count at the right.
ui::AnyElement status_bar_element(const Shell& shell, ui::Window& window, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  std::vector<ui::AnyElement> left;
  if (std::optional<ui::AnyElement> notice = shell.settings_in_the_bar(app)) {
    left.push_back(std::move(*notice));
  }
  // A message takes the place of the hints, which are not even asked for while one stands. The
  // sharing state is shown beside either.
  if (shell.message) {
    left.push_back(ui::div().child(ui::text(*shell.message)));
  } else if (std::optional<std::string> line = shell.hint(window, app)) {
    left.push_back(
        ui::div().id("status-hint").min_w(Length::px(0)).truncate().child(ui::text(*line)));
  }
  if (std::optional<std::string> sharing = app.read(shell.exchange).sharing(app)) {
    left.push_back(ui::div().child(ui::text(*sharing)));
  }
  std::vector<ui::AnyElement> right;
  if (std::optional<ui::AnyElement> notice = shell.update_in_the_bar(app)) {
    right.push_back(std::move(*notice));
  }
  if (std::optional<std::string> words = shell.word_count(app)) {
    right.push_back(ui::div().id("word-count").child(ui::text(*words)));
  }
  // The left group may shrink to nothing while the right one keeps its full width, so in a narrow
  // window the hint is shortened before the word count gives way.
  return ui::div()
      .id("status-bar")
      .flex_row()
      .items(ui::Align::Center)
      .flex_none()
      .h(Length::px(window::kStatusBarHeight))
      .px(Length::rems(0.75f))
      .justify(ui::Justify::SpaceBetween)
      .border(ui::Edges{1, 0, 0, 0}, theme.colors.border)
      .bg(theme.colors.status_bar)
      .text_size(12)
      .text_color(theme.colors.muted_foreground)
      .child(ui::div()
                 .flex_row()
                 .items(ui::Align::Center)
                 .flex_grow(1)
                 .flex_shrink(1)
                 .min_w(Length::px(0))
                 .gap(Length::rems(0.75f))
                 .children(std::move(left)))
      .child(ui::div()
                 .flex_row()
                 .items(ui::Align::Center)
                 .flex_none()
                 .gap(Length::rems(0.75f))
                 .children(std::move(right)));
}

// The row of panes with the history pane under it, in a split whose drags the shell keeps.
ui::AnyElement history_split_element(Shell& shell, float line_height, ui::Window& window,
                                     ui::Context<Shell>& cx) {
  const float viewport = window.viewport_size().height;
  const history_pane::HistoryPane& pane = cx.read(shell.history_pane);
  // The same calculation as in `Shell::history_split_changed`, with the same inputs, so the size
  // asked for here and the one set after a change of length agree.
  const float height = window::history_height(shell.pane_height, pane.fits(), viewport);
  ui::AnyElement history = ui::div().size_full().min_w(Length::px(0)).child(
      ui::view(shell.history_pane));
  ui::WeakEntity<Shell> self = cx.weak_entity();
  return ui::kit::PanelGroup("window", ui::kit::Axis::Vertical, shell.history_split)
      .child(ui::kit::flexible_panel(shell.row_of_panes(line_height, window, cx),
                                     window::kPanesRowMin))
      .child(ui::kit::sized_panel(std::move(history), height, window::kHistoryMin,
                                  window::history_max(viewport)))
      .on_resize([self](const ui::kit::ResizableState& state, ui::Window&, ui::App& a) {
        (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
          window::keep_history_height(s, state.sizes(), a);
        });
      });
}

}  // namespace

ui::AnyElement Shell::render(ui::Window& window, ui::Context<Shell>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);

  // Popups are rebuilt only when the version moves. Between rebuilds their disabled entries and
  // their focus context stay as they were, so a change that should show in the menus must raise
  // `menus_version`.
  if (menus_version != menus_built) {
    menus_built = menus_version;
    rebuild_menu_popups(*this, window, cx);
  }

  // Kept on the shell because `canvas_column` draws the bar from the same pieces later in this
  // frame.
  context_bar_pieces = context_bar(window, app);
  // The page keeps its room under the bar until the bar has gone, not only while it has pieces.
  const float inset = window.with_element_id("context-bar-room", [&] {
    auto& on_screen = window.element_state<quenna_app::context_bar::OnScreen>("on-screen");
    return quenna_app::context_bar::page_room(on_screen, context_bar_pieces.has_value(), app.now(),
                                              ui::kit::reduced_motion(app),
                                              window::kContextBarInset);
  });
  // Must come before the rows are built, so that the page is laid out in this frame with the new
  // reserve.
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>&) {
    // No redraw: the page takes the inset at its next layout.
    if (view.bottom_reserve != inset) view.bottom_reserve = inset;
  });

  const float line_height = cx.read(canvas).typography.line_height;
  ui::AnyElement rows = history_shown ? history_split_element(*this, line_height, window, cx)
                                      : row_of_panes(line_height, window, cx);
  std::vector<ui::AnyElement> children;
  children.push_back(ui::kit::TitleBar(title_contents(*this, cx)));
  // Only needed with a dialog open, when the dialog's layer covers the real title bar.
  if (ui::kit::has_open_dialog(window, app)) children.push_back(dialog_drag_strip(window, app));
  // The zero minimum height lets the rows shrink below their content, so the status bar stays
  // inside the window.
  children.push_back(ui::div().flex_col().flex_1().min_h(Length::px(0)).child(std::move(rows)));
  children.push_back(status_bar_element(*this, window, app));
  ui::Div root = ui::div()
                     .flex_col()
                     .size_full()
                     .bg(theme.colors.background)
                     .text_color(theme.colors.foreground)
                     .children(std::move(children));
  return handlers::listen(std::move(root), *this, cx);
}

namespace {

// What the shown panes may take of the window's width this frame.
window::PaneRoom pane_room(const Shell& shell, float line_height, ui::Window& window,
                           ui::App& app) {
  // A width the split has kept is asked for as it is and does not yield. A pane without one starts
  // at `kPanelInitial` and may be narrowed for the column's sake.
  const auto want = [](std::optional<float> kept) {
    return window::PaneWant{kept.value_or(window::kPanelInitial), !kept.has_value()};
  };
  std::optional<window::PaneWant> outline;
  std::optional<window::PaneWant> side;
  // The indexes follow the panel order in the two splits: the outline is the first panel of its
  // group and the side pane the second of its own.
  if (shell.outline_shown) outline = want(shell.outline_split.read(app).kept(0));
  if (shell.side_pane) side = want(shell.side_split.read(app).kept(1));
  // The column's measure, and the two split handles beside it.
  const float readable = window::readable_width(shell.canvas.read(app).typography, line_height) +
                         2 * ui::kit::PanelGroup::kHandleThickness;
  // Both panes are weighed together against the whole window, although each split then uses only
  // its own half of the answer.
  return window::give_way(window.viewport_size().width, outline, side, readable);
}

}  // namespace

ui::AnyElement Shell::row_of_panes(float line_height, ui::Window& window, ui::Context<Shell>& cx) {
  // Without the outline there is no split at all, so no resize callback can touch the kept outline
  // width.
  if (!outline_shown) return quenna_and_comments(line_height, window, cx);
  ui::WeakEntity<Shell> self = cx.weak_entity();
  // `quenna_and_comments` asks again in the same frame and gets the same answer, since nothing it
  // depends on changes in between. The two splits therefore share the row consistently.
  const window::PaneRoom room = pane_room(*this, line_height, window, cx.app());
  return ui::kit::PanelGroup("shell", ui::kit::Axis::Horizontal, outline_split)
      .child(ui::kit::sized_panel(ui::div().id("outline-pane").size_full().child(ui::view(outline)),
                                  room.outline, window::kPanelMin, window::kPanelMax))
      .child(
          ui::kit::flexible_panel(quenna_and_comments(line_height, window, cx), window::kColumnMin))
      .on_resize([self](const ui::kit::ResizableState& state, ui::Window&, ui::App& a) {
        (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
          window::keep_outline_width(s, state.sizes());
        });
      });
}

ui::AnyElement Shell::quenna_and_comments(float line_height, ui::Window& window,
                                          ui::Context<Shell>& cx) {
  if (!side_pane) return canvas_column(line_height, window, cx);
  ui::AnyElement side;
  // Tested before the past version, so the export pane stays visible while an old version is being
  // read.
  if (*side_pane == SidePane::ExportAll) {
    side = ui::div().size_full().min_w(Length::px(0)).child(ui::view(export_pane));
  } else if (!reading_prose) {
    side = ui::div().size_full().min_w(Length::px(0)).child(ui::view(comments));
  } else {
    // The comments of a past version are not shown; the panel keeps its place.
    side = ui::div().size_full().bg(ui::kit::theme(cx.app()).colors.bars);
  }
  ui::WeakEntity<Shell> self = cx.weak_entity();
  const window::PaneRoom room = pane_room(*this, line_height, window, cx.app());
  // The side pane has to stay the second child, because `keep_side_width` reads the second size;
  // in the same way `keep_outline_width` relies on the outline being first in its group.
  return ui::kit::PanelGroup("quenna-and-comments", ui::kit::Axis::Horizontal, side_split)
      .child(ui::kit::flexible_panel(canvas_column(line_height, window, cx), window::kColumnMin))
      .child(ui::kit::sized_panel(std::move(side), room.side, window::kPanelMin, window::kPanelMax))
      .on_resize([self](const ui::kit::ResizableState& state, ui::Window&, ui::App& a) {
        (void)self.update(
            a, [&](Shell& s, ui::Context<Shell>&) { window::keep_side_width(s, state.sizes()); });
      });
}

ui::AnyElement Shell::canvas_column(float line_height, ui::Window&, ui::Context<Shell>& cx) {
  const DocumentView& page = cx.read(canvas);
  // A past version takes the whole column: the find bar, the page and the context bar are not
  // built in this branch, even if `find_bar_open` is set.
  if (reading_prose) {
    quenna_canvas::reading::ReadingElement reading;
    reading.id = "quenna-reading";
    reading.typography = page.typography;
    reading.prose = reading_prose;
    reading.scroll = reading_scroll;
    // The reading fills this frame when it paints, and the wheel handler below takes its limits
    // from it.
    reading.frame = reading_frame;
    reading.cache = reading_cache;
    ui::WeakEntity<Shell> self = cx.weak_entity();
    // The page's keyboard stays in the window while a past version takes its place, so the
    // window's commands still reach the shell when the keyboard is handed to the page.
    return ui::div()
        .id("reading-pane")
        .size_full()
        .track_focus(page.focus)
        .on_scroll_wheel([self](const ui::ScrollWheelEvent& e, ui::Window& w, ui::App& a) {
          (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
            // The bounds the reading last painted are its viewport.
            auto frame = s.reading_frame.borrow();
            // The result is clamped to the last painted content, so turning the wheel at either
            // end leaves the offset where it is.
            s.reading_scroll = window::scrolled(s.reading_scroll, e.delta.y, e.in_lines,
                                                frame->content_height, frame->bounds.height);
          });
          w.refresh();
        })
        .child(std::move(reading));
  }
  std::vector<ui::AnyElement> layers;
  if (find_bar_open) {
    layers.push_back(ui::div().flex_none().w(Length::full()).child(ui::view(find_bar)));
  }
  // The side padding of one line height each is what `readable_width` adds to the text measure;
  // change one and the panes give way at the wrong width.
  layers.push_back(ui::div()
                       .flex_col()
                       .flex_1()
                       .min_h(Length::px(0))
                       .w(Length::full())
                       // Lines scrolled up out of the column, and their marks, must not paint
                       // over the find bar above it.
                       .overflow_hidden()
                       .items(ui::Align::Center)
                       .pt(Length::px(line_height))
                       .pl(Length::px(line_height))
                       .pr(Length::px(line_height))
                       .child(ui::kit::Scrollbar("quenna-scrollbar", page.scroll))
                       .child(ui::view(canvas)));

  // Measures the column for the context bar: a new width is kept and fitted on the next frame.
  context_bar::ColumnWidth width = context_bar_memory;
  // Laid absolutely over the whole column, so the measuring layer takes no room from the find bar
  // or the page.
  ui::LayoutStyle over_all;
  over_all.position = ui::Position::Absolute;
  over_all.inset = ui::Insets{Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
  layers.push_back(ui::Canvas(
                       [width](ui::Bounds bounds, ui::Window& w, ui::App&) mutable {
                         std::optional<float> stored = width.get();
                         // An unchanged width stops here. Without this test each frame would ask
                         // for another and the window would redraw without end.
                         if (stored && *stored == bounds.width) return;
                         width.set(bounds.width);
                         w.refresh();
                       },
                       [](ui::Bounds, ui::Window&, ui::App&) {})
                       .layout(std::move(over_all)));

  // A fresh bar each frame: its fade state lives in the element.
  quenna_app::context_bar::ContextBar bar;
  bar.pieces = context_bar_pieces;
  bar.focus = page.focus;
  // Hiding goes through the settings and not through this element, which is replaced at the next
  // frame and could not remember it.
  bar.on_hide = [](ui::Window&, ui::App& a) { settings::choose_show_context_bar(a, false); };
  bar.shadow = page.typography.palette.lift.shadow;
  bar.background = page.typography.palette.lift.fill;
  bar.edge = page.typography.palette.lift.edge;
  // Added last so it paints over the page. It spans the column's full width only to centre the
  // bar, at a fixed distance from the foot.
  layers.push_back(
      ui::div()
          .absolute()
          .left(Length::px(0))
          .right(Length::px(0))
          .bottom(Length::px(window::kContextBarFoot))
          .flex_row()
          .justify(ui::Justify::Center)
          .child(std::move(bar)));
  // Being `relative` makes this box the reference for the absolute layers; otherwise the bar and
  // the measuring layer would follow an outer element.
  return ui::div()
      .id("quenna-pane")
      .flex_col()
      .size_full()
      .min_w(Length::px(0))
      .relative()
      .children(std::move(layers));
}

}  // namespace quenna_app::shell
