/*
 * Answers questions about the page view from two sources: the current rendering, which holds text,
 * blocks and variant spans in bytes, and a copy of the last painted frame, which holds geometry
 * and inks. A phrase is searched for as bytes, matched against the spans, and turned into a
 * character offset before it reaches the caret operations. Selecting takes two steps in a fixed
 * order: the caret is put at the anchor, then the selection is extended from there. The printing
 * probes only write out strings built by their line-building partners, so the same text can be had
 * without output. The small updates at the end pass on to the view's own operations and expect to
 * run inside an update already under way.
 */
#include "app/tour/canvas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "app/tour/input.hpp"
#include "app/transcript.hpp"
#include "app/window.hpp"
#include "canvas/document/keys.hpp"
#include "canvas/document/remote_carets.hpp"
#include "canvas/palette.hpp"
#include "core/cursor.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::canvas {
namespace {

using quenna_canvas::document::frame::Frame;
using quenna_canvas::document::second_column::CaretSide;
using quenna_canvas::spans::Rendered;
using quenna_canvas::spans::VariantSpan;

// The reference borrows from the view, so the selecting functions work out their offsets from it
// before they move the caret.
const Rendered& page_of(const DocumentView& view) { return *view.rendered; }

// A copy, because the borrow ends with this statement while callers go on reading the frame.
Frame last_frame(const DocumentView& view) { return view.frame.borrow()->clone(); }

// The byte of the phrase's first occurrence in the page's text; the run stops without one.
std::size_t phrase_byte(const Rendered& page, std::string_view phrase) {
  const std::size_t p = page.text.find(phrase);
  // The stop comes before `p` is used, so callers may take the result as a real position in the
  // text.
  if (p == std::string::npos) zorl_common::die(kNoPhrase);
  return p;
}

// The first variant span with start ≤ `byte` < end.
const VariantSpan* span_holding(const Rendered& page, std::size_t byte) {
  for (const VariantSpan& span : page.spans) {
    // The end is exclusive: with spans 10..20 and 20..30, byte 20 belongs to the second one. Empty
    // spans never match.
    if (span.start <= byte && byte < span.end) return &span;
  }
  return nullptr;
}

// For callers that cannot go on without a variant: a missing phrase and a phrase in plain text
// stop the run with different messages. `phrase_span` is the form that answers null instead.
const VariantSpan& span_of_phrase(const Rendered& page, std::string_view phrase) {
  const VariantSpan* span = span_holding(page, phrase_byte(page, phrase));
  if (span == nullptr) zorl_common::die(kNoVariant);
  return *span;
}

// The byte a caret at character `offset` stands on: the text's length at or past its end.
std::size_t caret_byte(const Rendered& page, std::size_t offset) {
  // The clamp keeps a caret at the end of the text on a byte that `block_at` can still find, since
  // block ends count as inside.
  return std::min(page.byte_of(offset), page.text.size());
}

// The first page block with start ≤ `byte` ≤ end, both ends inside; none when no block has it.
std::optional<std::size_t> block_at(const Rendered& page, std::size_t byte) {
  for (std::size_t i = 0; i < page.blocks.size(); ++i) {
    // Both comparisons include their edge, so a byte shared by one block's end and the next one's
    // start goes to the earlier block.
    if (page.blocks[i].start <= byte && byte <= page.blocks[i].end) return i;
  }
  return std::nullopt;
}

// `a` ≤ `b` in the total order of floats: −NaN < −∞ < … < −0 < +0 < … < +∞ < NaN.
bool at_most(float a, float b) {
  // Read as integers, positive floats already sort correctly, but negative ones sort backwards;
  // flipping their lower 31 bits turns them round and keeps the sign. So −0 (0x80000000) becomes
  // −1, just below +0 at 0, and −2 gets a lower key than −1.
  const auto key = [](float f) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
  };
  return key(a) <= key(b);
}

