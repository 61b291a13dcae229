#include "app/shell/window.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/appearance.hpp"
#include "app/settings/choose.hpp"
#include "app/shell.hpp"
#include "app/shell/context_bar.hpp"
#include "app/view_state.hpp"
#include "canvas/document.hpp"
#include "canvas/palette.hpp"
#include "ui/element.hpp"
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
#include "ui/view.hpp"

namespace quenna_app::shell::window {

float history_max(float viewport_height) {
  return std::max(viewport_height - kTitleBarHeight - kStatusBarHeight - kPanesRowRoom,
                  kHistoryFloor);
}

float history_height(std::optional<float> remembered, float fits, float viewport_height) {
  const float wanted = remembered ? *remembered : std::min(fits, viewport_height * 0.5f);
  return std::min(std::max(wanted, kHistoryMin), history_max(viewport_height));
}

ui::Hsla toggle_glyph_color(bool on, bool dark, ui::Hsla foreground, ui::Hsla take) {
  if (on) return take;
  return ui::kit::with_alpha_factor(foreground, dark ? 0.65f : 0.75f);
}

float scrolled(float offset, float delta_y, bool in_lines, float content_height,
               float viewport_height) {
  const float delta = in_lines ? delta_y * kWheelLine : delta_y;
  const float furthest = std::max(0.0f, content_height - viewport_height);
  return std::clamp(offset - delta, 0.0f, furthest);
}

void keep_outline_width(Shell& shell, std::span<const float> sizes) {
  if (sizes.empty()) return;
  shell.outline_width = sizes[0];
}

void keep_side_width(Shell& shell, std::span<const float> sizes) {
  if (sizes.size() < 2) return;
  shell.side_width = sizes[1];
}

void keep_history_height(Shell& shell, std::span<const float> sizes, ui::App& app) {
  std::optional<float> height = view_state::history_height(sizes);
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
  if (std::shared_ptr<const ui::Action> action = action_named(name, app)) {
    window.dispatch_action(*action);
  }
}

struct Toggle {
  std::string base;  // "outline-toggle": the box; "-button" and "-glyph" follow it
  bool on = false;
  std::string text;  // tooltip and accessible label
  std::string_view tooltip_action;
  std::string_view click_action;
};

ui::AnyElement toggle_element(Toggle toggle, ui::kit::Icon glyph, ui::Hsla color, ui::App& app) {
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
  std::shared_ptr<bool> pressed = window.with_element_id(std::string("dialog-title-bar"), [&] {
    auto& slot = window.element_state<std::shared_ptr<bool>>("pressed");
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
            if (e.position.y < 0 || e.position.y >= window::kTitleBarHeight) return;
            *pressed = false;
            w.start_window_move();
          });
  // Painted after everything else: above the kit's dialog layers, which are deferred at 100
  // and one more for each dialog above the first.
  const int above_dialogs = 100 + static_cast<int>(ui::kit::open_dialog_count(window, app));
  return ui::deferred(ui::AnyElement(std::move(strip)), above_dialogs);
}

// Where a pane's own drawing goes: a box holding its keyboard under its key context.
ui::AnyElement pane_place(const ui::FocusHandle& focus, std::optional<std::string> key_context) {
  ui::Div place = ui::div().size_full().min_w(Length::px(0)).track_focus(focus);
  if (key_context) place = ui::Div(std::move(place).key_context(std::move(*key_context)));
  return place;
}

ui::kit::PopupMenu popup_of(const ui::Menu& menu, const std::optional<ui::FocusHandle>& context) {
  ui::kit::PopupMenu popup;
  if (context) popup.action_context(*context);
  for (const ui::MenuItem& item : menu.items) {
    switch (item.kind) {
      case ui::MenuItem::Kind::Separator:
        if (!popup.items().empty() &&
            popup.items().back().kind != ui::kit::MenuItem::Kind::Separator) {
          popup.separator();
        }
        break;
      case ui::MenuItem::Kind::Submenu:
        popup.disabled(item.label);
        break;
      case ui::MenuItem::Kind::Services:
        break;
      case ui::MenuItem::Kind::Action:
        if (item.action) popup.item(item.label, item.action);
        break;
    }
  }
  return popup;
}

}  // namespace

