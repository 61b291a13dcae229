#pragma once

// The scripted run's canvas probes: they read the page back the way a person looks at it
// (which phrase stands in which variant, where the caret is and in which ink it was drawn,
// how the canvas is laid out) and either answer the script or print transcript lines. Two of
// them select, through the view's own caret operations. Below them are the small page
// updates the script and the kit's input run inside an update of the page view.
//
// Offsets are characters (Unicode scalar values) of the flat text of the shown takes; the
// page rendering keeps bytes, turned into characters here. Points are window coordinates in
// logical pixels. Everything reads the page's last painted `Frame`, so a probe reports the
// last picture on screen: the script lets the window draw before it reads.
//
// A document that lacks what the script expects of it (a phrase, a variant, a painted span,
// a plain paragraph) stops the run with a fixed message on standard error. Runs on the UI
// thread, inside the drive task, never while the view is lent to an update.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"
#include "ui/window.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::canvas {

using quenna_canvas::document::DocumentView;
using View = ui::Entity<DocumentView>;

// The stop messages of broken expectations about the documents the run opens.
inline constexpr std::string_view kNoPhrase = "the fixture says the phrase";
inline constexpr std::string_view kNoVariant = "the phrase is inside a variant";
inline constexpr std::string_view kNotDrawn = "the span was drawn";
inline constexpr std::string_view kNoPlainParagraph =
    "the orchard has a paragraph that opens in plain prose";
// Reading the application through the drive task's handle after it has gone.
inline constexpr std::string_view kReleased = "app was released before async operation completed";

// ---- probes that answer ----

// The offset one past the first character of the phrase's first occurrence, strictly inside
// the variant holding it, and that variant's choice point.
std::pair<std::size_t, quenna::Ulid> variant_at(const ui::App& app, const View& view,
                                                std::string_view phrase);
// Page block `block`'s start and end in characters; a block past the last stops the run.
std::pair<std::size_t, std::size_t> block_range(const ui::App& app, const View& view,
                                                std::size_t block);
// The characters before the end of the variant holding the phrase's first occurrence: the
// offset of that take's trailing edge.
std::size_t variant_end(const ui::App& app, const View& view, std::string_view phrase);
// The byte ranges cut out of `text` in the given order and joined by " / ".
std::string shown_words(std::string_view text,
                        std::span<const std::pair<std::size_t, std::size_t>> ranges);
// Choice point `alt`'s words as the page ghosts them; "(no ghost) " and its words on the page
// when the last frame ghosted no take of it.
std::string ghosted_words(const DocumentView& view, const quenna::Ulid& alt);
// The variant span holding the first character of the phrase's first occurrence in `page`;
// null when the phrase is absent or lies in no span.
const quenna_canvas::spans::VariantSpan* phrase_span(const quenna_canvas::spans::Rendered& page,
                                                     std::string_view phrase);
// The centre of the first rectangle painted for the variant holding the phrase.
ui::Point centre_of_span(const ui::App& app, const View& view, std::string_view phrase);
// The start of the first page block that opens in plain prose; a block opening at a span's
// very end counts as opening inside it.
std::size_t plain_paragraph_start(const ui::AsyncApp& async, const View& view);
// "{} plain · {} varied · {} ghost": the ink runs of the caret's block in the last frame.
std::string inks(const ui::App& app, const View& view);
// Each placed block of the painted page column: its top and its rows (at least 1).
std::vector<std::pair<float, std::size_t>> tops(const ui::App& app, const View& view);
// How many choice points have text on the page under a span of their own.
std::size_t variants(const ui::App& app, const View& view);

// ---- probes that select ----

// Selects the phrase's first occurrence, as the writer would from its start; nothing more
// when the caret cannot be put there.
void select_phrase(const ui::AsyncApp& async, const View& view, std::string_view phrase);
// Selects the first half (rounded up) of the variant holding the phrase; leaves the page as
// it was when there is no such phrase or variant.
void select_half_a_variant(const ui::AsyncApp& async, const View& view, std::string_view phrase);

// ---- probes that print ----
// Each `..._lines` gives the transcript lines, each ended by a line feed; the probe of the
// plain name prints them on standard output.

// "drive: {label} offset {} · p{} {geometry} · {side} · {ink}{selection}" and "drive: "
// + six blanks + " p{} {block text}…".
std::string caret_lines(const ui::App& app, const View& view, std::string_view label);
void caret(const ui::App& app, const View& view, std::string_view label);
// The page's blocks and the canvas's geometry, or that it has not been drawn.
std::string column_lines(const ui::App& app, const View& view, std::string_view label);
void column(const ui::App& app, const View& view, std::string_view label);
// The kind of the nearest marker ending at or before the caret.
std::string marker_lines(const ui::App& app, const View& view, std::string_view label);
void marker(const ui::App& app, const View& view, std::string_view label);

// ---- page updates, each run inside one update of the page view ----

// The caret put at `offset` (after), and an empty selection anchored there that keeps out of
// variants the caret is not in; false, with nothing else done, when no caret goes there.
bool place_at(DocumentView& view, std::size_t offset, ui::Window& window,
              ui::Context<DocumentView>& cx);
// The keyboard back on the page column (out of a stack row or the comparison, the remembered
// column forgotten), the caret put at `offset` with the bias `after` and no selection, and the
// window's focus on the page.
void back_on_the_page(DocumentView& view, std::size_t offset, bool after, ui::Window& window,
                      ui::Context<DocumentView>& cx);
// `text` typed where the keyboard would type it.
void type_a_text(DocumentView& view, std::string_view text, ui::Context<DocumentView>& cx);
// Placed at `offset`, then `text` typed (typed even when the caret could not be placed).
void type_into(DocumentView& view, std::size_t offset, std::string_view text, ui::Window& window,
               ui::Context<DocumentView>& cx);
// From `a` to `b`, as a selection begun at `a`; nothing when no caret goes to `a`.
void select_between(DocumentView& view, std::size_t a, std::size_t b, ui::Window& window,
                    ui::Context<DocumentView>& cx);
// "A new last paragraph." typed at the caret.
void a_new_last_paragraph(DocumentView& view, ui::Context<DocumentView>& cx);
// Placed at 0, then "a line more " typed.
void a_line_more(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
// A press at `a`, then a drag to `b`.
void drag_select(DocumentView& view, ui::Point a, ui::Point b, ui::Window& window,
                 ui::Context<DocumentView>& cx);
// The caret to the last offset of the column that holds the keyboard.
void to_the_end(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
void one_row_down(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
void one_left(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
void one_right(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
// What the page's Backspace, Delete, Escape, Undo, Fork and cycling keys do.
void backspace(DocumentView& view, ui::Context<DocumentView>& cx);
void delete_forward(DocumentView& view, ui::Context<DocumentView>& cx);
void escape(DocumentView& view, ui::Context<DocumentView>& cx);
void undo(DocumentView& view, ui::Context<DocumentView>& cx);
void fork(DocumentView& view, ui::Window& window, ui::Context<DocumentView>& cx);
void next_take(DocumentView& view, ui::Context<DocumentView>& cx);
// Removes take `take` of choice point `alt` from the page; while the window reads a past
// version it is refused with the status message "the quenna at a past version is read only".
// Runs in an update of the window's shell.
void delete_a_take(quenna_app::shell::Shell& shell, const quenna::Ulid& alt,
                   const quenna::Ulid& take, ui::Context<quenna_app::shell::Shell>& cx);

}  // namespace quenna_app::tour::canvas