std::string_view side_words(CaretSide side) {
  switch (side) {
    case CaretSide::AtStart:
      return "before a variant";
    case CaretSide::Inside:
      return "inside a variant";
    case CaretSide::AtEnd:
      return "after a variant";
    case CaretSide::NoSpan:
      break;
  }
  return "in plain text";
}

// Finds the last placed block starting at or before the byte, then the last row starting at or
// before it within that block. Row starts count from the block's start: in a block at byte 100
// with rows at 0, 40 and 80, byte 150 is 50 within and stands in row 1.
std::string geometry_piece(const Frame& frame, std::size_t byte) {
  const auto& placed = frame.page->blocks;
  // The question marks fill the same widths, 5 and 6, as the numbers below, so transcript columns
  // stay aligned.
  if (placed.empty()) return "row ? · x     ? y      ?";
  std::size_t at = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].start <= byte) at = i;
  }
  const auto& block = placed[at];
  // The sizes are unsigned, so a byte before the first block must give 0 here; the plain
  // subtraction would wrap to a huge number and pick the last row.
  const std::size_t within = byte >= block.start ? byte - block.start : 0;
  std::size_t row = 0;
  for (std::size_t r = 0; r < block.geometry.rows.size(); ++r) {
    if (block.geometry.rows[r].start <= within) row = r;
  }
  const ui::Point point = frame.page->point_of_byte(byte, true);
  return fmt::format("row {} · x {} y {}", row, transcript::right(transcript::fixed(point.x, 0), 5),
                     transcript::right(transcript::fixed(point.y, 0), 6));
}

// Decided by colour alone: the caret counts as the take's when its painted colour matches the
// accent of the view's current palette.
std::string ink_words(const Frame& frame, const DocumentView& view) {
  if (!frame.caret_ink) return "no caret drawn";
  return quenna_canvas::palette::same_color(*frame.caret_ink, view.typography.palette.accent)
             ? "the take's ink"
             : "the reader's ink";
}

std::string selection_piece(const DocumentView& view) {
  // A selection with equal ends is only a caret and prints nothing. One made backwards, with
  // anchor 12 and head 5, prints as 5..12.
  const auto& selection = view.session.selection;
  if (!selection || selection->anchor == selection->head) return "";
  return fmt::format(" sel {}..{}", std::min(selection->anchor, selection->head),
                     std::max(selection->anchor, selection->head));
}

// The first 64 characters of block `p`'s text; empty when there is no such block.
std::string block_text(const Rendered& page, std::size_t p) {
  if (p >= page.blocks.size()) return "";
  const auto& block = page.blocks[p];
  // A block whose end lies before its start gives an empty text rather than a wrapped length. The
  // start itself must not lie past the page's text, or `substr` throws.
  const std::string_view text = std::string_view(page.text).substr(
      block.start, block.end >= block.start ? block.end - block.start : 0);
  // The cut is found in characters and applied in bytes, so it never splits a multi-byte
  // character.
  return std::string(text.substr(0, zorl_common::utf::byte_offset_of_scalar(text, 64)));
}

void print(const std::string& lines) {
  // Written by length and flushed at once, so the lines appear as each probe runs even when
  // standard output is buffered.
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

std::string_view marker_words(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return "para, a paragraph break";
    case 1:
      return "section, a heading";
    default:
      return "break, a line break";
  }
}

// The window whose shell shows `view`; null when none does.
ui::Window* window_showing(ui::App& app, const View& view) {
  for (const window::Open& open : window::roster(app)) {
    // Windows are matched by the page view their shell currently shows, so a view that no shell
    // shows has no window and the selecting probes do nothing.
    if (open.shell.read(app).canvas == view) return ui::find_window(app, open.window);
  }
  return nullptr;
}

// Extends the selection from where the caret was just put to `to`, keeping its far end out
// of the variants the anchor is not in.
void reach(DocumentView& view, std::size_t to, ui::Window& window, ui::Context<DocumentView>& cx) {
  // Must be read while the caret still stands at the anchor; after the next call it would describe
  // the far end instead.
  view.selection_start_alternatives = view.alts_of_cursor();
  view.place_reaching(to, false, true, false, window, cx);
}

}  // namespace

