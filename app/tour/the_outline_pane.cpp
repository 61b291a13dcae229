/*
 * Exercises the outline pane through keys, actions and direct calls, and prints how folding,
 * selection, caret and keyboard answered. Plain functions choose rows and word the lines, while
 * the drives gather the values, usually as a reading before an input and another after it. The
 * coroutines await a tick before reporting on an input; the two fold clicks run together inside
 * one window update. Between steps a row is remembered by its key and looked up again, because a
 * pointer to it is good only while the pane's list stands.
 */
#include "app/tour/the_outline_pane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/outline/drive.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"

namespace quenna_app::tour::the_outline_pane {

using Tag = outline::rows::RowKind::Tag;

// A named take gives its name even when that is blank; any other row with a blank name reads
// "empty". So a take named "" yields "", while a heading with no text yields "empty".
std::string label(const Row& row) {
  if (row.kind.tag == Tag::Take && row.named) return row.name;
  return row.name.empty() ? std::string("empty") : row.name;
}

// Three answers: true, false, and none when the pane has no row with this key. Callers pass none
// on to the transcript, so a vanished row is not mistaken for a closed one.
std::optional<bool> is_open(const Outline& pane, std::string_view key) {
  const Row* row = pane.row(key);
  if (row == nullptr) return std::nullopt;
  return pane.is_open(*row);
}

// Takes are passed over even when they have rows under them. The pointer leads into `rows`, so
// callers copy what they need before the pane can change its list.
const Row* first_to_fold(std::span<const Row> rows) {
  const auto at = std::ranges::find_if(
      rows, [](const Row& row) { return row.children > 0 && row.kind.tag != Tag::Take; });
  return at == rows.end() ? nullptr : &*at;
}

// Narrower than first_to_fold: given a heading with two children followed by a paragraph with one,
// that function picks the heading and this one the paragraph.
const Row* first_paragraph_to_fold(std::span<const Row> rows) {
  const auto at = std::ranges::find_if(
      rows, [](const Row& row) { return row.children > 0 && row.kind.tag == Tag::Paragraph; });
  return at == rows.end() ? nullptr : &*at;
}

// No selection is no reason to stop, so the scrub goes on until its own bound ends it.
bool stops_the_scrub(const Row* selected) {
  return selected != nullptr &&
         (selected->kind.tag == Tag::Heading || selected->kind.tag == Tag::Paragraph);
}

std::string toggle_line(bool shown) {
  return fmt::format("drive: toggle outline {}\n", shown ? "showing" : "away");
}

std::string enter_line(int press, std::string_view label, std::optional<bool> open, bool moved,
                       std::string_view holder) {
  return transcript::line(
      "enter",
      fmt::format(
          "press {} on {}: open {} \xC2\xB7 the caret moved: {} \xC2\xB7 the keyboard is {}", press,
          transcript::quoted(label), transcript::debug(open), transcript::debug(moved), holder));
}

// Both rows are given by their labels, not their keys, so two different rows with the same text
// read alike here.
std::string space_line(const std::optional<std::string>& selection, std::size_t from,
                       std::size_t to, const std::optional<std::string>& caret_row, bool painted,
                       std::string_view holder) {
  return transcript::line(
      "space", fmt::format("the selection is on {} \xC2\xB7 the caret went {} \xE2\x86\x92 {} in "
                           "{} \xC2\xB7 painted {} \xC2\xB7 the keyboard is {}",
                           transcript::debug(selection), from, to, transcript::debug(caret_row),
                           transcript::debug(painted), holder));
}

// Each pair is rows drawn, then rows held, the order rows_shown returns them in. From {4, 12} to
// {12, 12} the line reads 4 of 12 rows shown, then 12 of 12.
std::string whole_pane_line(std::string_view label, std::pair<std::size_t, std::size_t> before,
                            std::pair<std::size_t, std::size_t> after, std::string_view holder) {
  return transcript::line(
      label, fmt::format("{} of {} rows shown \xE2\x86\x92 {} of {} \xC2\xB7 the keyboard is {}",
                         before.first, before.second, after.first, after.second, holder));
}

std::string first_click_line(std::optional<bool> open, std::size_t from, std::size_t to) {
  return transcript::line("fold", fmt::format("click 1 opened it: {} \xC2\xB7 the caret went {} "
                                              "\xE2\x86\x92 {}",
                                              transcript::debug(open), from, to));
}

// `closed` is the opposite of what is_open answers; the caller turns it round and keeps none as
// none.
std::string second_click_line(std::optional<bool> closed, bool stayed) {
  return transcript::line("fold",
                          fmt::format("click 2 closed it: {} \xC2\xB7 the caret stayed: {}",
                                      transcript::debug(closed), transcript::debug(stayed)));
}

// The first number counts the rows drawn as the folds now stand, the second the pane's whole list.
std::pair<std::size_t, std::size_t> rows_shown(const ui::Entity<Shell>& shell, const ui::App& app) {
  const Outline& pane = shell.read(app).outline.read(app);
  return {pane.drawn_rows(app).size(), pane.rows->size()};
}

// The shell needs the window to tell who holds the keyboard, so the question goes through a window
// update. The answer starts as None and stays so if the closure is not run.
shell::KeyboardHolder held_by(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                              const ui::AsyncApp& async) {
  shell::KeyboardHolder holder = shell::KeyboardHolder::None;
  in_the_window(window, async,
                [&](ui::Window& w, ui::App& app) { holder = shell.read(app).keyboard(w, app); });
  return holder;
}

// Calls the canvas directly instead of sending a key, so it does not matter which pane holds the
// keyboard. One call makes one undo.
void undo_once(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
               const ui::AsyncApp& async) {
  in_the_window(window, async, [&](ui::Window&, ui::App& app) {
    shell.read(app).canvas.update(
        app, [](canvas::DocumentView& view, ui::Context<canvas::DocumentView>& cx) {
          canvas::undo(view, cx);
        });
  });
}

namespace {

// The holder's word, asked now.
std::string holder_now(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                       const ui::AsyncApp& async) {
  // Made into an owned string so the word can be kept while later readings are taken.
  return std::string(shell::holder_word(held_by(shell, window, async)));
}

// For use between updates, as it takes hold of the app itself. Code already inside an update, such
// as fold_a_row, calls shell::caret_of with the app it was given.
std::size_t caret_now(const ui::Entity<Shell>& shell, const ui::AsyncApp& async) {
  return input::holding(async, [&](ui::App& app) { return shell::caret_of(shell, app); });
}

}  // namespace

ui::Task<void> the_outline_toggle(ui::Duration pace, ui::Entity<Shell> shell,
                                  ui::WindowHandle window, ui::AsyncApp async) {
  // Two presses, so a pane that flips on each one ends as it began: if showing at first, the lines
  // read "away", then "showing".
  for (int i = 0; i < 2; ++i) {
    input::key(async, window, "ctrl-cmd-s");
    co_await pacing::tick(async, window, pace);
    const bool shown =
        input::holding(async, [&](ui::App& app) { return shell.read(app).outline_shown; });
    transcript::print(toggle_line(shown));
  }
}

// Leaves the caret where it found it: the offset is kept before the first key and put back after
// the last scrub. The early return comes before any input is sent, so it has nothing to restore.
ui::Task<void> fold_and_scrub(ui::Duration pace, ui::Entity<Shell> shell, ui::WindowHandle window,
                              ui::AsyncApp async) {
  // 1, 2: the pane, the page and the row to fold.
  const ui::Entity<Outline> outline =
      input::holding(async, [&](ui::App& app) { return shell.read(app).outline; });
  const input::View view =
      input::holding(async, [&](ui::App& app) { return shell.read(app).canvas; });
  // Key and label are copied out within the same read that finds the row, since the pane may
  // replace its rows during the awaits that follow.
  const std::optional<std::pair<std::string, std::string>> row =
      input::holding(async, [&](ui::App& app) {
        const Row* found = first_to_fold(*outline.read(app).rows);
        return found ? std::optional(std::make_pair(found->key, label(*found))) : std::nullopt;
      });
  if (!row) {
    transcript::print(transcript::line("enter", "the pane draws no row with rows under it"));
    co_return;
  }
  const std::string key = row->first;
  const std::string name = row->second;
  // 3-5: the caret kept, the keyboard into the pane, the selection on the row.
  const std::size_t start = caret_now(shell, async);
  input::key(async, window, "secondary-1");
  co_await pacing::tick(async, window, pace);
  co_await shell::walk_to_row(async, window, outline, key, pace);

  // 6, 7: "enter" twice on the row.
  for (int press = 1; press <= 2; ++press) {
    // Taken anew for each press, so the second is judged from where the first left the caret. If
    // press 1 moves it from 40 to 52 and press 2 leaves it at 52, the lines say true, then false.
    const std::size_t before = caret_now(shell, async);
    input::key(async, window, "enter");
    co_await pacing::tick(async, window, pace);
    const std::string holder = holder_now(shell, window, async);
    const std::optional<bool> open =
        input::holding(async, [&](ui::App& app) { return is_open(outline.read(app), key); });
    const std::size_t after = caret_now(shell, async);
    transcript::print(enter_line(press, name, open, after != before, holder));
  }
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "enter", app); });

  // 8: the selection to the top, with no waits.
  const std::size_t held =
      input::holding(async, [&](ui::App& app) { return outline.read(app).rows->size(); });
  // A press for each row held is enough from anywhere, as long as one press climbs one row: among
  // 12 rows the last is 11 below the first. The count includes rows that folds keep from being
  // drawn, so it can only be too high.
  for (std::size_t i = 0; i < held; ++i) input::key(async, window, "up");

  // 9: three scrubs down to the next heading or paragraph, each shown with "space".
  for (int pass = 0; pass < 3; ++pass) {
    // Read before the selection moves, so the reported journey covers the scrub as well as the
    // "space" that ends it.
    const std::size_t before = caret_now(shell, async);
    const std::size_t rows =
        input::holding(async, [&](ui::App& app) { return outline.read(app).rows->size(); });
    // The key goes out before the test, so a pass starting on a heading leaves it instead of
    // stopping there again. If nothing below qualifies, the loop ends after as many presses as
    // there are rows, and "space" is sent on whatever is selected by then.
    for (std::size_t i = 0; i < rows; ++i) {
      input::key(async, window, "down");
      // Asked straight after the key, with no tick between, so this relies on the selection having
      // moved by the time input::key returns.
      const bool stop = input::holding(async, [&](ui::App& app) {
        return stops_the_scrub(outline.read(app).selected_row(app));
      });
      if (stop) break;
    }
    input::key(async, window, "space");
    co_await pacing::tick(async, window, pace);
    // Asked ahead of the read below, since it needs a window update of its own and that read only
    // holds the app.
    const std::string holder = holder_now(shell, window, async);
    const std::string line = input::holding(async, [&](ui::App& app) {
      const Outline& pane = outline.read(app);
      const Row* selected = pane.selected_row(app);
      const std::optional<std::string> selection =
          selected ? std::optional(label(*selected)) : std::nullopt;
      std::optional<std::string> caret_row;
      // The caret's row may be unset or lie past the end of the list; with 12 rows, index 12 is
      // already outside. In either case the line shows none.
      if (pane.caret_row && *pane.caret_row < pane.rows->size()) {
        caret_row = label((*pane.rows)[*pane.caret_row]);
      }
      const canvas::DocumentView& page = view.read(app);
      // Taken from the frame the page last drew, not from the session, so it tells whether a caret
      // was really put on the page.
      const bool painted = page.frame.borrow()->drawn_caret.has_value();
      return space_line(selection, before, page.session.cursor_offset(), caret_row, painted,
                        holder);
    });
    transcript::print(line);
  }

  // 10, 11: the keyboard handed on, and the caret put back.
  input::key(async, window, "escape");
  co_await pacing::tick(async, window, pace);
  transcript::print(
      transcript::line("space", "esc left the keyboard in " + holder_now(shell, window, async)));
  input::place(async, view, window, start);
  co_await pacing::tick(async, window, pace);
}

