/*
 * Drives two windows over one document and prints what each of them shows after every step. A
 * window's figures are read into a Report, turned into a line and printed; for a pair of lines
 * both windows are read in one hold of the application, with no tick between them. Offsets passed
 * among the helpers count characters, not bytes. Once B's window and shell are found, each editing
 * step acts in one window, ticks both and reports both. If either cannot be found, the run removes
 * the fixture file and stops.
 */
#include "app/tour/two_windows_on_one_quenna.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/exchange.hpp"
#include "app/menus/actions.hpp"
#include "app/outline.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "core/session.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::two_windows_on_one_quenna {
namespace {

using quenna_app::shell::Shell;
using quenna_canvas::document::DocumentView;
using View = input::View;
namespace utf = zorl_common::utf;

// Steps 8 and 9 look up "frost", a word this prefix contains, so a change here has to be matched
// there.
constexpr std::string_view kPrefix = "The frost came ";
// How many characters of caret words, and of the text's head and tail, a line shows.
constexpr std::size_t kCaretWords = 8;
constexpr std::size_t kHead = 18;
constexpr std::size_t kTail = 14;

// "drive: two {label:<9} {observation}".
std::string two_line(std::string_view label, std::string_view observation) {
  // The longest label, "A above B", fills the nine columns exactly; a longer one would push its
  // observation out of line with the rest.
  return fmt::format("{}two {} {}\n", transcript::kPrefix, transcript::left(label, 9), observation);
}

// The application's windows that are not among `before`, in the application's order.
std::optional<ui::WindowHandle> a_new_window(ui::App& app,
                                             const std::vector<ui::WindowHandle>& before) {
  // Only the first handle missing from `before` is returned: with {A} before and {A, B} now, that
  // is B. An empty result means that no window was added.
  for (const ui::WindowHandle& handle : ui::window_handles(app)) {
    if (std::ranges::find(before, handle) == before.end()) return handle;
  }
  return std::nullopt;
}

// The error_code overload reports a failure instead of throwing, and the code is dropped, so a
// file that is already gone does not stop the scenario.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The count of characters is also the offset just past the last one, which is how step 7 finds the
// end of B's text.
std::size_t characters(const ui::AsyncApp& async, const ui::Entity<Shell>& shell) {
  return input::holding(async,
                        [&](ui::App& app) { return utf::scalar_count(shell::shown(shell, app)); });
}

// An absent phrase gives offset 0, so a caller places the caret by the start of the text and
// carries on.
std::size_t phrase_at(const ui::AsyncApp& async, const ui::Entity<Shell>& shell,
                      std::string_view phrase) {
  return input::holding(async, [&](ui::App& app) { return offset_of(shell, phrase, app); });
}

// Both windows' lines under `label`.
void report_both(const ui::AsyncApp& async, const ui::Entity<Shell>& a, const ui::Entity<Shell>& b,
                 std::string_view label) {
  input::holding(async, [&](ui::App& app) {
    report_one(a, label, "A", app);
    report_one(b, label, "B", app);
  });
}

}  // namespace

// The head and the tail are cut independently, so they overlap in a text of fewer than 32
// characters: with 20, the head covers 0 to 18 and the tail 6 to 20. A page drawn without blocks
// prints "[]", which keeps it apart from a page not drawn yet.
std::string report_line(const Report& report) {
  const std::size_t chars = utf::scalar_count(report.text);
  const std::string drawn = report.drawn ? fmt::format("[{}]", fmt::join(*report.drawn, ", "))
                                         : std::string("the canvas has not been drawn");
  const std::string_view head = utf::scalar_slice(report.text, 0, kHead);
  // With 14 characters or fewer the tail starts at 0, since the unsigned subtraction would
  // otherwise wrap.
  const std::string_view tail =
      utf::scalar_slice(report.text, chars > kTail ? chars - kTail : 0, chars);
  return two_line(
      report.label,
      fmt::format("{} \xC2\xB7 {} chars \xC2\xB7 caret {} \xC2\xB7 {} takes \xC2\xB7 {} rows "
                  "\xC2\xB7 drawn {} in {} spans \xC2\xB7 {}\xE2\x80\xA6{}",
                  report.letter, transcript::right(std::to_string(chars), 3),
                  transcript::right(std::to_string(report.caret), 3), report.takes, report.rows,
                  drawn, report.spans, transcript::quoted(head), transcript::quoted(tail)));
}