std::pair<std::size_t, quenna::Ulid> variant_at(const ui::App& app, const View& view,
                                                std::string_view phrase) {
  const Rendered& page = page_of(view.read(app));
  const std::size_t p = phrase_byte(page, phrase);
  const VariantSpan* span = span_holding(page, p);
  if (span == nullptr) zorl_common::die(kNoVariant);
  // One character further than the phrase's start, because a phrase that opens its variant at
  // character 30 would otherwise give the variant's leading edge; 31 is past it.
  return {page.char_from_byte(p) + 1, span->alt};
}

std::size_t variant_end(const ui::App& app, const View& view, std::string_view phrase) {
  const Rendered& page = page_of(view.read(app));
  return page.char_from_byte(span_of_phrase(page, phrase).end);
}

std::pair<std::size_t, std::size_t> block_range(const ui::App& app, const View& view,
                                                std::size_t block) {
  const Rendered& page = page_of(view.read(app));
  if (block >= page.blocks.size()) zorl_common::die("the page has that block");
  return {page.char_from_byte(page.blocks[block].start),
          page.char_from_byte(page.blocks[block].end)};
}

std::string shown_words(std::string_view text,
                        std::span<const std::pair<std::size_t, std::size_t>> ranges) {
  std::string out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += " / ";
    const auto [start, end] = ranges[i];
    // An empty or reversed range, or one starting at or past the end of the text, adds no words
    // but keeps its separator: 0..3, 5..5 and 7..11 of "red or blue" give "red", an empty place
    // and "blue". The test on `start` also keeps `substr` from throwing; an end past the text is
    // cut short.
    if (start < end && start < text.size()) out += text.substr(start, end - start);
  }
  return out;
}

std::string ghosted_words(const DocumentView& view, const quenna::Ulid& alt) {
  using quenna_canvas::document::remote_carets::ranges_of;
  const Frame frame = last_frame(view);
  // The ranges must be cut from the text whose spans gave them. The ghosted text and the plain
  // page text can place the same words at different bytes, so each branch takes both from one
  // rendering.
  if (frame.layout.ghost == alt) {
    const Rendered& shown = *view.page_text();
    return shown_words(shown.text, ranges_of(shown.spans, alt));
  }
  const Rendered& page = page_of(view);
  return "(no ghost) " + shown_words(page.text, ranges_of(page.spans, alt));
}

// Absence is an ordinary answer here, which lets `select_half_a_variant` leave the page alone. The
// pointer leads into `page.spans` and lasts no longer than they do.
const VariantSpan* phrase_span(const Rendered& page, std::string_view phrase) {
  const std::size_t p = page.text.find(phrase);
  if (p == std::string::npos) return nullptr;
  return span_holding(page, p);
}

ui::Point centre_of_span(const ui::App& app, const View& view, std::string_view phrase) {
  const DocumentView& v = view.read(app);
  const VariantSpan& span = span_of_phrase(page_of(v), phrase);
  const Frame frame = last_frame(v);
  // Only the first entry for the choice point counts: if it has no rectangles, the search ends and
  // the run stops. The first rectangle is used alone because the middle of a shape made of several
  // could miss them all. A rectangle at x 100 with width 60 gives x 130.
  for (const auto& entry : frame.variant_rects) {
    if (entry.alt != span.alt) continue;
    if (entry.rects.empty()) break;
    const auto& first = entry.rects.front();
    return {first.x + first.width * 0.5f, first.y + first.height * 0.5f};
  }
  zorl_common::die(kNotDrawn);
}

