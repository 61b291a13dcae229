/*
 * Turns the view's state into one frame of the canvas. `fill_inputs` copies that state into a
 * document element, converting character offsets to the byte offsets of the text each mark belongs
 * to. Comment anchors take a longer path: they are flattened to page ranges, kept in a memo on the
 * view, then swept into tinted segments that do not overlap. `DocumentView::render` runs this
 * first, then adds the stack's label boxes and the chooser's popup, and wraps everything in a
 * focusable, scrolling canvas with key listeners and a context menu.
 */
#include "canvas/document/render.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "canvas/alternatives.hpp"
#include "canvas/document/editing.hpp"
#include "canvas/document/keys.hpp"
#include "canvas/document/remote_carets.hpp"
#include "canvas/document/second_column.hpp"
#include "core/session.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/transition.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {

namespace render {

namespace {

// Flat offset of `caret` in `map`, or none when no span of its run holds it.
std::optional<std::size_t> flat_in(const quenna::cursor::RenderMap& map,
                                   const std::optional<quenna::cursor::Cursor>& caret) {
  if (!caret) return std::nullopt;
  return quenna::session::flat_offset(map, *caret);
}

// A run whose list is empty does not count, so a map with entries can still answer false.
bool has_anchors(const quenna::comment::Comments& comments) {
  return std::any_of(comments.ranges.begin(), comments.ranges.end(),
                     [](const auto& entry) { return !entry.second.empty(); });
}

element::ByteRange bytes_of(const spans::Rendered& text, std::size_t start, std::size_t end) {
  return {text.byte_of(start), text.byte_of(end)};
}

// The echo caret's byte: the caret in the column beside the one that holds the keyboard.
std::optional<std::size_t> echo_byte(const DocumentView& view) {
  const std::optional<quenna::cursor::Cursor>& caret = view.session.caret;
  const bool in_row = view.edited_column.kind == frame::ColumnKind::StackRow;
  const bool in_comparison = view.edited_column.kind == frame::ColumnKind::Comparison;
  // The stack is tested first: a comparison is looked at only when no stack is open. In both
  // arrangements the echo changes sides with the keyboard, from the extra column to the page and
  // back.
  if (view.stack.has_value()) {
    if (in_row) {
      const std::optional<std::size_t> flat = flat_in(*view.map(), caret);
      if (!flat) return std::nullopt;
      return view.page_text()->byte_of(*flat);
    }
    // Only the first shown row is tried. Each path below returns from it, so a caret outside that
    // row's `start`..`end` (both ends included) gives no echo, even if a later row could hold it.
    for (const stack::StackRow& row : view.stack->rows) {
      if (!row.shown) continue;
      const std::optional<std::size_t> flat = flat_in(*row.map, caret);
      if (!flat || *flat < row.start || *flat > row.end) return std::nullopt;
      return row.rendered->byte_of(*flat);
    }
    return std::nullopt;
  }
  if (!view.comparison.has_value()) return std::nullopt;
  if (in_comparison) {
    const std::optional<std::size_t> flat = flat_in(*view.map(), caret);
    if (!flat) return std::nullopt;
    return view.page_text()->byte_of(*flat);
  }
  const std::optional<std::size_t> flat = flat_in(*view.comparison->map, caret);
  if (!flat) return std::nullopt;
  return view.comparison->rendered->byte_of(*flat);
}

// The spans of `page` whose runs hold comment anchors, in span order, their offsets settled.
// The runs holding anchors are few in a book of thousands: a set of them is asked for each
// span as it lies, so a frame after an edit settles none of the pieces the edit shifted.
std::vector<quenna::cursor::RenderSpan> anchored_spans(const quenna::cursor::RenderMap& page,
                                                       const quenna::comment::Comments& comments) {
  std::vector<quenna::cursor::RenderSpan> out;
  absl::flat_hash_set<quenna::Ulid> anchored;
  anchored.reserve(comments.ranges.size());
  for (const auto& [node, ranges] : comments.ranges) {
    if (!ranges.empty()) anchored.insert(node);
  }
  // Without anchored runs the walk over the page's spans is skipped altogether.
  if (anchored.empty()) return out;
  page.spans.for_each_raw([&](const quenna::cursor::RenderSpan& span, std::ptrdiff_t shift) {
    if (!anchored.contains(span.node)) return;
    // The walk hands out spans with their shift still pending. The shift is applied to the copy,
    // so the caller gets true flat offsets while the map's own span stays as it is.
    quenna::cursor::RenderSpan& settled = out.emplace_back(span);
    quenna::cursor::move_offsets(settled, shift);
  });
  return out;
}

// Calls `each(span, anchor)` for every comment anchor overlapping one of `spans` (those
// `anchored_spans` found), in span order.
template <typename Each>
void for_each_anchor(std::span<const quenna::cursor::RenderSpan> spans,
                     const quenna::comment::Comments& comments, Each&& each) {
  for (const quenna::cursor::RenderSpan& span : spans) {
    // The lookup is not checked, so `spans` must come from `anchored_spans` with the same
    // `comments`; a run without an entry would dereference the end iterator.
    for (const quenna::comment::CommentRange& anchor : comments.ranges.find(span.node)->second) {
      // Touching is not overlapping: an anchor 5..9 misses a span that starts at 9. An empty
      // anchor passes only strictly inside a span, so 5..5 passes for 0..10 while 0..0 does not.
      if (anchor.start < span.node_end && span.node_start < anchor.end) each(span, anchor);
    }
  }
}

// An anchor that crosses several spans yields one range for each of them. Since the outcome
// depends on which threads are resolved and which comment is being read, the memo in `fill_inputs`
// has to compare both.
std::vector<FlatComment> comment_ranges_of(std::span<const quenna::cursor::RenderSpan> spans,
                                           const quenna::comment::Comments& comments,
                                           const std::optional<quenna::Ulid>& being_read) {
  std::vector<FlatComment> out;
  for_each_anchor(
      spans, comments,
      [&](const quenna::cursor::RenderSpan& span, const quenna::comment::CommentRange& anchor) {
        const auto thread = comments.threads.find(anchor.comment);
        // An anchor whose thread is not found counts as unresolved and is kept.
        const bool resolved =
            thread != comments.threads.end() && thread->second.resolved.has_value();
        // Resolved comments drop out, except the one being read. An empty `being_read` equals no
        // id, so then all resolved ones go.
        if (resolved && being_read != anchor.comment) return;
        // Clips the anchor to the part of the run this span shows, then moves it into flat text.
        // With a span showing 10..40 of its run from flat offset 100, an anchor 15..50 is clipped
        // to 15..40 and comes out as 105..130.
        const std::size_t lo = std::max(anchor.start, span.node_start);
        const std::size_t hi = std::min(anchor.end, span.node_end);
        out.push_back({span.start + (lo - span.node_start), span.start + (hi - span.node_start),
                       anchor.comment});
      });
  return out;
}

// Unlike the ranges, pins are made for resolved comments too. An anchor that crosses several spans
// is pinned in each, and anchors that land on the same offset share one pin.
std::vector<std::size_t> pinned_offsets_of(std::span<const quenna::cursor::RenderSpan> spans,
                                           const quenna::comment::Comments& comments) {
  std::vector<std::size_t> out;
  for_each_anchor(
      spans, comments,
      [&](const quenna::cursor::RenderSpan& span, const quenna::comment::CommentRange& anchor) {
        // An anchor that began before this span is pinned at the span's start; the test also keeps
        // the unsigned subtraction from wrapping.
        const std::size_t into =
            anchor.start > span.node_start ? anchor.start - span.node_start : 0;
        out.push_back(span.start + into);
      });
  // `unique` removes only neighbouring duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Walks the page's spans anew on each call; `fill_inputs` instead uses one walk for both ranges
// and pins.
std::vector<FlatComment> comment_ranges(const quenna::cursor::RenderMap& page,
                                        const quenna::comment::Comments& comments,
                                        const std::optional<quenna::Ulid>& being_read) {
  return comment_ranges_of(anchored_spans(page, comments), comments, being_read);
}

// Cuts the text at each range's start and end and tints each piece by how many different comments
// cover it. Ranges 0..10 and 5..15 of two comments give bounds 0, 5, 10, 15 and pieces covered by
// 1, 2 and 1 comments, hence three segments. The result is in text order, and overlapping ranges
// of one comment count once.
std::vector<element::CommentDraw> comment_segments(const std::vector<FlatComment>& ranges,
                                                   const std::optional<quenna::Ulid>& being_read,
                                                   const palette::Palette& palette) {
  std::vector<std::size_t> bounds;
  bounds.reserve(ranges.size() * 2);
  for (const FlatComment& r : ranges) {
    bounds.push_back(r.start);
    bounds.push_back(r.end);
  }
  std::sort(bounds.begin(), bounds.end());
  // Empty ranges add bounds as well. That may split a piece in two, but both halves get the same
  // tint and are joined again below.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  // A sweep over the bounds: each range opens at its start and closes at its end, and a
  // comment covers a piece while any of its ranges is open. Empty ranges cover nothing.
  struct Edge {
    std::size_t at;
    std::size_t comment;  // dense index
    int step;
  };
  absl::flat_hash_map<quenna::Ulid, std::size_t> index_of;
  std::vector<Edge> edges;
  edges.reserve(ranges.size() * 2);
  for (const FlatComment& r : ranges) {
    if (!(r.start < r.end)) continue;
    // The argument `index_of.size()` is evaluated before the insertion, so new comments are
    // numbered 0, 1, 2 and so on, while a comment already seen keeps its number. The numbers index
    // `open`.
    const std::size_t comment = index_of.try_emplace(r.comment, index_of.size()).first->second;
    edges.push_back({r.start, comment, 1});
    edges.push_back({r.end, comment, -1});
  }
  // The order of edges at one position does not matter, because they are all applied before the
  // piece starting there is tinted. No count drops below zero, as a range's close lies strictly
  // after its open.
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.at < y.at; });
  std::optional<std::size_t> read;
  if (being_read) {
    // A comment being read that has no non-empty range here leaves `read` unset, and the ordinary
    // tints apply.
    if (auto it = index_of.find(*being_read); it != index_of.end()) read = it->second;
  }
  std::vector<std::size_t> open(index_of.size(), 0);
  std::size_t covering = 0;  // comments with a range open

