/*
 * Puts the context bar through a fixed series of states and prints its pieces, width and hint for
 * each. print_bar reads bar and hint together from the window, and bar_line, bar_text and
 * piece_text turn them into one line. Between readings the scenario changes one thing by key, by
 * caret or by setting, and waits a tick so that the reading shows the result. It remembers the
 * caret's offset before looking for prose and returns there for the last readings, and it keeps
 * the settings at the start to put them back at the end.
 */
#include "app/tour/the_context_bar.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/settings/choose.hpp"
#include "app/shell.hpp"
#include "app/tour/canvas.hpp"
#include "app/tour/input.hpp"
#include "app/tour/pacing.hpp"
#include "app/tour/settings_guard.hpp"
#include "app/tour/shell.hpp"
#include "app/transcript.hpp"
#include "canvas/document.hpp"
#include "core/editor_ops.hpp"

namespace quenna_app::tour::the_context_bar {

using quenna_app::context_bar::label;
using quenna_app::context_bar::Piece;
using quenna_app::context_bar::Pieces;
using quenna_canvas::document::DocumentView;

namespace {

// How long after the reading in prose the bar is read again.
constexpr ui::Duration kLater = std::chrono::milliseconds(300);

// Whether no choice point of the page holds the caret.
bool in_prose(const DocumentView& view) {
  const auto& document = view.session.document;
  // Asks about the caret where it now stands and the takes now chosen, so the caret must be moved
  // before the call.
  return !quenna::editor_ops::find_innermost_alt_in_text(
      document.root, document.configuration, view.session.cursor_offset(), std::nullopt);
}

}  // namespace

std::string piece_text(const Piece& piece) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        // The branch is picked at compile time from the type held. The last one, written as a
        // cross, takes whatever is not named above it, so a new kind of piece would be written as
        // a cross too until it gets its own branch.
        if constexpr (std::is_same_v<P, Piece::Command>) {
          return p.enabled ? std::string(label(p.command)) : fmt::format("[{}]", label(p.command));
        } else if constexpr (std::is_same_v<P, Piece::Count>) {
          return fmt::format("{} of {}", p.place, p.count);
        } else if constexpr (std::is_same_v<P, Piece::Divider>) {
          return "|";
        } else if constexpr (std::is_same_v<P, Piece::More>) {
          // These names are written without brackets, since the list holds bare commands and no
          // word on whether they are available.
          std::vector<std::string_view> names;
          for (const auto command : p.commands) names.push_back(label(command));
          return fmt::format("\xE2\x8B\xAF({})", fmt::join(names, ", "));
        } else {
          return "\xC3\x97";
        }
      },
      piece.value);
}

std::string bar_text(const std::optional<Pieces>& bar) {
  // A missing bar and a bar without pieces read the same.
  if (!bar || bar->pieces.empty()) return "no bar";
  std::vector<std::string> texts;
  for (const Piece& piece : bar->pieces) texts.push_back(piece_text(piece));
  // A count, a divider and a cross in a bar 212.4 wide read "2 of 3 | × (212px)".
  return fmt::format("{} ({}px)", fmt::join(texts, " "), transcript::fixed(bar->width, 0));
}

// Here `label` is the caller's word for the reading and hides the context_bar function of the same
// name. It is padded to 7 places, so the bar texts start in one column.
std::string bar_line(std::string_view label, const std::optional<Pieces>& bar,
                     const std::optional<std::string>& hint) {
  return fmt::format("drive: bar    {} {} \xC2\xB7 hint {}\n", transcript::left(label, 7),
                     bar_text(bar), transcript::debug(hint));
}

void print_bar(const ui::Entity<quenna_app::shell::Shell>& shell, const ui::WindowHandle& window,
               std::string_view label, const ui::AsyncApp& async) {
  const auto read = shell::in_the_window(shell, window, async, shell::context_bar_and_hint);
  transcript::print(read ? bar_line(label, read->first, read->second)
                         : bar_line(label, std::nullopt, std::nullopt));
}

