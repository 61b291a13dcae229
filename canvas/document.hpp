#pragma once

// `DocumentView`: the page's view entity, one per window. It owns the editing `Session` of the
// open document and everything the page needs between two frames: the rendered text of the
// active takes, the caret's view-side state, the takes shown beside the page, find, spelling,
// comments being read, remote carets, and the caches it shares with the page element through
// cells (document/cell.hpp).
//
// Every operation that changes the session, and every outside caller that does (remote
// updates, undo and redo from the menus, the comments pane), ends with `refresh`, which brings
// the view up to date and emits `ViewEvent::Changed`.
//
// Offsets are characters in the flat text of the active takes unless bytes are said. The
// view's operations live in submodules by concern (document/caret, document/stack, ...); this
// header holds the state, construction, refresh, `continue_from`, `map` and the events.
//
// Everything runs on the UI thread.

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document/alternatives.hpp"
#include "canvas/document/cell.hpp"
#include "canvas/document/comparison.hpp"
#include "canvas/document/context_menu.hpp"
#include "canvas/document/element/prepared.hpp"
#include "canvas/document/find.hpp"
#include "canvas/document/frame.hpp"
#include "canvas/document/second_column.hpp"
#include "canvas/document/spelling.hpp"
#include "canvas/document/stack.hpp"
#include "canvas/spans.hpp"
#include "canvas/spelling.hpp"
#include "canvas/typography.hpp"
#include "core/blocks.hpp"
#include "core/checkpoint.hpp"
#include "core/comment.hpp"
#include "core/collaboration/text.hpp"
#include "core/cursor.hpp"
#include "core/editor_ops.hpp"
#include "core/history.hpp"
#include "core/session.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/platform.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace ui {
class Window;
}  // namespace ui

namespace quenna_canvas::document {

namespace render {
struct AnchorMemo;
}

// What the outline, comments and export-all panes and the window's exchange hear.
enum class ViewEvent : std::uint8_t {
  Changed = 0,     // the document changed and the view was brought up to date
  CaretMoved = 1,  // the caret or the selection was placed
};

// A writer's act, after it took effect; heard by the window shell, which counts it. The view
// emits every act, each `Typed` included; counting `Typed` at most once a minute is the
// shell's.
enum class Deed : std::uint8_t {
  Typed = 0,
  Forked = 1,
  Cycled = 2,
  Chosen = 3,
  TakeDeleted = 4,
  Collapsed = 5,
  TakesOpened = 6,
  Stacked = 7,
  Compared = 8,
  HeadingSet = 9,
  SpellingLearned = 10,
  SpellingIgnored = 11,
  SpellingCorrected = 12,
  CommentVisited = 13,
  Replaced = 14,
};

// The name of the usage counter `deed` adds to ("writing.active_minutes", "take.forked", ...).
std::string_view usage_counter(Deed deed);

// The comment now being read, or none; heard by the comments pane.
struct CommentFollowed {
  std::optional<quenna::Ulid> comment;
  friend bool operator==(const CommentFollowed&, const CommentFollowed&) = default;
};

// A range of character offsets, half-open.
struct CharRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// The word at the caret after a word character was typed: its column and its bytes [start,
// end) in that column's text; `take` names the stack row's take.
struct TypedWord {
  frame::ColumnKind column = frame::ColumnKind::Page;
  std::size_t start = 0;
  std::size_t end = 0;
  quenna::Ulid take{};
  friend bool operator==(const TypedWord&, const TypedWord&) = default;
};

// A comment opened for reading from the comments pane, with the caret as it stood then. No
// comment: reading none (`stop_reading`) while the caret stays there.
struct CommentRead {
  std::optional<quenna::Ulid> comment;
  std::optional<quenna::cursor::Cursor> caret;
};

// The page's render map and the engine version it was built at.
struct CachedMap {
  zorl_internal::version::frontiers::Frontiers at;
  std::shared_ptr<const quenna::cursor::RenderMap> map;
};

using SharedRendered = std::shared_ptr<const spans::Rendered>;

class DocumentView {
 public:
  // A view over `session` drawn with `typography`: the page rendered, every cell new, the
  // keyboard on the page, the caret blinking from visible, and the comment the caret already
  // stands in taken as followed. The spell checker is a `NoSpelling` until the shell installs
  // its own. Made inside the new entity's build step (`App::new_entity`).
  static DocumentView with_session(quenna::session::Session session,
                                   typography::Typography typography,
                                   ui::Context<DocumentView>& cx);