  std::vector<element::CommentDraw> out;
  std::size_t next = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t a = bounds[i];
    const std::size_t b = bounds[i + 1];
    // Applies the edges up to and including the piece's left bound, so a range ending at `a` no
    // longer covers the piece and one starting there does. `covering` moves only when a comment's
    // own count leaves or reaches zero.
    for (; next < edges.size() && edges[next].at <= a; ++next) {
      std::size_t& count = open[edges[next].comment];
      if (edges[next].step > 0) {
        if (count++ == 0) ++covering;
      } else if (--count == 0) {
        --covering;
      }
    }
    if (covering == 0) continue;
    // One comment takes rung 7, two or more take rung 8, and the comment being read overrides both
    // with 9.
    std::size_t rung = covering >= 2 ? 8 : 7;
    if (read && open[*read] > 0) rung = 9;
    const ui::Hsla tint = palette.ink_at(rung);
    // Neighbours of equal tint merge: a piece under two comments followed by one under three is a
    // single segment, both being rung 8. The test on `end` stops a merge across an uncovered gap.
    if (!out.empty() && out.back().end == a && out.back().tint == tint) {
      out.back().end = b;
    } else {
      out.push_back({a, b, tint});
    }
  }
  return out;
}

std::vector<std::size_t> pinned_offsets(const quenna::cursor::RenderMap& page,
                                        const quenna::comment::Comments& comments) {
  return pinned_offsets_of(anchored_spans(page, comments), comments);
}

