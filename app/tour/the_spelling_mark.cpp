/*
 * Types a misspelled word at the end of a one-paragraph page, ends it with a space, then switches
 * checking twice, printing the mark count along the way. The counts come from the last drawn
 * frame, so the paced tick between an input and its line matters: without it the count could
 * belong to an earlier frame. The line builders take plain values and touch no window.
 */
#include "app/tour/the_spelling_mark.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/menus/actions.hpp"
#include "app/shell.hpp"
#include "app/tour/files.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "canvas/fixture.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::tour::the_spelling_mark {
namespace {

using View = input::View;

// The spelling marks the page's last frame drew.
std::size_t marks(const ui::AsyncApp& async, const View& view) {
  return input::holding(async,
                        [&](ui::App& app) { return view.read(app).frame.borrow()->marks.size(); });
}

}  // namespace

std::string before_line(std::string_view paragraph, std::size_t marks) {
  return transcript::line("spell", fmt::format("{} \xC2\xB7 {} marks before anything is typed",
                                               transcript::quoted(paragraph), marks));
}

std::string typed_line(std::string_view word, std::size_t marks) {
  return transcript::line(
      "spell", fmt::format("{} typed \xC2\xB7 {} marks", transcript::quoted(word), marks));
}

// One mark and the guesses "the" and "ten" give "space · 1 marks · 2 guesses: the, ten"; with no
// guesses the line ends after the colon.
std::string space_line(std::size_t marks, std::span<const std::string> guesses) {
  return transcript::line("spell", fmt::format("space \xC2\xB7 {} marks \xC2\xB7 {} guesses: {}",
                                               marks, guesses.size(), fmt::join(guesses, ", ")));
}

std::string checking_line(bool checking, std::size_t marks, std::size_t menus) {
  return transcript::line("spell",
                          fmt::format("checking {} \xC2\xB7 {} marks \xC2\xB7 menus installed {}",
                                      transcript::debug(checking), marks, menus));
}

// Printed after each toggle, so a change in the count between the two passes shows.
std::size_t menus_installed(const quenna_app::shell::Shell& shell) { return shell.menus.size(); }

ui::Task<void> the_spelling_mark(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                 ui::WindowHandle window, ui::AsyncApp async) {
  // 1: the fixture in the window.
  auto opened = co_await files::open_fixture(
      async, "spell", quenna_canvas::fixture::plain(kParagraph), shell, window, pace);
  if (!opened) co_return;
  const std::filesystem::path path = std::move(opened->first);
  const View view = std::move(opened->second);

  // 2: what the page marks as it opens.
  transcript::print(before_line(kParagraph, marks(async, view)));

  // 3, 4: the misspelling typed after the sentence, its word not yet ended.
  const std::size_t end = input::holding(async, [&](ui::App& app) {
    // The caret's place is counted in Unicode scalars, not bytes: an "é" of two UTF-8 bytes adds
    // one.
    return zorl_common::utf::scalar_count(view.read(app).rendered->text);
  });
  input::place(async, view, window, end);
  // The leading blank keeps the word apart from the sentence. None follows it, so the word is
  // still open when the marks are counted.
  input::type_text(async, view, window, std::string(" ") + std::string(kMisspelling));
  co_await pacing::tick(async, window, pace);
  transcript::print(typed_line(kMisspelling, marks(async, view)));

  // 5, 6: a space ends the word; the checker's guesses for it.
  input::type_text(async, view, window, " ");
  co_await pacing::tick(async, window, pace);
  const std::vector<std::string> guesses = input::holding(async, [&](ui::App& app) {
    // The shell may have no checker; the list is then empty and the line still prints, with 0
    // guesses.
    const quenna_app::shell::SharedSpelling& checker = shell.read(app).spelling;
    return checker ? checker->guesses(kMisspelling) : std::vector<std::string>();
  });
  transcript::print(space_line(marks(async, view), guesses));

  // 7: checking off and on again from the menu command.
  for (int pass = 0; pass < 2; ++pass) {
    (void)input::in_the_window(async, window, [](ui::Window& w, ui::App&) {
      // Two passes of one toggle leave checking as it began: from on, the first prints it off and
      // the second on again.
      return w.dispatch_action(quenna_app::menus::ToggleSpellcheck{});
    });
    co_await pacing::tick(async, window, pace);
    // Flag, marks and menus are read in one hold, so the line describes a single moment.
    const std::string line = input::holding(async, [&](ui::App& app) {
      const quenna_app::shell::Shell& s = shell.read(app);
      return checking_line(s.spellcheck, view.read(app).frame.borrow()->marks.size(),
                           menus_installed(s));
    });
    transcript::print(line);
  }

  // 8: the fixture's file goes; the page stays.
  std::error_code ignored;
  // A failed deletion is ignored and does not throw.
  std::filesystem::remove(path, ignored);
}

}  // namespace quenna_app::tour::the_spelling_mark