ui::Task<void> fold_the_whole_pane(ui::Duration pace, ui::Entity<Shell> shell,
                                   ui::WindowHandle window, ui::AsyncApp async) {
  // Expanding comes first, so the second pass starts from the pane as the first left it, and the
  // drive finishes on a collapse.
  const std::array<std::pair<std::string_view, bool>, 2> passes = {
      std::pair{std::string_view("expand"), true}, std::pair{std::string_view("shut"), false}};
  for (const auto& pass : passes) {
    const std::string_view name = pass.first;
    const bool expand = pass.second;
    // Each pass takes its own starting count, so the second line does not depend on the first
    // one's figures.
    const auto before = input::holding(async, [&](ui::App& app) { return rows_shown(shell, app); });
    in_the_window(window, async, [&](ui::Window& w, ui::App&) {
      if (expand) {
        (void)w.dispatch_action(outline::ExpandAll{});
      } else {
        (void)w.dispatch_action(outline::CollapseAll{});
      }
    });
    co_await pacing::tick(async, window, pace);
    const std::string holder = holder_now(shell, window, async);
    const auto after = input::holding(async, [&](ui::App& app) { return rows_shown(shell, app); });
    transcript::print(whole_pane_line(name, before, after, holder));
  }
  input::holding(async, [&](ui::App& app) { shell::outline(shell, "folds", app); });
}

