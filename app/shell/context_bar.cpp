/*
 * Works out, from the page's state, what the context bar should say and how much room it has.
 * `Shell::context_bar` first rules out the cases where the bar stays hidden, then asks
 * `situation_of` for the situation and passes it with the room and a text measure to `fit_pieces`.
 * The helpers for takes all reduce to a 1-based place and a count, and give none when the document
 * no longer matches what the page refers to. Nothing here changes the page or the shell.
 */
#include "app/shell/context_bar.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "app/settings.hpp"
#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/cursor.hpp"
#include "core/editor_ops.hpp"
#include "core/tree.hpp"
#include "ui/kit/theme.hpp"

namespace quenna_app::shell::context_bar {

namespace bar = quenna_app::context_bar;

namespace {

// The take a choice point shows: its configured take, else its first (none without takes).
std::optional<quenna::Ulid> shown_take_of(const quenna::document::Document& document,
                                          const quenna::node::Node& alt) {
  // The configured take is returned unchecked; `place_of` gives none if it is not among the takes.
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
    // The index starts at 0 and the place at 1: the second of three takes is found at i = 1 and
    // gives {2, 3}.
    if (takes[i].id() == *take) return std::pair{i + 1, static_cast<std::uint64_t>(takes.size())};
  }
  return std::nullopt;
}

// Needs `page.stack` to be set, which `situation_of` checks before calling.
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

// Needs `page.comparison` to be set. The place is that of the take being compared, which may
// differ from the configured one.
std::optional<bar::Situation> compared_take(const quenna_canvas::document::DocumentView& page) {
  auto place = place_of(page.session.document, page.comparison->alt, page.comparison->take);
  if (!place) return std::nullopt;
  return bar::Situation{bar::Situation::Compared{place->first, place->second}};
}

std::optional<bar::Situation> caret_in_take(const quenna_canvas::document::DocumentView& page) {
  const quenna::document::Document& document = page.session.document;
  auto innermost = quenna::editor_ops::find_innermost_alt_in_map(
      document.root, document.configuration, *page.session.shown_map(),
      page.session.cursor_offset(), std::nullopt);
  if (!innermost || innermost->takes.empty()) return std::nullopt;
  // `shown` counts from 1, so with three takes only 1 to 3 pass; 0 or 4 gives no situation rather
  // than an impossible place.
  if (innermost->shown < 1 || innermost->shown > innermost->takes.size()) return std::nullopt;
  return bar::Situation{bar::Situation::InTake{
      innermost->shown, static_cast<std::uint64_t>(innermost->takes.size())}};
}

}  // namespace

std::optional<float> room(const ColumnWidth& width) {
  std::optional<float> measured = width.get();
  if (!measured) return std::nullopt;
  // A column of 600 gives 568, and one of 20 gives 0 rather than -12. An unmeasured column stays
  // none, which is distinct from having no room.
  return std::max(0.0f, *measured - kSideMargin);
}

std::optional<bar::Situation> situation_of(const quenna_canvas::document::DocumentView& page) {
  // A stack or a comparison settles the result even when its take cannot be found: the caret and
  // the selection are then not tried. Only a caret outside any take falls through to the
  // selection.
  if (page.stack) return stacked_takes(page);
  if (page.comparison) return compared_take(page);
  if (auto found = caret_in_take(page)) return found;
  const std::optional<quenna::session::Selection>& selection = page.session.selection;
  // Comparing for difference accepts selections made in either direction and leaves out a
  // collapsed one, which is just a caret.
  if (selection && selection->anchor != selection->head) {
    return bar::Situation{bar::Situation::Selection{page.session.fork_plan().has_value()}};
  }
  return std::nullopt;
}

bar::Measure interface_measure(ui::Window& window, ui::App& app) {
  const ui::kit::Theme& theme = ui::kit::theme(app);
  ui::Font font{theme.font_family, {}, {"DejaVu Sans"}, 400, ui::FontStyle::Normal};
  // Read once, when the measure is made: a root size of 16 gives 14. A later change of root size
  // or theme needs a new measure, which `Shell::context_bar` makes on each call that gets that
  // far.
  const float size = 0.875f * window.rem_size();
  std::shared_ptr<ui::TextSystem> text_system = window.text_system();
  // Font and text system are captured by value, so the measure stays usable after this function
  // returns.
  return [font = std::move(font), size, text_system](std::string_view text) -> std::uint32_t {
    if (!text_system || text.empty()) return 0;
    ui::TextRun run;
    // The run length is in bytes, as `size()` gives it, so the single run covers the whole text
    // even when it is not ASCII.
    run.len = text.size();
    run.font = font;
    auto shaped = text_system->shape_line(text, size, std::span(&run, 1));
    if (!shaped) return 0;
    // Rounded up because a width of 41.2 cut to 41 would let the text overrun the room counted for
    // it.
    return static_cast<std::uint32_t>(std::ceil((*shaped)->width()));
  };
}

}  // namespace quenna_app::shell::context_bar

namespace quenna_app::shell {

std::optional<quenna_app::context_bar::Pieces> Shell::context_bar(ui::Window& window,
                                                                  ui::App& app) const {
  if (settings::current(app).show_context_bar == false) return std::nullopt;
  if (reading_prose) return std::nullopt;
  // An open find bar hides the context bar only while it has the keyboard; once focus is back on
  // the page, both can show.
  if (find_bar_open && app.read(find_bar).has_the_keyboard(window, app)) return std::nullopt;
  std::optional<quenna_app::context_bar::Situation> situation =
      context_bar::situation_of(app.read(canvas));
  if (!situation) return std::nullopt;
  // The room comes from the last measured column width, so it is none until the column has been
  // measured once.
  return quenna_app::context_bar::fit_pieces(*situation, context_bar::room(context_bar_memory),
                                             context_bar::interface_measure(window, app));
}

}  // namespace quenna_app::shell
