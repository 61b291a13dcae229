/*
 * Drives two steps of the scripted run on the page view held in the state, printing what the page,
 * the outline and the keyboard show after each action. Actions go through one window update or a
 * keystroke, mostly followed by a tick so that the probes read a fresh frame. Edits are undone
 * before the next one starts, which keeps offsets measured earlier usable and lets the text be
 * compared with a copy taken beforehand. Both steps pass a geometry point before they rely on
 * layout, and return false if it fails, which ends the run.
 */
#include "app/tour/sections/choosing.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tour/audition_with_space.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"

namespace quenna_app::tour::sections::choosing {
namespace {

using run::steps::characters;
using run::steps::page_text;

using quenna_canvas::document::DocumentView;
using Rect = decltype(quenna_canvas::document::frame::Frame{}.caret);

// Reads the caret's rectangle from the last frame, not from the document, so a caret that has just
// moved shows here only after a draw.
Rect caret_rect(const State& s, const input::View& view) {
  return input::holding(s.async,
                        [&](ui::App& app) { return view.read(app).frame.borrow()->caret; });
}

// Runs `f(DocumentView&, Window&, Context&)` on the page in one update of the window.
template <class F>
void press(const State& s, const input::View& view, F f) {
  input::press(s.async, view, s.drive.window, input::Command(std::move(f)));
}

void undo(const State& s, const input::View& view) {
  press(s, view,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::undo(v, cx); });
}

// Probe lines read in one go.
template <class F>
void read(const State& s, F f) {
  input::holding(s.async, [&](ui::App& app) { f(app); });
}

std::pair<std::size_t, std::size_t> block(const State& s, const input::View& view,
                                          std::size_t index) {
  return input::holding(s.async,
                        [&](ui::App& app) { return canvas::block_range(app, view, index); });
}

// The take rows of `choice` in the outline; 0 without one.
std::size_t take_rows(const State& s, const std::optional<quenna::Ulid>& choice) {
  if (!choice) return 0;
  return input::holding(s.async, [&](ui::App& app) {
    std::size_t n = 0;
    for (const auto& row : *s.drive.shell.read(app).outline.read(app).rows) {
      // The comparison adds 0 or 1. The tag is tested as well as the choice, so a row of another
      // kind that carries the same choice is not counted.
      n += row.kind.tag == outline::rows::RowKind::Tag::Take && row.kind.choice == *choice;
    }
    return n;
  });
}

}  // namespace

std::optional<std::size_t> row_offset(const quenna_canvas::document::frame::Frame& frame,
                                      const quenna_canvas::spans::Rendered& page) {
  if (!frame.page || frame.page->blocks.empty()) return std::nullopt;
  const auto& first = frame.page->blocks.front();
  // A block with no wrapped rows still gives a place for the caret: its own start.
  if (first.geometry.rows.empty()) return page.char_from_byte(first.start);
  const auto& row = first.geometry.rows.back();
  // Row offsets are relative to the block, so the block's start is added before converting to
  // characters. With a block at byte 10 whose last row spans 30 to 60, the sum is 10 + 30 + 30 / 3
  // = 50.
  return page.char_from_byte(first.start + row.start + (row.end - row.start) / 3);
}

// A block from 4 to 9 gives 13 / 2 = 6, with two characters before the caret and three after it.
std::size_t middle(std::pair<std::size_t, std::size_t> block) {
  return (block.first + block.second) / 2;
}

// Steps back byte by byte and counts only bytes that are not UTF-8 continuation bytes (10xxxxxx),
// so the cut falls on the start of a character. For "aé" and a count of 1 it passes A9 uncounted,
// counts C3 and returns the two bytes of "é". A count of 0 gives an empty view.
std::string_view last_characters(std::string_view text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen < count;) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