  DocumentView(DocumentView&&) noexcept = default;
  DocumentView& operator=(DocumentView&&) noexcept = default;

  // The document-changed path: closes the alternatives popup (refocusing the page when one was
  // open), renders the page again, re-reads the second column, follows the caret and the
  // comment being read, runs find again, restarts the blink, emits one `ViewEvent::Changed`
  // and asks to be drawn again.
  void refresh(ui::Context<DocumentView>& cx);
  // Brings `rendered` to the session's document, in a new handle: patched after an edit of
  // texts alone, else rendered again.
  void rerender();

  // Continues writing from step `step` of `history`. On failure the view is unchanged and the
  // session's error comes back; on success the view is refreshed, the keyboard is on the page
  // with the caret at its start, and the view takes the window's focus.
  quenna::history::HistoryResult<quenna::history::Continued> continue_from(
      quenna::checkpoint::History& history, const quenna::checkpoint::StepId& step,
      ui::Window& window, ui::Context<DocumentView>& cx);
  // After the session was moved to another step of its history: refreshes, drops the marked
  // text and the remembered column, puts the caret at the page's start and takes the focus.
  void start_again_at_the_top(ui::Window& window, ui::Context<DocumentView>& cx);

  // The page's render map under the document's own configuration, built at most once per
  // engine version and shared. Not re-entrant: a nested call stops the program.
  std::shared_ptr<const quenna::cursor::RenderMap> map() const;

  // The rendered text of the edited column: a stack row's when the open stack has that row;
  // the comparison's while one is open and holds the keyboard; else the page's.
  SharedRendered edited_text() const;

  // The page's text: the alternatives popup's preview while it shows one, else `rendered`.
  SharedRendered page_text() const;
  // The open stack's row that holds the keyboard; null when the keyboard is elsewhere or the
  // stack has no such row.
  const stack::StackRow* edited_row() const;
  // The render map of the edited column: the row's, the comparison's, else the page's (`map`).
  std::shared_ptr<const quenna::cursor::RenderMap> edited_map() const;
  // The configuration the edited column is rendered under: a stack row's or the comparison's;
  // none for the page (the document's own).
  std::optional<absl::flat_hash_map<quenna::Ulid, quenna::Ulid>> edited_configuration() const;

  // ---- the view as the toolkit draws it (document/render) ----

  // The page's element tree for this frame, built from the view's state; clears `refocus`.
  ui::AnyElement render(ui::Window& window, ui::Context<DocumentView>& cx);

  // ---- the context menu (document/context_menu) ----

  // The context menu's entries for the caret, selection and spelling cache as they stand, in
  // display order.
  std::vector<context_menu::MenuEntry> menu_entries() const;

  // ---- caret placement, motion and selection (document/caret) ----
  // Offsets are characters of the edited column's text; `after` is the caret's bias.

  // Shows the caret and restarts its 500 ms blink.
  void restart_blink(ui::Context<DocumentView>& cx);
  // Places the caret at `offset` of the edited column, or with `extend` moves the selection's
  // far end there (`free`: without keeping whole alternatives), then announces the move.
  void place_reaching(std::size_t offset, bool after, bool extend, bool free, ui::Window& window,
                      ui::Context<DocumentView>& cx);
  // Sets the caret at `offset` of the edited column (clamped into a stack row's take), dropping
  // the selection; false, with nothing changed, when no cursor resolves there. Announces
  // nothing.
  bool put_caret(std::size_t offset, bool after);
  // The choice points enclosing the caret in the edited column's render map, outermost first;
  // empty without a caret.
  std::vector<quenna::Ulid> alts_of_cursor() const;
  // The offset of the start (or, with `end`, the end) of block `block` of the edited column's
  // text; `block` must be valid.
  std::size_t paragraph_edge(std::size_t block, bool end) const;
  // One position left (`direction` < 0) or right.
  void move_horizontally(int direction, bool extend, ui::Window& window,
                         ui::Context<DocumentView>& cx);
  // `rows` visual rows down (up when negative), keeping the goal x.
  void move_vertically(long rows, bool extend, ui::Window& window, ui::Context<DocumentView>& cx);
  // Rows in one page-up or page-down: max(⌊visible height ÷ line height⌋ − 1, 1) of the last
  // frame; none while the page has no blocks.
  std::optional<long> rows_per_page() const;
  // To the end of the next word, or the start of the previous one.
  void move_by_word(bool forward, bool extend, ui::Window& window, ui::Context<DocumentView>& cx);
  // To the end (or start) of the paragraph, or of the next (previous) one when already there.
  void move_by_paragraph(bool forward, bool extend, ui::Window& window,
                         ui::Context<DocumentView>& cx);
  // To the start or end of the caret's visual row; the select forms extend.
  void move_to_line_start(ui::Window& window, ui::Context<DocumentView>& cx);
  void move_to_line_end(ui::Window& window, ui::Context<DocumentView>& cx);
  void select_to_line_start(ui::Window& window, ui::Context<DocumentView>& cx);
  void select_to_line_end(ui::Window& window, ui::Context<DocumentView>& cx);
  // Selects all the text of the edited column.
  void select_document(ui::Window& window, ui::Context<DocumentView>& cx);
  // For scripted runs: the first page offset whose caret stands inside a take, as (true,
  // offset), else (false, character count). Leaves the caret at the last offset tried.
  std::pair<bool, std::size_t> first_caret_in_take(ui::Window& window,
                                                   ui::Context<DocumentView>& cx);