// Gathers the figures from the page's session, the outline and the last frame. They are read in
// one go with no wait between them, so text, caret and rows belong to the same moment. The frame
// can be older than the text if an edit has not been drawn yet.
Report read_report(const ui::Entity<Shell>& shell, std::string_view label, std::string_view letter,
                   ui::App& app) {
  const Shell& s = shell.read(app);
  const DocumentView& page = s.canvas.read(app);
  Report report;
  report.label = std::string(label);
  report.letter = std::string(letter);
  report.text = shell::shown(shell, app);
  report.caret = page.session.cursor_offset();
  report.takes = quenna::session::alts(page.session.document.root).size();
  report.rows = s.outline.read(app).rows->size();
  const auto frame = page.frame.borrow();
  // The frame's page is looked into only after a paint; until then `drawn` stays empty and
  // report_line prints words in place of the list.
  if (frame->painted) {
    std::vector<std::size_t> lengths;
    // A block's length is its end less its start, so one running from 10 to 52 gives 42.
    for (const auto& block : frame->page->blocks) lengths.push_back(block.end - block.start);
    report.drawn = std::move(lengths);
  }
  report.spans = frame->variant_rects.size();
  return report;
}

void report_one(const ui::Entity<Shell>& shell, std::string_view label, std::string_view letter,
                ui::App& app) {
  transcript::print(report_line(read_report(shell, label, letter, app)));
}

std::string caret_words(std::string_view text, std::size_t caret) {
  // Caret 2 in "A frost came" gives "frost ca". The slice is copied into a string, so the result
  // does not depend on how long `text` lives.
  return std::string(utf::scalar_slice(text, caret, caret + kCaretWords));
}

std::string caret_words(const ui::Entity<Shell>& shell, ui::App& app) {
  return caret_words(shell::shown(shell, app), shell::caret_of(shell, app));
}

std::size_t offset_of(std::string_view text, std::string_view phrase) {
  // `find` answers in bytes while carets count characters, so the place is converted: in "é frost"
  // the phrase starts at byte 3 but at character 2. A result of 0 can mean either that the phrase
  // opens the text or that it is absent.
  const std::size_t at = text.find(phrase);
  if (at == std::string_view::npos) return 0;
  return utf::scalar_offset_of_byte(text, at);
}

std::size_t offset_of(const ui::Entity<Shell>& shell, std::string_view phrase, ui::App& app) {
  return offset_of(shell::shown(shell, app), phrase);
}

std::vector<quenna::Ulid> choice_points(const ui::Entity<Shell>& shell, ui::App& app) {
  return quenna::session::alts(shell.read(app).canvas.read(app).session.document.root);
}

// Compares whole optionals: none differs from any text, and none equals none. If B had "frost" and
// now has "chill", and A has "chill" too, the line says that B cycled and that both show the same
// take.
std::string taken_line(const std::optional<std::string>& b_had,
                       const std::optional<std::string>& b_has,
                       const std::optional<std::string>& a_has) {
  return two_line("taken", fmt::format("B had {} and has {} \xC2\xB7 it cycled: {} \xC2\xB7 A has "
                                       "{} \xC2\xB7 the same take: {}",
                                       transcript::debug(b_had), transcript::debug(b_has),
                                       transcript::debug(b_had != b_has), transcript::debug(a_has),
                                       transcript::debug(a_has == b_has)));
}

std::string caret_line(std::size_t at_before, std::string_view words_before, std::size_t at_after,
                       std::string_view words_after) {
  // Both offsets are made signed before subtracting, so a caret going from 120 to 121 prints 1 and
  // one going back prints -1 instead of a wrapped unsigned number.
  const auto moved = static_cast<long long>(at_after) - static_cast<long long>(at_before);
  return two_line("caret", fmt::format("B was at {} in front of {} \xC2\xB7 it is at {} in front "
                                       "of {} \xC2\xB7 the same words: {} \xC2\xB7 moved on by {}",
                                       at_before, transcript::quoted(words_before), at_after,
                                       transcript::quoted(words_after),
                                       transcript::debug(words_before == words_after), moved));
}

