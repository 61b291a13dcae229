#pragma once

// `DocumentElement`: the toolkit element that lays out and draws the page of a `DocumentView`.
// The view builds a new one every time it renders. It carries a snapshot of the view state the
// page shows, plus shared cells of caches the view owns (the layout state, the shape cache, the
// last width, the spelling marks, the last frame and the one-shot reveal requests), so that work
// learnt in one frame is reused in the next.
//
// Byte offsets are UTF-8 offsets into the rendered text of the column they belong to; lengths
// are logical pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/cell.hpp"
#include "canvas/document/element/placed.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/spans.hpp"
#include "canvas/spelling.hpp"
#include "canvas/typography.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"

namespace quenna_canvas::document::element {

using ByteRange = spelling::ByteRange;

// A caret at `byte`, belonging with the text that follows it when `after`.
struct CaretAt {
  std::size_t byte = 0;
  bool after = true;
  friend bool operator==(const CaretAt&, const CaretAt&) = default;
};

// One row of the stack as handed over: its take, its label, the document with that take shown,
// and whether the page shows that take.
struct RowDraw {
  quenna::Ulid take;
  std::optional<std::string> label;
  std::shared_ptr<const spans::Rendered> rendered;
  bool shown = false;
};

// The stack of takes: its choice point, the bytes [start, end) of the choice point's extent in
// the page text (absent when the page does not show it), and its rows.
struct StackDraw {
  quenna::Ulid alt;
  std::optional<std::pair<std::size_t, std::size_t>> extent;
  std::vector<RowDraw> rows;
};

// A collaborator's caret on the page: its name, character and byte offsets in the page text,
// and its colour.
struct RemoteCaretDraw {
  std::string name;
  std::size_t offset = 0;
  std::size_t byte = 0;
  ui::Hsla color;
};

// A commented range of the page, in bytes, with its tint.
struct CommentDraw {
  std::size_t start = 0;
  std::size_t end = 0;
  ui::Hsla tint;
};

class DocumentElement : public ui::Element {
 public:
  // Choice point whose variant spans are drawn in ghost ink.
  std::optional<quenna::Ulid> ghost;
  // Choice point being flashed, and the flash's strength 0..1.
  std::optional<std::pair<quenna::Ulid, float>> flash;
  // Choice point of the variant span holding the caret strictly inside it.
  std::optional<quenna::Ulid> caret_alt;
  frame::ColumnId edited_column;
  // Word being typed, in the page or the comparison.
  std::optional<TypedWord> typed_word;
  // Index into `matches` of the current find match.
  std::optional<std::size_t> current_match;
  std::optional<StackDraw> stack;
  typography::Typography typography;
  ui::FocusHandle focus = ui::FocusHandle::create();
  // Caret in the edited column, and the echoed caret in the other column.
  std::optional<CaretAt> caret;
  std::optional<CaretAt> echo_caret;
  // Choice point whose name is offered after a hover, and that name.
  std::optional<std::pair<quenna::Ulid, std::string>> offered_name;
  ui::WeakEntity<DocumentView> view;
  // Compared choice point and the compared document.
  std::optional<std::pair<quenna::Ulid, std::shared_ptr<const spans::Rendered>>> comparison;
  // Present exactly when spelling marks are shown.
  std::shared_ptr<spelling::SpellChecker> spell_checker;
  // The input method's composition and the selection, in the edited column.
  std::optional<ByteRange> marked_text;
  std::optional<ByteRange> selection;
  std::vector<RemoteCaretDraw> remote_carets;
  // Find matches on the page, ascending.
  std::vector<ByteRange> matches;
  std::vector<CommentDraw> comments;
  // Further page bytes the view needs placed exactly; sorted, without duplicates.
  std::vector<std::size_t> pinned;
  std::shared_ptr<const spans::Rendered> page = std::make_shared<const spans::Rendered>();
  cell::Cell<frame::Frame> frame;
  ui::ScrollHandle scroll;
  cell::Cell<bool> reveal_caret;
  cell::Cell<std::optional<quenna::Ulid>> reveal_span;
  cell::Cell<bool> reveal_match;
  cell::Cell<std::optional<std::size_t>> reveal_offset;
  cell::Cell<prepared::ShapeCache> shape_cache;
  cell::Cell<prepared::Prepared> prepared;
  cell::Cell<std::optional<float>> last_width;
  cell::Cell<spelling::Spellings> spellings;
  // Height at the bottom of the visible area that revealing keeps clear.
  float reveal_reserve = 0;
  // Extra height below the content.
  float tail = 0;
  bool dragging = false;
  std::uint8_t caret_phase = 1;  // 0 hidden, 1 shown, 2 dimmed
  // The hit area the prepaint pass claimed, for the paint pass of the same frame.
  std::optional<Placed> placed;

  // The blocks of column `column` (page or comparison) that hold the caret, the selection's
  // ends and the other positions the page places exactly; sorted, each once. Empty for a
  // column that is not shown or has no blocks.
  std::vector<std::size_t> named_blocks(frame::ColumnKind column) const;

  std::optional<std::string> element_id() const override { return "quenna-document"; }
  ui::LayoutId request_layout(ui::Window& window, ui::App& app) override;
  void prepaint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
  void paint(ui::Bounds bounds, ui::Window& window, ui::App& app) override;
};

}  // namespace quenna_canvas::document::element