  // ---- typing, deletion and the input method (document/editing) ----
  // Input-method positions are UTF-16 units of the edited column's text; the rest counts
  // characters of it. A failed session operation prints one line to standard error.

  // The text of `range`, snapped to characters; the snapped range goes to `adjusted`.
  std::string text_for_range(ui::Utf16Range range, ui::Utf16Range& adjusted) const;
  // The caret as an empty range; the selection is not reported.
  ui::Utf16Range selected_text_range() const;
  std::optional<ui::Utf16Range> marked_text_range() const;
  // In window coordinates; none while the edited column has no blocks in the last frame.
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) const;
  // None unless the point lies over the edited column and it has blocks.
  std::optional<std::size_t> character_index_for_point(ui::Point point) const;
  // Commits `text` (line breaks typed as spaces) over the range, else the marked text, else at
  // the caret.
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                             ui::Context<DocumentView>& cx);
  // Sets the composition: `text` replaces as above and becomes the marked text.
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected,
                                      ui::Context<DocumentView>& cx);
  // Characters [start, end) of the edited column replaced by `text`; neither refreshes nor
  // emits.
  void replace_chars(std::size_t start, std::size_t end, std::string_view text);
  void delete_forward(ui::Context<DocumentView>& cx);
  void backspace(ui::Context<DocumentView>& cx);
  void delete_word(ui::Context<DocumentView>& cx);
  void backspace_word(ui::Context<DocumentView>& cx);
  void delete_to_line_end(ui::Context<DocumentView>& cx);
  void delete_to_line_start(ui::Context<DocumentView>& cx);
  // Reports a break (or paste) the caller made, named `what` in a failure line.
  void broke(const quenna::session::Result<void>& result, std::string_view what,
             ui::Context<DocumentView>& cx);
  // Enter and Shift-Enter at the caret; the last after a click at window point (x, y).
  void paragraph_break(ui::Context<DocumentView>& cx);
  void line_break(ui::Context<DocumentView>& cx);
  void paragraph_break_at(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx);

  // ---- the clipboard (document/clipboard) ----

  // Puts the selection on `clipboard` as text with its fragment; false, leaving the clipboard
  // as it was, when nothing is selected.
  bool copy_selection(ui::Platform& clipboard);
  // Pastes what `clipboard` holds at the caret.
  void paste(ui::Platform& clipboard, ui::Context<DocumentView>& cx);
  // Pastes `item` at the caret: its fragment when it carries a readable one, else its text.
  void paste_item(const ui::ClipboardItem& item, ui::Context<DocumentView>& cx);

  // ---- the second column (document/second_column) ----

  // The caret's flat offset in the edited column (a stack row's `start` when the caret is not
  // in that row; 0 elsewhere when it is not in the column or there is no caret).
  std::size_t edited_offset() const;
  // The variant span under the caret in the edited column and where the caret stands on it.
  second_column::SpanSide cursor_side() const;
  // Flashes choice point `alt`'s variant span on the page for 600 ms and scrolls it into view,
  // replacing any flash; nothing when the page shows no span of it.
  void flash_variant(const quenna::Ulid& alt, ui::Context<DocumentView>& cx);
  // The flash in progress as (choice point, strength 1 down to 0) at the app's present
  // moment; none once it has run out, or without one.
  std::optional<std::pair<quenna::Ulid, float>> flash(ui::App& app) const;
  // Moves the caret to the start of node `node` on the page (a choice point's span, a text
  // run, a marker), giving the page the keyboard; false, with nothing changed, when the page
  // does not show it.
  bool go_to_node_in_place(const quenna::Ulid& node, ui::Window& window,
                           ui::Context<DocumentView>& cx);
  // Switches the palette to the dark (or light) one, keeping the faces; repaints only when it
  // changed.
  void set_appearance(bool dark, ui::Context<DocumentView>& cx);

  // ---- the alternatives popup (document/alternatives) ----

  // Opens the popup listing the takes of the choice point at the caret, replacing any;
  // nothing without a choice point there or without takes. Emits `Deed::TakesOpened`.
  void open_alternatives(ui::Window& window, ui::Context<DocumentView>& cx);
  // The popup list's event: kind 0 previews row `row`'s take, kind 1 shows it and closes the
  // popup, kind 2 (cancel) closes the popup unchanged; other kinds do nothing.
  void on_list_event(int kind, std::size_t row, ui::Window& window, ui::Context<DocumentView>& cx);
  // Places the caret, biased before, after the last piece of node `node`'s variant spans on
  // the page; false when the page shows no span of it.
  bool rest_caret_after(const quenna::Ulid& node, ui::Window& window,
                        ui::Context<DocumentView>& cx);

  // ---- forks and takes (document/variants, document/takes, document/second_column) ----

  // The caret to the start of the next (`forward`) or previous choice point of the page.
  void go_to_fork(bool forward, ui::Window& window, ui::Context<DocumentView>& cx);
  // Forks the selection into a new choice point, keeping that text selected; without a
  // selection adds a take to the current choice point. `Deed::Forked` when the document changed.
  void fork(ui::Window& window, ui::Context<DocumentView>& cx);
  // Shows the neighbouring take (`step` +1 next, -1 previous): in the stack, the comparison, or
  // on the page.
  void cycle(int step, ui::Context<DocumentView>& cx);
  // Keeps only the shown take of the current choice point.
  void collapse(ui::Context<DocumentView>& cx);
  // Deletes the shown take of the current choice point.
  void delete_alternative(ui::Context<DocumentView>& cx);
  // Acts on a given choice point; none emits a `Deed`.
  void add_alternative(const quenna::Ulid& alt, ui::Context<DocumentView>& cx);
  void choose(const quenna::Ulid& alt, const quenna::Ulid& take, ui::Context<DocumentView>& cx);
  void discard(const quenna::Ulid& alt, const quenna::Ulid& take, ui::Context<DocumentView>& cx);
  void label_alternative(const quenna::Ulid& alt, const quenna::Ulid& take,
                         const std::optional<std::string>& label, ui::Context<DocumentView>& cx);
  void name_alt(const quenna::Ulid& alt, const std::optional<std::string>& name,
                ui::Context<DocumentView>& cx);
  // The take choice point `alt` shows: its configured take, else its first; none when `alt`
  // is not a choice point or has no takes.
  std::optional<quenna::Ulid> shown_take(const quenna::Ulid& alt) const;
  // Take `take`'s 1-based position among `alt`'s takes and their number.
  std::optional<std::pair<std::size_t, std::size_t>> take_place(const quenna::Ulid& alt,
                                                                const quenna::Ulid& take) const;
  // Whether the selection, or the word at the caret, can be forked.
  bool can_fork() const;
  // The innermost choice point whose shown take holds the caret on the page; none when no span
  // of the page holds the caret.
  std::optional<quenna::editor_ops::InnermostAlt> current_alt() const;
  std::optional<quenna::Ulid> alt_at_cursor() const;
  // `alt`'s takes other than its shown one, in take order; empty when `alt` is no choice point.
  std::vector<quenna::Ulid> takes_beside(const quenna::Ulid& alt) const;

  // ---- the take stack (document/stack) and the comparison (document/comparison) ----

  // Toggles the stack of the current choice point (or of the compared one).
  void stack_takes(ui::Window& window, ui::Context<DocumentView>& cx);
  // Opens the stack of `alt` in place of any, or closes it.
  void set_stack(bool open, const quenna::Ulid& alt, ui::Context<DocumentView>& cx);
  // The text of take `take`'s row; none without such a row.
  std::optional<std::string> stack_row_text(const quenna::Ulid& take) const;
  // Opens the comparison of `which` (choice point, take) in place of any, or closes it.
  void set_comparison(std::optional<std::pair<quenna::Ulid, quenna::Ulid>> which,
                      ui::Context<DocumentView>& cx);
  // Toggles the comparison of the current choice point (or of the stacked one).
  void compare(ui::Window& window, ui::Context<DocumentView>& cx);
  // Shows the take the keyboard's stack row or the comparison offers.
  void select_take(ui::Context<DocumentView>& cx);
  // Shows the compared take and closes the comparison.
  void select_compared_take(ui::Context<DocumentView>& cx);
  // When the caret's text is not on the page, the caret to the end of `alt`'s shown take.
  void bring_caret_into_the_letter(const quenna::Ulid& alt, ui::Window& window,
                                   ui::Context<DocumentView>& cx);

  // ---- find and replace (document/find) and spelling (document/spelling) ----

  // The find bar's needle: a new find of `needle` with its options (no needle: find closed),
  // recounted, revealing its current match.
  void set_find_needle(std::optional<std::string> needle, bool case_sensitive, bool whole_word,
                       ui::Context<DocumentView>& cx);
  // The find bar's stepping to the next (`forward`) or previous match, revealed; nothing
  // without matches.
  void step_find_match(bool forward, ui::Context<DocumentView>& cx);
  // Replaces the current match (or every match, last first) in one "edit" step, then
  // refreshes and emits `Deed::Replaced`; a failure prints a line and the rest goes on.
  void replace_current(std::string_view replacement, ui::Context<DocumentView>& cx);
  void replace_all(std::string_view replacement, ui::Context<DocumentView>& cx);
  // Switches spelling marks; switching off stops the sweep and drops the marks.
  void set_spellcheck(bool on, ui::Context<DocumentView>& cx);
  // Asks `checker` from now on; nothing the old one answered is kept.
  void set_spell_checker(std::shared_ptr<spelling::SpellChecker> checker,
                         ui::Context<DocumentView>& cx);
  // The misspelled word touching the caret in the edited column, as checked at the checker's
  // current generation; none with spell checking off.
  std::optional<Misspelling> misspelling_at_cursor() const;
  // Learns (ignores) the misspelled word at the caret; nothing without one.
  void learn_spelling(ui::Context<DocumentView>& cx);
  void ignore_spelling(ui::Context<DocumentView>& cx);

  // ---- operations of the other concerns used here ----

  // Forgets the word being typed once the caret has left it (document/spelling).
  void left_the_word_being_typed();
  // The take whose text the edited column shows, when it is not the page: the stack row's, or
  // the compared take (document/spelling).
  quenna::Ulid edited_take() const;
  // The word being typed while the column it was typed in still shows the same take.
  std::optional<TypedWord> typed_word_in_view() const;
  // Closes the alternatives popup; the next render gives the page the keyboard back
  // (document/alternatives).
  void close_chooser();
  // The name drawn for choice point `alt`'s variant span, or none (document/variants).
  std::optional<std::string> name_of(const quenna::Ulid& alt) const;
  // The stack rows offering a Select button (document/stack).
  std::vector<quenna::Ulid> select_offered() const;
  // Shows take `take` of choice point `alt` from the stack (document/stack).
  void take_in_stack(const quenna::Ulid& alt, const quenna::Ulid& take,
                     ui::Context<DocumentView>& cx);
  // Places the caret at window point (x, y), in whatever column lies there (document/caret).
  void click(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx);
  // Extends the selection to window point (x, y) of the edited column: while dragging, and on
  // a shift-click (document/caret).
  void drag_to(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx);
  void extend_to(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx);
  // Selects the word, or the paragraph, at the caret (document/caret).
  void select_word(ui::Window& window, ui::Context<DocumentView>& cx);
  void select_paragraph(ui::Window& window, ui::Context<DocumentView>& cx);
  // Records the choice point under the pointer and restarts the offered-name delay
  // (document/second_column).
  void set_hovered(std::optional<quenna::Ulid> alt, ui::Window& window,
                   ui::Context<DocumentView>& cx);
  // Stores the stack row under the pointer, asking for a repaint when it changed
  // (document/second_column).
  void set_hovered_row(std::optional<quenna::Ulid> take, ui::Context<DocumentView>& cx);
  // The right button went down on the page at window point (x, y) (document/spelling).
  void right_click(float x, float y, ui::Window& window, ui::Context<DocumentView>& cx);
  // Starts the background spelling sweep, unless spell checking is off or a sweep runs
  // (document/spelling).
  void sweep_spellings(ui::Context<DocumentView>& cx);
  // Reads the open stack again after a change (document/stack).
  void reread_stack();
  // Lets an open stack or comparison follow the caret to its choice point
  // (document/comparison).
  void follow_caret(ui::Context<DocumentView>& cx);
  // Announces a change of the comment being read (document/comments).
  void follow_comment(ui::Context<DocumentView>& cx);
  // The comment thread being read: the one opened from the pane, else the one under the caret
  // (document/comments).
  std::optional<quenna::Ulid> comment_being_read() const;
  // Runs the open find again over the current text (document/find).
  void refind();
  // Closes find, selecting the current match with the caret at its end (document/find).
  void leave_find(ui::Window& window, ui::Context<DocumentView>& cx);

  // ---- comments, headings, block moves, Escape and remote carets (document/comments,
  // document/headings, document/remote_carets) ----

  // Selects characters [start, end) of the edited column and anchors a new thread over the
  // selected words by `author` saying `body`, as one "comment" step; the page is refreshed
  // without scrolling to the selection. The thread's id, or the session's error ("Nothing to
  // comment on: no words selected"), nothing printed and the selection kept.
  quenna::session::Result<quenna::Ulid> add_comment(std::size_t start, std::size_t end,
                                                    const quenna::comment::Author& author,
                                                    std::string_view body, ui::Window& window,
                                                    ui::Context<DocumentView>& cx);
  // The caret to the start of the next (previous) open, shown comment after (before) it, on
  // the page; nothing past the last (before the first). Emits `Deed::CommentVisited`.
  void next_comment(ui::Window& window, ui::Context<DocumentView>& cx);
  void previous_comment(ui::Window& window, ui::Context<DocumentView>& cx);
  // Opens thread `comment` for reading from the comments pane: the page reveals where it
  // starts, and it stays the comment being read until the caret moves. Announces nothing.
  void read_comment(const quenna::Ulid& comment, ui::Context<DocumentView>& cx);
  // Reads no thread until the caret next moves (a thread the pane just hid); asks for a repaint.
  void stop_reading(ui::Context<DocumentView>& cx);

  // The paragraph at the caret becomes a heading of `level` (above 6 acts as 6), or with 0 a
  // plain paragraph. Reported under the name "heading".
  void set_heading(std::uint8_t level, ui::Context<DocumentView>& cx);
  // The heading at the caret one level up (toward 1) or down (toward 6); nothing at all on a
  // plain paragraph or at the end of the scale. Reported under the name "relevel".
  void raise_heading(ui::Context<DocumentView>& cx);
  void lower_heading(ui::Context<DocumentView>& cx);
  // After a heading change named `name`: on success refreshes and emits `Deed::HeadingSet`;
  // a refusal inside a take is dropped; any other failure prints "canvas: {name} failed: ...".
  void changed_heading(const quenna::session::Result<void>& outcome, std::string_view name,
                       ui::Context<DocumentView>& cx);
  // Moves the block opening with `node` (with its section when `whole_section`) before the
  // block opening with `before`, or to the end. True, refreshed, when the document changed;
  // false, unrefreshed, when it did not; the session's refusal unprinted.
  std::expected<bool, quenna::blocks::MoveBlockError> move_block(
      const quenna::Ulid& node, bool whole_section, const std::optional<quenna::Ulid>& before,
      ui::Context<DocumentView>& cx);
  // Closes the alternatives popup; else drops a non-empty selection; else leaves the choice
  // point around the caret. Never refreshes nor emits.
  void escape(ui::Context<DocumentView>& cx);

  // Collaborator `name`'s caret is now at `anchor` (replacing any); asks for a repaint.
  void remote_caret(std::string name, quenna::collaboration::text::TextAnchor anchor,
                    ui::Context<DocumentView>& cx);
  // Collaborator `name` left: its caret goes, with a repaint when it had one.
  void remote_caret_gone(std::string_view name, ui::Context<DocumentView>& cx);
  // Every remote caret in name byte order, with its character offset in the page's text; none
  // where it cannot be placed (its run deleted or not shown).
  std::vector<std::pair<std::string, std::optional<std::size_t>>> remote_carets() const;

  // ---- state ----

  // The document being edited.
  quenna::session::Session session;
  typography::Typography typography;
  // The page's rendered text; replaced on every refresh, never edited. Compared by handle.
  SharedRendered rendered;
  // The map `rendered` was made from, and the texts of the runs it shows, so that an edit
  // renders again only the stretch it changed.
  struct RenderedFrom {
    SharedRendered rendered;
    std::shared_ptr<const quenna::cursor::RenderMap> map;
    std::vector<quenna::rope::Rope> runs;
  };
  std::optional<RenderedFrom> rendered_from;
  // When the last refresh patched `rendered` rather than rendering it again: the text before,
  // and where they differ (bytes [start, before_end) of `from`, [start, after_end) now).
  struct RenderedChange {
    SharedRendered from;
    std::size_t start = 0;
    std::size_t before_end = 0;
    std::size_t after_end = 0;
  };
  std::optional<RenderedChange> rendered_change;
  // Last result of `map`; borrowed exclusively for the length of one call.
  cell::Cell<std::optional<CachedMap>> map_cache;
  ui::FocusHandle focus;
  // Give the keyboard back to the page at the next render.
  bool refocus = false;
  // The column that holds the keyboard.
  frame::ColumnId edited_column;
  // Bias of the last caret placement: true is "after".
  bool caret_bias = true;
  // Horizontal position kept across vertical motions.
  std::optional<float> goal_x;
  // Alternatives around the caret when the current selection began.
  std::vector<quenna::Ulid> selection_start_alternatives;
  // Blink phase.
  bool caret_visible = true;
  std::optional<ui::TaskHandle> blink_task;
  // Between a left-button press on the page and its release.
  bool dragging = false;
  // The input method's uncommitted composition.
  std::optional<CharRange> marked_text;
  std::optional<TypedWord> word_being_typed;
  std::optional<alternatives::Chooser> chooser;
  std::optional<stack::Stack> stack;
  std::optional<comparison::Comparison> comparison;
  std::optional<quenna::Ulid> hovered_choice_point;
  std::optional<quenna::Ulid> hovered_stack_row;
  std::optional<quenna::Ulid> offered_name;
  std::optional<ui::TaskHandle> hover_task;
  // The last flash; kept once it has run out, until the next replaces it.
  std::optional<second_column::Flash> flashing;
  std::optional<find::Finding> finding;
  // Asked for misspellings and guesses; the shell installs the desktop's checker.
  std::shared_ptr<spelling::SpellChecker> spell_checker;
  // Whether spelling marks are shown.
  bool spell_check = true;
  std::optional<ui::TaskHandle> sweep_task;
  std::optional<CommentRead> comment_read;
  // Last comment announced by `CommentFollowed`.
  std::optional<quenna::Ulid> last_followed_comment;
  // Carets of the other windows and collaborators, by name (byte order).
  absl::btree_map<std::string, quenna::collaboration::text::TextAnchor> remote_anchors;
  // Height at the bottom of the visible page that revealing keeps clear; written by the shell.
  float bottom_reserve = 0;

  // Shared with every element the view builds.
  cell::Cell<frame::Frame> frame;
  ui::ScrollHandle scroll;
  cell::Cell<bool> reveal_caret;
  cell::Cell<std::optional<quenna::Ulid>> reveal_span;
  cell::Cell<bool> reveal_match;
  cell::Cell<std::optional<std::size_t>> reveal_offset;
  cell::Cell<element::prepared::ShapeCache> shape_cache;
  cell::Cell<element::prepared::Prepared> prepared;
  cell::Cell<std::optional<float>> last_width;
  cell::Cell<spelling::Spellings> spellings;
  // Where the comments lie on the page, as the last frame found them: a frame finds them
  // again only when the map or the comments changed, rather than looking up every run.
  mutable std::shared_ptr<render::AnchorMemo> anchors;

 private:
  DocumentView(quenna::session::Session session, typography::Typography typography);
};

}  // namespace quenna_canvas::document
