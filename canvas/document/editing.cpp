// Typing, deletion, breaks and the input method's questions. Positions from the input method
// are UTF-16 units of the edited column's text; everything handed to the session counts
// characters of it.

#include "canvas/document/editing.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/document.hpp"
#include "canvas/document/frame.hpp"
#include "core/cursor.hpp"
#include "core/kind.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/words.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_canvas::document {

// Helpers defined with the caret's motion (document/caret).
namespace caret_motion {
std::vector<char32_t> characters_of(const spans::Rendered& text);
std::size_t placed_block_of(const blocks::Column& column, std::size_t byte);
std::size_t visual_row(const geometry::TextGeometry& geometry, std::size_t pos, bool after);
}  // namespace caret_motion

namespace editing {

std::size_t char_of_utf16(const spans::Rendered& text, std::size_t unit) {
  return text.char_of_utf16(unit);
}

namespace {

// A break asked for inside a take: refused quietly, since the key simply does nothing there.
constexpr std::string_view kBreakInsideTake =
    "A paragraph break goes outside a variant, not inside an alternative";

void print_failure(std::string_view prefix, const quenna::session::SessionError& error) {
  fmt::print(stderr, "{}{}\n", prefix, error.message());
}

// The frame's column that holds the keyboard, with its origin in the window.
struct EditedColumn {
  frame::SharedColumn column;
  ui::Point origin;
};

EditedColumn edited_column_in(const frame::Frame& f) {
  if (f.edited_column.kind == frame::ColumnKind::Comparison && f.comparison.has_value()) {
    return {f.comparison->column, f.comparison->origin};
  }
  if (f.edited_column.kind == frame::ColumnKind::StackRow && f.stack.has_value()) {
    for (const frame::StackRowFrame& row : f.stack->rows) {
      if (row.take == f.edited_column.take) return {row.column, row.origin};
    }
  }
  return {f.page, f.page_origin};
}

std::size_t characters_in(const spans::Rendered& text) {
  return text.characters();
}

// The row [start, end) (bytes of the column's text) holding the caret, or none without blocks
// or rows.
std::optional<std::pair<std::size_t, std::size_t>> caret_row_bytes(const DocumentView& view) {
  const cell::Ref<frame::Frame> f = view.frame.borrow();
  const EditedColumn edited = edited_column_in(*f);
  if (edited.column == nullptr || edited.column->blocks.empty()) return std::nullopt;
  const std::size_t byte = view.edited_text()->byte_of(view.edited_offset());
  const blocks::PlacedBlock& placed =
      edited.column->blocks[caret_motion::placed_block_of(*edited.column, byte)];
  if (placed.geometry.rows.empty()) return std::nullopt;
  const std::size_t pos = byte > placed.start ? byte - placed.start : 0;
  const geometry::Row& row =
      placed.geometry.rows[caret_motion::visual_row(placed.geometry, pos, view.caret_bias)];
  return std::pair{placed.start + row.start, placed.start + row.end};
}

using Configuration = absl::flat_hash_map<quenna::Ulid, quenna::Ulid>;

// `base` with every choice point above run `run` set to the take holding it; none when no run
// of `root` has that id. Walked without recursion: a document read from a file may be deep.
std::optional<Configuration> configuration_showing(const quenna::node::Node& root,
                                                   const quenna::Ulid& run, Configuration base) {
  struct Visit {
    const quenna::node::Node* node;
    std::size_t depth;
    std::optional<std::pair<quenna::Ulid, quenna::Ulid>> via;
  };
  std::vector<std::pair<quenna::Ulid, quenna::Ulid>> path;
  std::vector<Visit> pending{{&root, 0, std::nullopt}};
  while (!pending.empty()) {
    const Visit visit = pending.back();
    pending.pop_back();
    path.resize(visit.depth);
    if (visit.via) path.push_back(*visit.via);
    const quenna::node::Node& node = *visit.node;
    if (node.is<quenna::node::Text>() && node.id() == run) {
      for (const auto& [alt, take] : path) base[alt] = take;
      return base;
    }
    const bool choice = node.is<quenna::node::Alt>();
    for (const quenna::node::Node& child : node.children()) {
      pending.push_back({&child, path.size(),
                         choice ? std::optional(std::pair{node.id(), child.id()}) : std::nullopt});
    }
  }
  return std::nullopt;
}

// The text the input method reads and replaces, with the caret's offset in it and the
// configuration it is rendered under (none for the page).
struct InputColumn {
  SharedRendered text;
  std::size_t caret = 0;
  std::optional<Configuration> configuration;
};

// The edited column; but on the page, while the caret stands in a take the page hides, the
// text with that take shown, so that composing goes where typing goes rather than to page
// offset 0, the start of the document.
InputColumn input_column(const DocumentView& view) {
  const std::optional<quenna::cursor::Cursor>& caret = view.session.caret;
  if (view.edited_column.kind == frame::ColumnKind::Page && caret &&
      !quenna::session::flat_offset(*view.map(), *caret)) {
    const quenna::document::Document& document = view.session.document;
    if (std::optional<Configuration> shown =
            configuration_showing(document.root, caret->node, document.configuration)) {
      const quenna::cursor::RenderMap map = quenna::cursor::RenderMap::build(document.root, *shown);
      return {std::make_shared<const spans::Rendered>(
                  spans::render_with(document.root, *shown, map)),
              quenna::session::flat_offset(map, *caret).value_or(0), std::move(shown)};
    }
  }
  return {view.edited_text(), view.edited_offset(), view.edited_configuration()};
}

}  // namespace

bool composes_out_of_sight(const DocumentView& view) {
  const std::optional<quenna::cursor::Cursor>& caret = view.session.caret;
  return view.edited_column.kind == frame::ColumnKind::Page && caret &&
         !quenna::session::flat_offset(*view.map(), *caret);
}

}  // namespace editing

