/*
 * Works the page with the mouse, the canvas menu, the keyboard and the wheel, printing the caret,
 * the selection and counts on the way. Input goes in through input::, ticks are awaited, and lines
 * are built from the view inside input::holding. Steps that need points on screen first await
 * run::geometry_point and end the section with false if it fails; a missing variant, selection or
 * caret stops the run through die. The offset and id in s.give_or_take, left by the cycling
 * section or looked up here, anchor the middle steps, and deletions are undone before that offset
 * is used again.
 */
#include "app/tour/sections/selecting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app/tour/canvas.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/sections/forking.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/editor_ops.hpp"
#include "zorl-common/die.hpp"

namespace quenna_app::tour::sections::selecting {
namespace {

using run::steps::characters;
using run::steps::page_text;

using quenna_canvas::document::DocumentView;
using quenna_canvas::document::context_menu::MenuEntry;
using quenna_canvas::document::frame::Frame;
using quenna_canvas::spans::Rendered;

// Anchor and head may stand in either order, so the smaller is taken from the larger: 12 and 5
// give 7, as do 5 and 12. No selection and an empty one both give 0.
std::size_t selection_length(const DocumentView& view) {
  const auto& selection = view.session.selection;
  if (!selection) return 0;
  return std::max(selection->anchor, selection->head) -
         std::min(selection->anchor, selection->head);
}

// The select line: the selection's length, the length of the variant holding the phrase, the
// painted caret inside a take, and the inks of the caret's block.
std::string select_line(const ui::App& app, const input::View& page) {
  const DocumentView& view = page.read(app);
  const Rendered& rendered = *view.rendered;
  // Stays 0 when the phrase has no variant, so this line is printed all the same, where drag_line
  // stops the run.
  std::size_t variant = 0;
  if (const auto* span = canvas::phrase_span(rendered, kPhrase)) {
    variant = rendered.char_from_byte(span->end) - rendered.char_from_byte(span->start);
  }
  // Cloned so that the borrow ends with this statement, before canvas::inks goes to the same page.
  const Frame frame = view.frame.borrow()->clone();
  // A caret alone is not enough: the layout must also name the variant it stands in.
  const bool inside = frame.caret.has_value() && frame.layout.caret_alt.has_value();
  return fmt::format(
      "drive: select {} of the variant's {} chars \xC2\xB7 the caret is inside it: {} \xC2\xB7 "
      "runs {}\n",
      selection_length(view), variant, transcript::debug(inside), canvas::inks(app, page));
}

// The drag line; the run stops without a selection or without the phrase's variant.
std::string drag_line(const ui::App& app, const input::View& page) {
  const DocumentView& view = page.read(app);
  const auto& selection = view.session.selection;
  if (!selection) zorl_common::die(kNoDrag);
  const auto* span = canvas::phrase_span(*view.rendered, kPhrase);
  if (span == nullptr) zorl_common::die(canvas::kNoVariant);
  // The drag may run backwards, so the ends are put in order first. With the variant at 120, a
  // selection of 40..125 has left it and 122..125 has not: the lower end alone decides.
  const std::size_t low = std::min(selection->anchor, selection->head);
  const std::size_t high = std::max(selection->anchor, selection->head);
  const std::size_t start = view.rendered->char_from_byte(span->start);
  return fmt::format(
      "drive: drag   selected {}..{} \xC2\xB7 the variant starts at {} \xC2\xB7 the drag left "
      "it: {}\n",
      low, high, start, transcript::debug(low < start));
}

// The rclick line: whether a choice point holds the caret, and the menu's labels.
std::string rclick_line(const ui::App& app, const input::View& page) {
  const DocumentView& view = page.read(app);
  const auto& document = view.session.document;
  // Asks the document at the cursor's offset, not the rendered spans, so the answer does not hang
  // on what was last painted.
  const bool in_a_variant =
      quenna::editor_ops::find_innermost_alt_in_text(document.root, document.configuration,
                                                     view.session.cursor_offset(), std::nullopt)
          .has_value();
  return fmt::format("drive: rclick the caret is in a variant: {} \xC2\xB7 the menu offers {}\n",
                     transcript::debug(in_a_variant), menu_labels(view.menu_entries()));
}

// Whether the window's focused element is the page, read in an update of the window; false
// when the window is gone.
bool the_page_has_the_keyboard(const State& s, const input::View& page) {
  // A window that is still found may already be closed, so both are tested before the focus is
  // read.
  return input::holding(s.async, [&](ui::App& app) {
    if (app.has_quit()) return false;
    ui::Window* window = ui::find_window(app, s.drive.window);
    if (window == nullptr || window->is_closed()) return false;
    return window->is_focused(page.read(app).focus);
  });
}

}  // namespace

// Takes the block's middle character, 20 for a block of 10 to 31, and turns it into a point. The
// page's origin is added, and half a line height moves y from the top of the row to its middle:
// origin 100, row 40 and line height 24 give 152.
ui::Point middle_of_block(const Frame& frame, const Rendered& page,
                          std::pair<std::size_t, std::size_t> block) {
  const std::size_t byte = page.byte_of((block.first + block.second) / 2);
  const auto& placed = frame.page->blocks;
  const ui::Point point = frame.page->point_of_byte(byte, true);
  // Stays 0 when no block is placed, and y is then left at the top of the row.
  float line_height = 0;
  if (!placed.empty()) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      // The last block starting at or before the byte is the one that holds it, which relies on
      // the blocks being in text order. If none matches, the first block's line height serves.
      if (placed[i].start <= byte) at = i;
    }
    line_height = placed[at].geometry.line_height;
  }
  return {frame.page_origin.x + point.x, frame.page_origin.y + point.y + line_height * 0.5f};
}