std::size_t plain_paragraph_start(const ui::AsyncApp& async, const View& view) {
  return input::holding(async, [&](ui::App& app) {
    const Rendered& page = page_of(view.read(app));
    for (const auto& block : page.blocks) {
      // Only the block's opening byte is tested, so a paragraph with a variant further in still
      // qualifies.
      const bool inside = std::ranges::any_of(page.spans, [&](const VariantSpan& span) {
        return span.start <= block.start && block.start <= span.end;
      });
      if (!inside) return page.char_from_byte(block.start);
    }
    zorl_common::die(kNoPlainParagraph);
  });
}

std::string inks(const ui::App& app, const View& view) {
  const DocumentView& v = view.read(app);
  const Frame frame = last_frame(v);
  const Rendered& page = page_of(v);
  // The block is found in the current rendering but looked up in the last frame's inks, so both
  // must describe the same page. A caret in no block is counted as in block 0, and a block the
  // frame has no inks for gives three zeros.
  const std::size_t block = block_at(page, caret_byte(page, v.session.cursor_offset())).value_or(0);
  std::size_t counts[3] = {0, 0, 0};
  if (frame.page_inks && block < frame.page_inks->size()) {
    // The ink's numeric value is the index, so it must stay within 0 to 2, in the order plain,
    // varied, ghost.
    for (const auto& run : (*frame.page_inks)[block]) ++counts[static_cast<std::size_t>(run.ink)];
  }
  return fmt::format("{} plain · {} varied · {} ghost", counts[0], counts[1], counts[2]);
}

std::vector<std::pair<float, std::size_t>> tops(const ui::App& app, const View& view) {
  const Frame frame = last_frame(view.read(app));
  std::vector<std::pair<float, std::size_t>> out;
  for (const auto& block : frame.page->blocks) {
    // A block without laid-out rows still counts as one, so row totals never miss it.
    out.emplace_back(block.top, std::max<std::size_t>(block.geometry.rows.size(), 1));
  }
  return out;
}

std::size_t variants(const ui::App& app, const View& view) {
  std::vector<quenna::Ulid> keys;
  for (const VariantSpan& span : page_of(view.read(app)).spans) keys.push_back(span.alt);
  // `unique` drops only neighbouring repeats, hence the sort: keys B, A, B become A, B, B and
  // count as 2. A choice point with several spans is therefore counted once.
  std::ranges::sort(keys);
  return static_cast<std::size_t>(
      std::ranges::distance(keys.begin(), std::ranges::unique(keys).begin()));
}

void select_phrase(const ui::AsyncApp& async, const View& view, std::string_view phrase) {
  input::holding(async, [&](ui::App& app) {
    ui::Window* window = window_showing(app, view);
    if (window == nullptr) return;
    view.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      const Rendered& page = page_of(v);
      const std::size_t p = phrase_byte(page, phrase);
      const std::size_t start = page.char_from_byte(p);
      if (!v.put_caret(start, true)) return;
      // The length is counted in characters to match `start`: "café" is 5 bytes in UTF-8 but moves
      // the far end by 4.
      reach(v, start + zorl_common::utf::scalar_count(phrase), *window, cx);
    });
  });
}

void select_half_a_variant(const ui::AsyncApp& async, const View& view, std::string_view phrase) {
  input::holding(async, [&](ui::App& app) {
    ui::Window* window = window_showing(app, view);
    if (window == nullptr) return;
    view.update(app, [&](DocumentView& v, ui::Context<DocumentView>& cx) {
      const Rendered& page = page_of(v);
      const VariantSpan* span = phrase_span(page, phrase);
      if (span == nullptr) return;
      const std::size_t s = page.char_from_byte(span->start);
      const std::size_t n = page.char_from_byte(span->end) - s;
      if (!v.put_caret(s, true)) return;
      // Subtracting the rounded-down half leaves the rounded-up one: a variant at 20 with 5
      // characters is selected from 20 to 23, and one of a single character is selected whole.
      reach(v, s + n - n / 2, *window, cx);
    });
  });
}