// Optional fields and lists are cleared before they are filled, so nothing carries over if `out`
// was used before. While the chooser shows a preview, the carets, selection, marked text, matches
// and comment marks are left out. The view is const, yet its `anchors` memo may be replaced here.
// The element's own `view` handle is not set; the caller does that.
void fill_inputs(const DocumentView& view, const Surroundings& around,
                 element::DocumentElement& out) {
  const bool preview = view.chooser.has_value() && view.chooser->preview != nullptr;
  // Each offset must be converted by the text it was measured in: the stack's extent by `page`,
  // the caret, selection and marked text by `edited`, and remote carets, matches and comments by
  // `own`. Another text's `byte_of` could give a wrong byte.
  const SharedRendered page = view.page_text();
  const SharedRendered edited = view.edited_text();
  const spans::Rendered& own = *view.rendered;
  const std::shared_ptr<const quenna::cursor::RenderMap> page_map = view.map();

  out.ghost = preview ? std::optional(view.chooser->alt) : std::nullopt;
  out.flash.reset();
  if (view.flashing.has_value()) {
    // No strength means no flash, and `render` then stops asking for animation frames.
    if (const std::optional<float> strength = second_column::flash_strength(
            view.flashing->started, around.now, around.reduced_motion)) {
      out.flash = std::pair{view.flashing->alt, *strength};
    }
  }
  const second_column::SpanSide side = view.cursor_side();
  out.caret_alt.reset();
  if (side.side == second_column::CaretSide::Inside && side.span) out.caret_alt = side.span->alt;
  out.edited_column = view.edited_column;
  out.typed_word = view.typed_word_in_view();

  out.stack.reset();
  if (view.stack.has_value()) {
    element::StackDraw draw{view.stack->alt, std::nullopt, {}};
    // The first entry with the stack's id supplies the extent; if the page map has none, the
    // extent stays empty.
    for (const quenna::cursor::RenderAlt& alt : page_map->alts) {
      if (alt.alt != view.stack->alt) continue;
      draw.extent = std::pair{page->byte_of(alt.start), page->byte_of(alt.end)};
      break;
    }
    for (const stack::StackRow& row : view.stack->rows) {
      std::optional<std::string> label;
      // The label has two layers that can each be empty, and both must hold before the string is
      // copied.
      if (row.label && *row.label) label = **row.label;
      draw.rows.push_back({row.take, std::move(label), row.rendered, row.shown});
    }
    out.stack = std::move(draw);
  }
  out.typography = view.typography;
  out.focus = view.focus;

  const bool caret = view.session.caret.has_value() && !preview;
  out.caret.reset();
  out.echo_caret.reset();
  if (caret) {
    out.caret = element::CaretAt{edited->byte_of(view.edited_offset()), view.caret_bias};
    // The echo is looked for only when the main caret is drawn, so it never appears alone.
    if (const std::optional<std::size_t> echo = echo_byte(view)) {
      out.echo_caret = element::CaretAt{*echo, view.caret_bias};
    }
  }

  out.offered_name.reset();
  if (view.offered_name && !preview) {
    // The name is looked up at each frame; when the lookup finds none, nothing is offered.
    if (std::optional<std::string> name = view.name_of(*view.offered_name)) {
      out.offered_name = std::pair{*view.offered_name, std::move(*name)};
    }
  }
  out.comparison.reset();
  if (view.comparison.has_value()) {
    out.comparison = std::pair{view.comparison->alt, view.comparison->rendered};
  }
  out.spell_checker = view.spell_check ? view.spell_checker : nullptr;

  out.marked_text.reset();
  if (view.marked_text && !preview && !editing::composes_out_of_sight(view)) {
    out.marked_text = bytes_of(*edited, view.marked_text->start, view.marked_text->end);
  }
  out.selection.reset();
  if (const auto& selection = view.session.selection;
      selection && selection->anchor != selection->head && !preview) {
    // A selection made backwards has its head before its anchor, so the ends are ordered here:
    // anchor 12 and head 4 give 4..12.
    out.selection = bytes_of(*edited, std::min(selection->anchor, selection->head),
                             std::max(selection->anchor, selection->head));
  }

  out.remote_carets.clear();
  if (!preview) {
    for (const auto& [name, anchor] : view.remote_anchors) {
      const std::optional<std::size_t> flat =
          remote_carets::place(view.session.peer, *page_map, anchor);
      // A collaborator whose anchor has no place on the page is left out of the drawing.
      if (!flat) continue;
      out.remote_carets.push_back({name, *flat, own.byte_of(*flat),
                                   remote_carets::color_of(name, view.typography.palette)});
    }
  }

  out.matches.clear();
  out.current_match.reset();
  if (view.finding.has_value() && !preview) {
    for (const auto& [start, end] : view.finding->matches) {
      out.matches.push_back(bytes_of(own, start, end));
    }
    out.current_match = view.finding->current;
  }

  out.comments.clear();
  out.pinned.clear();
  const quenna::comment::Comments& comments = view.session.document.comments;
  if (has_anchors(comments) && !preview) {
    const std::optional<quenna::Ulid> being_read = view.comment_being_read();
    // Collected in the order of `threads`, so that comparing it with the memo's list shows whether
    // any thread was resolved or reopened since.
    std::vector<quenna::Ulid> resolved;
    for (const auto& [id, thread] : comments.threads) {
      if (thread.resolved.has_value()) resolved.push_back(id);
    }
    // `memo` is a reference to `view.anchors`, so after the assignment below it names the new
    // memo. A copy of the pointer would still be the old one, possibly null, when `memo->flat` is
    // read.
    const std::shared_ptr<AnchorMemo>& memo = view.anchors;
    // The map is compared by pointer, the rest by value. Any difference rebuilds both lists.
    if (!memo || memo->map != page_map || memo->being_read != being_read ||
        memo->resolved != resolved || memo->ranges != comments.ranges) {
      const std::vector<quenna::cursor::RenderSpan> spans = anchored_spans(*page_map, comments);
      view.anchors = std::make_shared<AnchorMemo>(AnchorMemo{
          page_map, comments.ranges, std::move(resolved), being_read,
          comment_ranges_of(spans, comments, being_read), pinned_offsets_of(spans, comments)});
    }
    // The memo holds character offsets and no colours; tints and bytes are worked out anew at each
    // frame, so a change of palette needs no new memo.
    out.comments = comment_segments(memo->flat, being_read, view.typography.palette);
    for (element::CommentDraw& segment : out.comments) {
      segment.start = own.byte_of(segment.start);
      segment.end = own.byte_of(segment.end);
    }
    for (const std::size_t offset : memo->pinned) out.pinned.push_back(own.byte_of(offset));
  }

  out.page = page;
  out.frame = view.frame;
  out.scroll = view.scroll;
  out.reveal_caret = view.reveal_caret;
  out.reveal_span = view.reveal_span;
  out.reveal_match = view.reveal_match;
  out.reveal_offset = view.reveal_offset;
  out.shape_cache = view.shape_cache;
  out.prepared = view.prepared;
  out.last_width = view.last_width;
  out.spellings = view.spellings;
  out.reveal_reserve = view.bottom_reserve;
  // What the bottom keeps clear (the floating context bar) is also room to scroll into, so
  // that the last line can be brought up above it.
  out.tail = view.bottom_reserve;
  out.dragging = view.dragging;
  // Without focus the phase is 2 whatever `caret_visible` says; with focus it follows that flag, 1
  // for visible and 0 for hidden.
  if (!around.focused) {
    out.caret_phase = 2;
  } else {
    out.caret_phase = view.caret_visible ? 1 : 0;
  }
}