// Works in characters, the unit the caret is placed by: a first variant at characters 10 to 17
// gives 10 + 7 / 2 = 13. A variant of one character gives its start.
std::optional<std::size_t> middle_of_the_first_variant(const Rendered& page) {
  if (page.spans.empty()) return std::nullopt;
  const auto& span = page.spans.front();
  const std::size_t start = page.char_from_byte(span.start);
  return start + (page.char_from_byte(span.end) - start) / 2;
}

// An id that no span carries gives 0, which after_deleting_a_take reads as a variant that no
// longer exists.
std::size_t takes_of(const Rendered& page, const quenna::Ulid& alt) {
  for (const auto& span : page.spans) {
    if (span.alt == alt) return span.takes.size();
  }
  return 0;
}

// Takes the count left after the deletion. From three alternatives, 2 are left and the text is "is
// down to 2 alternatives"; from two, no variant remains, takes_of gives 0 and the first text is
// used.
std::string after_deleting_a_take(std::size_t takes) {
  if (takes == 0) return "is gone: its last two alternatives became one";
  return fmt::format("is down to {} alternatives", takes);
}

// The joiner goes in front of a label once another is already out, so skipped entries leave no
// doubled dots: Cut, a separator and Paste give "Cut · Paste". A menu without labels gives an
// empty string.
std::string menu_labels(std::span<const MenuEntry> menu) {
  std::string out;
  for (const MenuEntry& entry : menu) {
    if (entry.kind == MenuEntry::Kind::Separator || entry.label.empty()) continue;
    if (!out.empty()) out += " \xC2\xB7 ";
    out += entry.label;
  }
  return out;
}

// Presses down until the caret's offset stays the same, and counts that last press too: two
// presses that move it and one that does not give 3. kMostPresses bounds the loop, so the number
// returned can also be the cap. No tick is awaited here, so the offset must change within the
// press itself for the walk to go on.
std::size_t walk_to_the_last_row(const ui::AsyncApp& async, const input::View& view,
                                 const ui::WindowHandle& window) {
  const auto offset = [&] {
    return input::holding(async,
                          [&](ui::App& app) { return view.read(app).session.cursor_offset(); });
  };
  std::size_t presses = 0;
  while (true) {
    const std::size_t before = offset();
    input::press(async, view, window, canvas::one_row_down);
    ++presses;
    if (offset() == before || presses >= kMostPresses) return presses;
  }
}