// Offset, block number and text come from the current state, while row, coordinates and ink come
// from the last frame. After an edit the window must draw before the two agree. A caret in no
// block is reported under block 0.
std::string caret_lines(const ui::App& app, const View& view, std::string_view label) {
  const DocumentView& v = view.read(app);
  const Rendered& page = page_of(v);
  const std::size_t offset = v.session.cursor_offset();
  const std::size_t byte = caret_byte(page, offset);
  const std::size_t p = block_at(page, byte).value_or(0);
  const std::string geometry = geometry_piece(last_frame(v), byte);
  const std::string side(side_words(v.cursor_side().side));
  const std::string ink = ink_words(last_frame(v), v);
  return fmt::format("{}{} offset {} · p{} {} · {} · {}{}\n", transcript::kPrefix,
                     transcript::label(label), transcript::right(std::to_string(offset), 4), p,
                     geometry, side, ink, selection_piece(v)) +
         fmt::format("{}{} p{} {}…\n", transcript::kPrefix, transcript::label(""), p,
                     transcript::quoted(block_text(page, p)));
}

void caret(const ui::App& app, const View& view, std::string_view label) {
  print(caret_lines(app, view, label));
}

std::string column_lines(const ui::App& app, const View& view, std::string_view label) {
  using transcript::fixed;
  using transcript::right;
  const DocumentView& v = view.read(app);
  const std::size_t blocks = page_of(v).blocks.size();
  const Frame frame = last_frame(v);
  // Returns before any geometry is read, since an unpainted frame has none to report.
  if (!frame.painted) {
    return fmt::format("{}{} blocks {} · the canvas has not been drawn, so it has no geometry\n",
                       transcript::kPrefix, transcript::label(label),
                       right(std::to_string(blocks), 2));
  }
  const float air = frame.visible.y;
  const float viewport = frame.visible.height;
  // The caret is in view only when its whole height fits. With the visible area from 40 and 600
  // high, a caret at 630 with height 20 ends at 650, past 640, and is reported off screen.
  const bool in_view = frame.caret && at_most(air, frame.caret->y) &&
                       at_most(frame.caret->y + frame.caret->height, air + viewport);
  const std::size_t shaped = v.shape_cache.borrow()->shaped();
  // The first count is of the current page's blocks and the second of those placed in the last
  // frame, so a difference shows that not all were drawn or that the page has changed since. The
  // scroll offset is negated, so −120 prints as a positive distance.
  return fmt::format(
      "{}{} blocks {} · drawn {} · column {}x{}px · viewport {}px · air {}px · scroll {}px · "
      "shaped {} · caret {}\n",
      transcript::kPrefix, transcript::label(label), right(std::to_string(blocks), 2),
      right(std::to_string(frame.page->blocks.size()), 2), right(fixed(frame.column_width, 0), 4),
      right(fixed(frame.page->height, 0), 5), right(fixed(viewport, 0), 4), right(fixed(air, 0), 3),
      right(fixed(-v.scroll.offset().y, 1), 6), right(std::to_string(shaped), 3),
      in_view ? "in view" : "OFF SCREEN");
}

void column(const ui::App& app, const View& view, std::string_view label) {
  print(column_lines(app, view, label));
}

std::string marker_lines(const ui::App& app, const View& view, std::string_view label) {
  const DocumentView& v = view.read(app);
  // Built afresh from the session's document and configuration, so the answer follows the current
  // takes without waiting for a paint.
  const quenna::cursor::RenderMap map =
      quenna::cursor::RenderMap::build(v.session.document.root, v.session.document.configuration);
  const std::size_t offset = v.session.cursor_offset();
  std::string_view words = "none before the caret";
  // Walking from the back makes the first match the nearest, given markers in text order: with
  // ends at 10, 25 and 40 and the caret at 30, the one ending at 25 is chosen.
  for (auto it = map.markers.rbegin(); it != map.markers.rend(); ++it) {
    if (it->end <= offset) {
      words = marker_words(it->kind);
      break;
    }
  }
  return transcript::line(label, fmt::format("marker {}", words));
}