// ---- the input method's questions ----

std::string DocumentView::text_for_range(ui::Utf16Range range, ui::Utf16Range& adjusted) const {
  const SharedRendered text = editing::input_column(*this).text;
  const std::size_t n = editing::characters_in(*text);
  const std::size_t s = std::min(editing::char_of_utf16(*text, range.start), n);
  const std::size_t e = std::min(std::max(s, editing::char_of_utf16(*text, range.end)), n);
  adjusted = {text->utf16_of(s), text->utf16_of(e)};
  const std::size_t b0 = text->byte_of(s);
  const std::size_t b1 = text->byte_of(e);
  return text->text.substr(b0, b1 - b0);
}

ui::Utf16Range DocumentView::selected_text_range() const {
  const editing::InputColumn column = editing::input_column(*this);
  const std::size_t at = column.text->utf16_of(column.caret);
  return {at, at};
}

std::optional<ui::Utf16Range> DocumentView::marked_text_range() const {
  if (!marked_text) return std::nullopt;
  const SharedRendered text = editing::input_column(*this).text;
  return ui::Utf16Range{text->utf16_of(marked_text->start), text->utf16_of(marked_text->end)};
}

std::optional<ui::Bounds> DocumentView::bounds_for_range(ui::Utf16Range range) const {
  // Text the page does not show has no place on it.
  if (editing::composes_out_of_sight(*this)) return std::nullopt;
  const cell::Ref<frame::Frame> f = frame.borrow();
  const editing::EditedColumn edited = editing::edited_column_in(*f);
  if (edited.column == nullptr || edited.column->blocks.empty()) return std::nullopt;
  const SharedRendered text = edited_text();
  const std::size_t b0 = text->byte_of(editing::char_of_utf16(*text, range.start));
  const std::size_t b1 = std::max(b0, text->byte_of(editing::char_of_utf16(*text, range.end)));
  const ui::Point p0 = edited.column->point_of_byte(b0, caret_bias);
  const ui::Point p1 = edited.column->point_of_byte(b1, caret_bias);
  const blocks::PlacedBlock& placed =
      edited.column->blocks[caret_motion::placed_block_of(*edited.column, b0)];
  return ui::Bounds{edited.origin.x + p0.x, edited.origin.y + p0.y, std::max(p1.x - p0.x, 1.0F),
                    placed.geometry.line_height};
}