// Hidden rows count too: the take only has to be in the stack, whether or not its row is shown.
bool still_offered(const DocumentView& view, const quenna::Ulid& take) {
  if (!view.stack.has_value()) return false;
  return std::any_of(view.stack->rows.begin(), view.stack->rows.end(),
                     [&](const stack::StackRow& row) { return row.take == take; });
}

namespace {

// The label boxes of the stack rows as the last frame placed them.
std::vector<ui::AnyElement> label_boxes(const DocumentView& view,
                                        ui::WeakEntity<DocumentView> weak) {
  std::vector<ui::AnyElement> out;
  if (!view.stack.has_value()) return out;
  const auto frame = view.frame.borrow();
  // The boxes need the geometry recorded in the frame, so a stack the frame does not hold yet gets
  // none this time.
  if (!frame->stack.has_value()) return out;
  const std::vector<quenna::Ulid> offered = view.select_offered();
  const palette::Palette& palette = view.typography.palette;
  const quenna::Ulid alt = view.stack->alt;
  for (const frame::StackRowFrame& row : frame->stack->rows) {
    const bool offer = std::find(offered.begin(), offered.end(), row.take) != offered.end();
    // A row with neither a label nor an offer to select would make an empty box.
    if (!row.label && !offer) continue;
    ui::Div box = ui::div()
                      .absolute()
                      .left(ui::Length::px(row.label_rect.x - frame->page_origin.x))
                      .top(ui::Length::px(row.label_rect.y - frame->page_origin.y))
                      .h(ui::Length::px(row.label_rect.height))
                      .flex_row()
                      .items(ui::Align::Center)
                      .gap(ui::Length::px(8));
    if (row.label) {
      ui::Hsla ink = palette.ink;
      ink.a = std::clamp(ink.a * palette.rungs.at(1), 0.0f, 1.0f);
      std::move(box).child(
          ui::div().text_size(11).text_color(ink).whitespace_nowrap().child(ui::text(*row.label)));
    }
    if (offer) {
      const quenna::Ulid take = row.take;
      std::move(box).child(
          ui::kit::Button("stack-select-" + take.to_string())
              .label("Select")
              .xsmall()
              .on_click([weak, alt, take](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                (void)weak.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
                  if (still_offered(v, take)) v.take_in_stack(alt, take, cx);
                });
              }));
    }
    out.emplace_back(std::move(box));
  }
  return out;
}

}  // namespace

}  // namespace render