// Compares three states of the page: t0 before anything is chosen, t1 after the choice, and the
// text after the backspace. A mismatch only prints false in the transcript; the step itself fails
// only when the page does not lay out.
ui::Task<bool> an_alternative_chosen(State& s) {
  const input::View view = *s.page;
  const auto tick = [&] { return pacing::tick(s.async, s.drive.window, s.drive.pace); };
  const auto& sh = s.drive.shell;
  const bool laid = co_await run::geometry_point(s.async, view, s.drive.window);
  if (!laid) co_return false;
  read(s, [&](ui::App& app) {
    canvas::column(app, view, "column");
    canvas::caret(app, view, "start");
    shell::bar(sh, "start", app);
    shell::outline(sh, "tree", app);
  });
  // The text and the caret's rectangle are taken before the first keystroke; the later lines on
  // whether the text changed, the caret moved and the undo worked are all measured against them.
  const std::string t0 = page_text(s);
  const Rect before = caret_rect(s, view);
  read(s, [&](ui::App& app) { canvas::column(app, view, "before"); });

  input::key(s.async, s.drive.window, "secondary-1");
  co_await tick();
  (void)shell::keyboard(sh, "secondary-1", s.drive.window, s.async);
  input::key(s.async, s.drive.window, "escape");
  co_await tick();
  (void)shell::keyboard(sh, "esc", s.drive.window, s.async);
  input::key(s.async, s.drive.window, "secondary-1");
  co_await tick();
  // The choice is kept so that the same variant's take rows can be counted before and after the
  // backspace. Without one, both counts are 0.
  const std::optional<quenna::Ulid> choice =
      audition_with_space::use_an_alternative(sh, s.drive.window, s.async);
  co_await tick();

  (void)shell::keyboard(sh, "chose", s.drive.window, s.async);
  transcript::print(transcript::line(
      "", fmt::format("the text changed: {}", transcript::debug(page_text(s) != t0))));
  const Rect after = caret_rect(s, view);
  read(s, [&](ui::App& app) {
    canvas::column(app, view, "after");
    const auto flash = view.read(app).flash(app);
    const std::optional<float> lit = flash ? std::optional<float>(flash->second) : std::nullopt;
    transcript::print(transcript::line(
        "", fmt::format("the caret moved into the alternative: {} \xC2\xB7 the span is lit at {}",
                        transcript::debug(after != before), transcript::debug(lit))));
    canvas::caret(app, view, "entry");
    shell::bar(sh, "entry", app);
    shell::outline(sh, "tree", app);
  });
  // Taken between the choice and the backspace, so the next check measures the backspace alone.
  const std::string t1 = page_text(s);
  const std::size_t n = take_rows(s, choice);

  input::key(s.async, s.drive.window, "backspace");
  co_await tick();
  // Adding 1 to the shorter text avoids an unsigned subtraction: 120 characters before the
  // backspace must leave 119, and 119 + 1 = 120. The count of take rows shows whether the edit
  // cost the variant an alternative.
  transcript::print(fmt::format(
      "drive: \xE2\x8C\xAB      the alternative is a character shorter: {} \xC2\xB7 the variant "
      "still holds {} of {} alternatives\n",
      transcript::debug(characters(page_text(s)) + 1 == characters(t1)), take_rows(s, choice), n));
  // Two edits were made since t0, the choice and the backspace, so two undos are needed to return
  // to it.
  for (int i = 0; i < 2; ++i) {
    undo(s, view);
    co_await tick();
  }
  transcript::print(
      fmt::format("drive: undo   the text is back: {}\n", transcript::debug(page_text(s) == t0)));
  co_return true;
}