ui::AnyElement Shell::render(ui::Window& window, ui::Context<Shell>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);

  if (menus_version != menus_built) {
    menus_built = menus_version;
    std::optional<ui::FocusHandle> focused;
    if (std::optional<ui::FocusId> id = window.focus().focused()) {
      focused = ui::kit::focus_handle_of(window, *id);
    }
    menu_popups.clear();
    for (const ui::Menu& menu : menus) {
      menu_popups.emplace_back(menu.name, cx.new_entity(popup_of(menu, focused)));
    }
  }

  context_bar_pieces = context_bar(window, app);
  const float inset = context_bar_pieces ? window::kContextBarInset : 0;
  cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>&) {
    // No redraw: the page takes the inset at its next layout.
    if (view.bottom_reserve != inset) view.bottom_reserve = inset;
  });

  std::vector<ui::AnyElement> status_left;
  if (std::optional<ui::AnyElement> notice = settings_in_the_bar(app)) {
    status_left.push_back(std::move(*notice));
  }
  if (message) {
    status_left.push_back(ui::div().child(ui::text(*message)));
  } else if (std::optional<std::string> line = hint(window, app)) {
    status_left.push_back(
        ui::div().id("status-hint").min_w(Length::px(0)).truncate().child(ui::text(*line)));
  }
  if (std::optional<std::string> sharing = cx.read(exchange).sharing()) {
    status_left.push_back(ui::div().child(ui::text(*sharing)));
  }
  std::vector<ui::AnyElement> status_right;
  if (std::optional<ui::AnyElement> notice = update_in_the_bar(app)) {
    status_right.push_back(std::move(*notice));
  }
  if (std::optional<std::string> words = word_count(app)) {
    status_right.push_back(ui::div().id("word-count").child(ui::text(*words)));
  }

  const DocumentView& page = cx.read(canvas);
  const bool dark = theme.is_dark();
  const ui::Hsla take = quenna_canvas::palette::Palette::of(dark).accent;
  auto glyph_color = [&](bool on) {
    return window::toggle_glyph_color(on, dark, theme.colors.foreground, take);
  };

  ui::Div title = ui::div()
                      .id("title-bar-content")
                      .flex_row()
                      .items(ui::Align::Center)
                      .flex_1()
                      .h(Length::full())
                      .justify(ui::Justify::SpaceBetween)
                      .pr(Length::px(19));
  ui::Div left = ui::div().flex_row().items(ui::Align::Center).gap(Length::rems(0.25f));
  if (open_menu) {
    left = ui::Div(std::move(left).flex_none());
    title = ui::Div(std::move(title).child(std::move(left)));
    std::vector<ui::AnyElement> menu_boxes;
    for (std::size_t ix = 0; ix < menu_popups.size(); ++ix) {
      const std::string number = std::to_string(ix);
      ui::Entity<ui::kit::PopupMenu> popup = menu_popups[ix].second;
      ui::WeakEntity<Shell> self = cx.weak_entity();
      menu_boxes.push_back(ui::div()
                               .id("menu-" + number)
                               .flex_none()
                               .on_hover([self, ix](bool entered, ui::Window& w, ui::App& a) {
                                 if (!entered) return;
                                 (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
                                   if (!s.open_menu || *s.open_menu == ix) return;
                                   s.open_menu = ix;
                                   w.refresh();
                                 });
                               })
                               .child(ui::kit::Popover("menu-popover-" + number)
                                          .open(open_menu == ix)
                                          .trigger(ui::kit::Button("menu-trigger-" + number)
                                                       .ghost()
                                                       .xsmall()
                                                       .label(menu_popups[ix].first))
                                          .content([popup, number](ui::Window&, ui::App& a) {
                                            return ui::AnyElement(ui::kit::Menu(
                                                "menu-" + number + "-items", popup.read(a)));
                                          })
                                          .on_close([self, ix](ui::Window& w, ui::App& a) {
                                            (void)self.update(a,
                                                              [&](Shell& s, ui::Context<Shell>&) {
                                                                if (s.open_menu != ix) return;
                                                                s.open_menu.reset();
                                                                w.refresh();
                                                              });
                                          })));
    }
    title = ui::Div(std::move(title).child(ui::div()
                                               .id("application-menu-bar")
                                               .flex_row()
                                               .items(ui::Align::Center)
                                               .flex_1()
                                               .h(Length::full())
                                               .min_w(Length::px(0))
                                               .gap(Length::rems(0.25f))
                                               .children(std::move(menu_boxes))));
  } else {
    const bool comments_on = side_pane == SidePane::Comments;
    std::string stem = document.stem();
    left = ui::Div(
        std::move(left)
            .flex_1()
            .h(Length::full())
            .min_w(Length::px(0))
            .child(toggle_element(Toggle{"outline-toggle", outline_shown,
                                         outline_shown ? "Hide Outline" : "Show Outline",
                                         "quenna_app::ToggleOutline", "quenna_app::ToggleOutline"},
                                  outline_glyph(), glyph_color(outline_shown), app))
            .child(
                ui::div()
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
                            .child(
                                ui::div().min_w(Length::px(0)).truncate().child(ui::text(stem))))));
    ui::Div trailing =
        ui::div()
            .id("title-bar-trailing")
            .flex_row()
            .items(ui::Align::Center)
            .flex_none()
            .gap(Length::rems(0.25f))
            .child(
                toggle_element(Toggle{"comments-toggle", comments_on,
                                      comments_on ? "Hide Comments" : "Show Comments",
                                      "quenna_app::ToggleComments", "quenna_app::ToggleComments"},
                               ui::kit::icon("message-square"), glyph_color(comments_on), app))
            .child(toggle_element(
                Toggle{"history-toggle", history_shown,
                       history_shown ? "Hide History" : "Show History", "quenna_app::ToggleHistory",
                       history_shown ? "quenna_app::FocusQuenna" : "quenna_app::FocusHistory"},
                ui::kit::icon("clock"), glyph_color(history_shown), app));
    title = ui::Div(std::move(title).child(std::move(left)).child(std::move(trailing)));
  }

  const float line_height = page.typography.line_height;
  ui::Div body = ui::div().flex_col().flex_1().min_h(Length::px(0));
  if (history_shown) {
    const float viewport = window.viewport_size().height;
    const float fits = cx.read(history_pane).fits();
    const float height = window::history_height(pane_height, fits, viewport);
    ui::WeakEntity<Shell> self = cx.weak_entity();
    body = ui::Div(std::move(body).child(
        ui::kit::PanelGroup("window", ui::kit::Axis::Vertical, history_split)
            .child(ui::kit::flexible_panel(row_of_panes(line_height, window, cx),
                                           window::kPanesRowMin))
            .child(ui::kit::sized_panel(pane_place(cx.read(history_pane).focus, "History"), height,
                                        window::kHistoryMin, window::history_max(viewport)))
            .on_resize([self](const ui::kit::ResizableState& state, ui::Window&, ui::App& a) {
              (void)self.update(a, [&](Shell& s, ui::Context<Shell>&) {
                window::keep_history_height(s, state.sizes(), a);
              });
            })));
  } else {
    body = ui::Div(std::move(body).child(row_of_panes(line_height, window, cx)));
  }

  ui::Div status_bar = ui::div()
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
                                      .children(std::move(status_left)))
                           .child(ui::div()
                                      .flex_row()
                                      .items(ui::Align::Center)
                                      .flex_none()
                                      .gap(Length::rems(0.75f))
                                      .children(std::move(status_right)));

  ui::Div root = ui::div()
                     .flex_col()
                     .size_full()
                     .bg(theme.colors.background)
                     .text_color(theme.colors.foreground)
                     .child(ui::kit::TitleBar(std::move(title)));
  if (ui::kit::has_open_dialog(window, app))
    root = ui::Div(std::move(root).child(dialog_drag_strip(window, app)));
  return std::move(root).child(std::move(body)).child(std::move(status_bar));
}

