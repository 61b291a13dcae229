#include "app/shell/context_bar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/editor_ops.hpp"
#include "core/tree.hpp"
#include "ui/element.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::shell::context_bar {

namespace bar = quenna_app::context_bar;

namespace {

// The take a choice point shows: its configured take, else its first (none without takes).
std::optional<quenna::Ulid> shown_take_of(const quenna::document::Document& document,
                                          const quenna::node::Node& alt) {
  auto configured = document.configuration.find(alt.id());
  if (configured != document.configuration.end()) return configured->second;
  if (alt.children().empty()) return std::nullopt;
  return alt.children().front().id();
}

// The 1-based place of `take` among the takes of the choice point `alt`, and their number;
// none when `alt` is no choice point of the tree, has no takes or does not list `take`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> place_of(
    const quenna::document::Document& document, const quenna::Ulid& alt,
    const std::optional<quenna::Ulid>& take) {
  const quenna::node::Node* node = quenna::tree::find_node(document.root, alt);
  if (node == nullptr || !node->is<quenna::node::Alt>() || !take) return std::nullopt;
  std::span<const quenna::node::Node> takes = node->children();
  for (std::size_t i = 0; i < takes.size(); ++i) {
    if (takes[i].id() == *take) return std::pair{i + 1, static_cast<std::uint64_t>(takes.size())};
  }
  return std::nullopt;
}

std::optional<bar::Situation> stacked_takes(const quenna_canvas::document::DocumentView& page) {
  const quenna::document::Document& document = page.session.document;
  const quenna::node::Node* alt = quenna::tree::find_node(document.root, page.stack->alt);
  if (alt == nullptr) return std::nullopt;
  auto place = place_of(document, page.stack->alt, shown_take_of(document, *alt));
  if (!place) return std::nullopt;
  const bool on_a_row =
      page.edited_column.kind == quenna_canvas::document::frame::ColumnKind::StackRow;
  return bar::Situation{bar::Situation::Stacked{place->first, place->second, on_a_row}};
}

std::optional<bar::Situation> compared_take(const quenna_canvas::document::DocumentView& page) {
  auto place = place_of(page.session.document, page.comparison->alt, page.comparison->take);
  if (!place) return std::nullopt;
  return bar::Situation{bar::Situation::Compared{place->first, place->second}};
}

std::optional<bar::Situation> caret_in_take(const quenna_canvas::document::DocumentView& page) {
  const quenna::document::Document& document = page.session.document;
  auto innermost = quenna::editor_ops::find_innermost_alt_in_text(
      document.root, document.configuration, page.session.cursor_offset(), std::nullopt);
  if (!innermost || innermost->takes.empty()) return std::nullopt;
  if (innermost->shown < 1 || innermost->shown > innermost->takes.size()) return std::nullopt;
  return bar::Situation{bar::Situation::InTake{
      innermost->shown, static_cast<std::uint64_t>(innermost->takes.size())}};
}

ui::AnyElement piece_element(const bar::Piece& piece, const ui::FocusHandle& page_focus,
                             const std::function<void(ui::App&)>& on_hide, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  if (const auto* c = std::get_if<bar::Piece::Command>(&piece.value)) {
    ui::kit::Button button = ui::kit::Button(std::string(bar::element_id(c->command)))
                                 .ghost()
                                 .xsmall()
                                 .compact()
                                 .not_tab_stop()
                                 .disabled(!c->enabled)
                                 .accessible_label(std::string(bar::label(c->command)));
    if (bar::has_icon(c->command)) {
      button =
          std::move(button)
              .icon(c->command == bar::TakeCommand::PreviousTake ? "chevron-left" : "chevron-right")
              .box(24, 24);
    } else {
      button = std::move(button).label(std::string(bar::label(c->command)));
    }
    std::string action(bar::action_name(c->command));
    return std::move(button).on_click(
        [page_focus, action](const ui::ClickEvent&, ui::Window& window, ui::App& a) {
          auto built = a.actions().build(action, nullptr);
          if (!built) return;  // the page's actions are not registered in this application
          window.focus().dispatch_action_on(page_focus, **built, a);
        });
  }
  if (const auto* c = std::get_if<bar::Piece::Count>(&piece.value)) {
    return ui::div()
        .id("context-bar-count")
        .px(ui::Length::px(2))
        .text_size_rems(0.875f)
        .text_color(theme.colors.muted_foreground)
        .whitespace_nowrap()
        .child(ui::text(fmt::format("{} of {}", c->place, c->count)));
  }
  if (std::holds_alternative<bar::Piece::Divider>(piece.value)) {
    return ui::div()
        .w(ui::Length::px(1))
        .h(ui::Length::px(16))
        .ml(ui::Length::px(2))
        .mr(ui::Length::px(2))
        .bg(ui::kit::with_alpha_factor(theme.colors.foreground, 0.12f));
  }
  if (const auto* more = std::get_if<bar::Piece::More>(&piece.value)) {
    // The commands that did not fit, in bar order, sent to the page as its buttons would.
    ui::kit::PopupMenu menu;
    menu.action_context(page_focus);
    for (bar::TakeCommand command : more->commands) {
      auto built = app.actions().build(bar::action_name(command), nullptr);
      if (!built) continue;
      menu.item(std::string(bar::label(command)),
                std::shared_ptr<const ui::Action>(std::move(*built)));
    }
    return ui::kit::Popover("context-bar-more-menu")
        .trigger(ui::kit::Button("context-bar-more")
                     .ghost()
                     .xsmall()
                     .not_tab_stop()
                     .icon("ellipsis")
                     .box(24, 24)
                     .accessible_label("More"))
        .content([menu = std::move(menu)](ui::Window&, ui::App&) {
          return ui::AnyElement(ui::kit::Menu("context-bar-more-items", menu));
        });
  }
  return ui::kit::Button("context-bar-hide")
      .ghost()
      .xsmall()
      .not_tab_stop()
      .icon("close")
      .box(24, 24)
      .accessible_label("Hide the Context Bar")
      .on_click([on_hide](const ui::ClickEvent&, ui::Window&, ui::App& a) {
        if (on_hide) on_hide(a);
      });
}

}  // namespace