// Runs each edit from a caret placed for it and undoes it before the next, so a failed undo would
// shift the offsets of the steps that follow.
ui::Task<bool> breaks(State& s) {
  const input::View view = *s.page;
  const auto tick = [&] { return pacing::tick(s.async, s.drive.window, s.drive.pace); };
  const auto& sh = s.drive.shell;
  const auto& window = s.drive.window;
  const auto caret = [&](std::string_view label) {
    read(s, [&](ui::App& app) { canvas::caret(app, view, label); });
  };
  const auto column = [&](std::string_view label) {
    read(s, [&](ui::App& app) { canvas::column(app, view, label); });
  };

  input::place(s.async, view, window, block(s, view, 0).second);
  caret("end p1");
  press(s, view, canvas::one_right);
  caret("right");
  press(s, view, canvas::one_left);
  caret("left");
  const bool laid = co_await run::geometry_point(s.async, view, window);
  if (!laid) co_return false;

  // The frame and the rendered text are read in one update, so the byte offsets of the one are
  // converted against the text held at the same moment. Without an offset the caret stays where it
  // was and the row steps go on from there.
  const std::optional<std::size_t> row = input::holding(s.async, [&](ui::App& app) {
    const DocumentView& v = view.read(app);
    return row_offset(*v.frame.borrow(), *v.rendered);
  });
  if (row) input::place(s.async, view, window, *row);
  caret("row");
  press(s, view, canvas::one_row_down);
  co_await tick();
  caret("down");

  // Measured once and used for both breaks; this holds because the paragraph break is undone
  // before the line break is made.
  const std::size_t m = middle(block(s, view, 1));
  input::place(s.async, view, window, m);
  press(s, view,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.paragraph_break(cx); });
  co_await tick();
  read(s, [&](ui::App& app) {
    canvas::column(app, view, "enter");
    canvas::caret(app, view, "enter");
    canvas::marker(app, view, "enter");
    shell::outline(sh, "enter", app);
  });
  undo(s, view);
  co_await tick();
  read(s, [&](ui::App& app) {
    canvas::column(app, view, "undo");
    shell::outline(sh, "undo", app);
  });

  input::place(s.async, view, window, m);
  press(s, view,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.line_break(cx); });
  co_await tick();
  read(s, [&](ui::App& app) {
    canvas::column(app, view, "line");
    canvas::caret(app, view, "line");
    canvas::marker(app, view, "line");
  });
  undo(s, view);
  co_await tick();
  column("undo");

  // The same boundary is crossed from both sides: backspace from the start of the second block,
  // then forward delete from the end of the first.
  input::place(s.async, view, window, block(s, view, 1).first);
  press(s, view, [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    canvas::backspace(v, cx);
  });
  co_await tick();
  column("bkspc");
  caret("bkspc");
  undo(s, view);
  // The first block's end is asked for again after the undo, not reused from before the join.
  input::place(s.async, view, window, block(s, view, 0).second);
  press(s, view, [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    canvas::delete_forward(v, cx);
  });
  co_await tick();
  column("del");
  caret("del");
  undo(s, view);
  co_await tick();
  column("undo");

  // The click below needs coordinates on the page, so the layout is confirmed again after the
  // edits and undos above.
  const bool still = co_await run::geometry_point(s.async, view, window);
  if (!still) co_return false;
  const ui::Point at = input::holding(
      s.async, [&](ui::App& app) { return canvas::centre_of_span(app, view, "give or take"); });
  // The click and the break share one update, so the break acts on the caret that the click has
  // just set.
  press(s, view, [at](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
    v.click(at.x, at.y, w, cx);
    v.paragraph_break(cx);
  });
  co_await tick();
  read(s, [&](ui::App& app) {
    canvas::caret(app, view, "refuse");
    shell::bar(sh, "refuse", app);
  });
  press(s, view,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::escape(v, cx); });
  // Taken after the refused break, so the closing comparison covers only the new last paragraph.
  const std::string t2 = page_text(s);
  press(s, view, canvas::to_the_end);
  co_await tick();
  caret("end");
  press(s, view,
        [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { v.paragraph_break(cx); });
  co_await tick();
  column("tail");
  caret("tail");
  press(s, view, [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) {
    canvas::a_new_last_paragraph(v, cx);
  });
  co_await tick();
  caret("typed");
  transcript::print(fmt::format("drive: typed  the document ends {}\n",
                                transcript::quoted(last_characters(page_text(s), 48))));
  // One undo for the typed paragraph and one for the break that made room for it.
  undo(s, view);
  undo(s, view);
  co_await tick();
  transcript::print(fmt::format("drive: undo   the last paragraph is gone again: {}\n",
                                transcript::debug(page_text(s) == t2)));
  co_return true;
}

}  // namespace quenna_app::tour::sections::choosing