ui::Task<void> the_context_bar(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                               ui::WindowHandle window, ui::AsyncApp async, bool shots) {
  const std::optional<settings_guard::Kept> kept =
      input::holding(async, [](ui::App& app) { return settings_guard::keep(app); });

  // 1–8: in the fork, cycled, stacked and compared.
  print_bar(shell, window, "fork", async);
  co_await pacing::shot(async, "the Context Bar in a fork", shots);
  input::key(async, window, "cmd-alt-right");
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "next", async);
  // Takes back the step made by the key before, so the fork should be on its first take again for
  // the stack and comparison readings.
  input::key(async, window, "cmd-alt-left");
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "back", async);
  input::key(async, window, "secondary-\\");
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "stack", async);
  // The same key again, to put the stack away before the comparison is opened; the comparison's
  // key is likewise pressed twice.
  input::key(async, window, "secondary-\\");
  co_await pacing::tick(async, window, pace);
  input::key(async, window, "secondary-|");
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "letter", async);
  input::key(async, window, "secondary-|");
  co_await pacing::tick(async, window, pace);

  // 9: the first offset in plain prose, every trial inside the one update.
  const input::View view = input::canvas_of(shell, async);
  // Read after the cycling and before the search below, which moves the caret. It is the way back
  // to the fork in step 14.
  const std::size_t began =
      input::holding(async, [&](ui::App& app) { return view.read(app).session.cursor_offset(); });
  std::size_t prose = 0;
  // `prose` is filled in by reference and used right after, so the press has to run this function
  // before it returns. Trying the offsets within one update leaves no tick between the trials.
  input::press(async, view, window,
               [&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
                 // Counted once: the loop moves the caret but does not edit the text.
                 const std::size_t count = v.rendered->characters();
                 for (std::size_t k = 0; k < count; ++k) {
                   canvas::back_on_the_page(v, k, true, w, cx);
                   // The caret is moved first because in_prose reads the caret itself. If offsets
                   // 0 to 4 lie in a fork and 5 does not, six moves are made and the search stops
                   // at 5.
                   if (!in_prose(v)) continue;
                   prose = k;
                   return;
                 }
               });
  transcript::print(fmt::format("drive: bar    the caret to char {}, in prose\n", prose));

  // 10–13: in prose, a moment later, and over the word there.
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "prose", async);
  // Nothing is touched before this reading, so a difference from the one above comes from time
  // alone. The wait is fixed and does not follow `pace`.
  co_await pacing::tick(async, window, kLater);
  print_bar(shell, window, "later", async);
  // Works from the caret the search left in the prose, so it must come before the caret goes back
  // to the fork.
  input::press(
      async, view, window,
      [](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) { v.select_word(w, cx); });
  co_await pacing::tick(async, window, pace);
  const std::string selected =
      input::holding(async, [&](ui::App& app) { return view.read(app).session.selected_text(); });
  transcript::print(fmt::format("drive: bar    selected {}\n", transcript::quoted(selected)));
  print_bar(shell, window, "select", async);

  // 14–17: back in the fork, and the bar switched off and on.
  input::press(async, view, window,
               [&](DocumentView& v, ui::Window& w, ui::Context<DocumentView>& cx) {
                 // The offset still fits, as the steps since it was read moved the caret and
                 // selected, but did not edit.
                 canvas::back_on_the_page(v, began, true, w, cx);
               });
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "fork", async);
  input::holding(async, [](ui::App& app) { settings::choose_show_context_bar(app, false); });
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "closed", async);
  // Set to true whatever it was at the start; only the file put back below can bring an earlier
  // value back.
  input::holding(async, [](ui::App& app) { settings::choose_show_context_bar(app, true); });
  co_await pacing::tick(async, window, pace);
  print_bar(shell, window, "on", async);

  // Comes last, after both changes of the setting, so that neither outlasts the run in a file that
  // was kept.
  if (kept) settings_guard::put_back(*kept);
}

}  // namespace quenna_app::tour::the_context_bar