std::optional<float> room(const ColumnWidth& width) {
  std::optional<float> measured = width.get();
  if (!measured) return std::nullopt;
  return std::max(0.0f, *measured - kSideMargin);
}

std::optional<bar::Situation> situation_of(const quenna_canvas::document::DocumentView& page) {
  if (page.stack) return stacked_takes(page);
  if (page.comparison) return compared_take(page);
  if (auto found = caret_in_take(page)) return found;
  const std::optional<quenna::session::Selection>& selection = page.session.selection;
  if (selection && selection->anchor != selection->head) {
    return bar::Situation{bar::Situation::Selection{page.session.fork_plan().has_value()}};
  }
  return std::nullopt;
}

bar::Measure interface_measure(ui::Window& window, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  ui::Font font{theme.font_family, {}, {"DejaVu Sans"}, 400, ui::FontStyle::Normal};
  const float size = 0.875f * window.rem_size();
  std::shared_ptr<ui::TextSystem> text_system = window.text_system();
  return [font = std::move(font), size, text_system](std::string_view text) -> std::uint32_t {
    if (!text_system || text.empty()) return 0;
    ui::TextRun run;
    run.len = text.size();
    run.font = font;
    auto shaped = text_system->shape_line(text, size, std::span(&run, 1));
    if (!shaped) return 0;
    return static_cast<std::uint32_t>(std::ceil((*shaped)->width()));
  };
}

ui::AnyElement draw(const std::optional<bar::Pieces>& pieces, const ui::FocusHandle& page_focus,
                    const quenna_canvas::palette::Lift& lift, std::function<void(ui::App&)> on_hide,
                    ui::App& app) {
  if (!pieces) return ui::AnyElement(ui::div());
  const ui::kit::Theme& theme = ui::kit::theme(app);
  std::vector<ui::AnyElement> children;
  children.reserve(pieces->pieces.size());
  for (const bar::Piece& piece : pieces->pieces) {
    children.push_back(piece_element(piece, page_focus, on_hide, app));
  }
  std::vector<ui::BoxShadow> shadows;
  if (lift.shadow) shadows.push_back(ui::BoxShadow{*lift.shadow, {0, 2}, 6, 0});
  return ui::div()
      .id("context-bar")
      .shadow(std::move(shadows))
      .h(ui::Length::px(32))
      .rounded(4)
      .bg(lift.fill)
      .border(ui::Edges::all(1), lift.edge)
      .text_color(theme.colors.foreground)
      // A press on the bar must not reach the page and move the caret.
      .stop_mouse_down_propagation()
      .child(ui::div()
                 .id("context-bar-row")
                 .flex_row()
                 .h(ui::Length::full())
                 .items(ui::Align::Center)
                 .gap(ui::Length::px(4))
                 .px(ui::Length::px(4))
                 .children(std::move(children)));
}

}  // namespace quenna_app::shell::context_bar

namespace quenna_app::shell {

std::optional<quenna_app::context_bar::Pieces> Shell::context_bar(ui::Window& window,
                                                                  ui::App& app) const {
  if (settings::current(app).show_context_bar == false) return std::nullopt;
  if (reading_prose) return std::nullopt;
  if (find_bar_open && app.read(find_bar).has_the_keyboard(window, app)) return std::nullopt;
  std::optional<quenna_app::context_bar::Situation> situation =
      context_bar::situation_of(app.read(canvas));
  if (!situation) return std::nullopt;
  return quenna_app::context_bar::fit_pieces(*situation, context_bar::room(context_bar_memory),
                                             context_bar::interface_measure(window, app));
}

}  // namespace quenna_app::shell