ui::AnyElement DocumentView::render(ui::Window& window, ui::Context<DocumentView>& cx) {
  // The flag is cleared as it is read, so one request takes the focus once. This comes before
  // `around` asks whether the canvas is focused, since that answer decides the caret's phase.
  if (std::exchange(refocus, false)) window.focus(focus);
  const render::Surroundings around{window.is_focused(focus), cx.app().now(),
                                    ui::kit::reduced_motion(cx.app())};
  element::DocumentElement page;
  render::fill_inputs(*this, around, page);
  page.view = cx.weak_entity();
  // The fade is drawn frame by frame; under reduced motion one repaint at its end removes it.
  if (page.flash && !around.reduced_motion) window.request_animation_frame();

  std::vector<ui::AnyElement> children;
  // `page` is moved from here, so its flash has to be read before this line.
  children.emplace_back(std::move(page));
  for (ui::AnyElement& box : render::label_boxes(*this, cx.weak_entity())) {
    children.push_back(std::move(box));
  }
  // A chooser made without a list (tests of the page's preview) draws no popup.
  if (chooser.has_value() && chooser->list) {
    children.push_back(quenna_canvas::alternatives::AlternativesPopup(
                           chooser->list, chooser->anchor, typography.palette.lift)
                           .into_overlay());
  }
  // The key context must be the same "Quenna" that the default bindings are made in, or their
  // keystrokes would not match on this canvas.
  ui::Div canvas = ui::div()
                       .id("quenna-canvas")
                       .key_context("Quenna")
                       .track_focus(focus)
                       .relative()
                       .size_full()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .children(std::move(children));
  canvas = keys::listen(std::move(canvas), cx.weak_entity());
  const ui::WeakEntity<DocumentView> weak = cx.weak_entity();
  // The menu's entries are read from the view when the closure runs, not when the frame is built.
  // The closure holds only a weak handle, so it does not keep the view alive; if the view is gone,
  // the menu is empty.
  return ui::kit::ContextMenu("quenna-context-menu", std::move(canvas))
      .menu([weak](ui::Window&, ui::App& app) {
        const std::optional<ui::Entity<DocumentView>> view = weak.upgrade();
        if (!view) return ui::kit::PopupMenu();
        const DocumentView& v = view->read(app);
        return context_menu::popup(v.menu_entries(), v.focus);
      });
}

}  // namespace quenna_canvas::document