void marker(const ui::App& app, const View& view, std::string_view label) {
  print(marker_lines(app, view, label));
}

bool place_at(DocumentView& view, std::size_t offset, ui::Window& window,
              ui::Context<DocumentView>& cx) {
  if (!view.put_caret(offset, true)) return false;
  // Reaching to the caret's own offset is what leaves the selection empty while still recording
  // the variants around the anchor.
  reach(view, offset, window, cx);
  return true;
}

void back_on_the_page(DocumentView& view, std::size_t offset, bool after, ui::Window& window,
                      ui::Context<DocumentView>& cx) {
  view.marked_text.reset();
  view.goal_x.reset();
  // The column is switched before the caret is placed because offsets are counted in the column
  // that holds the keyboard; in the other order `offset` could be applied to a stack row's text.
  view.edited_column = quenna_canvas::document::frame::ColumnId::page();
  view.place_reaching(offset, after, false, false, window, cx);
  window.focus(view.focus);
}

void type_a_text(DocumentView& view, std::string_view text, ui::Context<DocumentView>& cx) {
  view.replace_text_in_range(std::nullopt, text, cx);
}

void type_into(DocumentView& view, std::size_t offset, std::string_view text, ui::Window& window,
               ui::Context<DocumentView>& cx) {
  place_at(view, offset, window, cx);
  type_a_text(view, text, cx);
}

void select_between(DocumentView& view, std::size_t a, std::size_t b, ui::Window& window,
                    ui::Context<DocumentView>& cx) {
  // Without a caret at `a` there is no anchor, and reaching would extend from wherever the caret
  // stood before.
  if (!view.put_caret(a, true)) return;
  reach(view, b, window, cx);
}

void a_new_last_paragraph(DocumentView& view, ui::Context<DocumentView>& cx) {
  type_a_text(view, "A new last paragraph.", cx);
}

void a_line_more(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  type_into(view, 0, "a line more ", window, cx);
}

void drag_select(DocumentView& view, ui::Point a, ui::Point b, ui::Window& window,
                 ui::Context<DocumentView>& cx) {
  // The press comes first because it sets the point the drag extends from.
  view.click(a.x, a.y, window, cx);
  view.drag_to(b.x, b.y, window, cx);
}

void to_the_end(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  view.goal_x.reset();
  // The length comes from the edited column, not the page, so in a stack row this stops at the end
  // of that row's text.
  view.place_reaching(view.edited_text()->characters(), false, false, true, window, cx);
}

void one_row_down(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  view.move_vertically(1, false, window, cx);
}

void one_left(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  view.move_horizontally(-1, false, window, cx);
}

void one_right(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  view.move_horizontally(1, false, window, cx);
}

void backspace(DocumentView& view, ui::Context<DocumentView>& cx) { view.backspace(cx); }

void delete_forward(DocumentView& view, ui::Context<DocumentView>& cx) { view.delete_forward(cx); }

void escape(DocumentView& view, ui::Context<DocumentView>& cx) { view.escape(cx); }

void undo(DocumentView& view, ui::Context<DocumentView>& cx) {
  quenna_canvas::document::keys::step_history(view, false, cx);
}

void fork(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx) {
  view.fork(window, cx);
}

void next_take(DocumentView& view, ui::Context<DocumentView>& cx) { view.cycle(1, cx); }

void delete_a_take(quenna_app::shell::Shell& shell, const quenna::Ulid& alt,
                   const quenna::Ulid& take, ui::Context<quenna_app::shell::Shell>& cx) {
  // Tested before the page view is touched, so a refusal changes nothing but the reported status.
  if (shell.reading_prose) {
    quenna_app::shell::subscriptions::report(shell, std::string(outline::kReadOnly), cx);
    return;
  }
  cx.update(shell.canvas, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
    view.discard(alt, take, vc);
  });
}

}  // namespace quenna_app::tour::canvas