ui::AnyElement Shell::row_of_panes(float line_height, ui::Window& window, ui::Context<Shell>& cx) {
  if (!outline_shown) return quenna_and_comments(line_height, window, cx);
  ui::WeakEntity<Shell> self = cx.weak_entity();
  return ui::kit::PanelGroup("shell", ui::kit::Axis::Horizontal, outline_split)
      .child(ui::kit::sized_panel(ui::div()
                                      .id("outline-pane")
                                      .size_full()
                                      .child(pane_place(cx.read(outline).focus, "Outline")),
                                  window::kPanelInitial, window::kPanelMin, window::kPanelMax))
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
  if (*side_pane == SidePane::ExportAll) {
    side = pane_place(cx.read(export_pane).focus, std::nullopt);
  } else if (!reading_prose) {
    side = pane_place(cx.read(comments).focus, std::nullopt);
  } else {
    // The comments of a past version are not shown; the panel keeps its place.
    side = ui::div().size_full().bg(ui::kit::theme(cx.app()).colors.bars);
  }
  ui::WeakEntity<Shell> self = cx.weak_entity();
  return ui::kit::PanelGroup("quenna-and-comments", ui::kit::Axis::Horizontal, side_split)
      .child(ui::kit::flexible_panel(canvas_column(line_height, window, cx), window::kColumnMin))
      .child(ui::kit::sized_panel(std::move(side), window::kPanelInitial, window::kPanelMin,
                                  window::kPanelMax))
      .on_resize([self](const ui::kit::ResizableState& state, ui::Window&, ui::App& a) {
        (void)self.update(
            a, [&](Shell& s, ui::Context<Shell>&) { window::keep_side_width(s, state.sizes()); });
      });
}