std::optional<std::size_t> DocumentView::character_index_for_point(ui::Point point) const {
  const cell::Ref<frame::Frame> f = frame.borrow();
  const std::optional<frame::ByteHit> hit =
      frame::point_in_edited_column(f->edited_column, *f, point.x, point.y);
  if (!hit) return std::nullopt;
  const SharedRendered text = edited_text();
  return text->utf16_of(text->char_of_byte(hit->byte));
}

// ---- replacing text ----

namespace editing {
namespace {

// The characters the input method replaces: its range, else the marked text, else the
// selection made in the column (from its start, whichever way it was made), else the caret.
CharRange replaced_chars(const DocumentView& view, const InputColumn& column,
                         std::optional<ui::Utf16Range> range) {
  if (range) {
    const std::size_t s = char_of_utf16(*column.text, range->start);
    return {s, std::max(s, char_of_utf16(*column.text, range->end))};
  }
  if (view.marked_text) return *view.marked_text;
  const std::optional<quenna::session::Selection>& selection = view.session.selection;
  if (selection && selection->anchor != selection->head &&
      view.session.selection_configuration == column.configuration) {
    return {std::min(selection->anchor, selection->head),
            std::max(selection->anchor, selection->head)};
  }
  return {column.caret, column.caret};
}

std::vector<char32_t> decode_chars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    out.push_back(zorl_common::utf::decode_at(text, at, &length));
    at += std::max<std::size_t>(length, 1);
  }
  return out;
}

}  // namespace
}  // namespace editing

void DocumentView::replace_chars(std::size_t start, std::size_t end, std::string_view text) {
  quenna::session::Result<void> done;
  const editing::InputColumn column = editing::input_column(*this);
  const bool bare_caret = start >= end && start == column.caret;
  if (bare_caret) {
    done = session.insert(text);
  } else if (const auto& configuration = column.configuration) {
    // Page offsets would land on other text: select in the column's own characters first.
    session.select_in(*configuration, start, end, quenna::cursor::Bias::After);
    done = session.insert(text);
  } else {
    done = session.replace_range(start, end, text);
  }
  if (!done) editing::print_failure("canvas: insert failed: ", done.error());
}

void DocumentView::replace_text_in_range(std::optional<ui::Utf16Range> range,
                                         std::string_view text, ui::Context<DocumentView>& cx) {
  std::string typed(text);
  std::replace(typed.begin(), typed.end(), '\n', ' ');
  std::replace(typed.begin(), typed.end(), '\r', ' ');
  const CharRange chars = editing::replaced_chars(*this, editing::input_column(*this), range);
  marked_text.reset();
  replace_chars(chars.start, chars.end, typed);
  if (!typed.empty() && typed.back() == ' ') {
    const quenna::session::Result<bool> heading = session.heading_from_hashes();
    if (!heading) {
      editing::print_failure("canvas: heading from hashes failed: ", heading.error());
    } else if (*heading) {
      selection_start_alternatives = alts_of_cursor();
    }
  }
  refresh(cx);
  cx.emit(Deed::Typed);

  const std::vector<char32_t> last = editing::decode_chars(typed);
  if (last.empty() || quenna::words::classify(last.back()) != quenna::words::CharClass::Word) {
    word_being_typed.reset();
    return;
  }
  // The word is read from the caret's block alone: no word crosses a block's edge, and
  // decoding a whole book on every typed letter is dear.
  const SharedRendered shown = edited_text();
  const std::size_t caret = edited_offset();
  const std::size_t caret_byte = shown->byte_of(caret);
  std::size_t from = 0;
  std::size_t to = shown->text.size();
  if (!shown->blocks.empty()) {
    const blocks::Block& block = shown->blocks[blocks::block_of(shown->blocks, caret_byte)];
    if (block.start <= caret_byte && caret_byte <= block.end && block.end <= to) {
      from = block.start;
      to = block.end;
    }
  }
  const std::size_t first = shown->char_of_byte(from);
  const std::vector<char32_t> characters =
      editing::decode_chars(std::string_view(shown->text).substr(from, to - from));
  const auto [start, end] = quenna::words::word_at(characters, caret - first);
  if (start == end) {
    word_being_typed.reset();
    return;
  }
  word_being_typed = TypedWord{edited_column.kind, shown->byte_of(first + start),
                               shown->byte_of(first + end), edited_take()};
}