ui::Task<void> two_windows_on_one_quenna(ui::Duration pace, ui::Entity<Shell> shell,
                                         ui::WindowHandle window, ui::AsyncApp async) {
  // These are second names for the coroutine's own by-value parameters, which live as long as the
  // coroutine does, so the references stay valid across every co_await below.
  const ui::Entity<Shell>& shell_a = shell;
  const ui::WindowHandle& window_a = window;

  // 1: the fixture in window A.
  auto opened = co_await files::open_fixture(
      async, "two", quenna_canvas::fixture::with_prefix(kPrefix), shell_a, window_a, pace);
  // The path comes with the opened fixture, so this exit has nothing to hand to remove_quietly,
  // unlike the later ones.
  if (!opened) co_return;
  const std::filesystem::path path = std::move(opened->first);

  // 2: the window's own command opens window B.
  const std::vector<ui::WindowHandle> before =
      input::holding(async, [](ui::App& app) { return ui::window_handles(app); });
  // `before` has to be listed ahead of the command, because B is recognised only by its absence
  // from that list.
  transcript::print(two_line("open", "the command, dispatched into window A"));
  (void)input::in_the_window(async, window_a, [](ui::Window& w, ui::App&) {
    return w.dispatch_action(quenna_app::menus::OpenAnotherWindow{});
  });
  // Only A is ticked, as B's handle is not known yet.
  co_await pacing::tick(async, window_a, pace);

  // 3, 4: B is the new window, and its shell a member of A's exchange.
  const std::optional<ui::WindowHandle> found =
      input::holding(async, [&](ui::App& app) { return a_new_window(app, before); });
  if (!found) {
    transcript::print(two_line("stopped", "the command opened no second window"));
    remove_quietly(path);
    co_return;
  }
  const ui::WindowHandle window_b = *found;
  const std::optional<ui::Entity<Shell>> joined =
      input::holding(async, [&](ui::App& app) -> std::optional<ui::Entity<Shell>> {
        // The exchange lists A's own shell as well, so it is skipped by its entity id and the
        // first other member is taken as B's shell.
        for (const ui::Entity<Shell>& member : shell_a.read(app).exchange.read(app).windows()) {
          if (member.entity_id() != shell_a.entity_id()) return member;
        }
        return std::nullopt;
      });
  // A second window can exist and still not share A's document; without a shell in the exchange
  // there is nothing for the later steps to drive.
  if (!joined) {
    transcript::print(two_line("stopped", "the second window did not join the quenna"));
    remove_quietly(path);
    co_return;
  }
  const ui::Entity<Shell> shell_b = *joined;
  const View canvas_a = input::canvas_of(shell_a, async);
  const View canvas_b = input::canvas_of(shell_b, async);

  // 5
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "open");

  // 6
  input::type_into(async, shell_a, window_a, 0, "A");
  // Both windows get a tick after an edit in one of them, so that the other can take it up before
  // the two are reported.
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "A types");

  // 7: B types at the end of its text.
  input::type_into(async, shell_b, window_b, characters(async, shell_b), "B");
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "B types");

  // 8: A makes a choice point of "frost".
  const std::vector<quenna::Ulid> points_before =
      input::holding(async, [&](ui::App& app) { return choice_points(shell_a, app); });
  // The fork works on this selection, so it has to be made first. The choice points were listed
  // ahead of it for the comparison that follows.
  canvas::select_phrase(async, canvas_a, "frost");
  input::press(async, canvas_a, window_a,
               [](DocumentView& view, ui::Window& w, ui::Context<DocumentView>& cx) {
                 canvas::fork(view, w, cx);
               });
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "A forks");
  // The document may hold other choice points, so the new one is found as the first id that was
  // not listed before the fork. If there is none, step 9 is left out and the run goes on with step
  // 10.
  const std::optional<quenna::Ulid> made =
      input::holding(async, [&](ui::App& app) -> std::optional<quenna::Ulid> {
        for (const quenna::Ulid& id : choice_points(shell_a, app)) {
          if (std::ranges::find(points_before, id) == points_before.end()) return id;
        }
        return std::nullopt;
      });
  transcript::print(two_line(
      "forked", fmt::format("a choice point was made: {}", transcript::debug(made.has_value()))));

  // 9: B cycles the new choice point to its next take; A follows.
  if (made) {
    // One past the start of the phrase puts the caret between "f" and "r", inside the word and not
    // at its edge. next_take is given the view and no id, so the caret is moved there first.
    input::place(async, canvas_b, window_b, phrase_at(async, shell_b, "frost") + 1);
    const std::optional<std::string> b_had =
        input::holding(async, [&](ui::App& app) { return shell::taken(shell_b, *made, app); });
    // `b_had` is read before this press; read afterwards it would already be the new take, and the
    // line could not show a change.
    input::press(async, canvas_b, window_b,
                 [](DocumentView& view, ui::Window&, ui::Context<DocumentView>& cx) {
                   canvas::next_take(view, cx);
                 });
    co_await pacing::tick_both(async, window_a, window_b, pace);
    report_both(async, shell_a, shell_b, "B cycles");
    // Both windows' takes are read after both have ticked and in the same hold, so A is compared
    // with B as they stand together.
    const std::string line = input::holding(async, [&](ui::App& app) {
      return taken_line(b_had, shell::taken(shell_b, *made, app),
                        shell::taken(shell_a, *made, app));
    });
    transcript::print(line);
  }

  // 10: B's caret stays in front of the same words while A types above it.
  input::place(async, canvas_b, window_b, phrase_at(async, shell_b, "By morning"));
  co_await pacing::tick_both(async, window_a, window_b, pace);
  const auto b_caret = [&] {
    // Offset and words are read together, so each pair describes one caret position.
    return input::holding(async, [&](ui::App& app) {
      return std::make_pair(shell::caret_of(shell_b, app), caret_words(shell_b, app));
    });
  };
  // Sampled after B's caret was placed and before A types, so the difference between the two
  // samples comes from A's edit.
  const auto caret_before = b_caret();
  // Typing one character at offset 0 puts it in front of B's caret: a caret that keeps its words
  // moves on by 1.
  input::type_into(async, shell_a, window_a, 0, "C");
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "A above B");
  const auto caret_after = b_caret();
  transcript::print(
      caret_line(caret_before.first, caret_before.second, caret_after.first, caret_after.second));

  // 11: A splits the paragraph in front of "the beds".
  input::place(async, canvas_a, window_a, phrase_at(async, shell_a, "the beds"));
  // The break goes in at the caret, so the caret is placed in front of the phrase first. The
  // session makes the break, and its result is passed on to the view under the name "split".
  input::press(async, canvas_a, window_a,
               [](DocumentView& view, ui::Window&, ui::Context<DocumentView>& cx) {
                 view.broke(view.session.break_at_cursor(quenna::node::MarkerKind::para()), "split",
                            cx);
               });
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "A splits");

  // 12: and undoes it.
  input::press(async, canvas_a, window_a,
               [](DocumentView& view, ui::Window&, ui::Context<DocumentView>& cx) {
                 // The view is refreshed only if the session had something to undo.
                 if (view.session.undo()) view.refresh(cx);
               });
  co_await pacing::tick_both(async, window_a, window_b, pace);
  report_both(async, shell_a, shell_b, "A undoes");

  // 13: B closes without asking.
  (void)input::in_the_window(async, window_b, [&](ui::Window& w, ui::App& app) {
    // Closes through B's shell, inside an update of B's own window, and not through the close
    // keystroke.
    shell_b.update(app, [&](Shell& s, ui::Context<Shell>& cx) {
      s.close(quenna_app::shell::CloseReason::Window, w, cx);
    });
  });
  // From here on only A is ticked, because B's window is expected to be gone.
  co_await pacing::tick(async, window_a, pace);
  // Counts every window of the application, so the line reads 1 when A is the only one left.
  const std::size_t open =
      input::holding(async, [](ui::App& app) { return ui::window_handles(app).size(); });
  transcript::print(two_line("closed", fmt::format("windows open: {}", open)));

  // 14: A goes on alone.
  input::type_into(async, shell_a, window_a, 0, "D");
  co_await pacing::tick(async, window_a, pace);
  // Only A is reported, since report_both would also read B's shell after its window was closed.
  input::holding(async, [&](ui::App& app) { report_one(shell_a, "A alone", "A", app); });

  // 15
  remove_quietly(path);
}

}  // namespace quenna_app::tour::two_windows_on_one_quenna