// Makes both clicks in one window update with no ticks between them, so each reading shows what
// the click itself did before anything else could run.
void fold_a_row(const ui::Entity<Shell>& shell, const ui::WindowHandle& window,
                const ui::AsyncApp& async) {
  const std::optional<std::string> key = input::holding(async, [&](ui::App& app) {
    const Row* row = first_paragraph_to_fold(*shell.read(app).outline.read(app).rows);
    return row ? std::optional(row->key) : std::nullopt;
  });
  if (!key) {
    transcript::print(transcript::line("fold", "no paragraph carries a variant"));
    return;
  }
  in_the_window(window, async, [&](ui::Window& w, ui::App& app) {
    const ui::Entity<Outline> outline = shell.read(app).outline;
    // Each call is an outline update of its own, finished before the next statement. That leaves
    // the app free for reading the fold state and the caret between clicks.
    const auto pane = [&](auto&& f) {
      outline.update(app, [&](Outline& o, ui::Context<Outline>& cx) { f(o, cx); });
    };
    // Gives the clicks a known start: on a row already open, the first click would close it and
    // the two lines would report the wrong way round.
    pane([&](Outline& o, ui::Context<Outline>& cx) { outline::drive::close_a_row(o, *key, cx); });
    const std::size_t a = shell::caret_of(shell, app);
    pane([&](Outline& o, ui::Context<Outline>& cx) { outline::drive::fold_a_row(o, *key, w, cx); });
    const std::optional<bool> opened = is_open(outline.read(app), *key);
    const std::size_t b = shell::caret_of(shell, app);
    transcript::print(first_click_line(opened, a, b));
    // The second click is measured from here, not from where the first began. If click 1 takes the
    // caret from 10 to 57 and click 2 leaves it at 57, the second line says it stayed.
    const std::size_t c = shell::caret_of(shell, app);
    pane([&](Outline& o, ui::Context<Outline>& cx) { outline::drive::fold_a_row(o, *key, w, cx); });
    const std::optional<bool> open = is_open(outline.read(app), *key);
    // Only a known state is turned round; a row that is gone stays none and is not reported as
    // closed.
    const std::optional<bool> closed = open ? std::optional(!*open) : std::nullopt;
    transcript::print(second_click_line(closed, shell::caret_of(shell, app) == c));
  });
}

}  // namespace quenna_app::tour::the_outline_pane