void DocumentView::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range,
                                                  std::string_view text,
                                                  std::optional<ui::Utf16Range> selected,
                                                  ui::Context<DocumentView>& cx) {
  const CharRange chars = editing::replaced_chars(*this, editing::input_column(*this), range);
  replace_chars(chars.start, chars.end, text);
  const std::size_t length = editing::decode_chars(text).size();
  marked_text = CharRange{chars.start, chars.start + length};
  std::size_t p = chars.start + length;
  const editing::InputColumn column = editing::input_column(*this);
  if (selected) {
    p = editing::char_of_utf16(*column.text, column.text->utf16_of(chars.start) + selected->end);
  }
  if (edited_configuration()) {
    if (p != edited_offset()) put_caret(p, true);
  } else if (column.configuration) {
    // Out of the page's sight the caret moves within the composed take's own text.
    if (p != column.caret) {
      if (const auto found =
              session.cursor_under(*column.configuration, p, quenna::cursor::Bias::After)) {
        session.set_cursor(found->node, found->offset);
      }
    }
  } else if (p != session.cursor_offset()) {
    session.goto_biased(p, quenna::cursor::Bias::After);
  }
  refresh(cx);
  cx.emit(Deed::Typed);
}

// ---- deleting ----

namespace editing {
namespace {

// What a deletion at a caret the page cannot measure takes: characters before or after it,
// or to a word boundary.
struct Reach {
  bool forward = false;
  std::size_t n = 1;    // characters
  bool word = false;    // to the word boundary instead
};

// A deletion at a caret in a take the page does not show (the comparison column, a stack row,
// a take the page hides): the session measures the caret on the page and finds it nowhere, so
// the range is read in the column's own characters, kept inside the innermost choice point
// holding the caret, and deleted there, as typing goes there. None when the page shows the
// caret; false when there is nothing to delete.
std::optional<quenna::session::Result<bool>> deleted_out_of_sight(DocumentView& view,
                                                                   const Reach& reach) {
  quenna::session::Session& session = view.session;
  if (!session.caret || (session.selection && session.selection->anchor != session.selection->head)) {
    return std::nullopt;
  }
  if (quenna::session::flat_offset(*view.map(), *session.caret)) return std::nullopt;
  const InputColumn column = input_column(view);
  if (!column.configuration) return std::nullopt;
  const quenna::cursor::RenderMap map =
      quenna::cursor::RenderMap::build(session.document.root, *column.configuration);
  const std::optional<std::size_t> caret = quenna::session::flat_offset(map, *session.caret);
  if (!caret) return std::nullopt;
  // The innermost choice point around the caret bounds what may go.
  std::size_t low = 0;
  std::size_t high = map.len;
  const std::vector<quenna::Ulid> within = map.variants_at(*session.caret);
  if (!within.empty()) {
    for (const quenna::cursor::RenderAlt& alt : map.alts) {
      if (alt.alt == within.back()) {
        low = alt.start;
        high = alt.end;
      }
    }
  }
  std::size_t start = *caret;
  std::size_t end = *caret;
  if (reach.word) {
    const std::vector<char32_t> characters = caret_motion::characters_of(*column.text);
    if (reach.forward) {
      end = quenna::words::end_of_next_word(characters, *caret);
    } else {
      start = quenna::words::start_of_previous_word(characters, *caret);
    }
  } else if (reach.forward) {
    end = *caret + reach.n;
  } else {
    start = *caret > reach.n ? *caret - reach.n : 0;
  }
  start = std::clamp(start, low, high);
  end = std::clamp(end, low, high);
  if (start >= end) return quenna::session::Result<bool>(false);
  session.begin(quenna::kind::Kind::Deleting{});
  return session.delete_selection(start, end, column.configuration, within);
}

template <typename Op>
void deleted(DocumentView& view, std::string_view prefix, const Reach& reach, Op&& op,
             ui::Context<DocumentView>& cx) {
  view.marked_text.reset();
  std::optional<quenna::session::Result<bool>> out_of_sight = deleted_out_of_sight(view, reach);
  const quenna::session::Result<bool> done =
      out_of_sight ? std::move(*out_of_sight) : op(view.session);
  if (!done) {
    print_failure(prefix, done.error());
    return;
  }
  // Nothing deleted is no edit: nothing to show again, to tell, or to count as writing.
  if (!*done) return;
  view.refresh(cx);
  cx.emit(Deed::Typed);
}

}  // namespace
}  // namespace editing