ui::AnyElement Shell::canvas_column(float line_height, ui::Window&, ui::Context<Shell>& cx) {
  if (reading_prose) {
    return ui::div()
        .id("reading-pane")
        .size_full()
        .child(ui::div().id("quenna-reading").size_full());
  }
  const DocumentView& page = cx.read(canvas);
  ui::Div column =
      ui::div().id("quenna-pane").flex_col().size_full().min_w(Length::px(0)).relative();
  if (find_bar_open) {
    const find_bar::FindBar& bar = cx.read(find_bar);
    column = ui::Div(std::move(column).child(
        ui::div()
            .flex_row()
            .flex_none()
            .gap(Length::px(4))
            .p(Length::px(4))
            .child(ui::kit::TextInput("find-bar-needle", bar.needle))
            .child(ui::kit::TextInput("find-bar-replacement", bar.replacement))));
  }
  column = ui::Div(
      std::move(column).child(ui::div()
                                  .flex_col()
                                  .flex_1()
                                  .min_h(Length::px(0))
                                  .w(Length::full())
                                  .items(ui::Align::Center)
                                  .pt(Length::px(line_height))
                                  .pl(Length::px(line_height))
                                  .pr(Length::px(line_height))
                                  .child(ui::kit::Scrollbar("quenna-scrollbar", page.scroll))
                                  .child(pane_place(page.focus, "Quenna"))));

  context_bar::ColumnWidth width = context_bar_memory;
  ui::LayoutStyle over_all;
  over_all.position = ui::Position::Absolute;
  over_all.inset = ui::Insets{Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
  column = ui::Div(
      std::move(column).child(ui::Canvas(
                                  [width](ui::Bounds bounds, ui::Window& w, ui::App&) mutable {
                                    std::optional<float> stored = width.get();
                                    if (stored && *stored == bounds.width) return;
                                    width.set(bounds.width);
                                    // The bar is fitted to this width from the next frame on.
                                    w.refresh();
                                  },
                                  [](ui::Bounds, ui::Window&, ui::App&) {})
                                  .layout(std::move(over_all))));

  return std::move(column).child(
      ui::div()
          .absolute()
          .left(Length::px(0))
          .right(Length::px(0))
          .bottom(Length::px(window::kContextBarFoot))
          .flex_row()
          .justify(ui::Justify::Center)
          .child(context_bar::draw(
              context_bar_pieces, page.focus, page.typography.palette.lift,
              [](ui::App& a) { settings::choose_show_context_bar(a, false); }, cx.app())));
}

}  // namespace quenna_app::shell
