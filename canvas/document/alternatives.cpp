// The alternatives popup in the view: opening it at the caret, previewing the highlighted take
// on the page, showing the confirmed one, and resting the caret after a choice point.

#include "canvas/document/alternatives.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "canvas/alternatives.hpp"
#include "canvas/document.hpp"
#include "canvas/document/second_column.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {

namespace {

// Where the popup opens: the caret drawn in the last frame, else the first rectangle of
// `alt`'s span there, else the page's origin.
ui::Bounds popup_anchor(const frame::Frame& last, const quenna::Ulid& alt) {
  const auto bounds_of = [](const geometry::Rect& r) {
    return ui::Bounds{r.x, r.y, r.width, r.height};
  };
  if (last.caret) return bounds_of(*last.caret);
  for (const frame::VariantRects& span : last.variant_rects) {
    if (span.alt == alt && !span.rects.empty()) return bounds_of(span.rects.front());
  }
  return ui::Bounds{last.page_origin.x, last.page_origin.y, 0, 0};
}

}  // namespace

void DocumentView::close_chooser() {
  if (std::exchange(chooser, std::nullopt).has_value()) refocus = true;
}

void DocumentView::open_alternatives(ui::Window& window, ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const std::optional<quenna::editor_ops::InnermostAlt> current = current_alt();
  if (!current) return;
  const quenna::Ulid alt = current->alt;
  std::vector<quenna_canvas::alternatives::Alternative> rows =
      quenna_canvas::alternatives::alternatives_of(session.document.root,
                                                   session.document.configuration, alt);
  if (rows.empty()) return;

  std::size_t selected = 0;
  const SharedRendered page = page_text();
  const auto span = std::find_if(page->spans.begin(), page->spans.end(),
                                 [&](const spans::VariantSpan& s) { return s.alt == alt; });
  if (span != page->spans.end()) selected = span->active;
  selected = std::min(selected, rows.size() - 1);

  const ui::Bounds anchor = popup_anchor(*frame.borrow(), alt);

  quenna_canvas::alternatives::AlternativeList delegate(rows, selected,
                                                        typography.palette.misspelling);
  if (spell_check && spell_checker != nullptr) {
    delegate = std::move(delegate).with_checker(spell_checker);
  }
  ui::Entity<ui::kit::ListState> list = ui::kit::make_list(
      cx.app(), std::make_unique<quenna_canvas::alternatives::AlternativeList>(std::move(delegate)),
      selected);
  ui::Window* on = &window;
  ui::Subscription subscription = cx.template subscribe<ui::kit::ListEvent>(
      list, [on](DocumentView& v, const ui::Entity<ui::kit::ListState>&,
                 const ui::kit::ListEvent& e, ui::Context<DocumentView>& c) {
        v.on_list_event(static_cast<int>(e.kind), e.row, *on, c);
      });
  ui::kit::focus_list(window, cx.app(), list);

  chooser =
      alternatives::Chooser{alt,      nullptr,  std::move(list), anchor, std::move(subscription),
                            selected, selected, std::move(rows)};
  cx.notify();
  cx.emit(Deed::TakesOpened);
}

void DocumentView::on_list_event(int kind, std::size_t row, ui::Window& window,
                                 ui::Context<DocumentView>& cx) {
  if (!chooser.has_value()) return;
  if (kind == static_cast<int>(ui::kit::ListEventKind::Cancel)) {
    // As Escape: nothing chosen, the page as it was, the keyboard back on it.
    close_chooser();
    cx.notify();
    return;
  }
  if (row >= chooser->items.size()) return;
  if (kind == static_cast<int>(ui::kit::ListEventKind::Highlight)) {
    if (row == chooser->shown) {
      chooser->preview = nullptr;
    } else {
      absl::flat_hash_map<quenna::Ulid, quenna::Ulid> configuration =
          session.document.configuration;
      configuration[chooser->alt] = chooser->items[row].take;
      chooser->preview = std::make_shared<const spans::Rendered>(
          spans::render_with(session.document.root, configuration));
    }
    chooser->highlighted = row;
    cx.notify();
    return;
  }
  if (kind != static_cast<int>(ui::kit::ListEventKind::Confirm)) return;
  const quenna::Ulid take = chooser->items[row].take;
  const quenna::Ulid alt = chooser->alt;
  const std::size_t shown = chooser->shown;
  close_chooser();
  if (row != shown) choose(alt, take, cx);
  // Even when the choice was refused: the popup is gone and the caret goes back to the page.
  (void)rest_caret_after(alt, window, cx);
  cx.notify();
}

bool DocumentView::rest_caret_after(const quenna::Ulid& node, ui::Window& window,
                                    ui::Context<DocumentView>& cx) {
  const SharedRendered page = page_text();
  const auto of_node = [&](const spans::VariantSpan& s) { return s.alt == node; };
  auto span = std::find_if(page->spans.begin(), page->spans.end(), of_node);
  if (span == page->spans.end()) return false;
  // A choice point split into several spans (around a paragraph break) ends with its last.
  std::size_t end = span->end;
  for (; span != page->spans.end(); ++span) {
    if (of_node(*span)) end = std::max(end, span->end);
  }
  const std::size_t offset = second_column::char_at_byte(*page, end);
  goal_x.reset();
  place_reaching(offset, /*after=*/false, /*extend=*/false, /*free=*/false, window, cx);
  selection_start_alternatives = alts_of_cursor();
  return true;
}

}  // namespace quenna_canvas::document