void DocumentView::delete_forward(ui::Context<DocumentView>& cx) {
  editing::deleted(
      *this, "canvas: delete failed: ", {true, 1, false},
      [](quenna::session::Session& s) { return s.delete_forward(1); }, cx);
}

void DocumentView::backspace(ui::Context<DocumentView>& cx) {
  editing::deleted(
      *this, "canvas: backspace failed: ", {false, 1, false},
      [](quenna::session::Session& s) { return s.backspace(1); }, cx);
}

void DocumentView::delete_word(ui::Context<DocumentView>& cx) {
  editing::deleted(
      *this, "canvas: delete by word failed: ", {true, 1, true},
      [](quenna::session::Session& s) { return s.delete_word(); }, cx);
}

void DocumentView::backspace_word(ui::Context<DocumentView>& cx) {
  editing::deleted(
      *this, "canvas: backspace by word failed: ", {false, 1, true},
      [](quenna::session::Session& s) { return s.backspace_word(); }, cx);
}

void DocumentView::delete_to_line_end(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const SharedRendered text = edited_text();
  const auto row = editing::caret_row_bytes(*this);
  const std::size_t target = row ? text->char_of_byte(row->second)
                                 : editing::characters_in(*page_text());
  const std::size_t at = edited_offset();
  // At a row's end this deletes the line break or wrap point: one character.
  const std::size_t n = std::max<std::size_t>(target > at ? target - at : 0, 1);
  editing::deleted(
      *this, "canvas: delete to line end failed: ", {true, n, false},
      [n](quenna::session::Session& s) { return s.delete_forward(n); }, cx);
}

void DocumentView::delete_to_line_start(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  const SharedRendered text = edited_text();
  const auto row = editing::caret_row_bytes(*this);
  const std::size_t target = row ? text->char_of_byte(row->first) : 0;
  const std::size_t at = edited_offset();
  const std::size_t n = std::max<std::size_t>(at > target ? at - target : 0, 1);
  editing::deleted(
      *this, "canvas: delete to line start failed: ", {false, n, false},
      [n](quenna::session::Session& s) { return s.backspace(n); }, cx);
}

// ---- breaks ----

void DocumentView::broke(const quenna::session::Result<void>& result, std::string_view what,
                         ui::Context<DocumentView>& cx) {
  if (!result) {
    const std::string message = result.error().message();
    if (message != editing::kBreakInsideTake) {
      fmt::print(stderr, "canvas: {} failed: {}\n", what, message);
    }
    return;
  }
  selection_start_alternatives.clear();
  caret_bias = true;
  refresh(cx);
  cx.emit(Deed::Typed);
}

void DocumentView::paragraph_break(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  broke(session.break_at_cursor(quenna::node::MarkerKind::para()), "split", cx);
}

void DocumentView::line_break(ui::Context<DocumentView>& cx) {
  marked_text.reset();
  broke(session.break_at_cursor(quenna::node::MarkerKind::line_break()), "line break", cx);
}

void DocumentView::paragraph_break_at(float x, float y, ui::Window& window,
                                      ui::Context<DocumentView>& cx) {
  click(x, y, window, cx);
  paragraph_break(cx);
}

}  // namespace quenna_canvas::document
