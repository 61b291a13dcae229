/*
 * Works out which column the caret edits and where it stands there, keeps the hover and flash
 * state of choice points, and passes changes to takes on to the session. The edited column is a
 * stack row, the comparison or the page; its map, configuration and caret offset are picked by the
 * same tests in the same order, so an offset fits the map it is used with. Hovering and flashing
 * store state on the view and ask for a repaint, and the flash's strength is worked out afresh
 * from the clock whenever it is asked for. Commands on takes change the session first and refresh
 * the view only when that succeeded.
 */
#include "canvas/document/second_column.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "canvas/document.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/document/takes.hpp"
#include "core/node.hpp"
#include "core/tree.hpp"
#include "ui/kit/transition.hpp"

namespace quenna_canvas::document {

namespace second_column {

std::optional<float> flash_strength(ui::Instant started, ui::Instant now, bool reduced_motion) {
  // Without the clamp, a start later than `now` would give a negative fraction and a strength bent
  // away from 1.
  const ui::Duration d = now > started ? now - started : ui::Duration::zero();
  // Tested before reduced motion, so that a flash shown whole ends too; at exactly 600 ms it is
  // already gone.
  if (d >= kFlashLength) return std::nullopt;
  if (reduced_motion) return 1.0f;
  const double t = std::chrono::duration<double>(d).count() /
                   std::chrono::duration<double>(kFlashLength).count();
  // The two halves meet at t = 0.5, where both give 0.5. At 150 ms t is 0.25, eased 0.125 and the
  // strength 0.875; at 450 ms eased is 0.875 and the strength 0.125.
  const double eased = t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
  return static_cast<float>(1 - eased);
}

std::size_t char_at_byte(const spans::Rendered& text, std::size_t byte) {
  return text.char_from_byte(byte);
}

}  // namespace second_column

namespace {

// The caret's flat offset in `map`: the first span of its run holding its offset, both ends
// included.
std::optional<std::size_t> caret_in(const quenna::cursor::RenderMap& map,
                                    const std::optional<quenna::cursor::Cursor>& caret) {
  if (!caret) return std::nullopt;
  return quenna::session::flat_offset(map, *caret);
}

}  // namespace

// While a chooser holds a preview, that preview stands in for the rendered page, so spans looked
// up here may differ from those in `rendered`.
SharedRendered DocumentView::page_text() const {
  if (chooser.has_value() && chooser->preview != nullptr) return chooser->preview;
  return rendered;
}

// The pointer leads into `stack->rows`, so it must not be kept across a change to the stack. Null
// also when the edited column names a take that no open row has; callers then fall through to the
// page.
const stack::StackRow* DocumentView::edited_row() const {
  if (edited_column.kind != frame::ColumnKind::StackRow || !stack.has_value()) return nullptr;
  for (const stack::StackRow& row : stack->rows) {
    if (row.take == edited_column.take) return &row;
  }
  return nullptr;
}

std::shared_ptr<const quenna::cursor::RenderMap> DocumentView::edited_map() const {
  if (const stack::StackRow* row = edited_row()) return row->map.get();
  if (edited_column.kind == frame::ColumnKind::Comparison && comparison.has_value()) {
    return comparison->map;
  }
  return map();
}

// No value means that the page is edited, which has no configuration of its own here.
std::optional<absl::flat_hash_map<quenna::Ulid, quenna::Ulid>> DocumentView::edited_configuration()
    const {
  if (const stack::StackRow* row = edited_row()) return row->configuration;
  if (edited_column.kind == frame::ColumnKind::Comparison && comparison.has_value()) {
    return comparison->configuration;
  }
  return std::nullopt;
}

std::size_t DocumentView::edited_offset() const {
  if (const stack::StackRow* row = edited_row()) {
    // A caret that this row's map doesn't hold falls back to the row's start; in the comparison
    // and on the page the fallback is 0.
    return caret_in(*row->map, session.caret).value_or(row->start);
  }
  if (edited_column.kind == frame::ColumnKind::Comparison && comparison.has_value()) {
    return caret_in(*comparison->map, session.caret).value_or(0);
  }
  return caret_in(*map(), session.caret).value_or(0);
}

second_column::SpanSide DocumentView::cursor_side() const {
  using second_column::CaretSide;
  if (!session.caret) return {};
  const SharedRendered text = edited_text();
  const std::size_t c = text->byte_of(edited_offset());
  // Searched from the back, so of several spans holding the byte the last listed wins. Both ends
  // count: with spans 0 to 5 and 5 to 9, a caret at byte 5 gets the second.
  const auto found =
      std::find_if(text->spans.rbegin(), text->spans.rend(),
                   [c](const spans::VariantSpan& s) { return s.start <= c && c <= s.end; });
  if (found == text->spans.rend()) return {};
  const std::shared_ptr<const quenna::cursor::RenderMap> column_map = edited_map();
  for (const quenna::cursor::RenderSpan& span : column_map->spans) {
    if (span.node != session.caret->node) continue;
    // Bytes alone can't tell inside from outside at a span's edge, so the run's path decides. Only
    // the first run of the caret's node is looked at.
    if (std::find(span.path.begin(), span.path.end(), found->alt) != span.path.end()) {
      return {*found, CaretSide::Inside};
    }
    break;
  }
  // Any byte but the span's start gives `AtEnd`, even one short of the end.
  return {*found, c == found->start ? CaretSide::AtStart : CaretSide::AtEnd};
}

void DocumentView::set_hovered(std::optional<quenna::Ulid> alt, ui::Window&,
                               ui::Context<DocumentView>& cx) {
  // Pointer moves within one choice point stop here, so they don't start the delay again.
  if (hovered_choice_point == alt) return;
  hovered_choice_point = alt;
  hover_task.reset();
  // The old name is withdrawn at once, before the new choice point's delay begins.
  const bool cleared = std::exchange(offered_name, std::nullopt).has_value();
  if (alt && name_of(*alt)) {
    hover_task = cx.spawn(
        [held = *alt](ui::WeakEntity<DocumentView> self, ui::AsyncApp async) -> ui::Task<void> {
          co_await async.timer(second_column::kHoverDelay);
          // A view dropped meanwhile ends the task quietly.
          (void)async.update(self, [held](DocumentView& v, ui::Context<DocumentView>& c) {
            // The pointer may have moved on during the delay; a name is offered only for the
            // choice point still under it.
            if (v.hovered_choice_point != held) return;
            v.offered_name = held;
            c.notify();
          });
        });
    cx.notify();
    return;
  }
  if (cleared) cx.notify();
}

// Takes effect at once, with no delay as for names; an unchanged row causes no repaint.
void DocumentView::set_hovered_row(std::optional<quenna::Ulid> take,
                                   ui::Context<DocumentView>& cx) {
  if (hovered_stack_row == take) return;
  hovered_stack_row = take;
  cx.notify();
}

void DocumentView::flash_variant(const quenna::Ulid& alt, ui::Context<DocumentView>& cx) {
  const SharedRendered page = page_text();
  // A choice point without a span in the text shown has nothing to highlight, so a flash already
  // running is left as it is.
  if (std::none_of(page->spans.begin(), page->spans.end(),
                   [&](const spans::VariantSpan& s) { return s.alt == alt; })) {
    return;
  }
  std::optional<ui::TaskHandle> task;
  // A fade is drawn frame by frame; without motion the flash shows whole and one repaint at
  // its end takes it away.
  if (ui::kit::reduced_motion(cx.app())) {
    task = cx.spawn([](ui::WeakEntity<DocumentView> self, ui::AsyncApp async) -> ui::Task<void> {
      co_await async.timer(second_column::kFlashLength);
      (void)async.update(self, [](DocumentView&, ui::Context<DocumentView>& c) { c.notify(); });
    });
  }
  flashing = second_column::Flash{alt, std::move(task), cx.app().now()};
  reveal_span.set(alt);
  cx.notify();
}

// A finished flash stays in `flashing` and simply yields nothing from then on, so having a value
// there doesn't mean that one is showing.
std::optional<std::pair<quenna::Ulid, float>> DocumentView::flash(ui::App& app) const {
  if (!flashing.has_value()) return std::nullopt;
  const std::optional<float> strength =
      second_column::flash_strength(flashing->started, app.now(), ui::kit::reduced_motion(app));
  if (!strength) return std::nullopt;
  return std::pair{flashing->alt, *strength};
}

// Looks for the node as a choice point's span first, then as a text run, then as a marker, and
// takes the first match. Returns false with the view unchanged when the page shows none of them.
bool DocumentView::go_to_node_in_place(const quenna::Ulid& node, ui::Window& window,
                                       ui::Context<DocumentView>& cx) {
  std::optional<std::size_t> target;
  const spans::Rendered& page = *rendered;
  const auto span = std::find_if(page.spans.begin(), page.spans.end(),
                                 [&](const spans::VariantSpan& s) { return s.alt == node; });
  if (span != page.spans.end()) {
    // Spans count bytes while runs and markers count characters, so only this target needs
    // converting.
    target = second_column::char_at_byte(page, span->start);
  } else {
    const std::shared_ptr<const quenna::cursor::RenderMap> page_map = map();
    for (const quenna::cursor::RenderSpan& run : page_map->spans) {
      if (run.node != node) continue;
      target = run.start;
      break;
    }
    if (!target) {
      for (const quenna::cursor::RenderMarker& marker : page_map->markers) {
        if (marker.node != node) continue;
        target = marker.start;
        break;
      }
    }
  }
  if (!target) return false;
  marked_text.reset();
  goal_x.reset();
  // The target is an offset on the page, so the page must be the edited column before the caret is
  // placed.
  edited_column = frame::ColumnId::page();
  place_reaching(*target, /*after=*/true, /*extend=*/false, /*free=*/false, window, cx);
  return true;
}

void DocumentView::set_appearance(bool dark, ui::Context<DocumentView>& cx) {
  // Only the palette is replaced; the other typography settings stay.
  if (typography.palette.dark == dark) return;
  typography.palette = palette::Palette::of(dark);
  cx.notify();
}

std::optional<quenna::editor_ops::InnermostAlt> DocumentView::current_alt() const {
  // A caret no span of the page holds (a hidden take) stands in no choice point, rather than
  // at the document's start.
  const std::shared_ptr<const quenna::cursor::RenderMap> shown = map();
  const std::optional<std::size_t> offset = caret_in(*shown, session.caret);
  if (!offset) return std::nullopt;
  // The caret can be dereferenced here because an offset is found only when there is one.
  return quenna::editor_ops::find_innermost_alt_in_map(session.document.root,
                                                       session.document.configuration, *shown,
                                                       *offset, session.caret->node);
}

std::optional<quenna::Ulid> DocumentView::alt_at_cursor() const {
  const auto alt = current_alt();
  if (!alt) return std::nullopt;
  return alt->alt;
}

// Empty both when `alt` has no shown take and when the shown take is its only one.
std::vector<quenna::Ulid> DocumentView::takes_beside(const quenna::Ulid& alt) const {
  std::vector<quenna::Ulid> out;
  const std::optional<quenna::Ulid> shown = shown_take(alt);
  if (!shown) return out;
  for (const quenna::node::Node& take :
       quenna::tree::find_node(session.document.root, alt)->children()) {
    if (take.id() != *shown) out.push_back(take.id());
  }
  return out;
}

void DocumentView::add_alternative(const quenna::Ulid& alt, ui::Context<DocumentView>& cx) {
  // On failure the caret state below is left alone.
  if (auto added = session.add_alternative(alt); !added) {
    takes::report_failure("canvas: add failed: ", added.error());
    return;
  }
  caret_bias = false;
  // Read after the session's change and not before, so that it matches the caret as the session
  // left it.
  selection_start_alternatives = alts_of_cursor();
  refresh(cx);
}

void DocumentView::choose(const quenna::Ulid& alt, const quenna::Ulid& take,
                          ui::Context<DocumentView>& cx) {
  if (auto chosen = session.select_alternative(alt, take); !chosen) {
    takes::report_failure("canvas: select failed: ", chosen.error());
    return;
  }
  refresh(cx);
}

void DocumentView::discard(const quenna::Ulid& alt, const quenna::Ulid& take,
                           ui::Context<DocumentView>& cx) {
  if (auto deleted = session.delete_alternative(alt, take); !deleted) {
    takes::report_failure("canvas: delete alternative failed: ", deleted.error());
    return;
  }
  refresh(cx);
}

void DocumentView::label_alternative(const quenna::Ulid& alt, const quenna::Ulid& take,
                                     const std::optional<std::string>& label,
                                     ui::Context<DocumentView>& cx) {
  if (auto labelled = session.label_alternative(alt, take, label); !labelled) {
    takes::report_failure("canvas: label failed: ", labelled.error());
    return;
  }
  refresh(cx);
}

// Naming the choice point under the pointer doesn't itself start the hover delay: `set_hovered`
// looks for a name only when the hovered choice point changes.
void DocumentView::name_alt(const quenna::Ulid& alt, const std::optional<std::string>& name,
                            ui::Context<DocumentView>& cx) {
  if (auto named = session.name_alt(alt, name); !named) {
    takes::report_failure("canvas: name failed: ", named.error());
    return;
  }
  refresh(cx);
}

}  // namespace quenna_canvas::document