ui::Task<bool> selecting(State& s) {
  const input::View view = *s.page;
  const ui::WindowHandle window = s.drive.window;
  const auto tick = [&] { return pacing::tick(s.async, window, s.drive.pace); };
  const auto key = [&](std::string_view keystroke) { input::key(s.async, window, keystroke); };
  const auto place = [&](std::size_t offset) { input::place(s.async, view, window, offset); };
  // The line is put together while the App is at hand and printed once input::holding has
  // returned.
  const auto print = [&](auto line) {
    transcript::print(input::holding(s.async, [&](ui::App& app) { return line(app); }));
  };
  const auto caret = [&](std::string_view label) {
    print([&](ui::App& app) { return canvas::caret_lines(app, view, label); });
  };
  const auto chars = [&] { return characters(page_text(s)); };
  const auto shown_take = [&](const quenna::Ulid& alt) {
    return input::holding(
        s.async, [&](ui::App& app) { return forking::shown_take(*view.read(app).rendered, alt); });
  };
  const auto takes = [&](const quenna::Ulid& alt) {
    return input::holding(s.async,
                          [&](ui::App& app) { return takes_of(*view.read(app).rendered, alt); });
  };
  // Already filled when the cycling section ran before; looked up here otherwise, so this section
  // does not depend on it.
  if (!s.give_or_take) {
    s.give_or_take = input::holding(
        s.async, [&](ui::App& app) { return canvas::variant_at(app, view, kPhrase); });
  }
  // An offset holds as long as the text before it is unchanged, which is why the deletions below
  // are undone before o is used again. The id g does not depend on position.
  const std::size_t o = s.give_or_take->first;
  const quenna::Ulid g = s.give_or_take->second;

  // Half a variant, and a drag out of a variant.
  canvas::select_half_a_variant(s.async, view, kPhrase);
  co_await tick();
  print([&](ui::App& app) { return select_line(app, view); });
  co_await pacing::shot(s.async, "a selection over a variant", s.drive.screenshot);
  const bool laid = co_await run::geometry_point(s.async, view, window);
  // The drag's ends are read from the laid-out frame, so without one there is nothing to drag
  // between.
  if (!laid) co_return false;
  // Both ends are taken in one holding, so they belong to the same frame. Blocks count from 0, so
  // block 1 is the second.
  const auto [from, to] = input::holding(s.async, [&](ui::App& app) {
    const DocumentView& v = view.read(app);
    const ui::Point a = canvas::centre_of_span(app, view, kPhrase);
    const auto block = canvas::block_range(app, view, 1);
    return std::make_pair(a, middle_of_block(v.frame.borrow()->clone(), *v.rendered, block));
  });
  input::press(s.async, view, window,
               [a = from, b = to](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
                 canvas::drag_select(v, a, b, w, cx);
               });
  co_await tick();
  print([&](ui::App& app) { return drag_line(app, view); });
  const std::optional<std::size_t> middle = input::holding(
      s.async, [&](ui::App& app) { return middle_of_the_first_variant(*view.read(app).rendered); });
  if (!middle) zorl_common::die(kNoVariants);
  // Puts the caret inside a variant, so that the right click aimed at the caret below lands in
  // one.
  place(*middle);
  co_await tick();

  // The canvas menu.
  const bool laid_again = co_await run::geometry_point(s.async, view, window);
  if (!laid_again) co_return false;
  // Read after the second geometry check, because placing the caret has moved it since the first.
  const auto rect =
      input::holding(s.async, [&](ui::App& app) { return view.read(app).frame.borrow()->caret; });
  if (!rect) zorl_common::die(kNoCaret);
  // Aims at the centre of the caret: x 200, y 300, width 2 and height 20 give the point 201, 310.
  input::right_click(s.async, window, rect->x + rect->width * 0.5f, rect->y + rect->height * 0.5f);
  co_await tick();
  print([&](ui::App& app) { return rclick_line(app, view); });
  co_await pacing::shot(s.async, "the canvas menu is open", s.drive.screenshot);
  key("escape");
  co_await tick();
  transcript::print(
      fmt::format("drive: esc    the menu is away \xC2\xB7 the canvas has the keyboard again: {}\n",
                  transcript::debug(the_page_has_the_keyboard(s, view))));

  // Document and line keys around the variant of "give or take".
  place(o);
  key("cmd-shift-down");
  co_await tick();
  caret("\xE2\x8C\x98\xE2\x87\xA7\xE2\x86\x93");
  // Back to o, so the upward key starts from the same spot as the downward one.
  place(o);
  key("cmd-shift-up");
  co_await tick();
  caret("\xE2\x8C\x98\xE2\x87\xA7\xE2\x86\x91");
  place(o);
  key("cmd-down");
  co_await tick();
  caret("cmd-dn");
  // The caret is not placed in between, so cmd-up starts from where cmd-down left it.
  key("cmd-up");
  co_await tick();
  caret("cmd-up");
  // The take's number shows whether one of the four keys above cycled the variant instead of
  // moving the caret.
  transcript::print(transcript::line(
      "", fmt::format("the variant is still on {} \xC2\xB7 {} chars in the document", shown_take(g),
                      chars())));
  place(o);
  const std::size_t before_line = chars();
  key("cmd-backspace");
  co_await tick();
  transcript::print(fmt::format(
      "drive: \xE2\x8C\x98\xE2\x8C\xAB     {} \xE2\x86\x92 {} chars \xC2\xB7 the variant is still "
      "on {} of {}\n",
      before_line, chars(), shown_take(g), takes(g)));
  key("secondary-z");
  co_await tick();
  place(o);
  key("cmd-alt-backspace");
  co_await tick();
  transcript::print(fmt::format("drive: \xE2\x8C\x98\xE2\x8C\xA5\xE2\x8C\xAB    the variant {}\n",
                                after_deleting_a_take(takes(g))));
  key("secondary-z");
  co_await tick();
  // The variant is looked up by g, so a number other than 0 also shows that the undo brought it
  // back under the same id.
  transcript::print(
      fmt::format("drive: undo   back to {} alternatives \xC2\xB7 {} chars\n", takes(g), chars()));

  // Paragraph, page and line keys, the caret left where each one put it.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMoves = {{
      {"alt-up", "\xE2\x8C\xA5\xE2\x86\x91"},
      {"alt-down", "\xE2\x8C\xA5\xE2\x86\x93"},
      {"pagedown", "pgdn"},
      {"pageup", "pgup"},
      {"ctrl-a",
       "\xE2\x8C\x83"
       "A"},
      {"ctrl-e",
       "\xE2\x8C\x83"
       "E"},
  }};
  // The caret is not placed again between keys, so the order of the table matters: pageup starts
  // from where pagedown ended, and ctrl-e from where ctrl-a did.
  for (const auto& [keystroke, label] : kMoves) {
    key(keystroke);
    co_await tick();
    caret(label);
  }

  // Word keys from the start of the third block.
  const std::size_t third = input::holding(
      s.async, [&](ui::App& app) { return canvas::block_range(app, view, 2).first; });
  place(third);
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWords = {{
      {"alt-right", "\xE2\x8C\xA5right"},
      {"alt-right", "\xE2\x8C\xA5right"},
      {"alt-left", "\xE2\x8C\xA5left"},
      {"alt-shift-right", "\xE2\x8C\xA5\xE2\x87\xA7right"},
  }};
  // Two words right, one left, then one right with shift. That last key must stay last, since
  // alt-backspace below starts from the selection it leaves.
  for (const auto& [keystroke, label] : kWords) {
    key(keystroke);
    co_await tick();
    caret(label);
  }
  const std::size_t before_word = chars();
  key("alt-backspace");
  co_await tick();
  transcript::print(
      fmt::format("drive: \xE2\x8C\xA5"
                  "bksp  {} chars \xE2\x86\x92 {}\n",
                  before_word, chars()));
  input::press(
      s.async, view, window,
      [](DocumentView& v, ui::Window&, ui::Context<DocumentView>& cx) { canvas::undo(v, cx); });
  co_await tick();
  transcript::print(fmt::format("drive: undo   {} chars back\n", chars()));

  // The walk to the last row, and the wheel.
  const std::size_t presses = walk_to_the_last_row(s.async, view, window);
  co_await tick();
  transcript::print(fmt::format("drive: down   {} presses to the last row\n", presses));
  print([&](ui::App& app) {
    return canvas::column_lines(app, view, "bottom") + canvas::caret_lines(app, view, "bottom");
  });
  // Read after the walk and its tick, so the difference printed below is the wheel's doing and not
  // the walk's.
  const float y0 =
      input::holding(s.async, [&](ui::App& app) { return view.read(app).scroll.offset().y; });
  input::wheel(s.async, view, window);
  co_await tick();
  print([&](ui::App& app) {
    // One look at the view serves all the lines, so they describe the same moment. The move keeps
    // its sign: from -400 to -520 is -120. The shaped count is the cache's running total, set
    // against the number of blocks in the document.
    const DocumentView& v = view.read(app);
    return canvas::column_lines(app, view, "wheel") +
           fmt::format("drive: wheel  the column moved {}px\n",
                       transcript::fixed(v.scroll.offset().y - y0, 0)) +
           fmt::format("drive: shaped {} blocks in all, for a document of {}\n",
                       v.shape_cache.borrow()->shaped(), v.rendered->blocks.size());
  });
  co_return true;
}

}  // namespace quenna_app::tour::sections::selecting
